#pragma once

// Burning a Video CD or Super Video CD document straight onto a CD-R or
// CD-RW, without a BIN file: the document is prepared as for Save As and
// its sectors go to the writer track by track, track-at-once, as 2,332-byte
// Mode 2 blocks (subheader and user data) from which the writer forms the
// sectors. The window ("Burn VCD/SVCD") and the command line share this.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "drive/Cdc.h"
#include "jobs/DiscBurn.h"
#include "vcd/VeltoVCDControl.h"

namespace orv::vcd {

// Results beyond the engine's codes (0, 1, 5, 24) and the burner's
// jobs::kBurnWriteFailed and jobs::kBurnVerifyFailed.
inline constexpr std::uint32_t kVcdBurnAddressMismatch = 0x30011;  // a track would not start where the tables point
inline constexpr std::uint32_t kVcdBurnNotCd = 0x30012;            // the medium is no CD
inline constexpr std::uint32_t kVcdBurnPrepareFailed = 0x30013;    // the document could not be prepared

struct VcdBurnJob {
    drive::_CDC_HANDLE1* drive = nullptr;
    std::uint32_t maxTransfer = 65536;  // the writer's maximum transfer length
    bool testWrite = false;
    bool burnProof = false;             // sends nothing different
    std::uint16_t speedKBps = 0xFFFF;   // 0xFFFF: none chosen
    bool verify = false;                // read the tracks back and compare them with the document
    std::string tempFolder;             // where the ISO part is prepared; empty: a folder of the burn's own
    jobs::BurnProgress progress;
    std::atomic<std::uint8_t> cancel{0};  // looked at per write and at every map step of the preparation

    // Out.
    std::uint32_t result = 1;
    std::uint8_t senseKey = 0, asc = 0, ascq = 0;  // of a failed write
    std::int64_t failedLba = -1;                    // the first block of the write that failed
    std::int64_t mismatchLba = -1;                  // the first sector the read-back found different
    std::uint32_t failedTrack = 0;                  // disc track (from 1) of an address mismatch
    std::int64_t expectedAddress = -1, driveAddress = -1;
    std::string prepareError;                       // why the preparation failed
    bool cancelled() const { return cancel.load() != 0; }
};

// One track as it is sent: its first image sector and its sectors.
struct VcdBurnTrack {
    std::uint32_t first = 0;
    std::uint32_t sectors = 0;
};
// The ISO part, then one track per source (its front margin, packs and
// rear margin); the 152 sectors before each source are the writer's gap.
// Valid once the document is prepared.
std::vector<VcdBurnTrack> VcdBurnTracks(const TVeltoVCDControl& doc);

// The MODE SELECT(10) list: an empty header and the write parameters page
// (track-at-once, data block type 13).
std::array<std::uint8_t, 60> VcdWriteParametersPage(bool testWrite);

// Prepares the document and burns it; the medium is ejected at the end when
// the medium check allowed the burn (also after a cancel or a failure).
// The document's temporary files are released. Stores and returns the result.
std::uint32_t RunVcdBurn(TVeltoVCDControl& doc, VcdBurnJob& job);

// The text the user is shown for a finished burn; empty for success or a cancel.
std::string VcdBurnMessage(const VcdBurnJob& job);

}  // namespace orv::vcd
