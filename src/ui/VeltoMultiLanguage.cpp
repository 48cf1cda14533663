#include "ui/VeltoMultiLanguage.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>

namespace orv::ui {
namespace {

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isBlank(char c) { return c == ' ' || c == '\t'; }
// What may follow a name or a value: a blank, a tab, a comment or the end.
bool endsToken(std::string_view s, std::size_t at) { return at >= s.size() || isBlank(s[at]) || s[at] == ';'; }

std::size_t skipBlanks(std::string_view s, std::size_t at) {
    while (at < s.size() && isBlank(s[at])) ++at;
    return at;
}
std::size_t nameEnd(std::string_view s, std::size_t at) {
    while (at < s.size() && isNameChar(s[at])) ++at;
    return at;
}

std::unique_ptr<VeltoMultiObj> newObject(std::string_view name) {
    if (name == "Columns" || name == "Items") return std::make_unique<VeltoMultiColumns>(std::string(name));
    return std::make_unique<VeltoMultiObj>(std::string(name));
}

// The object `name` inside `parent`, created when missing; null when the
// name is already a property there.
VeltoMultiObj* openObject(VeltoMultiObj& parent, std::string_view name) {
    VeltoMultiEntry* e = parent.Find(name);
    if (!e) return static_cast<VeltoMultiObj*>(parent.Append(newObject(name)));
    return e->Kind() == EntryKind::Object ? static_cast<VeltoMultiObj*>(e) : nullptr;
}

bool parseInteger(std::string_view token, std::int32_t& out) {
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        std::uint32_t v = 0;
        auto [p, ec] = std::from_chars(token.data() + 2, token.data() + token.size(), v, 16);
        if (ec != std::errc() || p != token.data() + token.size()) return false;
        out = static_cast<std::int32_t>(v);  // 0xFFFFFFFF is -1, as 32-bit hex values are
        return true;
    }
    auto [p, ec] = std::from_chars(token.data(), token.data() + token.size(), out, 10);
    return ec == std::errc() && p == token.data() + token.size();
}

bool parseFloat(std::string_view token, double& out) {
    // Tokens are letters, digits and underscores with one dot: only plain
    // decimal forms ("1.5") get through; strtod's hex and "inf" do not.
    for (char c : token)
        if (!(c == '.' || (c >= '0' && c <= '9'))) return false;
    if (token.front() == '.' || token.back() == '.') return false;
    std::string copy(token);
    char* end = nullptr;
    errno = 0;
    out = std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size();
}

// The value after "=": quoted text or a number token. `at` moves past it.
bool parseValue(std::string_view s, std::size_t& at, LanguageValue& value) {
    if (at >= s.size()) return false;
    const char q = s[at];
    if (q == '"' || q == '\'') {
        for (std::size_t i = at + 1; i < s.size(); ++i) {
            if (s[i] == q && s[i - 1] != '\\') {
                value = std::string(s.substr(at + 1, i - at - 1));
                at = i + 1;
                return true;
            }
        }
        return false;  // unterminated text
    }
    std::size_t end = nameEnd(s, at);
    if (end == at) return false;
    bool isFloat = false;
    if (end < s.size() && s[end] == '.') {
        std::size_t second = nameEnd(s, end + 1);
        if (second == end + 1) return false;
        end = second;
        isFloat = true;
    }
    std::string_view token = s.substr(at, end - at);
    if (isFloat) {
        double d = 0;
        if (!parseFloat(token, d)) return false;
        value = d;
    } else {
        std::int32_t i = 0;
        if (!parseInteger(token, i)) return false;
        value = i;
    }
    at = end;
    return true;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

VeltoMultiEntry* VeltoMultiObj::Find(std::string_view name) const {
    for (const auto& c : m_children)
        if (c->Name() == name) return c.get();
    return nullptr;
}

const VeltoMultiObj* VeltoMultiObj::FindObject(std::string_view name) const {
    const VeltoMultiEntry* e = Find(name);
    return e && e->Kind() == EntryKind::Object ? static_cast<const VeltoMultiObj*>(e) : nullptr;
}

const VeltoMultiProperty* VeltoMultiObj::FindProperty(std::string_view name) const {
    const VeltoMultiEntry* e = Find(name);
    return e && e->Kind() == EntryKind::Property ? static_cast<const VeltoMultiProperty*>(e) : nullptr;
}

VeltoMultiEntry* VeltoMultiObj::Append(std::unique_ptr<VeltoMultiEntry> entry) {
    m_children.push_back(std::move(entry));
    return m_children.back().get();
}

void VeltoMultiObj::ApplyChild(const VeltoMultiEntry& child, LanguageTarget& target) {
    if (child.Kind() == EntryKind::Property) {
        child.ApplyTo(target);
        return;
    }
    if (auto component = target.Child(child.Name())) {
        child.ApplyTo(*component);
    } else if (child.Name() == "Columns" || child.Name() == "Items") {
        if (auto columns = target.ObjectProperty(child.Name())) child.ApplyTo(*columns);
    }
}

void VeltoMultiObj::ApplyTo(LanguageTarget& target) const {
    for (const auto& c : m_children) ApplyChild(*c, target);
}

void VeltoMultiColumns::ApplyTo(LanguageTarget& target) const {
    const int count = target.ItemCount();
    if (count < 0) {
        VeltoMultiObj::ApplyTo(target);
        return;
    }
    for (const auto& c : Children()) {
        int index = 0;
        const std::string& n = c->Name();
        auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), index, 10);
        if (ec != std::errc() || p != n.data() + n.size() || index < 0 || index >= count) continue;
        if (auto item = target.Item(index)) c->ApplyTo(*item);
    }
}

VeltoMultiLanguage::VeltoMultiLanguage() : m_root(std::make_unique<VeltoMultiObj>(std::string())) {}

void VeltoMultiLanguage::Clear() {
    m_root->Clear();
    m_strings = nullptr;
    m_loaded = false;
}

bool VeltoMultiLanguage::Load(std::string_view bytes) {
    Clear();
    m_error = ErrorKind::None;
    m_line = 1;
    std::string converted;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        converted = Utf16LeToUtf8(bytes.substr(2));
        bytes = converted;
    } else if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);  // editors add a UTF-8 mark
    }
    std::vector<VeltoMultiObj*> stack;
    stack.reserve(512);
    stack.push_back(m_root.get());
    std::size_t at = 0;
    while (at < bytes.size()) {
        // A line ends at CR (a LF after it skipped) or, for files made on
        // Linux, at a LF of its own.
        std::size_t end = at;
        while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n') ++end;
        std::string_view line = bytes.substr(at, end - at);
        if (line.size() > kMaxLineLength) {
            m_error = ErrorKind::LineTooLong;
            Clear();
            return false;
        }
        if (!parseLine(line, stack)) {
            m_error = ErrorKind::Syntax;
            Clear();
            return false;
        }
        at = end;
        if (at < bytes.size() && bytes[at] == '\r') ++at;
        if (at < bytes.size() && bytes[at] == '\n') ++at;
        if (at < bytes.size()) ++m_line;
    }
    m_strings = m_root->FindObject("Strings");
    m_loaded = true;
    return true;
}

bool VeltoMultiLanguage::parseLine(std::string_view s, std::vector<VeltoMultiObj*>& stack) {
    std::size_t at = skipBlanks(s, 0);
    if (at == s.size() || s[at] == ';') return true;
    if (s[at] == ':') {
        ++at;
        if (at < s.size() && s[at] == '-') {
            if (stack.size() <= 1 || !endsToken(s, at + 1)) return false;
            stack.pop_back();
            return true;
        }
        if (at >= s.size() || s[at] != '+') return false;
        ++at;
        std::size_t end = nameEnd(s, at);
        if (end == at || !endsToken(s, end) || stack.size() > kMaxDepth) return false;
        VeltoMultiObj* obj = openObject(*stack.back(), s.substr(at, end - at));
        if (!obj) return false;
        stack.push_back(obj);
        return true;
    }
    if (!isNameChar(s[at])) return false;
    // path = name { "." name } "=" value
    VeltoMultiObj* current = stack.back();
    std::size_t depth = stack.size() - 1;
    std::string_view name;
    for (;;) {
        std::size_t end = nameEnd(s, at);
        if (end == at) return false;
        name = s.substr(at, end - at);
        at = end;
        if (at < s.size() && s[at] == '.') {
            current = openObject(*current, name);
            if (!current || ++depth > kMaxDepth) return false;
            ++at;
            continue;
        }
        break;
    }
    at = skipBlanks(s, at);
    if (at >= s.size() || s[at] != '=') return false;
    at = skipBlanks(s, at + 1);
    LanguageValue value;
    if (!parseValue(s, at, value)) return false;
    if (!endsToken(s, at)) return false;
    // After the value only blanks and a comment may stand.
    at = skipBlanks(s, at);
    if (at < s.size() && s[at] != ';') return false;
    if (VeltoMultiEntry* e = current->Find(name)) {
        if (e->Kind() != EntryKind::Property) return false;
        static_cast<VeltoMultiProperty*>(e)->SetValue(std::move(value));
        return true;
    }
    current->Append(std::make_unique<VeltoMultiProperty>(std::string(name), std::move(value)));
    return true;
}

std::string VeltoMultiLanguage::GetText(std::string_view key, std::string_view fallback) const {
    if (m_strings) {
        if (const VeltoMultiProperty* p = m_strings->FindProperty(key)) {
            if (const auto* text = std::get_if<std::string>(&p->Value())) return *text;
        }
    }
    return std::string(fallback);
}

std::map<int, std::string> VeltoMultiLanguage::Messages() const {
    std::map<int, std::string> out;
    if (!m_strings) return out;
    for (const auto& c : m_strings->Children()) {
        if (c->Kind() != EntryKind::Property) continue;
        const auto* text = std::get_if<std::string>(&static_cast<const VeltoMultiProperty&>(*c).Value());
        int number = 0;
        const std::string& n = c->Name();
        auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), number, 10);
        if (text && ec == std::errc() && p == n.data() + n.size()) out[number] = *text;
    }
    return out;
}

bool VeltoMultiLanguage::ApplyToWindow(std::string_view windowName, LanguageTarget& window) const {
    const VeltoMultiObj* section = m_root->FindObject(windowName);
    if (!section) return false;
    section->ApplyTo(window);
    return true;
}

std::string Utf16LeToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    auto unit = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8));
    };
    const std::size_t n = bytes.size() & ~std::size_t{1};
    for (std::size_t i = 0; i < n; i += 2) {
        std::uint32_t u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < n) {
            std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                appendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        appendUtf8(out, (u >= 0xD800 && u < 0xE000) ? 0xFFFD : u);
    }
    return out;
}

}  // namespace orv::ui
