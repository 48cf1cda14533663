#pragma once

// Playback of CD audio on the sound output. A thread of its own asks a data
// callback for PCM bytes and queues them on the device until the callback
// has no more or Stop is called.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace orv::platform {
class WaveOut;
}

namespace orv::audio {

struct WaveFormat {
    std::uint32_t rate = 44100;
    std::uint16_t channels = 2;
    std::uint16_t bits = 16;
    std::uint32_t BlockAlign() const { return channels * bits / 8u; }
    std::uint32_t BytesPerSecond() const { return rate * BlockAlign(); }
};

// Messages to the data callback.
enum : int { kWaveGiveData = 0, kWaveStarted = 1, kWaveFinished = 3 };
// Answers to kWaveGiveData.
enum : int { kWaveMoreData = 0, kWaveNoMoreData = 1, kWaveStopNow = 2 };

// (context, message, buffer, length) -> answer. For kWaveGiveData the
// callback points `buffer` at `length` bytes (whole frames) that stay valid
// until its next call; it is called on the playback thread. kWaveFinished
// comes last, also when the device could not be opened.
using WaveDataCallback = int (*)(void* context, int message, const std::uint8_t*& buffer, std::uint32_t& length);

class CWaveOutProc {
public:
    CWaveOutProc(const WaveFormat& format, WaveDataCallback callback, void* context, std::uint32_t bufferSeconds = 2);
    ~CWaveOutProc();  // stops playback
    CWaveOutProc(const CWaveOutProc&) = delete;
    CWaveOutProc& operator=(const CWaveOutProc&) = delete;

    // The sound device ("default" unless set); used by the next Start.
    void SetDevice(const std::string& device);
    // Starts the playback thread; false when already running or without a callback.
    bool Start();
    // Ends playback at once and waits for the thread.
    void Stop();
    bool IsRunning() const { return m_running.load(); }
    // Why the device could not be opened or failed; empty when it did not.
    std::string LastError() const;

private:
    void run();
    bool feed(platform::WaveOut& out, int& answer);

    WaveFormat m_format;
    WaveDataCallback m_callback;
    void* m_context;
    std::uint32_t m_bufferSeconds;
    std::string m_device = "default";
    std::atomic<bool> m_running{false};
    std::thread m_thread;
    mutable std::mutex m_errorLock;
    std::string m_error;
};

}  // namespace orv::audio
