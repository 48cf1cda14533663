#include "isodoc/UdfReader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <exception>
#include <initializer_list>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace orv::isodoc::udf {
namespace {

namespace L = layout;

// Limits on hostile images: each keeps memory and work proportional to the
// image, whatever its descriptors claim.
constexpr std::size_t kMaxEntries = 10'000'000;
constexpr std::uint32_t kMaxDepth = 1000;
constexpr std::uint64_t kMaxDirectoryBytes = 512ull << 20;
// Directories cannot share data, so all of it together fits in the image;
// an eighth more and the slack cover re-reads at chunk edges.
constexpr std::uint64_t kDirectoryReadSlack = 1 << 20;
constexpr std::size_t kDirectoryChunk = 1 << 20;
constexpr std::size_t kMaxAllocationExtentBlocks = 1 << 16;  // per file
constexpr std::size_t kMaxExtentsPerFile = 1 << 20;
// Over the whole volume: continuation blocks read and extents listed may
// exceed what the image holds only by this much, however many entries
// share a file entry.
constexpr std::uint64_t kSharedAllocationSlack = 1 << 20;
constexpr std::size_t kMaxIndirections = 32;
constexpr std::size_t kMaxPartitionMaps = 64;
constexpr std::size_t kMaxSequenceSectors = 512;  // pointers included
constexpr std::size_t kMaxFileSetBlocks = 256;
constexpr std::uint64_t kMaxVatBytes = 16ull << 20;  // 4 million virtual blocks
constexpr std::uint64_t kVatBlankSearchBytes = 64ull << 20;  // unwritten tail skipped to find the VAT
constexpr std::size_t kVatCandidates = 32;
constexpr std::size_t kVatSearchChunk = 256 << 10;
constexpr std::uint64_t kMaxSparingTableBytes = 1 << 20;
constexpr std::size_t kMaxDiagnostics = 1000;
constexpr std::uint64_t kMaxFileBytes = 1ull << 62;
constexpr std::size_t kRecognitionSlots = 64;
constexpr std::size_t kMinFidBytes = 40;  // fixed part, a one-byte name, padding
constexpr std::uint64_t kReserveStep = 1 << 16;
constexpr std::array<std::uint32_t, 7> kBlockSizes = {2048, 512, 1024, 4096, 8192, 16384, 32768};

// Bounds-checked little-endian reads; out-of-range reads give 0.
class View {
public:
    View() = default;
    explicit View(std::span<const std::uint8_t> b) : m_b(b) {}
    std::size_t size() const { return m_b.size(); }
    bool has(std::uint64_t at, std::uint64_t n) const { return at <= m_b.size() && n <= m_b.size() - at; }
    std::uint8_t u8(std::size_t at) const { return has(at, 1) ? m_b[at] : 0; }
    std::uint16_t le16(std::size_t at) const {
        return has(at, 2) ? static_cast<std::uint16_t>(m_b[at] | m_b[at + 1] << 8) : 0;
    }
    std::uint32_t le32(std::size_t at) const {
        return has(at, 4) ? std::uint32_t(le16(at)) | std::uint32_t(le16(at + 2)) << 16 : 0;
    }
    std::uint64_t le64(std::size_t at) const {
        return has(at, 8) ? std::uint64_t(le32(at)) | std::uint64_t(le32(at + 4)) << 32 : 0;
    }
    std::span<const std::uint8_t> bytes(std::uint64_t at, std::uint64_t n) const {
        return has(at, n) ? m_b.subspan(at, n) : std::span<const std::uint8_t>();
    }
    View sub(std::uint64_t at, std::uint64_t n) const { return View(bytes(at, n)); }

private:
    std::span<const std::uint8_t> m_b;
};

constexpr std::array<std::uint16_t, 256> MakeCrcTable() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned i = 0; i < 256; ++i) {
        unsigned c = i << 8;
        for (int bit = 0; bit < 8; ++bit) c = (c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1;
        table[i] = static_cast<std::uint16_t>(c);
    }
    return table;
}
constexpr auto kCrcTable = MakeCrcTable();

// Why a descriptor cannot be trusted; empty when its tag is sound.
std::string TagProblem(View d, std::uint32_t location, std::initializer_list<std::uint16_t> ids) {
    if (!d.has(0, L::tag::kSize)) return "descriptor truncated";
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < L::tag::kSize; ++i)
        if (i != L::tag::kChecksum) sum = static_cast<std::uint8_t>(sum + d.u8(i));
    if (sum != d.u8(L::tag::kChecksum)) return "tag checksum mismatch";
    std::uint16_t id = d.le16(L::tag::kIdentifier);
    if (std::find(ids.begin(), ids.end(), id) == ids.end())
        return "unexpected descriptor " + std::to_string(id);
    if (d.le32(L::tag::kLocation) != location)
        return "descriptor " + std::to_string(id) + " records block " + std::to_string(d.le32(L::tag::kLocation)) +
               " but lies at " + std::to_string(location);
    std::uint16_t crcLength = d.le16(L::tag::kCrcLength);
    if (!d.has(L::tag::kSize, crcLength)) return "CRC length past the descriptor";
    if (Crc16(d.bytes(L::tag::kSize, crcLength)) != d.le16(L::tag::kCrc)) return "descriptor CRC mismatch";
    return {};
}

bool Fail(std::string& why, std::string text) {
    why = std::move(text);
    return false;
}

bool IsBlank(std::span<const std::uint8_t> b) {
    static constexpr std::array<std::uint8_t, 4096> kZeros{};
    for (std::size_t at = 0; at < b.size(); at += kZeros.size()) {
        std::size_t n = std::min(kZeros.size(), b.size() - at);
        if (std::memcmp(b.data() + at, kZeros.data(), n) != 0) return false;
    }
    return true;
}

bool RegidIs(View v, std::size_t at, std::string_view identifier) {
    for (std::size_t i = 0; i < identifier.size(); ++i)
        if (v.u8(at + L::regid::kIdentifier + i) != static_cast<std::uint8_t>(identifier[i])) return false;
    return identifier.size() >= L::regid::kIdentifierSize ||
           v.u8(at + L::regid::kIdentifier + identifier.size()) == 0;
}

// A dstring: the used length in its last byte; trailing NUL padding tolerated.
bool DecodeDString(View field, std::string& out) {
    out.clear();
    if (field.size() == 0) return true;
    std::size_t used = field.u8(field.size() - 1);
    if (used == 0) return true;
    if (used > field.size() - 1) return false;
    std::size_t unit = field.u8(0) == L::cs0::k16Bit ? 2 : 1;
    while (used >= 1 + unit && IsBlank(field.bytes(used - unit, unit))) used -= unit;
    return DecodeName(field.bytes(0, used), out);
}

void AppendUtf8(std::uint32_t cp, std::string& s) {
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | cp >> 6);
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | cp >> 12);
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | cp >> 18);
        s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Names a directory entry can carry into a path.
bool UsableName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

struct Address {
    std::uint16_t ref = 0;
    std::uint32_t block = 0;
};
std::uint64_t Key(Address a) { return std::uint64_t(a.ref) << 32 | a.block; }
Address LongAdAddress(View v, std::size_t at) {
    return {v.le16(at + L::longAd::kPartition), v.le32(at + L::longAd::kBlock)};
}

// Logical blocks [first, first + count) of a partition live at image blocks
// [block, block + count).
struct Run {
    std::uint64_t first = 0;
    std::uint64_t block = 0;
    std::uint64_t count = 0;
};

enum class MapKind { Unusable, Physical, Sparable, Virtual, Metadata };

struct Partition {
    MapKind kind = MapKind::Unusable;
    std::uint16_t number = 0;
    std::uint64_t start = 0;     // image block of the partition's first block
    std::uint64_t pdBlocks = 0;  // length from the partition descriptor
    std::uint64_t blocks = 0;    // logical blocks addressable through this map
    std::vector<Run> runs;       // none: logical block b is image block start + b
    std::string problem;
};

struct PartitionDescriptor {
    std::uint16_t number = 0;
    std::uint32_t sequence = 0;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
};

struct Sequence {
    std::vector<std::uint8_t> lvd;
    std::uint32_t lvdSequence = 0;
    std::vector<PartitionDescriptor> partitions;
    std::string problem;
    bool complete() const { return !lvd.empty() && !partitions.empty(); }
};

struct RawExtent {
    Address at;
    std::uint64_t bytes = 0;
    L::ExtentType type = L::ExtentType::Recorded;
};

struct FileInfo {
    Address at;  // where the entry was found, indirect entries followed
    std::uint64_t position = 0;
    std::uint8_t fileType = 0;
    std::uint16_t icbFlags = 0;
    std::uint64_t size = 0;
    std::int64_t mtime = 0;
    std::int16_t offset = 0;
    std::uint32_t permissions = 0;
    bool embeddedData = false;
    std::vector<RawExtent> raw;  // the logical extents, cut to `size`
    std::vector<Extent> extents;
    std::vector<std::uint8_t> embedded;
};

struct DirectoryJob {
    std::uint32_t entry = 0;
    std::uint32_t depth = 0;
    Address at;
    std::vector<RawExtent> raw;
};

// A directory's bytes, read a large chunk at a time.
struct Window {
    std::uint64_t start = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint64_t> extentStarts;
    std::vector<std::uint64_t> rawStarts;
};

class VolumeReader {
public:
    VolumeReader(const Reader& read, std::uint64_t imageBytes, Volume& out)
        : m_read(read), m_imageBytes(imageBytes), m_out(out) {}
    bool run();
    const std::string& error() const { return m_error; }

private:
    bool fail(std::string message) {
        m_error = std::move(message);
        return false;
    }
    void diagnose(std::string message);
    bool readExact(std::uint64_t pos, void* out, std::size_t n) const;

    bool findAnchor();
    void readSequence(std::uint64_t sector, std::uint64_t bytes, Sequence& s);
    bool readSequences(Sequence& s);
    bool setupLogicalVolume(const Sequence& s);
    Partition parseMap(View map, const Sequence& s, std::size_t index);
    void setupSparing(Partition& p, View map);
    bool setupVirtual(Partition& p);
    bool tryVat(Partition& p, std::uint64_t block);
    bool setupMetadata(Partition& p, View map);
    bool readFileSet(Address& root);
    bool readTree(Address root);

    const Partition* partition(std::uint16_t ref, std::string& why) const;
    bool emit(std::uint64_t pos, std::uint64_t n, std::vector<Extent>& out, std::string& why) const;
    bool mapExtent(Address at, std::uint64_t bytes, std::vector<Extent>& out, std::string& why) const;
    bool blockPosition(Address at, std::uint64_t& pos, std::string& why) const;
    bool readBlock(Address at, std::vector<std::uint8_t>& buf, std::uint64_t& pos, std::string& why) const;
    bool readFileEntry(Address at, FileInfo& fi, std::string& why);
    bool parseFileEntry(View d, FileInfo& fi, std::string& why);
    bool readAllocation(View ads, L::AllocationType type, std::uint16_t icbRef, std::vector<RawExtent>& raw,
                        std::string& why);
    bool mapData(FileInfo& fi, std::string& why) const;
    bool readData(const std::vector<Extent>& extents, const std::vector<std::uint64_t>& starts,
                  std::uint64_t offset, std::span<std::uint8_t> out) const;

    bool listDirectory(DirectoryJob& job);
    bool fetch(const Entry& dir, Window& w, std::uint64_t offset, std::size_t n, View& out);
    std::uint32_t fidLocation(const DirectoryJob& job, const Window& w, std::uint64_t offset) const;
    bool addChild(const DirectoryJob& job, View fid);
    std::string pathOf(std::uint32_t index) const;

    const Reader& m_read;
    std::uint64_t m_imageBytes;
    Volume& m_out;
    std::string m_error;
    std::uint32_t m_bs = 2048;
    std::vector<std::uint8_t> m_anchor;
    std::vector<Partition> m_maps;
    Address m_fileSet;
    std::uint64_t m_fileSetBytes = 0;
    const Partition* m_forced = nullptr;  // the physical partition while reading VAT and metadata files
    std::deque<DirectoryJob> m_jobs;
    std::unordered_set<std::uint64_t> m_visitedDirectories;
    std::uint64_t m_directoryBytesRead = 0;
    std::uint64_t m_allocationBlocksRead = 0;
    std::uint64_t m_extentsListed = 0;
    std::vector<std::uint8_t> m_entryBlock, m_nextBlock;  // reused for every file entry
};

void VolumeReader::diagnose(std::string message) {
    if (m_out.diagnostics.size() < kMaxDiagnostics) m_out.diagnostics.push_back(std::move(message));
    else if (m_out.diagnostics.size() == kMaxDiagnostics) m_out.diagnostics.push_back("further problems not listed");
}

bool VolumeReader::readExact(std::uint64_t pos, void* out, std::size_t n) const {
    if (n == 0) return true;
    if (pos > m_imageBytes || n > m_imageBytes - pos) return false;
    return m_read(pos, out, n) == n;
}

bool VolumeReader::run() {
    if (!findAnchor()) return fail("no UDF anchor at sector 256 or at the end of the image");
    Sequence s;
    if (!readSequences(s) || !setupLogicalVolume(s)) return false;
    Address root;
    if (!readFileSet(root) || !m_error.empty()) return false;
    return readTree(root);
}

bool VolumeReader::findAnchor() {
    for (std::uint32_t bs : kBlockSizes) {
        std::uint64_t n = m_imageBytes / bs;
        if (n <= L::kAnchorSector) continue;
        std::vector<std::uint8_t> b(bs);
        for (std::uint64_t sector : {std::uint64_t(L::kAnchorSector), n - 1, n - 1 - L::kAnchorSector,
                                     std::uint64_t(2 * L::kAnchorSector)}) {
            if (sector >= n || sector > 0xFFFFFFFF || !readExact(sector * bs, b.data(), bs)) continue;
            if (!TagProblem(View(b), static_cast<std::uint32_t>(sector), {L::id::kAnchor}).empty()) continue;
            m_bs = bs;
            m_anchor = std::move(b);
            return true;
        }
    }
    return false;
}

void VolumeReader::readSequence(std::uint64_t sector, std::uint64_t bytes, Sequence& s) {
    std::uint64_t left = bytes / m_bs;
    std::vector<std::uint8_t> b(m_bs);
    for (std::size_t visited = 0; left > 0; ++visited) {
        if (visited == kMaxSequenceSectors) return void(s.problem = "descriptor sequence too long");
        if (!readExact(sector * m_bs, b.data(), m_bs))
            return void(s.problem = "sector " + std::to_string(sector) + " past the end of the image");
        if (IsBlank(b)) return;
        View d(b);
        using namespace L::id;
        std::string why = TagProblem(d, static_cast<std::uint32_t>(sector),
                                     {kPrimaryVolume, kPointer, kImplementationUse, kPartition, kLogicalVolume,
                                      kUnallocatedSpace, kTerminating});
        if (!why.empty()) return void(s.problem = "sector " + std::to_string(sector) + ": " + why);
        std::uint16_t id = d.le16(L::tag::kIdentifier);
        if (id == kTerminating) return;
        if (id == kPointer) {
            sector = d.le32(L::vdp::kNextSequence + L::extentAd::kLocation);
            left = d.le32(L::vdp::kNextSequence + L::extentAd::kLength) / m_bs;
            continue;
        }
        if (id == kPartition) {
            PartitionDescriptor pd{d.le16(L::pd::kNumber), d.le32(L::pd::kSequenceNumber), d.le32(L::pd::kStart),
                                   d.le32(L::pd::kLength)};
            auto same = std::find_if(s.partitions.begin(), s.partitions.end(),
                                     [&](const PartitionDescriptor& p) { return p.number == pd.number; });
            if (same == s.partitions.end()) s.partitions.push_back(pd);
            else if (pd.sequence >= same->sequence) *same = pd;
        } else if (id == kLogicalVolume && (s.lvd.empty() || d.le32(L::lvd::kSequenceNumber) >= s.lvdSequence)) {
            s.lvd = b;
            s.lvdSequence = d.le32(L::lvd::kSequenceNumber);
        }
        ++sector;
        --left;
    }
}

bool VolumeReader::readSequences(Sequence& s) {
    View a(m_anchor);
    Sequence main, reserve;
    readSequence(a.le32(L::avdp::kMainSequence + L::extentAd::kLocation),
                 a.le32(L::avdp::kMainSequence + L::extentAd::kLength), main);
    if (main.complete() && main.problem.empty()) {
        s = std::move(main);
        return true;
    }
    readSequence(a.le32(L::avdp::kReserveSequence + L::extentAd::kLocation),
                 a.le32(L::avdp::kReserveSequence + L::extentAd::kLength), reserve);
    std::string mainProblem = main.problem.empty() ? "no logical volume or partition" : main.problem;
    if (reserve.complete() && (reserve.problem.empty() || !main.complete())) {
        diagnose("main volume descriptor sequence: " + mainProblem + "; the reserve copy is used");
        s = std::move(reserve);
        return true;
    }
    if (main.complete()) {
        diagnose("main volume descriptor sequence: " + mainProblem);
        s = std::move(main);
        return true;
    }
    std::string reserveProblem = reserve.problem.empty() ? "no logical volume or partition" : reserve.problem;
    return fail("no usable volume descriptor sequence (main: " + mainProblem + "; reserve: " + reserveProblem + ")");
}

bool VolumeReader::setupLogicalVolume(const Sequence& s) {
    View lvd(s.lvd);
    if (lvd.le32(L::lvd::kBlockSize) != m_bs)
        return fail("logical block size " + std::to_string(lvd.le32(L::lvd::kBlockSize)) +
                    " differs from the anchor's " + std::to_string(m_bs));
    m_out.blockSize = m_bs;
    m_out.revision = lvd.le16(L::lvd::kDomainRevision);
    m_fileSet = LongAdAddress(lvd, L::lvd::kContentsUse);
    m_fileSetBytes = lvd.le32(L::lvd::kContentsUse + L::longAd::kLength) & L::kExtentLengthMask;
    if (!DecodeDString(lvd.sub(L::lvd::kIdentifier, L::lvd::kIdentifierSize), m_out.volumeId))
        diagnose("logical volume identifier unreadable");
    std::uint64_t tableLength = lvd.le32(L::lvd::kMapTableLength);
    std::uint32_t count = lvd.le32(L::lvd::kMapCount);
    if (count == 0 || count > kMaxPartitionMaps || !lvd.has(L::lvd::kMaps, tableLength))
        return fail("logical volume: bad partition map table");
    std::uint64_t at = L::lvd::kMaps, end = L::lvd::kMaps + tableLength;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t length = lvd.u8(at + L::pmap::kLength);
        if (at + 2 > end || length < 2 || length > end - at)
            return fail("logical volume: partition map " + std::to_string(i) + " has a bad length");
        m_maps.push_back(parseMap(lvd.sub(at, length), s, i));
        at += length;
    }
    return true;
}

Partition VolumeReader::parseMap(View map, const Sequence& s, std::size_t index) {
    Partition p;
    MapKind kind = MapKind::Unusable;
    std::uint8_t type = map.u8(L::pmap::kType);
    if (type == 1 && map.size() >= L::pmap::kType1Size) {
        kind = MapKind::Physical;
        p.number = map.le16(L::pmap::kType1Number);
    } else if (type == 2 && map.size() >= L::pmap::kType2Size) {
        p.number = map.le16(L::pmap::kType2Number);
        if (RegidIs(map, L::pmap::kType2Identifier, "*UDF Virtual Partition")) kind = MapKind::Virtual;
        else if (RegidIs(map, L::pmap::kType2Identifier, "*UDF Sparable Partition")) kind = MapKind::Sparable;
        else if (RegidIs(map, L::pmap::kType2Identifier, "*UDF Metadata Partition")) kind = MapKind::Metadata;
    }
    std::string name = "partition map " + std::to_string(index);
    auto pd = std::find_if(s.partitions.begin(), s.partitions.end(),
                           [&](const PartitionDescriptor& d) { return d.number == p.number; });
    if (kind == MapKind::Unusable) {
        p.problem = name + " is of an unknown type";
    } else if (pd == s.partitions.end()) {
        p.problem = name + " names a missing partition";
    } else {
        p.start = pd->start;
        p.pdBlocks = p.blocks = pd->length;
        bool ready = kind == MapKind::Physical || (kind == MapKind::Sparable && (setupSparing(p, map), true)) ||
                     (kind == MapKind::Virtual && setupVirtual(p)) ||
                     (kind == MapKind::Metadata && setupMetadata(p, map));
        if (ready) p.kind = kind;
        else p.problem = name + ": " + p.problem;
    }
    return p;
}

// Sparing remaps whole packets elsewhere on the disc; unspared blocks stay put.
void VolumeReader::setupSparing(Partition& p, View map) {
    std::uint32_t packet = map.le16(L::pmap::kPacketLength);
    std::uint64_t tableBytes = std::min<std::uint64_t>(map.le32(L::pmap::kSparingTableSize), kMaxSparingTableBytes);
    std::size_t tables = std::min<std::size_t>(map.u8(L::pmap::kSparingTableCount), L::pmap::kMaxSparingTables);
    for (std::size_t t = 0; t < tables && packet != 0; ++t) {
        std::uint32_t location = map.le32(L::pmap::kSparingTableLocations + 4 * t);
        std::vector<std::uint8_t> b((tableBytes + m_bs - 1) / m_bs * m_bs);
        if (b.empty() || !readExact(std::uint64_t(location) * m_bs, b.data(), b.size())) continue;
        View d(b);
        if (!TagProblem(d, location, {L::id::kSparingTable}).empty() ||
            !RegidIs(d, L::sparing::kIdentifier, "*UDF Sparing Table"))
            continue;
        std::size_t count = d.le16(L::sparing::kEntryCount);
        if (!d.has(L::sparing::kEntries, count * L::sparing::kEntrySize)) continue;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> spared;
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t at = L::sparing::kEntries + i * L::sparing::kEntrySize;
            std::uint32_t original = d.le32(at);
            if (original < L::sparing::kFirstUnusedOriginal && original % packet == 0 && original < p.pdBlocks)
                spared.emplace_back(original, d.le32(at + 4));
        }
        std::sort(spared.begin(), spared.end());
        if (spared.empty()) return;
        std::uint64_t cursor = 0;
        for (auto [original, mapped] : spared) {
            if (original < cursor) continue;
            if (original > cursor) p.runs.push_back({cursor, p.start + cursor, original - cursor});
            std::uint64_t n = std::min<std::uint64_t>(packet, p.pdBlocks - original);
            p.runs.push_back({original, mapped, n});
            cursor = original + n;
        }
        if (cursor < p.pdBlocks) p.runs.push_back({cursor, p.start + cursor, p.pdBlocks - cursor});
        return;
    }
    diagnose("sparable partition " + std::to_string(p.number) + ": no readable sparing table; read unmapped");
}

// The VAT file is the last thing written; search back from the end of the
// image over an unwritten tail.
bool VolumeReader::setupVirtual(Partition& p) {
    Partition physical = p;
    m_forced = &physical;
    std::uint64_t block = m_imageBytes / m_bs, blankBytes = 0;
    std::size_t candidates = 0;
    std::vector<std::uint8_t> chunk;
    bool found = false;
    while (!found && block > 0 && candidates < kVatCandidates && blankBytes <= kVatBlankSearchBytes) {
        std::uint64_t n = std::min<std::uint64_t>(block, kVatSearchChunk / m_bs);
        chunk.resize(n * m_bs);
        if (!readExact((block - n) * m_bs, chunk.data(), chunk.size())) break;
        for (std::uint64_t i = n; i-- > 0 && !found && candidates < kVatCandidates;) {
            std::uint64_t b = block - n + i;
            if (IsBlank(std::span(chunk).subspan(i * m_bs, m_bs))) {
                blankBytes += m_bs;
                continue;
            }
            ++candidates;
            found = b >= p.start && b - p.start < p.pdBlocks && tryVat(p, b - p.start);
        }
        block -= n;
    }
    m_forced = nullptr;
    if (!found && p.problem.empty()) p.problem = "no virtual allocation table near the end of the image";
    return found;
}

bool VolumeReader::tryVat(Partition& p, std::uint64_t block) {
    FileInfo fi;
    std::string why;
    if (!readFileEntry({0, static_cast<std::uint32_t>(block)}, fi, why)) return false;
    if (fi.fileType != L::fileType::kVat && fi.fileType != L::fileType::kUnspecified) return false;
    if (fi.size > kMaxVatBytes) return Fail(p.problem, "virtual allocation table larger than 16 MiB: refused");
    std::vector<std::uint8_t> data = std::move(fi.embedded);
    if (!fi.embeddedData) {
        data.resize(fi.size);
        std::vector<std::uint64_t> starts;
        for (std::uint64_t sum = 0; const Extent& e : fi.extents) starts.push_back(std::exchange(sum, sum + e.bytes));
        if (!readData(fi.extents, starts, 0, data)) return false;
    }
    View v(data);
    std::uint64_t first = 0, end = data.size();
    if (fi.fileType == L::fileType::kVat) {
        first = v.le16(L::vat::kHeaderLength);
        if (first < L::vat::kMinHeaderSize || first > end) return false;
        std::string id;
        if (DecodeDString(v.sub(L::vat::kLogicalVolumeId, L::lvd::kIdentifierSize), id) && !id.empty())
            m_out.volumeId = id;
    } else {
        if (end < L::vat::kOldTrailerSize) return false;
        end -= L::vat::kOldTrailerSize;
        if (!RegidIs(v, end, "*UDF Virtual Alloc Tbl")) return false;
    }
    std::uint64_t count = (end - first) / 4;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t target = v.le32(first + 4 * i);
        if (target == L::vat::kUnused || target >= p.pdBlocks) continue;
        Run* last = p.runs.empty() ? nullptr : &p.runs.back();
        if (last && last->first + last->count == i && last->block + last->count == p.start + target) ++last->count;
        else p.runs.push_back({i, p.start + target, 1});
    }
    p.blocks = count;
    return true;
}

// Metadata partition blocks are the blocks of the metadata file (or its
// mirror when the file's entry is damaged).
bool VolumeReader::setupMetadata(Partition& p, View map) {
    Partition physical = p;
    m_forced = &physical;
    std::string problems;
    for (std::size_t field : {L::pmap::kMetadataFile, L::pmap::kMetadataMirrorFile}) {
        FileInfo fi;
        std::string why;
        if (!readFileEntry({0, map.le32(field)}, fi, why) || fi.embeddedData) {
            problems += (problems.empty() ? "" : "; ") + (why.empty() ? "embedded metadata file" : why);
            continue;
        }
        std::uint64_t cursor = 0;
        for (const RawExtent& r : fi.raw) {
            std::uint64_t blocks = (r.bytes + m_bs - 1) / m_bs;
            bool merge = !p.runs.empty() && p.runs.back().first + p.runs.back().count == cursor &&
                         p.runs.back().block + p.runs.back().count == p.start + r.at.block;
            if (r.type != L::ExtentType::Recorded) {
            } else if (merge) {
                p.runs.back().count += blocks;
            } else {
                p.runs.push_back({cursor, p.start + r.at.block, blocks});
            }
            cursor += blocks;
        }
        p.blocks = (fi.size + m_bs - 1) / m_bs;
        if (field == L::pmap::kMetadataMirrorFile) diagnose("metadata file: " + problems + "; its mirror is used");
        m_forced = nullptr;
        return true;
    }
    m_forced = nullptr;
    p.problem = "metadata file and mirror unreadable: " + problems;
    return false;
}

bool VolumeReader::readFileSet(Address& root) {
    std::uint64_t blocks = std::clamp<std::uint64_t>((m_fileSetBytes + m_bs - 1) / m_bs, 1, kMaxFileSetBlocks);
    std::vector<std::uint8_t> b;
    std::string why;
    for (std::uint64_t i = 0; i < blocks; ++i) {
        Address at{m_fileSet.ref, static_cast<std::uint32_t>(m_fileSet.block + i)};
        std::uint64_t pos = 0;
        if (!readBlock(at, b, pos, why)) break;
        View d(b);
        why = TagProblem(d, at.block, {L::id::kFileSet, L::id::kTerminating});
        if (!why.empty() || d.le16(L::tag::kIdentifier) == L::id::kTerminating) break;
        root = LongAdAddress(d, L::fsd::kRootIcb);
        m_out.partitionStart = m_maps[at.ref].start * m_bs;
        return true;
    }
    return fail("file set descriptor: " + (why.empty() ? std::string("missing") : why));
}

const Partition* VolumeReader::partition(std::uint16_t ref, std::string& why) const {
    if (m_forced) return m_forced;
    if (ref >= m_maps.size()) {
        why = "partition reference " + std::to_string(ref) + " out of range";
        return nullptr;
    }
    if (m_maps[ref].kind == MapKind::Unusable) {
        why = m_maps[ref].problem;
        return nullptr;
    }
    return &m_maps[ref];
}

bool VolumeReader::emit(std::uint64_t pos, std::uint64_t n, std::vector<Extent>& out, std::string& why) const {
    if (pos > m_imageBytes || n > m_imageBytes - pos) {
        why = "extent past the end of the image";
        return false;
    }
    if (!out.empty() && out.back().recorded && out.back().position + out.back().bytes == pos) {
        out.back().bytes += n;
        return true;
    }
    if (out.size() >= kMaxExtentsPerFile) {
        why = "too many extents";
        return false;
    }
    out.push_back({pos, n, true});
    return true;
}

bool VolumeReader::mapExtent(Address at, std::uint64_t bytes, std::vector<Extent>& out, std::string& why) const {
    const Partition* p = partition(at.ref, why);
    if (!p) return false;
    std::uint64_t blocks = (bytes + m_bs - 1) / m_bs;
    if (at.block > p->blocks || blocks > p->blocks - at.block) {
        why = "extent past the end of its partition";
        return false;
    }
    if (p->runs.empty()) return emit((p->start + at.block) * m_bs, bytes, out, why);
    std::uint64_t block = at.block;
    // runs[i - 1] is the run that should hold `block`.
    std::size_t i = std::upper_bound(p->runs.begin(), p->runs.end(), block,
                                     [](std::uint64_t b, const Run& r) { return b < r.first; }) -
                    p->runs.begin();
    for (std::uint64_t left = bytes; left > 0; ++i) {
        if (i == 0 || i > p->runs.size() || block < p->runs[i - 1].first ||
            block >= p->runs[i - 1].first + p->runs[i - 1].count)
            return Fail(why, "block " + std::to_string(block) + " not mapped in its partition");
        const Run& r = p->runs[i - 1];
        std::uint64_t inRun = r.first + r.count - block;
        std::uint64_t n = std::min<std::uint64_t>(left, inRun * m_bs);
        if (!emit((r.block + block - r.first) * m_bs, n, out, why)) return false;
        left -= n;
        block += inRun;
    }
    return true;
}

bool VolumeReader::blockPosition(Address at, std::uint64_t& pos, std::string& why) const {
    const Partition* p = partition(at.ref, why);
    if (!p) return false;
    if (at.block >= p->blocks) return Fail(why, "block past the end of its partition");
    std::uint64_t block = p->start + at.block;
    if (!p->runs.empty()) {
        auto run = std::upper_bound(p->runs.begin(), p->runs.end(), std::uint64_t(at.block),
                                    [](std::uint64_t b, const Run& r) { return b < r.first; });
        if (run == p->runs.begin() || at.block >= std::prev(run)->first + std::prev(run)->count)
            return Fail(why, "block " + std::to_string(at.block) + " not mapped in its partition");
        block = std::prev(run)->block + (at.block - std::prev(run)->first);
    }
    pos = block * m_bs;
    if (pos > m_imageBytes || m_bs > m_imageBytes - pos) return Fail(why, "block past the end of the image");
    return true;
}

bool VolumeReader::readBlock(Address at, std::vector<std::uint8_t>& buf, std::uint64_t& pos,
                             std::string& why) const {
    if (!blockPosition(at, pos, why)) return false;
    buf.resize(m_bs);
    if (!readExact(pos, buf.data(), m_bs)) {
        why = "unreadable block";
        return false;
    }
    return true;
}

bool VolumeReader::readFileEntry(Address at, FileInfo& fi, std::string& why) {
    std::vector<std::uint8_t>& b = m_entryBlock;
    std::vector<std::uint8_t>& next = m_nextBlock;
    for (std::size_t hop = 0; hop <= kMaxIndirections; ++hop) {
        std::uint64_t pos = 0;
        if (!readBlock(at, b, pos, why)) return false;
        View d(b);
        why = TagProblem(d, at.block, {L::id::kFileEntry, L::id::kExtendedFileEntry, L::id::kIndirectEntry});
        if (!why.empty()) return false;
        if (d.le16(L::tag::kIdentifier) == L::id::kIndirectEntry) {
            at = LongAdAddress(d, L::ie::kIndirectIcb);
            continue;
        }
        // Write-once media record a newer entry by filling the indirect
        // entry that follows this one.
        std::uint64_t nextPos = 0;
        std::string ignored;
        Address after{at.ref, at.block + 1};
        if (d.le16(L::icb::kStrategy) == L::icb::kStrategyWithIndirect && after.block != 0 &&
            readBlock(after, next, nextPos, ignored) &&
            TagProblem(View(next), after.block, {L::id::kIndirectEntry}).empty() &&
            (View(next).le32(L::ie::kIndirectIcb + L::longAd::kLength) & L::kExtentLengthMask) != 0) {
            at = LongAdAddress(View(next), L::ie::kIndirectIcb);
            continue;
        }
        fi.at = at;
        fi.position = pos;
        return parseFileEntry(d, fi, why);
    }
    why = "too many indirect entries";
    return false;
}

bool VolumeReader::parseFileEntry(View d, FileInfo& fi, std::string& why) {
    bool extended = d.le16(L::tag::kIdentifier) == L::id::kExtendedFileEntry;
    std::uint64_t base = extended ? L::efe::kExtendedAttributes : L::fe::kExtendedAttributes;
    std::uint64_t eaLength = d.le32(extended ? L::efe::kExtendedAttributesLength : L::fe::kExtendedAttributesLength);
    std::uint64_t adLength = d.le32(extended ? L::efe::kAllocationLength : L::fe::kAllocationLength);
    if (!d.has(base, eaLength) || !d.has(base + eaLength, adLength)) {
        why = "attribute and allocation lengths past the file entry";
        return false;
    }
    fi.fileType = d.u8(L::icb::kFileType);
    fi.icbFlags = d.le16(L::icb::kFlags);
    fi.size = d.le64(L::fe::kInformationLength);
    fi.permissions = PosixMode(d.le32(L::fe::kPermissions), fi.icbFlags);
    std::size_t mtimeAt = extended ? L::efe::kModificationTime : L::fe::kModificationTime;
    if (!DecodeTimestamp(d.bytes(mtimeAt, L::timestamp::kSize), fi.mtime, fi.offset)) fi.mtime = fi.offset = 0;
    if (fi.size > kMaxFileBytes) {
        why = "file size out of range";
        return false;
    }
    View ads = d.sub(base + eaLength, adLength);
    auto type = static_cast<L::AllocationType>(fi.icbFlags & L::icb::kAllocationMask);
    if (type == L::AllocationType::Embedded) {
        if (fi.size > adLength) {
            why = "embedded data shorter than the file size";
            return false;
        }
        auto data = ads.bytes(0, fi.size);
        fi.embedded.assign(data.begin(), data.end());
        fi.embeddedData = true;
        return true;
    }
    if (type > L::AllocationType::Extended) {
        why = "unknown allocation descriptor type";
        return false;
    }
    return readAllocation(ads, type, fi.at.ref, fi.raw, why) && mapData(fi, why);
}

bool VolumeReader::readAllocation(View ads, L::AllocationType type, std::uint16_t icbRef,
                                  std::vector<RawExtent>& raw, std::string& why) {
    const std::size_t stride = type == L::AllocationType::Short  ? L::shortAd::kSize
                               : type == L::AllocationType::Long ? L::longAd::kSize
                                                                 : L::extAd::kSize;
    View v = ads;  // the entry's own list, then each continuation block's
    std::vector<std::uint8_t> block, list;
    std::unordered_set<std::uint64_t> continuations;
    for (std::size_t at = 0; at + stride <= v.size();) {
        std::uint32_t lengthField = v.le32(at);
        RawExtent r{{icbRef, v.le32(at + L::shortAd::kPosition)},
                    lengthField & L::kExtentLengthMask,
                    static_cast<L::ExtentType>(lengthField >> L::kExtentTypeShift)};
        if (type == L::AllocationType::Long) r.at = LongAdAddress(v, at);
        if (type == L::AllocationType::Extended) r.at = {v.le16(at + L::extAd::kPartition), v.le32(at + L::extAd::kBlock)};
        at += stride;
        if (r.bytes == 0) break;
        if (r.type != L::ExtentType::Continuation) {
            if (raw.size() >= kMaxExtentsPerFile) return Fail(why, "too many extents");
            raw.push_back(r);
            continue;
        }
        if (continuations.size() >= kMaxAllocationExtentBlocks || !continuations.insert(Key(r.at)).second)
            return Fail(why, "allocation extent chain loops or is too long");
        if (++m_allocationBlocksRead > m_imageBytes / m_bs + kSharedAllocationSlack) {
            m_error = "allocation extents read exceed the image: entries share them too often";
            return Fail(why, m_error);
        }
        std::uint64_t pos = 0;
        if (!readBlock(r.at, block, pos, why)) return Fail(why, "allocation extent: " + why);
        View d(block);
        why = TagProblem(d, r.at.block, {L::id::kAllocationExtent});
        if (!why.empty()) return Fail(why, "allocation extent: " + why);
        std::uint64_t length = d.le32(L::aed::kAllocationLength);
        if (!d.has(L::aed::kDescriptors, length)) return Fail(why, "allocation extent: length past its block");
        auto next = d.bytes(L::aed::kDescriptors, length);
        list.assign(next.begin(), next.end());
        v = View(list);
        at = 0;
    }
    return true;
}

void AppendZeros(std::vector<Extent>& out, std::uint64_t n) {
    if (!out.empty() && !out.back().recorded) out.back().bytes += n;
    else out.push_back({0, n, false});
}

// Extents beyond the size are ignored; a size beyond the extents reads as
// zeros, as an unrecorded tail.
bool VolumeReader::mapData(FileInfo& fi, std::string& why) const {
    std::uint64_t total = 0;
    std::size_t used = 0;
    for (; used < fi.raw.size() && total < fi.size; ++used) {
        RawExtent& r = fi.raw[used];
        r.bytes = std::min(r.bytes, fi.size - total);
        if (r.type != L::ExtentType::Recorded) AppendZeros(fi.extents, r.bytes);
        else if (!mapExtent(r.at, r.bytes, fi.extents, why)) return false;
        total += r.bytes;
    }
    fi.raw.resize(used);
    if (total < fi.size) {
        AppendZeros(fi.extents, fi.size - total);
        fi.raw.push_back({{}, fi.size - total, L::ExtentType::Unallocated});
    }
    return true;
}

bool VolumeReader::readData(const std::vector<Extent>& extents, const std::vector<std::uint64_t>& starts,
                            std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::size_t i = std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin();
    for (std::size_t done = 0; done < out.size(); ++i) {
        if (i == 0 || i > extents.size()) return false;
        const Extent& e = extents[i - 1];
        std::uint64_t within = offset + done - starts[i - 1];
        if (within >= e.bytes) return false;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(e.bytes - within, out.size() - done));
        if (!e.recorded) std::memset(out.data() + done, 0, n);
        else if (!readExact(e.position + within, out.data() + done, n)) return false;
        done += n;
    }
    return true;
}

Entry MakeEntry(FileInfo& fi, std::string name, std::uint32_t parent, bool hidden) {
    Entry e;
    e.name = std::move(name);
    e.parent = parent;
    e.directory = fi.fileType == L::fileType::kDirectory;
    e.hidden = hidden;
    e.fileType = fi.fileType;
    e.size = fi.size;
    e.mtime = fi.mtime;
    e.gmtOffsetMinutes = fi.offset;
    e.permissions = fi.permissions;
    e.extents = std::move(fi.extents);
    e.embedded = std::move(fi.embedded);
    e.entryPosition = fi.position;
    return e;
}

bool VolumeReader::readTree(Address root) {
    FileInfo fi;
    std::string why;
    if (!readFileEntry(root, fi, why)) return fail("root directory: " + why);
    if (fi.fileType != L::fileType::kDirectory) return fail("root directory: its entry is not a directory");
    if (fi.size > kMaxDirectoryBytes) return fail("root directory too large");
    m_visitedDirectories.insert(Key(fi.at));
    m_jobs.push_back({0, 0, fi.at, std::move(fi.raw)});
    m_out.entries.push_back(MakeEntry(fi, {}, 0, false));
    while (!m_jobs.empty()) {
        DirectoryJob job = std::move(m_jobs.front());
        m_jobs.pop_front();
        if (!listDirectory(job)) return false;
    }
    return true;
}

bool VolumeReader::fetch(const Entry& dir, Window& w, std::uint64_t offset, std::size_t n, View& out) {
    if (offset > dir.size || n > dir.size - offset) return false;
    if (!dir.extents.empty() || dir.embedded.empty()) {
        if (offset < w.start || offset + n > w.start + w.bytes.size()) {
            std::uint64_t length = std::min<std::uint64_t>(dir.size - offset, std::max(kDirectoryChunk, n));
            m_directoryBytesRead += length;
            if (m_directoryBytesRead > m_imageBytes + m_imageBytes / 8 + kDirectoryReadSlack) {
                m_error = "directories hold more data than the image: overlapping or looping directories";
                return false;
            }
            w.start = offset;
            w.bytes.resize(length);
            if (!readData(dir.extents, w.extentStarts, offset, w.bytes)) return false;
        }
        out = View(w.bytes).sub(offset - w.start, n);
        return true;
    }
    out = View(dir.embedded).sub(offset, n);
    return true;
}

std::uint32_t VolumeReader::fidLocation(const DirectoryJob& job, const Window& w, std::uint64_t offset) const {
    if (w.rawStarts.empty()) return job.at.block;  // embedded in the directory's own entry
    std::size_t i = std::upper_bound(w.rawStarts.begin(), w.rawStarts.end(), offset) - w.rawStarts.begin() - 1;
    return static_cast<std::uint32_t>(job.raw[i].at.block + (offset - w.rawStarts[i]) / m_bs);
}

bool VolumeReader::listDirectory(DirectoryJob& job) {
    const Entry dir = m_out.entries[job.entry];  // copied: the vector grows while listing
    Window w;
    if (!dir.extents.empty() || dir.embedded.empty()) {
        for (std::uint64_t sum = 0; const Extent& e : dir.extents) w.extentStarts.push_back(std::exchange(sum, sum + e.bytes));
        for (std::uint64_t sum = 0; const RawExtent& r : job.raw) w.rawStarts.push_back(std::exchange(sum, sum + r.bytes));
    }
    // Room for the listing up front, but no more than a claimed size can cost.
    std::size_t wanted = m_out.entries.size() + std::min<std::uint64_t>(dir.size / kMinFidBytes, kReserveStep);
    if (wanted > m_out.entries.capacity()) m_out.entries.reserve(std::max(wanted, 2 * m_out.entries.capacity()));
    for (std::uint64_t offset = 0; offset + L::fid::kImplementationUse <= dir.size;) {
        View head, fid;
        if (!fetch(dir, w, offset, L::fid::kImplementationUse, head)) {
            if (!m_error.empty()) return false;
            diagnose(pathOf(job.entry) + ": listing stops at byte " + std::to_string(offset) + ": unreadable");
            return true;
        }
        std::uint64_t length = L::fid::kImplementationUse + head.le16(L::fid::kImplementationUseLength) +
                               head.u8(L::fid::kIdentifierLength);
        std::uint64_t padded = std::min<std::uint64_t>((length + 3) & ~std::uint64_t(3), dir.size - offset);
        std::string why = "entry runs past the end of the directory";
        if (length <= padded && fetch(dir, w, offset, padded, fid))
            why = TagProblem(fid, fidLocation(job, w, offset), {L::id::kFileIdentifier});
        if (!m_error.empty()) return false;
        if (!why.empty()) {
            diagnose(pathOf(job.entry) + ": listing stops at byte " + std::to_string(offset) + ": " + why);
            return true;
        }
        if (!addChild(job, fid)) return false;
        offset += padded;
    }
    return true;
}

bool VolumeReader::addChild(const DirectoryJob& job, View fid) {
    std::uint8_t traits = fid.u8(L::fid::kCharacteristics);
    if (traits & (L::fid::kDeleted | L::fid::kParent)) return true;
    std::string name, why;
    auto skip = [&](const std::string& child, const std::string& problem) {
        std::string dir = pathOf(job.entry);
        diagnose((child.empty() ? dir : (dir == "/" ? "" : dir) + "/" + child) + ": " + problem);
        return true;
    };
    auto nameBytes = fid.bytes(L::fid::kImplementationUse + fid.le16(L::fid::kImplementationUseLength),
                               fid.u8(L::fid::kIdentifierLength));
    if (!DecodeName(nameBytes, name) || !UsableName(name)) return skip({}, "entry with an unreadable name skipped");
    FileInfo fi;
    if (!readFileEntry(LongAdAddress(fid, L::fid::kIcb), fi, why))
        return m_error.empty() ? skip(name, why + "; skipped") : false;
    m_extentsListed += fi.extents.size();
    if (m_extentsListed > m_imageBytes / L::shortAd::kSize + kSharedAllocationSlack) {
        m_error = "extents listed exceed the image: entries share them too often";
        return false;
    }
    bool directory = fi.fileType == L::fileType::kDirectory;
    if (directory && job.depth + 1 > kMaxDepth) return skip(name, "directories nested too deep; skipped");
    if (directory && fi.size > kMaxDirectoryBytes) return skip(name, "directory too large; skipped");
    if (directory && !m_visitedDirectories.insert(Key(fi.at)).second)
        return skip(name, "refers to a directory already listed; skipped");
    if (m_out.entries.size() >= kMaxEntries) {
        m_error = "more than " + std::to_string(kMaxEntries) + " entries";
        return false;
    }
    auto index = static_cast<std::uint32_t>(m_out.entries.size());
    if (directory) m_jobs.push_back({index, job.depth + 1, fi.at, std::move(fi.raw)});
    m_out.entries.push_back(MakeEntry(fi, std::move(name), job.entry, traits & L::fid::kHidden));
    return true;
}

std::string VolumeReader::pathOf(std::uint32_t index) const {
    std::vector<const std::string*> parts;
    for (std::uint32_t i = index, guard = 0; i != 0 && guard <= kMaxDepth; i = m_out.entries[i].parent, ++guard)
        parts.push_back(&m_out.entries[i].name);
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) path += "/" + **it;
    return path.empty() ? "/" : path;
}

}  // namespace

std::uint16_t Crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc) {
    for (std::uint8_t b : bytes) crc = static_cast<std::uint16_t>(crc << 8 ^ kCrcTable[(crc >> 8 ^ b) & 0xFF]);
    return crc;
}

bool DecodeName(std::span<const std::uint8_t> compressed, std::string& utf8) {
    utf8.clear();
    if (compressed.empty()) return false;
    auto text = compressed.subspan(1);
    if (compressed[0] == L::cs0::k8Bit) {
        for (std::uint8_t c : text) {
            if (c == 0) return false;
            AppendUtf8(c, utf8);
        }
        return true;
    }
    if (compressed[0] != L::cs0::k16Bit || text.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        std::uint32_t unit = std::uint32_t(text[i]) << 8 | text[i + 1];
        if (unit == 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 3 >= text.size()) return false;
            std::uint32_t low = std::uint32_t(text[i + 2]) << 8 | text[i + 3];
            if (low < 0xDC00 || low > 0xDFFF) return false;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        AppendUtf8(unit, utf8);
    }
    return true;
}

bool DecodeTimestamp(std::span<const std::uint8_t> stamp, std::int64_t& seconds, std::int16_t& offsetMinutes) {
    namespace T = L::timestamp;
    View v(stamp);
    seconds = 0;
    offsetMinutes = 0;
    if (!v.has(0, T::kSize)) return false;
    auto year = static_cast<std::int16_t>(v.le16(T::kYear));
    unsigned month = v.u8(T::kMonth), day = v.u8(T::kDay);
    unsigned hour = v.u8(T::kHour), minute = v.u8(T::kMinute), second = v.u8(T::kSecond);
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return false;
    std::uint16_t typeAndZone = v.le16(T::kTypeAndTimezone);
    int zone = typeAndZone & 0x0FFF;
    if (zone & 0x0800) zone -= 0x1000;
    if (typeAndZone >> 12 == T::kTypeLocal && zone != T::kUnspecifiedOffset && zone >= -1440 && zone <= 1440)
        offsetMinutes = static_cast<std::int16_t>(zone);
    seconds = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offsetMinutes * 60;
    return true;
}

std::uint32_t PosixMode(std::uint32_t permissions, std::uint16_t icbFlags) {
    std::uint32_t mode = 0;
    // Each class holds execute, write, read, change-attributes, delete.
    for (int cls = 0; cls < 3; ++cls) mode |= (permissions >> (5 * cls) & 7) << (3 * cls);
    if (icbFlags & L::icb::kFlagSetuid) mode |= 04000;
    if (icbFlags & L::icb::kFlagSetgid) mode |= 02000;
    if (icbFlags & L::icb::kFlagSticky) mode |= 01000;
    return mode;
}

bool ReadVolume(const Reader& read, std::uint64_t imageBytes, Volume& out, std::string& error) {
    out = Volume{};
    error.clear();
    try {
        VolumeReader reader(read, imageBytes, out);
        if (reader.run()) return true;
        error = reader.error();
    } catch (const std::exception& e) {
        error = std::string("UDF volume unreadable: ") + e.what();
    } catch (...) {
        error = "UDF volume unreadable";
    }
    Volume failed;  // nothing half-read survives, only what went wrong on the way
    failed.diagnostics = std::move(out.diagnostics);
    out = std::move(failed);
    return false;
}

bool HasUdfSignature(const Reader& read, std::uint64_t imageBytes) {
    bool beginning = false;
    for (std::size_t slot = 0; slot < kRecognitionSlots; ++slot) {
        std::uint64_t pos = L::kRecognitionStart + slot * L::kRecognitionStride;
        std::array<std::uint8_t, 6> d{};
        if (pos + d.size() > imageBytes) return false;
        try {
            if (read(pos, d.data(), d.size()) != d.size()) return false;
        } catch (...) {
            return false;
        }
        std::string id(d.begin() + 1, d.end());
        if (id == "BEA01") beginning = true;
        else if (id == "NSR02" || id == "NSR03") return beginning;
        else if (id == "TEA01") return false;
        else if (id != "CD001" && id != "CDW02" && id != "BOOT2" && !IsBlank(d)) return false;
    }
    return false;
}

}  // namespace orv::isodoc::udf
