/*
 * Plays PCM audio on a sound device from a thread of its own. Start launches run(), which opens
 * the platform WaveOut device, tells the callback kWaveStarted, lets feed() pull buffers from the
 * callback and write them in short slices, then lets the queue play out, closes the device and
 * sends kWaveFinished. The atomic m_running flag is shared by the caller and the thread: Stop
 * clears it and joins, and the thread clears it when it ends by itself. m_error is written by the
 * thread and read by LastError under m_errorLock.
 */
#include "audio/CWaveOutProc.h"

#include <algorithm>
#include <chrono>

#include "platform/WaveOut.h"

namespace orv::audio {
namespace {
constexpr std::uint32_t kSlicesPerSecond = 5;  // writes of 0.2 s, so Stop waits at most that long
// How often run() checks whether the drained queue has finished playing.
constexpr auto kPoll = std::chrono::milliseconds(20);
}  // namespace

CWaveOutProc::CWaveOutProc(const WaveFormat& format, WaveDataCallback callback, void* context,
                           std::uint32_t bufferSeconds)
    : m_format(format), m_callback(callback), m_context(context), m_bufferSeconds(std::max(1u, bufferSeconds)) {}

CWaveOutProc::~CWaveOutProc() { Stop(); }

void CWaveOutProc::SetDevice(const std::string& device) { m_device = device.empty() ? "default" : device; }

std::string CWaveOutProc::LastError() const {
    std::lock_guard<std::mutex> lock(m_errorLock);
    return m_error;
}

bool CWaveOutProc::Start() {
    if (m_running.load() || !m_callback) return false;
    if (m_thread.joinable()) m_thread.join();  // a thread that ended by itself
    {
        std::lock_guard<std::mutex> lock(m_errorLock);
        m_error.clear();
    }
    // Set before the thread exists so IsRunning is true at once and the loops in run() and feed()
    // do not end straight away.
    m_running = true;
    m_thread = std::thread([this] { run(); });
    return true;
}

void CWaveOutProc::Stop() {
    // feed() and the drain loop test this flag between writes and polls, so the join below returns
    // once the current slice or poll ends.
    m_running = false;
    if (m_thread.joinable()) m_thread.join();
}

// Asks for data and queues it until the callback ends it or Stop is called.
// False when the device failed.
bool CWaveOutProc::feed(platform::WaveOut& out, int& answer) {
    const std::uint32_t block = m_format.BlockAlign();
    // Frames per write, e.g. 44100 / 5 = 8820 frames; at least 1 for very low rates.
    const std::size_t slice = std::max<std::size_t>(1, m_format.rate / kSlicesPerSecond);
    answer = kWaveMoreData;
    while (m_running.load() && answer == kWaveMoreData) {
        const std::uint8_t* data = nullptr;
        std::uint32_t length = 0;
        // A null buffer or a zero length queues nothing; kWaveNoMoreData ends the outer loop once
        // this buffer has been written.
        answer = m_callback(m_context, kWaveGiveData, data, length);
        // Returns with answer still kWaveStopNow, so run() skips the drain.
        if (answer == kWaveStopNow) return true;
        // A trailing partial frame is dropped, e.g. 10 bytes with 4-byte frames give 2 frames.
        std::size_t frames = data ? length / block : 0;
        while (frames > 0 && m_running.load()) {
            const std::size_t n = std::min(frames, slice);
            // run() then takes the device's error text.
            if (!out.write(data, n)) return false;
            data += n * block;
            frames -= n;
        }
    }
    return true;
}

void CWaveOutProc::run() {
    platform::WaveOut out;
    const std::uint8_t* none = nullptr;
    std::uint32_t zero = 0;
    // On failure kWaveStarted is never sent, but kWaveFinished still is, after m_running is
    // cleared.
    if (!out.open(m_device, m_format.rate, m_format.channels, m_format.bits, m_bufferSeconds * 1000)) {
        {
            std::lock_guard<std::mutex> lock(m_errorLock);
            m_error = out.error();
        }
        m_running = false;
        m_callback(m_context, kWaveFinished, none, zero);
        return;
    }
    m_callback(m_context, kWaveStarted, none, zero);
    int answer = kWaveMoreData;
    const bool ok = feed(out, answer);
    if (!ok) {
        std::lock_guard<std::mutex> lock(m_errorLock);
        m_error = out.error();
    }
    // Let the queue play out unless stopped; Stop must not wait for a long drain.
    if (ok && answer != kWaveStopNow && m_running.load()) out.finish();
    while (ok && answer != kWaveStopNow && m_running.load() && out.playing()) std::this_thread::sleep_for(kPoll);
    // Every path that opened the device stops and closes it before the last callback.
    out.stop();
    out.close();
    m_running = false;
    m_callback(m_context, kWaveFinished, none, zero);
}

}  // namespace orv::audio
