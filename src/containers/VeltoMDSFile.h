#pragma once

// Alcohol images: a binary description (MDS) beside one data file (MDF).
// The description holds a header, a block per session, a block per TOC
// entry of each session (tracks 1..99 and the points A0, A1, A2), and for
// each track a block with its pregap and length and a footer that names
// its data file ("*.mdf" stands for the description's own name).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "containers/DiscLayout.h"
#include "containers/VeltoCUEFile.h"

namespace orv::containers {

namespace mds {

// Header.
inline constexpr char kSignature[] = "MEDIA DESCRIPTOR";
inline constexpr std::size_t kSignatureSize = 16;
inline constexpr std::size_t kVersionMajor = 0x10;     // 1 byte, then the minor version
inline constexpr std::size_t kMediumType = 0x12;       // 16 bits: 0 CD-ROM, 1 CD-R, 2 CD-RW, 0x10.. DVD
inline constexpr std::size_t kSessionCount = 0x14;     // 16 bits
inline constexpr std::size_t kSessionsOffset = 0x50;   // 32 bits: the first session block
inline constexpr std::size_t kHeaderSize = 0x58;
inline constexpr std::uint16_t kFirstDvdMedium = 0x10;

// Session block.
inline constexpr std::size_t kSessionStart = 0;        // signed 32 bits (-150 for the first)
inline constexpr std::size_t kSessionEnd = 4;          // signed 32 bits: where its lead-out begins
inline constexpr std::size_t kSessionNumber = 8;       // 16 bits
inline constexpr std::size_t kSessionBlockCount = 10;  // 8 bits: entry blocks, points A0..A2 included
inline constexpr std::size_t kSessionPointCount = 11;  // 8 bits: of them, the points A0 and up
inline constexpr std::size_t kSessionFirstTrack = 12;  // 16 bits
inline constexpr std::size_t kSessionLastTrack = 14;   // 16 bits
inline constexpr std::size_t kSessionEntriesOffset = 20;  // 32 bits
inline constexpr std::size_t kSessionBlockSize = 24;

// Entry (track) block: a TOC entry and where the track's sectors are stored.
inline constexpr std::size_t kEntryMode = 0;           // low three bits: 1 audio, 2 Mode 1, others Mode 2
inline constexpr std::size_t kEntrySubchannel = 1;     // 0 none, 8 the 96 bytes P..W after each sector
inline constexpr std::size_t kEntryAdrControl = 2;     // ADR high nibble, CONTROL low nibble
inline constexpr std::size_t kEntryPoint = 4;          // track number 1..99 (binary) or A0..A2
inline constexpr std::size_t kEntryPMin = 9;           // binary MSF: for A2 the lead-out
inline constexpr std::size_t kEntryPSec = 10;
inline constexpr std::size_t kEntryPFrame = 11;
inline constexpr std::size_t kEntryExtraOffset = 12;   // 32 bits: the pregap/length block; a DVD's track length
inline constexpr std::size_t kEntrySectorSize = 16;    // 16 bits: stored bytes per sector, subchannel included
inline constexpr std::size_t kEntryStartSector = 36;   // 32 bits: INDEX 01 on the disc
inline constexpr std::size_t kEntryStartOffset = 40;   // 64 bits: its first byte in the data file
inline constexpr std::size_t kEntryFileCount = 48;     // 32 bits
inline constexpr std::size_t kEntryFooterOffset = 52;  // 32 bits
inline constexpr std::size_t kEntryBlockSize = 80;

// Extra block of a CD track.
inline constexpr std::size_t kExtraPregap = 0;         // 32 bits: sectors before INDEX 01
inline constexpr std::size_t kExtraLength = 4;         // 32 bits: sectors from INDEX 01 on
inline constexpr std::size_t kExtraBlockSize = 8;

// Footer: the data file's name.
inline constexpr std::size_t kFooterNameOffset = 0;    // 32 bits
inline constexpr std::size_t kFooterWideName = 4;      // 32 bits: nonzero when the name is UTF-16LE
inline constexpr std::size_t kFooterSize = 16;

inline constexpr std::uint8_t kSubchannelNone = 0;
inline constexpr std::uint8_t kSubchannelInterleaved = 8;
inline constexpr std::uint32_t kSubchannelSize = 96;

static_assert(kHeaderSize == kSessionsOffset + 8);
static_assert(kEntryFooterOffset + 4 + 24 == kEntryBlockSize);

}  // namespace mds

// Limits on a hostile description: what is read of it, its sessions and the
// length of a file name.
inline constexpr std::size_t kMaxMdsBytes = 16u << 20;
inline constexpr std::size_t kMaxMdsSessions = 99;
inline constexpr std::size_t kMaxMdsNameLength = 1024;

// Describes the disc of an MDS. `mdsName` is the description's file name
// ("*.mdf" becomes it with .mdf for .mds). False with a reason in `error`.
bool ParseMdsDescription(std::span<const std::uint8_t> mds, const std::string& mdsName, DiscLayout& layout,
                         std::string& error);

class VeltoMDSFile : public VeltoCUEFile {
public:
    const char* ClassName() const override { return "VeltoMDSFile"; }

protected:
    bool describe(const std::string& fileName) override;
};

}  // namespace orv::containers
