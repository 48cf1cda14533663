#include <gtest/gtest.h>

#include <cstring>

#include "common/Fixtures.h"
#include "containers/ImageFactory.h"
#include "containers/RawSector.h"
#include "containers/VeltoBINFile.h"
#include "containers/VeltoCIFFile.h"
#include "containers/VeltoISOFile.h"

using namespace orv::containers;
using namespace orv::test;

namespace {

Bytes readLogical(VeltoFile& f, std::uint64_t at, std::uint32_t count, std::uint32_t* got = nullptr) {
    Bytes out(count, 0xEE);
    EXPECT_EQ(f.Seek(static_cast<std::int64_t>(at), 0), 0);
    std::uint32_t n = f.Read(out.data(), count);
    if (got) {
        *got = n;
    } else {
        EXPECT_EQ(n, count);
    }
    out.resize(n);
    return out;
}

Bytes slice(const Bytes& b, std::size_t at, std::size_t n) { return Bytes(b.begin() + at, b.begin() + at + n); }

}  // namespace

TEST(CreateImageFile, ChoosesByExtensionWithoutRegardToCase) {
    struct Case { const char* name; bool force; const char* cls; };
    const Case cases[] = {
        {"a.iso", false, "VeltoISOFile"}, {"A.ISO", false, "VeltoISOFile"},
        {"a.Bin", false, "VeltoBINFile"}, {"x.cif", false, "VeltoCIFFile"},
        {"x.nrg", false, "VeltoCIFFile"}, {"noext", false, "VeltoCIFFile"},
        {"dir.d/noext", false, "VeltoCIFFile"}, {"a.iso", true, "VeltoCIFFile"},
    };
    for (const auto& c : cases) {
        auto f = CreateImageFile(c.name, c.force);
        ASSERT_TRUE(f) << c.name;
        EXPECT_STREQ(f->ClassName(), c.cls) << c.name;
        EXPECT_FALSE(f->IsOpen());
    }
}

TEST(CreateImageFile, KnowsImagesByTheirMarksWhateverTheirName) {
    TempDir dir;
    auto bytes = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    Bytes ner5(4096, 0), nero(4096, 0);
    std::memcpy(&ner5[4096 - 12], "NER5", 4);
    std::memcpy(&nero[4096 - 8], "NERO", 4);
    struct Case { const char* name; Bytes content; const char* cls; };
    const Case cases[] = {
        {"disc.nrg", ner5, "VeltoNRGFile"},
        {"disc.image", nero, "VeltoNRGFile"},
        {"renamed.nrg", Bytes(4096, 0), "VeltoCIFFile"},
        {"disc.MDS", bytes("MEDIA DESCRIPTOR\x01\x03"), "VeltoMDSFile"},
        {"plain.mds", bytes("nothing"), "VeltoCIFFile"},
        {"clone", bytes("\xEF\xBB\xBF[CloneCD]\r\nVersion=3\r\n"), "VeltoCCDFile"},
        {"sheet.txt", bytes("REM made by hand\nFILE \"a.bin\" BINARY\n"), "VeltoCUEFile"},
        {"disc.sheet", bytes("// cdrdao\n\nCD_ROM\nTRACK MODE1\n"), "VeltoTOCFile"},
        {"audio", bytes("CD_DA\n"), "VeltoTOCFile"},
        {"data.img", Bytes(8192, 0), "VeltoCIFFile"},
    };
    for (const auto& c : cases) {
        WriteFile(dir.file(c.name), c.content);
        auto f = CreateImageFile(dir.file(c.name), false);
        EXPECT_STREQ(f->ClassName(), c.cls) << c.name;
    }
}

TEST(VeltoISOFile, PlainImagePassesStraightThrough) {
    TempDir dir;
    Bytes img = MakeLogicalImage(40);
    img[5] = 0x5A;  // something in the system area
    WriteFile(dir.file("p.iso"), img);
    VeltoISOFile f;
    ASSERT_TRUE(f.Open(dir.file("p.iso"), "rb"));
    EXPECT_EQ(f.DataOrigin(), 32768u);
    EXPECT_EQ(f.size, img.size());
    EXPECT_EQ(readLogical(f, 0, 16), slice(img, 0, 16));
    EXPECT_EQ(f.Tell(), 16u);
    EXPECT_EQ(f.Seek(-2048, 2), 0);
    EXPECT_EQ(f.Tell(), img.size() - 2048);
}

TEST(VeltoISOFile, HeaderInFrontMapsAndHidesTheSystemArea) {
    TempDir dir;
    Bytes img = MakeLogicalImage(40);
    Bytes withHeader(1024, 0xAB);
    withHeader.insert(withHeader.end(), img.begin() + 32768, img.end());
    WriteFile(dir.file("h.iso"), withHeader);
    VeltoISOFile f;
    ASSERT_TRUE(f.Open(dir.file("h.iso"), "rb"));
    EXPECT_EQ(f.DataOrigin(), 1024u);
    EXPECT_EQ(f.size, withHeader.size() - 1024 + 32768);
    EXPECT_EQ(readLogical(f, 0, 64), Bytes(64, 0));
    // 768 zeros, then the first 1,280 bytes of sector 16.
    Bytes r = readLogical(f, 32000, 2048);
    EXPECT_EQ(slice(r, 0, 768), Bytes(768, 0));
    EXPECT_EQ(slice(r, 768, 1280), slice(img, 32768, 1280));
    EXPECT_EQ(readLogical(f, 20 * 2048 + 5, 3000), slice(img, 20 * 2048 + 5, 3000));
}

TEST(VeltoISOFile, RejectsWhatIsNotAPrimaryVolumeInTheFirstMiB) {
    TempDir dir;
    // Primary descriptor beyond the first 1 MiB.
    Bytes late(1200 * 1024, 0);
    Bytes img = MakeLogicalImage(20);
    late.insert(late.end(), img.begin() + 32768, img.end());
    WriteFile(dir.file("late.iso"), late);
    // First version-1 descriptor is a supplementary (2) or terminator (255).
    Bytes wrongFirst = MakeLogicalImage(20);
    wrongFirst[32768] = 2;
    Bytes termFirst = MakeLogicalImage(20);
    termFirst[32768] = 255;
    WriteFile(dir.file("type2.iso"), wrongFirst);
    WriteFile(dir.file("type255.iso"), termFirst);
    WriteFile(dir.file("empty.iso"), {});
    WriteFile(dir.file("text.iso"), Bytes(5000, 'x'));
    for (const char* name : {"late.iso", "type2.iso", "type255.iso", "empty.iso", "text.iso", "missing.iso"}) {
        VeltoISOFile f;
        EXPECT_FALSE(f.Open(dir.file(name), "rb")) << name;
        EXPECT_FALSE(f.IsOpen()) << name;
        // The object stays usable.
        WriteFile(dir.file("ok.iso"), MakeLogicalImage(20));
        EXPECT_TRUE(f.Open(dir.file("ok.iso"), "rb")) << name;
    }
    // A generic open still finds the late descriptor (4 MiB limit).
    VeltoCIFFile g;
    EXPECT_FALSE(g.Open(dir.file("type2.iso"), "rb"));
}

TEST(VeltoISOFile, FindsASignatureAcrossTwoScanChunks) {
    TempDir dir;
    Bytes img = MakeLogicalImage(20);
    // Origin 2045: the signature starts 3 bytes before the end of the first chunk.
    Bytes file(2045, 0);
    file.insert(file.end(), img.begin() + 32768, img.end());
    WriteFile(dir.file("x.iso"), file);
    VeltoISOFile f;
    ASSERT_TRUE(f.Open(dir.file("x.iso"), "rb"));
    EXPECT_EQ(f.DataOrigin(), 2045u);
}

TEST(MappedFile, VolumeInItsUsualPlaceWinsOverASignatureInTheSystemArea) {
    TempDir dir;
    Bytes img = MakeLogicalImage(40);
    // Boot code that happens to hold a copy of the primary descriptor.
    std::copy(img.begin() + 32768, img.begin() + 34816, img.begin() + 4 * 2048 + 1184);
    struct Case { const char* name; Bytes file; std::uint32_t origin; };
    const Case cases[] = {
        {"p.iso", img, 32768u},
        {"m1.bin", ToRawSectors(img, 16), VeltoBINFile::kMode1Origin},
        {"m2.bin", ToRawSectors(img, 24), VeltoBINFile::kMode2Form1Origin},
    };
    for (const auto& c : cases) {
        WriteFile(dir.file(c.name), c.file);
        auto f = CreateImageFile(dir.file(c.name), false);
        ASSERT_TRUE(f->Open(dir.file(c.name), "rb")) << c.name;
        EXPECT_EQ(f->DataOrigin(), c.origin) << c.name;
        EXPECT_EQ(readLogical(*f, 17 * 2048, 2048), slice(img, 17 * 2048, 2048)) << c.name;
    }
}

TEST(VeltoBINFile, OpensMode1AndMode2Form1Layouts) {
    TempDir dir;
    Bytes img = MakeLogicalImage(300);
    for (std::uint32_t offset : {16u, 24u}) {
        SCOPED_TRACE(offset);
        WriteFile(dir.file("r.bin"), ToRawSectors(img, offset));
        VeltoBINFile f;
        ASSERT_TRUE(f.Open(dir.file("r.bin"), "rb"));
        EXPECT_EQ(f.DataOrigin(), 16 * 2352 + offset);
        EXPECT_EQ(f.size, 614400u);
        // Bytes 1,232.. of sector 16, sectors 17 and 18, 88 bytes of 19.
        EXPECT_EQ(readLogical(f, 34000, 5000), slice(img, 34000, 5000));
        Bytes head = readLogical(f, 0, 4096);
        EXPECT_EQ(head, Bytes(4096, 0));
        std::uint32_t got = 0;
        Bytes tail = readLogical(f, 614400 - 100, 1000, &got);
        EXPECT_EQ(got, 100u);
        EXPECT_EQ(tail, slice(img, 614400 - 100, 100));
    }
}

TEST(VeltoBINFile, WritesBelowTheVolumeAreDiscardedAndReadOnlyIsNeverWritten) {
    TempDir dir;
    Bytes raw = ToRawSectors(MakeLogicalImage(40), 16);
    WriteFile(dir.file("r.bin"), raw);
    {
        VeltoBINFile f;
        ASSERT_TRUE(f.Open(dir.file("r.bin"), "rb+"));
        Bytes buf(1000, 0x77);
        EXPECT_EQ(f.Write(buf.data(), 1000), 1000u);
        EXPECT_EQ(buf, Bytes(1000, 0x77));
        EXPECT_EQ(f.Tell(), 1000u);
        f.written = false;  // judge the write alone, not the finishing pass
    }
    EXPECT_EQ(ReadFile(dir.file("r.bin")), raw);
    {
        VeltoBINFile f;
        ASSERT_TRUE(f.Open(dir.file("r.bin"), "rb"));
        Bytes buf(4096, 0x11);
        f.Seek(40000, 0);
        EXPECT_EQ(f.Write(buf.data(), 4096), 0u);
        EXPECT_FALSE(f.written);
        EXPECT_TRUE(f.Close());
    }
    EXPECT_EQ(ReadFile(dir.file("r.bin")), raw);
}

TEST(VeltoBINFile, CloseOfACreatedImagePadsAndFinalisesEverySector) {
    TempDir dir;
    const std::string path = dir.file("new.bin");
    VeltoBINFile f;
    ASSERT_TRUE(f.Create(path));
    Bytes img = MakeLogicalImage(8503);  // 19,999,056 host bytes
    // Write the volume through the logical view, then stretch the host file
    // to 20,000,001 bytes so Close has to pad it.
    ASSERT_EQ(f.Seek(0, 0), 0);
    for (std::size_t at = 0; at < img.size(); at += 65536) {
        auto n = static_cast<std::uint32_t>(std::min<std::size_t>(65536, img.size() - at));
        ASSERT_EQ(f.Write(&img[at], n), n);
    }
    ASSERT_TRUE(f.Host()->truncate(20000001));
    ASSERT_TRUE(f.Close());

    Bytes bin = ReadFile(path);
    ASSERT_EQ(bin.size(), 20001408u);
    const std::uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    for (std::size_t s = 0; s < 8504; ++s) {
        const std::uint8_t* sec = &bin[s * 2352];
        ASSERT_EQ(std::memcmp(sec, sync, 12), 0) << s;
        ASSERT_EQ(sec[15], 2) << s;
        std::uint8_t msf[3];
        SectorToBcdMsf(static_cast<std::uint32_t>(s), msf);
        ASSERT_EQ(std::memcmp(sec + 12, msf, 3), 0) << s;
        std::uint8_t copy[2352];
        std::memcpy(copy, sec, 2352);
        EncodeSector(copy, SectorMode::Mode2Form1);
        ASSERT_EQ(std::memcmp(copy, sec, 2352), 0) << s;
        if (s >= 16 && s < 8503) {
            ASSERT_EQ(std::memcmp(sec + 24, &img[s * 2048], 2048), 0) << s;
        }
    }
    EXPECT_EQ(bin[12], 0x00);
    EXPECT_EQ(bin[13], 0x02);
    EXPECT_EQ(bin[75 * 2352 + 13], 0x03);

    // It opens again as a Mode 2 Form 1 image of the same volume.
    VeltoBINFile again;
    ASSERT_TRUE(again.Open(path, "rb"));
    EXPECT_EQ(again.DataOrigin(), VeltoBINFile::kMode2Form1Origin);
    EXPECT_EQ(readLogical(again, 32768, 4096), slice(img, 32768, 4096));
}

TEST(VeltoBINFile, MixedWritesEndAsEncodedSectorsOfTheLastData) {
    // Whole sectors are encoded as they are written; parts of sectors,
    // overwrites of encoded sectors and skipped sectors must still come out
    // encoded around the data written last.
    TempDir dir;
    const std::string path = dir.file("mixed.bin");
    constexpr std::size_t kSectors = 120;
    Bytes model(kSectors * 2048, 0);
    VeltoBINFile f;
    ASSERT_TRUE(f.Create(path));
    auto put = [&](std::size_t at, std::size_t n, std::uint8_t seed) {
        Bytes data(n);
        for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7);
        ASSERT_EQ(f.Seek(static_cast<std::int64_t>(at), 0), 0);
        ASSERT_EQ(f.Write(data.data(), static_cast<std::uint32_t>(n)), n);
        if (at + n > 32768) {
            std::size_t from = std::max<std::size_t>(at, 32768);
            std::memcpy(&model[from], &data[from - at], at + n - from);
        }
    };
    put(30000, 2048 * 40 + 100, 1);     // from the system area into sector 56, unaligned end
    put(20 * 2048, 2048 * 10, 2);       // whole sectors over earlier whole sectors
    put(25 * 2048 + 5, 300, 3);         // part of an encoded sector
    put(70 * 2048 + 2047, 2, 4);        // across a boundary, past a gap of unwritten sectors
    put(100 * 2048, 2048 * 19 + 1, 5);  // whole sectors, then one byte of the last
    ASSERT_TRUE(f.Close());

    Bytes bin = ReadFile(path);
    ASSERT_EQ(bin.size(), kSectors * 2352);
    for (std::size_t s = 0; s < kSectors; ++s) {
        const std::uint8_t* sec = &bin[s * 2352];
        std::uint8_t copy[2352];
        std::memcpy(copy, sec, 2352);
        WriteSectorHeader(copy, static_cast<std::uint32_t>(s), SectorMode::Mode2Form1);
        EncodeSector(copy, SectorMode::Mode2Form1);
        ASSERT_EQ(std::memcmp(copy, sec, 2352), 0) << "sector " << s;
        ASSERT_EQ(std::memcmp(sec + 24, &model[s * 2048], 2048), 0) << "data of sector " << s;
    }
}

TEST(VeltoBINFile, RewrittenMode1ImageGetsMode1Sectors) {
    TempDir dir;
    WriteFile(dir.file("m1.bin"), ToRawSectors(MakeLogicalImage(30), 16));
    {
        VeltoBINFile f;
        ASSERT_TRUE(f.Open(dir.file("m1.bin"), "rb+"));
        Bytes patch(100, 0x42);
        f.Seek(25 * 2048 + 10, 0);
        ASSERT_EQ(f.Write(patch.data(), 100), 100u);
    }
    Bytes bin = ReadFile(dir.file("m1.bin"));
    const std::uint8_t* sec = &bin[25 * 2352];
    EXPECT_EQ(sec[15], 1);
    EXPECT_EQ(sec[16 + 10], 0x42);
    std::uint8_t copy[2352];
    std::memcpy(copy, sec, 2352);
    EncodeSector(copy, SectorMode::Mode1);
    EXPECT_EQ(std::memcmp(copy, sec, 2352), 0);
}

TEST(VeltoISOFile, CreateWritesTheWholeImageFromLogicalZero) {
    TempDir dir;
    VeltoISOFile f;
    ASSERT_TRUE(f.Create(dir.file("n.iso")));
    EXPECT_EQ(ReadFile(dir.file("n.iso")).size(), 32768u);
    Bytes img = MakeLogicalImage(20);
    img[100] = 0x33;
    ASSERT_EQ(f.Write(img.data(), static_cast<std::uint32_t>(img.size())), img.size());
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(ReadFile(dir.file("n.iso")), img);
}
