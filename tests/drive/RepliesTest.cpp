// Reply parsing on literal bytes, including what a hostile drive may send.
#include <gtest/gtest.h>

#include "drive/CdcReplies.h"
#include "drive/WireBytes.h"

using namespace orv::drive;

namespace {

// A MODE SENSE(10) reply with page 2Ah reporting `count` speed descriptors
// and carrying as many as fit `size` bytes.
std::vector<std::uint8_t> capabilityReply(std::size_t size, std::uint16_t count, std::uint8_t pageLength) {
    std::vector<std::uint8_t> r(size, 0);
    putBe16(&r[0], static_cast<std::uint32_t>(size - 2));
    std::uint8_t* p = &r[8];
    p[0] = 0x2A;
    p[1] = pageLength;
    p[2] = 0x3F;
    p[3] = 0x37;
    p[6] = 0x03;
    putBe16(p + 8, 7056);
    putBe16(p + 12, 2048);
    putBe16(p + 18, 5645);
    putBe16(p + 30, count);
    for (std::size_t i = 0; 8 + 32 + 4 * i + 4 <= size; ++i) putBe16(p + 32 + 4 * i + 2, static_cast<std::uint32_t>(1000 + i));
    return r;
}

TEST(Replies, CapabilityKeepsAtMost55SpeedDescriptors) {
    _CDC_CAPABILITY cap;
    std::vector<_CDC_WRITE_SPEED_DESC> speeds;
    auto big = capabilityReply(8 + 32 + 4 * 60, 60, 0x7E);
    ASSERT_TRUE(parseCapabilityPage(big, true, cap, &speeds));
    ASSERT_EQ(speeds.size(), 55u);
    EXPECT_EQ(speeds[54].writeSpeed, 1054);
    EXPECT_EQ(cap.maxWriteSpeed, 5645);
    EXPECT_EQ(cap.lockSupported, 1);
    EXPECT_EQ(cap.readDvdRam, 1);
    EXPECT_EQ(cap.writeDvdRam, 1);
}

TEST(Replies, CapabilityTakesOnlyDescriptorsInsideTheReply) {
    // 256 bytes hold 54 descriptors after the header: the 55th would lie past the buffer.
    _CDC_CAPABILITY cap;
    std::vector<_CDC_WRITE_SPEED_DESC> speeds;
    ASSERT_TRUE(parseCapabilityPage(capabilityReply(256, 60, 0x7E), true, cap, &speeds));
    EXPECT_EQ(speeds.size(), 54u);
}

TEST(Replies, CapabilityShortPageHasNoSpeeds) {
    _CDC_CAPABILITY cap;
    std::vector<_CDC_WRITE_SPEED_DESC> speeds{{}};
    ASSERT_TRUE(parseCapabilityPage(capabilityReply(256, 4, 20), true, cap, &speeds));
    EXPECT_TRUE(speeds.empty());
    // Page length as a signed byte: 0x80 and above are negative.
    ASSERT_TRUE(parseCapabilityPage(capabilityReply(256, 4, 0x90), true, cap, &speeds));
    EXPECT_TRUE(speeds.empty());
}

TEST(Replies, CapabilityWithoutDvdFlagsInTheShortVariant) {
    _CDC_CAPABILITY cap;
    ASSERT_TRUE(parseCapabilityPage(capabilityReply(256, 0, 0x20), false, cap, nullptr));
    EXPECT_EQ(cap.readCdR, 1);
    EXPECT_EQ(cap.readDvdRom, 0);
    EXPECT_EQ(cap.writeDvdR, 0);
}

TEST(Replies, CapabilityRejectsBadPagePlacement) {
    _CDC_CAPABILITY cap;
    auto r = capabilityReply(256, 0, 0x20);
    r[8] = 0x05;  // another page
    EXPECT_FALSE(parseCapabilityPage(r, true, cap, nullptr));
    r = capabilityReply(256, 0, 0x20);
    putBe16(&r[6], 248);  // block descriptors push the page to the end
    EXPECT_FALSE(parseCapabilityPage(r, true, cap, nullptr));
    putBe16(&r[6], 0xFFFF);
    EXPECT_FALSE(parseCapabilityPage(r, true, cap, nullptr));
    EXPECT_EQ(cap.maxReadSpeed, 0);
}

TEST(Replies, TocOfMoreThan24TracksStopsAtTheReply) {
    std::vector<std::uint8_t> r(200, 0);
    putBe16(&r[0], 2 + 8 * 31);
    r[2] = 1;
    r[3] = 30;
    for (std::size_t i = 0; 4 + 8 * i + 8 <= r.size(); ++i) {
        r[4 + 8 * i + 1] = 0x14;
        r[4 + 8 * i + 2] = static_cast<std::uint8_t>(i + 1);
        putBe32(&r[4 + 8 * i + 4], static_cast<std::uint32_t>(1000 * i));
    }
    std::uint8_t first, last;
    std::vector<_CDC_TOC_DESC> tracks;
    ASSERT_TRUE(parseTocLba(r, first, last, tracks));
    EXPECT_EQ(tracks.size(), 24u);
    EXPECT_EQ(tracks[23].lba, 23000);
    EXPECT_EQ(tracks[0].adr, 1);
    EXPECT_EQ(tracks[0].control, 4);
}

TEST(Replies, MalformedRepliesLeaveClearedRecords) {
    std::vector<std::uint8_t> zeros(256, 0);
    _CDC_DISC_INFO di;
    di.sessions = 7;
    EXPECT_FALSE(parseDiscInfo(zeros, di));
    EXPECT_EQ(di.sessions, 0);
    _CDC_TRACK_INFO ti;
    ti.trackSize = 9;
    EXPECT_FALSE(parseTrackInfo(zeros, ti));
    EXPECT_EQ(ti.trackSize, 0u);
    std::uint8_t first = 5, last = 6;
    std::vector<_CDC_TOC_DESC> toc(3);
    EXPECT_FALSE(parseTocLba(zeros, first, last, toc));
    EXPECT_TRUE(toc.empty());
    EXPECT_EQ(first, 0);
    std::vector<std::uint8_t> backwards = {0, 10, 5, 2};  // last track below the first
    EXPECT_FALSE(parseTocLba(backwards, first, last, toc));
    std::vector<_CDC_FORMAT_CAPACITY_DESCRIPTOR> caps(2);
    EXPECT_FALSE(parseFormatCapacities(zeros, caps));
    EXPECT_TRUE(caps.empty());
    _CDC_PERFORMANCE perf;
    perf.writeSpeed = 3;
    std::vector<std::uint8_t> shortPerf(24, 0);
    putBe32(&shortPerf[0], 19);
    EXPECT_FALSE(parsePerformance(shortPerf, perf));
    EXPECT_EQ(perf.writeSpeed, 0u);
    std::vector<_CDC_DEVICE_PROFILE> profiles(1);
    std::uint16_t current = 9;
    EXPECT_FALSE(parseConfiguration(zeros, profiles, current));
    EXPECT_EQ(current, 0);
    EXPECT_TRUE(profiles.empty());
    // Truncated spans: nothing is read past them.
    EXPECT_FALSE(parseDiscInfo(std::span(zeros).first(10), di));
    EXPECT_FALSE(parseTrackInfo(std::span(zeros).first(31), ti));
    EXPECT_FALSE(parseConfiguration(std::span(zeros).first(11), profiles, current));
}

TEST(Replies, ConfigurationWithoutProfilesStillGivesTheCurrentOne) {
    std::vector<std::uint8_t> r(1024, 0);
    putBe32(&r[0], 8);
    putBe16(&r[6], 0x0009);
    std::vector<_CDC_DEVICE_PROFILE> profiles(2);
    std::uint16_t current = 0;
    ASSERT_TRUE(parseConfiguration(r, profiles, current));
    EXPECT_TRUE(profiles.empty());
    EXPECT_EQ(current, 0x0009);
}

TEST(Replies, FormatCapacityDescriptors) {
    std::vector<std::uint8_t> r = {0, 0, 0, 16, 0, 0x23, 0x05, 0x40, 0x01, 0x00, 0x08, 0x00,
                                   0, 0x23, 0x05, 0x40, 0x26 << 2, 0x00, 0x00, 0x10};
    std::vector<_CDC_FORMAT_CAPACITY_DESCRIPTOR> list;
    ASSERT_TRUE(parseFormatCapacities(r, list));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].blocks, 0x230540u);
    EXPECT_EQ(list[0].descriptorType, 1);
    EXPECT_EQ(list[0].parameter, 2048u);
    EXPECT_EQ(list[1].formatType, 0x26);
    EXPECT_EQ(list[1].parameter, 16u);
}

TEST(Replies, StreamingAndFormatListSerialise) {
    _CDC_STREAMING_DESC s;
    s.flags = 0x02;
    s.startLba = 1;
    s.endLba = 0x00112233;
    s.readSize = 3;
    s.readTime = 1000;
    s.writeSize = 1760;
    s.writeTime = 1000;
    auto bytes = serializeStreaming(s);
    ASSERT_EQ(bytes.size(), 28u);
    EXPECT_EQ(bytes[0], 0x02);
    EXPECT_EQ(WireReader(bytes).be32(8), 0x00112233u);
    EXPECT_EQ(WireReader(bytes).be32(20), 1760u);
    _CDC_FORMAT_CAPACITY_DESCRIPTOR d;
    d.formatType = 0x15;
    d.parameter = 16;
    auto list = serializeFormatList(std::span(&d, 1));
    EXPECT_EQ(list, (std::vector<std::uint8_t>{0, 0x80, 0, 8, 0, 0, 0, 0, 0x54, 0, 0, 16}));
}

}  // namespace
