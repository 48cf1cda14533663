#pragma once

// Cue sheets: the text that names the data files of a disc (one BIN of raw
// 2352-byte sectors, or one file per track as disc-dumping tools write
// them) and lists its tracks, optionally grouped into sessions. The reader accepts the
// lines below (anything else is ignored); the writer emits the exact line
// forms of each producer of BIN images.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv::containers {

inline constexpr std::uint32_t kCueSectorSize = 2352;
inline constexpr std::uint32_t kFramesPerSecond = 75;
inline constexpr std::uint32_t kFramesPerMinute = 4500;
inline constexpr std::size_t kMaxCueLineLength = 4096;  // longer lines make the sheet invalid

enum class CueTrackMode : std::uint32_t { Audio = 0, Mode0 = 1, Mode1 = 2, Mode2 = 3 };

// FLAGS bits of a track.
inline constexpr std::uint32_t kCueFlagPre = 0x10;
inline constexpr std::uint32_t kCueFlagDcp = 0x20;
inline constexpr std::uint32_t kCueFlag4ch = 0x80;

// One TRACK line of a cue sheet.
struct _CUE_TRACK_INFO {
    std::uint32_t trackNumber = 0;
    std::uint32_t sessionNumber = 1;
    CueTrackMode mode = CueTrackMode::Audio;
    bool hasIsoVolume = false;  // the track's sector 16 holds a primary volume descriptor
    std::uint32_t sectorSize = kCueSectorSize;  // as stored in its file: 2352, or 2048 (MODE1), 2336 (MODE2)
    std::uint32_t fileIndex = 0;                // the FILE line it follows
    std::uint32_t index1Minute = 0;  // the INDEX 01 position split into its parts
    std::uint8_t index1Second = 0;
    std::uint8_t index1Frame = 0;
    // INDEX 01 in frames: from the start of its file as the sheet gives it;
    // from the start of the first file once a container has placed the files.
    std::uint32_t startSector = 0;
    // Where the track's pregap begins (INDEX 00), counted as startSector is.
    // Once a container has placed the files this is a disc sector, and a
    // PREGAP's silence counts as a pregap too.
    std::uint32_t index0 = 0;
    bool hasIndex0 = false;
    std::uint32_t pregap = 0;       // frames of silence before INDEX 01 that no file holds (PREGAP)
    std::uint32_t postgap = 0;      // the same after the track (POSTGAP)
    std::uint32_t flags = 0;        // kCueFlag*
    // ISRC and CD-TEXT fields as the sheet gives them; empty when absent.
    std::string isrc;
    std::string title;
    std::string performer;
    std::string songwriter;
};

// What a sheet says of the whole disc: its catalog number (CATALOG) and
// CD-TEXT fields written before the first track.
struct CueDiscText {
    std::string catalog;
    std::string title;
    std::string performer;
    std::string songwriter;
};

bool IsDataTrack(const _CUE_TRACK_INFO& t);  // MODE1 or MODE2: may hold an ISO volume
// User-data offset inside a raw sector of the track: 0 AUDIO/MODE0, 16 MODE1, 24 MODE2.
std::uint32_t UserDataOffset(CueTrackMode mode);
// The same inside a sector as the track's file stores it: 0 for MODE1/2048,
// 8 (the subheader) for MODE2/2336.
std::uint32_t StoredUserDataOffset(const _CUE_TRACK_INFO& t);
std::uint32_t StoredUserDataOffset(std::uint32_t sectorSize, CueTrackMode mode);
const char* CueModeName(CueTrackMode mode);  // "AUDIO", "MODE0", "MODE1", "MODE2"

// Why a sheet was found invalid.
enum class CueParseError {
    None,
    LineTooLong,
    MissingQuote,          // FILE without a quoted name
    BadArguments,          // a recognised keyword with missing or malformed arguments
    SessionOutOfSequence,
    TrackOutOfSequence,
    BadMode,               // an unknown mode word
    BadSectorSize,         // a mode with a sector size it cannot have, or two sizes in one file
    PositionOutOfRange,    // seconds above 59, frames above 74, or beyond 32 bits of frames
    NoCurrentTrack,        // INDEX, PREGAP, POSTGAP or FLAGS before the first TRACK
};

// Reads a cue sheet line by line as its bytes arrive. Lines end with CR LF,
// CR or LF; the last line needs no end. The first invalid line stops the
// parse and empties the track list.
class CueSheetParser {
public:
    // False once the sheet is invalid; further input is then ignored.
    bool feed(std::string_view bytes);
    // Ends the text. True when the sheet is valid so far (it may still lack
    // a FILE or TRACK line: see fileName() and tracks()).
    bool finish();

    bool valid() const { return m_error == CueParseError::None; }
    CueParseError error() const { return m_error; }
    std::uint32_t errorLine() const { return m_error == CueParseError::None ? 0 : m_lineNumber; }
    bool hasFile() const { return m_hasFile; }
    const std::string& fileName() const { return m_fileName; }  // the first, as written between the quotes
    // Every FILE line: the name as written and the type word (BINARY, WAVE, ...).
    struct File {
        std::string name;
        std::string type;
    };
    const std::vector<File>& files() const { return m_files; }
    const CueDiscText& discText() const { return m_disc; }
    std::vector<_CUE_TRACK_INFO>& tracks() { return m_tracks; }
    const std::vector<_CUE_TRACK_INFO>& tracks() const { return m_tracks; }

private:
    void endLine();
    void fail(CueParseError e);
    CueParseError parseLine(std::string_view line);
    CueParseError parseSession(std::string_view rest);
    CueParseError parseTrack(std::string_view rest);
    CueParseError parseIndex(std::string_view rest);
    CueParseError parseFlags(std::string_view rest);

    std::string m_line;
    bool m_lastWasCr = false;
    bool m_lineTooLong = false;
    std::uint32_t m_lineNumber = 0;
    CueParseError m_error = CueParseError::None;

    bool m_hasFile = false;
    std::string m_fileName;
    std::vector<File> m_files;
    CueDiscText m_disc;
    std::vector<_CUE_TRACK_INFO> m_tracks;
    std::uint32_t m_session = 1;
    bool m_sessionMarkerSeen = false;
};

// The whole text at once; the parser keeps the result.
bool ParseCueSheet(std::string_view text, CueSheetParser& parser);

// Who writes a cue sheet; each has its own fixed line forms.
enum class CueProducer {
    DiscReading,  // REM SESSION per session (unless one session with one track), each track's mode
    ConvertToBin,  // one MODE1 track at 00:00:00 (ISO to BIN, any format to BIN)
    VideoCd,      // MODE2 tracks
    AudioImage,   // REM SESSION 01 and AUDIO tracks
};

// The text of a cue sheet, lines ended by CR LF. `binName` goes into the
// FILE line as given. Tracks are numbered by their place in the list; their
// INDEX 01 comes from startSector, and DiscReading also uses sessionNumber
// and mode. ConvertToBin ignores the list.
std::string FormatCueSheet(CueProducer producer, const std::string& binName,
                           std::span<const _CUE_TRACK_INFO> tracks);
// The sheet of a BIN that holds a whole disc: every track numbered by its
// place, with its session, mode, flags, ISRC, CD-TEXT and INDEX 00 when it
// has a pregap, and the disc's catalog number and CD-TEXT. What converting
// an image of several tracks writes.
std::string FormatTrackCueSheet(const std::string& binName, std::span<const _CUE_TRACK_INFO> tracks,
                                const CueDiscText& disc);
// Creates (or truncates) the cue file and writes that text; false on failure.
bool WriteCueSheet(const std::string& cuePath, CueProducer producer, const std::string& binName,
                   std::span<const _CUE_TRACK_INFO> tracks);

}  // namespace orv::containers
