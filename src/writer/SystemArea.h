#pragma once

// The system area (sectors 0-15) of a hybrid image: an MBR partition
// table, a GPT and an Apple partition map that let the image boot from a
// disk. Kept on every save; what depends on the image's size or on where
// boot images lie is brought up to date.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orv::isodoc {
class VeltoISOControl;
}

namespace orv::writer {

inline constexpr std::size_t kSystemAreaBytes = 16 * 2048;

// MBR: boot code, the 64-bit boot-image block address that isohybrid and
// GRUB hybrid boot code keep at 432, four partition entries, 55h AAh.
namespace mbr {
inline constexpr std::size_t kBootAddress = 432;
inline constexpr std::size_t kTable = 446;
inline constexpr std::size_t kEntrySize = 16;
inline constexpr std::size_t kStatus = 0, kChsStart = 1, kType = 4, kChsEnd = 5, kStartLba = 8, kBlocks = 12;
inline constexpr std::size_t kSignature = 510;
static_assert(kTable + 4 * kEntrySize == kSignature);
}  // namespace mbr

// GPT header (UEFI 5.3.2) in 512-byte block 1, its entries (5.3.3).
namespace gpt {
inline constexpr std::size_t kHeader = 512;
inline constexpr std::size_t kHeaderSize = 12, kHeaderCrc = 16, kMyLba = 24, kAlternateLba = 32, kFirstUsable = 40,
                             kLastUsable = 48, kEntryLba = 72, kEntryCount = 80, kEntrySize = 84, kEntriesCrc = 88;
inline constexpr std::size_t kStartLba = 32, kEndLba = 40;  // in an entry; the end is inclusive
}  // namespace gpt

// Apple partition map: driver descriptor "ER" at 0, entries "PM" from block 1.
namespace apm {
inline constexpr std::size_t kBlockSize = 2, kBlockCount = 4;  // of the driver descriptor, big-endian
inline constexpr std::size_t kMapCount = 4, kStart = 8, kCount = 12, kType = 48, kDataCount = 84;
}  // namespace apm

enum SystemAreaKind : unsigned { kSystemAreaMbr = 1, kSystemAreaGpt = 2, kSystemAreaApm = 4 };

struct SystemArea {
    std::vector<std::uint8_t> bytes;  // kSystemAreaBytes, or empty when all zero
    unsigned kinds = 0;
};

// A field of the system area that names where something in the image starts.
struct SystemAreaReference {
    enum class Field { BootAddress, MbrPartition, GptPartition, ApmPartition };
    Field field;
    std::size_t offset;    // of the field inside the system area
    std::uint32_t sector;  // the 2048-byte sector it points at
};

SystemArea ParseSystemArea(std::vector<std::uint8_t> bytes);
// "none", "MBR", "GPT", "APM" or a combination joined by "+"; "other" for
// bytes in no known form.
std::string SystemAreaKindText(const SystemArea& area);
std::vector<SystemAreaReference> SystemAreaReferences(const SystemArea& area);
// Moves what a reference points at by `sectors` (2048-byte sectors).
void MoveReference(SystemArea& area, const SystemAreaReference& ref, std::int64_t sectors);
// 2048-byte sectors the backup GPT takes at the image's end (0 without a GPT).
std::uint32_t GptBackupSectors(const SystemArea& area);
// For an image that goes from oldBlocks to newBlocks 512-byte blocks:
// partitions that reach the old end reach the new one, the GPT headers and
// their CRCs follow. `backup` gets the backup GPT (entries, then header),
// to be written so that it ends with the image.
void ResizeSystemArea(SystemArea& area, std::uint64_t oldBlocks, std::uint64_t newBlocks,
                      std::vector<std::uint8_t>& backup);

// CRC-32 of IEEE 802.3, as GPT uses it.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size);

}  // namespace orv::writer

namespace orv::writer {

class VeltoOuputControl;

// The system area of the opened image as one save run carries it.
struct SystemAreaPlan {
    SystemArea area;
    std::vector<SystemAreaReference> refs;
    std::uint64_t oldBlocks = 0;  // 512-byte blocks of the opened image
};

// Reads sectors 0-15 of the document's image (nothing for a new document).
std::shared_ptr<SystemAreaPlan> ReadSystemAreaPlan(isodoc::VeltoISOControl& doc);
// Save As: files and boot images the system area points at keep their old
// sectors in the new image, so its references stay valid.
std::uint32_t PinSystemAreaTargets(VeltoOuputControl& out);
// After the boot layout: room for the backup GPT at the image's end.
std::uint32_t ReserveSystemAreaTail(VeltoOuputControl& out);
// After the descriptors: references to what moved follow it, sizes follow
// the new image, and the area and the backup GPT are written.
std::uint32_t WriteSystemArea(VeltoOuputControl& out, std::uint32_t volumeSpaceSize);

}  // namespace orv::writer
