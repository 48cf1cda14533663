#pragma once

// cdrdao's TOC files: a text that lists the tracks of a disc and, for each,
// the pieces its sectors are made of (parts of data files, WAV or raw audio
// files, and silence no file holds). One session; track 1 starts the disc.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "containers/DiscLayout.h"
#include "containers/VeltoCUEFile.h"

namespace orv::containers {

// Longer texts are refused unread: real sheets, CD-TEXT included, are a few kilobytes.
inline constexpr std::size_t kMaxTocSheetBytes = 1u << 20;
// Larger numbers are no length or position on any disc.
inline constexpr std::uint64_t kMaxTocNumber = std::uint64_t(1) << 40;

// What the parser needs of a file the sheet names: its length in bytes, or
// for a WAV file (`wave`) the length of its samples. Empty when the file
// cannot be used, with the reason in `why`.
using TocFileLength =
    std::function<std::optional<std::uint64_t>(const std::string& name, bool wave, std::string& why)>;

// Reads a TOC file's text into the disc it describes: tracks, runs of
// sectors in the named files (a WAV run's offset counts from its first
// sample), silence, the catalog number and CD-TEXT of language 0. Raw audio
// files hold big-endian samples unless SWAP says otherwise. False with a
// reason (and the line) in `error`; the layout is then incomplete.
bool ParseTocSheet(std::string_view text, const TocFileLength& fileLength, DiscLayout& layout, std::string& error);

// A disc written by cdrdao (read-cd) or described by hand for it.
class VeltoTOCFile : public VeltoCUEFile {
public:
    const char* ClassName() const override { return "VeltoTOCFile"; }

protected:
    bool describe(const std::string& fileName) override;
};

}  // namespace orv::containers
