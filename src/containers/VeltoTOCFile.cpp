#include "containers/VeltoTOCFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/HostFile.h"

namespace orv::containers {

namespace {

constexpr std::uint32_t kSamplesPerSector = 588;
constexpr std::uint32_t kBytesPerSample = 4;
constexpr std::uint32_t kSubchannelBytes = 96;  // R-W sub-channel data after each sector
constexpr std::uint32_t kForm2Size = 2324;
constexpr std::uint32_t kMaxMsfMinutes = kMaxDiscSectors / kFramesPerMinute;
constexpr int kMaxWaveChunks = 64;
constexpr std::size_t kCatalogDigits = 13;
constexpr std::size_t kIsrcLength = 12;
constexpr std::uint64_t kMaxLanguage = 7;

struct ModeInfo {
    std::string_view name;
    CueTrackMode mode;
    std::uint32_t size;  // bytes of one sector in its file, without sub-channel data
};

constexpr ModeInfo kModes[] = {
    {"AUDIO", CueTrackMode::Audio, 2352},          {"MODE0", CueTrackMode::Mode0, 2336},
    {"MODE1", CueTrackMode::Mode1, 2048},          {"MODE1_RAW", CueTrackMode::Mode1, 2352},
    {"MODE2", CueTrackMode::Mode2, 2336},          {"MODE2_RAW", CueTrackMode::Mode2, 2352},
    {"MODE2_FORM1", CueTrackMode::Mode2, 2048},    {"MODE2_FORM2", CueTrackMode::Mode2, kForm2Size},
    {"MODE2_FORM_MIX", CueTrackMode::Mode2, 2336},
};

const ModeInfo* findMode(std::string_view word) {
    for (const ModeInfo& m : kModes)
        if (m.name == word) return &m;
    return nullptr;
}

bool endsWithNoCase(std::string_view text, std::string_view tail) {
    if (text.size() < tail.size()) return false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        char c = text[text.size() - tail.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        if (c != tail[i]) return false;
    }
    return true;
}

std::uint64_t roundUp(std::uint64_t bytes, std::uint32_t unit) { return (bytes + unit - 1) / unit * unit; }

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Bytes of samples in a WAV file of CD audio (PCM, 44.1 kHz, 16 bits,
// stereo), counted as the track container counts them. Empty for any other file.
std::optional<std::uint64_t> waveSampleBytes(platform::HostFile& file, std::uint64_t length) {
    std::uint8_t head[12];
    if (file.readAt(0, head, sizeof head) != sizeof head || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return std::nullopt;
    bool cdFormat = false;
    std::uint64_t at = 12;
    for (int chunks = 0; chunks < kMaxWaveChunks && at + 8 <= length; ++chunks) {
        std::uint8_t chunk[24];
        if (file.readAt(at, chunk, 8) != 8) return std::nullopt;
        const std::uint64_t size = le32(chunk + 4), body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || file.readAt(body, chunk + 8, 16) != 16) return std::nullopt;
            cdFormat = le16(chunk + 8) == 1 && le16(chunk + 10) == 2 && le32(chunk + 12) == 44100 &&
                       le16(chunk + 22) == 16;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!cdFormat) return std::nullopt;
            return std::min(size, length - body);
        }
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

// ---- Words, quoted strings and the symbols { } , # of the text.

enum class TokenKind { Word, String, Open, Close, Comma, Hash, End, Bad };

struct Token {
    TokenKind kind = TokenKind::End;
    std::string text;  // a word, a string's value, or why the text could not be read
    std::uint32_t line = 1;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
bool isSymbol(char c) { return c == '{' || c == '}' || c == ',' || c == '#' || c == '"'; }
bool isOctal(char c) { return c >= '0' && c <= '7'; }

// Reads one token ahead, on demand: the text is never held as a list.
class TocLexer {
public:
    explicit TocLexer(std::string_view text) : m_text(text) {
        if (m_text.substr(0, 3) == "\xEF\xBB\xBF") m_at = 3;
    }
    const Token& peek() {
        if (!m_have) lex();
        m_have = true;
        return m_next;
    }
    Token take() {
        peek();
        m_have = false;
        return std::move(m_next);
    }

private:
    char at(std::size_t i) const { return i < m_text.size() ? m_text[i] : '\0'; }
    void lex();
    void lexString();

    std::string_view m_text;
    std::size_t m_at = 0;
    std::uint32_t m_line = 1;
    Token m_next;
    bool m_have = false;
};

void TocLexer::lex() {
    m_next = Token{};
    while (m_at < m_text.size()) {
        if (isSpace(m_text[m_at])) {
            if (m_text[m_at++] == '\n') ++m_line;
        } else if (m_text[m_at] == '/' && at(m_at + 1) == '/') {
            while (m_at < m_text.size() && m_text[m_at] != '\n') ++m_at;
        } else {
            break;
        }
    }
    m_next.line = m_line;
    if (m_at >= m_text.size()) return;
    switch (m_text[m_at]) {
        case '{': m_next.kind = TokenKind::Open; ++m_at; return;
        case '}': m_next.kind = TokenKind::Close; ++m_at; return;
        case ',': m_next.kind = TokenKind::Comma; ++m_at; return;
        case '#': m_next.kind = TokenKind::Hash; ++m_at; return;
        case '"': lexString(); return;
        default: break;
    }
    const std::size_t start = m_at;
    while (m_at < m_text.size() && !isSpace(m_text[m_at]) && !isSymbol(m_text[m_at]) &&
           !(m_text[m_at] == '/' && at(m_at + 1) == '/'))
        ++m_at;
    m_next.kind = TokenKind::Word;
    m_next.text.assign(m_text.substr(start, m_at - start));
}

// \" is a quote and \ooo an octal byte; any other backslash stands for itself.
void TocLexer::lexString() {
    ++m_at;
    std::string value;
    for (;;) {
        if (m_at >= m_text.size() || m_text[m_at] == '\n') {
            m_next.kind = TokenKind::Bad;
            m_next.text = "a string does not end on its line";
            return;
        }
        const char c = m_text[m_at++];
        if (c == '"') break;
        if (c == '\\' && at(m_at) == '"') {
            value += '"';
            ++m_at;
        } else if (c == '\\' && isOctal(at(m_at)) && isOctal(at(m_at + 1)) && isOctal(at(m_at + 2))) {
            value += static_cast<char>(((at(m_at) - '0') << 6 | (at(m_at + 1) - '0') << 3 | (at(m_at + 2) - '0')) & 0xFF);
            m_at += 3;
        } else {
            value += c;
        }
    }
    m_next.kind = TokenKind::String;
    m_next.text = std::move(value);
}

// ---- The sheet: a header, then tracks made of pieces.

// Bytes of a track in its stored form: part of a file, or zeros no file holds.
struct Piece {
    bool zero = false;
    std::uint32_t file = 0;
    std::uint64_t offset = 0;  // in the file; for a WAV file from its first sample
    std::uint64_t bytes = 0;
    bool swapped = false;
};

struct TrackDraft {
    _CUE_TRACK_INFO info;
    std::uint32_t stride = kCueSectorSize;  // bytes per stored sector, sub-channel data included
    bool subchannel = false;
    std::vector<Piece> pieces;
    std::uint64_t bytes = 0;
    bool hasStart = false;        // START or PREGAP: where INDEX 01 lies
    std::uint64_t startBytes = 0;
};

struct TextFields {
    std::string* title;
    std::string* performer;
    std::string* songwriter;
};

class TocParser {
public:
    TocParser(std::string_view text, const TocFileLength& fileLength, DiscLayout& layout)
        : m_lex(text), m_fileLength(fileLength), m_layout(layout) {}
    bool parse(std::string& error);

private:
    bool fail(const std::string& why) {
        m_error = "line " + std::to_string(m_line) + ": " + why;
        return false;
    }
    bool failTrack(const TrackDraft& d, const std::string& why) {
        m_error = "track " + std::to_string(d.info.trackNumber) + " " + why;
        return false;
    }
    Token take() {
        Token t = m_lex.take();
        m_line = t.line;
        return t;
    }
    bool peekWord(std::string_view word) {
        const Token& t = m_lex.peek();
        return t.kind == TokenKind::Word && t.text == word;
    }
    // An optional number or position follows: words of keywords never start with a digit.
    bool argumentFollows() {
        const Token& t = m_lex.peek();
        return t.kind == TokenKind::Word && !t.text.empty() && t.text[0] >= '0' && t.text[0] <= '9';
    }
    bool sheet();
    bool header(const std::string& word);
    bool track();
    bool statement(const Token& t);
    bool filePiece(bool dataFile);
    bool zeroPiece();
    bool silencePiece();
    bool addFile(const std::string& name, bool wave, std::uint32_t& index, std::uint64_t& length);
    bool takePiece(std::uint32_t file, std::uint64_t fileLength, std::uint64_t offset, std::uint64_t start,
                   std::uint64_t length, bool swapped, const std::string& name);
    bool addPiece(const Piece& piece);
    bool finishTrack();
    bool layOut();
    bool cdText(TextFields fields);
    bool language(TextFields fields);
    bool skipGroup();
    bool string(std::string& out, const char* keyword);
    bool number(std::uint64_t& out);
    bool msf(std::uint32_t& frames);
    // A length or place: minute:second:frame counts `sector` bytes per
    // frame, a plain number `unit` bytes.
    bool position(std::uint64_t unit, std::uint64_t sector, std::uint64_t& bytes);

    TocLexer m_lex;
    const TocFileLength& m_fileLength;
    DiscLayout& m_layout;
    std::vector<TrackDraft> m_tracks;
    std::vector<std::uint64_t> m_fileLengths;
    std::uint32_t m_firstTrack = 1;
    std::size_t m_pieces = 0;
    std::uint32_t m_line = 1;
    std::string m_error;
};

bool TocParser::parse(std::string& error) {
    bool ok = sheet() && layOut() && ValidateDiscLayout(m_layout, m_error);
    if (!ok) error = m_error;
    return ok;
}

bool TocParser::sheet() {
    for (;;) {
        Token t = take();
        if (t.kind == TokenKind::End) break;
        if (t.kind == TokenKind::Bad) return fail(t.text);
        if (t.kind != TokenKind::Word) return fail("a word was expected");
        if (t.text == "TRACK") {
            if (!track()) return false;
        } else if (!header(t.text)) {
            return false;
        }
    }
    if (m_tracks.empty()) return fail("the sheet lists no track");
    return true;
}

bool TocParser::header(const std::string& word) {
    if (word == "CATALOG") {
        std::string catalog;
        if (!string(catalog, "CATALOG")) return false;
        if (catalog.size() != kCatalogDigits ||
            catalog.find_first_not_of("0123456789") != std::string::npos)
            return fail("the catalog number is not 13 digits");
        m_layout.text.catalog = catalog;
        return true;
    }
    if (word == "CD_DA" || word == "CD_ROM" || word == "CD_ROM_XA" || word == "CD_I") return true;
    if (word == "FIRST_TRACK_NO") {
        std::uint64_t first = 0;
        if (!number(first)) return false;
        if (first < 1 || first > 99) return fail("the first track number is not 1 to 99");
        m_firstTrack = static_cast<std::uint32_t>(first);
        return true;
    }
    const TextFields disc{&m_layout.text.title, &m_layout.text.performer, &m_layout.text.songwriter};
    if (word == "CD_TEXT") return cdText(disc);
    // A language block outside CD_TEXT, as some hand-written sheets have it.
    if (word == "LANGUAGE") return language(disc);
    if (word == "LANGUAGE_MAP") return skipGroup();
    return fail("unknown word \"" + word + "\"");
}

bool TocParser::track() {
    if (m_tracks.size() >= kMaxLayoutTracks) return fail("the sheet lists more than 99 tracks");
    if (m_firstTrack + m_tracks.size() > 99) return fail("track numbers pass 99");
    Token t = take();
    const ModeInfo* mode = t.kind == TokenKind::Word ? findMode(t.text) : nullptr;
    if (!mode || mode->mode == CueTrackMode::Mode0) return fail("TRACK has no known mode");
    if (mode->size == kForm2Size) return fail("MODE2_FORM2 tracks (2,324-byte sectors) cannot be read");
    TrackDraft d;
    d.info.trackNumber = m_firstTrack + static_cast<std::uint32_t>(m_tracks.size());
    d.info.sessionNumber = 1;
    d.info.mode = mode->mode;
    d.info.sectorSize = d.stride = mode->size;
    if (peekWord("RW") || peekWord("RW_RAW")) {
        take();
        d.subchannel = true;
        d.stride += kSubchannelBytes;
    }
    m_tracks.push_back(std::move(d));
    while (m_lex.peek().kind != TokenKind::End && !peekWord("TRACK"))
        if (!statement(take())) return false;
    return finishTrack();
}

bool TocParser::statement(const Token& t) {
    if (t.kind == TokenKind::Bad) return fail(t.text);
    if (t.kind != TokenKind::Word) return fail("a word was expected");
    TrackDraft& d = m_tracks.back();
    const std::string& w = t.text;
    if (w == "ISRC") {
        std::string isrc;
        if (!string(isrc, "ISRC")) return false;
        bool alnum = isrc.size() == kIsrcLength;
        for (char c : isrc) alnum = alnum && ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'));
        if (!alnum) return fail("the ISRC is not 12 letters and digits");
        d.info.isrc = isrc;
    } else if (w == "NO") {
        if (peekWord("COPY")) d.info.flags &= ~kCueFlagDcp;
        else if (peekWord("PRE_EMPHASIS")) d.info.flags &= ~kCueFlagPre;
        else return fail("NO is followed by neither COPY nor PRE_EMPHASIS");
        take();
    } else if (w == "COPY") {
        d.info.flags |= kCueFlagDcp;
    } else if (w == "PRE_EMPHASIS") {
        d.info.flags |= kCueFlagPre;
    } else if (w == "TWO_CHANNEL_AUDIO") {
        d.info.flags &= ~kCueFlag4ch;
    } else if (w == "FOUR_CHANNEL_AUDIO") {
        d.info.flags |= kCueFlag4ch;
    } else if (w == "CD_TEXT") {
        return cdText({&d.info.title, &d.info.performer, &d.info.songwriter});
    } else if (w == "PREGAP") {
        std::uint32_t frames = 0;
        if (!msf(frames)) return false;
        if (frames == 0) return fail("PREGAP has no length");
        if (d.hasStart || !d.pieces.empty()) return fail("PREGAP comes after the track's data or START");
        Piece gap;
        gap.zero = true;
        gap.bytes = std::uint64_t(frames) * d.stride;
        if (!addPiece(gap)) return false;
        d.hasStart = true;
        d.startBytes = gap.bytes;
    } else if (w == "START") {
        if (d.hasStart) return fail("the track has a second START or PREGAP");
        d.hasStart = true;
        d.startBytes = roundUp(d.bytes, d.stride);
        std::uint32_t frames = 0;
        if (argumentFollows()) {
            if (!msf(frames)) return false;
            d.startBytes = std::uint64_t(frames) * d.stride;
        }
    } else if (w == "END" || w == "INDEX") {
        // Index marks: the disc's layout does not depend on them.
        std::uint32_t frames = 0;
        if ((w == "INDEX" || argumentFollows()) && !msf(frames)) return false;
    } else if (w == "FILE" || w == "AUDIOFILE" || w == "DATAFILE") {
        return filePiece(w == "DATAFILE");
    } else if (w == "ZERO") {
        return zeroPiece();
    } else if (w == "SILENCE") {
        return silencePiece();
    } else if (w == "FIFO") {
        return fail("FIFO pieces cannot be read from an image");
    } else if (w == "CATALOG" || w == "CD_DA" || w == "CD_ROM" || w == "CD_ROM_XA" || w == "CD_I" ||
               w == "FIRST_TRACK_NO" || w == "LANGUAGE_MAP") {
        return fail(w + " belongs before the first track");
    } else {
        return fail("unknown word \"" + w + "\"");
    }
    return true;
}

// FILE "name" [SWAP] [#offset] start [length], or DATAFILE "name" [#offset] [length].
bool TocParser::filePiece(bool dataFile) {
    TrackDraft& d = m_tracks.back();
    const char* keyword = dataFile ? "DATAFILE" : "FILE";
    std::string name;
    if (!string(name, keyword)) return false;
    bool swap = false;
    if (!dataFile && peekWord("SWAP")) {
        take();
        swap = true;
    }
    std::uint64_t offset = 0;
    if (m_lex.peek().kind == TokenKind::Hash) {
        take();
        if (!number(offset)) return false;
    }
    const bool audio = d.info.mode == CueTrackMode::Audio;
    if (!dataFile && audio && d.subchannel)
        return fail("FILE does not fit a track with sub-channel data; DATAFILE does");
    if (audio && (endsWithNoCase(name, ".mp3") || endsWithNoCase(name, ".ogg") || endsWithNoCase(name, ".flac")))
        return fail("\"" + name + "\" is compressed audio, which is not read; a WAV file is");
    const bool wave = audio && endsWithNoCase(name, ".wav");
    if (wave && (swap || offset || d.subchannel))
        return fail("SWAP, byte offsets and sub-channel data do not apply to WAV files");
    std::uint32_t file = 0;
    std::uint64_t length = 0;
    if (!addFile(name, wave, file, length)) return false;
    // Audio counts samples of 4 bytes and sectors of 588 samples; data
    // counts bytes and the track's sectors.
    const std::uint64_t unit = !dataFile && audio ? kBytesPerSample : 1;
    const std::uint64_t sector = !dataFile && audio ? kSamplesPerSector * kBytesPerSample : d.stride;
    std::uint64_t start = 0, bytes = 0;
    if (!dataFile) {
        if (!argumentFollows()) return fail("FILE has no start");
        if (!position(unit, sector, start)) return false;
    }
    if (argumentFollows() && !position(unit, sector, bytes)) return false;
    // Raw audio files hold samples most significant byte first, unless SWAP.
    return takePiece(file, length, offset, start, bytes, audio && !wave && !swap, name);
}

bool TocParser::takePiece(std::uint32_t file, std::uint64_t fileLength, std::uint64_t offset, std::uint64_t start,
                          std::uint64_t length, bool swapped, const std::string& name) {
    if (offset > fileLength) return fail("the byte offset lies beyond the end of \"" + name + "\"");
    const std::uint64_t available = fileLength - offset;
    if (start >= available) return fail("the piece starts at or beyond the end of \"" + name + "\"");
    if (length == 0) length = available - start;  // to the end of the file
    if (length > available - start) return fail("the piece reads past the end of \"" + name + "\"");
    Piece piece;
    piece.file = file;
    piece.offset = offset + start;
    piece.bytes = length;
    piece.swapped = swapped;
    return addPiece(piece);
}

// ZERO [mode] [RW|RW_RAW] length: sectors no file holds.
bool TocParser::zeroPiece() {
    TrackDraft& d = m_tracks.back();
    std::uint32_t size = d.info.sectorSize;
    bool subchannel = d.subchannel;
    const Token& t = m_lex.peek();
    if (const ModeInfo* mode = t.kind == TokenKind::Word ? findMode(t.text) : nullptr) {
        size = mode->size;
        take();
    }
    if (peekWord("RW") || peekWord("RW_RAW")) {
        subchannel = true;
        take();
    }
    const std::uint64_t block = size + (subchannel ? kSubchannelBytes : 0);
    const bool counted = m_lex.peek().text.find(':') == std::string::npos;
    std::uint64_t bytes = 0;
    if (!position(1, d.stride, bytes)) return false;
    // A byte count of another mode's sectors becomes as many of this track's.
    if (counted && block != d.stride) bytes = (bytes + block - 1) / block * d.stride;
    if (bytes == 0) return fail("ZERO has no length");
    Piece piece;
    piece.zero = true;
    piece.bytes = bytes;
    return addPiece(piece);
}

bool TocParser::silencePiece() {
    TrackDraft& d = m_tracks.back();
    if (d.info.mode != CueTrackMode::Audio || d.subchannel)
        return fail("SILENCE belongs to audio tracks without sub-channel data");
    Piece piece;
    piece.zero = true;
    if (!position(kBytesPerSample, kCueSectorSize, piece.bytes)) return false;
    if (piece.bytes == 0) return fail("SILENCE has no length");
    return addPiece(piece);
}

bool TocParser::addFile(const std::string& name, bool wave, std::uint32_t& index, std::uint64_t& length) {
    if (name.empty()) return fail("a file name is empty");
    if (name == "-") return fail("pieces from standard input cannot be read from an image");
    for (std::size_t i = 0; i < m_layout.files.size(); ++i) {
        if (m_layout.files[i].name == name && m_layout.files[i].wave == wave) {
            index = static_cast<std::uint32_t>(i);
            length = m_fileLengths[i];
            return true;
        }
    }
    if (m_layout.files.size() >= kMaxLayoutFiles) return fail("the sheet names more than 256 files");
    std::string why;
    const std::optional<std::uint64_t> found = m_fileLength(name, wave, why);
    if (!found) return fail(why.empty() ? "the data file \"" + name + "\" is missing" : why);
    index = static_cast<std::uint32_t>(m_layout.files.size());
    length = *found;
    m_layout.files.push_back({name, wave});
    m_fileLengths.push_back(length);
    return true;
}

bool TocParser::addPiece(const Piece& piece) {
    TrackDraft& d = m_tracks.back();
    if (++m_pieces > kMaxLayoutRuns) return fail("the sheet has more than 4096 pieces");
    // Sectors are whole: only a track's last piece may end inside one (it is filled up).
    if (d.bytes % d.stride != 0) return fail("a piece starts inside a sector: the one before it does not fill its last");
    if (piece.bytes > std::uint64_t(kMaxDiscSectors) * d.stride - d.bytes) return fail("the track is larger than any disc");
    d.bytes += piece.bytes;
    d.pieces.push_back(piece);
    return true;
}

bool TocParser::finishTrack() {
    const TrackDraft& d = m_tracks.back();
    if (d.bytes == 0) return failTrack(d, "holds no data");
    if (d.hasStart && d.startBytes >= roundUp(d.bytes, d.stride)) return failTrack(d, "starts (START) at or beyond its end");
    return true;
}

// Tracks one after another; the first one's pregap lies before sector 0
// and is left out.
bool TocParser::layOut() {
    const TrackDraft& first = m_tracks.front();
    const std::uint64_t shift = first.hasStart ? first.startBytes / first.stride : 0;
    std::uint64_t disc = 0;
    for (std::size_t i = 0; i < m_tracks.size(); ++i) {
        const TrackDraft& d = m_tracks[i];
        const std::uint64_t begin = disc;
        std::uint64_t at = 0;
        for (const Piece& p : d.pieces) {
            const std::uint64_t firstSector = begin + at / d.stride;
            const std::uint64_t sectors = (p.bytes + d.stride - 1) / d.stride;
            at += p.bytes;
            if (firstSector + sectors <= shift) continue;
            const std::uint64_t skip = firstSector < shift ? shift - firstSector : 0;
            DiscRun run;
            run.discSector = static_cast<std::uint32_t>(firstSector + skip - shift);
            run.sectors = static_cast<std::uint32_t>(sectors - skip);
            run.zero = p.zero;
            if (!p.zero) {
                run.file = p.file;
                run.offset = p.offset + skip * d.stride;
                run.stride = d.stride;
                run.sectorSize = d.info.sectorSize;
                run.swapped = p.swapped;
            }
            m_layout.runs.push_back(run);
        }
        disc += (d.bytes + d.stride - 1) / d.stride;
        if (disc - shift > kMaxDiscSectors) return failTrack(d, "ends beyond 100 hours: larger than any disc");
        _CUE_TRACK_INFO info = d.info;
        const std::uint64_t start = begin + d.startBytes / d.stride - shift;
        info.startSector = static_cast<std::uint32_t>(start);
        info.index1Minute = static_cast<std::uint32_t>(start / kFramesPerMinute);
        info.index1Second = static_cast<std::uint8_t>(start / kFramesPerSecond % 60);
        info.index1Frame = static_cast<std::uint8_t>(start % kFramesPerSecond);
        if (i > 0 && d.startBytes > 0) {
            info.hasIndex0 = true;
            info.index0 = static_cast<std::uint32_t>(begin - shift);
        }
        m_layout.tracks.push_back(std::move(info));
    }
    m_layout.totalSectors = static_cast<std::uint32_t>(disc - shift);
    return true;
}

// CD_TEXT { [LANGUAGE_MAP { ... }] LANGUAGE n { ... } ... }
bool TocParser::cdText(TextFields fields) {
    if (take().kind != TokenKind::Open) return fail("CD_TEXT is not followed by {");
    for (;;) {
        Token t = take();
        if (t.kind == TokenKind::Close) return true;
        if (t.kind == TokenKind::Bad) return fail(t.text);
        if (t.kind == TokenKind::End) return fail("a CD_TEXT block is not closed");
        if (t.kind == TokenKind::Word && t.text == "LANGUAGE_MAP") {
            if (!skipGroup()) return false;
        } else if (t.kind == TokenKind::Word && t.text == "LANGUAGE") {
            if (!language(fields)) return false;
        } else {
            return fail("a CD_TEXT block holds something other than LANGUAGE blocks");
        }
    }
}

// LANGUAGE n { ITEM "text" ITEM { binary } ... }: language 0's title,
// performer and songwriter are kept.
bool TocParser::language(TextFields fields) {
    std::uint64_t n = 0;
    if (!number(n)) return false;
    if (n > kMaxLanguage) return fail("CD-TEXT languages are numbered 0 to 7");
    if (take().kind != TokenKind::Open) return fail("LANGUAGE is not followed by {");
    for (;;) {
        Token item = take();
        if (item.kind == TokenKind::Close) return true;
        if (item.kind == TokenKind::Bad) return fail(item.text);
        if (item.kind == TokenKind::End) return fail("a LANGUAGE block is not closed");
        if (item.kind != TokenKind::Word) return fail("a CD-TEXT item was expected");
        Token value = take();
        if (value.kind == TokenKind::Bad) return fail(value.text);
        if (value.kind == TokenKind::Open) {
            if (!skipGroup()) return false;
            continue;
        }
        if (value.kind != TokenKind::String) return fail("the CD-TEXT item " + item.text + " has no value");
        if (n != 0) continue;
        if (item.text == "TITLE") *fields.title = std::move(value.text);
        else if (item.text == "PERFORMER") *fields.performer = std::move(value.text);
        else if (item.text == "SONGWRITER") *fields.songwriter = std::move(value.text);
    }
}

// The rest of a { ... } of numbers (binary CD-TEXT data, a language map).
bool TocParser::skipGroup() {
    if (m_lex.peek().kind == TokenKind::Open) take();
    for (;;) {
        Token t = take();
        if (t.kind == TokenKind::Close) return true;
        if (t.kind == TokenKind::Bad) return fail(t.text);
        if (t.kind != TokenKind::Word && t.kind != TokenKind::Comma) return fail("a { ... } block is not closed");
    }
}

bool TocParser::string(std::string& out, const char* keyword) {
    Token t = take();
    if (t.kind == TokenKind::Bad) return fail(t.text);
    if (t.kind != TokenKind::String) return fail(std::string(keyword) + " is not followed by a quoted text");
    out = std::move(t.text);
    return true;
}

bool TocParser::number(std::uint64_t& out) {
    Token t = take();
    if (t.kind != TokenKind::Word || t.text.empty() || t.text.find_first_not_of("0123456789") != std::string::npos)
        return fail("a number was expected");
    out = 0;
    for (char c : t.text) {
        out = out * 10 + static_cast<std::uint64_t>(c - '0');
        if (out > kMaxTocNumber) return fail("the number " + t.text + " is too large");
    }
    return true;
}

bool TocParser::msf(std::uint32_t& frames) {
    Token t = take();
    unsigned part[3] = {};
    std::size_t field = 0, digits = 0;
    bool ok = t.kind == TokenKind::Word;
    for (std::size_t i = 0; ok && i < t.text.size(); ++i) {
        const char c = t.text[i];
        if (c == ':' && digits > 0 && field < 2) {
            ++field;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 6) {
            part[field] = part[field] * 10 + static_cast<unsigned>(c - '0');
            ++digits;
        } else {
            ok = false;
        }
    }
    if (!ok || field != 2 || digits == 0) return fail("a position minute:second:frame was expected");
    if (part[0] > kMaxMsfMinutes || part[1] > 59 || part[2] >= kFramesPerSecond)
        return fail("the position " + t.text + " is out of range");
    frames = part[0] * kFramesPerMinute + part[1] * kFramesPerSecond + part[2];
    return true;
}

bool TocParser::position(std::uint64_t unit, std::uint64_t sector, std::uint64_t& bytes) {
    const Token& t = m_lex.peek();
    if (t.kind == TokenKind::Word && t.text.find(':') != std::string::npos) {
        std::uint32_t frames = 0;
        if (!msf(frames)) return false;
        bytes = frames * sector;
        return true;
    }
    std::uint64_t n = 0;
    if (!number(n)) return false;
    bytes = n * unit;
    return true;
}

}  // namespace

bool ParseTocSheet(std::string_view text, const TocFileLength& fileLength, DiscLayout& layout, std::string& error) {
    layout = DiscLayout{};
    if (text.size() > kMaxTocSheetBytes) return error = "the TOC file is larger than 1 MiB", false;
    TocParser parser(text, fileLength, layout);
    return parser.parse(error);
}

bool VeltoTOCFile::describe(const std::string& fileName) {
    auto sheet = platform::OpenHostImageFile(fileName, "rb");  // a FIFO is refused, never waited for
    if (!sheet) return failLayout("the TOC file cannot be opened");
    const std::uint64_t length = sheet->length();
    if (length == UINT64_MAX) return failLayout("the TOC file cannot be read");
    if (length > kMaxTocSheetBytes) return failLayout("the TOC file is larger than 1 MiB");
    std::string text(static_cast<std::size_t>(length), '\0');
    if (sheet->readAt(0, text.data(), text.size()) != text.size()) return failLayout("the TOC file cannot be read");
    sheet.reset();

    const TocFileLength fileLength = [&](const std::string& name, bool wave,
                                         std::string& why) -> std::optional<std::uint64_t> {
        const std::string path = ResolveCueBinPath(fileName, name);
        // Only a regular file: a pipe or device named by a sheet could block or never end.
        std::unique_ptr<platform::HostFile> file;
        if (!path.empty() && platform::HostIsRegularFile(path)) file = platform::OpenHostFile(path, "rb");
        const std::uint64_t bytes = file ? file->length() : UINT64_MAX;
        if (bytes == UINT64_MAX) {
            why = "the data file \"" + name + "\" is missing";
            return std::nullopt;
        }
        if (!wave) return bytes;
        auto samples = waveSampleBytes(*file, bytes);
        if (!samples) why = "\"" + name + "\" is no WAV file of CD audio";
        return samples;
    };
    DiscLayout layout;
    std::string error;
    if (!ParseTocSheet(text, fileLength, layout, error)) return failLayout(error);
    return adoptLayout(fileName, layout);
}

}  // namespace orv::containers
