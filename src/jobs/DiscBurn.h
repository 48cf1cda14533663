#pragma once

// Burning images to CD and DVD, and erasing rewritable discs. The window
// ("Burn CD!") and the command line share these: the medium check that
// says what the writer holds and what may be done with it, the burn job
// with its six write routes (CD data track-at-once, CD raw session-at-once
// from an image of tracks, DVD+R, DVD-R, DVD-RW, DVD+RW), and the erase.
// Jobs run on a worker thread and report through callbacks.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "drive/Cdc.h"

namespace orv::jobs {

// One entry of the speed list: "%dX" and the speed it stands for.
struct BurnSpeed {
    std::string text;
    std::uint16_t kBps = 0;
};

// What the medium check found, for the window's controls and label.
struct MediumState {
    bool writer = false;  // the drive writes CD-R or CD-RW
    std::string label;    // "No CD-R/RW disc in", "CD-R disc in", "DVD+RW disc in", ...
    bool red = true;      // the label's colour: red (a problem) or blue
    bool burnEnabled = false, eraseEnabled = false;
    bool testWriteEnabled = false, proofEnabled = false, speedEnabled = false;
    std::vector<BurnSpeed> speeds;
    int selectedSpeed = -1;         // index in `speeds`, -1 for none
    std::uint16_t profile = 0;      // the current MMC profile, 0 when unknown
    std::uint32_t capacityFrames = 0;  // a CD's last possible lead-out start (0: not a CD)
    std::uint32_t recordedSectors = 0;  // what a written medium holds
};

// Runs the checks on `drive` (null: no writer chosen). `previousSpeed`
// is the index selected before, kept when it still lies in the new list;
// `imageNamed` whether an image file is given (burning needs one).
MediumState CheckMedium(drive::_CDC_HANDLE1* drive, int previousSpeed, bool imageNamed);

// The writers of the drive list: the drives that write CD-R or CD-RW.
std::vector<drive::_CDC_CDROM_INFO> ListWriters();

enum class BurnRoute { None, CdData, CdRaw, DvdPlusR, DvdR, DvdRw, DvdPlusRw };
const char* BurnRouteName(BurnRoute route);

// Results of a burn beyond the engine's codes (0, 1, 2, 5, 24, 26).
inline constexpr std::uint32_t kBurnWriteFailed = 0x30001;   // a WRITE failed: the sense says why
inline constexpr std::uint32_t kBurnVerifyFailed = 0x30002;  // the read-back differs from the image
inline constexpr std::uint32_t kBurnNoTestWrite = 0x30003;   // DVD+R and DVD+RW have no test write: nothing written

// The gauge and status line: sectors written, total, the status text.
using BurnProgress = std::function<void(std::uint64_t position, std::uint64_t maximum, const std::string& status)>;

struct BurnJob {
    drive::_CDC_HANDLE1* drive = nullptr;
    std::uint32_t maxTransfer = 65536;  // the writer's maximum transfer length
    std::string image;
    bool testWrite = false;
    bool burnProof = false;
    bool mode1 = true;              // false: Mode 2 / XA
    std::uint16_t speedKBps = 0xFFFF;  // 0xFFFF: none chosen
    bool verify = false;            // read a data burn back and compare it with the image
    BurnProgress progress;
    std::atomic<std::uint8_t> cancel{0};  // looked at once per chunk; an erase cannot be cancelled

    // Out.
    std::uint32_t result = 1;
    BurnRoute route = BurnRoute::None;
    std::uint8_t senseKey = 0, asc = 0, ascq = 0;  // of a failed write
    std::int64_t mismatchLba = -1;                  // the first sector the read-back found different
    std::int64_t failedLba = -1;                    // the first block of the write that failed
    std::uint32_t imageSessions = 0;                // sessions of an image of tracks (the raw route burns one)
    bool cancelled() const { return cancel.load() != 0; }
};

// The burn: the route from the image and the medium, then the medium is
// ejected (also after a failure). Stores and returns the result.
std::uint32_t RunBurn(BurnJob& job);
// Minimal blank of a rewritable disc. Stores and returns the result.
std::uint32_t RunErase(BurnJob& job);

// The text the user is shown for a finished burn; empty for success or a cancel.
std::string BurnMessage(const BurnJob& job);

// The 8-byte entries the CD raw route sends as its cue sheet for an image
// of tracks (lead-in, index 0 and 1 of every track, lead-out).
struct CueSheetTrack {
    bool audio = true;
    bool mode2 = false;
    std::uint32_t flags = 0;      // kCueFlag* bits of the track
    std::uint32_t index0 = 0;     // INDEX 00 on the disc, in sectors: where the pregap begins (= index1 without one)
    std::uint32_t index1 = 0;     // INDEX 01 on the disc, in sectors
};
std::vector<std::uint8_t> BuildBurnCueSheet(const std::vector<CueSheetTrack>& tracks, std::uint32_t discSectors);

}  // namespace orv::jobs
