#pragma once

// The audio CD document: an ordered list of at most 63 tracks presented as
// one run of 2,352-byte disc sectors, opened from an audio cue sheet or
// built from music files and playlists, saved as BIN/CUE.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/TVeltoAudioTrack.h"

namespace orv::containers {
class VeltoCUEFile;
}

namespace orv::audio {

inline constexpr std::size_t kMaxAudioTracks = 63;
inline constexpr std::uint32_t kSaveStep = 256;  // sectors per write of a save (600 KB)
inline constexpr std::size_t kMaxPlaylistLine = 1023;

// The texts the user is shown ("%s" is the file).
inline constexpr const char* kCantRecogniseText =
    "Can't recognise '%s' file. or The samples rate of the music file isn't 44.1KH";
inline constexpr const char* kCantRecogniseDialogText =
    "Can't recognise '%s' file.or The samples rate of the music file isn't 44.1KH";
inline constexpr const char* kCantOpenPlaylistText = "Can't open %s file!";

class TVeltoAudioControl;
// Save progress: (control, context, 1, sectors done, total sectors).
using SaveProgress = void (*)(TVeltoAudioControl* control, void* context, int code, std::uint32_t done,
                              std::uint32_t total);

// Results of OpenImage.
enum : int { kOpenOk = 0, kOpenFailed = 1, kOpenDataImage = 2, kOpenNotAudio = 3 };
// Results of AddTrack.
enum : int { kAddOk = 0, kAddUnrecognised = 1, kAddFull = 4 };

class TVeltoAudioControl {
public:
    TVeltoAudioControl();
    ~TVeltoAudioControl();
    TVeltoAudioControl(const TVeltoAudioControl&) = delete;
    TVeltoAudioControl& operator=(const TVeltoAudioControl&) = delete;

    // Frees every track and the opened image; the default pause stays.
    void Clear();
    // A cue sheet (or other image of tracks) whose tracks are all audio.
    static bool IsAudioImage(const std::string& path);
    // Fills the document from an audio cue sheet: kOpen*; ErrorText() says why.
    // The document is left as it was unless the result is 0.
    int OpenImage(const std::string& path);
    // A file track inserted before `index` (-1 or past the end: appended): kAdd*.
    int AddTrack(int index, const std::string& path);
    // Frees the track at `index`; an index past the end does nothing.
    void RemoveTrack(std::size_t index);
    // Swaps two tracks; false for an index past the end.
    bool SwapTracks(std::size_t a, std::size_t b);
    // Move Up / Move Down of the selected rows (any order): rows already
    // packed at the top (bottom) stay; every other one changes place with
    // its neighbour. The rows selected afterwards, ascending; the rows
    // that moved are those not in `rows`' packed run.
    std::vector<std::size_t> MoveUp(std::vector<std::size_t> rows);
    std::vector<std::size_t> MoveDown(std::vector<std::size_t> rows);
    // Reads `count` consecutive disc sectors across track boundaries. The
    // sectors filled; fewer past the end, or when a track's source fails
    // (ErrorText() then names the file and the reason).
    std::uint32_t ReadImageSectors(std::uint32_t sector, std::uint8_t* buffer, std::uint32_t count);
    // Writes CUEPATH and a BIN file of the same name beside it, under
    // temporary names renamed when both are complete. 0, or 1 with
    // ErrorText(); nothing is left behind on failure or cancel. An empty
    // document writes nothing and gives 0.
    int SaveBinCue(const std::string& cuePath, SaveProgress progress, void* context);
    // The BIN file SaveBinCue writes for a cue path.
    static std::string BinPathFor(const std::string& cuePath);

    std::size_t TrackCount() const { return m_tracks.size(); }
    TVeltoAudioTrack* Track(std::size_t index) const { return index < m_tracks.size() ? m_tracks[index].get() : nullptr; }
    // S(i): the disc sector where track `index` starts.
    std::uint32_t TrackStart(std::size_t index) const;
    std::uint32_t TotalSectors() const { return m_total; }
    std::uint32_t DefaultPause() const { return m_defaultPause; }
    void SetDefaultPause(std::uint32_t sectors) { m_defaultPause = sectors; }
    bool Modified() const { return m_modified; }
    void SetModified(bool modified) { m_modified = modified; }
    // The image the document was opened from (null for a new document).
    containers::VeltoCUEFile* CueFile() const { return m_cue.get(); }
    const std::string& ErrorText() const { return m_error; }

    // Stops a save, a burn or an export of several tracks between chunks.
    std::atomic<bool> cancel{false};

private:
    void recount();
    void resetCursor();
    std::uint32_t failTrack(std::uint32_t filled);

    std::vector<std::unique_ptr<TVeltoAudioTrack>> m_tracks;
    std::unique_ptr<containers::VeltoCUEFile> m_cue;
    std::uint32_t m_defaultPause = kDefaultPause;
    std::uint32_t m_total = 0;
    std::uint32_t m_cursorTrack = UINT32_MAX, m_cursorSector = UINT32_MAX, m_cursorTrackSector = UINT32_MAX;
    bool m_modified = false;
    std::string m_error;
};

// The music files a playlist (.m3u) names, in order: lines are trimmed of
// blanks and control characters, empty lines and "#" comments skipped,
// relative names taken from the playlist's folder. Lines longer than 1,023
// characters are skipped with a note in `problems`. False when the file
// cannot be read.
bool ReadPlaylist(const std::string& path, std::vector<std::string>& files, std::vector<std::string>& problems);
bool IsPlaylistName(const std::string& path);

// "%02d:%02d.%02d" of a sector count (minutes:seconds.frames) and "%dMB".
std::string SectorsText(std::uint32_t sectors);
std::string SizeText(std::uint32_t sectors);

}  // namespace orv::audio
