// The exact command descriptor blocks the command functions send.
#include <gtest/gtest.h>

#include "drive/CdcCdb.h"

using namespace orv::drive;

namespace {

struct CdbCase {
    const char* name;
    CdbBytes cdb;
    std::vector<std::uint8_t> expected;  // the whole CDB; its size is the CDB length
};

std::vector<std::uint8_t> bytesOf(const CdbBytes& c) { return {c.bytes.begin(), c.bytes.begin() + c.length}; }

TEST(Cdb, EveryCommandHasItsBytes) {
    const CdbCase cases[] = {
        {"inquiry", cdbInquiry(), {0x12, 0, 0, 0, 0xFF, 0}},
        {"test unit ready", cdbTestUnitReady(), {0, 0, 0, 0, 0, 0}},
        {"rezero", cdbRezeroUnit(), {0x01, 0, 0, 0, 0, 0}},
        {"eject", cdbStartStopUnit(true), {0x1B, 0, 0, 0, 0x02, 0}},
        {"load", cdbStartStopUnit(false), {0x1B, 0, 0, 0, 0x03, 0}},
        {"mode select", cdbModeSelect10(true, false, 60), {0x55, 0x10, 0, 0, 0, 0, 0, 0, 60, 0}},
        {"mode select save", cdbModeSelect10(false, true, 0x1234), {0x55, 0x01, 0, 0, 0, 0, 0, 0x12, 0x34, 0}},
        {"set cd speed", cdbSetCdSpeed(0xFFFF, 1411), {0xBB, 0, 0xFF, 0xFF, 0x05, 0x83, 0, 0, 0, 0, 0, 0}},
        {"disc info", cdbReadDiscInfo(), {0x51, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0}},
        {"sync cache", cdbSyncCache(), {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"mode sense 2A", cdbModeSenseCapabilities(), {0x5A, 0, 0x2A, 0, 0, 0, 0, 0x01, 0x00, 0}},
        {"read capacity", cdbReadCapacity(), {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"toc lba", cdbReadToc(false, 0, 1, 200), {0x43, 0, 0, 0, 0, 0, 1, 0, 200, 0}},
        {"toc msf", cdbReadToc(true, 0, 1, 200), {0x43, 0x02, 0, 0, 0, 0, 1, 0, 200, 0}},
        {"full toc", cdbReadToc(false, 2, 1, 1024), {0x43, 0, 2, 0, 0, 0, 1, 0x04, 0x00, 0}},
        {"session info", cdbReadToc(false, 1, 0, 32), {0x43, 0, 1, 0, 0, 0, 0, 0, 32, 0}},
        {"format capacities", cdbReadFormatCapacities(), {0x23, 0, 0, 0, 0, 0, 0, 0x04, 0x00, 0}},
        {"get performance", cdbGetPerformance(), {0xAC, 0, 0, 0, 0, 0, 0, 0, 0, 50, 3, 0}},
        {"set streaming", cdbSetStreaming(), {0xB6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 28, 0}},
        {"format unit", cdbFormatUnit(), {0x04, 0x11, 0, 0, 0, 0}},
        {"get configuration", cdbGetConfiguration(), {0x46, 2, 0, 0, 0, 0, 0, 0x04, 0x00, 0}},
        {"write10", cdbWrite10(0x12345678, 27), {0x2A, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 27, 0}},
        {"write10 -150", cdbWrite10(-150, 27), {0x2A, 0, 0xFF, 0xFF, 0xFF, 0x6A, 0, 0, 27, 0}},
        {"close session", cdbCloseTrackSession(false, false, true, 0), {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}},
        {"close track imm", cdbCloseTrackSession(true, true, false, 0x1FF), {0x5B, 1, 1, 0, 0x01, 0xFF, 0, 0, 0, 0}},
        {"blank", cdbBlank(false), {0xA1, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"blank imm", cdbBlank(true), {0xA1, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"cue sheet", cdbSendCueSheet(0x012345), {0x5D, 0, 0, 0, 0, 0, 0x01, 0x23, 0x45, 0}},
        {"read10", cdbRead10(16, 32), {0x28, 0, 0, 0, 0, 16, 0, 0, 32, 0}},
        {"read header", cdbReadHeader(16), {0x44, 0, 0, 0, 0, 16, 0, 0x04, 0x00, 0, 0, 0}},
        {"read cd", cdbReadCd(-1, 27), {0xBE, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 27, 0xF8, 0, 0}},
        {"track info", cdbReadTrackInfo(), {0x52, 1, 0, 0, 0, 0xFF, 0, 0, 64, 0}},
    };
    for (const CdbCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bytesOf(c.cdb), c.expected);
        for (std::size_t i = c.cdb.length; i < 16; ++i) EXPECT_EQ(c.cdb.bytes[i], 0) << "byte " << i;
    }
}

}  // namespace
