#pragma once

// A small interface to the host's sound output: interleaved 16-bit PCM
// frames written to a named ALSA device ("default", "null", "hw:0", ...;
// PulseAudio and PipeWire are reached through their ALSA plugins).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orv::platform {

class WaveOut {
public:
    WaveOut();
    ~WaveOut();
    WaveOut(const WaveOut&) = delete;
    WaveOut& operator=(const WaveOut&) = delete;

    // Opens the device for `rate` frames a second of `channels` channels of
    // `bits`-bit signed little-endian samples (only 16 is supported), with
    // about `bufferMs` milliseconds queued. False with error() set.
    bool open(const std::string& device, std::uint32_t rate, std::uint32_t channels, std::uint32_t bits,
              std::uint32_t bufferMs = 2000);
    bool isOpen() const;
    // Queues `frames` frames, waiting while the device's queue is full.
    // False with error() set when the device fails for good (an underrun is
    // recovered from).
    bool write(const void* data, std::size_t frames);
    // Waits until every queued frame has been played.
    bool drain();
    // Lets what is queued play out without waiting for it (a queue shorter
    // than the start threshold starts now); playing() tells when it is done.
    void finish();
    bool playing();
    // Drops what is still queued, at once.
    void stop();
    void close();
    const std::string& error() const { return m_error; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::uint32_t m_frameBytes = 0;
    std::string m_error;
};

}  // namespace orv::platform
