/*
 * Turns one decoded PcmSource into 16-bit stereo at 44,100 Hz with an exact, precomputed length.
 * For stereo CD-rate sources, read() copies straight from the source into the caller's buffer. Any
 * other source goes through fill(), which decodes a chunk, reduces it to stereo, resamples it with
 * libsoxr when needed and leaves it in m_ready for read() to copy. m_produced counts the frames
 * handed out and never goes beyond m_frames; a slightly short tail is padded with silence. open()
 * must succeed before any other call.
 */
#include "audio/CdAudioStream.h"

#include <soxr.h>

#include <algorithm>
#include <cstring>

namespace orv::audio {
namespace {
// Source frames decoded per fill().
constexpr std::size_t kChunkFrames = 8192;
}

CdAudioStream::CdAudioStream() = default;
CdAudioStream::~CdAudioStream() {
    // Only sources at a rate other than kCdRate have a resampler.
    if (m_soxr) soxr_delete(m_soxr);
}

bool CdAudioStream::open(const std::string& path, bool* cannotOpen) {
    m_error.clear();
    m_source = OpenPcmSource(path, m_error, cannotOpen);
    if (!m_source) {
        // Fallback text when no decoder gave a reason.
        if (m_error.empty()) m_error = "not a music file this program can decode";
        return false;
    }
    m_rate = m_source->rate();
    m_channels = m_source->channels();
    // The length the resampler gives, rounded to the nearest frame.
    m_frames = (m_source->frames() * kCdRate + m_rate / 2) / m_rate;
    if (m_rate != kCdRate) {
        soxr_error_t err = nullptr;
        soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        io.flags |= SOXR_NO_DITHER;  // the same bytes on every run
        soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
        // Two channels, since toStereo runs before resampling.
        m_soxr = soxr_create(m_rate, kCdRate, 2, &err, &io, &q, nullptr);
        if (!m_soxr || err) {
            m_error = std::string("the resampler cannot start: ") + (err ? err : "");
            return false;
        }
    }
    return true;
}

void CdAudioStream::toStereo(const std::int16_t* in, std::size_t frames, std::int16_t* out) const {
    if (m_channels == 1) {
        // Mono: each sample goes to both left and right.
        for (std::size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = in[i];
        return;
    }
    for (std::size_t i = 0; i < frames; ++i) {
        // Takes the first two samples of each frame, e.g. for 6 channels in[6i] and in[6i+1].
        out[2 * i] = in[i * m_channels];
        out[2 * i + 1] = in[i * m_channels + 1];
    }
}

// Decodes, converts and resamples the next piece into m_ready; false at the end.
bool CdAudioStream::fill() {
    m_ready.clear();
    m_readyAt = 0;
    // Once the resampler has been drained, nothing more comes.
    if (m_flushed) return false;
    std::size_t got = 0;
    if (!m_sourceDone) {
        m_in.resize(kChunkFrames * m_channels);
        got = m_source->read(m_in.data(), kChunkFrames);
        if (m_source->failed()) {
            m_error = m_source->error();
            return false;
        }
        // A read of zero frames marks the source's end; later fills skip decoding.
        if (got == 0) m_sourceDone = true;
    }
    const std::int16_t* stereo = m_in.data();
    // Stereo input is used where it lies, without a copy.
    if (got && m_channels != 2) {
        m_stereo.resize(got * 2);
        toStereo(m_in.data(), got, m_stereo.data());
        stereo = m_stereo.data();
    }
    if (!m_soxr) {
        // Without a resampler the end comes as soon as the source is done.
        if (m_sourceDone) return m_flushed = true, false;
        m_ready.assign(stereo, stereo + got * 2);
        return true;
    }
    // Resample; once the source has ended, empty input drains what the filter holds.
    std::vector<std::int16_t> out((got * kCdRate / m_rate + 4096) * 2);
    std::size_t used = 0;
    do {
        std::size_t idone = 0, odone = 0;
        // After the source has ended, got is 0, so this runs once with null input, which asks
        // libsoxr to flush.
        const soxr_error_t err = soxr_process(m_soxr, m_sourceDone ? nullptr : stereo + used * 2, got - used, &idone,
                                              out.data(), out.size() / 2, &odone);
        if (err) {
            m_error = std::string("resampling failed: ") + err;
            return false;
        }
        used += idone;
        m_ready.insert(m_ready.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(odone * 2));
        // The drain is over once the filter returns no more output.
        if (m_sourceDone && odone == 0) m_flushed = true;
    } while (used < got);
    // True with an empty m_ready while the filter may still hold samples, so read() calls fill()
    // again.
    return !m_ready.empty() || !m_flushed;
}

std::size_t CdAudioStream::read(std::uint8_t* out, std::size_t count) {
    // Clipping to the remaining output keeps the total at m_frames even when the source gives more
    // than it announced.
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_frames - m_produced));
    std::size_t done = 0;
    while (done < count && !failed()) {
        // CD-quality sources go straight into the caller's buffer.
        if (!m_soxr && m_channels == 2 && m_readyAt * 2 >= m_ready.size() && !m_sourceDone) {
            const std::size_t want = count - done;
            const std::size_t got = m_source->read(reinterpret_cast<std::int16_t*>(out + done * kCdFrameBytes), want);
            if (m_source->failed()) {
                m_error = m_source->error();
                break;
            }
            done += got;
            m_produced += got;
            // A short read marks the end; on the next pass fill() returns false and the padding
            // below applies.
            if (got < want) m_sourceDone = true;
            continue;
        }
        if (m_readyAt * 2 >= m_ready.size()) {
            if (fill()) continue;
            if (failed()) break;
            // The source has ended: a little silence makes up the rounding.
            const std::uint64_t missing = m_frames - m_produced;
            // Padding is allowed only for a shortfall of at most kDecoderShortfall frames, and
            // never for a WAV that is not resampled, whose length is exact.
            if (missing > kDecoderShortfall || (m_source->kind() == SourceKind::Wave && !m_soxr)) {
                m_error = "the file ended early (it changed after it was added)";
                break;
            }
            std::memset(out + done * kCdFrameBytes, 0, (count - done) * kCdFrameBytes);
            m_produced += count - done;
            return count;
        }
        const std::size_t n = std::min(count - done, m_ready.size() / 2 - m_readyAt);
        std::memcpy(out + done * kCdFrameBytes, m_ready.data() + m_readyAt * 2, n * kCdFrameBytes);
        m_readyAt += n;
        done += n;
        m_produced += n;
    }
    return done;
}

bool CdAudioStream::restart() {
    // Restarting needs the source to seek to zero; soxr_clear then drops the filter's state.
    if (!m_source->seek(0)) return false;
    if (m_soxr) soxr_clear(m_soxr);
    m_sourceDone = m_flushed = false;
    m_ready.clear();
    m_readyAt = 0;
    m_produced = 0;
    return true;
}

bool CdAudioStream::seek(std::uint64_t frame) {
    // frame == m_frames is allowed: it points at the end.
    if (frame > m_frames) return false;
    m_error.clear();
    if (!m_soxr) {
        // Without resampling, source frames are CD frames.
        if (!m_source->seek(frame)) return false;
        m_sourceDone = m_flushed = false;
        m_ready.clear();
        m_readyAt = 0;
        m_produced = frame;
        return true;
    }
    // The resampler's output depends on all input before it: decode again from the start.
    if (frame < m_produced && !restart()) return false;
    std::vector<std::uint8_t> skip(kChunkFrames * kCdFrameBytes);
    while (m_produced < frame) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkFrames, frame - m_produced));
        // A short read means a failure or an early end; reason() tells which.
        if (read(skip.data(), want) != want) return false;
    }
    return true;
}

}  // namespace orv::audio
