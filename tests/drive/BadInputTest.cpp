// Transport failures, vanished drives and malformed replies: every command
// function returns false, leaves its output cleared and reads nothing past
// its reply buffer (the sanitizer build checks the last part).
#include <gtest/gtest.h>

#include <functional>

#include "DriveTestKit.h"

using namespace orv;
using namespace orv::drive;

namespace {

// result is the function's return value; cleared reports whether the outputs it was given came
// back empty or zeroed.
struct Outcome {
    bool result;
    bool cleared;
};

struct FunctionCase {
    const char* name;
    std::function<Outcome(_CDC_HANDLE1*)> call;
};

// Each call first seeds its outputs with non-zero values or non-empty vectors, so cleared can only
// be true if the function reset them. The two functions that return byte vectors count as
// succeeding when they return data.
std::vector<FunctionCase> functionsWithOutput() {
    return {
        {"test unit ready", [](_CDC_HANDLE1* h) { std::uint8_t r = 5; bool ok = cdcTestUnitReady(h, r); return Outcome{ok, r == 0}; }},
        {"disc info", [](_CDC_HANDLE1* h) { _CDC_DISC_INFO i; i.sessions = 9; bool ok = cdcReadDiscInfo(h, i); return Outcome{ok, i.sessions == 0}; }},
        {"capability", [](_CDC_HANDLE1* h) { _CDC_CAPABILITY c; c.maxReadSpeed = 9; bool ok = cdcGetCapability(h, c); return Outcome{ok, c.maxReadSpeed == 0}; }},
        {"capability and speeds", [](_CDC_HANDLE1* h) {
             _CDC_CAPABILITY c; c.bufferSize = 9; std::vector<_CDC_WRITE_SPEED_DESC> s(3);
             bool ok = cdcGetCapabilityAndSpeeds(h, c, s); return Outcome{ok, c.bufferSize == 0 && s.empty()}; }},
        {"capacity", [](_CDC_HANDLE1* h) { std::uint32_t a = 9, b = 9; bool ok = cdcReadCapacity(h, a, b); return Outcome{ok, a == 0 && b == 0}; }},
        {"toc", [](_CDC_HANDLE1* h) {
             std::uint8_t f = 1, l = 9; std::vector<_CDC_TOC_DESC> t(4);
             bool ok = cdcReadTOC(h, f, l, t); return Outcome{ok, f == 0 && l == 0 && t.empty()}; }},
        {"full toc", [](_CDC_HANDLE1* h) { auto b = cdcReadFullTOC(h, 1); return Outcome{!b.empty(), b.empty()}; }},
        {"session info", [](_CDC_HANDLE1* h) { auto b = cdcReadSessionInfo(h, 1); return Outcome{!b.empty(), b.empty()}; }},
        {"format capacities", [](_CDC_HANDLE1* h) {
             std::vector<_CDC_FORMAT_CAPACITY_DESCRIPTOR> l(2); bool ok = cdcReadFormatCapacities(h, l); return Outcome{ok, l.empty()}; }},
        {"performance", [](_CDC_HANDLE1* h) { _CDC_PERFORMANCE p; p.endLba = 9; bool ok = cdcGetPerformance(h, p); return Outcome{ok, p.endLba == 0}; }},
        {"configuration", [](_CDC_HANDLE1* h) {
             std::vector<_CDC_DEVICE_PROFILE> p(2); std::uint16_t c = 9;
             bool ok = cdcGetConfiguration(h, p, c); return Outcome{ok, p.empty() && c == 0}; }},
        {"header", [](_CDC_HANDLE1* h) { std::uint8_t m = 9; bool ok = cdcReadHeader(h, 0, m); return Outcome{ok, m == 0}; }},
        {"track info", [](_CDC_HANDLE1* h) { _CDC_TRACK_INFO t; t.freeBlocks = 9; bool ok = cdcReadTrackInfo(h, t); return Outcome{ok, t.freeBlocks == 0}; }},
    };
}

std::vector<std::function<bool(_CDC_HANDLE1*)>> functionsWithoutOutput() {
    // The buffer is static so the lambdas can use it without capturing, and its 65536 bytes cover
    // the largest transfer length passed below.
    static std::vector<std::uint8_t> buf(65536);
    return {
        [](_CDC_HANDLE1* h) { return cdcRezeroUnit(h); },
        [](_CDC_HANDLE1* h) { return cdcStartStopUnit(h, true); },
        [](_CDC_HANDLE1* h) { return cdcModeSelect10(h, true, false, buf.data(), 60); },
        [](_CDC_HANDLE1* h) { return cdcSetCDSpeed(h, 1, 1); },
        [](_CDC_HANDLE1* h) { return cdcSetStreaming(h, {}); },
        [](_CDC_HANDLE1* h) { _CDC_FORMAT_CAPACITY_DESCRIPTOR d; return cdcFormatUnit(h, std::span(&d, 1)); },
        [](_CDC_HANDLE1* h) { return cdcWrite10(h, 0, 1, buf.data(), 2048); },
        [](_CDC_HANDLE1* h) { return cdcSendCueSheet(h, buf.data(), 24); },
        [](_CDC_HANDLE1* h) { return cdcRead10(h, 0, 1, buf.data(), 65536); },
        [](_CDC_HANDLE1* h) { return cdcReadCD(h, 0, 1, buf.data(), 65536); },
    };
}

class BadInput : public ::testing::Test {
protected:
    // Each test brackets its calls between layer initialisation and cdcShutdown.
    void SetUp() override { test::InitLayerForTests(); }
    void TearDown() override { cdcShutdown(); }

    void expectAllFail(_CDC_HANDLE1* h, const char* what) {
        for (const auto& f : functionsWithOutput()) {
            SCOPED_TRACE(std::string(what) + ": " + f.name);
            Outcome o = f.call(h);
            EXPECT_FALSE(o.result);
            EXPECT_TRUE(o.cleared);
        }
        for (const auto& f : functionsWithoutOutput()) EXPECT_FALSE(f(h)) << what;
        // These three calls have no checked result; they only have to return on the failing
        // handle.
        cdcSyncCache(h);
        cdcBlank(h, true);
        cdcCloseTrackSession(h, false, false, true, 0);
    }
};

TEST_F(BadInput, TransportFailure) {
    // The transport rejects every request, so no call ever sees a reply.
    test::ScriptedHandle s([](_CDC_SCSI_REQUEST&) { return false; });
    expectAllFail(s.h(), "transport failure");
}

TEST_F(BadInput, NullHandleAndForeignKinds) {
    expectAllFail(nullptr, "null handle");
    test::ScriptedHandle s(test::ReplyWith(std::vector<std::uint8_t>(1024, 0x11)));
    s.handle.kind = kCdcKindAspi;  // a route this build does not have
    expectAllFail(s.h(), "aspi kind");
    // Zero transport calls shows the foreign-kind handle is refused before anything is sent.
    EXPECT_EQ(s.transport->calls, 0);
}

TEST_F(BadInput, DriveVanishesBetweenCommands) {
    // The first command shows the emulated drive works before it is made to vanish.
    test::EmulatedHandle d("cdr");
    std::uint8_t ready = 0;
    ASSERT_TRUE(cdcTestUnitReady(d.h(), ready));
    d.drive->setVanished(true);
    expectAllFail(d.h(), "vanished");
}

TEST_F(BadInput, ZeroRepliesAreRejected) {
    // Status 1 marks every command as failed, whatever else the reply holds.
    test::ScriptedHandle s([](_CDC_SCSI_REQUEST& r) {
        r.status = 1;
        if (r.sense) r.sense[2] = 0x05;  // and a check condition where sense is given
        return true;
    });
    for (const auto& f : functionsWithOutput()) {
        SCOPED_TRACE(f.name);
        Outcome o = f.call(s.h());
        if (std::string(f.name) == "full toc" || std::string(f.name) == "session info") continue;  // copies as they come
        EXPECT_FALSE(o.result);
        EXPECT_TRUE(o.cleared);
    }
}

TEST_F(BadInput, OversizedLengthsStayInsideTheBuffer) {
    // Every length field at its maximum: parsers must stop at the buffer.
    test::ScriptedHandle s(test::ReplyWith(std::vector<std::uint8_t>(70000, 0xFF)));
    for (const auto& f : functionsWithOutput()) {
        SCOPED_TRACE(f.name);
        // Results are ignored here; only reads that stay within the reply matter.
        f.call(s.h());
    }
    std::uint8_t first = 1, last;
    std::vector<_CDC_TOC_DESC> toc;
    cdcReadTOC(s.h(), first, last, toc);
    EXPECT_LE(toc.size(), 24u);
    _CDC_CAPABILITY cap;
    std::vector<_CDC_WRITE_SPEED_DESC> speeds;
    EXPECT_FALSE(cdcGetCapabilityAndSpeeds(s.h(), cap, speeds)) << "block descriptors past the reply";
}

TEST_F(BadInput, OtherSenseKeysFailTestUnitReady) {
    // Each key gets its own handle, and ready starts at 1 so the reset to 0 is visible.
    for (std::uint8_t key : {0x01, 0x03, 0x05, 0x06}) {
        test::ScriptedHandle s([key](_CDC_SCSI_REQUEST& r) {
            r.status = 1;
            r.sense[2] = key;
            return true;
        });
        std::uint8_t ready = 1;
        EXPECT_FALSE(cdcTestUnitReady(s.h(), ready)) << int(key);
        EXPECT_EQ(ready, 0);
    }
}

TEST_F(BadInput, SpeedDescriptorsOfA256ByteReply) {
    // A drive reporting 60 descriptors: at most 55 are taken, and only those inside the 256 bytes.
    std::vector<std::uint8_t> r(256, 0);
    // A mode data length of 254 plus its own two bytes makes the reply exactly 256 bytes.
    r[1] = 254;
    // Page 0x2A starts at offset 8, after the 8-byte mode parameter header.
    r[8] = 0x2A;
    r[9] = 0x7E;  // the page length counts as a signed byte
    r[8 + 30] = 0;
    // Bytes 30 and 31 of the page give 60 descriptors, more than the reply can hold.
    r[8 + 31] = 60;
    // Descriptors start at offset 40, 4 bytes each, with the speed's low byte last. (256 − 40) / 4
    // = 54 of them fit, numbered 1 to 54, so the last one taken has speed 54.
    for (std::size_t i = 0; 40 + 4 * i + 4 <= 256; ++i) r[40 + 4 * i + 3] = static_cast<std::uint8_t>(i + 1);
    test::ScriptedHandle s(test::ReplyWith(r));
    _CDC_CAPABILITY cap;
    std::vector<_CDC_WRITE_SPEED_DESC> speeds;
    ASSERT_TRUE(cdcGetCapabilityAndSpeeds(s.h(), cap, speeds));
    EXPECT_EQ(speeds.size(), 54u);
    EXPECT_EQ(speeds.back().writeSpeed, 54);
    // 8 + 2 + 20 = 30, so a 20-byte page ends before offset 40, where descriptors begin.
    r[9] = 20;  // page length 20: no descriptors
    test::ScriptedHandle t(test::ReplyWith(r));
    ASSERT_TRUE(cdcGetCapabilityAndSpeeds(t.h(), cap, speeds));
    EXPECT_TRUE(speeds.empty());
}

TEST_F(BadInput, ConfigurationWithNoProfiles) {
    std::vector<std::uint8_t> r(16, 0);
    // A data length of 8 counts the bytes after the first four, which leaves room for no profile
    // descriptor; byte 7 sets the current profile to 0x000A.
    r[3] = 8;
    r[7] = 0x0A;
    test::ScriptedHandle s(test::ReplyWith(r));
    std::vector<_CDC_DEVICE_PROFILE> profiles(1);
    std::uint16_t current = 0;
    ASSERT_TRUE(cdcGetConfiguration(s.h(), profiles, current));
    EXPECT_TRUE(profiles.empty());
    EXPECT_EQ(current, 0x000A);
}

}  // namespace
