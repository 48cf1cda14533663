#pragma once

// Nero images (.nrg): the sectors of the disc first, then a chain of chunks
// that describes them, found through a footer in the last bytes of the
// file ("NERO" and a 32-bit offset, or "NER5" and a 64-bit one). A
// disc-at-once session has cue points (CUES/CUEX: where each track and
// index lies on the disc) and a track table (DAOI/DAOX: mode, sector size
// and the file offsets of each track's pregap, start and end); a
// track-at-once session has one table (ETNF/ETN2: file offset, length, mode
// and disc address of each track). SINF gives the tracks of each session,
// CDTX the CD-TEXT packs. Sectors the file does not hold (pregaps Nero
// leaves out, the gaps between sessions) lie on the disc as silence.

#include <cstddef>
#include <cstdint>
#include <string>

#include "containers/DiscLayout.h"
#include "containers/VeltoCUEFile.h"

namespace orv::containers {

// A chain larger than this is no real description (99 tracks with
// CD-TEXT take a few tens of KiB); it is refused, never read.
inline constexpr std::uint64_t kMaxNrgChainBytes = 4u << 20;
inline constexpr std::size_t kMaxNrgChunks = 1024;
inline constexpr std::size_t kMaxNrgCuePoints = 4096;

// Reads the footer and the chunk chain of a Nero image of `fileSize` bytes
// and describes its disc: one file (the image itself, named ""), its tracks
// in disc order with their sessions, and the runs the image stores. False
// with a reason in `error` when the description is damaged or describes
// something no disc holds; `layout` is then unspecified.
bool ParseNrgLayout(const LayoutReader& read, std::uint64_t fileSize, DiscLayout& layout, std::string& error);

class VeltoNRGFile : public VeltoCUEFile {
public:
    const char* ClassName() const override { return "VeltoNRGFile"; }

protected:
    bool describe(const std::string& fileName) override;
};

}  // namespace orv::containers
