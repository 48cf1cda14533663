#pragma once

// Raw CD-ROM sectors of ECMA-130: sync, header, subheader, EDC and the
// P/Q Reed-Solomon parity. One small unit shared by every writer of raw
// images (BIN close, converters, Video CD and audio images).

#include <cstddef>
#include <cstdint>

namespace orv::containers {

inline constexpr std::size_t kLogicalSectorSize = 2048;
inline constexpr std::size_t kRawSectorSize = 2352;
inline constexpr std::size_t kSyncSize = 12;
inline constexpr std::size_t kMode1HeaderSize = 16;   // sync + address + mode
inline constexpr std::size_t kMode2HeaderSize = 24;   // + subheader written twice
inline constexpr std::size_t kEdcMode1Offset = 2064;  // EDC over bytes 0..2063
inline constexpr std::size_t kEdcMode2Form1Offset = 2072;  // EDC over bytes 16..2071
inline constexpr std::size_t kEccPOffset = 2076;      // 172 bytes
inline constexpr std::size_t kEccQOffset = 2248;      // 104 bytes
inline constexpr std::size_t kEccPSize = 172;
inline constexpr std::size_t kEccQSize = 104;
inline constexpr std::uint32_t kLeadInFrames = 150;   // logical block 0 is at 00:02:00
static_assert(kEccQOffset + kEccQSize == kRawSectorSize);
static_assert(kEccPOffset + kEccPSize == kEccQOffset);

enum class SectorMode : std::uint8_t { Mode1 = 1, Mode2Form1 = 2 };

// The CD-ROM error detection code: CRC-32 with the reversed polynomial
// D8018001h, initial value 0 (or the running value), no final inversion.
std::uint32_t ComputeEdc(const std::uint8_t* data, std::size_t size, std::uint32_t edc = 0);

// Computes the P parity (2076..2247) and then the Q parity (2248..2351)
// over bytes 12 onward of a raw sector, exactly as they stand.
void ComputeEccPQ(std::uint8_t* sector);

// Writes the sync pattern, the BCD address of sector index (from the start
// of the image, plus the 150-frame lead-in) and the mode byte; for Mode 2
// Form 1 also the data subheader 00 00 08 00 twice.
void WriteSectorHeader(std::uint8_t* sector, std::uint32_t sectorIndex, SectorMode mode);

// Completes a sector whose header (and subheader) and 2048 user bytes are in
// place: EDC, the zero bytes of Mode 1, and the P/Q parity. For Mode 2 Form 1
// the address bytes count as zero for the parity and are restored.
void EncodeSector(std::uint8_t* sector, SectorMode mode);

// The plain table-driven forms of ComputeEdc and ComputeEccPQ. The exported
// functions use carry-less multiplication and AVX2 where the processor has
// them; these remain for other processors and as a cross-check.
std::uint32_t ComputeEdcPortable(const std::uint8_t* data, std::size_t size, std::uint32_t edc = 0);
void ComputeEccPQPortable(std::uint8_t* sector);

// Writes the header and completes `count` consecutive sectors whose user
// data is in place, the first having index `firstIndex`. Large runs are
// split with a second core when there is one.
void EncodeSectors(std::uint8_t* sectors, std::size_t count, std::uint32_t firstIndex, SectorMode mode);

// Sector index to BCD minute:second:frame (with the lead-in); the BCD
// minute wraps from 99 to 00.
void SectorToBcdMsf(std::uint32_t sectorIndex, std::uint8_t msf[3]);

inline std::uint8_t ToBcd(unsigned v) { return static_cast<std::uint8_t>(((v / 10) % 10) << 4 | (v % 10)); }

}  // namespace orv::containers
