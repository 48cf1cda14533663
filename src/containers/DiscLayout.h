#pragma once

// What a disc image's own description (a Nero footer, an Alcohol MDS, a
// CloneCD control file, a cdrdao TOC) says of the disc: its tracks with
// their places on the disc, and where each run of sectors is stored. The
// parsers only describe; the track container opens the files and reads.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "containers/CueSheet.h"

namespace orv::containers {

// Sectors one after another in one data file, or not stored at all.
struct DiscRun {
    std::uint32_t discSector = 0;  // the first on the disc: 0 is track 1's INDEX 01
    std::uint32_t sectors = 0;
    std::uint32_t file = 0;          // index in DiscLayout::files; unused when `zero`
    std::uint64_t offset = 0;        // byte offset of the first sector in its file
    std::uint32_t stride = kCueSectorSize;      // bytes from one sector to the next (sector plus any subchannel)
    std::uint32_t sectorSize = kCueSectorSize;  // 2352 raw, 2336 Mode 2 without sync and header, 2048 user data
    bool zero = false;               // not stored: silence, or empty sectors of the track's mode
    bool swapped = false;            // audio samples stored most significant byte first
};

// The limits a description may not pass; beyond them it is refused, never
// allocated for.
inline constexpr std::size_t kMaxLayoutTracks = 99;
inline constexpr std::size_t kMaxLayoutRuns = 4096;
inline constexpr std::size_t kMaxLayoutFiles = 256;
inline constexpr std::uint64_t kMaxRunOffset = std::uint64_t{1} << 50;
inline constexpr std::uint32_t kMaxDiscSectors = 100u * 60u * kFramesPerSecond * 60u;  // 100 hours

struct DiscLayout {
    struct File {
        std::string name;   // as the description names it; relative names are beside it
        bool wave = false;  // a WAV file: its samples are the data
    };
    std::vector<File> files;
    // In disc order. startSector (INDEX 01) and index0 are disc sectors;
    // sectorSize is the stored size of the track's sectors; fileIndex is unused.
    std::vector<_CUE_TRACK_INFO> tracks;
    std::vector<DiscRun> runs;  // in disc order, not overlapping
    CueDiscText text;
    std::uint32_t totalSectors = 0;  // where the last track ends (its lead-out)
};

// Reads `count` bytes at `offset` of the image file; the count read.
using LayoutReader = std::function<std::size_t(std::uint64_t offset, void* out, std::size_t count)>;

// Checks what every parser must give: tracks numbered 1..99 in increasing
// order with increasing starts inside the disc, runs in order without
// overlap, inside the disc and naming a listed file, and sector sizes a
// drive knows. False with a reason in `error` otherwise.
bool ValidateDiscLayout(const DiscLayout& layout, std::string& error);

}  // namespace orv::containers
