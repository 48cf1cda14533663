/*
 * Plays a list of audio tracks through CWaveOutProc, audio only, without the pauses. Play stores
 * the playlist and starts the device thread, which asks callback for data. giveData opens the
 * front track, reads up to kPlaySectors sectors from m_position, and removes the track from the
 * front once it ends or fails, so m_current is only ever -1 or 0. Playlist, index, position and
 * problems sit under m_lock, because the caller's thread and the playback thread both use them.
 * When the thread ends by itself, callback clears the state and reports through the finished
 * callback.
 */
#include "audio/AudioPlayback.h"

#include <algorithm>

#include "audio/CdAudioStream.h"
#include "audio/TVeltoAudioTrack.h"

namespace orv::audio {

AudioPlayback::AudioPlayback() : m_proc(WaveFormat{}, &AudioPlayback::callback, this) {}

AudioPlayback::~AudioPlayback() { Stop(); }

void AudioPlayback::SetDevice(const std::string& device) { m_proc.SetDevice(device); }

void AudioPlayback::SetFinished(PlaybackFinished finished, void* context) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_finished = finished;
    m_finishedContext = context;
}

bool AudioPlayback::Play(const std::vector<TVeltoAudioTrack*>& tracks) {
    Stop();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_playlist = tracks;
        m_current = -1;
        m_position = 0;
        m_problems.clear();
    }
    return m_proc.Start();
}

void AudioPlayback::Stop() {
    // The device is stopped before m_lock is taken, because the playback callbacks take the same
    // lock.
    m_proc.Stop();
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_current >= 0 && m_current < static_cast<int>(m_playlist.size())) m_playlist[m_current]->Close();
    m_playlist.clear();
    m_current = -1;
    m_position = 0;
}

bool AudioPlayback::IsPlaying() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return !m_playlist.empty();
}

bool AudioPlayback::Holds(const TVeltoAudioTrack* track) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::find(m_playlist.begin(), m_playlist.end(), track) != m_playlist.end();
}

const TVeltoAudioTrack* AudioPlayback::Current() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_current >= 0 && m_current < static_cast<int>(m_playlist.size()) ? m_playlist[m_current] : nullptr;
}

std::vector<std::string> AudioPlayback::Problems() const {
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<std::string> all = m_problems;
    if (std::string e = m_proc.LastError(); !e.empty()) all.push_back(e);
    return all;
}

int AudioPlayback::callback(void* context, int message, const std::uint8_t*& buffer, std::uint32_t& length) {
    auto* self = static_cast<AudioPlayback*>(context);
    if (message == kWaveGiveData) return self->giveData(buffer, length);
    if (message == kWaveFinished) {
        PlaybackFinished finished = nullptr;
        void* ctx = nullptr;
        {
            std::lock_guard<std::mutex> lock(self->m_lock);
            // The thread has ended by itself: nothing is playing any more.
            if (self->m_current >= 0 && self->m_current < static_cast<int>(self->m_playlist.size()))
                self->m_playlist[self->m_current]->Close();
            self->m_playlist.clear();
            self->m_current = -1;
            self->m_position = 0;
            finished = self->m_finished;
            ctx = self->m_finishedContext;
        }
        // The handler is called after the lock is released, so it may call IsPlaying or Problems;
        // std::mutex is not recursive.
        if (finished) finished(ctx);
    }
    return kWaveMoreData;
}

// The next 20 sectors of the current track's audio; tracks whose source
// cannot be opened are dropped and the next one is tried.
int AudioPlayback::giveData(const std::uint8_t*& buffer, std::uint32_t& length) {
    std::lock_guard<std::mutex> lock(m_lock);
    buffer = nullptr;
    length = 0;
    while (!m_playlist.empty()) {
        // -1 means the front track is not open yet. A track whose source fails to open is recorded
        // in m_problems and removed, and the loop tries the next one.
        if (m_current < 0) {
            m_current = 0;
            TVeltoAudioTrack* first = m_playlist.front();
            if (first->Open() != 0) {
                m_problems.push_back((first->IsFileSource() ? first->Path() : first->Title()) + ": " + first->ErrorText());
                m_playlist.erase(m_playlist.begin());
                m_current = -1;
                continue;
            }
        }
        TVeltoAudioTrack* t = m_playlist[m_current];
        // The pause is not played.
        m_buffer.resize(std::size_t{kPlaySectors} * kSectorBytes);
        const std::uint32_t at = m_position;
        // want is capped at the audio left, and min(at, length) keeps the subtraction from
        // wrapping. With length 45 and position 40, want is 5; reading 5 brings the position to
        // 45, so the track is closed and removed, and the 5 sectors are still returned.
        const std::uint32_t want = std::min(kPlaySectors, t->AudioLength() - std::min(at, t->AudioLength()));
        const std::uint32_t got = want ? t->ReadSectors(at, want, m_buffer.data()) : 0;
        m_position += got;
        if (got < want || m_position >= t->AudioLength()) {
            if (got < want)
                m_problems.push_back((t->IsFileSource() ? t->Path() : t->Title()) + ": " + t->ErrorText());
            t->Close();
            m_playlist.erase(m_playlist.begin());
            m_current = -1;
            m_position = 0;
        }
        // A call that got no sectors moves on to the next track instead of handing the device an
        // empty buffer.
        if (got == 0) continue;
        buffer = m_buffer.data();
        length = got * kSectorBytes;
        return kWaveMoreData;
    }
    // Once the playlist is empty the device is told no more data will come.
    m_current = -1;
    return kWaveNoMoreData;
}

}  // namespace orv::audio
