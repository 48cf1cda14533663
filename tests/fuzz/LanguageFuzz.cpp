// Any bytes as a language file: a load either succeeds with a table whose
// lookups work, or fails with an empty tree, an error kind and a line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ui/VeltoMultiLanguage.h"

namespace {

// A target that accepts every name, so applying walks the whole tree.
class AnyTarget : public orv::ui::LanguageTarget {
public:
    explicit AnyTarget(int depth) : m_depth(depth) {}
    void SetProperty(const std::string&, const orv::ui::LanguageValue&) override {}
    std::unique_ptr<LanguageTarget> Child(const std::string&) override {
        return m_depth < 64 ? std::make_unique<AnyTarget>(m_depth + 1) : nullptr;
    }
    std::unique_ptr<LanguageTarget> ObjectProperty(const std::string&) override { return Child({}); }
    int ItemCount() const override { return 5; }
    std::unique_ptr<LanguageTarget> Item(int) override { return Child({}); }

private:
    int m_depth;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using orv::ui::VeltoMultiLanguage;
    VeltoMultiLanguage lang;
    const bool ok = lang.Load(std::string_view(reinterpret_cast<const char*>(data), size));
    if (ok != (lang.Error() == VeltoMultiLanguage::ErrorKind::None)) std::abort();
    if (!ok && (lang.Loaded() || !lang.Root().Children().empty() || lang.Line() < 1)) std::abort();
    (void)lang.GetText("80", "x");
    (void)lang.Messages();
    for (const auto& c : lang.Root().Children()) {
        AnyTarget target(0);
        lang.ApplyToWindow(c->Name(), target);
    }
    return 0;
}
