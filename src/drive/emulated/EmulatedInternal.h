#pragma once

// Shared by the command handlers of the emulated drive.

#include <cstdint>
#include <span>
#include <vector>

#include "drive/WireBytes.h"
#include "drive/emulated/EmulatedDrive.h"

namespace orv::drive::emulated {

// Sense keys and additional sense codes used here (SPC, MMC).
namespace sense {
inline constexpr std::uint8_t kNotReady = 0x02, kMediumError = 0x03, kIllegalRequest = 0x05;
inline constexpr std::uint8_t kParameterListLength = 0x1A, kInvalidOpcode = 0x20, kLbaOutOfRange = 0x21,
                              kInvalidFieldCdb = 0x24, kInvalidFieldParameters = 0x26, kCommandSequence = 0x2C,
                              kIncompatibleMedium = 0x30, kSavingNotSupported = 0x39, kMediumNotPresent = 0x3A,
                              kIllegalModeForTrack = 0x64;
}  // namespace sense

struct EmulatedDrive::Context {
    std::span<const std::uint8_t> cdb;
    bool dataOut = false;
    std::span<std::uint8_t> data;
    MmcOutcome out;

    WireReader reader() const { return WireReader(cdb); }
    std::uint8_t u8(std::size_t i) const { return reader().u8(i); }
    std::uint16_t be16(std::size_t i) const { return reader().be16(i); }
    std::uint32_t be24(std::size_t i) const { return reader().be24(i); }
    std::uint32_t be32(std::size_t i) const { return reader().be32(i); }
    bool failed() const { return !out.delivered || out.status != kStatusGood; }
};

using Context = EmulatedDrive::Context;

// CHECK CONDITION with fixed-format sense. fieldByte >= 0 adds the
// sense-key specific field pointer (in the CDB or in the parameter list).
void checkCondition(Context& c, std::uint8_t key, std::uint8_t asc, std::uint8_t ascq = 0, int fieldByte = -1,
                    bool inCdb = true);
inline void invalidCdbField(Context& c, int byte) { checkCondition(c, sense::kIllegalRequest, sense::kInvalidFieldCdb, 0, byte); }
inline void invalidParameter(Context& c, int byte) {
    checkCondition(c, sense::kIllegalRequest, sense::kInvalidFieldParameters, 0, byte, false);
}
// Sends a data-in reply cut to the allocation length.
void sendReply(Context& c, const std::vector<std::uint8_t>& reply, std::size_t allocation);
// The data-out parameter list of `length` bytes; empty span (and a failed
// exchange) when the host did not supply it.
std::span<const std::uint8_t> takeParameters(Context& c, std::size_t length);
// A block count's data-in transfer; false (exchange failed) when the host buffer cannot take it.
bool hostCanTake(Context& c, std::size_t bytes);

void msfOf(std::int32_t lba, std::uint8_t* out3);  // absolute minute:second:frame (LBA + 150)

struct Handlers {
    // EmulatedDrive.cpp
    static void inquiry(EmulatedDrive& d, Context& c);
    static void requestSense(EmulatedDrive& d, Context& c);
    static void testUnitReady(EmulatedDrive& d, Context& c);
    static void startStopUnit(EmulatedDrive& d, Context& c);
    static void preventAllow(EmulatedDrive& d, Context& c);
    static void modeSense10(EmulatedDrive& d, Context& c);
    static void modeSelect10(EmulatedDrive& d, Context& c);
    static void getConfiguration(EmulatedDrive& d, Context& c);
    static void setCdSpeed(EmulatedDrive& d, Context& c);
    static void getPerformance(EmulatedDrive& d, Context& c);
    static void setStreaming(EmulatedDrive& d, Context& c);
    // EmulatedDriveMedia.cpp
    static void readDiscInformation(EmulatedDrive& d, Context& c);
    static void readTrackInformation(EmulatedDrive& d, Context& c);
    static void readToc(EmulatedDrive& d, Context& c);
    static void readCapacity(EmulatedDrive& d, Context& c);
    static void read10(EmulatedDrive& d, Context& c);
    static void readCd(EmulatedDrive& d, Context& c);
    static void readHeader(EmulatedDrive& d, Context& c);
    static void readFormatCapacities(EmulatedDrive& d, Context& c);
    // EmulatedDriveWrite.cpp
    static void write10(EmulatedDrive& d, Context& c);
    static void sendCueSheet(EmulatedDrive& d, Context& c);
    static void closeTrackSession(EmulatedDrive& d, Context& c);
    static void blank(EmulatedDrive& d, Context& c);
    static void formatUnit(EmulatedDrive& d, Context& c);
    static void synchronizeCache(EmulatedDrive& d, Context& c);
    static void finishSao(EmulatedDrive& d);

    static std::vector<std::uint8_t> capabilitiesPage(EmulatedDrive& d, bool changeable);
    static std::vector<std::uint8_t> writeParametersPage(EmulatedDrive& d, bool changeable);
};

}  // namespace orv::drive::emulated
