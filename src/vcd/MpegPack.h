#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::vcd {

// A Video CD track holds one program-stream pack per CD-ROM XA Mode 2
// Form 2 sector: its user data is the largest pack a track can carry.
inline constexpr std::uint32_t kPackSectorPayload = 2324;
inline constexpr std::uint32_t kRawSectorSize = 2352;
inline constexpr std::uint32_t kSubheaderOffset = 16;  // after sync (12) and header (4)
inline constexpr std::uint32_t kSubheaderSize = 8;
inline constexpr std::uint32_t kForm2DataOffset = kSubheaderOffset + kSubheaderSize;
inline constexpr std::uint32_t kForm2EdcSize = 4;
static_assert(kForm2DataOffset + kPackSectorPayload + kForm2EdcSize == kRawSectorSize);

// The byte after a 00 00 01 prefix, as MPEG systems and video name them.
namespace startcode {
inline constexpr std::uint8_t kPicture = 0x00;
inline constexpr std::uint8_t kSequenceHeader = 0xB3;
inline constexpr std::uint8_t kGroupOfPictures = 0xB8;
inline constexpr std::uint8_t kProgramEnd = 0xB9;
inline constexpr std::uint8_t kPack = 0xBA;
inline constexpr std::uint8_t kSystemHeader = 0xBB;
inline constexpr std::uint8_t kFirstPacketStream = 0xBC;  // program stream map; every id from here has a length
inline constexpr std::uint8_t kPrivateStream1 = 0xBD;
inline constexpr std::uint8_t kPadding = 0xBE;
inline constexpr std::uint8_t kAudio0 = 0xC0;
inline constexpr std::uint8_t kVideo0 = 0xE0;
}  // namespace startcode

inline constexpr std::uint32_t kMpeg1PackHeaderSize = 12;
inline constexpr std::uint32_t kMpeg2PackHeaderSize = 14;  // before its stuffing bytes
inline constexpr std::uint32_t kPacketHeaderSize = 6;      // start code and 16-bit length

// What LocatePack tells about one pack (its five bytes).
enum class PackKind : std::uint8_t {
    Other = 0,
    Video = 1,           // holds a video packet
    Audio = 2,           // else an audio packet
    PrivateStream1 = 3,  // else a private stream 1 packet
    Empty = 4,           // else the pack is zero bytes only
    SystemOrPadding = 5  // else a system header or a padding packet
};

struct PackInfo {
    PackKind kind = PackKind::Other;
    std::uint8_t audio[3] = {};  // carries audio stream C0h, C1h, C2h
    std::uint8_t endCode = 0;    // holds the program end code
};

// Values of the stream's first sequence header.
struct SequenceValues {
    std::uint32_t width = 0, height = 0;
    std::uint8_t aspectCode = 0, frameRateCode = 0;
    std::uint32_t bitRateValue = 0;  // units of 400 bit/s
    std::uint32_t vbvBufferValue = 0;  // units of 16,384 bits
    std::uint8_t constrained = 0;
};

// The scan's state between packs: a fixed record, nothing allocated.
struct ScanState {
    // Of the pack just parsed.
    bool video = false, audio = false, audioStream[3] = {}, private1 = false, padding = false;
    bool endCode = false, empty = false, systemHeader = false;
    bool entryPoint = false;
    double entryTime = 0;
    // Of the stream so far.
    bool audioSeen[3] = {};
    std::uint8_t mpegVersion = 0;  // of the first pack header; 0 before it
    bool packHeaderSeen = false;
    bool sequenceSeen = false;
    SequenceValues sequence;
    double frameRate = 0;  // 0 while unknown: times then leave out the picture counts
    bool gopSeen = false;
    double firstGopTime = 0, largestGopTime = 0, lastPictureTime = 0;

    void clearPack();
    PackInfo packInfo() const;
};

enum class PackStatus : std::uint8_t {
    Ok,             // one pack, `consumed` bytes long
    Empty,          // zero bytes only: an empty pack of all the bytes
    NoPackStart,    // the bytes do not begin with a pack start code
    BadPackHeader,  // a pack header of neither MPEG-1 nor MPEG-2
    Garbage,        // bytes at `at` that begin no packet, pack or end code
    Overrun,        // a header or packet reaches past `limit`
};

struct PackOutcome {
    PackStatus status = PackStatus::Ok;
    std::uint32_t consumed = 0;
    std::uint32_t at = 0;  // where the problem lies, from the pack's start
    bool cut = false;      // an overrun because the bytes ended inside a start code
};

// Parses the pack at the start of `bytes`. Its headers and packets must end
// within `limit` bytes (at most bytes.size()); up to 3 bytes beyond it only
// show a next pack whose start code begins before the limit. Zero bytes
// between packets and after the last one belong to the pack. The pack ends
// at the next pack start code or, after trailing zero bytes, at the limit.
PackOutcome ParsePack(std::span<const std::uint8_t> bytes, std::uint32_t limit, bool parseVideo, ScanState& state);

// The frame rate of frame_rate_code and the pel aspect ratio of
// aspect_ratio_information; 0 for codes without one.
double FrameRateOfCode(std::uint8_t code);
double AspectRatioOfCode(std::uint8_t code);

// The Video CD and Super Video CD format code of a picture size and frame
// rate code: 1 and 4 the 25-frame formats, 2, 3 and 5 the 30-frame ones.
std::uint8_t VideoFormatCode(std::uint32_t width, std::uint32_t height, std::uint8_t frameRateCode);

// 0 none, 1 C0h only, 2 C0h and C1h, 3 C0h and C2h, 0 for anything else.
std::uint8_t AudioLayoutOf(bool c0, bool c1, bool c2);

}  // namespace orv::vcd
