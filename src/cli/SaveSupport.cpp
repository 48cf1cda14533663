/*
 * Supplies the command line's save and edit glue. A save progress callback redraws a percentage on
 * a terminal and names nodes that failed. Edit callbacks answer overwrite questions from one flag.
 * Strict parsers accept only the exact option words listed.
 */
#include "cli/SaveSupport.h"

#include <cstdio>

#include "isodoc/Messages.h"
#include "isodoc/ResultCodes.h"
#include "platform/HostSystem.h"

namespace orv::cli {

int SaveProgress(writer::VeltoOuputControl* control, void*, int code, std::uintptr_t first, std::uintptr_t second) {
    // Both statics are shared by every save in the process; a percentage is redrawn only when it
    // differs from the last one drawn.
    static int lastPercent = -1;
    static const bool terminal = platform::StderrIsTerminal();
    if (code == writer::kNotifyProgress && second > 0 && terminal) {
        // The product is taken in 64 bits. For example, first 3 of second 8 gives 300 / 8 = 37.
        int percent = static_cast<int>(std::uint64_t(first) * 100 / second);
        if (percent != lastPercent) {
            lastPercent = percent;
            std::fprintf(stderr, "\rSaving ... %3d%%", percent);
            // The newline at 100 makes later output start on a fresh line instead of overwriting
            // the counter.
            if (percent == 100) std::fputc('\n', stderr);
        }
    } else if (code == writer::kNotifyNodeError) {
        std::fprintf(stderr, "orvanta-cli: %s: %s\n", control->failedName.c_str(),
                     ErrorText(static_cast<std::uint32_t>(first)).c_str());
    }
    return 0;
}

isodoc::EditCallbacks CommandLineEditCallbacks(bool overwrite) {
    isodoc::EditCallbacks cb;
    cb.askOverwrite = [overwrite](const std::string& name) {
        if (!overwrite) std::fprintf(stderr, "orvanta-cli: kept the existing '%s' (use --overwrite to replace)\n", name.c_str());
        return overwrite ? isodoc::OverwriteAnswer::Yes : isodoc::OverwriteAnswer::No;
    };
    cb.showError = [](const std::string& text) {
        std::fprintf(stderr, "orvanta-cli: %s: %s\n", MessageText(msg::kError, "ERROR").c_str(), text.c_str());
    };
    return cb;
}

std::optional<std::uint32_t> ParseLevel(const std::string& text) {
    // Only the exact single-digit strings pass, so "01" or " 1" is refused.
    if (text == "0" || text == "1" || text == "2") return static_cast<std::uint32_t>(text[0] - '0');
    return std::nullopt;
}

std::optional<std::uint16_t> ParseUdfRevision(const std::string& text) {
    // The revision is stored with the major number in the high byte and the minor in the low byte,
    // as the hex digits read.
    if (text == "1.02") return std::uint16_t(0x0102);
    if (text == "2.01") return std::uint16_t(0x0201);
    return std::nullopt;
}

std::optional<bool> ParseOnOff(const std::string& text) {
    if (text == "on") return true;
    if (text == "off") return false;
    return std::nullopt;
}

}  // namespace orv::cli
