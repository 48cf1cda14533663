#pragma once

// Reading a disc in a drive into an image file: the ISO 9660 volume of a
// chosen track (2048-byte sectors), every sector of the disc raw with a
// cue sheet (BIN), or the El Torito default boot image. The job runs on a
// worker thread and reports through callbacks. Its output appears under
// its name only when the job completes (unreadable sectors included: they
// are zeros in a finished image, and the job says so); a cancelled or
// failed job leaves nothing behind.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "drive/Cdc.h"

namespace orv::jobs {

enum class DiscReadKind { Iso, Bin, BootImage };

// Results of the job; each has its message (DiscReadMessage).
enum DiscReadResult : std::uint32_t {
    kDiscReadOk = 0,
    kDiscNotReady = 1,        // "No CD in CD-ROM"
    kDiscNoTrackInfo = 2,     // "Can not read CD track information"
    kDiscAudioOnly = 3,       // "It's Audio CD"
    kDiscSectorFailed = 4,    // "Failed to Read CD Sector"
    kDiscCannotCreate = 5,    // "Can not create output file"
    kDiscNotBootable = 6,     // "Can't found boot volume,this is nonbootable CD!"
    kDiscBadBootVolume = 7,   // "Unknown or Invalid boot volume"
    kDiscCannotWrite = 8,     // the output could not be written (a full disk)
    kDiscUnreadable = 9,      // sectors stayed unreadable: zeros in the finished image
    kDiscFailed = 15,         // "Failed to make ISO!"
};

// Lets the user pick the track whose volume to read on a disc of several
// tracks: called with the TOC and the disc end (last LBA); returns false
// to cancel, else sets the chosen index ("Exports entire CD" chooses the last).
using DiscTrackChooser =
    std::function<bool(const std::vector<drive::_CDC_TOC_DESC>& tracks, std::uint32_t discEnd, std::size_t& chosen)>;
// The gauge: position and maximum, in sectors.
using DiscReadProgress = std::function<void(std::uint64_t position, std::uint64_t maximum)>;

struct DiscReadJob {
    DiscReadKind kind = DiscReadKind::Iso;
    drive::_CDC_HANDLE1* drive = nullptr;
    std::uint32_t transferBytes = 65536;  // one read: the drive's maximum transfer length
    std::string output;
    DiscTrackChooser chooseTrack;  // null: the last track
    DiscReadProgress progress;
    std::atomic<std::uint8_t> cancel{0};  // set by "Cancel", looked at once per chunk

    // Out.
    std::uint32_t result = kDiscFailed;
    bool cancelled = false;           // the user cancelled (no message)
    std::uint32_t unreadableSectors = 0;
    std::int32_t firstUnreadable = -1;
    std::string cuePath;              // the BIN job's cue sheet
};

std::uint32_t RunDiscRead(DiscReadJob& job);

// The text the user is shown for a finished job; empty for success or a cancel.
std::string DiscReadMessage(const DiscReadJob& job);

// One row of the track chooser: "Track No", "LBA", "Size" ("%dM", empty
// when the end lies before the start), "Mode" ("Data Mode" or "Audio Mode").
struct DiscTrackRow {
    std::string number, lba, size, mode;
};
std::vector<DiscTrackRow> DiscTrackRows(const std::vector<drive::_CDC_TOC_DESC>& tracks, std::uint32_t discEnd);

// The output name with its extension replaced: the file-name part is what
// follows the last "/" (or "\", or ":" when neither is there); everything
// from its last "." on is removed and `extension` (".iso", ".bin", ".bif",
// ".cue") appended. An empty name stays empty.
std::string ReplaceExtension(const std::string& name, const std::string& extension);

}  // namespace orv::jobs
