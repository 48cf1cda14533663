#include <gtest/gtest.h>

#include "common/Fixtures.h"
#include "containers/VeltoCIFFile.h"

using namespace orv::containers;
using namespace orv::test;

namespace {

Bytes withHeader(std::size_t header, const Bytes& body) {
    Bytes out(header, 0x5C);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace

TEST(VeltoCIFFile, FindsOriginAndStride) {
    TempDir dir;
    Bytes img = MakeLogicalImage(64);
    struct Case { const char* name; Bytes file; std::uint32_t origin, stride; };
    const Case cases[] = {
        {"header300k.img", withHeader(307200, img), 339968, 2048},
        {"mode1.IMG", ToRawSectors(img, 16), 37648, 2352},
        {"mode2.img", ToRawSectors(img, 24), 37656, 2352},
        {"m2.img", ToRawSectors(img, 8, 2336), 37384, 2336},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir.file(c.name), c.file);
        VeltoCIFFile f;
        ASSERT_TRUE(f.Open(dir.file(c.name), "rb"));
        EXPECT_EQ(f.DataOrigin(), c.origin);
        EXPECT_EQ(f.SectorStride(), c.stride);
        EXPECT_EQ(f.size, 64u * 2048);
        Bytes got(4096);
        ASSERT_EQ(f.Seek(17 * 2048, 0), 0);
        ASSERT_EQ(f.Read(got.data(), 4096), 4096u);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), img.begin() + 17 * 2048));
        Bytes zeros(2048, 1);
        f.Seek(0, 0);
        ASSERT_EQ(f.Read(zeros.data(), 2048), 2048u);
        EXPECT_EQ(zeros, Bytes(2048, 0)) << "the system area reads as zeros";
    }
}

TEST(VeltoCIFFile, RefusesWhatItCannotMap) {
    TempDir dir;
    Bytes img = MakeLogicalImage(40);
    Bytes lonePrimary = MakeLogicalImage(17);  // no descriptor after the primary one
    Bytes first2 = MakeLogicalImage(40);
    first2[32768] = 2;
    const std::pair<const char*, Bytes> cases[] = {
        {"subchannel.img", ToRawSectors(img, 16, 2448)},
        {"late.img", withHeader(4 << 20, ToRawSectors(img, 16))},
        {"lone.img", lonePrimary},
        {"type2.img", first2},
        {"empty.img", {}},
    };
    for (const auto& [name, data] : cases) {
        WriteFile(dir.file(name), data);
        VeltoCIFFile f;
        EXPECT_FALSE(f.Open(dir.file(name), "rb")) << name;
        EXPECT_FALSE(f.IsOpen()) << name;
    }
}

TEST(VeltoCIFFile, WritingPadsToTheStrideOnClose) {
    TempDir dir;
    Bytes raw = ToRawSectors(MakeLogicalImage(40), 16);
    raw.resize(raw.size() - 1000);
    WriteFile(dir.file("w.img"), raw);
    VeltoCIFFile f;
    ASSERT_TRUE(f.Open(dir.file("w.img"), "rb+"));
    Bytes data(5000, 0x61);
    f.Seek(39 * 2048, 0);
    EXPECT_GT(f.Write(data.data(), 5000), 0u);
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(ReadFile(dir.file("w.img")).size() % 2352, 0u);
}

TEST(VeltoCIFFile, ScanLimitAndOddStrides) {
    TempDir dir;
    Bytes img = MakeLogicalImage(40);
    // The primary descriptor just inside the limit, the next one behind the
    // last chunk read: the scan stops there.
    Bytes nearLimit = withHeader(4194304 - 1000 - 32768, img);
    // A signature inside the primary descriptor's own data gives a tiny
    // stride; the container takes it (the volume reader then refuses).
    Bytes inner = MakeLogicalImage(40);
    const std::uint8_t sig[] = {0, 'C', 'D', '0', '0', '1', 1};
    std::copy(std::begin(sig), std::end(sig), inner.begin() + 32768 + 100);
    WriteFile(dir.file("near.img"), nearLimit);
    WriteFile(dir.file("inner.img"), inner);
    VeltoCIFFile f;
    EXPECT_FALSE(f.Open(dir.file("near.img"), "rb"));
    EXPECT_FALSE(f.IsOpen());
    ASSERT_TRUE(f.Open(dir.file("inner.img"), "rb"));
    EXPECT_EQ(f.DataOrigin(), 32768u);
    EXPECT_EQ(f.SectorStride(), 100u);
}

TEST(VeltoCIFFile, CreatedFileMapsLogical32768ToHostZero) {
    TempDir dir;
    Bytes img = MakeLogicalImage(20);
    img.resize(img.size() + 1000, 0x42);
    VeltoCIFFile f;
    ASSERT_TRUE(f.Create(dir.file("new.img")));
    EXPECT_EQ(f.DataOrigin(), 0u);
    EXPECT_EQ(f.SectorStride(), 2048u);
    ASSERT_EQ(f.Write(img.data(), static_cast<std::uint32_t>(img.size())), img.size());
    ASSERT_TRUE(f.Close());
    Bytes host = ReadFile(dir.file("new.img"));
    ASSERT_EQ(host.size(), 5u * 2048) << "four sectors and the partial one padded";
    EXPECT_TRUE(std::equal(img.begin() + 32768, img.end(), host.begin()));
    EXPECT_EQ(host.back(), 0);
}
