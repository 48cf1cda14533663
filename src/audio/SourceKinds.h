#pragma once

// The decoders behind OpenPcmSource; each gives null with a reason.

#include <memory>
#include <string>

#include "audio/PcmSource.h"

namespace orv::audio {

// ProbeWave's reason for a file that is no RIFF WAVE at all (other decoders may know it).
extern const char* const kNotRiffWave;

std::unique_ptr<PcmSource> OpenWaveSource(const std::string& path, const WavInfo& info, std::string& reason);
// Null without a reason when the file is MPEG audio (left to libmpg123).
std::unique_ptr<PcmSource> OpenSndFileSource(const std::string& path, std::string& reason);
std::unique_ptr<PcmSource> OpenMpegSource(const std::string& path, std::string& reason);

}  // namespace orv::audio
