#pragma once

// One track of an audio CD image: a music file (WAV, MP3, FLAC, Ogg
// Vorbis...) or a stretch of raw audio sectors of an opened image. Either
// way it delivers CD audio in whole 2,352-byte sectors, followed by its
// pause as zero sectors.

#include <cstdint>
#include <memory>
#include <string>

namespace orv::audio {

class CdAudioStream;
class TVeltoAudioControl;
class TVeltoAudioTrack;

inline constexpr std::uint32_t kDefaultPause = 150;  // sectors: two seconds
inline constexpr std::size_t kMaxTrackText = 1023;
inline constexpr std::uint32_t kExportStep = 100;    // sectors per write of an export

// Export progress: (context, track, audio sectors done); called with 0 at the start.
using ExportProgress = void (*)(void* context, TVeltoAudioTrack* track, std::uint32_t sectorsDone);

class TVeltoAudioTrack {
public:
    // The pause is the control's default pause (150 without a control).
    explicit TVeltoAudioTrack(TVeltoAudioControl* control);
    ~TVeltoAudioTrack();
    TVeltoAudioTrack(const TVeltoAudioTrack&) = delete;
    TVeltoAudioTrack& operator=(const TVeltoAudioTrack&) = delete;

    // Makes this a file track: 0, or 1 when the file cannot be decoded
    // (ErrorText() says why).
    int SetSource(const std::string& path);
    // Makes this a track of the control's image: `length` audio sectors
    // from sector `start` of its disc. 1 only without a control.
    int SetImageTrack(std::uint32_t number, std::uint32_t start, std::uint32_t length);
    // Opens the source for reading (closing it first): 0, or 1 with ErrorText().
    int Open();
    // Fills `count` sectors of 2,352 bytes from track sector `sector`: audio,
    // then the pause as zeros. The sectors delivered: fewer than asked past
    // the track's end, or when the source fails (ErrorText() then says why).
    std::uint32_t ReadSectors(std::uint32_t sector, std::uint32_t count, std::uint8_t* buffer);
    void Close();
    bool IsOpen() const;
    // Writes the audio sectors (without the pause) into FOLDER/TITLE.wav,
    // the title cut before its first ".". Written under a temporary name
    // and renamed when complete. 0, or 1 with ErrorText(); with overwrite
    // off an existing file is left alone (0, Skipped() true).
    int ExportWave(const std::string& folder, bool overwrite, ExportProgress progress, void* context);
    // The file ExportWave writes into `folder`.
    std::string ExportName(const std::string& folder) const;

    const std::string& Title() const { return m_title; }
    const std::string& Path() const { return m_path; }
    bool IsFileSource() const { return m_fileSource; }
    std::uint32_t TrackNumber() const { return m_trackNumber; }
    std::uint32_t ImageStart() const { return m_imageStart; }
    std::uint32_t Pause() const { return m_pause; }
    // Sectors including the pause, and without it.
    std::uint32_t Length() const { return m_length; }
    std::uint32_t AudioLength() const { return m_length - m_pause; }
    // "WAV 48000 Hz mono 8-bit, resampled" and the like; empty for image tracks.
    const std::string& SourceFormat() const { return m_format; }
    // A problem found in the source that did not stop it (a WAV header
    // that claims more data than the file holds).
    const std::string& Warning() const { return m_warning; }
    const std::string& ErrorText() const { return m_error; }
    bool Skipped() const { return m_skipped; }

private:
    std::uint32_t readAudio(std::uint32_t sector, std::uint32_t count, std::uint8_t* buffer);

    std::uint32_t m_pause;
    std::string m_title;
    bool m_fileSource = false;
    std::string m_path;
    std::uint32_t m_trackNumber = 0;
    std::uint32_t m_imageStart = 0;
    std::uint32_t m_length = 0;
    TVeltoAudioControl* m_control;
    std::uint32_t m_readPosition = 0;
    std::unique_ptr<CdAudioStream> m_stream;
    bool m_imageOpen = false;
    std::string m_format, m_warning, m_error;
    bool m_skipped = false;
};

}  // namespace orv::audio
