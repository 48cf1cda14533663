/*
 * Plays interleaved signed 16-bit little-endian PCM through alsa-lib. open() checks the format,
 * silences alsa-lib's own stderr messages once per process, opens a playback PCM and lets
 * snd_pcm_set_params pick the hardware setup for the requested latency. write() blocks until every
 * frame is queued and recovers from underruns; drain(), finish(), stop() and playing() deal with
 * what is still queued. The PCM handle lives in Impl, so the header needs no alsa types. Every
 * method checks it for null, so on a closed object they do nothing or return false.
 */
#include "platform/WaveOut.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cstdarg>
#include <mutex>

namespace orv::platform {

namespace {
// alsa-lib prints its own complaints on stderr; ours come back as error().
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

struct WaveOut::Impl {
    snd_pcm_t* pcm = nullptr;
};

WaveOut::WaveOut() : m_impl(std::make_unique<Impl>()) {}
WaveOut::~WaveOut() { close(); }

bool WaveOut::isOpen() const { return m_impl->pcm != nullptr; }

bool WaveOut::open(const std::string& device, std::uint32_t rate, std::uint32_t channels, std::uint32_t bits,
                   std::uint32_t bufferMs) {
    // Reopening closes the previous device first, so one object holds at most one PCM.
    close();
    m_error.clear();
    // The frame size below assumes two bytes a sample, so only 16 bits passes. With stereo,
    // m_frameBytes becomes 4.
    if (bits != 16 || channels == 0 || channels > 8 || rate == 0) {
        m_error = "unsupported sample format";
        return false;
    }
    static std::once_flag once;
    // call_once installs alsa-lib's process-wide error handler only on the first open, even when
    // several threads open devices at once.
    std::call_once(once, [] { snd_lib_error_set_handler(quietAlsa); });
    snd_pcm_t* pcm = nullptr;
    int rc = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (rc < 0) {
        m_error = "cannot open sound device '" + device + "': " + snd_strerror(rc);
        return false;
    }
    // The 1 lets alsa-lib resample in software. Latency is given in microseconds, so the default
    // 2000 ms becomes 2,000,000.
    rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1,
                            bufferMs * 1000u);
    if (rc < 0) {
        m_error = "sound device '" + device + "' refuses the format: " + snd_strerror(rc);
        snd_pcm_close(pcm);
        return false;
    }
    m_impl->pcm = pcm;
    m_frameBytes = channels * 2;
    return true;
}

bool WaveOut::write(const void* data, std::size_t frames) {
    if (!m_impl->pcm) return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (frames > 0) {
        snd_pcm_sframes_t n = snd_pcm_writei(m_impl->pcm, p, frames);
        // -EAGAIN comes from a non-blocking handle, as left by finish(); the same frames are
        // offered again.
        if (n == -EAGAIN) continue;
        // With silent set, snd_pcm_recover restarts the stream after an underrun or suspend and
        // returns 0, so this pass advances nothing and the loop writes the same frames again.
        if (n < 0) n = snd_pcm_recover(m_impl->pcm, static_cast<int>(n), 1);
        if (n < 0) {
            m_error = std::string("sound output failed: ") + snd_strerror(static_cast<int>(n));
            return false;
        }
        // A short write advances only by the frames taken: 100 stereo frames accepted move p by
        // 400 bytes.
        p += static_cast<std::size_t>(n) * m_frameBytes;
        frames -= static_cast<std::size_t>(n);
    }
    return true;
}

bool WaveOut::drain() {
    if (!m_impl->pcm) return false;
    const int rc = snd_pcm_drain(m_impl->pcm);
    if (rc < 0) m_error = std::string("sound output failed: ") + snd_strerror(rc);
    return rc >= 0;
}

void WaveOut::finish() {
    if (!m_impl->pcm) return;
    // In non-blocking mode snd_pcm_drain returns at once while the stream keeps playing out;
    // playing() sees DRAINING until it ends.
    snd_pcm_nonblock(m_impl->pcm, 1);
    snd_pcm_drain(m_impl->pcm);
}

bool WaveOut::playing() {
    if (!m_impl->pcm) return false;
    const snd_pcm_state_t state = snd_pcm_state(m_impl->pcm);
    return state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_DRAINING;
}

void WaveOut::stop() {
    if (m_impl->pcm) snd_pcm_drop(m_impl->pcm);
}

void WaveOut::close() {
    if (!m_impl->pcm) return;
    snd_pcm_close(m_impl->pcm);
    m_impl->pcm = nullptr;
}

}  // namespace orv::platform
