#pragma once

// CD audio from any decoded source: 44,100 Hz, 16-bit, stereo. Mono is
// doubled, extra channels beyond the first two are left out, and any other
// rate goes through libsoxr. Sources already of CD quality are passed on
// unchanged.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/PcmSource.h"

struct soxr;

namespace orv::audio {

inline constexpr std::uint32_t kCdRate = 44100;
inline constexpr std::uint32_t kCdFrameBytes = 4;
inline constexpr std::uint32_t kSectorBytes = 2352;
inline constexpr std::uint32_t kFramesPerSector = kSectorBytes / kCdFrameBytes;  // 588
// A decoder may end a little before the length it announced (its own
// rounding at the stream's end); the rest is silence. A shorter stream
// than that has changed since it was measured.
inline constexpr std::uint64_t kDecoderShortfall = 8192;

class CdAudioStream {
public:
    CdAudioStream();
    ~CdAudioStream();
    CdAudioStream(const CdAudioStream&) = delete;
    CdAudioStream& operator=(const CdAudioStream&) = delete;

    // False with reason(); `cannotOpen` tells a file that could not be opened.
    bool open(const std::string& path, bool* cannotOpen = nullptr);
    // CD frames the source gives (4 bytes each).
    std::uint64_t frames() const { return m_frames; }
    bool resampled() const { return m_rate != kCdRate; }
    const PcmSource& source() const { return *m_source; }
    // Reads up to `count` frames; fewer only at the end or on a failure.
    std::size_t read(std::uint8_t* out, std::size_t count);
    bool seek(std::uint64_t frame);
    bool failed() const { return !m_error.empty(); }
    const std::string& reason() const { return m_error; }

private:
    bool fill();
    void toStereo(const std::int16_t* in, std::size_t frames, std::int16_t* out) const;
    bool restart();

    std::unique_ptr<PcmSource> m_source;
    soxr* m_soxr = nullptr;
    std::uint32_t m_rate = 0, m_channels = 0;
    std::uint64_t m_frames = 0;     // output length
    std::uint64_t m_produced = 0;   // frames delivered so far
    bool m_sourceDone = false, m_flushed = false;
    std::vector<std::int16_t> m_in, m_stereo, m_ready;
    std::size_t m_readyAt = 0;      // frames of m_ready already delivered
    std::string m_error;
};

}  // namespace orv::audio
