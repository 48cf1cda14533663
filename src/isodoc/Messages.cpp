#include "isodoc/Messages.h"

#include <mutex>

namespace orv {
namespace {
std::mutex g_lock;
std::map<int, std::string> g_texts;
}  // namespace

std::string MessageText(int number, const char* english) {
    std::lock_guard lock(g_lock);
    auto it = g_texts.find(number);
    return it != g_texts.end() && !it->second.empty() ? it->second : std::string(english);
}

std::string FormatMessage(const std::string& text, const std::string& value) {
    std::string out = text;
    if (auto at = out.find("%s"); at != std::string::npos) out.replace(at, 2, value);
    return out;
}

std::string SaveNotUndoneText(const std::string& image) {
    return FormatMessage(MessageText(msg::kSaveNotUndone,
                                     "An interrupted save of '%s' could not be undone, so the image is not "
                                     "opened: it and its folder must be writable for the old image to come back."),
                         image);
}

void SetLanguageTexts(std::map<int, std::string> texts) {
    std::lock_guard lock(g_lock);
    g_texts = std::move(texts);
}

}  // namespace orv
