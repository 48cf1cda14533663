/*
 * Derives the names a directory's children get in the primary ISO 9660 tree and in the Joliet
 * tree. Each name comes from the node and is cut to its limit on a character boundary. For the
 * primary tree it is also upper-cased, and at the first two name levels reduced to d-characters. A
 * name already in the used set goes to makeUnique, which puts a numbered tail before the extension
 * and shortens the stem until the candidate fits. MaxIsoIdentifier gives the byte room a directory
 * record leaves for the identifier.
 */
#include "writer/Identifiers.h"

#include <algorithm>
#include <unordered_set>

#include "isodoc/IsoNames.h"

namespace orv::writer {
namespace {

// UTF-8 text cut to at most `maxBytes` bytes on a character boundary.
std::string cutBytes(const std::string& s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    // Steps back while byte n is a UTF-8 continuation byte (10xxxxxx), so a multi-byte character
    // is dropped whole; e.g. "aé" (61 C3 A9) cut to 2 bytes finds A9 at index 2, backs up to 1,
    // and returns "a".
    std::size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

// Only ASCII letters change; bytes of UTF-8 sequences are left as they are.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// Half the big-endian byte length, so a character above U+FFFF counts as two units.
std::size_t utf16Units(const std::string& s) { return iso::Utf8ToUtf16Be(s).size() / 2; }

std::string cutUnits(const std::string& s, std::size_t maxUnits) {
    std::u32string u = iso::Utf8ToU32(s);
    std::u32string out;
    std::size_t units = 0;
    for (char32_t c : u) {
        // A character above U+FFFF needs a surrogate pair; if the pair would pass maxUnits it is
        // dropped whole, never split.
        std::size_t n = c >= 0x10000 ? 2 : 1;
        if (units + n > maxUnits) break;
        units += n;
        out += c;
    }
    return iso::U32ToUtf8(out);
}

// Makes `name` different from every name in `used` by replacing its last
// characters before the extension with "~N"; `fits` says whether a
// candidate is short enough.
template <typename Fits>
std::string makeUnique(const std::string& name, const std::unordered_set<std::string>& used, const std::string& suffix,
                       Fits fits, char mark = '~') {
    std::string stem = name, ext;
    // dot > 0 keeps a name such as ".cfg" whole as the stem, with no extension.
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    // Tails are tried in order as ~1, ~2 and so on; the loop ends only when a candidate is not in
    // used.
    for (unsigned k = 1;; ++k) {
        std::string tail = mark + std::to_string(k);
        std::string base = stem;
        std::string candidate = base + tail + ext + suffix;
        // The stem loses one character per pass; e.g. "ABCDEFGH.TXT" with a 12-byte limit becomes
        // "ABCDEF~1.TXT".
        while (!fits(candidate) && !base.empty()) {
            base = cutBytes(base, base.size() - 1);
            candidate = base + tail + ext + suffix;
        }
        if (!fits(candidate)) candidate = tail + suffix;  // extension dropped as a last resort
        if (!used.count(candidate)) return candidate;
    }
}

// The sequence length is read from the high bits of the lead byte.
std::size_t utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;  // a stray byte stands for itself
}

}  // namespace

std::string ToDCharacters(const std::string& name, bool file) {
    // For a directory no index equals npos, so every dot becomes "_".
    const std::size_t separator = file ? name.rfind('.') : std::string::npos;
    std::string out;
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        // The separator is tested first, so a file's last dot survives although "." is not a
        // d-character.
        if (i == separator) out += '.';
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') out += static_cast<char>(c);
        else if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 32);
        else out += '_';
        // Skipping the whole sequence makes each multi-byte character one "_"; e.g. file "é.txt"
        // gives "_.TXT". min stops a sequence cut short at the end from stepping past the string.
        i += std::min(utf8SequenceLength(c), name.size() - i);
    }
    return out;
}

std::size_t MaxIsoIdentifier(std::uint32_t nameLevel, bool xa, bool rockRidge) {
    std::size_t levelMax = nameLevel == 0 ? 12 : nameLevel == 1 ? 32 : 207;
    // 33 fixed bytes, a pad byte, the XA entry and a continuation entry
    // must fit in the one-byte record length.
    std::size_t room = 255 - 33 - 1 - (xa ? 14 : 0) - (rockRidge ? 28 : 0);
    // E.g. level 2 with XA and Rock Ridge: room is 255-33-1-14-28 = 179, which is below 207; with
    // neither, room is 221 and 207 wins.
    return std::min(levelMax, room);
}

// Starts with an empty used set, so identifiers only clash within this one list.
std::vector<std::string> IsoIdentifiers(const std::vector<std::unique_ptr<isodoc::VeltoISONodeObject>>& children,
                                        std::uint32_t nameLevel, std::size_t maxBytes) {
    std::vector<const isodoc::VeltoISONodeObject*> nodes;
    nodes.reserve(children.size());
    for (const auto& c : children) nodes.push_back(c.get());
    std::unordered_set<std::string> used;
    return IsoIdentifiers(nodes, nameLevel, maxBytes, used);
}

std::vector<std::string> IsoIdentifiers(const std::vector<const isodoc::VeltoISONodeObject*>& children,
                                        std::uint32_t nameLevel, std::size_t maxBytes,
                                        std::unordered_set<std::string>& used) {
    std::vector<std::string> ids;
    for (const isodoc::VeltoISONodeObject* c : children) {
        std::string base = nameLevel == 0 ? c->shortName
                           : nameLevel == 1 ? iso::Utf8Prefix(c->name, 31)
                                            : c->name;
        // Only non-directory nodes with a nonzero xaKind get the ";1" version.
        const bool version = c->xaKind != 0 && !c->IsDirectory();
        // ISO 9660:1999 (level 2) takes any character; the levels before
        // take d-characters only.
        const bool dOnly = nameLevel < 2;
        if (dOnly) base = ToDCharacters(base, !c->IsDirectory());
        // The name is cut before the suffix is added, so ";1" may lie past maxBytes; the fits
        // lambda allows for that.
        std::string id = upper(cutBytes(base, maxBytes));
        if (id.empty()) id = "_";
        const std::string suffix = version ? ";1" : "";
        // used holds identifiers with their suffix, so the test adds it too.
        if (used.count(id + suffix)) {
            auto fits = [&](const std::string& s) { return s.size() <= maxBytes + suffix.size(); };
            // The mark is "_" at the d-character levels, since "~" is not a d-character.
            id = makeUnique(id, used, suffix, fits, dOnly ? '_' : '~');
        } else {
            id += suffix;
        }
        // Recording the final identifier lets later siblings, and further calls sharing this set,
        // avoid it.
        used.insert(id);
        ids.push_back(id);
    }
    return ids;
}

std::vector<std::string> JolietNames(const std::vector<std::unique_ptr<isodoc::VeltoISONodeObject>>& children) {
    std::vector<std::string> names;
    std::unordered_set<std::string> used;
    for (const auto& c : children) {
        // Names are cut by UTF-16 units, not bytes.
        std::string name = cutUnits(c->name, kMaxJolietUnits);
        if (name.empty()) name = "_";
        if (used.count(name)) {
            auto fits = [](const std::string& s) { return utf16Units(s) <= kMaxJolietUnits; };
            // There is no suffix here, and the default "~" mark is used.
            name = makeUnique(name, used, "", fits);
        }
        used.insert(name);
        names.push_back(name);
    }
    return names;
}

}  // namespace orv::writer
