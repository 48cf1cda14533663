#include "containers/VeltoCCDFile.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <vector>

#include "containers/RawSector.h"
#include "platform/HostDir.h"
#include "platform/HostFile.h"

namespace orv::containers {

namespace {

constexpr std::int64_t kNone = -1;
constexpr std::size_t kHeaderModeByte = 15;  // of a raw data sector: 1 or 2

// One [Entry N]: a TOC entry as the lead-in holds it.
struct CcdEntry {
    std::int64_t session = 1;
    std::int64_t point = kNone;
    std::int64_t adr = 1;
    std::int64_t control = kNone;
    std::int64_t pmin = 0, psec = 0, pframe = 0;
    std::int64_t plba = kNone;
    bool hasPlba = false;
};

// One [TRACK N].
struct CcdTrack {
    std::int64_t mode = kNone;  // 0 audio, 1 Mode 1, 2 Mode 2
    std::int64_t index0 = kNone;
    std::int64_t index1 = kNone;
    std::string isrc;
};

// A CD-TEXT pack without its CRC: type, track, sequence, block and
// character position, twelve bytes of text.
using CdTextPack = std::array<std::uint8_t, 16>;

struct CcdText {
    bool hasCloneCd = false;
    bool scrambled = false;
    std::string catalog;
    std::vector<CcdEntry> entries;
    std::map<std::int64_t, CcdTrack> tracks;
    std::vector<CdTextPack> cdText;
};

enum class Section { None, CloneCd, Disc, CdText, Entry, Track, Other };

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool sameNoCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// A hexadecimal digit's value; 99 for anything else.
int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// A decimal or 0x-hexadecimal integer, optionally negative; false for
// anything else or more digits than any field needs.
bool parseNumber(std::string_view s, std::int64_t& out) {
    s = trim(s);
    const bool negative = !s.empty() && s.front() == '-';
    if (negative) s.remove_prefix(1);
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty() || s.size() > 12) return false;
    std::int64_t v = 0;
    for (char c : s) {
        const int d = digitValue(c);
        if (d >= base) return false;
        v = v * base + d;
    }
    out = negative ? -v : v;
    return true;
}

// "[Word N]": the word and the number (kNone without one).
bool parseSectionName(std::string_view name, std::string_view& word, std::int64_t& number) {
    name = trim(name);
    const std::size_t space = name.find_first_of(" \t");
    word = name.substr(0, space);
    number = kNone;
    return space == std::string_view::npos || (parseNumber(name.substr(space), number) && number >= 0);
}

// An ISRC (12 letters and digits) or a catalog number (13 digits); others are dropped.
bool isCode(std::string_view s, std::size_t size, bool digitsOnly) {
    return s.size() == size && std::all_of(s.begin(), s.end(), [&](char c) {
               return (c >= '0' && c <= '9') || (!digitsOnly && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')));
           });
}

// A field that must be a number in [low, high].
bool field(std::string_view value, std::int64_t low, std::int64_t high, std::int64_t& out) {
    return parseNumber(value, out) && out >= low && out <= high;
}

// A field of an [Entry]; false when its value is malformed or out of range.
bool entryField(CcdEntry& e, std::string_view key, std::string_view value) {
    struct Field {
        const char* name;
        std::int64_t low, high;
        std::int64_t CcdEntry::*member;
    };
    static constexpr Field fields[] = {
        {"Session", 1, 99, &CcdEntry::session}, {"Point", 0, 255, &CcdEntry::point},
        {"ADR", 0, 15, &CcdEntry::adr},         {"Control", 0, 15, &CcdEntry::control},
        {"PMin", 0, 255, &CcdEntry::pmin},      {"PSec", 0, 255, &CcdEntry::psec},
        {"PFrame", 0, 255, &CcdEntry::pframe},
        {"PLBA", -std::int64_t(kLeadInFrames), kMaxDiscSectors, &CcdEntry::plba},
    };
    for (const Field& f : fields) {
        if (!sameNoCase(key, f.name)) continue;
        e.hasPlba = e.hasPlba || f.member == &CcdEntry::plba;
        return field(value, f.low, f.high, e.*f.member);
    }
    return true;
}

// A field of a [TRACK]; false when its value is malformed.
bool trackField(CcdTrack& t, std::string_view key, std::string_view value) {
    if (sameNoCase(key, "MODE")) return field(value, 0, 255, t.mode);
    if (sameNoCase(key, "ISRC")) {
        if (isCode(trim(value), 12, false)) t.isrc = std::string(trim(value));
        return true;
    }
    if (key.size() <= 5 || !sameNoCase(key.substr(0, 5), "INDEX")) return true;
    std::int64_t index = 0, at = 0;
    if (!field(key.substr(5), 0, 99, index) || !field(value, 0, kMaxDiscSectors, at)) return false;
    if (index == 0) t.index0 = at;
    if (index == 1) t.index1 = at;
    return true;
}

// A field of [Disc]; false when its value is malformed.
bool discField(CcdText& ccd, std::string_view key, std::string_view value) {
    if (sameNoCase(key, "CATALOG") && isCode(trim(value), 13, true)) ccd.catalog = std::string(trim(value));
    if (!sameNoCase(key, "DataTracksScrambled")) return true;
    std::int64_t v = 0;
    if (!parseNumber(value, v)) return false;
    ccd.scrambled = v != 0;
    return true;
}

// "Entry N=80 00 .." of [CDText]: sixteen hexadecimal bytes. Others are skipped:
// the disc reads without its CD-TEXT.
void cdTextField(CcdText& ccd, std::string_view key, std::string_view value) {
    if (key.size() < 6 || !sameNoCase(key.substr(0, 5), "Entry") || ccd.cdText.size() >= kMaxCcdTextPacks) return;
    CdTextPack pack{};
    std::size_t n = 0;
    for (std::size_t at = 0; at < value.size(); ++at) {
        if (value[at] == ' ' || value[at] == '\t' || value[at] == '\r') continue;
        if (n == pack.size() || at + 1 >= value.size()) return;
        const int high = digitValue(value[at]), low = digitValue(value[at + 1]);
        if (high > 15 || low > 15) return;
        pack[n++] = static_cast<std::uint8_t>(high << 4 | low);
        ++at;
    }
    if (n == pack.size()) ccd.cdText.push_back(pack);
}

// Opens the section a "[Word N]" line names; false when the line is malformed.
bool openSection(std::string_view line, CcdText& ccd, Section& section, CcdTrack*& track, std::string& error) {
    std::string_view word;
    std::int64_t number = kNone;
    if (line.back() != ']' || !parseSectionName(line.substr(1, line.size() - 2), word, number))
        return error = "a malformed section header", false;
    section = Section::Other;
    if (sameNoCase(word, "CloneCD")) {
        section = Section::CloneCd;
        ccd.hasCloneCd = true;
    } else if (sameNoCase(word, "Disc")) {
        section = Section::Disc;
    } else if (sameNoCase(word, "CDText")) {
        section = Section::CdText;
    } else if (sameNoCase(word, "Entry")) {
        section = Section::Entry;
        ccd.entries.emplace_back();
    } else if (sameNoCase(word, "TRACK")) {
        if (number < 1 || number > 99) return error = "a track number out of range", false;
        section = Section::Track;
        track = &ccd.tracks[number];
    }
    return true;
}

// Reads the sections and the fields this reader uses; unknown ones are
// skipped. False with the line of the first malformed field or header.
bool readText(std::string_view text, CcdText& ccd, std::string& error) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    Section section = Section::None;
    CcdTrack* track = nullptr;
    std::size_t sections = 0, lineNumber = 0;
    for (; !text.empty(); ++lineNumber) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = trim(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
        const std::string where = "line " + std::to_string(lineNumber + 1) + ": ";
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            if (++sections > kMaxCcdSections) return error = "the description has too many sections", false;
            if (!openSection(line, ccd, section, track, error)) return error = where + error, false;
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq)), value = line.substr(eq + 1);
        bool ok = true;
        if (section == Section::Entry) ok = entryField(ccd.entries.back(), key, value);
        if (section == Section::Track) ok = trackField(*track, key, value);
        if (section == Section::Disc) ok = discField(ccd, key, value);
        if (section == Section::CdText) cdTextField(ccd, key, value);
        if (!ok) return error = where + "\"" + std::string(key) + "\" has a bad value", false;
    }
    return true;
}

std::int64_t entryLba(const CcdEntry& e) {
    return e.hasPlba ? e.plba : (e.pmin * 60 + e.psec) * kFramesPerSecond + e.pframe - kLeadInFrames;
}

// The tracks (points 1..99) in number order and each session's lead-out.
bool collectEntries(const CcdText& ccd, std::map<std::int64_t, const CcdEntry*>& tracks,
                    std::map<std::int64_t, std::int64_t>& leadOuts, std::string& error) {
    for (const CcdEntry& e : ccd.entries) {
        if (e.adr != 1 && e.adr != 4) continue;  // ADR 5 (multi-session pointers) and the rest say nothing of tracks
        if (e.point == 0xA2) leadOuts[e.session] = entryLba(e);
        if (e.point < 1 || e.point > 99) continue;
        if (!tracks.emplace(e.point, &e).second)
            return error = "track " + std::to_string(e.point) + " is listed twice", false;
    }
    if (tracks.empty()) return error = "the description lists no track", false;
    std::int64_t session = 0;  // the first track's session must be 1
    for (const auto& [number, e] : tracks) {
        if (e->session != session && e->session != session + 1)
            return error = "the sessions are not numbered in order", false;
        session = e->session;
        const std::int64_t lba = entryLba(*e);
        if (lba < 0 || lba >= kMaxDiscSectors)
            return error = "track " + std::to_string(number) + " lies off the disc", false;
    }
    return true;
}

// A session's stored sectors: from `first` (INDEX 00 of its first track)
// up to its lead-out, at `imgSector` of the IMG.
struct CcdSession {
    std::int64_t first = 0;
    std::int64_t leadOut = 0;
    std::int64_t imgSector = 0;
};

// The pregap stored before the first track of a later session: INDEX 01
// less INDEX 00 (counted from the session), else two seconds; never more
// than the room after the previous session.
std::int64_t sessionPregap(const CcdText& ccd, std::int64_t number, std::int64_t room) {
    std::int64_t pregap = kCcdSessionPregap;
    if (auto t = ccd.tracks.find(number); t != ccd.tracks.end() && t->second.index1 != kNone) {
        const std::int64_t p = t->second.index1 - std::max<std::int64_t>(t->second.index0, 0);
        if (p >= 0 && p <= room) pregap = p;
    }
    return std::min(pregap, room);
}

bool placeSessions(const CcdText& ccd, const std::map<std::int64_t, const CcdEntry*>& tracks,
                   const std::map<std::int64_t, std::int64_t>& leadOuts, std::vector<CcdSession>& sessions,
                   std::string& error) {
    std::int64_t img = 0;
    for (const auto& [number, e] : tracks) {
        const std::int64_t lba = entryLba(*e);
        const std::string name = "session " + std::to_string(e->session);
        if (std::size_t(e->session) > sessions.size()) {
            auto leadOut = leadOuts.find(e->session);
            if (leadOut == leadOuts.end()) return error = name + " has no lead-out (point A2)", false;
            CcdSession s;
            s.leadOut = leadOut->second;
            if (!sessions.empty()) {
                const CcdSession& prev = sessions.back();
                if (lba <= prev.leadOut) return error = name + " starts before the session it follows ends", false;
                s.first = lba - sessionPregap(ccd, number, lba - prev.leadOut);
                img += prev.leadOut - prev.first;
            }
            s.imgSector = img;
            if (s.leadOut > kMaxDiscSectors) return error = "the image is larger than any disc", false;
            sessions.push_back(s);
        }
        if (sessions.back().leadOut <= lba) return error = name + " ends before its last track starts", false;
    }
    return true;
}

CueTrackMode dataMode(std::int64_t mode, std::int64_t imgSector, const LayoutReader& readImg) {
    if (mode == 1) return CueTrackMode::Mode1;
    if (mode == 2) return CueTrackMode::Mode2;
    std::uint8_t header = 0;
    if (readImg && readImg(std::uint64_t(imgSector) * kCueSectorSize + kHeaderModeByte, &header, 1) == 1 &&
        header == 2)
        return CueTrackMode::Mode2;
    return CueTrackMode::Mode1;
}

// A track from its entry and [TRACK] section, placed in its session.
_CUE_TRACK_INFO makeTrack(const CcdText& ccd, std::int64_t number, const CcdEntry& e, const CcdSession& s,
                          bool firstOfSession, std::int64_t previousStart, const LayoutReader& readImg) {
    _CUE_TRACK_INFO t;
    t.trackNumber = static_cast<std::uint32_t>(number);
    t.sessionNumber = static_cast<std::uint32_t>(e.session);
    t.startSector = static_cast<std::uint32_t>(entryLba(e));
    const CcdTrack* info = nullptr;
    if (auto found = ccd.tracks.find(number); found != ccd.tracks.end()) info = &found->second;
    const std::int64_t mode = info ? info->mode : kNone;
    // CONTROL's data bit decides; without it the MODE line does.
    const bool data = e.control != kNone ? (e.control & 0x04) != 0 : mode == 1 || mode == 2;
    t.mode = data ? dataMode(mode, s.imgSector + (t.startSector - s.first), readImg) : CueTrackMode::Audio;
    // Pre-emphasis and four channels mean something for audio only.
    const std::int64_t control = e.control == kNone ? 0 : e.control & (data ? 0x02 : 0x0B);
    t.flags = static_cast<std::uint32_t>(control << 4);
    if (info) t.isrc = info->isrc;
    std::int64_t index0 = kNone;
    if (firstOfSession && s.first < t.startSector && e.session > 1) index0 = s.first;
    if (!firstOfSession && info && info->index0 != kNone) index0 = s.first + info->index0;
    if (index0 != kNone && index0 > previousStart && index0 < t.startSector) {
        t.hasIndex0 = true;
        t.index0 = static_cast<std::uint32_t>(index0);
    }
    return t;
}

std::string latin1ToUtf8(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void setText(DiscLayout& layout, std::uint8_t type, std::uint32_t track, const std::string& text) {
    auto field = [&](CueDiscText* disc, _CUE_TRACK_INFO* t) -> std::string* {
        if (type == 0x80) return disc ? &disc->title : &t->title;
        if (type == 0x81) return disc ? &disc->performer : &t->performer;
        return disc ? &disc->songwriter : &t->songwriter;
    };
    if (text.empty()) return;
    if (track == 0) *field(&layout.text, nullptr) = latin1ToUtf8(text);
    for (_CUE_TRACK_INFO& t : layout.tracks)
        if (t.trackNumber == track) *field(nullptr, &t) = latin1ToUtf8(text);
}

// Titles, performers and songwriters of the first CD-TEXT block in
// single-byte characters: each field's text runs through its packs, one
// string per track from the first pack's track on; a lone TAB repeats the
// string before it.
void decodeCdText(const std::vector<CdTextPack>& packs, DiscLayout& layout) {
    for (std::uint8_t type : {0x80, 0x81, 0x82}) {
        std::string text, previous;
        std::int64_t track = kNone;
        for (const CdTextPack& p : packs) {
            if (p[0] != type || (p[3] & 0xF0) != 0) continue;  // another block, or double-byte characters
            if (track == kNone) track = p[1] & 0x7F;
            for (std::size_t i = 4; i < p.size() && track <= 99; ++i) {
                if (p[i] != 0) {
                    text += static_cast<char>(p[i]);
                    continue;
                }
                if (text == "\t") text = previous;
                setText(layout, type, static_cast<std::uint32_t>(track), text);
                previous = std::move(text);
                text.clear();
                ++track;
            }
        }
    }
}

}  // namespace

bool ParseCcdDescription(std::string_view text, const std::string& imgName, const LayoutReader& readImg,
                         DiscLayout& layout, std::string& error) {
    layout = DiscLayout();
    CcdText ccd;
    if (!readText(text, ccd, error)) return false;
    if (!ccd.hasCloneCd) return error = "the description has no [CloneCD] section", false;
    if (ccd.scrambled) return error = "images with scrambled data tracks are not supported", false;
    std::map<std::int64_t, const CcdEntry*> tracks;
    std::map<std::int64_t, std::int64_t> leadOuts;
    std::vector<CcdSession> sessions;
    if (!collectEntries(ccd, tracks, leadOuts, error) || !placeSessions(ccd, tracks, leadOuts, sessions, error))
        return false;
    layout.files.push_back({imgName, false});
    for (const CcdSession& s : sessions) {
        DiscRun run;
        run.discSector = static_cast<std::uint32_t>(s.first);
        run.sectors = static_cast<std::uint32_t>(s.leadOut - s.first);
        run.offset = std::uint64_t(s.imgSector) * kCueSectorSize;
        layout.runs.push_back(run);
    }
    std::int64_t session = 0, previousStart = kNone;
    for (const auto& [number, e] : tracks) {
        const bool first = e->session != session;
        session = e->session;
        layout.tracks.push_back(makeTrack(ccd, number, *e, sessions[session - 1], first, previousStart, readImg));
        previousStart = layout.tracks.back().startSector;
    }
    layout.text.catalog = ccd.catalog;
    decodeCdText(ccd.cdText, layout);
    layout.totalSectors = static_cast<std::uint32_t>(sessions.back().leadOut);
    return ValidateDiscLayout(layout, error);
}

bool VeltoCCDFile::describe(const std::string& fileName) {
    auto file = platform::OpenHostImageFile(fileName, "rb");
    if (!file) return failLayout("the image cannot be opened");
    const std::uint64_t length = file->length();
    if (length == UINT64_MAX) return failLayout("the image cannot be read");
    if (length > kMaxCcdBytes) return failLayout("the CloneCD description is larger than 1 MiB");
    std::string text(static_cast<std::size_t>(length), '\0');
    if (file->readAt(0, text.data(), text.size()) != text.size()) return failLayout("the image cannot be read");
    file.reset();
    // The IMG has the description's base name; its headers give the modes the text omits.
    std::string imgName = platform::HostBaseName(fileName);
    if (auto dot = imgName.rfind('.'); dot != std::string::npos && dot > 0) imgName.erase(dot);
    imgName += ".img";
    const std::string imgPath = ResolveCueBinPath(fileName, imgName);
    std::unique_ptr<platform::HostFile> img;
    if (!imgPath.empty() && platform::HostIsRegularFile(imgPath)) img = platform::OpenHostFile(imgPath, "rb");
    LayoutReader readImg;
    if (img) readImg = [&img](std::uint64_t at, void* out, std::size_t n) { return img->readAt(at, out, n); };
    DiscLayout layout;
    std::string error;
    if (!ParseCcdDescription(text, imgName, readImg, layout, error)) return failLayout(error);
    img.reset();
    return adoptLayout(fileName, layout);
}

}  // namespace orv::containers
