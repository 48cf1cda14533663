#include "drive/CdcCdb.h"

#include "drive/WireBytes.h"

namespace orv::drive {

namespace {

CdbBytes make(std::uint8_t op, std::uint8_t length) {
    CdbBytes c;
    c.bytes[0] = op;
    c.length = length;
    return c;
}

constexpr std::uint16_t kReadTocAllocation = 200;

}  // namespace

CdbBytes cdbInquiry() {
    CdbBytes c = make(opcode::kInquiry, 6);
    c.bytes[4] = 0xFF;
    return c;
}

CdbBytes cdbTestUnitReady() { return make(opcode::kTestUnitReady, 6); }
CdbBytes cdbRezeroUnit() { return make(opcode::kRezeroUnit, 6); }

CdbBytes cdbStartStopUnit(bool eject) {
    CdbBytes c = make(opcode::kStartStopUnit, 6);
    c.bytes[4] = eject ? 0x02 : 0x03;  // LoEj with Start clear ejects, with Start set loads
    return c;
}

CdbBytes cdbModeSelect10(bool pageFormat, bool savePages, std::uint16_t length) {
    CdbBytes c = make(opcode::kModeSelect10, 10);
    c.bytes[1] = static_cast<std::uint8_t>((pageFormat ? 0x10 : 0) | (savePages ? 0x01 : 0));
    putBe16(&c.bytes[7], length);
    return c;
}

CdbBytes cdbSetCdSpeed(std::uint16_t readSpeed, std::uint16_t writeSpeed) {
    CdbBytes c = make(opcode::kSetCdSpeed, 12);
    putBe16(&c.bytes[2], readSpeed);
    putBe16(&c.bytes[4], writeSpeed);
    return c;
}

CdbBytes cdbReadDiscInfo() {
    CdbBytes c = make(opcode::kReadDiscInfo, 10);
    putBe16(&c.bytes[7], 255);
    return c;
}

CdbBytes cdbSyncCache() { return make(opcode::kSyncCache, 10); }

CdbBytes cdbModeSenseCapabilities() {
    CdbBytes c = make(opcode::kModeSense10, 10);
    c.bytes[2] = 0x2A;
    putBe16(&c.bytes[7], 256);
    return c;
}

CdbBytes cdbReadCapacity() { return make(opcode::kReadCapacity, 10); }

CdbBytes cdbReadToc(bool msf, std::uint8_t format, std::uint8_t number, std::uint16_t allocation) {
    CdbBytes c = make(opcode::kReadToc, 10);
    c.bytes[1] = msf ? 0x02 : 0x00;
    c.bytes[2] = format;
    c.bytes[6] = number;
    putBe16(&c.bytes[7], allocation ? allocation : kReadTocAllocation);
    return c;
}

CdbBytes cdbReadFormatCapacities() {
    CdbBytes c = make(opcode::kReadFormatCapacities, 10);
    putBe16(&c.bytes[7], 1024);
    return c;
}

CdbBytes cdbGetPerformance() {
    CdbBytes c = make(opcode::kGetPerformance, 12);
    putBe16(&c.bytes[8], 50);
    c.bytes[10] = 3;  // write speed descriptors
    return c;
}

CdbBytes cdbSetStreaming() {
    // Byte 1 is reserved; byte 8 (type 0) says a performance descriptor follows.
    CdbBytes c = make(opcode::kSetStreaming, 12);
    putBe16(&c.bytes[9], 28);
    return c;
}

CdbBytes cdbFormatUnit() {
    CdbBytes c = make(opcode::kFormatUnit, 6);
    c.bytes[1] = 0x11;  // format data follows, format code 1
    return c;
}

CdbBytes cdbGetConfiguration() {
    CdbBytes c = make(opcode::kGetConfiguration, 10);
    c.bytes[1] = 2;  // only the feature named in bytes 2-3: the profile list
    putBe16(&c.bytes[7], 1024);
    return c;
}

CdbBytes cdbWrite10(std::int32_t lba, std::uint16_t count) {
    CdbBytes c = make(opcode::kWrite10, 10);
    putBe32(&c.bytes[2], static_cast<std::uint32_t>(lba));
    putBe16(&c.bytes[7], count);
    return c;
}

CdbBytes cdbCloseTrackSession(bool immediate, bool track, bool session, std::uint16_t trackNumber) {
    CdbBytes c = make(opcode::kCloseTrackSession, 10);
    c.bytes[1] = immediate ? 1 : 0;
    c.bytes[2] = static_cast<std::uint8_t>((track ? 1 : 0) | (session ? 2 : 0));
    putBe16(&c.bytes[4], trackNumber);
    return c;
}

CdbBytes cdbBlank(bool immediate) {
    CdbBytes c = make(opcode::kBlank, 12);
    c.bytes[1] = immediate ? 0x11 : 0x01;  // blanking type 1: minimal
    return c;
}

CdbBytes cdbSendCueSheet(std::uint32_t bytes) {
    CdbBytes c = make(opcode::kSendCueSheet, 10);
    putBe24(&c.bytes[6], bytes);
    return c;
}

CdbBytes cdbRead10(std::int32_t lba, std::uint16_t count) {
    CdbBytes c = make(opcode::kRead10, 10);
    putBe32(&c.bytes[2], static_cast<std::uint32_t>(lba));
    putBe16(&c.bytes[7], count);
    return c;
}

CdbBytes cdbReadHeader(std::int32_t lba) {
    CdbBytes c = make(opcode::kReadHeader, 12);
    putBe32(&c.bytes[2], static_cast<std::uint32_t>(lba));
    putBe16(&c.bytes[7], 1024);
    return c;
}

CdbBytes cdbReadCd(std::int32_t lba, std::uint32_t count) {
    CdbBytes c = make(opcode::kReadCd, 12);
    putBe32(&c.bytes[2], static_cast<std::uint32_t>(lba));
    putBe24(&c.bytes[6], count);
    c.bytes[9] = 0xF8;  // sync, all headers, user data, EDC and ECC
    return c;
}

CdbBytes cdbReadTrackInfo() {
    CdbBytes c = make(opcode::kReadTrackInfo, 10);
    c.bytes[1] = 1;  // the address is a track number
    putBe32(&c.bytes[2], 0xFF);
    putBe16(&c.bytes[7], 64);
    return c;
}

}  // namespace orv::drive
