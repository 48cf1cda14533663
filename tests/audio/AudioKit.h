#pragma once

// Small WAV files made in the test, and reading samples back.

#include <cstdint>
#include <string>
#include <vector>

#include "common/Fixtures.h"

namespace orv::test {

// A RIFF WAVE header of the given format, an optional chunk between the
// format and data chunks, and `data` as the data chunk (its size field
// `declared`, or the data's own size when UINT32_MAX).
Bytes MakeWav(const Bytes& data, std::uint16_t channels = 2, std::uint32_t rate = 44100, std::uint16_t bits = 16,
              const std::string& extraChunk = "", std::uint32_t extraSize = 0, std::uint32_t declared = UINT32_MAX);
// A CD-quality WAV of `sectors` whole sectors whose samples name their place.
Bytes MakeCdWav(std::uint32_t sectors, std::uint32_t seed = 1);
// The 16-bit samples of a WAV file's data chunk (empty when it has none).
std::vector<std::int16_t> WavSamples(const std::string& path);
// Files in a folder whose names start with `prefix` (left-over temporaries).
std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix);

}  // namespace orv::test
