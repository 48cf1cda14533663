#pragma once

// The small files that tell a Video CD or Super Video CD player what the
// disc holds: INFO, ENTRIES, LOT, PSD and, on a Super Video CD, TRACKS,
// SEARCH and SCANDATA; and the CD-i player's configuration text. Each is
// built whole from a plan of the disc, so the document can hand the bytes
// to whoever reads the file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vcd/VeltoMPEGSource.h"

namespace orv::vcd {

using VcdBlock = std::array<std::uint8_t, 2048>;
using VcdBytes = std::vector<std::uint8_t>;

enum class VcdKind : std::uint8_t { Vcd11 = 1, Vcd20 = 2, Svcd = 3 };

// What the descriptor files need to know of one MPEG track.
struct VcdTrackPlan {
    std::uint8_t videoFormat = 0;  // TVeltoMPEGSource::videoFormat
    std::uint32_t height = 0;      // picture height, for streams of no known format
    std::uint8_t audioLayout = 0;  // TVeltoMPEGSource::audioLayout
    double duration = 0;           // seconds
    std::uint32_t packCount = 0;
    std::vector<EntryPoint> entryPoints;  // in time order; none falls back to pack 0
    // The sector after the track's pregap, counted from the end of the ISO part.
    std::uint32_t startSector = 0;
};

VcdTrackPlan TrackPlanFrom(const TVeltoMPEGSource& source);

struct VcdDiscPlan {
    VcdKind kind = VcdKind::Vcd20;
    std::string albumId;  // up to 16 characters
    std::uint16_t volumeCount = 1, volumeNumber = 1;
    std::uint32_t isoSectors = 300;  // sectors before the first track's pregap
    std::vector<VcdTrackPlan> tracks;  // track 2 onwards, in order
};

enum class VcdPlanProblem : std::uint8_t {
    None,
    BadKind,
    TooManyTracks,  // a CD numbers its tracks up to 99 and track 1 is the ISO part
    LongAlbumId,    // more than 16 characters
    BadVolumes,     // no volumes, or a number past the count
    PastDiscEnd,    // a sector past 99:59:74, which the address bytes cannot hold
    TooLong,        // more half-second points than a 16-bit count holds
};

constexpr std::size_t kMaxVcdTracks = 98;
// Image sectors whose address (sector + 150) still fits 99:59:74.
constexpr std::uint32_t kMaxVcdImageSectors = 100 * 60 * 75 - 150;

// The builders assume a plan this accepts; they stay in bounds for any
// other, but the values they write are then cut to fit.
VcdPlanProblem CheckPlan(const VcdDiscPlan& plan);
std::string VcdPlanProblemText(VcdPlanProblem problem);

// Sizes of the files whose length follows the tracks.
std::size_t PsdSize(const VcdDiscPlan& plan);       // 16 per track + 8
std::uint32_t SearchPointCount(const VcdDiscPlan& plan);  // half seconds of the whole disc, rounded up
std::size_t SearchSize(const VcdDiscPlan& plan);    // 3 per point + 13
std::uint32_t ScanPointCount(const VcdTrackPlan& track);  // half seconds of the track, rounded up
std::size_t ScanSize(const VcdDiscPlan& plan);      // 6 per track + 20 + 3 per point
constexpr std::size_t kLotSize = 65536;

VcdBlock BuildInfo(const VcdDiscPlan& plan);
VcdBlock BuildEntries(const VcdDiscPlan& plan);
VcdBytes BuildLot(const VcdDiscPlan& plan);
VcdBytes BuildPsd(const VcdDiscPlan& plan);
VcdBlock BuildTracks(const VcdDiscPlan& plan);
VcdBytes BuildSearch(const VcdDiscPlan& plan);
VcdBytes BuildScandata(const VcdDiscPlan& plan);
// CDI/CDI_VCD.CFG of a Video CD.
VcdBytes BuildCdiConfig();

// Helpers the files share, open for tests.
std::uint8_t VcdBcd(std::uint32_t value);  // 99 and above give 99h
// Minutes, seconds and frames of `frames` sectors, as BCD.
std::array<std::uint8_t, 3> VcdMsf(std::uint32_t frames);
// A playing time, 99:59:74 at most.
std::array<std::uint8_t, 3> VcdPlayTime(double seconds);
// The TRACKS contents byte: audio layout in bits 0-1, video type in bits 2-4.
std::uint8_t VcdTrackContents(const VcdTrackPlan& track);

}  // namespace orv::vcd
