// The UDF side of a bridge image (ECMA-167 with the OSTA UDF profile 1.02 or
// 2.01), for read-only media: one partition of access type "read only"
// without space tables, file entries with short allocation descriptors
// pointing at the data the ISO 9660 tree points at.
#include "writer/UdfWriter.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>
#include <vector>

#include "isodoc/IsoNames.h"
#include "isodoc/ResultCodes.h"
#include "isodoc/UdfReader.h"
#include "writer/VeltoOuputControl.h"

namespace orv::writer {

namespace L = isodoc::udf::layout;

// State of one UDF build, kept in out.udf and shared by four calls that must run in order:
// ReserveUdfArea creates it, WriteUdfTree sets fileSet, partitionStart, the counts and
// nextUniqueId, ReserveUdfEndAnchor sets endAnchor, and WriteUdfDescriptors reads all of them.
// Sector fields are absolute 2048-byte sectors of the image.
struct UdfRun {
    // Only kUdf102 or kUdf201, as ReserveUdfArea sets it; comparing it with 0x0200 picks tag
    // version 3, "NSR03" and the unique-id half in long allocation descriptors.
    std::uint16_t revision = kUdf102;
    // The three recognition sectors lie back to back from here, right after the ISO 9660
    // descriptors: 16 + isoDescriptors.
    std::uint32_t vrsStart = 0;  // BEA01, NSR0x, TEA01
    std::uint32_t mainVds = 0, reserveVds = 0, integrity = 0;
    std::uint32_t endAnchor = 0;
    std::uint32_t partitionStart = 0;
    std::uint32_t fileSet = 0;  // physical sector of the file set descriptor
    // The root takes 0 and every other item takes the next value in breadth-first order; what is
    // left after the last item goes into the integrity descriptor. Example: a root and three items
    // get 0, 16, 17 and 18, and 19 is recorded.
    std::uint64_t nextUniqueId = 16;
    // Counted in WriteUdfTree; the root counts as a directory.
    std::uint32_t files = 0, directories = 0;
    // Read once, so every timestamp and the volume set identifier carry the same moment.
    std::time_t now = 0;
};

namespace {

// Only six of the sixteen sectors of a sequence are filled; the rest stay zero.
constexpr std::uint32_t kSequenceSectors = 16;   // each volume descriptor sequence
// 2^30 - 2048: the largest whole number of blocks whose byte count fits 30 bits, so a split piece
// always advances by n / 2048 exact blocks.
constexpr std::uint32_t kLongestExtent = 0x3FFFF800;  // 30-bit lengths, whole blocks
constexpr std::size_t kFileEntryHead = 176;
// (2048 - 176) / 8 = 234 short descriptors fit in the one-sector file entry.
constexpr std::size_t kMaxShortAds = (2048 - kFileEntryHead) / 8;
constexpr std::uint8_t kOsClassUnix = 4, kOsLinux = 5;

void le16(std::uint8_t* p, std::uint16_t v) { p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8); }
void le32(std::uint8_t* p, std::uint32_t v) { PutLe32(p, v); }
// Low word first, as every multi-byte UDF field is little-endian.
void le64(std::uint8_t* p, std::uint64_t v) { le32(p, std::uint32_t(v)), le32(p + 4, std::uint32_t(v >> 32)); }

// Checksum and CRC of a descriptor of `size` bytes whose tag is at `d`.
void finishTag(std::uint8_t* d, std::uint16_t id, std::uint16_t version, std::uint32_t location, std::size_t size) {
    // The checksum sums the tag bytes, so it is computed last, after the CRC and the location are
    // in place; the CRC covers everything after the tag, size - kSize bytes.
    le16(d + L::tag::kIdentifier, id);
    le16(d + L::tag::kVersion, version);
    le16(d + L::tag::kSerialNumber, 1);
    le32(d + L::tag::kLocation, location);
    const auto crcLength = static_cast<std::uint16_t>(size - L::tag::kSize);
    le16(d + L::tag::kCrcLength, crcLength);
    le16(d + L::tag::kCrc, isodoc::udf::Crc16({d + L::tag::kSize, crcLength}));
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < L::tag::kSize; ++i)
        if (i != L::tag::kChecksum) sum = std::uint8_t(sum + d[i]);
    d[L::tag::kChecksum] = sum;
}

std::uint16_t tagVersion(const UdfRun& run) { return run.revision >= 0x0200 ? 3 : 2; }

// Copies the identifier without its terminator and the suffix bytes; the rest of the field keeps
// whatever the buffer held, which is zero in every caller here.
void regid(std::uint8_t* p, const char* id, std::initializer_list<std::uint8_t> suffix) {
    std::memcpy(p + L::regid::kIdentifier, id, std::strlen(id));
    std::size_t i = 0;
    for (std::uint8_t b : suffix) p[L::regid::kSuffix + i++] = b;
}
void domainId(std::uint8_t* p, const UdfRun& run) {
    // The revision goes in little-endian: 0x0201 becomes 01 02.
    regid(p, "*OSTA UDF Compliant", {std::uint8_t(run.revision), std::uint8_t(run.revision >> 8)});
}
void implementationId(std::uint8_t* p) { regid(p, "*Orvanta", {kOsClassUnix, kOsLinux}); }
void udfId(std::uint8_t* p, const char* id, const UdfRun& run) {
    regid(p, id, {std::uint8_t(run.revision), std::uint8_t(run.revision >> 8), kOsClassUnix, kOsLinux});
}
void charspec(std::uint8_t* p) {
    // Byte 0 is the character set type 0; the name follows and the rest of the field stays zero.
    static const char kCs0[] = "OSTA Compressed Unicode";
    p[0] = 0;
    std::memcpy(p + 1, kCs0, sizeof kCs0 - 1);
}

// UTF-16 code units of a UTF-8 text.
std::u16string units(const std::string& utf8) {
    // Goes through big-endian UTF-16 bytes and joins each pair into one unit; an odd trailing byte
    // is dropped.
    const std::string be = iso::Utf8ToUtf16Be(utf8);
    std::u16string u;
    u.reserve(be.size() / 2);
    for (std::size_t i = 0; i + 1 < be.size(); i += 2)
        u += char16_t(std::uint8_t(be[i]) << 8 | std::uint8_t(be[i + 1]));
    return u;
}

// OSTA compressed Unicode of at most `room` bytes: 8-bit when every unit
// fits a byte, else 16-bit; cut on a character boundary.
std::string compress(const std::u16string& u, std::size_t room) {
    // The header byte counts toward room, so text gets room - 1 bytes. Example: room 32 holds 31
    // units in 8-bit form but only 15 in 16-bit form. A cut that would end on a high surrogate
    // drops it, so no half pair is recorded; room must be at least 1.
    const bool wide = std::any_of(u.begin(), u.end(), [](char16_t c) { return c > 0xFF; });
    std::string out(1, char(wide ? L::cs0::k16Bit : L::cs0::k8Bit));
    const std::size_t per = wide ? 2 : 1;
    std::size_t n = std::min(u.size(), (room - 1) / per);
    if (n < u.size() && n > 0 && u[n - 1] >= 0xD800 && u[n - 1] <= 0xDBFF) --n;  // no half pair
    for (std::size_t i = 0; i < n; ++i) {
        if (wide) out += char(u[i] >> 8);
        out += char(u[i] & 0xFF);
    }
    return out;
}

// A dstring field: compressed text, zero padding, its used length last.
void dstring(std::uint8_t* p, std::size_t field, const std::string& utf8) {
    // Empty text leaves the whole field zero, length byte included. Otherwise the length byte in
    // the field's last byte counts the compression header too, so a 32-byte field records at most
    // 31 bytes.
    if (utf8.empty()) return;
    const std::string c = compress(units(utf8), field - 1);
    std::memcpy(p, c.data(), c.size());
    p[field - 1] = std::uint8_t(c.size());
}

void timestamp(std::uint8_t* p, std::time_t t, int offsetMinutes) {
    std::tm tm {};
    // Shifting by the offset before gmtime_r makes the broken-down fields read as local time at
    // that offset.
    const std::time_t local = t + std::time_t(offsetMinutes) * 60;
    ::gmtime_r(&local, &tm);
    // Type in the top four bits, offset in the low twelve as two's complement: -60 minutes is
    // recorded as 0xFC4.
    le16(p + L::timestamp::kTypeAndTimezone, std::uint16_t(L::timestamp::kTypeLocal << 12 | (offsetMinutes & 0xFFF)));
    le16(p + L::timestamp::kYear, std::uint16_t(tm.tm_year + 1900));
    p[L::timestamp::kMonth] = std::uint8_t(tm.tm_mon + 1);
    p[L::timestamp::kDay] = std::uint8_t(tm.tm_mday);
    p[L::timestamp::kHour] = std::uint8_t(tm.tm_hour);
    p[L::timestamp::kMinute] = std::uint8_t(tm.tm_min);
    p[L::timestamp::kSecond] = std::uint8_t(tm.tm_sec);
}

// A node's recording date as the moment it names and its offset from UTC.
void nodeTime(const isodoc::VeltoISONodeObject& n, const UdfRun& run, std::time_t& t, int& offsetMinutes) {
    const auto& d = n.recordDate;
    // A month or day out of range means no usable date: the run's time at UTC is used instead.
    if (d[1] < 1 || d[1] > 12 || d[2] < 1 || d[2] > 31) {
        t = run.now, offsetMinutes = 0;
        return;
    }
    std::tm tm {};
    // d[0] counts years from 1900, as tm_year does.
    tm.tm_year = d[0], tm.tm_mon = d[1] - 1, tm.tm_mday = d[2], tm.tm_hour = d[3], tm.tm_min = d[4], tm.tm_sec = d[5];
    // The offset is kept in 15-minute units: 4 is +60 minutes. timegm reads the fields as UTC, so
    // subtracting the offset gives the real moment; 12:00 at +60 becomes 11:00 UTC.
    offsetMinutes = n.recordGmtOffset * 15;
    t = ::timegm(&tm) - std::time_t(offsetMinutes) * 60;
}

// UDF permission bits (execute 1, write 2, read 4 per class; other, group,
// owner from bit 0, 5, 10) from POSIX mode bits; read and search for all
// when the mode is unknown.
std::uint32_t permissions(const isodoc::VeltoISONodeObject& n) {
    std::uint32_t mode = n.posixMode & 0777;
    // Only the nine rwx bits count; with none set, directories get 0555 and files 0444.
    if (!mode) mode = n.IsDirectory() ? 0555 : 0444;
    std::uint32_t p = 0;
    for (int cls = 0; cls < 3; ++cls) {
        const std::uint32_t bits = mode >> (cls * 3) & 7;  // rwx of other, group, owner
        // Each 3-bit group keeps its rwx values and moves to a 5-bit group, leaving the two upper
        // bits of each group clear. Example: 0754 gives 4 | 5 << 5 | 7 << 10.
        p |= ((bits & 4 ? 4u : 0u) | (bits & 2 ? 2u : 0u) | (bits & 1 ? 1u : 0u)) << (cls * 5);
    }
    return p;
}

// One node of the tree in a breadth-first vector; indices point into that vector, and a
// directory's children occupy [firstChild, firstChild + childCount).
struct Item {
    Item(isodoc::VeltoISONodeObject* n, std::uint32_t p) : node(n), parent(p) {}
    isodoc::VeltoISONodeObject* node;
    // Because the root is its own parent, the root directory's parent identifier points at the
    // root's own entry.
    std::uint32_t parent;      // index; the root is its own parent
    std::uint32_t firstChild = 0, childCount = 0;
    std::uint32_t entry = 0;   // physical sector of the file entry
    std::uint32_t data = 0;    // a directory's identifiers, physical
    std::uint32_t dataBytes = 0;
    std::uint64_t uniqueId = 0;
    std::string name;          // compressed identifier
    // Starts at 1 and gains one for each child directory.
    std::uint16_t links = 1;
};

// A 38-byte fixed part plus the name, rounded up to 4 bytes, with no implementation-use bytes: a
// 5-byte name takes 44, the empty parent name 40.
std::size_t fidSize(std::size_t nameBytes) { return (38 + nameBytes + 3) & ~std::size_t(3); }

// Names unique among siblings once cut to what a file identifier holds.
void nameChildren(std::vector<Item>& items, const Item& dir) {
    // '/' and NUL become '_', and each name is compressed to 255 bytes because the identifier
    // length is a single byte. On a clash, "~k" goes before the extension, and the stem is cut so
    // everything fits 254 8-bit or 127 16-bit units; a second "readme.txt" becomes "readme~1.txt".
    // A leading dot is not an extension. The loop stops at k = 100000 and keeps the last
    // candidate.
    std::unordered_set<std::string> taken;
    for (std::uint32_t i = dir.firstChild; i < dir.firstChild + dir.childCount; ++i) {
        std::string text = items[i].node->name;
        for (char& c : text)
            if (c == '/' || c == '\0') c = '_';
        std::u16string u = units(text);
        std::string c = compress(u, 255);
        for (unsigned k = 1; !taken.insert(c).second && k < 100000; ++k) {
            const std::u16string tag = units("~" + std::to_string(k));
            std::u16string stem = u;
            const std::size_t dot = stem.rfind(u'.');
            std::u16string ext = dot != std::u16string::npos && dot > 0 ? stem.substr(dot) : std::u16string();
            stem.resize(stem.size() - ext.size());
            const bool wide = static_cast<std::uint8_t>(c[0]) == L::cs0::k16Bit;
            const std::size_t units254 = wide ? 127 : 254;
            const std::size_t keep = units254 > tag.size() + ext.size() ? units254 - tag.size() - ext.size() : 0;
            stem.resize(std::min(stem.size(), keep));
            c = compress(stem + tag + ext, 255);
        }
        items[i].name = std::move(c);
    }
}

// The file's data as short allocation descriptors, block numbers relative
// to the partition.
bool fileExtents(const FilePlacement& place, std::uint32_t partitionStart,
                 std::vector<std::pair<std::uint32_t, std::uint32_t>>& ads) {
    // Data starts after the part's extended attribute sectors; each part is split into pieces of
    // at most kLongestExtent bytes, and a zero-length part adds nothing. Example: a 3 GiB part
    // gives three full pieces and a last one of 6144 bytes.
    for (const RecordPart& part : FileRecordParts(place)) {
        std::uint64_t block = std::uint64_t(part.extent) + part.extAttrLength;
        for (std::uint64_t left = part.length; left > 0;) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kLongestExtent));
            // Returns false when a block lies before the partition or when more than kMaxShortAds
            // descriptors would be needed; either way the caller reports FileTooLarge.
            if (block < partitionStart) return false;
            ads.emplace_back(n, static_cast<std::uint32_t>(block - partitionStart));
            block += n / 2048;
            left -= n;
        }
    }
    return ads.size() <= kMaxShortAds;
}

void longAd(std::uint8_t* p, std::uint32_t bytes, std::uint32_t block, std::uint64_t uniqueId, const UdfRun& run) {
    le32(p + L::longAd::kLength, bytes);
    le32(p + L::longAd::kBlock, block);
    // Partition reference 0 is the one partition map the logical volume descriptor records.
    le16(p + L::longAd::kPartition, 0);
    // From 2.00 on the identifier's lower half is kept beside the address.
    if (run.revision >= 0x0200) le32(p + 10 + 2, std::uint32_t(uniqueId));
}

// Collects claimed sectors in a buffer and writes them back to back from start, so the sectors
// land in claim order. A pointer from Claim stays valid only until the next Claim, because the
// buffer may grow or be flushed; each region must be filled before another is claimed.
class SectorStream {
public:
    SectorStream(VeltoOuputControl& out, std::uint32_t start) : m_out(out), m_next(start) {}
    std::uint8_t* Claim(std::uint32_t sectors) {
        // Flushes before the buffer would pass 1 MiB. A failed flush keeps the bytes and only
        // marks the stream, so callers check Failed().
        if (m_buffer.size() + std::size_t(sectors) * 2048 > (1u << 20) && Flush()) m_failed = true;
        const std::size_t at = m_buffer.size();
        m_buffer.resize(at + std::size_t(sectors) * 2048, 0);
        return m_buffer.data() + at;
    }
    std::uint32_t Flush() {
        if (m_buffer.empty()) return 0;
        // m_next and progress advance only after a successful write.
        if (m_out.WriteBytes(std::uint64_t(m_next) * 2048, m_buffer.data(), m_buffer.size())) return 1;
        m_out.AddProgress(m_buffer.size() / 2048);
        m_next += static_cast<std::uint32_t>(m_buffer.size() / 2048);
        m_buffer.clear();
        return 0;
    }
    bool Failed() const { return m_failed; }

private:
    VeltoOuputControl& m_out;
    std::uint32_t m_next;
    std::vector<std::uint8_t> m_buffer;
    bool m_failed = false;
};

// One-sector file entry with strategy 4 and one entry; unknown owner and group are all ones. A
// node without data gets no descriptors and length 0.
void fileEntry(std::uint8_t* d, const Item& item, std::uint32_t location, const UdfRun& run,
               const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ads, std::uint64_t length) {
    const isodoc::VeltoISONodeObject& n = *item.node;
    le16(d + L::icb::kStrategy, 4);
    le16(d + L::icb::kStart + 8, 1);  // maximum number of entries
    d[L::icb::kFileType] = n.IsDirectory() ? L::fileType::kDirectory : L::fileType::kFile;
    le16(d + L::icb::kFlags, static_cast<std::uint16_t>(L::AllocationType::Short));
    le32(d + L::fe::kUid, 0xFFFFFFFF);
    le32(d + L::fe::kGid, 0xFFFFFFFF);
    le32(d + L::fe::kPermissions, permissions(n));
    le16(d + 48, item.links);
    le64(d + L::fe::kInformationLength, length);
    std::uint64_t blocks = 0;
    // Recorded blocks round each descriptor up: descriptors of 6144 and 5000 bytes count 3 + 3 = 6
    // blocks.
    for (const auto& ad : ads) blocks += (ad.first + 2047ull) / 2048;
    le64(d + 64, blocks);
    std::time_t t;
    int offset;
    nodeTime(n, run, t, offset);
    // All three time fields carry the node's recording date.
    for (std::size_t at : {std::size_t(72), L::fe::kModificationTime, std::size_t(96)}) timestamp(d + at, t, offset);
    le32(d + 108, 1);  // checkpoint
    implementationId(d + 128);
    le64(d + 160, item.uniqueId);
    le32(d + L::fe::kAllocationLength, static_cast<std::uint32_t>(ads.size() * 8));
    std::uint8_t* p = d + L::fe::kExtendedAttributes;
    for (const auto& [bytes, block] : ads) {
        le32(p + L::shortAd::kLength, bytes);
        le32(p + L::shortAd::kPosition, block);
        p += 8;
    }
    // The tag covers the 176-byte head and the descriptors after it; location is relative to the
    // partition.
    finishTag(d, L::id::kFileEntry, tagVersion(run), location, kFileEntryHead + ads.size() * 8);
}

}  // namespace

std::uint32_t ReserveUdfArea(VeltoOuputControl& out, std::uint16_t revision, std::uint32_t isoDescriptors) {
    auto run = std::make_shared<UdfRun>();
    // Any revision other than kUdf201 is written as 1.02.
    run->revision = revision == kUdf201 ? kUdf201 : kUdf102;
    run->now = std::time(nullptr);
    run->vrsStart = 16 + isoDescriptors;
    // The sequences follow the recognition sequence; everything up to the
    // anchor is kept out of the layout, so the partition, which begins
    // after the anchor, overlaps none of the volume's own structures.
    run->mainVds = 32;
    // Main sequence, reserve sequence and the two integrity sectors follow one another from sector
    // 32.
    run->reserveVds = run->mainVds + kSequenceSectors;
    run->integrity = run->reserveVds + kSequenceSectors;
    static_assert(32 + 2 * kSequenceSectors + 2 <= L::kAnchorSector);
    const std::uint32_t first = run->vrsStart;
    // Reserves from the first recognition sector through the anchor sector inclusive, so nothing
    // else is placed there; out.udf is set only when this succeeds.
    if (std::uint32_t rc = out.allocator->AllocateAt(nullptr, first, L::kAnchorSector + 1 - first, true)) return rc;
    out.udf = std::move(run);
    return 0;
}

// Builds the tree breadth-first, sizes it, takes one contiguous block at the current end of the
// layout, assigns every sector, then writes the blocks in the same order through one stream. Every
// block number it records is relative to the partition.
std::uint32_t WriteUdfTree(VeltoOuputControl& out) {
    UdfRun& run = *out.udf;
    // The tree in breadth-first order, so each directory's children lie together.
    std::vector<Item> items;
    items.emplace_back(out.document.root.get(), 0);
    // items grows inside the loop, so new directories are visited too; indexing stays correct when
    // emplace_back moves the vector.
    for (std::uint32_t i = 0; i < items.size(); ++i) {
        if (!items[i].node->IsDirectory()) continue;
        if (out.Cancelled()) return code(Result::Failed);
        items[i].firstChild = static_cast<std::uint32_t>(items.size());
        for (const auto& c : static_cast<isodoc::VeltoISONodeTree*>(items[i].node)->Children()) {
            // Filled in by another component after the save: not known here.
            if (c->deferredRecord) continue;
            items.emplace_back(c.get(), i);
        }
        items[i].childCount = static_cast<std::uint32_t>(items.size()) - items[i].firstChild;
    }
    // Identifiers, directory sizes, link counts.
    std::uint64_t sectors = 2;  // file set descriptor, terminator
    for (std::uint32_t i = 0; i < items.size(); ++i) {
        Item& it = items[i];
        it.uniqueId = i == 0 ? 0 : run.nextUniqueId++;
        sectors += 1;
        if (!it.node->IsDirectory()) {
            ++run.files;
            continue;
        }
        ++run.directories;
        // Children are named when their directory is reached, which is before any of them is
        // visited, so their sizes are known here.
        nameChildren(items, it);
        // The parent identifier has an empty name.
        std::uint64_t bytes = fidSize(0);
        for (std::uint32_t c = it.firstChild; c < it.firstChild + it.childCount; ++c) {
            bytes += fidSize(items[c].name.size());
            if (items[c].node->IsDirectory()) ++it.links;
        }
        // A directory's identifiers must fit one extent.
        if (bytes > kLongestExtent) return code(Result::Failed);
        it.dataBytes = static_cast<std::uint32_t>(bytes);
        sectors += SectorsFor(bytes);
    }
    if (sectors > 0xFFFFFFFFull) return code(Result::Failed);
    // Last in the volume, right before the closing anchor: readers that
    // look for that anchor after the last structure they know find it.
    const std::uint32_t start = out.allocator->HighWaterMark();
    if (std::uint32_t rc = out.allocator->AllocateAt(nullptr, start, static_cast<std::uint32_t>(sectors), true))
        return rc;
    run.fileSet = start;
    // Sectors go out in the order the stream will write them: the file set descriptor and its
    // terminator, then for each item its entry and, for a directory, its identifiers right after.
    std::uint32_t next = start + 2;
    for (Item& it : items) {
        it.entry = next++;
        if (it.node->IsDirectory()) it.data = next, next += SectorsFor(it.dataBytes);
    }
    // The partition begins at the lowest block it must address.
    run.partitionStart = start;
    // Files placed below the tree pull the partition start down. Example: files from sector 40 and
    // the tree at 900 give a base of 40, and the root entry at 902 becomes block 862.
    for (const auto& [node, place] : out.files)
        if (place.length) run.partitionStart = std::min(run.partitionStart, place.extent);
    const std::uint32_t base = run.partitionStart;

    SectorStream stream(out, start);
    // Two sectors: the file set descriptor, then its terminator.
    std::uint8_t* fsd = stream.Claim(2);
    timestamp(fsd + 16, run.now, 0);
    le16(fsd + 28, 3), le16(fsd + 30, 3);  // interchange level, maximum
    le32(fsd + 32, 1), le32(fsd + 36, 1);  // character set lists
    charspec(fsd + 48);
    // The volume label goes into two fields, of 128 and 32 bytes.
    dstring(fsd + 112, 128, out.document.volumeLabel);
    charspec(fsd + 240);
    dstring(fsd + 304, 32, out.document.volumeLabel);
    // The root ICB points at the root's one-sector entry.
    longAd(fsd + L::fsd::kRootIcb, 2048, items[0].entry - base, 0, run);
    domainId(fsd + 416, run);
    finishTag(fsd, L::id::kFileSet, tagVersion(run), start - base, 512);
    finishTag(fsd + 2048, L::id::kTerminating, tagVersion(run), start + 1 - base, 512);

    std::vector<std::pair<std::uint32_t, std::uint32_t>> ads;
    for (const Item& it : items) {
        // Checked before each claim, so no further sectors are claimed once the stream has failed.
        if (out.Cancelled() || stream.Failed()) return code(Result::Failed);
        ads.clear();
        std::uint64_t length = 0;
        if (it.node->IsDirectory()) {
            length = it.dataBytes;
            ads.emplace_back(it.dataBytes, it.data - base);
        } else if (auto f = out.files.find(it.node); f != out.files.end()) {
            length = f->second.length;
            // On failure, out.failedName names the file for the caller.
            if (!fileExtents(f->second, base, ads)) {
                out.failedName = it.node->name;
                return code(Result::FileTooLarge);
            }
        }
        fileEntry(stream.Claim(1), it, it.entry - base, run, ads, length);
        if (!it.node->IsDirectory()) continue;
        // The identifiers: the parent first, then the children in order.
        std::uint8_t* d = stream.Claim(SectorsFor(it.dataBytes));
        std::size_t at = 0;
        auto fid = [&](const Item& target, std::uint8_t characteristics, const std::string& name) {
            std::uint8_t* p = d + at;
            le16(p + L::fid::kVersion, 1);
            p[L::fid::kCharacteristics] = characteristics;
            p[L::fid::kIdentifierLength] = std::uint8_t(name.size());
            longAd(p + L::fid::kIcb, 2048, target.entry - base, target.uniqueId, run);
            std::memcpy(p + L::fid::kImplementationUse, name.data(), name.size());
            const std::size_t size = fidSize(name.size());
            // The tag records the partition-relative sector holding the identifier's start; one at
            // byte 2060 lies in data - base + 1. Identifiers may cross sector boundaries.
            finishTag(p, L::id::kFileIdentifier, tagVersion(run), it.data - base + std::uint32_t(at / 2048), size);
            at += size;
        };
        // The root's parent identifier points at the root itself.
        fid(items[it.parent], L::fid::kParent | L::fid::kDirectory, std::string());
        for (std::uint32_t c = it.firstChild; c < it.firstChild + it.childCount; ++c) {
            const Item& child = items[c];
            std::uint8_t ch = child.node->IsDirectory() ? L::fid::kDirectory : 0;
            if (child.node->IsHidden()) ch |= L::fid::kHidden;
            fid(child, ch, child.name);
        }
    }
    // A last flush writes what is left; either failure fails the save.
    if (stream.Flush() || stream.Failed()) return code(Result::Failed);
    return 0;
}

std::uint32_t ReserveUdfEndAnchor(VeltoOuputControl& out) {
    UdfRun& run = *out.udf;
    // Takes the sector after everything allocated so far; WriteUdfDescriptors measures the
    // partition up to it.
    run.endAnchor = out.allocator->HighWaterMark();
    return out.allocator->AllocateAt(nullptr, run.endAnchor, 1, true);
}

std::uint32_t WriteUdfDescriptors(VeltoOuputControl& out) {
    const UdfRun& run = *out.udf;
    const std::uint16_t v = tagVersion(run);
    const std::string& label = out.document.volumeLabel;
    std::vector<std::uint8_t> s(2048);

    // Recognition sequence.
    const char* nsr = run.revision >= 0x0200 ? "NSR03" : "NSR02";
    for (const char* id : {"BEA01", nsr, "TEA01"}) {
        std::fill(s.begin(), s.end(), 0);
        std::memcpy(&s[1], id, 5);
        s[6] = 1;
        const std::uint32_t at = run.vrsStart + std::uint32_t(id == nsr ? 1 : std::strcmp(id, "TEA01") == 0 ? 2 : 0);
        if (out.WriteBytes(std::uint64_t(at) * 2048, s.data(), s.size())) return code(Result::Failed);
    }

    // The closing anchor lies after the partition.
    const std::uint32_t partitionLength = run.endAnchor - run.partitionStart;
    char setId[17];
    // Sixteen hex digits: the low 32 bits of the time, then the label's CRC-16 repeated in both
    // halves by * 0x10001 (0x1234 becomes 0x12341234); 17 bytes leave room for the terminator.
    std::snprintf(setId, sizeof setId, "%08X%08X", std::uint32_t(run.now), isodoc::udf::Crc16(
        {reinterpret_cast<const std::uint8_t*>(label.data()), label.size()}) * 0x10001u);
    // The six descriptors of a sequence, numbered in recording order.
    auto sequence = [&](std::uint32_t first) -> std::uint32_t {
        // Builds the six descriptors in one 16-sector buffer and writes it in one call; tags
        // record absolute sectors, first through first + 5, unlike the partition-relative tags of
        // the tree.
        std::vector<std::uint8_t> seq(std::size_t(kSequenceSectors) * 2048, 0);
        std::uint8_t* d = seq.data();
        // Primary volume descriptor.
        le32(d + 16, 1);
        dstring(d + 24, 32, label);
        le16(d + 56, 1), le16(d + 58, 1), le16(d + 60, 2), le16(d + 62, 2);
        le32(d + 64, 1), le32(d + 68, 1);
        // The set identifier comes before the label; compression cuts what exceeds the 128-byte
        // field.
        dstring(d + 72, 128, std::string(setId) + label);
        charspec(d + 200);
        charspec(d + 264);
        implementationId(d + 344);
        timestamp(d + 376, run.now, 0);
        implementationId(d + 388);
        finishTag(d, L::id::kPrimaryVolume, v, first, 512);
        // Implementation use volume descriptor: logical volume information.
        d += 2048;
        le32(d + 16, 2);
        udfId(d + 20, "*UDF LV Info", run);
        charspec(d + 52);
        dstring(d + 116, 128, label);
        implementationId(d + 352);
        finishTag(d, L::id::kImplementationUse, v, first + 1, 512);
        // Partition descriptor.
        d += 2048;
        le32(d + L::pd::kSequenceNumber, 3);
        le16(d + L::pd::kFlags, 1);
        le16(d + L::pd::kNumber, 0);
        regid(d + L::pd::kContents, run.revision >= 0x0200 ? "+NSR03" : "+NSR02", {});
        // No space tables follow because nothing can be allocated on this partition.
        le32(d + L::pd::kAccessType, 1);  // read only
        le32(d + L::pd::kStart, run.partitionStart);
        le32(d + L::pd::kLength, partitionLength);
        implementationId(d + 196);
        finishTag(d, L::id::kPartition, v, first + 2, 512);
        // Logical volume descriptor with one type 1 partition map.
        d += 2048;
        le32(d + L::lvd::kSequenceNumber, 4);
        charspec(d + 20);
        dstring(d + L::lvd::kIdentifier, L::lvd::kIdentifierSize, label);
        le32(d + L::lvd::kBlockSize, 2048);
        domainId(d + L::lvd::kDomain, run);
        le32(d + L::lvd::kContentsUse, 4096);
        // The file set extent is two sectors (descriptor and terminator) at a partition-relative
        // block; fileSet is never below partitionStart, since it is one of the values the minimum
        // was taken over.
        le32(d + L::lvd::kContentsUse + 4, run.fileSet - run.partitionStart);
        le32(d + L::lvd::kMapTableLength, 6);
        le32(d + L::lvd::kMapCount, 1);
        implementationId(d + 272);
        // The integrity sequence extent: the two sectors written below at run.integrity.
        le32(d + 432, 2 * 2048), le32(d + 436, run.integrity);
        d[L::lvd::kMaps] = 1, d[L::lvd::kMaps + 1] = 6;
        le16(d + L::lvd::kMaps + 2, 1);
        le16(d + L::lvd::kMaps + L::pmap::kType1Number, 0);
        // The tag covers the descriptor up to the end of its 6-byte map.
        finishTag(d, L::id::kLogicalVolume, v, first + 3, L::lvd::kMaps + 6);
        // Unallocated space descriptor: none on read-only media.
        d += 2048;
        // Sequence number 5 with no allocation descriptors.
        le32(d + 16, 5);
        finishTag(d, L::id::kUnallocatedSpace, v, first + 4, 24);
        d += 2048;
        finishTag(d, L::id::kTerminating, v, first + 5, 512);
        return out.WriteBytes(std::uint64_t(first) * 2048, seq.data(), seq.size()) ? code(Result::Failed) : 0;
    };
    // Both sequences carry the same content; only their tag locations differ.
    if (std::uint32_t rc = sequence(run.mainVds)) return rc;
    if (std::uint32_t rc = sequence(run.reserveVds)) return rc;

    // Logical volume integrity: closed, with the counts readers show.
    std::vector<std::uint8_t> lvid(2 * 2048, 0);
    std::uint8_t* d = lvid.data();
    timestamp(d + 16, run.now, 0);
    le32(d + 28, 1);
    le64(d + 40, run.nextUniqueId);
    le32(d + 72, 1);
    // 46 is the length of the implementation-use area starting at 88, which is why the tag covers
    // 88 + 46 bytes.
    le32(d + 76, 46);
    le32(d + 80, 0);                // free space
    le32(d + 84, partitionLength);  // size
    implementationId(d + 88);
    le32(d + 120, run.files);
    le32(d + 124, run.directories);
    // The revision goes into all three 16-bit fields at 128, 130 and 132.
    for (std::size_t at : {128, 130, 132}) le16(d + at, run.revision);
    finishTag(d, L::id::kIntegrity, v, run.integrity, 88 + 46);
    finishTag(d + 2048, L::id::kTerminating, v, run.integrity + 1, 512);
    if (out.WriteBytes(std::uint64_t(run.integrity) * 2048, lvid.data(), lvid.size())) return code(Result::Failed);

    // Both anchors point at both 16-sector sequences, and each tag records its own sector.
    for (std::uint32_t at : {L::kAnchorSector, run.endAnchor}) {
        std::fill(s.begin(), s.end(), 0);
        le32(&s[L::avdp::kMainSequence], kSequenceSectors * 2048);
        le32(&s[L::avdp::kMainSequence + 4], run.mainVds);
        le32(&s[L::avdp::kReserveSequence], kSequenceSectors * 2048);
        le32(&s[L::avdp::kReserveSequence + 4], run.reserveVds);
        finishTag(s.data(), L::id::kAnchor, v, at, 512);
        if (out.WriteBytes(std::uint64_t(at) * 2048, s.data(), s.size())) return code(Result::Failed);
    }
    return 0;
}

}  // namespace orv::writer
