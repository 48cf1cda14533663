#pragma once

// Burning the audio document onto a CD-R or CD-RW in one session-at-once
// pass, straight from the track sources (no image file is written first).
// The window ("Burn Audio CD") and the command line share it; it runs on a
// worker thread and reports through the callback.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "drive/Cdc.h"
#include "jobs/DiscBurn.h"

namespace orv::audio {

class TVeltoAudioControl;

inline constexpr std::uint32_t kAudioPregap = 150;  // the pre-gap before track 1, at LBA -150

struct AudioBurnJob {
    drive::_CDC_HANDLE1* drive = nullptr;
    std::uint32_t maxTransfer = 65536;  // the writer's maximum transfer length
    TVeltoAudioControl* document = nullptr;
    bool testWrite = false;
    bool burnProof = false;             // kept for the window; the write page's BUFE does the work
    std::uint16_t speedKBps = 0xFFFF;   // 0xFFFF: none chosen
    jobs::BurnProgress progress;        // sectors written, total, status text
    std::atomic<std::uint8_t> cancel{0};  // looked at before the route and once per chunk

    // Out.
    std::uint32_t result = 1;
    bool touchedDrive = false;          // the medium was ejected at the end
    std::uint8_t senseKey = 0, asc = 0, ascq = 0;  // of a refused write
    std::int64_t failedLba = -1;
    std::string problem;            // a track whose source failed (its file and why), or what stopped the burn
    bool cancelled() const { return cancel.load() != 0; }
};

// Results beyond the engine's codes (0, 1, 5 a source failed, 24 no room)
// are those of the data burner (a refused WRITE: jobs::kBurnWriteFailed).
std::uint32_t RunAudioBurn(AudioBurnJob& job);
// The text the user is shown; empty for success or a cancel.
std::string AudioBurnMessage(const AudioBurnJob& job);
// The cue sheet sent to the drive for the document: lead-in, index 0 and 1
// of every track (only the first has a pre-gap; the pauses lie in the
// tracks before), lead-out.
std::vector<std::uint8_t> AudioBurnCueSheet(const TVeltoAudioControl& document);

}  // namespace orv::audio
