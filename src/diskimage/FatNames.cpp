#include "diskimage/FatNames.h"

#include <cstring>

namespace orv::diskimage::fat {

namespace {

char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Characters that readers refuse in a stored 8.3 name (fsck.fat renames
// such entries); blanks and lower case are accepted.
bool validShortChar(unsigned char c) {
    if (c < 0x20 || c == 0x7F) return false;
    return std::strchr("*?<>|\"\\/:.", c) == nullptr;
}

}  // namespace

std::u16string Utf16FromUtf8(const std::string& text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) cp = c;
        else if ((c >> 5) == 6) { cp = c & 0x1F; len = 2; }
        else if ((c >> 4) == 14) { cp = c & 0x0F; len = 3; }
        else if ((c >> 3) == 30) { cp = c & 0x07; len = 4; }
        if (len > 1) {
            if (i + len > text.size()) { cp = 0xFFFD; len = 1; }
            for (std::size_t k = 1; k < len && cp != 0xFFFD; ++k) {
                unsigned char d = static_cast<unsigned char>(text[i + k]);
                if ((d >> 6) != 2) { cp = 0xFFFD; len = k; break; }
                cp = cp << 6 | (d & 0x3F);
            }
        }
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp);
        }
        i += len;
    }
    return out;
}

std::string Utf8FromUtf16(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t cp = text[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::string UpperAscii(std::string text) {
    for (char& c : text) c = asciiUpper(c);
    return text;
}

bool SameNameNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && UpperAscii(a) == UpperAscii(b);
}

bool FitsShortName(const std::string& name) {
    std::string up = UpperAscii(name);
    auto dot = up.find('.');
    std::string base = up.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : up.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    if (base[0] == ' ') return false;
    for (char c : base + ext)
        if (!validShortChar(static_cast<unsigned char>(c))) return false;
    return true;
}

bool NeedsLongName(const std::string& name) { return UpperAscii(name) != name || !FitsShortName(name); }

std::string ShortNameChars(const std::string& text) {
    std::string out;
    for (char ch : text) out += validShortChar(static_cast<unsigned char>(ch)) ? ch : '_';
    return out;
}

ShortName PackShortName(const std::string& shortName) {
    ShortName out;
    out.fill(' ');
    std::string text = shortName.substr(0, 12);
    auto dot = text.find('.');
    std::string base = text.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    for (std::size_t i = 0; i < base.size() && i < 8; ++i) out[i] = static_cast<std::uint8_t>(asciiUpper(base[i]));
    for (std::size_t i = 0; i < ext.size() && i < 3; ++i) out[8 + i] = static_cast<std::uint8_t>(asciiUpper(ext[i]));
    if (out[0] == 0xE5) out[0] = 0x05;
    return out;
}

std::string ShortNameText(const std::uint8_t* name11) {
    std::size_t baseLen = 8;
    while (baseLen > 1 && (name11[baseLen - 1] == ' ' || name11[baseLen - 1] == 0)) --baseLen;
    std::size_t extLen = 3;
    while (extLen > 0 && (name11[8 + extLen - 1] == ' ' || name11[8 + extLen - 1] == 0)) --extLen;
    std::string out(reinterpret_cast<const char*>(name11), baseLen);
    if (extLen > 0) out += "." + std::string(reinterpret_cast<const char*>(name11 + 8), extLen);
    return out;
}

std::uint8_t LongNameChecksum(const ShortName& name) {
    std::uint8_t sum = 0;
    for (std::uint8_t b : name) sum = static_cast<std::uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + b);
    return sum;
}

bool DosTimeDate(const platform::UtcTime& t, std::uint16_t& dosTime, std::uint16_t& dosDate) {
    dosTime = dosDate = 0;
    if (t.year < 1980 || t.year > 2107) return false;
    dosTime = static_cast<std::uint16_t>(t.second / 2 | t.minute << 5 | t.hour << 11);
    dosDate = static_cast<std::uint16_t>(t.day | t.month << 5 | (t.year - 1980) << 9);
    return true;
}

platform::UtcTime TimeFromDos(std::uint16_t dosTime, std::uint16_t dosDate) {
    platform::UtcTime t;
    t.second = (dosTime & 0x1F) * 2;
    if (t.second > 59) t.second = 0;
    t.minute = (dosTime >> 5) & 0x3F;
    t.hour = dosTime >> 11;
    t.day = dosDate & 0x1F;
    t.month = (dosDate >> 5) & 0x0F;
    t.year = 1980 + (dosDate >> 9);
    return t;
}

}  // namespace orv::diskimage::fat
