// Whole burns through the command functions onto emulated media, saved as
// image files and compared with what was sent.
#include <gtest/gtest.h>

#include <cstring>

#include "DriveTestKit.h"
#include "common/Fixtures.h"
#include "containers/RawSector.h"
#include "drive/WireBytes.h"

using namespace orv;
using namespace orv::drive;

namespace {

class Burn : public ::testing::Test {
protected:
    void SetUp() override { test::InitLayerForTests(); }
    void TearDown() override { cdcShutdown(); }
};

std::vector<std::uint8_t> writePage(std::uint8_t writeType, std::uint8_t trackMode, std::uint8_t blockType) {
    std::vector<std::uint8_t> p(60, 0);
    p[8] = 0x05;
    p[9] = 0x32;
    p[10] = writeType;
    p[11] = trackMode;
    p[12] = blockType;
    putBe16(&p[22], 150);
    return p;
}

// Raw Mode 1 sectors of a logical image, as a BIN holds them.
test::Bytes rawImage(const test::Bytes& logical) {
    test::Bytes raw = test::ToRawSectors(logical, 16);
    for (std::size_t s = 0; s < raw.size() / 2352; ++s) {
        containers::WriteSectorHeader(&raw[s * 2352], static_cast<std::uint32_t>(s), containers::SectorMode::Mode1);
        containers::EncodeSector(&raw[s * 2352], containers::SectorMode::Mode1);
    }
    return raw;
}

void writeAll(_CDC_HANDLE1* h, std::int32_t lba, const std::uint8_t* data, std::uint32_t blocks, std::uint32_t size) {
    std::uint32_t chunk = 65536 / size;
    for (std::uint32_t done = 0; done < blocks;) {
        std::uint32_t n = std::min(chunk, blocks - done);
        ASSERT_TRUE(cdcWrite10(h, lba + static_cast<std::int32_t>(done), static_cast<std::uint16_t>(n),
                               data + std::size_t{done} * size, n * size))
            << "at " << lba + static_cast<std::int32_t>(done);
        done += n;
    }
}

TEST_F(Burn, TrackAtOnceDataBurnSavesTheSameIso) {
    test::TempDir dir;
    auto image = test::MakeLogicalImage(300);
    {
        test::InitLayerForTests({"cdr,save=" + dir.file("out.iso")});
        std::vector<_CDC_CDROM_INFO> drives;
        cdcGetDriveList(drives);
        ASSERT_EQ(drives.size(), 1u);
        _CDC_HANDLE1* h = drives[0].handle;
        auto page = writePage(0x01, 0xC4, 8);
        ASSERT_TRUE(cdcModeSelect10(h, true, false, page.data(), 60));
        ASSERT_TRUE(cdcSetCDSpeed(h, 0xFFFF, 1411));
        writeAll(h, 0, image.data(), 300, 2048);
        cdcSyncCache(h);
        ASSERT_TRUE(cdcModeSelect10(h, true, false, page.data(), 60));
        cdcCloseTrackSession(h, false, false, true, 0);
        ASSERT_TRUE(cdcStartStopUnit(h, true));
        cdcShutdown();  // saves
    }
    EXPECT_EQ(test::ReadFile(dir.file("out.iso")), image);
    if (test::HaveTool("isoinfo")) {
        std::string out;
        EXPECT_EQ(test::RunCommand("isoinfo -d -i " + test::ShellQuote(dir.file("out.iso")), &out), 0) << out;
    }
}

TEST_F(Burn, SessionAtOnceRawBurnStartsAtMinus150) {
    test::TempDir dir;
    auto raw = rawImage(test::MakeLogicalImage(200));
    test::InitLayerForTests({"cdr,save=" + dir.file("out.cue")});
    std::vector<_CDC_CDROM_INFO> drives;
    cdcGetDriveList(drives);
    _CDC_HANDLE1* h = drives.at(0).handle;
    auto page = writePage(0x42, 0x04, 0);
    ASSERT_TRUE(cdcModeSelect10(h, true, false, page.data(), 60));
    // Lead-in, track 1 index 0 and 1 (MODE1 raw), lead-out at 200 + 150 frames.
    std::array<std::uint8_t, 4> leadOut{};
    cdcLBAToMSF(leadOut, 200 + 150);
    std::vector<std::uint8_t> cue = {
        0x41, 0x00, 0x00, 0x14, 0, 0, 0, 0,  //
        0x41, 0x01, 0x00, 0x11, 0, 0, 0, 0,  //
        0x41, 0x01, 0x01, 0x11, 0, 0, 2, 0,  //
        0x01, 0xAA, 0x01, 0x01, 0, leadOut[1], leadOut[2], leadOut[3],
    };
    ASSERT_TRUE(cdcSendCueSheet(h, cue.data(), static_cast<std::uint32_t>(cue.size())));
    std::vector<std::uint8_t> pregap(150 * 2352, 0);
    // The first write of a session-at-once burn goes to LBA -150.
    std::vector<std::uint8_t> one(2352, 0);
    EXPECT_FALSE(cdcWrite10(h, 0, 1, one.data(), 2352)) << "the pre-gap comes first";
    writeAll(h, -150, pregap.data(), 150, 2352);
    writeAll(h, 0, raw.data(), 200, 2352);
    cdcSyncCache(h);
    cdcCloseTrackSession(h, false, false, true, 0);
    std::uint8_t first = 1, last = 0;
    std::vector<_CDC_TOC_DESC> toc;
    ASSERT_TRUE(cdcReadTOC(h, first, last, toc));
    ASSERT_EQ(toc.size(), 1u);
    EXPECT_EQ(toc[0].lba, 0);
    std::vector<std::uint8_t> back(27 * 2352);
    ASSERT_TRUE(cdcReadCD(h, 0, 27, back.data(), static_cast<std::uint32_t>(back.size())));
    EXPECT_EQ(std::memcmp(back.data(), raw.data(), back.size()), 0);
    _CDC_DISC_INFO di;
    ASSERT_TRUE(cdcReadDiscInfo(h, di));
    EXPECT_EQ(di.discStatus, 2);  // no next session was allowed
    cdcShutdown();
    // Asked for a cue sheet: the raw sectors as they were sent.
    EXPECT_EQ(test::ReadFile(dir.file("out.bin")), raw);
    EXPECT_FALSE(test::ReadFile(dir.file("out.cue")).empty());
}

TEST_F(Burn, MixedTracksSaveAsBinAndCue) {
    test::TempDir dir;
    test::InitLayerForTests({"cdr,save=" + dir.file("mix.bin")});
    std::vector<_CDC_CDROM_INFO> drives;
    cdcGetDriveList(drives);
    _CDC_HANDLE1* h = drives.at(0).handle;
    auto data = test::MakeLogicalImage(40);
    auto dataPage = writePage(0x01, 0xC4, 8);
    ASSERT_TRUE(cdcModeSelect10(h, true, false, dataPage.data(), 60));
    writeAll(h, 0, data.data(), 40, 2048);
    cdcCloseTrackSession(h, false, true, false, 1);
    auto audioPage = writePage(0x01, 0xC0, 0);
    ASSERT_TRUE(cdcModeSelect10(h, true, false, audioPage.data(), 60));
    _CDC_TRACK_INFO ti;
    ASSERT_TRUE(cdcReadTrackInfo(h, ti));
    std::vector<std::uint8_t> audio(10 * 2352);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 13);
    writeAll(h, static_cast<std::int32_t>(ti.nextWritable), audio.data(), 10, 2352);
    cdcCloseTrackSession(h, false, false, true, 0);
    cdcShutdown();
    auto bin = test::ReadFile(dir.file("mix.bin"));
    ASSERT_EQ(bin.size(), 50u * 2352);
    EXPECT_EQ(std::memcmp(bin.data() + 17 * 2352 + 16, data.data() + 17 * 2048, 2048), 0);
    EXPECT_EQ(std::memcmp(bin.data() + 40 * 2352, audio.data(), audio.size()), 0);
    auto cue = test::ReadFile(dir.file("mix.cue"));
    std::string text(cue.begin(), cue.end());
    EXPECT_NE(text.find("mix.bin"), std::string::npos) << text;
    EXPECT_NE(text.find("MODE1/2352"), std::string::npos) << text;
    EXPECT_NE(text.find("AUDIO"), std::string::npos) << text;
    // The saved pair opens again as a pressed disc.
    test::EmulatedHandle again("cdrom:" + dir.file("mix.cue"));
    ASSERT_TRUE(again.drive) << again.lastError;
    test::InitLayerForTests();
    std::uint8_t first = 1, last = 0;
    std::vector<_CDC_TOC_DESC> toc;
    ASSERT_TRUE(cdcReadTOC(again.h(), first, last, toc));
    ASSERT_EQ(toc.size(), 2u);
    EXPECT_EQ(toc[1].control & 4, 0);  // audio
}

TEST_F(Burn, AppendableImageGetsASecondSession) {
    test::TempDir dir;
    test::WriteFile(dir.file("s1.iso"), test::MakeLogicalImage(50));
    test::EmulatedHandle d("cdr:" + dir.file("s1.iso"));
    ASSERT_TRUE(d.drive) << d.lastError;
    _CDC_DISC_INFO di;
    ASSERT_TRUE(cdcReadDiscInfo(d.h(), di));
    EXPECT_EQ(di.discStatus, 1);
    EXPECT_EQ(di.sessions, 2);
    _CDC_TRACK_INFO ti;
    ASSERT_TRUE(cdcReadTrackInfo(d.h(), ti));
    EXPECT_EQ(ti.track, 2);
    EXPECT_EQ(ti.session, 2);
    EXPECT_EQ(ti.nextWritable, 50u + 11400);
}

}  // namespace
