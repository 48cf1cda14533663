// MP3 through libmpg123, FLAC, Ogg Vorbis and friends through libsndfile,
// and the choice between them and our WAV reader.

#include <mpg123.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "audio/SourceKinds.h"
#include "platform/HostFile.h"

namespace orv::audio {
namespace {

// libmpg123 before 1.27 needs this once per process; later ones ignore it.
void initMpg123() {
    // call_once runs the init only once, even when sources open on several threads.
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

class MpegSource final : public PcmSource {
public:
    ~MpegSource() override {
        if (m_h) {
            mpg123_close(m_h);
            mpg123_delete(m_h);
        }
    }
    SourceKind kind() const override { return SourceKind::Mpeg; }

    bool open(const std::string& path, std::string& reason) {
        initMpg123();
        int err = MPG123_OK;
        m_h = mpg123_new(nullptr, &err);
        // The comma expression stores the reason and returns false; the destructor frees whatever
        // was made.
        if (!m_h) return reason = "the MPEG audio decoder cannot start", false;
        // Keeps libmpg123 from writing its own messages.
        mpg123_param(m_h, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        mpg123_param(m_h, MPG123_VERBOSE, 0, 0.0);
        // Stereo 16-bit at the stream's own rate: mono streams are doubled by the decoder.
        if (mpg123_open_fixed(m_h, path.c_str(), MPG123_STEREO, MPG123_ENC_SIGNED_16) != MPG123_OK)
            return reason = "cannot open the file", false;
        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_getformat(m_h, &rate, &channels, &encoding) != MPG123_OK)
            return reason = "not a music file this program can decode", false;
        // After the fixed stereo output is requested, anything but two 16-bit channels within the
        // rate bounds is refused.
        if (rate < kMinSourceRate || rate > kMaxSourceRate || channels != 2 || encoding != MPG123_ENC_SIGNED_16)
            return reason = "an MPEG stream in an unusable format", false;
        // The whole file is scanned for an exact length (and the encoder's delay, from a LAME tag).
        if (mpg123_scan(m_h) != MPG123_OK) return reason = "the MPEG stream cannot be scanned", false;
        // With the scan done, this is the exact count of samples per channel, which is the frame
        // count.
        const off_t samples = mpg123_length(m_h);
        if (samples <= 0) return reason = "an MPEG stream without audio", false;
        m_rate = static_cast<std::uint32_t>(rate);
        m_channels = 2;
        m_frames = static_cast<std::uint64_t>(samples);
        return true;
    }

    std::size_t read(std::int16_t* out, std::size_t count) override {
        std::size_t total = 0;
        auto* p = reinterpret_cast<unsigned char*>(out);
        while (total < count && !m_done) {
            size_t done = 0;
            // Each stereo 16-bit frame takes 4 bytes, so byte counts are converted to and from
            // frames.
            const int rc = mpg123_read(m_h, p + total * 4, (count - total) * 4, &done);
            total += done / 4;
            if (rc == MPG123_DONE) {
                m_done = true;
            } else if (rc == MPG123_NEW_FORMAT) {
                long rate = 0;
                int channels = 0, encoding = 0;
                mpg123_getformat(m_h, &rate, &channels, &encoding);
                // A format change at the same rate is read on; a new rate ends the stream with an
                // error.
                if (static_cast<std::uint32_t>(rate) != m_rate) {
                    m_error = "the MPEG stream changes its sample rate";
                    m_done = true;
                }
            } else if (rc != MPG123_OK) {
                m_error = std::string("the MPEG stream cannot be decoded: ") + mpg123_strerror(m_h);
                m_done = true;
            } else if (done == 0) {
                m_done = true;
            }
        }
        return total;
    }
    bool seek(std::uint64_t frame) override {
        m_done = false;
        // Clears m_done so reads resume after the stream's end; mpg123_seek returns a negative
        // value on failure.
        return mpg123_seek(m_h, static_cast<off_t>(frame), SEEK_SET) >= 0;
    }

private:
    mpg123_handle* m_h = nullptr;
    bool m_done = false;
};

class SndFileSource final : public PcmSource {
public:
    ~SndFileSource() override {
        if (m_f) sf_close(m_f);
    }
    SourceKind kind() const override { return SourceKind::SndFile; }

    // False without a reason for MPEG audio.
    bool open(const std::string& path, std::string& reason) {
        SF_INFO info{};
        m_f = sf_open(path.c_str(), SFM_READ, &info);
        // With a null handle sf_strerror gives the reason sf_open failed.
        if (!m_f) return reason = sf_strerror(nullptr), false;
        // MPEG is refused without a reason; OpenPcmSource then leaves it to libmpg123.
        if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) return false;
        if (info.samplerate < static_cast<int>(kMinSourceRate) || info.samplerate > static_cast<int>(kMaxSourceRate))
            return reason = "a sample rate of " + std::to_string(info.samplerate) + " Hz", false;
        if (info.channels <= 0 || info.channels > static_cast<int>(kMaxSourceChannels))
            return reason = std::to_string(info.channels) + " channels", false;
        if (info.frames <= 0) return reason = "no audio", false;
        // Lossy and floating-point formats decode to floats; they are rounded
        // here as sox does (full scale 32,768), where libsndfile would use 32,767.
        const int sub = info.format & SF_FORMAT_SUBMASK;
        m_float = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE || sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS;
        m_rate = static_cast<std::uint32_t>(info.samplerate);
        m_channels = static_cast<std::uint32_t>(info.channels);
        m_frames = static_cast<std::uint64_t>(info.frames);
        return true;
    }
    std::size_t read(std::int16_t* out, std::size_t count) override {
        sf_count_t got;
        if (m_float) {
            m_floats.resize(count * m_channels);
            got = sf_readf_float(m_f, m_floats.data(), static_cast<sf_count_t>(count));
            // Scales by 32,768 and clamps, e.g. 1.0 gives 32,768 and is clamped to 32,767, while
            // -1.0 gives -32,768; a negative count converts nothing.
            for (std::size_t i = 0; i < static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * m_channels; ++i)
                out[i] = static_cast<std::int16_t>(std::clamp(std::lrint(m_floats[i] * 32768.0f), -32768L, 32767L));
        } else {
            got = sf_readf_short(m_f, out, static_cast<sf_count_t>(count));
        }
        // An error is recorded only when the read fell short and libsndfile reports one.
        if (got < static_cast<sf_count_t>(count) && sf_error(m_f) != SF_ERR_NO_ERROR)
            m_error = std::string("the file cannot be decoded: ") + sf_strerror(m_f);
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    // sf_seek returns -1 on failure.
    bool seek(std::uint64_t frame) override { return sf_seek(m_f, static_cast<sf_count_t>(frame), SEEK_SET) >= 0; }

private:
    SNDFILE* m_f = nullptr;
    bool m_float = false;
    std::vector<float> m_floats;
};

}  // namespace

std::unique_ptr<PcmSource> OpenMpegSource(const std::string& path, std::string& reason) {
    auto s = std::make_unique<MpegSource>();
    // Null with the reason open() set; on success the derived source is handed out as a PcmSource.
    if (!s->open(path, reason)) return nullptr;
    return s;
}

std::unique_ptr<PcmSource> OpenSndFileSource(const std::string& path, std::string& reason) {
    auto s = std::make_unique<SndFileSource>();
    if (!s->open(path, reason)) return nullptr;
    return s;
}

const char* SourceKindName(SourceKind kind) {
    switch (kind) {
    case SourceKind::Wave: return "WAV";
    case SourceKind::Mpeg: return "MPEG audio";
    case SourceKind::SndFile: return "libsndfile";
    }
    // Reached only for a value outside the enum.
    return "";
}

std::unique_ptr<PcmSource> OpenPcmSource(const std::string& path, std::string& reason, bool* cannotOpen) {
    // Both outputs are reset so a success leaves no stale reason.
    if (cannotOpen) *cannotOpen = false;
    reason.clear();
    WavInfo info;
    std::string why;
    switch (ProbeWave(path, info, why)) {
    // The WAV reader gets the layout the probe found.
    case WaveProbe::Ok: return OpenWaveSource(path, info, reason);
    case WaveProbe::CannotOpen:
        if (cannotOpen) *cannotOpen = true;
        // A file that cannot be opened is not tried with other decoders.
        return reason = why, nullptr;
    case WaveProbe::Unsupported:
        // Float and other WAV encodings: libsndfile may know them.
        if (auto s = OpenSndFileSource(path, reason)) return s;
        // libsndfile's reason is replaced with the probe's, which says what the WAV holds.
        return reason = why, nullptr;
    case WaveProbe::NotWave:
        // A RIFF WAVE whose structure is broken is refused as such.
        if (why != kNotRiffWave) return reason = why, nullptr;
        break;
    }
    // MPEG audio goes straight to libmpg123 (libsndfile would decode it too, noisily).
    std::uint8_t head[3] = {};
    // head stays zeros when the file cannot be opened or is shorter than 3 bytes, which counts as
    // not MPEG.
    if (auto f = platform::OpenHostImageFile(path, "rb")) f->readAt(0, head, sizeof head);
    // An ID3 tag, or an MPEG frame sync: 0xFF followed by a byte whose top three bits are set.
    const bool mpeg = (head[0] == 'I' && head[1] == 'D' && head[2] == '3') || (head[0] == 0xFF && (head[1] & 0xE0) == 0xE0);
    std::string sndReason;
    if (!mpeg)
        if (auto s = OpenSndFileSource(path, sndReason)) return s;
    if (auto s = OpenMpegSource(path, reason)) return s;
    return nullptr;
}

}  // namespace orv::audio
