#pragma once

// ISO 9660 (ECMA-119) layouts used by the reader and the writer: volume
// descriptors and directory records, with bounds-checked field access.

#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::iso {

inline constexpr std::size_t kSectorSize = 2048;

// Volume descriptor (ECMA-119 8.4), byte positions from the descriptor start.
namespace vd {
inline constexpr std::size_t kType = 0;
inline constexpr std::size_t kStandardId = 1;      // "CD001"
inline constexpr std::size_t kVersion = 6;
inline constexpr std::size_t kSystemId = 8;        // 32 bytes
inline constexpr std::size_t kVolumeId = 40;       // 32 bytes
inline constexpr std::size_t kVolumeSpaceSize = 80;  // both-byte order 32
inline constexpr std::size_t kEscapeSequences = 88;  // 32 bytes (supplementary)
inline constexpr std::size_t kVolumeSetSize = 120;
inline constexpr std::size_t kVolumeSequenceNumber = 124;
inline constexpr std::size_t kLogicalBlockSize = 128;
inline constexpr std::size_t kPathTableSize = 132;
inline constexpr std::size_t kTypeLPathTable = 140;
inline constexpr std::size_t kOptTypeLPathTable = 144;
inline constexpr std::size_t kTypeMPathTable = 148;
inline constexpr std::size_t kOptTypeMPathTable = 152;
inline constexpr std::size_t kRootRecord = 156;    // 34 bytes
inline constexpr std::size_t kVolumeSetId = 190;   // 128
inline constexpr std::size_t kPublisherId = 318;   // 128
inline constexpr std::size_t kPreparerId = 446;    // 128
inline constexpr std::size_t kApplicationId = 574; // 128
inline constexpr std::size_t kCopyrightFileId = 702;     // 37
inline constexpr std::size_t kAbstractFileId = 739;      // 37
inline constexpr std::size_t kBibliographicFileId = 776; // 37
inline constexpr std::size_t kCreationDate = 813;  // 17 each
inline constexpr std::size_t kModificationDate = 830;
inline constexpr std::size_t kExpirationDate = 847;
inline constexpr std::size_t kEffectiveDate = 864;
inline constexpr std::size_t kFileStructureVersion = 881;
inline constexpr std::size_t kApplicationUse = 883;
inline constexpr std::size_t kRootRecordSize = 34;
static_assert(kRootRecord + kRootRecordSize == kVolumeSetId);
static_assert(kBibliographicFileId + 37 == kCreationDate);

inline constexpr std::uint8_t kTypeBootRecord = 0;
inline constexpr std::uint8_t kTypePrimary = 1;
inline constexpr std::uint8_t kTypeSupplementary = 2;
inline constexpr std::uint8_t kTypeTerminator = 255;
}  // namespace vd

// Directory record (ECMA-119 9.1).
namespace dr {
inline constexpr std::size_t kLength = 0;
inline constexpr std::size_t kExtAttrLength = 1;
inline constexpr std::size_t kExtent = 2;       // both-byte order 32
inline constexpr std::size_t kDataLength = 10;  // both-byte order 32
inline constexpr std::size_t kRecordingDate = 18;  // 7 bytes
inline constexpr std::size_t kFileFlags = 25;
inline constexpr std::size_t kFileUnitSize = 26;
inline constexpr std::size_t kInterleaveGap = 27;
inline constexpr std::size_t kVolumeSequenceNumber = 28;
inline constexpr std::size_t kFileIdLength = 32;
inline constexpr std::size_t kFileId = 33;
inline constexpr std::size_t kMinLength = 34;  // 33 + a one-byte identifier

inline constexpr std::uint8_t kFlagHidden = 0x01;
inline constexpr std::uint8_t kFlagDirectory = 0x02;
inline constexpr std::uint8_t kFlagMultiExtent = 0x80;  // "not final": more sections of the file follow
// The largest section a writer puts in one record: whole sectors below 4 GiB.
inline constexpr std::uint32_t kMaxSectionBytes = 0xFFFFF800;
}  // namespace dr

// Bounds-checked little/big-endian reads; out-of-range reads give 0.
class ByteView {
public:
    explicit ByteView(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    std::size_t size() const { return m_bytes.size(); }
    bool has(std::size_t at, std::size_t n) const { return at <= m_bytes.size() && n <= m_bytes.size() - at; }
    std::uint8_t u8(std::size_t at) const { return has(at, 1) ? m_bytes[at] : 0; }
    std::uint16_t le16(std::size_t at) const {
        return has(at, 2) ? static_cast<std::uint16_t>(m_bytes[at] | m_bytes[at + 1] << 8) : 0;
    }
    std::uint16_t be16(std::size_t at) const {
        return has(at, 2) ? static_cast<std::uint16_t>(m_bytes[at] << 8 | m_bytes[at + 1]) : 0;
    }
    std::uint32_t le32(std::size_t at) const {
        if (!has(at, 4)) return 0;
        return std::uint32_t(m_bytes[at]) | std::uint32_t(m_bytes[at + 1]) << 8 |
               std::uint32_t(m_bytes[at + 2]) << 16 | std::uint32_t(m_bytes[at + 3]) << 24;
    }
    std::uint32_t be32(std::size_t at) const {
        if (!has(at, 4)) return 0;
        return std::uint32_t(m_bytes[at]) << 24 | std::uint32_t(m_bytes[at + 1]) << 16 |
               std::uint32_t(m_bytes[at + 2]) << 8 | std::uint32_t(m_bytes[at + 3]);
    }
    // Both-byte-order 32-bit field: the little-endian half is used; a
    // disagreeing big-endian half is reported through `mismatch`.
    std::uint32_t both32(std::size_t at, bool* mismatch = nullptr) const {
        std::uint32_t v = le32(at);
        if (mismatch && be32(at + 4) != v) *mismatch = true;
        return v;
    }
    std::span<const std::uint8_t> bytes(std::size_t at, std::size_t n) const {
        return has(at, n) ? m_bytes.subspan(at, n) : std::span<const std::uint8_t>();
    }

private:
    std::span<const std::uint8_t> m_bytes;
};

}  // namespace orv::iso
