// Every command function against the emulated drive.
#include <gtest/gtest.h>

#include <cstring>

#include "DriveTestKit.h"
#include "common/Fixtures.h"
#include "containers/RawSector.h"
#include "drive/WireBytes.h"

using namespace orv;
using namespace orv::drive;
using orv::test::EmulatedHandle;

namespace {

class Commands : public ::testing::Test {
protected:
    void SetUp() override { test::InitLayerForTests(); }
    void TearDown() override { cdcShutdown(); }
};

// The 60-byte write parameters list of a track-at-once data burn.
std::vector<std::uint8_t> taoParameters(std::uint8_t blockType = 8, std::uint8_t writeType = 0x01) {
    std::vector<std::uint8_t> p(60, 0);
    p[8] = 0x05;
    p[9] = 0x32;
    p[10] = writeType;
    p[11] = 0xC4;
    p[12] = blockType;
    putBe16(&p[22], 150);
    return p;
}

// The little-endian EDC of a Mode 1 sector over bytes 0..2063.
bool edcMatches(const std::uint8_t* sector) {
    std::uint32_t edc = containers::ComputeEdc(sector, 2064);
    std::uint32_t stored = sector[2064] | sector[2065] << 8 | sector[2066] << 16 | std::uint32_t{sector[2067]} << 24;
    return edc == stored;
}

std::vector<std::uint8_t> blocks(std::uint32_t count, std::uint8_t seed) {
    std::vector<std::uint8_t> b(std::size_t{count} * 2048);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(seed + i / 2048 + i * 7);
    return b;
}

// Writes three closed data tracks of 20, 30 and 40 blocks and closes the session.
void writeThreeTracks(_CDC_HANDLE1* h) {
    auto params = taoParameters();
    ASSERT_TRUE(cdcModeSelect10(h, true, false, params.data(), 60));
    for (std::uint32_t n : {20u, 30u, 40u}) {
        _CDC_TRACK_INFO ti;
        ASSERT_TRUE(cdcReadTrackInfo(h, ti));
        ASSERT_EQ(ti.nwaValid, 1);
        auto data = blocks(n, static_cast<std::uint8_t>(n));
        ASSERT_TRUE(cdcWrite10(h, static_cast<std::int32_t>(ti.nextWritable), static_cast<std::uint16_t>(n),
                               data.data(), static_cast<std::uint32_t>(data.size())));
        cdcCloseTrackSession(h, false, true, false, ti.track);
    }
    cdcSyncCache(h);
    cdcCloseTrackSession(h, false, false, true, 0);
}

TEST_F(Commands, TestUnitReadyOnEmptyAndLoadedDrives) {
    EmulatedHandle empty("none"), pressed("cdr");
    std::uint8_t ready = 7;
    EXPECT_TRUE(cdcTestUnitReady(empty.h(), ready));
    EXPECT_EQ(ready, 0);
    EXPECT_TRUE(cdcTestUnitReady(pressed.h(), ready));
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(cdcStartStopUnit(pressed.h(), true));
    EXPECT_TRUE(cdcTestUnitReady(pressed.h(), ready));
    EXPECT_EQ(ready, 0);
    EXPECT_TRUE(cdcStartStopUnit(pressed.h(), false));
    EXPECT_TRUE(cdcTestUnitReady(pressed.h(), ready));
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(cdcRezeroUnit(pressed.h()));
    EXPECT_FALSE(cdcRezeroUnit(empty.h()));
}

TEST_F(Commands, ReadyWordGatesTheCheckingFunctions) {
    EmulatedHandle d("cdr");
    cdcShutdown();
    EXPECT_EQ(cdcReadyWord(), 0u);
    std::uint8_t ready = 1;
    _CDC_DISC_INFO di;
    _CDC_CAPABILITY cap;
    std::uint32_t lba = 1, len = 1;
    std::uint8_t first = 1, last;
    std::vector<_CDC_TOC_DESC> toc;
    EXPECT_FALSE(cdcTestUnitReady(d.h(), ready));
    EXPECT_FALSE(cdcReadDiscInfo(d.h(), di));
    EXPECT_FALSE(cdcGetCapability(d.h(), cap));
    EXPECT_FALSE(cdcReadCapacity(d.h(), lba, len));
    EXPECT_FALSE(cdcReadTOC(d.h(), first, last, toc));
    // The functions marked as not looking at the ready word still work.
    std::vector<_CDC_WRITE_SPEED_DESC> speeds;
    EXPECT_TRUE(cdcGetCapabilityAndSpeeds(d.h(), cap, speeds));
    EXPECT_TRUE(cdcSetCDSpeed(d.h(), 0xFFFF, 0xFFFF));
}

TEST_F(Commands, TocOfThreeTracksAgreesInLbaAndMsf) {
    EmulatedHandle d("cdr");
    writeThreeTracks(d.h());
    std::uint8_t first = 1, last = 0;
    std::vector<_CDC_TOC_DESC> toc;
    ASSERT_TRUE(cdcReadTOC(d.h(), first, last, toc));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 3);
    ASSERT_EQ(toc.size(), 3u);  // the lead-out is not among them
    const std::int32_t starts[] = {0, 20 + 150, 20 + 150 + 30 + 150};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(toc[i].track, i + 1);
        EXPECT_EQ(toc[i].lba, starts[i]);
        EXPECT_EQ(toc[i].adr, 1);
        EXPECT_EQ(toc[i].control, 4);
        std::int32_t msf = (toc[i].msf[0] * 60 + toc[i].msf[1]) * 75 + toc[i].msf[2];
        EXPECT_EQ(msf, toc[i].lba + 150);
    }
    // Starting from track 2 gives the later two.
    first = 2;
    ASSERT_TRUE(cdcReadTOC(d.h(), first, last, toc));
    EXPECT_EQ(toc.size(), 2u);
}

TEST_F(Commands, TocHoldsEveryTrack) {
    EmulatedHandle d("cdr");
    auto& disc = d.drive->disc();
    for (std::uint8_t n = 1; n <= 30; ++n) {
        emulated::DiscTrack t;
        t.number = n;
        t.start = (n - 1) * 10;
        t.length = 10;
        t.closed = true;
        const std::vector<std::uint8_t> blocks(10 * 2048, n);
        t.bytes.append(blocks.data(), blocks.size());
        disc.tracks.push_back(std::move(t));
    }
    disc.closedSessions = 1;
    disc.finalized = true;
    std::uint8_t first = 1, last = 0;
    std::vector<_CDC_TOC_DESC> toc;
    ASSERT_TRUE(cdcReadTOC(d.h(), first, last, toc));
    EXPECT_EQ(last, 30);
    ASSERT_EQ(toc.size(), 30u);
    EXPECT_EQ(toc[29].lba, 290);
    EXPECT_EQ(toc[29].msf[1] * 75 + toc[29].msf[2], 290 + 150);
}

TEST_F(Commands, WrittenTracksReadBack) {
    EmulatedHandle d("cdr");
    writeThreeTracks(d.h());
    std::vector<std::uint8_t> buf(30 * 2048);
    ASSERT_TRUE(cdcRead10(d.h(), 170, 30, buf.data(), static_cast<std::uint32_t>(buf.size())));
    EXPECT_EQ(buf, blocks(30, 30));
    std::uint8_t mode = 0;
    ASSERT_TRUE(cdcReadHeader(d.h(), 170, mode));
    EXPECT_EQ(mode, 1);
    std::vector<std::uint8_t> raw(2352);
    ASSERT_TRUE(cdcReadCD(d.h(), 170, 1, raw.data(), 2352));
    EXPECT_EQ(std::memcmp(raw.data() + 16, buf.data(), 2048), 0);
    EXPECT_TRUE(edcMatches(raw.data()));
}

TEST_F(Commands, DiscAndTrackInformation) {
    EmulatedHandle d("cdr,capacity=30000");
    _CDC_DISC_INFO di;
    ASSERT_TRUE(cdcReadDiscInfo(d.h(), di));
    EXPECT_EQ(di.discStatus, 0);
    EXPECT_EQ(di.sessions, 1);
    EXPECT_EQ(cdcCapacityFrames(di), 30000u);
    _CDC_TRACK_INFO ti;
    ASSERT_TRUE(cdcReadTrackInfo(d.h(), ti));
    EXPECT_EQ(ti.track, 1);
    EXPECT_EQ(ti.nextWritable, 0u);
    EXPECT_EQ(ti.freeBlocks, 30000u - 150);
    EXPECT_EQ(ti.rtBlankPacketFp & 0x0C, 0x0C);  // reserved and blank
    writeThreeTracks(d.h());
    ASSERT_TRUE(cdcReadDiscInfo(d.h(), di));
    EXPECT_EQ(di.discStatus, 1);  // appendable: the page allowed another session
    EXPECT_EQ(di.sessions, 2);
    EXPECT_EQ(di.firstTrackLastSession, 4);
    std::uint32_t lastLba = 0, blockLength = 0;
    ASSERT_TRUE(cdcReadCapacity(d.h(), lastLba, blockLength));
    EXPECT_EQ(lastLba, 20u + 150 + 30 + 150 + 40 - 1);
    EXPECT_EQ(blockLength, 2048u);
    auto session = cdcReadSessionInfo(d.h(), 0);
    ASSERT_EQ(session.size(), 32u);
    EXPECT_EQ(session[3], 1);  // last complete session
    auto full = cdcReadFullTOC(d.h(), 1);
    ASSERT_EQ(full.size(), 1024u);
    EXPECT_EQ(full[4 + 3], 0xA0);
}

TEST_F(Commands, CapabilitiesSpeedsAndProfiles) {
    EmulatedHandle d("dvdplusr");
    _CDC_CAPABILITY cap;
    ASSERT_TRUE(cdcGetCapability(d.h(), cap));
    EXPECT_EQ(cap.writeCdR, 1);
    EXPECT_EQ(cap.readDvdRom, 0) << "the short variant leaves the DVD flags out";
    std::vector<_CDC_WRITE_SPEED_DESC> speeds;
    ASSERT_TRUE(cdcGetCapabilityAndSpeeds(d.h(), cap, speeds));
    EXPECT_EQ(cap.readDvdRom, 1);
    ASSERT_FALSE(speeds.empty());
    EXPECT_EQ(speeds.front().writeSpeed, 22160);
    std::vector<_CDC_DEVICE_PROFILE> profiles;
    std::uint16_t current = 0;
    ASSERT_TRUE(cdcGetConfiguration(d.h(), profiles, current));
    EXPECT_EQ(current, 0x001B);
    auto it = std::find_if(profiles.begin(), profiles.end(), [](auto& p) { return p.current; });
    ASSERT_NE(it, profiles.end());
    EXPECT_EQ(it->profile, 0x001B);
    _CDC_PERFORMANCE perf;
    ASSERT_TRUE(cdcGetPerformance(d.h(), perf));
    EXPECT_EQ(perf.writeSpeed, 22160u);
    EXPECT_GT(perf.endLba, 0u);
    EXPECT_TRUE(cdcSetCDSpeed(d.h(), 0xFFFF, 5540));
}

TEST_F(Commands, ReadCountsAreLoweredToTheBuffer) {
    test::ScriptedHandle s([](_CDC_SCSI_REQUEST& r) {
        r.status = 1;
        return true;
    });
    std::vector<std::uint8_t> buf(65536);
    ASSERT_TRUE(cdcRead10(s.h(), 0, 40, buf.data(), 65536));
    EXPECT_EQ(WireReader(s.transport->last.cdb).be16(7), 32);
    EXPECT_EQ(s.transport->last.dataLength, 32u * 2048);
    ASSERT_TRUE(cdcReadCD(s.h(), 0, 40, buf.data(), 65536));
    EXPECT_EQ(WireReader(s.transport->last.cdb).be24(6), 27u);
    EXPECT_EQ(s.transport->last.dataLength, 27u * 2352);
    int calls = s.transport->calls;
    EXPECT_TRUE(cdcRead10(s.h(), 0, 5, buf.data(), 2047));
    EXPECT_TRUE(cdcReadCD(s.h(), 0, 0, buf.data(), 65536));
    EXPECT_EQ(s.transport->calls, calls) << "a count of 0 sends nothing";
}

TEST_F(Commands, ReadsOfAPressedImage) {
    test::TempDir dir;
    auto image = test::MakeLogicalImage(64);
    test::WriteFile(dir.file("d.iso"), image);
    EmulatedHandle d("cdrom:" + dir.file("d.iso"));
    ASSERT_TRUE(d.drive) << d.lastError;
    std::vector<std::uint8_t> buf(65536);
    ASSERT_TRUE(cdcRead10(d.h(), 20, 40, buf.data(), 65536));  // 32 blocks fit
    EXPECT_EQ(std::memcmp(buf.data(), image.data() + 20 * 2048, 32 * 2048), 0);
    EXPECT_FALSE(cdcRead10(d.h(), 60, 8, buf.data(), 65536)) << "past the end";
    ASSERT_TRUE(cdcReadCD(d.h(), 16, 40, buf.data(), 65536));
    for (int i = 0; i < 27; ++i) {
        const std::uint8_t* s = buf.data() + i * 2352;
        std::uint8_t msf[3];
        containers::SectorToBcdMsf(16 + i, msf);
        EXPECT_EQ(std::memcmp(s + 12, msf, 3), 0);
        EXPECT_EQ(s[15], 1);
        EXPECT_EQ(std::memcmp(s + 16, image.data() + (16 + i) * 2048, 2048), 0);
        EXPECT_TRUE(edcMatches(s));
    }
    std::uint32_t lastLba, len;
    ASSERT_TRUE(cdcReadCapacity(d.h(), lastLba, len));
    EXPECT_EQ(lastLba, 63u);
    _CDC_DISC_INFO di;
    ASSERT_TRUE(cdcReadDiscInfo(d.h(), di));
    EXPECT_EQ(di.discStatus, 2);
    EXPECT_FALSE(cdcWrite10(d.h(), 64, 1, buf.data(), 2048)) << "a pressed disc takes no writes";
}

TEST_F(Commands, RawBinImageReadsItsOwnSectors) {
    test::TempDir dir;
    auto logical = test::MakeLogicalImage(40);
    auto raw = test::ToRawSectors(logical, 24);
    for (std::size_t s = 0; s < 40; ++s) raw[s * 2352 + 15] = 2;  // Mode 2 headers
    test::WriteFile(dir.file("d.bin"), raw);
    EmulatedHandle d("cdrom:" + dir.file("d.bin"));
    ASSERT_TRUE(d.drive) << d.lastError;
    std::vector<std::uint8_t> buf(2352 * 2);
    ASSERT_TRUE(cdcReadCD(d.h(), 17, 2, buf.data(), static_cast<std::uint32_t>(buf.size())));
    EXPECT_EQ(std::memcmp(buf.data(), raw.data() + 17 * 2352, 2 * 2352), 0);
    ASSERT_TRUE(cdcRead10(d.h(), 17, 1, buf.data(), 2048));
    EXPECT_EQ(std::memcmp(buf.data(), logical.data() + 17 * 2048, 2048), 0);
    std::uint8_t mode = 0;
    ASSERT_TRUE(cdcReadHeader(d.h(), 17, mode));
    EXPECT_EQ(mode, 2);
}

TEST_F(Commands, FormatAndOverwriteDvdPlusRw) {
    EmulatedHandle d("dvdplusrw,capacity=5000");
    std::vector<_CDC_FORMAT_CAPACITY_DESCRIPTOR> caps;
    ASSERT_TRUE(cdcReadFormatCapacities(d.h(), caps));
    ASSERT_GE(caps.size(), 2u);
    EXPECT_EQ(caps[0].descriptorType, 1);  // unformatted
    EXPECT_EQ(caps[1].formatType, 0x26);
    auto data = blocks(4, 9);
    EXPECT_FALSE(cdcWrite10(d.h(), 0, 4, data.data(), 4 * 2048)) << "not formatted yet";
    _CDC_FORMAT_CAPACITY_DESCRIPTOR f = caps[1];
    ASSERT_TRUE(cdcFormatUnit(d.h(), std::span(&f, 1)));
    ASSERT_TRUE(cdcReadFormatCapacities(d.h(), caps));
    EXPECT_EQ(caps[0].descriptorType, 2);
    ASSERT_TRUE(cdcWrite10(d.h(), 100, 4, data.data(), 4 * 2048));
    ASSERT_TRUE(cdcWrite10(d.h(), 0, 4, data.data(), 4 * 2048));
    std::vector<std::uint8_t> back(4 * 2048);
    ASSERT_TRUE(cdcRead10(d.h(), 100, 4, back.data(), static_cast<std::uint32_t>(back.size())));
    EXPECT_EQ(back, data);
    ASSERT_TRUE(cdcRead10(d.h(), 50, 1, back.data(), 2048));
    EXPECT_EQ(back[0], 0) << "a block never written reads as zeros";
    EXPECT_FALSE(cdcWrite10(d.h(), 4999, 2, data.data(), 2 * 2048)) << "past the capacity";
}

TEST_F(Commands, FarWritesOnAFullSizeDvdPlusRw) {
    EmulatedHandle d("dvdplusrw");
    _CDC_FORMAT_CAPACITY_DESCRIPTOR f;
    f.formatType = 0x26;
    ASSERT_TRUE(cdcFormatUnit(d.h(), std::span(&f, 1)));
    auto data = blocks(2, 3);
    ASSERT_TRUE(cdcWrite10(d.h(), 2'000'000, 2, data.data(), 2 * 2048));
    std::vector<std::uint8_t> back(2 * 2048);
    ASSERT_TRUE(cdcRead10(d.h(), 2'000'000, 2, back.data(), 2 * 2048));
    EXPECT_EQ(back, data);
    std::uint32_t lastLba = 0, len = 0;
    ASSERT_TRUE(cdcReadCapacity(d.h(), lastLba, len));
    EXPECT_EQ(lastLba, 2'000'001u);
}

TEST_F(Commands, QuickFormatTurnsDvdRwToRestrictedOverwrite) {
    EmulatedHandle d("dvdrw");
    std::uint16_t current = 0;
    std::vector<_CDC_DEVICE_PROFILE> profiles;
    ASSERT_TRUE(cdcGetConfiguration(d.h(), profiles, current));
    EXPECT_EQ(current, 0x0014);
    _CDC_FORMAT_CAPACITY_DESCRIPTOR f;
    f.formatType = 0x15;
    f.parameter = 16;
    ASSERT_TRUE(cdcFormatUnit(d.h(), std::span(&f, 1)));
    ASSERT_TRUE(cdcGetConfiguration(d.h(), profiles, current));
    EXPECT_EQ(current, 0x0013);
    cdcBlank(d.h(), false);
    ASSERT_TRUE(cdcGetConfiguration(d.h(), profiles, current));
    EXPECT_EQ(current, 0x0014);
}

TEST_F(Commands, BlankErasesACdRw) {
    EmulatedHandle d("cdrw");
    writeThreeTracks(d.h());
    cdcBlank(d.h(), false);
    _CDC_DISC_INFO di;
    ASSERT_TRUE(cdcReadDiscInfo(d.h(), di));
    EXPECT_EQ(di.discStatus, 0);
    EXPECT_EQ(di.erasable, 1);
    std::uint8_t first = 1, last;
    std::vector<_CDC_TOC_DESC> toc;
    EXPECT_FALSE(cdcReadTOC(d.h(), first, last, toc));
}

TEST_F(Commands, ModeSelectChecksThePage) {
    EmulatedHandle d("cdr");
    auto good = taoParameters();
    EXPECT_TRUE(cdcModeSelect10(d.h(), true, false, good.data(), 60));
    auto bad = taoParameters(3);  // a data block type the drive does not record
    EXPECT_FALSE(cdcModeSelect10(d.h(), true, false, bad.data(), 60));
    EXPECT_FALSE(cdcModeSelect10(d.h(), true, true, good.data(), 60)) << "pages cannot be saved";
    EXPECT_FALSE(cdcModeSelect10(d.h(), true, false, good.data(), 40)) << "the page is cut short";
}

TEST(Msf, HelpersCountFramesAndCarryOnce) {
    std::array<std::uint8_t, 4> msf{};
    cdcLBAToMSF(msf, 4500 * 3 + 75 * 7 + 12);
    EXPECT_EQ(msf, (std::array<std::uint8_t, 4>{0, 3, 7, 12}));
    cdcLBAToMSF(msf, 10150);
    EXPECT_EQ(msf, (std::array<std::uint8_t, 4>{0, 2, 15, 25}));
    msf = {0, 0, 59, 74};
    cdcAddFramesToMSF(msf, 1);
    EXPECT_EQ(msf, (std::array<std::uint8_t, 4>{0, 1, 0, 0}));
    msf = {0, 1, 30, 40};
    cdcAddFramesToMSF(msf, 4500 + 75 * 40 + 50);
    EXPECT_EQ(msf, (std::array<std::uint8_t, 4>{0, 3, 11, 15}));
}

}  // namespace
