#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/HostFile.h"

namespace orv::vcd {

// A ".dat" file copied from a Video CD: a RIFF file of form "CDXA" whose
// format chunk is the file's CD-XA entry and whose data chunk holds the raw
// 2,352-byte sectors.
namespace cdxa {
inline constexpr std::size_t kRiffHeaderSize = 12;  // "RIFF", size (little-endian), "CDXA"
inline constexpr std::size_t kChunkHeaderSize = 8;  // identifier, size (little-endian)
inline constexpr std::size_t kFormatSize = 16;      // the XA entry and two reserved bytes
inline constexpr std::size_t kFormatMinSize = 14;   // the XA entry alone
inline constexpr std::size_t kAttributesOffset = 4;  // big-endian attributes
inline constexpr std::size_t kSignatureOffset = 6;   // "XA", compared as it is
inline constexpr std::size_t kFileNumberOffset = 8;
inline constexpr std::uint8_t kForm2Attribute = 0x10;  // in the attributes' first byte
inline constexpr std::uint16_t kForm2FileAttributes = 0x1555;  // Form 2, readable and executable by all
inline constexpr std::size_t kHeaderSize = kRiffHeaderSize + kChunkHeaderSize + kFormatSize + kChunkHeaderSize;
static_assert(kHeaderSize == 44);
}  // namespace cdxa

enum class CdxaProblem : std::uint8_t {
    None,
    NotRiff,        // the file does not begin with "RIFF"
    ShortHeader,    // the file ends inside the RIFF or format chunk header
    NotCdxa,        // the RIFF form is not "CDXA"
    NoFormatChunk,  // "fmt " does not follow the form type
    FormatTooShort, // the format chunk is shorter than an XA entry
    NotForm2,       // the attributes lack the Mode 2 Form 2 bit
    NoXaSignature,  // the format chunk lacks "XA"
    ChunkPastEnd,   // a chunk before the data reaches past the end of the file
    NoDataChunk,    // the chunks end before a "data" chunk
    NoWholeSector,  // the data chunk holds no whole sector
};

struct CdxaLayout {
    std::uint64_t dataStart = 0;     // host offset of the first raw sector
    std::uint32_t sectors = 0;       // whole sectors the file holds
    std::uint64_t declaredSize = 0;  // the data chunk's own size
    std::uint64_t presentSize = 0;   // its bytes the file holds
};

// Reads the header and chunk list (never more than a chunk header at a
// time, whatever sizes they state); `layout` is filled on None.
CdxaProblem ReadCdxaLayout(platform::HostFile& host, CdxaLayout& layout);

// The most sectors a ".dat" file's 32-bit chunk size can count.
inline constexpr std::uint32_t kMaxCdxaSectors = 1826091;

// The 44 bytes before the sectors of a ".dat" file of `sectors` sectors
// (at most kMaxCdxaSectors).
std::array<std::uint8_t, cdxa::kHeaderSize> MakeCdxaHeader(std::uint32_t sectors, std::uint8_t fileNumber = 1);

}  // namespace orv::vcd
