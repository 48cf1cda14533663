#pragma once

// UDF volumes (ECMA-167 with the OSTA UDF profile, revisions 1.02 to 2.60):
// the anchor, the volume descriptor sequences, the partitions (physical,
// sparable, virtual through a VAT, metadata) and the directory tree. Engine
// only: image bytes come through a callback so the reader can be fuzzed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace orv::isodoc::udf {

// Reads `count` bytes at byte `offset` of the image; returns the bytes read.
using Reader = std::function<std::size_t(std::uint64_t offset, void* out, std::size_t count)>;

// A run of a file's data: a byte position in the image, or zeros when not
// recorded (allocated-only and sparse extents).
struct Extent {
    std::uint64_t position = 0;
    std::uint64_t bytes = 0;
    bool recorded = true;
};

struct Entry {
    std::string name;            // UTF-8; empty for the root
    std::uint32_t parent = 0;    // index in Volume::entries; the root is its own parent
    bool directory = false;
    bool hidden = false;
    std::uint8_t fileType = 0;   // ICB file type: 4 directory, 5 file, 12 symbolic link, ...
    std::uint64_t size = 0;      // information length
    std::int64_t mtime = 0;      // modification time, seconds since 1970 UTC
    std::int16_t gmtOffsetMinutes = 0;
    std::uint32_t permissions = 0;  // POSIX mode bits (rwx, setuid, setgid, sticky)
    // The data: extents add up to `size` exactly; empty when embedded.
    std::vector<Extent> extents;
    std::vector<std::uint8_t> embedded;  // data kept inside the file entry
    std::uint64_t entryPosition = 0;     // byte position of the file entry
};

struct Volume {
    std::uint16_t revision = 0;  // UDF revision from the logical volume's domain, e.g. 0x0250
    std::string volumeId;        // logical volume identifier
    std::uint32_t blockSize = 2048;
    std::uint64_t partitionStart = 0;  // byte position of the partition holding the file set
    // entries[0] is the root; each directory's children are contiguous, in
    // the order of its listing.
    std::vector<Entry> entries;
    // Problems worked around: skipped entries, a damaged main sequence,
    // a directory listing cut short. The volume is still usable.
    std::vector<std::string> diagnostics;
};

// Reads the volume and its whole tree. Damage to the volume structures
// (anchor, descriptor sequences, partitions, file set, root) fails with a
// message; damage to one entry skips that entry (or the rest of one
// directory's listing) with a diagnostic. Never throws.
bool ReadVolume(const Reader& read, std::uint64_t imageBytes, Volume& out, std::string& error);

// True when the volume recognition area holds BEA01 followed by NSR02/NSR03.
bool HasUdfSignature(const Reader& read, std::uint64_t imageBytes);

// Descriptor CRC: CRC-ITU-T (x^16 + x^12 + x^5 + 1), initial value 0, no reflection.
std::uint16_t Crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0);
// OSTA compressed Unicode (compression id 8 or 16, id byte first) to UTF-8.
// False for another id, an odd 16-bit length, a broken surrogate or a NUL.
bool DecodeName(std::span<const std::uint8_t> compressed, std::string& utf8);
// A 12-byte timestamp to seconds since 1970 UTC and the recorded offset from
// UTC in minutes (0 when not given). False when unset or out of range.
bool DecodeTimestamp(std::span<const std::uint8_t> stamp, std::int64_t& seconds, std::int16_t& offsetMinutes);
// POSIX mode bits from the UDF permissions field and the ICB tag flags.
std::uint32_t PosixMode(std::uint32_t permissions, std::uint16_t icbFlags);

// Byte positions inside the recorded structures, named after their fields.
namespace layout {
inline constexpr std::uint64_t kRecognitionStart = 32768;  // first volume structure descriptor
inline constexpr std::size_t kRecognitionStride = 2048;
inline constexpr std::uint32_t kAnchorSector = 256;

namespace tag {  // descriptor tag, first 16 bytes of every descriptor
inline constexpr std::size_t kIdentifier = 0;
inline constexpr std::size_t kVersion = 2;
inline constexpr std::size_t kChecksum = 4;
inline constexpr std::size_t kSerialNumber = 6;
inline constexpr std::size_t kCrc = 8;
inline constexpr std::size_t kCrcLength = 10;
inline constexpr std::size_t kLocation = 12;
inline constexpr std::size_t kSize = 16;
}  // namespace tag

namespace id {
inline constexpr std::uint16_t kSparingTable = 0;
inline constexpr std::uint16_t kPrimaryVolume = 1;
inline constexpr std::uint16_t kAnchor = 2;
inline constexpr std::uint16_t kPointer = 3;
inline constexpr std::uint16_t kImplementationUse = 4;
inline constexpr std::uint16_t kPartition = 5;
inline constexpr std::uint16_t kLogicalVolume = 6;
inline constexpr std::uint16_t kUnallocatedSpace = 7;
inline constexpr std::uint16_t kTerminating = 8;
inline constexpr std::uint16_t kIntegrity = 9;
inline constexpr std::uint16_t kFileSet = 256;
inline constexpr std::uint16_t kFileIdentifier = 257;
inline constexpr std::uint16_t kAllocationExtent = 258;
inline constexpr std::uint16_t kIndirectEntry = 259;
inline constexpr std::uint16_t kFileEntry = 261;
inline constexpr std::uint16_t kExtendedFileEntry = 266;
}  // namespace id

namespace extentAd {  // extent_ad: a run of sectors
inline constexpr std::size_t kLength = 0;
inline constexpr std::size_t kLocation = 4;
inline constexpr std::size_t kSize = 8;
}  // namespace extentAd

namespace regid {  // entity identifier
inline constexpr std::size_t kFlags = 0;
inline constexpr std::size_t kIdentifier = 1;
inline constexpr std::size_t kIdentifierSize = 23;
inline constexpr std::size_t kSuffix = 24;
inline constexpr std::size_t kSize = 32;
}  // namespace regid

namespace avdp {  // anchor volume descriptor pointer
inline constexpr std::size_t kMainSequence = 16;     // extent_ad
inline constexpr std::size_t kReserveSequence = 24;  // extent_ad
}  // namespace avdp

namespace vdp {  // volume descriptor pointer
inline constexpr std::size_t kNextSequence = 20;  // extent_ad
}

namespace pd {  // partition descriptor
inline constexpr std::size_t kSequenceNumber = 16;
inline constexpr std::size_t kFlags = 20;
inline constexpr std::size_t kNumber = 22;
inline constexpr std::size_t kContents = 24;  // regid "+NSR02" / "+NSR03"
inline constexpr std::size_t kAccessType = 184;
inline constexpr std::size_t kStart = 188;
inline constexpr std::size_t kLength = 192;
}  // namespace pd

namespace lvd {  // logical volume descriptor
inline constexpr std::size_t kSequenceNumber = 16;
inline constexpr std::size_t kIdentifier = 84;  // dstring
inline constexpr std::size_t kIdentifierSize = 128;
inline constexpr std::size_t kBlockSize = 212;
inline constexpr std::size_t kDomain = 216;  // regid "*OSTA UDF Compliant"
inline constexpr std::size_t kDomainRevision = kDomain + regid::kSuffix;
inline constexpr std::size_t kContentsUse = 248;  // long_ad of the file set descriptor
inline constexpr std::size_t kMapTableLength = 264;
inline constexpr std::size_t kMapCount = 268;
inline constexpr std::size_t kMaps = 440;
static_assert(kIdentifier + kIdentifierSize == kBlockSize);
}  // namespace lvd

namespace pmap {  // partition maps inside the logical volume descriptor
inline constexpr std::size_t kType = 0;
inline constexpr std::size_t kLength = 1;
inline constexpr std::size_t kType1Number = 4;
inline constexpr std::size_t kType1Size = 6;
inline constexpr std::size_t kType2Identifier = 4;  // regid
inline constexpr std::size_t kType2Number = 38;
inline constexpr std::size_t kType2Size = 64;
// Sparable map.
inline constexpr std::size_t kPacketLength = 40;
inline constexpr std::size_t kSparingTableCount = 42;
inline constexpr std::size_t kSparingTableSize = 44;
inline constexpr std::size_t kSparingTableLocations = 48;
inline constexpr std::size_t kMaxSparingTables = 4;
// Metadata map.
inline constexpr std::size_t kMetadataFile = 40;
inline constexpr std::size_t kMetadataMirrorFile = 44;
inline constexpr std::size_t kMetadataBitmapFile = 48;
inline constexpr std::size_t kAllocationUnitSize = 52;
inline constexpr std::size_t kAlignmentUnitSize = 56;
inline constexpr std::size_t kMetadataFlags = 58;
static_assert(kSparingTableLocations + 4 * kMaxSparingTables == kType2Size);
}  // namespace pmap

namespace sparing {  // sparing table
inline constexpr std::size_t kIdentifier = 16;  // regid "*UDF Sparing Table"
inline constexpr std::size_t kEntryCount = 48;
inline constexpr std::size_t kSequenceNumber = 52;
inline constexpr std::size_t kEntries = 56;
inline constexpr std::size_t kEntrySize = 8;  // original location, mapped location
inline constexpr std::uint32_t kFirstUnusedOriginal = 0xFFFFFFF0;
}  // namespace sparing

namespace vat {  // virtual allocation table (the data of the VAT file)
inline constexpr std::size_t kHeaderLength = 0;
inline constexpr std::size_t kLogicalVolumeId = 4;  // dstring, 128 bytes
inline constexpr std::size_t kPreviousVat = 132;
inline constexpr std::size_t kMinHeaderSize = 152;
inline constexpr std::size_t kOldTrailerSize = 36;  // 1.50: regid and previous VAT after the entries
inline constexpr std::uint32_t kUnused = 0xFFFFFFFF;
}  // namespace vat

namespace fsd {  // file set descriptor
inline constexpr std::size_t kRootIcb = 400;  // long_ad
inline constexpr std::size_t kNextExtent = 448;
inline constexpr std::size_t kSystemStreamIcb = 464;
}  // namespace fsd

namespace shortAd {
inline constexpr std::size_t kLength = 0;  // top two bits: extent type
inline constexpr std::size_t kPosition = 4;
inline constexpr std::size_t kSize = 8;
}  // namespace shortAd

namespace longAd {
inline constexpr std::size_t kLength = 0;
inline constexpr std::size_t kBlock = 4;      // lb_addr: block number,
inline constexpr std::size_t kPartition = 8;  // then partition reference
inline constexpr std::size_t kSize = 16;
}  // namespace longAd

namespace extAd {
inline constexpr std::size_t kLength = 0;
inline constexpr std::size_t kBlock = 12;
inline constexpr std::size_t kPartition = 16;
inline constexpr std::size_t kSize = 20;
}  // namespace extAd

inline constexpr std::uint32_t kExtentLengthMask = 0x3FFFFFFF;
inline constexpr unsigned kExtentTypeShift = 30;
enum class ExtentType : std::uint8_t { Recorded = 0, AllocatedOnly = 1, Unallocated = 2, Continuation = 3 };

namespace icb {  // ICB tag, at byte 16 of file and indirect entries
inline constexpr std::size_t kStart = 16;
inline constexpr std::size_t kStrategy = kStart + 4;
inline constexpr std::size_t kFileType = kStart + 11;
inline constexpr std::size_t kFlags = kStart + 18;
inline constexpr std::uint16_t kAllocationMask = 0x0007;
inline constexpr std::uint16_t kFlagSetuid = 0x0040;
inline constexpr std::uint16_t kFlagSetgid = 0x0080;
inline constexpr std::uint16_t kFlagSticky = 0x0100;
inline constexpr std::uint16_t kStrategyWithIndirect = 4096;
}  // namespace icb

enum class AllocationType : std::uint8_t { Short = 0, Long = 1, Extended = 2, Embedded = 3 };

namespace fileType {
inline constexpr std::uint8_t kUnspecified = 0;
inline constexpr std::uint8_t kDirectory = 4;
inline constexpr std::uint8_t kFile = 5;
inline constexpr std::uint8_t kSymlink = 12;
inline constexpr std::uint8_t kVat = 248;
inline constexpr std::uint8_t kMetadata = 250;
inline constexpr std::uint8_t kMetadataMirror = 251;
}  // namespace fileType

namespace fe {  // file entry
inline constexpr std::size_t kUid = 36;
inline constexpr std::size_t kGid = 40;
inline constexpr std::size_t kPermissions = 44;
inline constexpr std::size_t kInformationLength = 56;
inline constexpr std::size_t kModificationTime = 84;
inline constexpr std::size_t kExtendedAttributesLength = 168;
inline constexpr std::size_t kAllocationLength = 172;
inline constexpr std::size_t kExtendedAttributes = 176;
}  // namespace fe

namespace efe {  // extended file entry: same head, more fields before the attributes
inline constexpr std::size_t kInformationLength = 56;
inline constexpr std::size_t kObjectSize = 64;
inline constexpr std::size_t kModificationTime = 92;
inline constexpr std::size_t kExtendedAttributesLength = 208;
inline constexpr std::size_t kAllocationLength = 212;
inline constexpr std::size_t kExtendedAttributes = 216;
}  // namespace efe

namespace ie {  // indirect entry
inline constexpr std::size_t kIndirectIcb = 36;  // long_ad
}

namespace aed {  // allocation extent descriptor
inline constexpr std::size_t kPrevious = 16;
inline constexpr std::size_t kAllocationLength = 20;
inline constexpr std::size_t kDescriptors = 24;
}  // namespace aed

namespace fid {  // file identifier descriptor
inline constexpr std::size_t kVersion = 16;
inline constexpr std::size_t kCharacteristics = 18;
inline constexpr std::size_t kIdentifierLength = 19;
inline constexpr std::size_t kIcb = 20;  // long_ad
inline constexpr std::size_t kImplementationUseLength = 36;
inline constexpr std::size_t kImplementationUse = 38;
inline constexpr std::uint8_t kHidden = 0x01;
inline constexpr std::uint8_t kDirectory = 0x02;
inline constexpr std::uint8_t kDeleted = 0x04;
inline constexpr std::uint8_t kParent = 0x08;
}  // namespace fid

namespace timestamp {
inline constexpr std::size_t kTypeAndTimezone = 0;
inline constexpr std::size_t kYear = 2;
inline constexpr std::size_t kMonth = 4;
inline constexpr std::size_t kDay = 5;
inline constexpr std::size_t kHour = 6;
inline constexpr std::size_t kMinute = 7;
inline constexpr std::size_t kSecond = 8;
inline constexpr std::size_t kSize = 12;
inline constexpr std::uint16_t kTypeLocal = 1;
inline constexpr std::int16_t kUnspecifiedOffset = -2047;
}  // namespace timestamp

namespace cs0 {  // compression ids of OSTA compressed Unicode
inline constexpr std::uint8_t k8Bit = 8;
inline constexpr std::uint8_t k16Bit = 16;
}  // namespace cs0
}  // namespace layout

}  // namespace orv::isodoc::udf
