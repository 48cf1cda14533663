#pragma once

// Playing tracks one after the other, their audio without the pauses: the
// playlist, the track being played and the data callback of CWaveOutProc,
// under one lock. The audio page of the window and 'audio play' share it.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/CWaveOutProc.h"

namespace orv::audio {

class TVeltoAudioTrack;

inline constexpr std::uint32_t kPlaySectors = 20;  // sectors handed to the device per callback

// Told on the playback thread when playback has ended (the window posts
// itself a message here; it must not touch its controls directly).
using PlaybackFinished = void (*)(void* context);

class AudioPlayback {
public:
    AudioPlayback();
    ~AudioPlayback();  // stops playback
    AudioPlayback(const AudioPlayback&) = delete;
    AudioPlayback& operator=(const AudioPlayback&) = delete;

    void SetDevice(const std::string& device);
    void SetFinished(PlaybackFinished finished, void* context);
    // Stops any playback and plays these tracks in order. False when the
    // playback thread could not start.
    bool Play(const std::vector<TVeltoAudioTrack*>& tracks);
    // Stops at once; the playlist is emptied and the current track closed.
    void Stop();
    // While the playlist is not empty (the Stop button is enabled).
    bool IsPlaying() const;
    // Whether the track is queued or playing (Delete stops playback then).
    bool Holds(const TVeltoAudioTrack* track) const;
    // The track being played, null between tracks and after the end.
    const TVeltoAudioTrack* Current() const;
    // A track whose source could not be opened (it was skipped) or the
    // sound device's failure; empty when none.
    std::vector<std::string> Problems() const;
    bool Running() const { return m_proc.IsRunning(); }

private:
    static int callback(void* context, int message, const std::uint8_t*& buffer, std::uint32_t& length);
    int giveData(const std::uint8_t*& buffer, std::uint32_t& length);

    CWaveOutProc m_proc;
    mutable std::mutex m_lock;
    std::vector<TVeltoAudioTrack*> m_playlist;
    int m_current = -1;
    std::uint32_t m_position = 0;  // next audio sector of the current track
    std::vector<std::uint8_t> m_buffer;
    std::vector<std::string> m_problems;
    PlaybackFinished m_finished = nullptr;
    void* m_finishedContext = nullptr;
};

}  // namespace orv::audio
