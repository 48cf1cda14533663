#pragma once

// The command descriptor blocks the command functions send: one builder per
// command, unlisted bytes zero, multi-byte fields big-endian.

#include <array>
#include <cstdint>

namespace orv::drive {

struct CdbBytes {
    std::array<std::uint8_t, 16> bytes{};
    std::uint8_t length = 0;
};

namespace opcode {
inline constexpr std::uint8_t kTestUnitReady = 0x00, kRezeroUnit = 0x01, kFormatUnit = 0x04, kInquiry = 0x12,
                              kStartStopUnit = 0x1B, kReadFormatCapacities = 0x23, kReadCapacity = 0x25,
                              kRead10 = 0x28, kWrite10 = 0x2A, kSyncCache = 0x35, kReadToc = 0x43,
                              kReadHeader = 0x44, kGetConfiguration = 0x46, kReadDiscInfo = 0x51,
                              kReadTrackInfo = 0x52, kModeSelect10 = 0x55, kModeSense10 = 0x5A,
                              kCloseTrackSession = 0x5B, kSendCueSheet = 0x5D, kBlank = 0xA1,
                              kGetPerformance = 0xAC, kSetStreaming = 0xB6, kSetCdSpeed = 0xBB, kReadCd = 0xBE;
}  // namespace opcode

CdbBytes cdbInquiry();
CdbBytes cdbTestUnitReady();
CdbBytes cdbRezeroUnit();
CdbBytes cdbStartStopUnit(bool eject);
CdbBytes cdbModeSelect10(bool pageFormat, bool savePages, std::uint16_t length);
CdbBytes cdbSetCdSpeed(std::uint16_t readSpeed, std::uint16_t writeSpeed);
CdbBytes cdbReadDiscInfo();
CdbBytes cdbSyncCache();
CdbBytes cdbModeSenseCapabilities();
CdbBytes cdbReadCapacity();
CdbBytes cdbReadToc(bool msf, std::uint8_t format, std::uint8_t number, std::uint16_t allocation);
CdbBytes cdbReadFormatCapacities();
CdbBytes cdbGetPerformance();
CdbBytes cdbSetStreaming();
CdbBytes cdbFormatUnit();
CdbBytes cdbGetConfiguration();
CdbBytes cdbWrite10(std::int32_t lba, std::uint16_t count);
CdbBytes cdbCloseTrackSession(bool immediate, bool track, bool session, std::uint16_t trackNumber);
CdbBytes cdbBlank(bool immediate);
CdbBytes cdbSendCueSheet(std::uint32_t bytes);
CdbBytes cdbRead10(std::int32_t lba, std::uint16_t count);
CdbBytes cdbReadHeader(std::int32_t lba);
CdbBytes cdbReadCd(std::int32_t lba, std::uint32_t count);
CdbBytes cdbReadTrackInfo();

}  // namespace orv::drive
