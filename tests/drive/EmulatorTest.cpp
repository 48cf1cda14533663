// The emulated drive against CDBs written by hand from SPC and MMC.
#include <gtest/gtest.h>

#include <cstring>

#include "common/Fixtures.h"
#include "containers/RawSector.h"
#include "drive/WireBytes.h"
#include "drive/emulated/EmulatedSetup.h"

using namespace orv;
using namespace orv::drive;
using namespace orv::drive::emulated;

namespace {

struct Drive {
    std::shared_ptr<EmulatedDrive> drive;
    explicit Drive(const std::string& text) {
        EmulatedSpec spec;
        std::string error;
        EXPECT_TRUE(ParseEmulatedSpec(text, spec, error)) << error;
        drive = MakeEmulatedDrive(spec, error);
        EXPECT_TRUE(drive) << error;
    }
    MmcOutcome in(std::vector<std::uint8_t> cdb, std::vector<std::uint8_t>& data) {
        return drive->execute(cdb, false, data);
    }
    MmcOutcome none(std::vector<std::uint8_t> cdb) { return drive->execute(cdb, false, {}); }
    MmcOutcome out(std::vector<std::uint8_t> cdb, std::vector<std::uint8_t> data) {
        return drive->execute(cdb, true, data);
    }
};

void expectSense(const MmcOutcome& o, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0) {
    ASSERT_TRUE(o.delivered);
    EXPECT_EQ(o.status, kStatusCheckCondition);
    EXPECT_EQ(o.sense[0], 0x70);
    EXPECT_EQ(o.senseKey(), key);
    EXPECT_EQ(o.asc(), asc);
    EXPECT_EQ(o.ascq(), ascq);
}

std::string pressedImage(test::TempDir& dir, std::uint32_t sectors = 64) {
    test::WriteFile(dir.file("p.iso"), test::MakeLogicalImage(sectors));
    return "cdrom:" + dir.file("p.iso");
}

TEST(Emulator, StandardInquiry) {
    Drive d("cdr");
    std::vector<std::uint8_t> buf(96);
    auto o = d.in({0x12, 0, 0, 0, 96, 0}, buf);
    ASSERT_EQ(o.status, kStatusGood);
    EXPECT_EQ(o.transferred, 96u);
    EXPECT_EQ(buf[0], 0x05);
    EXPECT_EQ(buf[1] & 0x80, 0x80);
    EXPECT_EQ(buf[4], 91);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&buf[8]), 24), "Orvanta Emulated CD-R   ");
    std::vector<std::uint8_t> small(36);
    EXPECT_EQ(d.in({0x12, 0, 0, 0, 36, 0}, small).transferred, 36u);  // cut to the allocation length
}

TEST(Emulator, StrictAboutCdbs) {
    Drive d("cdr");
    std::vector<std::uint8_t> buf(256);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> cdb;
        std::uint8_t asc;
        int field;
    } cases[] = {
        {"unknown opcode", {0xFF, 0, 0, 0, 0, 0}, 0x20, 0},
        {"reserved bit in TEST UNIT READY", {0x00, 0x20, 0, 0, 0, 0}, 0x24, 1},
        {"control byte", {0x00, 0, 0, 0, 0, 0x04}, 0x24, 5},
        {"short CDB", {0x28, 0, 0, 0, 0, 0}, 0x24, 6},
        {"non-zero padding", {0x00, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, 0x24, 7},
        {"INQUIRY page without EVPD", {0x12, 0, 0x80, 0, 96, 0}, 0x24, 2},
        {"READ TOC reserved byte 3", {0x43, 0, 0, 1, 0, 0, 0, 0, 200, 0}, 0x24, 3},
        {"GET CONFIGURATION RT=3", {0x46, 3, 0, 0, 0, 0, 0, 0, 8, 0}, 0x24, 1},
        {"MODE SENSE saved values", {0x5A, 0, 0xEA, 0, 0, 0, 0, 1, 0, 0}, 0x39, 2},
        {"MODE SENSE unknown page", {0x5A, 0, 0x1C, 0, 0, 0, 0, 1, 0, 0}, 0x24, 2},
        {"SET STREAMING reserved byte 1", {0xB6, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}, 0x24, 1},
        {"READ CD sub-channel", {0xBE, 0, 0, 0, 0, 0, 0, 0, 1, 0xF8, 2, 0}, 0x24, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = d.in(c.cdb, buf);
        expectSense(o, 0x05, c.asc);
        EXPECT_EQ(o.sense[15] & 0xC0, 0xC0);  // field pointer into the CDB
        EXPECT_EQ(WireReader(o.sense).be16(16), c.field);
    }
}

TEST(Emulator, PaddedPacketsAreAccepted) {
    Drive d("cdr");
    // READ HEADER is a 10-byte command; ATAPI sends 12 bytes.
    std::vector<std::uint8_t> buf(8);
    auto o = d.in({0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, buf);
    EXPECT_EQ(o.status, kStatusGood);
}

TEST(Emulator, NoMediumAndTray) {
    Drive d("none");
    expectSense(d.none({0x00, 0, 0, 0, 0, 0}), 0x02, 0x3A, 0x01);
    std::vector<std::uint8_t> buf(2048);
    expectSense(d.in({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, buf), 0x02, 0x3A, 0x01);
    Drive c("cdr");
    EXPECT_EQ(c.none({0x1B, 0, 0, 0, 0x02, 0}).status, kStatusGood);  // eject
    expectSense(c.none({0x00, 0, 0, 0, 0, 0}), 0x02, 0x3A, 0x02);
    EXPECT_EQ(c.none({0x1E, 0, 0, 0, 0x01, 0}).status, kStatusGood);  // prevent removal
    EXPECT_EQ(c.none({0x1B, 0, 0, 0, 0x03, 0}).status, kStatusGood);  // load
    expectSense(c.none({0x1B, 0, 0, 0, 0x02, 0}), 0x05, 0x53, 0x02);
    std::vector<std::uint8_t> sense(18);
    auto o = c.in({0x03, 0, 0, 0, 18, 0}, sense);
    EXPECT_EQ(o.transferred, 18u);
    EXPECT_EQ(sense[2], 0x05);
    EXPECT_EQ(sense[12], 0x53);
}

TEST(Emulator, ReadTocFormatsOfAPressedDisc) {
    test::TempDir dir;
    Drive d(pressedImage(dir));
    std::vector<std::uint8_t> buf(1024);
    auto o = d.in({0x43, 0, 0, 0, 0, 0, 1, 0x04, 0x00, 0}, buf);
    ASSERT_EQ(o.status, kStatusGood);
    EXPECT_EQ(o.transferred, 20u);
    EXPECT_EQ(WireReader(buf).be16(0), 18);
    EXPECT_EQ(buf[2], 1);
    EXPECT_EQ(buf[3], 1);
    EXPECT_EQ(buf[5], 0x14);
    EXPECT_EQ(buf[14], 0xAA);
    EXPECT_EQ(WireReader(buf).be32(16), 64u);
    o = d.in({0x43, 0x02, 0, 0, 0, 0, 0xAA, 0x04, 0x00, 0}, buf);  // lead-out only, MSF
    ASSERT_EQ(o.status, kStatusGood);
    EXPECT_EQ(o.transferred, 12u);
    EXPECT_EQ((std::vector<std::uint8_t>(buf.begin() + 8, buf.begin() + 12)), (std::vector<std::uint8_t>{0, 0, 2, 64}));
    o = d.in({0x43, 0, 0, 0, 0, 0, 2, 0x04, 0x00, 0}, buf);
    expectSense(o, 0x05, 0x24);  // no track 2
    o = d.in({0x43, 0, 0x01, 0, 0, 0, 0, 0x00, 12, 0}, buf);
    ASSERT_EQ(o.status, kStatusGood);
    EXPECT_EQ(buf[3], 1);
    o = d.in({0x43, 0, 0x02, 0, 0, 0, 1, 0x04, 0x00, 0}, buf);  // full TOC: A0, A1, A2, track 1
    ASSERT_EQ(o.status, kStatusGood);
    EXPECT_EQ(WireReader(buf).be16(0), 2 + 4 * 11);
    EXPECT_EQ(buf[4 + 3], 0xA0);
    EXPECT_EQ(buf[4 + 11 * 2 + 3], 0xA2);
    EXPECT_EQ(buf[4 + 11 * 2 + 10], 64);  // lead-out at 00:02:64
    o = d.in({0x43, 0, 0, 0, 0, 0, 1, 0x00, 12, 0x40}, buf);  // the older format field (session info)
    ASSERT_EQ(o.status, kStatusGood);
    EXPECT_EQ(WireReader(buf).be16(0), 10);
}

TEST(Emulator, ReadCdFieldSelection) {
    test::TempDir dir;
    Drive d(pressedImage(dir));
    std::vector<std::uint8_t> buf(2352);
    struct Case {
        std::uint8_t flags;
        std::size_t bytes;
        bool ok;
    } cases[] = {
        {0xF8, 2352, true}, {0x10, 2048, true},  {0x18, 2336, true}, {0xB8, 2352 - 0, true},
        {0x78, 2340, true}, {0x80, 12, true},    {0x90, 0, false},   {0x00, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.flags));
        auto o = d.in({0xBE, 0, 0, 0, 0, 20, 0, 0, 1, c.flags, 0, 0}, buf);
        if (!c.ok) {
            expectSense(o, 0x05, 0x24);
            continue;
        }
        ASSERT_EQ(o.status, kStatusGood);
        EXPECT_EQ(o.transferred, c.bytes);
    }
    // Expected sector type Mode 2 Form 1 on a Mode 1 disc.
    expectSense(d.in({0xBE, 4 << 2, 0, 0, 0, 20, 0, 0, 1, 0xF8, 0, 0}, buf), 0x05, 0x64);
    // A sync pattern and a valid EDC.
    ASSERT_EQ(d.in({0xBE, 2 << 2, 0, 0, 0, 20, 0, 0, 1, 0xF8, 0, 0}, buf).status, kStatusGood);
    EXPECT_EQ(buf[0], 0x00);
    EXPECT_EQ(buf[1], 0xFF);
    EXPECT_EQ(buf[11], 0x00);
    std::uint32_t edc = containers::ComputeEdc(buf.data(), 2064);
    EXPECT_EQ(buf[2064], edc & 0xFF);
    EXPECT_EQ(buf[2067], edc >> 24);
}

TEST(Emulator, HostBufferMustHoldTheTransfer) {
    test::TempDir dir;
    Drive d(pressedImage(dir));
    std::vector<std::uint8_t> small(4096);
    EXPECT_FALSE(d.in({0x28, 0, 0, 0, 0, 16, 0, 0, 3, 0}, small).delivered);
    std::vector<std::uint8_t> tooFew(100);
    // A pressed disc refuses the write before any data moves.
    expectSense(d.out({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, tooFew), 0x05, 0x30, 0x05);
    expectSense(d.in({0x28, 0, 0, 0, 0, 63, 0, 0, 2, 0}, small), 0x05, 0x21);  // past the last block
}

TEST(Emulator, WritesGoOnlyToTheNextWritableAddress) {
    Drive d("cdr");
    std::vector<std::uint8_t> page(60, 0);
    page[8] = 0x05, page[9] = 0x32, page[10] = 0x01, page[11] = 0x04, page[12] = 8;
    ASSERT_EQ(d.out({0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, page).status, kStatusGood);
    std::vector<std::uint8_t> data(2048 * 2, 0x5A);
    expectSense(d.out({0x2A, 0, 0, 0, 0, 5, 0, 0, 2, 0}, data), 0x05, 0x21, 0x02);
    ASSERT_EQ(d.out({0x2A, 0, 0, 0, 0, 0, 0, 0, 2, 0}, data).status, kStatusGood);
    expectSense(d.out({0x2A, 0, 0, 0, 0, 0, 0, 0, 2, 0}, data), 0x05, 0x21, 0x02);
    EXPECT_FALSE(d.out({0x2A, 0, 0, 0, 0, 2, 0, 0, 3, 0}, data).delivered) << "3 blocks, 2 supplied";
    ASSERT_EQ(d.out({0x2A, 0, 0, 0, 0, 2, 0, 0, 2, 0}, data).status, kStatusGood);
    std::vector<std::uint8_t> info(48);
    ASSERT_EQ(d.in({0x52, 1, 0, 0, 0, 0xFF, 0, 0, 48, 0}, info).status, kStatusGood);
    EXPECT_EQ(WireReader(info).be32(12), 4u);
    EXPECT_EQ(info[6] & 0x80, 0x80);  // reserved (incomplete) track
    // Session-at-once without a cue sheet is a sequence error.
    page[10] = 0x02;
    ASSERT_EQ(d.out({0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, page).status, kStatusGood);
    ASSERT_EQ(d.none({0x5B, 0, 1, 0, 0, 1, 0, 0, 0, 0}).status, kStatusGood);
    expectSense(d.out({0x2A, 0, 0, 0, 0, 0x9A, 0, 0, 1, 0}, data), 0x05, 0x2C);
}

TEST(Emulator, TestWriteLeavesTheMediumBlank) {
    Drive d("cdr");
    std::vector<std::uint8_t> page(60, 0);
    page[8] = 0x05, page[9] = 0x32, page[10] = 0x11, page[11] = 0x04, page[12] = 8;
    ASSERT_EQ(d.out({0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}, page).status, kStatusGood);
    std::vector<std::uint8_t> data(2048 * 2, 1);
    ASSERT_EQ(d.out({0x2A, 0, 0, 0, 0, 0, 0, 0, 2, 0}, data).status, kStatusGood);
    ASSERT_EQ(d.out({0x2A, 0, 0, 0, 0, 2, 0, 0, 2, 0}, data).status, kStatusGood);
    EXPECT_TRUE(d.drive->disc().blank());
}

TEST(Emulator, ModePagesAndConfiguration) {
    Drive d("dvdr");
    std::vector<std::uint8_t> buf(512);
    auto o = d.in({0x5A, 0, 0x3F, 0, 0, 0, 0, 0x02, 0x00, 0}, buf);
    ASSERT_EQ(o.status, kStatusGood);
    EXPECT_EQ(WireReader(buf).be16(0) + 2u, o.transferred);
    EXPECT_EQ(buf[8], 0x05);
    EXPECT_EQ(buf[8 + 52], 0x2A);
    std::vector<std::uint8_t> cfg(1024);
    o = d.in({0x46, 0, 0, 0, 0, 0, 0, 0x04, 0x00, 0}, cfg);
    ASSERT_EQ(o.status, kStatusGood);
    EXPECT_EQ(WireReader(cfg).be16(6), 0x0011);
    EXPECT_EQ(WireReader(cfg).be16(8), 0x0000);
    EXPECT_EQ(cfg[10] & 0x01, 0x01);  // current
    o = d.in({0x46, 2, 0, 3, 0, 0, 0, 0x04, 0x00, 0}, cfg);  // only feature 0003h
    ASSERT_EQ(o.status, kStatusGood);
    EXPECT_EQ(WireReader(cfg).be16(8), 0x0003);
    EXPECT_EQ(o.transferred, 16u);
}

TEST(Emulator, SpecsAreChecked) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"none", true},         {"cdr,capacity=20000", true},    {"dvdplusrw,save=/tmp/x.iso", true},
        {"cdrom", false},       {"none:x.iso", false},           {"cdr,capacity=150", false},
        {"cdr,capacity=", false}, {"floppy", false},             {"cdr,speed=4", false},
        {"cdrom,capacity=9000", false}, {"cdr:", false},         {"dvdr,capacity=12x", false},
    };
    for (const Case& c : cases) {
        EmulatedSpec spec;
        std::string error;
        EXPECT_EQ(ParseEmulatedSpec(c.text, spec, error), c.ok) << c.text << ": " << error;
    }
    EmulatedSpec spec;
    std::string error;
    ASSERT_TRUE(ParseEmulatedSpec("cdrw:a.iso,save=b.bin,capacity=30000", spec, error));
    EXPECT_EQ(spec.kind, MediaKind::CdRw);
    EXPECT_EQ(spec.image, "a.iso");
    EXPECT_EQ(spec.save, "b.bin");
    EXPECT_EQ(*spec.capacityFrames, 30000u);
    EXPECT_FALSE(MakeEmulatedDrive(spec, error)) << "the image does not exist";
}

}  // namespace
