#pragma once

// Byte layout of the FAT boot sector, directory entries and long-name
// entries, with small bounds-checked accessors for little-endian fields.
#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::diskimage::fat {

// Boot sector (BPB) fields, named as in the FAT specification.
inline constexpr std::size_t BS_jmpBoot = 0;
inline constexpr std::size_t BS_OEMName = 3;
inline constexpr std::size_t BPB_BytsPerSec = 11;
inline constexpr std::size_t BPB_SecPerClus = 13;
inline constexpr std::size_t BPB_RsvdSecCnt = 14;
inline constexpr std::size_t BPB_NumFATs = 16;
inline constexpr std::size_t BPB_RootEntCnt = 17;
inline constexpr std::size_t BPB_TotSec16 = 19;
inline constexpr std::size_t BPB_Media = 21;
inline constexpr std::size_t BPB_FATSz16 = 22;
inline constexpr std::size_t BPB_SecPerTrk = 24;
inline constexpr std::size_t BPB_NumHeads = 26;
inline constexpr std::size_t BPB_HiddSec = 28;
inline constexpr std::size_t BPB_TotSec32 = 32;
inline constexpr std::size_t BS_DrvNum = 36;
inline constexpr std::size_t BS_BootSig = 38;
inline constexpr std::size_t BS_VolID = 39;
inline constexpr std::size_t BS_VolLab = 43;
inline constexpr std::size_t BS_FilSysType = 54;
inline constexpr std::size_t BS_BootCode = 62;
inline constexpr std::size_t BS_Signature = 510;
inline constexpr std::size_t kBootHeadBytes = 62;   // the part of sector 0 that is read
inline constexpr std::size_t kBootSectorBytes = 512;
inline constexpr std::size_t kBootCodeBytes = BS_Signature - BS_BootCode;
static_assert(kBootCodeBytes == 448);

// Directory entry (32 bytes).
inline constexpr std::size_t DIR_Name = 0;         // 11 bytes: 8 base + 3 extension
inline constexpr std::size_t DIR_Attr = 11;
inline constexpr std::size_t DIR_NTRes = 12;
inline constexpr std::size_t DIR_CrtTimeTenth = 13;
inline constexpr std::size_t DIR_CrtTime = 14;
inline constexpr std::size_t DIR_CrtDate = 16;
inline constexpr std::size_t DIR_LstAccDate = 18;
inline constexpr std::size_t DIR_FstClusHI = 20;
inline constexpr std::size_t DIR_WrtTime = 22;
inline constexpr std::size_t DIR_WrtDate = 24;
inline constexpr std::size_t DIR_FstClusLO = 26;
inline constexpr std::size_t DIR_FileSize = 28;
inline constexpr std::size_t kEntryBytes = 32;
inline constexpr std::size_t kNameBytes = 11;

// Long-name entry (32 bytes).
inline constexpr std::size_t LDIR_Ord = 0;
inline constexpr std::size_t LDIR_Name1 = 1;        // 5 characters
inline constexpr std::size_t LDIR_Attr = 11;
inline constexpr std::size_t LDIR_Type = 12;
inline constexpr std::size_t LDIR_Chksum = 13;
inline constexpr std::size_t LDIR_Name2 = 14;       // 6 characters
inline constexpr std::size_t LDIR_FstClusLO = 26;
inline constexpr std::size_t LDIR_Name3 = 28;       // 2 characters
inline constexpr std::size_t kLongNameChars = 13;
inline constexpr std::uint8_t kLastLongEntry = 0x40;
static_assert(LDIR_Name3 + 4 == kEntryBytes);

// Attribute bits.
inline constexpr std::uint8_t ATTR_READ_ONLY = 0x01;
inline constexpr std::uint8_t ATTR_HIDDEN = 0x02;
inline constexpr std::uint8_t ATTR_SYSTEM = 0x04;
inline constexpr std::uint8_t ATTR_VOLUME_ID = 0x08;
inline constexpr std::uint8_t ATTR_DIRECTORY = 0x10;
inline constexpr std::uint8_t ATTR_ARCHIVE = 0x20;
inline constexpr std::uint8_t ATTR_DEVICE = 0x40;
inline constexpr std::uint8_t ATTR_LONG_NAME = 0x0F;

// Case bits of DIR_NTRes: base or extension stored upper case, shown lower case.
inline constexpr std::uint8_t NTRES_LOWER_BASE = 0x08;
inline constexpr std::uint8_t NTRES_LOWER_EXT = 0x10;

inline constexpr std::uint8_t kDeletedMark = 0xE5;
inline constexpr std::uint8_t kKanjiE5 = 0x05;

// Hostile-input limits.
inline constexpr int kMaxFolderDepth = 256;
inline constexpr std::uint32_t kMaxLongNameParts = 20;

// Bounds-checked little-endian reads and writes: out-of-range reads give 0,
// out-of-range writes are dropped.
inline std::uint8_t le8(std::span<const std::uint8_t> b, std::size_t at) {
    return at < b.size() ? b[at] : 0;
}
inline std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return at + 2 <= b.size() ? static_cast<std::uint16_t>(b[at] | b[at + 1] << 8) : 0;
}
inline std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return at + 4 <= b.size() ? static_cast<std::uint32_t>(le16(b, at)) |
                                    static_cast<std::uint32_t>(le16(b, at + 2)) << 16
                              : 0;
}
inline void put16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
    if (at + 2 > b.size()) return;
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
    put16(b, at, static_cast<std::uint16_t>(v));
    put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace orv::diskimage::fat
