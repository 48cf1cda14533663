#pragma once

// CloneCD images: a text description (CCD) beside the IMG of raw 2352-byte
// sectors with the same base name (and optionally a SUB of 96 subchannel
// bytes per sector, which is not needed to read the disc). The description
// is INI-like: [CloneCD], [Disc], [Session N], one [Entry N] per TOC entry
// (tracks are the points 1..99, each session's lead-out the point A2) and
// [TRACK N] with the track's MODE, ISRC and INDEX lines; [CDText] holds the
// lead-in's CD-TEXT packs, of which titles, performers and songwriters are kept.
//
// The IMG holds what a drive can read, session after session: the first
// session from LBA 0 up to its lead-out, then each later session from the
// start of its first track's pregap (INDEX 00) up to its lead-out. The
// lead-out and lead-in between sessions are not stored. INDEX lines count
// from their session's first stored sector (for the first session, LBA 0);
// the PLBA of the entries counts from the start of the disc.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "containers/DiscLayout.h"
#include "containers/VeltoCUEFile.h"

namespace orv::containers {

// Limits on a hostile description.
inline constexpr std::size_t kMaxCcdBytes = 1u << 20;
inline constexpr std::size_t kMaxCcdSections = 1024;
inline constexpr std::size_t kMaxCcdTextPacks = 2048;  // eight blocks of 256 packs
// The pregap before the first track of a later session when its [TRACK]
// section does not give one.
inline constexpr std::uint32_t kCcdSessionPregap = 150;

// Describes the disc of a CCD text whose sectors are in `imgName`. Data
// tracks without a MODE line take the mode from their first sector's
// header, read through `readImg` when it is set (else Mode 1). False with a
// reason in `error`.
bool ParseCcdDescription(std::string_view text, const std::string& imgName, const LayoutReader& readImg,
                         DiscLayout& layout, std::string& error);

class VeltoCCDFile : public VeltoCUEFile {
public:
    const char* ClassName() const override { return "VeltoCCDFile"; }

protected:
    bool describe(const std::string& fileName) override;
};

}  // namespace orv::containers
