#include "containers/DiscLayout.h"

namespace orv::containers {

namespace {

bool knownSectorSize(std::uint32_t size) { return size == 2048 || size == 2336 || size == kCueSectorSize; }

}  // namespace

bool ValidateDiscLayout(const DiscLayout& layout, std::string& error) {
    if (layout.tracks.empty()) return error = "the image lists no track", false;
    if (layout.tracks.size() > kMaxLayoutTracks) return error = "the image lists more than 99 tracks", false;
    if (layout.files.size() > kMaxLayoutFiles || layout.runs.size() > kMaxLayoutRuns)
        return error = "the image describes too many pieces", false;
    if (layout.totalSectors > kMaxDiscSectors) return error = "the image is larger than any disc", false;
    if (layout.tracks.front().startSector != 0) return error = "the first track does not start the disc", false;
    for (std::size_t i = 0; i < layout.tracks.size(); ++i) {
        const _CUE_TRACK_INFO& t = layout.tracks[i];
        if (t.trackNumber < 1 || t.trackNumber > 99 || (i && t.trackNumber <= layout.tracks[i - 1].trackNumber))
            return error = "the track numbers are out of order", false;
        if (i && t.startSector <= layout.tracks[i - 1].startSector)
            return error = "track " + std::to_string(t.trackNumber) + " starts before the track it follows", false;
        if (i && t.sessionNumber < layout.tracks[i - 1].sessionNumber)
            return error = "the sessions are out of order", false;
        if (t.startSector >= layout.totalSectors)
            return error = "track " + std::to_string(t.trackNumber) + " starts beyond the end of the disc", false;
        if (t.hasIndex0 && t.index0 > t.startSector) return error = "a pregap ends before it starts", false;
        if (!knownSectorSize(t.sectorSize)) return error = "a track has an unknown sector size", false;
    }
    std::uint64_t end = 0;
    for (const DiscRun& r : layout.runs) {
        if (r.discSector < end) return error = "the stored pieces overlap or are out of order", false;
        end = std::uint64_t(r.discSector) + r.sectors;
        if (end > layout.totalSectors) return error = "a stored piece lies beyond the end of the disc", false;
        if (r.zero) continue;
        if (r.file >= layout.files.size()) return error = "a stored piece names no file", false;
        // No file is a petabyte: the bound keeps the offset arithmetic of readers exact.
        if (r.offset > kMaxRunOffset) return error = "a stored piece lies beyond any file", false;
        if (!knownSectorSize(r.sectorSize) || r.stride < r.sectorSize || r.stride > 4 * kCueSectorSize)
            return error = "a stored piece has an unknown sector size", false;
    }
    return true;
}

}  // namespace orv::containers
