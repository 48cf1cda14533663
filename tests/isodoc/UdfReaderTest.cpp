#include "isodoc/UdfReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "common/Fixtures.h"

using namespace orv::isodoc::udf;
namespace L = orv::isodoc::udf::layout;
using orv::test::Bytes;
using orv::test::HaveTool;
using orv::test::ReadFile;
using orv::test::RunCommand;
using orv::test::ShellQuote;
using orv::test::TempDir;
using orv::test::WriteFile;

namespace {

constexpr std::uint32_t kBs = 2048;

Reader MemoryReader(const Bytes& image) {
    return [&image](std::uint64_t offset, void* out, std::size_t count) -> std::size_t {
        if (offset >= image.size()) return 0;
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, image.size() - offset));
        std::copy_n(image.begin() + static_cast<std::ptrdiff_t>(offset), n, static_cast<std::uint8_t*>(out));
        return n;
    };
}

// Reads an image file in place rather than loading it.
Reader FileReader(std::ifstream& in) {
    return [&in](std::uint64_t offset, void* out, std::size_t count) -> std::size_t {
        in.clear();
        in.seekg(static_cast<std::streamoff>(offset));
        in.read(static_cast<char*>(out), static_cast<std::streamsize>(count));
        return static_cast<std::size_t>(in.gcount());
    };
}

struct Read {
    bool ok = false;
    Volume volume;
    std::string error;
};
Read ReadImage(const Bytes& image) {
    Read r;
    r.ok = ReadVolume(MemoryReader(image), image.size(), r.volume, r.error);
    return r;
}

std::string PathOf(const Volume& v, std::uint32_t i) {
    std::string path;
    for (; i != 0; i = v.entries[i].parent) path = "/" + v.entries[i].name + path;
    return path.empty() ? "/" : path;
}
const Entry* Find(const Volume& v, const std::string& path) {
    for (std::uint32_t i = 0; i < v.entries.size(); ++i)
        if (PathOf(v, i) == path) return &v.entries[i];
    return nullptr;
}
Bytes DataOf(const Bytes& image, const Entry& e) {
    if (e.extents.empty()) return e.embedded;
    Bytes out;
    for (const Extent& x : e.extents) {
        if (x.recorded) out.insert(out.end(), image.begin() + x.position, image.begin() + x.position + x.bytes);
        else out.resize(out.size() + x.bytes, 0);
    }
    return out;
}
bool Mentions(const Volume& v, const std::string& text) {
    return std::any_of(v.diagnostics.begin(), v.diagnostics.end(),
                       [&](const std::string& d) { return d.find(text) != std::string::npos; });
}

void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = v & 0xFF;
    b[at + 1] = v >> 8;
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
void Put64(Bytes& b, std::size_t at, std::uint64_t v) {
    Put32(b, at, v & 0xFFFFFFFF);
    Put32(b, at + 4, v >> 32);
}
std::uint16_t Get16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
std::uint32_t Get32(const Bytes& b, std::size_t at) { return Get16(b, at) | std::uint32_t(Get16(b, at + 2)) << 16; }

// Recomputes a descriptor's CRC (over its recorded CRC length) and checksum,
// so a patched field is the only damage.
void Reseal(Bytes& b, std::size_t at) {
    std::uint16_t length = Get16(b, at + L::tag::kCrcLength);
    Put16(b, at + L::tag::kCrc, Crc16(std::span(b).subspan(at + L::tag::kSize, length)));
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < L::tag::kSize; ++i)
        if (i != L::tag::kChecksum) sum = static_cast<std::uint8_t>(sum + b[at + i]);
    b[at + L::tag::kChecksum] = sum;
}
void Seal(Bytes& b, std::size_t at, std::uint16_t id, std::uint32_t location, std::size_t length) {
    Put16(b, at + L::tag::kIdentifier, id);
    Put16(b, at + L::tag::kVersion, 3);
    Put16(b, at + L::tag::kCrcLength, static_cast<std::uint16_t>(length - L::tag::kSize));
    Put32(b, at + L::tag::kLocation, location);
    Reseal(b, at);
}

// OSTA compressed Unicode, 8-bit when every unit fits.
Bytes Cs0(const std::u16string& name) {
    bool wide = std::any_of(name.begin(), name.end(), [](char16_t c) { return c > 0xFF; });
    Bytes out{wide ? L::cs0::k16Bit : L::cs0::k8Bit};
    for (char16_t c : name) {
        if (wide) out.push_back(static_cast<std::uint8_t>(c >> 8));
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
    }
    return out;
}

std::array<std::uint8_t, 12> Stamp(int year, int month, int day, int h, int m, int s, int zoneMinutes) {
    std::array<std::uint8_t, 12> t{};
    std::uint16_t typeAndZone = static_cast<std::uint16_t>(L::timestamp::kTypeLocal << 12 | (zoneMinutes & 0x0FFF));
    t[0] = typeAndZone & 0xFF;
    t[1] = typeAndZone >> 8;
    t[2] = year & 0xFF;
    t[3] = static_cast<std::uint8_t>(year >> 8);
    t[4] = static_cast<std::uint8_t>(month);
    t[5] = static_cast<std::uint8_t>(day);
    t[6] = static_cast<std::uint8_t>(h);
    t[7] = static_cast<std::uint8_t>(m);
    t[8] = static_cast<std::uint8_t>(s);
    return t;
}
constexpr std::int64_t kLeapDayNoonUtc = 1582979696;  // 2020-02-29 12:34:56 UTC

// A small volume laid out by hand: recognition sequence, anchors, both
// descriptor sequences, one partition from sector 300, a file set at ICB
// block 0 and a root at ICB block 1. With `metadata` the ICBs live in a
// metadata partition (UDF 2.50, extended entries) whose file spans two
// runs of the physical partition: metadata blocks 0-15 are physical
// 32-47, blocks 16-63 are physical 100-147.
class Built {
public:
    static constexpr std::uint32_t kStart = 300;
    Bytes img;
    bool metadata;

    explicit Built(bool withMetadata, std::uint32_t sectors = 1024) : img(sectors * std::size_t(kBs)), metadata(withMetadata) {
        for (auto [sector, id] : {std::pair{16, "BEA01"}, {17, metadata ? "NSR03" : "NSR02"}, {18, "TEA01"}}) {
            std::copy_n(id, 5, img.begin() + sector * kBs + 1);
            img[sector * kBs + 6] = 1;
        }
        for (std::uint32_t first : {32u, 48u}) writeSequence(first, sectors);
        for (std::uint32_t anchor : {256u, sectors - 1}) {
            std::size_t at = std::size_t(anchor) * kBs;
            Put32(img, at + L::avdp::kMainSequence, 16 * kBs);
            Put32(img, at + L::avdp::kMainSequence + 4, 32);
            Put32(img, at + L::avdp::kReserveSequence, 16 * kBs);
            Put32(img, at + L::avdp::kReserveSequence + 4, 48);
            Seal(img, at, L::id::kAnchor, anchor, 512);
        }
        if (metadata) {
            Bytes runs = shortAd(32, 16 * kBs);
            Bytes second = shortAd(100, 48 * kBs);
            runs.insert(runs.end(), second.begin(), second.end());
            for (std::uint32_t block : {0u, 1u})
                writeEntry(physicalPos(block), block, block ? L::fileType::kMetadataMirror : L::fileType::kMetadata,
                           64 * kBs, L::AllocationType::Short, runs);
        }
        std::size_t fsd = icbPos(0);
        Put32(img, fsd + L::fsd::kRootIcb, kBs);
        Put32(img, fsd + L::fsd::kRootIcb + L::longAd::kBlock, 1);
        Put16(img, fsd + L::fsd::kRootIcb + L::longAd::kPartition, icbRef());
        Seal(img, fsd, L::id::kFileSet, 0, 512);
    }

    std::uint16_t icbRef() const { return metadata ? 1 : 0; }
    std::size_t physicalPos(std::uint32_t block) const { return (std::size_t(kStart) + block) * kBs; }
    std::size_t icbPos(std::uint32_t icb) const {
        if (!metadata) return physicalPos(icb);
        return physicalPos(icb < 16 ? 32 + icb : 100 + icb - 16);
    }
    std::uint32_t newIcb() { return m_nextIcb++; }

    // Data in the physical partition; returns where it went.
    std::uint32_t store(const Bytes& data) {
        std::uint32_t block = m_nextData;
        std::copy(data.begin(), data.end(), img.begin() + physicalPos(block));
        m_nextData += static_cast<std::uint32_t>((data.size() + kBs - 1) / kBs);
        return block;
    }
    static Bytes shortAd(std::uint32_t block, std::uint32_t length, L::ExtentType type = L::ExtentType::Recorded) {
        Bytes b(L::shortAd::kSize);
        Put32(b, 0, length | std::uint32_t(type) << L::kExtentTypeShift);
        Put32(b, L::shortAd::kPosition, block);
        return b;
    }
    // Data descriptors: long ones into the physical partition when the ICBs
    // are elsewhere.
    Bytes dataAd(std::uint32_t block, std::uint32_t length, L::ExtentType type = L::ExtentType::Recorded) const {
        if (!metadata) return shortAd(block, length, type);
        Bytes b(L::longAd::kSize);
        Put32(b, 0, length | std::uint32_t(type) << L::kExtentTypeShift);
        Put32(b, L::longAd::kBlock, block);
        return b;
    }
    L::AllocationType dataAdType() const { return metadata ? L::AllocationType::Long : L::AllocationType::Short; }

    void writeEntry(std::size_t at, std::uint32_t location, std::uint8_t type, std::uint64_t size,
                    L::AllocationType ads, const Bytes& descriptors,
                    std::array<std::uint8_t, 12> mtime = Stamp(2020, 2, 29, 12, 34, 56, 0)) {
        bool ext = metadata;
        std::size_t base = ext ? L::efe::kExtendedAttributes : L::fe::kExtendedAttributes;
        img[at + L::icb::kStrategy] = 4;
        img[at + L::icb::kFileType] = type;
        Put16(img, at + L::icb::kFlags, static_cast<std::uint16_t>(ads));
        Put32(img, at + L::fe::kPermissions, type == L::fileType::kDirectory ? 0x1CA5 : 0x1884);
        Put64(img, at + L::fe::kInformationLength, size);
        std::copy(mtime.begin(), mtime.end(), img.begin() + at + (ext ? L::efe::kModificationTime : L::fe::kModificationTime));
        Put32(img, at + (ext ? L::efe::kAllocationLength : L::fe::kAllocationLength), static_cast<std::uint32_t>(descriptors.size()));
        std::copy(descriptors.begin(), descriptors.end(), img.begin() + at + base);
        Seal(img, at, ext ? L::id::kExtendedFileEntry : L::id::kFileEntry, location, base + descriptors.size());
    }
    void entry(std::uint32_t icb, std::uint8_t type, std::uint64_t size, L::AllocationType ads, const Bytes& descriptors,
               std::array<std::uint8_t, 12> mtime = Stamp(2020, 2, 29, 12, 34, 56, 0)) {
        writeEntry(icbPos(icb), icb, type, size, ads, descriptors, mtime);
    }
    void file(std::uint32_t icb, const Bytes& data) {
        entry(icb, L::fileType::kFile, data.size(), dataAdType(), dataAd(store(data), static_cast<std::uint32_t>(data.size())));
    }

    Bytes fid(const std::u16string& name, std::uint32_t icb, std::uint8_t traits = 0) const {
        Bytes id = name.empty() ? Bytes{} : Cs0(name);
        Bytes f((L::fid::kImplementationUse + id.size() + 3) & ~std::size_t(3));
        Put16(f, L::fid::kVersion, 1);
        f[L::fid::kCharacteristics] = traits;
        f[L::fid::kIdentifierLength] = static_cast<std::uint8_t>(id.size());
        Put32(f, L::fid::kIcb, kBs);
        Put32(f, L::fid::kIcb + L::longAd::kBlock, icb);
        Put16(f, L::fid::kIcb + L::longAd::kPartition, icbRef());
        std::copy(id.begin(), id.end(), f.begin() + L::fid::kImplementationUse);
        return f;
    }
    // Seals each identifier with the block its tag starts in.
    static void sealFids(Bytes& data, const std::function<std::uint32_t(std::size_t)>& blockAt) {
        for (std::size_t at = 0; at < data.size();) {
            std::size_t length = L::fid::kImplementationUse + Get16(data, at + L::fid::kImplementationUseLength) +
                                 data[at + L::fid::kIdentifierLength];
            Seal(data, at, L::id::kFileIdentifier, blockAt(at), length);
            at += (length + 3) & ~std::size_t(3);
        }
    }
    static Bytes join(const std::vector<Bytes>& parts) {
        Bytes all;
        for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
    void embeddedDirectory(std::uint32_t icb, const std::vector<Bytes>& fids) {
        Bytes data = join(fids);
        sealFids(data, [&](std::size_t) { return icb; });
        entry(icb, L::fileType::kDirectory, data.size(), L::AllocationType::Embedded, data);
    }
    void directory(std::uint32_t icb, const std::vector<Bytes>& fids) {
        Bytes data = join(fids);
        std::uint32_t block = m_nextData;
        sealFids(data, [&](std::size_t at) { return block + static_cast<std::uint32_t>(at / kBs); });
        store(data);
        entry(icb, L::fileType::kDirectory, data.size(), dataAdType(), dataAd(block, static_cast<std::uint32_t>(data.size())));
    }

private:
    void writeSequence(std::uint32_t first, std::uint32_t sectors) {
        std::size_t pd = std::size_t(first) * kBs, lvd = pd + kBs, td = lvd + kBs;
        Put16(img, pd + L::pd::kNumber, 0);
        std::copy_n("+NSR03", 6, img.begin() + pd + L::pd::kContents + 1);
        Put32(img, pd + L::pd::kStart, kStart);
        Put32(img, pd + L::pd::kLength, sectors - kStart - 1);
        Seal(img, pd, L::id::kPartition, first, 512);

        Bytes name = Cs0(u"BuiltVolume");
        std::copy(name.begin(), name.end(), img.begin() + lvd + L::lvd::kIdentifier);
        img[lvd + L::lvd::kIdentifier + L::lvd::kIdentifierSize - 1] = static_cast<std::uint8_t>(name.size());
        Put32(img, lvd + L::lvd::kBlockSize, kBs);
        std::copy_n("*OSTA UDF Compliant", 19, img.begin() + lvd + L::lvd::kDomain + 1);
        Put16(img, lvd + L::lvd::kDomainRevision, metadata ? 0x0250 : 0x0102);
        Put32(img, lvd + L::lvd::kContentsUse, kBs);
        Put16(img, lvd + L::lvd::kContentsUse + L::longAd::kPartition, icbRef());
        std::size_t map = lvd + L::lvd::kMaps;
        img[map] = 1;
        img[map + 1] = L::pmap::kType1Size;
        Put16(img, map + 2, 1);
        if (metadata) {
            std::size_t m = map + L::pmap::kType1Size;
            img[m] = 2;
            img[m + 1] = L::pmap::kType2Size;
            std::copy_n("*UDF Metadata Partition", 23, img.begin() + m + L::pmap::kType2Identifier + 1);
            Put16(img, m + L::pmap::kType2Number - 2, 1);
            Put32(img, m + L::pmap::kMetadataFile, 0);
            Put32(img, m + L::pmap::kMetadataMirrorFile, 1);
            Put32(img, m + L::pmap::kMetadataBitmapFile, 0xFFFFFFFF);
        }
        Put32(img, lvd + L::lvd::kMapTableLength, L::pmap::kType1Size + (metadata ? L::pmap::kType2Size : 0));
        Put32(img, lvd + L::lvd::kMapCount, metadata ? 2 : 1);
        Seal(img, lvd, L::id::kLogicalVolume, first + 1, L::lvd::kMaps + 70);
        Seal(img, td, L::id::kTerminating, first + 2, 512);
    }

    std::uint32_t m_nextIcb = 2;
    std::uint32_t m_nextData = 200;
};

Bytes Pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed + (i >> 11));
    return b;
}

}  // namespace

// ---------------------------------------------------------------------------
// Pieces

TEST(UdfPieces, CrcMatchesPublishedCheckValueInOneGoAndInChunks) {
    const std::string text = "123456789";
    Bytes b(text.begin(), text.end());
    EXPECT_EQ(Crc16(b), 0x31C3);  // CRC-16/XMODEM check value
    EXPECT_EQ(Crc16(std::span(b).subspan(4), Crc16(std::span(b).first(4))), 0x31C3);
}

TEST(UdfPieces, NamesDecodeFromCompressedUnicode) {
    struct Case {
        Bytes in;
        bool ok;
        std::string out;
    };
    const Case cases[] = {
        {{8, 'a', '.', 't', 'x', 't'}, true, "a.txt"},
        {{8, 'c', 'a', 'f', 0xE9}, true, "caf\xC3\xA9"},
        {{16, 0x65, 0xE5, 0x67, 0x2C}, true, "\xE6\x97\xA5\xE6\x9C\xAC"},
        {{16, 0xD8, 0x3D, 0xDE, 0x00}, true, "\xF0\x9F\x98\x80"},  // surrogate pair
        {{8}, true, ""},
        {{16, 0xDE, 0x00}, false, ""},        // low surrogate alone
        {{16, 0xD8, 0x3D, 0x00, 0x41}, false, ""},
        {{16, 0x00, 0x41, 0x00}, false, ""},  // odd length
        {{8, 'a', 0}, false, ""},
        {{254, 'a'}, false, ""},
        {{255, 0, 'a'}, false, ""},
        {{0, 'a'}, false, ""},
        {{}, false, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(DecodeName(c.in, out), c.ok) << testing::PrintToString(c.in);
        if (c.ok) {
            EXPECT_EQ(out, c.out);
        }
    }
}

TEST(UdfPieces, TimestampsCarryTheirZone) {
    struct Case {
        std::array<std::uint8_t, 12> stamp;
        bool ok;
        std::int64_t seconds;
        std::int16_t zone;
    };
    auto unspecified = Stamp(2020, 2, 29, 12, 34, 56, L::timestamp::kUnspecifiedOffset);
    auto utcType = Stamp(2020, 2, 29, 12, 34, 56, 120);
    utcType[1] &= 0x0F;  // type 0: the time is UTC whatever the zone field says
    const Case cases[] = {
        {Stamp(2020, 2, 29, 12, 34, 56, 0), true, kLeapDayNoonUtc, 0},
        {Stamp(2020, 2, 29, 21, 34, 56, 540), true, kLeapDayNoonUtc, 540},
        {Stamp(2020, 2, 29, 7, 34, 56, -300), true, kLeapDayNoonUtc, -300},
        {unspecified, true, kLeapDayNoonUtc, 0},
        {utcType, true, kLeapDayNoonUtc, 0},
        {Stamp(1969, 12, 31, 23, 59, 59, 0), true, -1, 0},
        {Stamp(2020, 13, 1, 0, 0, 0, 0), false, 0, 0},
        {Stamp(2020, 1, 1, 24, 0, 0, 0), false, 0, 0},
        {{}, false, 0, 0},
    };
    for (const Case& c : cases) {
        std::int64_t seconds = 7;
        std::int16_t zone = 7;
        EXPECT_EQ(DecodeTimestamp(c.stamp, seconds, zone), c.ok) << testing::PrintToString(c.stamp);
        EXPECT_EQ(seconds, c.seconds);
        EXPECT_EQ(zone, c.zone);
    }
}

TEST(UdfPieces, PermissionsBecomePosixModes) {
    EXPECT_EQ(PosixMode(0x1CA5, 0), 0755u);  // owner rwx, group r-x, other r-x
    EXPECT_EQ(PosixMode(0x1884, 0), 0644u);
    EXPECT_EQ(PosixMode(0x7FFF, 0), 0777u);  // change-attribute and delete bits have no mode bit
    EXPECT_EQ(PosixMode(0, L::icb::kFlagSetuid | L::icb::kFlagSetgid | L::icb::kFlagSticky), 07000u);
}

// ---------------------------------------------------------------------------
// Hand-built volumes

class UdfBuiltLayout : public testing::TestWithParam<bool> {};

TEST_P(UdfBuiltLayout, ReadsEveryKindOfEntry) {
    Built b(GetParam());
    const Bytes data = Pattern(5000, 1), head = Pattern(kBs, 2);
    std::uint32_t readme = b.newIcb(), bin = b.newIcb(), sparse = b.newIcb(), wide = b.newIcb(), hidden = b.newIcb(),
                  sub = b.newIcb(), inner = b.newIcb();
    b.entry(readme, L::fileType::kFile, 5, L::AllocationType::Embedded, {'h', 'e', 'l', 'l', 'o'});
    b.file(bin, data);
    b.file(wide, {'w'});
    b.file(hidden, {});
    // Over 4 GiB: one recorded block, allocated-only extents, then a tail
    // beyond every extent.
    constexpr std::uint64_t kSparseSize = (5ull << 30) + 10;
    Bytes ads = b.dataAd(b.store(head), kBs);
    for (int i = 0; i < 4; ++i) {
        Bytes gap = b.dataAd(0, 0x3FFFF800, L::ExtentType::AllocatedOnly);
        ads.insert(ads.end(), gap.begin(), gap.end());
    }
    b.entry(sparse, L::fileType::kFile, kSparseSize, b.dataAdType(), ads);
    b.entry(inner, L::fileType::kFile, 2, L::AllocationType::Embedded, {'i', 'n'},
            Stamp(2020, 2, 29, 7, 34, 56, -300));
    b.directory(sub, {b.fid({}, 1, L::fid::kParent), b.fid(u"inner.txt", inner)});
    b.embeddedDirectory(1, {b.fid({}, 1, L::fid::kParent), b.fid(u"readme.txt", readme), b.fid(u"data.bin", bin),
                            b.fid(u"gone.txt", bin, L::fid::kDeleted), b.fid(u"sparse.img", sparse),
                            b.fid(u"\u65E5\u672C", wide), b.fid(u".hidden", hidden, L::fid::kHidden),
                            b.fid(u"sub", sub, L::fid::kDirectory)});

    Read r = ReadImage(b.img);
    ASSERT_TRUE(r.ok) << r.error;
    const Volume& v = r.volume;
    EXPECT_TRUE(v.diagnostics.empty()) << v.diagnostics.front();
    EXPECT_EQ(v.revision, GetParam() ? 0x0250 : 0x0102);
    EXPECT_EQ(v.volumeId, "BuiltVolume");
    EXPECT_EQ(v.partitionStart, Built::kStart * kBs);
    std::vector<std::string> paths;
    for (std::uint32_t i = 0; i < v.entries.size(); ++i) paths.push_back(PathOf(v, i));
    EXPECT_EQ(paths, (std::vector<std::string>{"/", "/readme.txt", "/data.bin", "/sparse.img", "/\xE6\x97\xA5\xE6\x9C\xAC",
                                               "/.hidden", "/sub", "/sub/inner.txt"}));
    ASSERT_EQ(v.entries.size(), paths.size());

    const Entry& root = v.entries[0];
    EXPECT_TRUE(root.directory);
    EXPECT_EQ(root.permissions, 0755u);
    EXPECT_EQ(root.entryPosition, b.icbPos(1));
    EXPECT_EQ(Find(v, "/readme.txt")->embedded, (Bytes{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_TRUE(Find(v, "/readme.txt")->extents.empty());
    EXPECT_EQ(DataOf(b.img, *Find(v, "/data.bin")), data);
    EXPECT_EQ(Find(v, "/data.bin")->permissions, 0644u);
    EXPECT_EQ(Find(v, "/data.bin")->mtime, kLeapDayNoonUtc);
    EXPECT_TRUE(Find(v, "/.hidden")->hidden);
    EXPECT_FALSE(Find(v, "/data.bin")->hidden);

    const Entry& big = *Find(v, "/sparse.img");
    EXPECT_EQ(big.size, kSparseSize);
    ASSERT_EQ(big.extents.size(), 2u);
    EXPECT_TRUE(big.extents[0].recorded);
    EXPECT_EQ(big.extents[0].bytes, kBs);
    EXPECT_EQ(Bytes(b.img.begin() + big.extents[0].position, b.img.begin() + big.extents[0].position + kBs), head);
    EXPECT_FALSE(big.extents[1].recorded);
    EXPECT_EQ(big.extents[1].bytes, kSparseSize - kBs);

    const Entry& in = *Find(v, "/sub/inner.txt");
    EXPECT_TRUE(Find(v, "/sub")->directory);
    EXPECT_FALSE(Find(v, "/sub")->extents.empty());
    EXPECT_EQ(in.mtime, kLeapDayNoonUtc);
    EXPECT_EQ(in.gmtOffsetMinutes, -300);
    EXPECT_EQ(in.embedded, (Bytes{'i', 'n'}));
}

INSTANTIATE_TEST_SUITE_P(PhysicalAndMetadata, UdfBuiltLayout, testing::Bool(),
                         [](const auto& info) { return info.param ? "MetadataPartition250" : "Physical102"; });

TEST(UdfBuilt, AllocationExtentDescriptorsContinueTheList) {
    Built b(false);
    const Bytes data = Pattern(3 * kBs, 3);
    std::uint32_t first = b.store(Bytes(data.begin(), data.begin() + kBs));
    b.store(Bytes(kBs, 0xEE));  // a gap, so the pieces stay separate extents
    std::uint32_t second = b.store(Bytes(data.begin() + kBs, data.begin() + 2 * kBs));
    b.store(Bytes(kBs, 0xEE));
    std::uint32_t third = b.store(Bytes(data.begin() + 2 * kBs, data.end()));
    std::uint32_t aed1 = b.newIcb(), aed2 = b.newIcb(), icb = b.newIcb();
    auto chainBlock = [&](std::uint32_t block, std::vector<Bytes> ads) {
        Bytes list = Built::join(ads);
        std::size_t at = b.icbPos(block);
        Put32(b.img, at + L::aed::kAllocationLength, static_cast<std::uint32_t>(list.size()));
        std::copy(list.begin(), list.end(), b.img.begin() + at + L::aed::kDescriptors);
        Seal(b.img, at, L::id::kAllocationExtent, block, L::aed::kDescriptors + list.size());
    };
    chainBlock(aed1, {Built::shortAd(second, kBs), Built::shortAd(aed2, kBs, L::ExtentType::Continuation)});
    chainBlock(aed2, {Built::shortAd(third, kBs)});
    b.entry(icb, L::fileType::kFile, data.size(), L::AllocationType::Short,
            Built::join({Built::shortAd(first, kBs), Built::shortAd(aed1, kBs, L::ExtentType::Continuation)}));
    b.embeddedDirectory(1, {b.fid(u"chain.bin", icb)});

    Read r = ReadImage(b.img);
    ASSERT_TRUE(r.ok) << r.error;
    const Entry* e = Find(r.volume, "/chain.bin");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->extents.size(), 3u);
    EXPECT_EQ(DataOf(b.img, *e), data);
}

TEST(UdfBuilt, IndirectEntriesLeadToTheCurrentEntry) {
    Built b(false);
    auto indirect = [&](std::uint32_t at, std::uint32_t target) {
        std::size_t pos = b.icbPos(at);
        Put32(b.img, pos + L::ie::kIndirectIcb, kBs);
        Put32(b.img, pos + L::ie::kIndirectIcb + L::longAd::kBlock, target);
        Seal(b.img, pos, L::id::kIndirectEntry, at, L::ie::kIndirectIcb + L::longAd::kSize);
    };
    // "a": the identifier names an indirect entry. "b": a write-once entry
    // whose following indirect entry names a newer one.
    std::uint32_t hop = b.newIcb(), a = b.newIcb(), old = b.newIcb(), next = b.newIcb(), current = b.newIcb();
    indirect(hop, a);
    b.entry(a, L::fileType::kFile, 1, L::AllocationType::Embedded, {'a'});
    b.entry(old, L::fileType::kFile, 3, L::AllocationType::Embedded, {'o', 'l', 'd'});
    Put16(b.img, b.icbPos(old) + L::icb::kStrategy, L::icb::kStrategyWithIndirect);
    Reseal(b.img, b.icbPos(old));
    indirect(next, current);
    b.entry(current, L::fileType::kFile, 3, L::AllocationType::Embedded, {'n', 'e', 'w'});
    b.embeddedDirectory(1, {b.fid(u"a", hop), b.fid(u"b", old)});

    Read r = ReadImage(b.img);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_NE(Find(r.volume, "/a"), nullptr);
    EXPECT_EQ(Find(r.volume, "/a")->embedded, (Bytes{'a'}));
    EXPECT_EQ(Find(r.volume, "/a")->entryPosition, b.icbPos(a));
    ASSERT_NE(Find(r.volume, "/b"), nullptr);
    EXPECT_EQ(Find(r.volume, "/b")->embedded, (Bytes{'n', 'e', 'w'}));
}

TEST(UdfBuilt, NestingDeeperThanTheLimitIsSkipped) {
    Built b(false, 2048);
    // The root, then directories 1 to 1001 levels below it, each holding the next.
    std::vector<std::uint32_t> icbs{1};
    while (icbs.size() <= 1001) icbs.push_back(b.newIcb());
    for (std::size_t i = 0; i < icbs.size(); ++i) {
        std::vector<Bytes> fids{b.fid({}, icbs[i ? i - 1 : 0], L::fid::kParent)};
        if (i + 1 < icbs.size()) fids.push_back(b.fid(u"d", icbs[i + 1], L::fid::kDirectory));
        b.embeddedDirectory(icbs[i], fids);
    }
    Read r = ReadImage(b.img);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.volume.entries.size(), 1001u);  // the root and 1000 levels below it
    EXPECT_TRUE(Mentions(r.volume, "nested too deep"));
}

TEST(UdfBuilt, LargeDirectoryListsInOrderAcrossReadChunks) {
    // 30000 identifiers of 48 bytes: more than one read chunk, split over
    // two separate runs of blocks.
    Built b(false, 2048);
    std::uint32_t file = b.newIcb();
    b.entry(file, L::fileType::kFile, 0, L::AllocationType::Embedded, {});
    std::vector<Bytes> fids{b.fid({}, 1, L::fid::kParent)};
    std::vector<std::string> names;
    for (int i = 0; i < 30000; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "f%05d", i);
        names.push_back(name);
        fids.push_back(b.fid(std::u16string(names.back().begin(), names.back().end()), file));
    }
    Bytes data = Built::join(fids);
    const std::uint32_t firstBlocks = 300, split = firstBlocks * kBs;
    const std::uint32_t one = 200, two = one + firstBlocks + 5;
    Built::sealFids(data, [&](std::size_t at) {
        return static_cast<std::uint32_t>(at < split ? one + at / kBs : two + (at - split) / kBs);
    });
    std::copy(data.begin(), data.begin() + split, b.img.begin() + b.physicalPos(one));
    std::copy(data.begin() + split, data.end(), b.img.begin() + b.physicalPos(two));
    b.entry(1, L::fileType::kDirectory, data.size(), L::AllocationType::Short,
            Built::join({Built::shortAd(one, split), Built::shortAd(two, static_cast<std::uint32_t>(data.size() - split))}));

    Read r = ReadImage(b.img);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.volume.diagnostics.empty());
    std::vector<std::string> listed;
    for (std::size_t i = 1; i < r.volume.entries.size(); ++i) listed.push_back(r.volume.entries[i].name);
    EXPECT_EQ(listed, names);
}

TEST(UdfBuilt, MetadataMirrorStandsInForADamagedMetadataFile) {
    Built b(true);
    std::uint32_t f = b.newIcb();
    b.file(f, {'m'});
    b.embeddedDirectory(1, {b.fid(u"m.txt", f)});
    b.img[b.physicalPos(0) + L::tag::kChecksum] ^= 0xFF;

    Read r = ReadImage(b.img);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NE(Find(r.volume, "/m.txt"), nullptr);
    EXPECT_TRUE(Mentions(r.volume, "mirror"));

    b.img[b.physicalPos(1) + L::tag::kChecksum] ^= 0xFF;
    r = ReadImage(b.img);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("metadata"), std::string::npos) << r.error;
}

// ---------------------------------------------------------------------------
// Volumes made by mkudffs: empty roots at every revision and media layout

namespace {
struct MkudffsCase {
    const char* name;
    const char* options;
    std::uint16_t revision;
    std::uint32_t blockSize;
    const char* hiddenEntry;  // a system file the layout puts in the root, if any
};
const MkudffsCase kMkudffsCases[] = {
    {"Hd102", "--media-type=hd --udfrev=1.02 --blocksize=2048", 0x0102, 2048, nullptr},
    {"Hd150", "--media-type=hd --udfrev=1.50 --blocksize=2048", 0x0150, 2048, nullptr},
    {"Hd201", "--media-type=hd --udfrev=2.01 --blocksize=2048", 0x0201, 2048, nullptr},
    {"Hd201NoExtendedEntries", "--media-type=hd --udfrev=2.01 --blocksize=2048 --noefe", 0x0201, 2048, nullptr},
    {"Hd201Blocks512", "--media-type=hd --udfrev=2.01 --blocksize=512", 0x0201, 512, nullptr},
    {"Hd201Blocks4096", "--media-type=hd --udfrev=2.01 --blocksize=4096", 0x0201, 4096, nullptr},
    {"CdrVat150", "--media-type=cdr --udfrev=1.50", 0x0150, 2048, nullptr},
    {"DvdrVat250", "--media-type=dvdr --udfrev=2.50", 0x0250, 2048, nullptr},
    {"BdrVat260", "--media-type=bdr --udfrev=2.60", 0x0260, 2048, nullptr},
    {"CdrwSparable201", "--media-type=cdrw --udfrev=2.01", 0x0201, 2048, nullptr},
    {"DvdrwSparable150", "--media-type=dvdrw --udfrev=1.50", 0x0150, 2048, "Non-Allocatable Space"},
};
}  // namespace

class UdfMkudffs : public testing::TestWithParam<MkudffsCase> {};

TEST_P(UdfMkudffs, ReadsTheEmptyVolume) {
    if (!HaveTool("mkudffs")) GTEST_SKIP() << "mkudffs not installed";
    const MkudffsCase& c = GetParam();
    TempDir dir;
    std::string image = dir.file("v.img");
    ASSERT_EQ(RunCommand("truncate -s 4M " + ShellQuote(image) + " && mkudffs " + c.options +
                         " --lvid=Label" + c.name + " " + ShellQuote(image) + " >/dev/null 2>&1"),
              0);
    std::ifstream in(image, std::ios::binary);
    const std::uint64_t size = std::filesystem::file_size(image);
    EXPECT_TRUE(HasUdfSignature(FileReader(in), size));
    Volume v;
    std::string error;
    ASSERT_TRUE(ReadVolume(FileReader(in), size, v, error)) << error;
    EXPECT_TRUE(v.diagnostics.empty()) << v.diagnostics.front();
    EXPECT_EQ(v.revision, c.revision);
    EXPECT_EQ(v.blockSize, c.blockSize);
    EXPECT_EQ(v.volumeId, std::string("Label") + c.name);
    ASSERT_FALSE(v.entries.empty());
    EXPECT_TRUE(v.entries[0].directory);
    EXPECT_EQ(v.entries[0].permissions, 0755u);
    for (std::size_t i = 1; i < v.entries.size(); ++i) {
        EXPECT_TRUE(c.hiddenEntry && v.entries[i].name == c.hiddenEntry) << v.entries[i].name;
        EXPECT_TRUE(v.entries[i].hidden);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, UdfMkudffs, testing::ValuesIn(kMkudffsCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UdfMkudffsSparing, SparedPacketIsReadFromItsSpareLocation) {
    if (!HaveTool("mkudffs")) GTEST_SKIP() << "mkudffs not installed";
    TempDir dir;
    std::string image = dir.file("rw.img");
    ASSERT_EQ(RunCommand("truncate -s 4M " + ShellQuote(image) + " && mkudffs --media-type=cdrw --udfrev=2.01 " +
                         ShellQuote(image) + " >/dev/null 2>&1"),
              0);
    Bytes b = ReadFile(image);
    std::size_t lvd = 0;
    for (std::size_t s = 16; s < 256 && !lvd; ++s)
        if (Get16(b, s * kBs) == L::id::kLogicalVolume) lvd = s * kBs;
    ASSERT_NE(lvd, 0u);
    std::size_t map = lvd + L::lvd::kMaps;
    ASSERT_EQ(b[map], 2);
    std::uint32_t packet = Get16(b, map + L::pmap::kPacketLength);
    std::uint32_t table = Get32(b, map + L::pmap::kSparingTableLocations);
    std::size_t pd = 0;
    for (std::size_t s = 16; s < 256 && !pd; ++s)
        if (Get16(b, s * kBs) == L::id::kPartition) pd = s * kBs;
    ASSERT_NE(pd, 0u);
    // Move the packet holding the file set to the first spare packet and
    // record that in the first sparing table; the old place is wiped.
    std::uint32_t fileSet = Get32(b, lvd + L::lvd::kContentsUse + L::longAd::kBlock);
    std::uint32_t original = fileSet - fileSet % packet;
    std::size_t entry = std::size_t(table) * kBs + L::sparing::kEntries;
    std::uint32_t spare = Get32(b, entry + 4);
    std::size_t from = (std::size_t(Get32(b, pd + L::pd::kStart)) + original) * kBs;
    std::copy_n(b.begin() + from, packet * kBs, b.begin() + std::size_t(spare) * kBs);
    std::fill_n(b.begin() + from, packet * kBs, 0);
    Put32(b, entry, original);
    Reseal(b, std::size_t(table) * kBs);

    Read r = ReadImage(b);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.volume.entries[0].directory);
    EXPECT_TRUE(r.volume.diagnostics.empty()) << r.volume.diagnostics.front();
}

// ---------------------------------------------------------------------------
// Volumes made by genisoimage -udf, with files

namespace {

// A tree with nested and empty folders, names beyond ASCII, a file of
// several megabytes and a known modification time, as genisoimage -udf
// makes it in a zone nine hours east of UTC.
struct SourceImage {
    TempDir dir;
    std::string tree = dir.file("tree");
    std::string image = dir.file("g.iso");
    bool made = false;

    SourceImage() {
        if (!HaveTool("genisoimage")) return;
        std::filesystem::create_directories(tree + "/a/b/c");
        std::filesystem::create_directories(tree + "/empty");
        std::filesystem::create_directories(tree + "/zz");
        WriteFile(tree + "/a/x.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
        WriteFile(tree + "/a/b/one", {'1'});
        WriteFile(tree + "/zero", {});
        WriteFile(tree + "/block.bin", Pattern(kBs, 4));
        WriteFile(tree + "/zz/big.bin", Pattern(3'000'000, 5));
        WriteFile(tree + "/caf\xC3\xA9.txt", {'c'});
        WriteFile(tree + "/\xE6\x97\xA5\xE6\x9C\xAC.txt", {'j'});
        RunCommand("touch -d '2020-02-29 12:34:56 UTC' " + ShellQuote(tree + "/a/x.txt"));
        made = RunCommand("TZ=JST-9 genisoimage -quiet -udf -o " + ShellQuote(image) + " " + ShellQuote(tree) +
                          " >/dev/null 2>&1") == 0;
    }
    // Relative path → size, "/" appended to folders.
    std::map<std::string, std::uint64_t> sourceListing() const {
        std::map<std::string, std::uint64_t> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(tree)) {
            std::string rel = "/" + std::filesystem::relative(e.path(), tree).string();
            if (e.is_directory()) out[rel + "/"] = 0;
            else out[rel] = e.file_size();
        }
        return out;
    }
};

std::map<std::string, std::uint64_t> Listing(const Volume& v) {
    std::map<std::string, std::uint64_t> out;
    for (std::uint32_t i = 1; i < v.entries.size(); ++i)
        out[PathOf(v, i) + (v.entries[i].directory ? "/" : "")] = v.entries[i].directory ? 0 : v.entries[i].size;
    return out;
}

// What 7-Zip's UDF handler lists, in the same form.
std::map<std::string, std::uint64_t> SevenZipListing(const std::string& image) {
    std::string text;
    std::map<std::string, std::uint64_t> out;
    if (RunCommand("7z l -slt -tudf " + ShellQuote(image), &text) != 0) return out;
    std::istringstream in(text.substr(text.find("----------")));
    std::string line, path;
    bool folder = false;
    while (std::getline(in, line)) {
        if (line.rfind("Path = ", 0) == 0) path = "/" + line.substr(7);
        else if (line.rfind("Folder = ", 0) == 0) folder = line.substr(9) == "+";
        else if (line.rfind("Size = ", 0) == 0 && !path.empty())
            out[path + (folder ? "/" : "")] = folder ? 0 : std::stoull("0" + line.substr(7));
    }
    return out;
}

}  // namespace

TEST(UdfGenisoimage, TreeMatchesTheSourceAnd7Zip) {
    SourceImage src;
    if (!src.made) GTEST_SKIP() << "genisoimage not available";
    Bytes image = ReadFile(src.image);
    EXPECT_TRUE(HasUdfSignature(MemoryReader(image), image.size()));
    Read r = ReadImage(image);
    ASSERT_TRUE(r.ok) << r.error;
    const Volume& v = r.volume;
    EXPECT_TRUE(v.diagnostics.empty()) << v.diagnostics.front();
    EXPECT_EQ(v.revision, 0x0102);
    EXPECT_EQ(Listing(v), src.sourceListing());
    if (HaveTool("7z")) {
        EXPECT_EQ(Listing(v), SevenZipListing(src.image));
    }

    const Entry* x = Find(v, "/a/x.txt");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->mtime, kLeapDayNoonUtc);
    EXPECT_EQ(x->gmtOffsetMinutes, 540);
    for (std::uint32_t i = 1; i < v.entries.size(); ++i) {
        const Entry& e = v.entries[i];
        EXPECT_EQ(e.parent < i, true);
        if (!e.directory) {
            EXPECT_EQ(DataOf(image, e), ReadFile(src.tree + PathOf(v, i))) << PathOf(v, i);
        }
    }
}

TEST(UdfGenisoimage, SignatureOnlyOnUdfImages) {
    if (!HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage not installed";
    TempDir dir;
    std::filesystem::create_directories(dir.file("t"));
    WriteFile(dir.file("t/f"), {'f'});
    ASSERT_EQ(RunCommand("genisoimage -quiet -o " + ShellQuote(dir.file("plain.iso")) + " " +
                         ShellQuote(dir.file("t")) + " >/dev/null 2>&1"),
              0);
    Bytes plain = ReadFile(dir.file("plain.iso"));
    EXPECT_FALSE(HasUdfSignature(MemoryReader(plain), plain.size()));
    Read r = ReadImage(plain);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("anchor"), std::string::npos);
    Bytes zeros(1 << 20);
    EXPECT_FALSE(HasUdfSignature(MemoryReader(zeros), zeros.size()));
    EXPECT_FALSE(ReadImage(zeros).ok);
}

// ---------------------------------------------------------------------------
// Damaged variants of a genisoimage volume

namespace {

struct Damage {
    const char* name;
    std::function<void(Bytes&, const Volume&)> patch;
    bool ok;                                 // the volume still reads
    // Paths that must be gone, with what they hold; files whose data ends
    // past a shortened image go too.
    std::vector<std::string> missing;
    std::string diagnostic;                  // text in a diagnostic (or the error)
};

std::size_t EntryAt(const Volume& v, const std::string& path) { return Find(v, path)->entryPosition; }
std::uint32_t BlockOf(const Volume& v, std::uint64_t position) {
    return static_cast<std::uint32_t>((position - v.partitionStart) / kBs);
}
// Position of the identifier naming `name` in a directory whose data is one extent.
std::size_t FidAt(const Bytes& image, const Volume& v, const std::string& dir, const std::string& name) {
    const Extent& x = Find(v, dir)->extents.at(0);
    for (std::size_t at = x.position; at < x.position + x.bytes;) {
        std::size_t nameLength = image[at + L::fid::kIdentifierLength];
        std::size_t nameAt = at + L::fid::kImplementationUse + Get16(image, at + L::fid::kImplementationUseLength);
        if (nameLength == name.size() + 1 && std::equal(name.begin(), name.end(), image.begin() + nameAt + 1)) return at;
        at += (nameAt + nameLength - at + 3) & ~std::size_t(3);
    }
    ADD_FAILURE() << name << " not in " << dir;
    return 0;
}
// The first allocation descriptor of a genisoimage file entry (short, no attributes).
std::size_t FirstAd(const Volume& v, const std::string& path) { return EntryAt(v, path) + L::fe::kExtendedAttributes; }

const Damage kDamages[] = {
    {"FileEntryChecksum",
     [](Bytes& b, const Volume& v) { b[EntryAt(v, "/a/x.txt") + L::tag::kChecksum] ^= 1; },
     true, {"/a/x.txt"}, "/a/x.txt: tag checksum mismatch"},
    {"FileEntryCrc",
     [](Bytes& b, const Volume& v) { b[EntryAt(v, "/zero") + L::fe::kUid] ^= 1; },
     true, {"/zero"}, "CRC mismatch"},
    {"NameInAnUnknownCompression",
     [](Bytes& b, const Volume& v) {
         std::size_t at = FidAt(b, v, "/", "zero");
         b[at + L::fid::kImplementationUse + Get16(b, at + L::fid::kImplementationUseLength)] = 254;
         Reseal(b, at);
     },
     true, {"/zero"}, "/: entry with an unreadable name skipped"},
    {"IdentifierNamesAnotherDescriptor",
     [](Bytes& b, const Volume& v) {
         std::size_t at = FidAt(b, v, "/", "zero");
         Put32(b, at + L::fid::kIcb + L::longAd::kBlock, 0);  // the file set descriptor
         Reseal(b, at);
     },
     true, {"/zero"}, "/zero: unexpected descriptor 256"},
    {"FileEntryCopiedElsewhere",
     [](Bytes& b, const Volume& v) {
         // Block 1 holds the file set's terminator, unused once the set is read.
         std::copy_n(b.begin() + EntryAt(v, "/zero"), kBs, b.begin() + v.partitionStart + kBs);
         std::size_t at = FidAt(b, v, "/", "zero");
         Put32(b, at + L::fid::kIcb + L::longAd::kBlock, 1);
         Reseal(b, at);
     },
     true, {"/zero"}, "but lies at 1"},
    {"DirectoryPointsAtItsParent",
     [](Bytes& b, const Volume& v) {
         std::size_t at = FidAt(b, v, "/a/b", "c");
         Put32(b, at + L::fid::kIcb + L::longAd::kBlock, BlockOf(v, EntryAt(v, "/a")));
         Reseal(b, at);
     },
     true, {"/a/b/c"}, "/a/b/c: refers to a directory already listed"},
    {"DirectoryPointsAtRoot",
     [](Bytes& b, const Volume& v) {
         std::size_t at = FidAt(b, v, "/a", "b");
         Put32(b, at + L::fid::kIcb + L::longAd::kBlock, BlockOf(v, v.entries[0].entryPosition));
         Reseal(b, at);
     },
     true, {"/a/b"}, "/a/b: refers to a directory already listed"},
    {"AllocationExtentLoop",
     [](Bytes& b, const Volume& v) {
         // The file's first data block becomes a continuation that continues to itself.
         std::size_t ad = FirstAd(v, "/zz/big.bin");
         std::uint32_t block = Get32(b, ad + L::shortAd::kPosition);
         Put32(b, ad, kBs | 3u << L::kExtentTypeShift);
         Reseal(b, EntryAt(v, "/zz/big.bin"));
         std::size_t aed = v.partitionStart + std::size_t(block) * kBs;
         Put32(b, aed + L::aed::kAllocationLength, 8);
         Put32(b, aed + L::aed::kDescriptors, kBs | 3u << L::kExtentTypeShift);
         Put32(b, aed + L::aed::kDescriptors + 4, block);
         Seal(b, aed, L::id::kAllocationExtent, block, L::aed::kDescriptors + 8);
     },
     true, {"/zz/big.bin"}, "/big.bin: allocation extent chain loops"},
    {"ExtentPastTheImage",
     [](Bytes& b, const Volume& v) {
         Put32(b, FirstAd(v, "/zz/big.bin") + L::shortAd::kPosition, 0x00FFFFFF);
         Reseal(b, EntryAt(v, "/zz/big.bin"));
     },
     true, {"/zz/big.bin"}, "/big.bin: extent past the end of its partition"},
    {"AbsurdAllocationLength",
     [](Bytes& b, const Volume& v) {
         Put32(b, EntryAt(v, "/block.bin") + L::fe::kAllocationLength, 0xFFFFFFF0);
         Reseal(b, EntryAt(v, "/block.bin"));
     },
     true, {"/block.bin"}, "/block.bin: attribute and allocation lengths past the file entry"},
    {"AbsurdDirectorySize",
     [](Bytes& b, const Volume& v) {
         Put64(b, EntryAt(v, "/a") + L::fe::kInformationLength, 1ull << 40);
         Reseal(b, EntryAt(v, "/a"));
     },
     true, {"/a"}, "/a: directory too large"},
    {"BadIdentifierStopsTheListing",
     [](Bytes& b, const Volume& v) { b[FidAt(b, v, "/a/b", "one") + L::fid::kIcb] ^= 1; },
     true, {"/a/b/one"}, "/a/b: listing stops at byte"},
    {"MainSequenceDamaged",
     [](Bytes& b, const Volume&) {
         for (std::size_t s = 16; s < 256; ++s)
             if (Get16(b, s * kBs) == L::id::kLogicalVolume) return void(b[s * kBs + L::lvd::kBlockSize] ^= 1);
     },
     true, {}, "the reserve copy is used"},
    {"FirstAnchorGone",
     [](Bytes& b, const Volume&) { std::fill_n(b.begin() + 256 * kBs, kBs, 0); },
     true, {}, ""},
    {"TruncatedImage",
     [](Bytes& b, const Volume&) { b.resize(b.size() / 2); },
     true, {"/zz/big.bin"}, "/big.bin: extent past the end of the image"},
    {"RootEntryDamaged",
     [](Bytes& b, const Volume& v) { b[v.entries[0].entryPosition + L::tag::kChecksum] ^= 1; },
     false, {}, "root directory: tag checksum mismatch"},
    {"FileSetDamaged",
     [](Bytes& b, const Volume& v) { b[v.partitionStart + L::fsd::kRootIcb] ^= 1; },
     false, {}, "file set descriptor: descriptor CRC mismatch"},
    {"BothSequencesDamaged",
     [](Bytes& b, const Volume&) {
         for (std::size_t s = 16; s < 256; ++s)
             if (Get16(b, s * kBs) == L::id::kPartition) b[s * kBs + L::tag::kChecksum] ^= 1;
     },
     false, {}, "no usable volume descriptor sequence"},
};

}  // namespace

class UdfDamaged : public testing::TestWithParam<Damage> {};

TEST_P(UdfDamaged, RefusesOrSkipsCleanly) {
    static SourceImage src;
    if (!src.made) GTEST_SKIP() << "genisoimage not available";
    static const Bytes original = ReadFile(src.image);
    Bytes image = original;
    Read good = ReadImage(image);
    ASSERT_TRUE(good.ok) << good.error;
    const Damage& d = GetParam();
    d.patch(image, good.volume);
    Read r = ReadImage(image);
    ASSERT_EQ(r.ok, d.ok) << r.error;
    if (!d.ok) {
        EXPECT_TRUE(r.volume.entries.empty());
        EXPECT_NE(r.error.find(d.diagnostic), std::string::npos) << r.error;
        return;
    }
    if (!d.diagnostic.empty()) {
        std::string all;
        for (const std::string& s : r.volume.diagnostics) all += s + "\n";
        EXPECT_TRUE(Mentions(r.volume, d.diagnostic)) << all;
    }
    // Everything else reads as before.
    std::map<std::string, std::uint64_t> expected = Listing(good.volume);
    for (const std::string& gone : d.missing) {
        EXPECT_EQ(Find(r.volume, gone), nullptr) << gone;
        std::erase_if(expected, [&](const auto& e) { return e.first == gone || e.first.rfind(gone + "/", 0) == 0; });
    }
    for (std::uint32_t i = 1; i < good.volume.entries.size(); ++i)
        for (const Extent& x : good.volume.entries[i].extents)
            if (x.recorded && x.position + x.bytes > image.size()) expected.erase(PathOf(good.volume, i));
    EXPECT_EQ(Listing(r.volume), expected);
}

INSTANTIATE_TEST_SUITE_P(Variants, UdfDamaged, testing::ValuesIn(kDamages),
                         [](const auto& info) { return std::string(info.param.name); });
