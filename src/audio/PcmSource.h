#pragma once

// Decoded music files: WAV through our own RIFF reader, MP3 through
// libmpg123, FLAC, Ogg Vorbis and the other formats libsndfile knows
// through libsndfile. Every source delivers interleaved 16-bit samples at
// its own rate and channel count; CdAudioStream makes CD audio of them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orv::audio {

// What our RIFF reader found in a WAV file.
struct WavInfo {
    std::uint16_t formatTag = 0;  // 1 PCM; 0xFFFE extensible
    bool pcm = false;             // integer PCM (also an extensible one with the PCM subformat)
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::uint32_t byteRate = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bits = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t dataLength = 0;      // the bytes the file really holds, whole frames
    std::uint64_t declaredLength = 0;  // what the data chunk's header claims
    std::string warning;               // a header that lies about the data's size
};

// Results of ProbeWave.
enum class WaveProbe { Ok = 0, CannotOpen = 1, NotWave = 2, Unsupported = 3 };
// Reads the RIFF structure of `path`. `reason` says what is wrong.
WaveProbe ProbeWave(const std::string& path, WavInfo& info, std::string& reason);

// Bounds on hostile headers.
inline constexpr std::uint32_t kMaxWavChunks = 65536;
inline constexpr std::uint32_t kMaxSourceRate = 768000;
inline constexpr std::uint32_t kMinSourceRate = 1000;
inline constexpr std::uint32_t kMaxSourceChannels = 8;

enum class SourceKind { Wave, Mpeg, SndFile };
const char* SourceKindName(SourceKind kind);

class PcmSource {
public:
    virtual ~PcmSource() = default;
    virtual SourceKind kind() const = 0;
    std::uint32_t rate() const { return m_rate; }
    std::uint32_t channels() const { return m_channels; }
    // Frames the source holds, as measured when it was opened.
    std::uint64_t frames() const { return m_frames; }
    // Reads up to `count` frames of interleaved samples; fewer only at the
    // end or on a failure (failed() then tells).
    virtual std::size_t read(std::int16_t* out, std::size_t count) = 0;
    // Sets the next frame read.
    virtual bool seek(std::uint64_t frame) = 0;
    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }
    const std::string& warning() const { return m_warning; }

protected:
    std::uint32_t m_rate = 0, m_channels = 0;
    std::uint64_t m_frames = 0;
    std::string m_error, m_warning;
};

// Opens a music file: WAV (our reader), else anything libsndfile decodes
// except MPEG, else MP3 and the other MPEG audio layers through libmpg123.
// Null with `reason` when none of them decodes it; `cannotOpen` tells a
// file that could not be opened at all.
std::unique_ptr<PcmSource> OpenPcmSource(const std::string& path, std::string& reason, bool* cannotOpen = nullptr);

}  // namespace orv::audio
