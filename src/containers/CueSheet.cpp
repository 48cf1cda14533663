#include "containers/CueSheet.h"

#include <algorithm>
#include <cstdio>

#include "platform/HostFile.h"

namespace orv::containers {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isWordChar(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// Walks one line: blanks and tabs separate tokens; a word is a run of
// letters, digits and "_"; anything else is a single punctuation character.
struct Cursor {
    std::string_view text;
    std::size_t pos = 0;

    void skipBlanks() {
        while (pos < text.size() && isBlank(text[pos])) ++pos;
    }
    bool atEnd() {
        skipBlanks();
        return pos >= text.size();
    }
    // The next word, or empty (nothing consumed) when the next token is not one.
    std::string_view word() {
        skipBlanks();
        std::size_t start = pos;
        while (pos < text.size() && isWordChar(text[pos])) ++pos;
        return text.substr(start, pos - start);
    }
    bool punct(char c) {
        skipBlanks();
        if (pos < text.size() && text[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
};

// A word of digits only. Values are saturated far above 32 bits so that the
// caller's range checks see them as too large.
bool parseNumber(std::string_view w, std::uint64_t& out) {
    if (w.empty()) return false;
    std::uint64_t v = 0;
    for (char c : w) {
        if (!isDigit(c)) return false;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        if (v > (std::uint64_t(1) << 40)) v = std::uint64_t(1) << 40;
    }
    out = v;
    return true;
}

struct Msf {
    std::uint64_t minute = 0, second = 0, frame = 0;
    std::uint32_t frames = 0;  // minute * 4500 + second * 75 + frame
};

// m:s:f with blanks allowed around the colons.
CueParseError parseMsf(Cursor& c, Msf& msf) {
    if (!parseNumber(c.word(), msf.minute) || !c.punct(':') || !parseNumber(c.word(), msf.second) ||
        !c.punct(':') || !parseNumber(c.word(), msf.frame))
        return CueParseError::BadArguments;
    if (msf.second > 59 || msf.frame >= kFramesPerSecond) return CueParseError::PositionOutOfRange;
    std::uint64_t frames = msf.minute * kFramesPerMinute + msf.second * kFramesPerSecond + msf.frame;
    if (frames > UINT32_MAX) return CueParseError::PositionOutOfRange;
    msf.frames = static_cast<std::uint32_t>(frames);
    return CueParseError::None;
}

}  // namespace

bool IsDataTrack(const _CUE_TRACK_INFO& t) {
    return t.mode == CueTrackMode::Mode1 || t.mode == CueTrackMode::Mode2;
}

std::uint32_t UserDataOffset(CueTrackMode mode) {
    switch (mode) {
        case CueTrackMode::Mode1: return 16;
        case CueTrackMode::Mode2: return 24;
        default: return 0;
    }
}

std::uint32_t StoredUserDataOffset(std::uint32_t sectorSize, CueTrackMode mode) {
    if (sectorSize == 2048) return 0;
    if (sectorSize == 2336) return 8;
    return UserDataOffset(mode);
}

std::uint32_t StoredUserDataOffset(const _CUE_TRACK_INFO& t) { return StoredUserDataOffset(t.sectorSize, t.mode); }

const char* CueModeName(CueTrackMode mode) {
    switch (mode) {
        case CueTrackMode::Audio: return "AUDIO";
        case CueTrackMode::Mode0: return "MODE0";
        case CueTrackMode::Mode1: return "MODE1";
        case CueTrackMode::Mode2: return "MODE2";
    }
    return "?";
}

// ---- reading ------------------------------------------------------------

bool CueSheetParser::feed(std::string_view bytes) {
    for (char ch : bytes) {
        if (!valid()) return false;
        if (ch == '\n' && m_lastWasCr) {  // the LF of a CR LF pair
            m_lastWasCr = false;
            continue;
        }
        m_lastWasCr = ch == '\r';
        if (ch == '\r' || ch == '\n') {
            endLine();
        } else if (m_line.size() >= kMaxCueLineLength) {
            ++m_lineNumber;
            fail(CueParseError::LineTooLong);
        } else {
            m_line.push_back(ch);
        }
    }
    return valid();
}

bool CueSheetParser::finish() {
    if (valid() && !m_line.empty()) endLine();
    m_lastWasCr = false;
    return valid();
}

void CueSheetParser::endLine() {
    ++m_lineNumber;
    CueParseError e = parseLine(m_line);
    m_line.clear();
    if (e != CueParseError::None) fail(e);
}

void CueSheetParser::fail(CueParseError e) {
    m_error = e;
    m_tracks.clear();
    m_line.clear();
}

CueParseError CueSheetParser::parseLine(std::string_view line) {
    Cursor c{line};
    std::string_view keyword = c.word();
    bool inRemark = false;
    // REM is passed over and the rest read as a line of its own (but not FILE).
    while (equalsNoCase(keyword, "REM")) {
        inRemark = true;
        keyword = c.word();
    }
    std::string_view rest = line.substr(c.pos);
    if (!inRemark && equalsNoCase(keyword, "FILE")) {
        c.skipBlanks();
        if (c.atEnd() || (line[c.pos] != '"' && line[c.pos] != '\'')) return CueParseError::MissingQuote;
        char quote = line[c.pos];
        std::size_t close = line.find(quote, c.pos + 1);
        if (close == std::string_view::npos) return CueParseError::MissingQuote;
        File f;
        f.name.assign(line.substr(c.pos + 1, close - c.pos - 1));
        Cursor after{line, close + 1};
        f.type.assign(after.word());
        // A FILE line that no track followed is replaced by the next one.
        const bool holdsTracks = !m_tracks.empty() && m_tracks.back().fileIndex + 1 == m_files.size();
        if (!m_files.empty() && !holdsTracks) m_files.back() = std::move(f);
        else m_files.push_back(std::move(f));
        m_fileName = m_files.front().name;
        m_hasFile = true;
        return CueParseError::None;
    }
    if (!inRemark) {
        // Texts kept for showing: the disc's before the first track, then the track's.
        auto text = [&]() {
            Cursor r{rest};
            r.skipBlanks();
            std::string_view v = rest.substr(r.pos);
            while (!v.empty() && isBlank(v.back())) v.remove_suffix(1);
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            return std::string(v);
        };
        const bool disc = m_tracks.empty();
        if (equalsNoCase(keyword, "CATALOG")) {
            m_disc.catalog = text();
            return CueParseError::None;
        }
        if (equalsNoCase(keyword, "ISRC")) {
            if (disc) return CueParseError::NoCurrentTrack;
            m_tracks.back().isrc = text();
            return CueParseError::None;
        }
        if (equalsNoCase(keyword, "TITLE")) {
            (disc ? m_disc.title : m_tracks.back().title) = text();
            return CueParseError::None;
        }
        if (equalsNoCase(keyword, "PERFORMER")) {
            (disc ? m_disc.performer : m_tracks.back().performer) = text();
            return CueParseError::None;
        }
        if (equalsNoCase(keyword, "SONGWRITER")) {
            (disc ? m_disc.songwriter : m_tracks.back().songwriter) = text();
            return CueParseError::None;
        }
    }
    if (equalsNoCase(keyword, "SESSION")) return parseSession(rest);
    if (equalsNoCase(keyword, "TRACK")) return parseTrack(rest);
    if (equalsNoCase(keyword, "INDEX")) return parseIndex(rest);
    if (equalsNoCase(keyword, "FLAGS")) return parseFlags(rest);
    bool pregap = equalsNoCase(keyword, "PREGAP");
    if (pregap || equalsNoCase(keyword, "POSTGAP")) {
        if (m_tracks.empty()) return CueParseError::NoCurrentTrack;
        Cursor r{rest};
        Msf msf;
        if (CueParseError e = parseMsf(r, msf); e != CueParseError::None) return e;
        (pregap ? m_tracks.back().pregap : m_tracks.back().postgap) = msf.frames;
    }
    return CueParseError::None;  // other keywords and remarks
}

CueParseError CueSheetParser::parseSession(std::string_view rest) {
    Cursor c{rest};
    std::uint64_t n;
    if (!parseNumber(c.word(), n)) return CueParseError::BadArguments;
    // Tracks before the first marker belong to session 1, so that marker says 2.
    std::uint32_t expected = m_sessionMarkerSeen ? m_session + 1 : (m_tracks.empty() ? 1 : 2);
    if (n != expected) return CueParseError::SessionOutOfSequence;
    m_session = expected;
    m_sessionMarkerSeen = true;
    return CueParseError::None;
}

CueParseError CueSheetParser::parseTrack(std::string_view rest) {
    Cursor c{rest};
    std::uint64_t n;
    if (!parseNumber(c.word(), n)) return CueParseError::BadArguments;
    if (n != m_tracks.size() + 1) return CueParseError::TrackOutOfSequence;
    std::string_view modeWord = c.word();
    _CUE_TRACK_INFO t;
    t.trackNumber = static_cast<std::uint32_t>(n);
    t.sessionNumber = m_session;
    if (modeWord.empty()) return CueParseError::BadArguments;
    if (equalsNoCase(modeWord, "AUDIO")) {
        t.mode = CueTrackMode::Audio;
    } else {
        if (equalsNoCase(modeWord, "MODE0")) t.mode = CueTrackMode::Mode0;
        else if (equalsNoCase(modeWord, "MODE1")) t.mode = CueTrackMode::Mode1;
        else if (equalsNoCase(modeWord, "MODE2")) t.mode = CueTrackMode::Mode2;
        else return CueParseError::BadMode;
        std::uint64_t size;
        if (!c.punct('/') || !parseNumber(c.word(), size)) return CueParseError::BadSectorSize;
        // Raw sectors, or the user data only ("cooked": Mode 1 data, Mode 2 subheader and data).
        const bool fits = size == kCueSectorSize || (size == 2048 && t.mode == CueTrackMode::Mode1) ||
                          (size == 2336 && t.mode == CueTrackMode::Mode2);
        if (!fits) return CueParseError::BadSectorSize;
        t.sectorSize = static_cast<std::uint32_t>(size);
    }
    t.fileIndex = m_files.empty() ? 0 : static_cast<std::uint32_t>(m_files.size() - 1);
    // Sectors of one file are all of one size.
    if (!m_tracks.empty() && m_tracks.back().fileIndex == t.fileIndex && m_tracks.back().sectorSize != t.sectorSize)
        return CueParseError::BadSectorSize;
    m_tracks.push_back(t);
    return CueParseError::None;
}

CueParseError CueSheetParser::parseIndex(std::string_view rest) {
    if (m_tracks.empty()) return CueParseError::NoCurrentTrack;
    Cursor c{rest};
    std::uint64_t index;
    if (!parseNumber(c.word(), index)) return CueParseError::BadArguments;
    Msf msf;
    if (CueParseError e = parseMsf(c, msf); e != CueParseError::None) return e;
    _CUE_TRACK_INFO& t = m_tracks.back();
    if (index == 0) {
        t.index0 = msf.frames;
        t.hasIndex0 = true;
    }
    if (index != 1) return CueParseError::None;  // other indexes are accepted and ignored
    std::uint64_t start = std::uint64_t(t.startSector) + msf.frames;
    if (start > UINT32_MAX) return CueParseError::PositionOutOfRange;
    t.startSector = static_cast<std::uint32_t>(start);
    t.index1Minute = static_cast<std::uint32_t>(msf.minute);
    t.index1Second = static_cast<std::uint8_t>(msf.second);
    t.index1Frame = static_cast<std::uint8_t>(msf.frame);
    return CueParseError::None;
}

CueParseError CueSheetParser::parseFlags(std::string_view rest) {
    if (m_tracks.empty()) return CueParseError::NoCurrentTrack;
    std::uint32_t flags = 0;
    Cursor c{rest};
    while (!c.atEnd()) {
        std::string_view w = c.word();
        if (w.empty()) ++c.pos;  // punctuation between words
        else if (equalsNoCase(w, "DCP")) flags |= kCueFlagDcp;
        else if (equalsNoCase(w, "PRE")) flags |= kCueFlagPre;
        else if (equalsNoCase(w, "4CH")) flags |= kCueFlag4ch;
    }
    m_tracks.back().flags = flags;
    return CueParseError::None;
}

bool ParseCueSheet(std::string_view text, CueSheetParser& parser) {
    parser.feed(text);
    return parser.finish();
}

// ---- writing ------------------------------------------------------------

namespace {

void appendLine(std::string& out, const char* text) {
    out += text;
    out += "\r\n";
}

void appendTrack(std::string& out, const char* lead, std::uint32_t number, const char* mode) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%sTRACK %02u %s", lead, number, mode);
    appendLine(out, buf);
}

void appendIndex(std::string& out, const char* lead, std::uint32_t sector) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%sINDEX 01 %02u:%02u:%02u", lead, sector / kFramesPerMinute,
                  (sector / kFramesPerSecond) % 60, sector % kFramesPerSecond);
    appendLine(out, buf);
}

const char* discReadingMode(CueTrackMode mode) {
    switch (mode) {
        case CueTrackMode::Audio: return "AUDIO";
        case CueTrackMode::Mode0: return "MODE0/2352";
        case CueTrackMode::Mode1: return "MODE1/2352";
        case CueTrackMode::Mode2: return "MODE2/2352";
    }
    return "MODE1/2352";
}

void appendDiscReading(std::string& out, std::span<const _CUE_TRACK_INFO> tracks) {
    bool oneSession = true;
    for (const auto& t : tracks) oneSession = oneSession && t.sessionNumber == tracks.front().sessionNumber;
    bool markers = !(oneSession && tracks.size() == 1);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto& t = tracks[i];
        if (markers && (i == 0 || t.sessionNumber != tracks[i - 1].sessionNumber)) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "REM SESSION %02u", t.sessionNumber);
            appendLine(out, buf);
        }
        appendTrack(out, "   ", static_cast<std::uint32_t>(i + 1), discReadingMode(t.mode));
        appendIndex(out, "      ", t.startSector);
    }
}

// A CD-TEXT or ISRC value between quotes; a quote inside would end it early.
void appendField(std::string& out, const char* lead, const char* key, const std::string& value) {
    if (value.empty()) return;
    std::string text = value;
    std::replace(text.begin(), text.end(), '"', '\'');
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    out += lead;
    out += key;
    out += " \"" + text + "\"\r\n";
}

// Catalog numbers and ISRCs are letters and digits; anything else would break the line.
std::string codeText(const std::string& value) {
    std::string text;
    for (char c : value)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) text += c;
    return text;
}

void appendMsf(std::string& out, const char* lead, const char* key, std::uint32_t sector) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%s %02u:%02u:%02u", lead, key, sector / kFramesPerMinute,
                  (sector / kFramesPerSecond) % 60, sector % kFramesPerSecond);
    appendLine(out, buf);
}

}  // namespace

std::string FormatTrackCueSheet(const std::string& binName, std::span<const _CUE_TRACK_INFO> tracks,
                                const CueDiscText& disc) {
    std::string out;
    if (!codeText(disc.catalog).empty()) out += "CATALOG " + codeText(disc.catalog) + "\r\n";
    appendField(out, "", "TITLE", disc.title);
    appendField(out, "", "PERFORMER", disc.performer);
    appendField(out, "", "SONGWRITER", disc.songwriter);
    out += "FILE \"" + binName + "\" BINARY\r\n";
    bool oneSession = true;
    for (const auto& t : tracks) oneSession = oneSession && t.sessionNumber == tracks.front().sessionNumber;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto& t = tracks[i];
        if (!oneSession && (i == 0 || t.sessionNumber != tracks[i - 1].sessionNumber)) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "REM SESSION %02u", t.sessionNumber);
            appendLine(out, buf);
        }
        appendTrack(out, "  ", static_cast<std::uint32_t>(i + 1), discReadingMode(t.mode));
        if (t.flags & (kCueFlagDcp | kCueFlagPre | kCueFlag4ch)) {
            std::string flags = "    FLAGS";
            if (t.flags & kCueFlagDcp) flags += " DCP";
            if (t.flags & kCueFlag4ch) flags += " 4CH";
            if (t.flags & kCueFlagPre) flags += " PRE";
            appendLine(out, flags.c_str());
        }
        if (!codeText(t.isrc).empty()) out += "    ISRC " + codeText(t.isrc) + "\r\n";
        appendField(out, "    ", "TITLE", t.title);
        appendField(out, "    ", "PERFORMER", t.performer);
        appendField(out, "    ", "SONGWRITER", t.songwriter);
        if (t.hasIndex0 && t.index0 < t.startSector) appendMsf(out, "    ", "INDEX 00", t.index0);
        appendMsf(out, "    ", "INDEX 01", t.startSector);
    }
    return out;
}

std::string FormatCueSheet(CueProducer producer, const std::string& binName,
                           std::span<const _CUE_TRACK_INFO> tracks) {
    std::string out = "FILE \"" + binName + "\" BINARY\r\n";
    switch (producer) {
        case CueProducer::DiscReading:
            appendDiscReading(out, tracks);
            break;
        case CueProducer::ConvertToBin:
            appendLine(out, "  TRACK 01 MODE1/2352");
            appendLine(out, "    INDEX 01 00:00:00");
            break;
        case CueProducer::VideoCd:
            // The first track (the ISO part) always starts the image.
            appendLine(out, "   TRACK 01 MODE2/2352");
            appendLine(out, "      INDEX 01 00:00:00");
            for (std::size_t i = 1; i < tracks.size(); ++i) {
                appendTrack(out, "   ", static_cast<std::uint32_t>(i + 1), "MODE2/2352");
                appendIndex(out, "      ", tracks[i].startSector);
            }
            break;
        case CueProducer::AudioImage:
            appendLine(out, "REM SESSION 01");
            for (std::size_t i = 0; i < tracks.size(); ++i) {
                appendTrack(out, "   ", static_cast<std::uint32_t>(i + 1), "AUDIO");
                appendIndex(out, "      ", tracks[i].startSector);
            }
            break;
    }
    return out;
}

bool WriteCueSheet(const std::string& cuePath, CueProducer producer, const std::string& binName,
                   std::span<const _CUE_TRACK_INFO> tracks) {
    std::string text = FormatCueSheet(producer, binName, tracks);
    auto file = platform::OpenHostFile(cuePath, "wb");
    if (!file) return false;
    bool ok = file->write(text.data(), text.size()) == text.size();
    return file->close() && ok;
}

}  // namespace orv::containers
