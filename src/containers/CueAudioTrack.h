#pragma once

// The tracks of a cue sheet as the session chooser shows them, and saving
// an audio track of the BIN file as a WAV file.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "containers/CueSheet.h"

namespace orv::platform {
class HostFile;
}

namespace orv::containers {

inline constexpr std::size_t kWavHeaderSize = 44;
// Progress is reported after every this many sectors copied.
inline constexpr std::uint32_t kWavProgressStep = 32;

// The canonical PCM header: 2 channels, 44100 Hz, 16 bits, little-endian.
std::array<std::uint8_t, kWavHeaderSize> WavHeader(std::uint32_t dataBytes);

// Sectors of track `i`: the next track's start minus this start, for the
// last track the BIN's sectors minus this start. Zero or negative for a
// sheet whose starts do not increase.
std::int64_t CueTrackLength(const std::vector<_CUE_TRACK_INFO>& tracks, std::size_t i, std::uint32_t binSectors);
// "Session %d".
std::string CueSessionText(std::uint32_t session);
// "Track %d: %02d:%02d:%02d %02d:%02d:%02d (%d MB) %s(%s)": position from 1,
// start and length as minute:second:frame, size, kind and mode.
std::string CueTrackText(const std::vector<_CUE_TRACK_INFO>& tracks, std::size_t i, std::uint32_t binSectors);

enum class WavResult { Ok, NothingToExtract, CannotCreate, ReadFailed, WriteFailed, Cancelled };
// Called with 0..100; returning false stops the copy.
using WavProgress = bool (*)(int percent, void* context);

// Writes `sectors` raw sectors of `bin` from `startSector` on into a new
// WAV file. A failed copy leaves the partial file in place.
WavResult ExtractAudioTrackToWav(platform::HostFile& bin, std::uint32_t startSector, std::int64_t sectors,
                                 const std::string& wavPath, WavProgress progress = nullptr,
                                 void* context = nullptr);
// The same from a reader of raw 2352-byte disc sectors (a sheet of several files).
using RawSectorReader = std::function<bool(std::uint32_t sector, std::uint8_t* out)>;
WavResult ExtractAudioTrackToWav(const RawSectorReader& read, std::uint32_t startSector, std::int64_t sectors,
                                 const std::string& wavPath, WavProgress progress = nullptr,
                                 void* context = nullptr);

}  // namespace orv::containers
