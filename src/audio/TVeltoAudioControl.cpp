/*
 * Keeps the ordered track list of an audio CD, taken from a cue-sheet image by OpenImage or built
 * from music files by AddTrack, and edited by RemoveTrack, SwapTracks, MoveUp and MoveDown. Every
 * change that shifts the list resets the read cursor, and adding or removing a track recounts
 * m_total. ReadImageSectors serves the disc's 2352-byte sectors across track boundaries. Its
 * cursor (track, disc sector, sector in track) lets consecutive reads go on in the open track,
 * while any other sector makes it search the list again and reopen the track. Failures leave their
 * text in m_error.
 */
#include "audio/TVeltoAudioControl.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "audio/CdAudioStream.h"
#include "containers/ImageFactory.h"
#include "containers/CueSheet.h"
#include "containers/VeltoCUEFile.h"
#include "platform/HostFile.h"

namespace orv::audio {
namespace {

// The sheet text read for a diagnosis is capped at this size.
constexpr std::uint64_t kMaxSheetBytes = 1 << 20;  // far beyond any real sheet

// Why a cue sheet did not open, when its container did not say.
std::string sheetProblem(const std::string& path, int& result) {
    // Reads the sheet again to find the first of these problems: the file does not open, a parse
    // error, no FILE entries, a missing data file, no tracks; only the last one changes result.
    auto file = platform::OpenHostImageFile(path, "rb");
    if (!file) return "cannot be opened";
    std::string text(static_cast<std::size_t>(std::min<std::uint64_t>(file->length(), kMaxSheetBytes)), '\0');
    text.resize(file->readAt(0, text.data(), text.size()));
    containers::CueSheetParser parser;
    if (!containers::ParseCueSheet(text, parser))
        return "not a valid cue sheet (line " + std::to_string(parser.errorLine()) + ")";
    if (parser.files().empty()) return "names no data file";
    for (const auto& f : parser.files()) {
        const std::string bin = containers::ResolveCueBinPath(path, f.name);
        if (bin.empty() || !platform::HostIsRegularFile(bin)) return "the data file \"" + f.name + "\" is missing";
    }
    if (parser.tracks().empty()) {
        result = kOpenNotAudio;
        return "no tracks";
    }
    return "cannot be opened";
}

// An image of tracks opened for its raw sectors; null with a reason.
std::unique_ptr<containers::VeltoCUEFile> openTracks(const std::string& path, int& result, std::string& reason) {
    result = kOpenFailed;
    // The factory gives a generic image; only a cue image can be used here.
    std::unique_ptr<containers::VeltoFile> file = containers::CreateImageFile(path, false);
    auto* cue = dynamic_cast<containers::VeltoCUEFile*>(file.get());
    if (!cue) return reason = path + ": not a cue sheet", nullptr;
    // release() comes only after the cast succeeded, so `owned` becomes the sole owner; on a
    // failed cast `file` still deletes the image.
    file.release();
    std::unique_ptr<containers::VeltoCUEFile> owned(cue);
    owned->openWithoutVolume = true;  // an audio CD has no volume
    // Prefers the container's own layout or parse error, and falls back to sheetProblem.
    if (!owned->Open(path, "rb")) {
        if (!owned->LayoutError().empty())
            reason = path + ": " + owned->LayoutError();
        else if (owned->ParseError() != containers::CueParseError::None)
            reason = path + ": not a valid cue sheet (line " + std::to_string(owned->ParseErrorLine()) + ")";
        else
            reason = path + ": " + sheetProblem(path, result);
        return nullptr;
    }
    const auto& tracks = owned->Tracks();
    // Any track with an ISO volume makes this a data disc (kOpenDataImage), checked before the
    // emptiness and mode checks.
    if (std::any_of(tracks.begin(), tracks.end(), [](const auto& t) { return t.hasIsoVolume; })) {
        result = kOpenDataImage;
        return reason = path + ": a data image, not an audio CD", nullptr;
    }
    if (tracks.empty() || owned->TotalSectors() == 0) {
        result = kOpenNotAudio;
        return reason = path + ": no tracks", nullptr;
    }
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (tracks[i].mode != containers::CueTrackMode::Audio) {
            result = kOpenNotAudio;
            // Track numbers in the message count from 1.
            return reason = path + ": track " + std::to_string(i + 1) + " is a " +
                            containers::CueModeName(tracks[i].mode) + " data track; an audio CD image has only AUDIO tracks",
                   nullptr;
        }
    result = kOpenOk;
    return owned;
}

}  // namespace

TVeltoAudioControl::TVeltoAudioControl() = default;
TVeltoAudioControl::~TVeltoAudioControl() = default;

// UINT32_MAX in all three fields means no open cursor.
void TVeltoAudioControl::resetCursor() { m_cursorTrack = m_cursorSector = m_cursorTrackSector = UINT32_MAX; }

void TVeltoAudioControl::recount() {
    std::uint64_t total = 0;
    for (const auto& t : m_tracks) total += t->Length();
    // Clamped so that very long lists cannot wrap the 32-bit sector count.
    m_total = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, UINT32_MAX));
}

void TVeltoAudioControl::Clear() {
    m_tracks.clear();
    m_cue.reset();
    m_total = 0;
    resetCursor();
    m_modified = false;
    m_error.clear();
}

bool TVeltoAudioControl::IsAudioImage(const std::string& path) {
    int result = 0;
    std::string reason;
    // Opens and checks the image, then drops it; nothing in this object changes.
    return openTracks(path, result, reason) != nullptr;
}

int TVeltoAudioControl::OpenImage(const std::string& path) {
    int result = 0;
    std::string reason;
    auto cue = openTracks(path, result, reason);
    // The image is checked before Clear, so a failed open keeps the current tracks and sets only
    // m_error.
    if (!cue) {
        m_error = reason;
        return result;
    }
    Clear();
    const std::uint32_t pause = m_defaultPause;
    m_defaultPause = 0;  // image tracks carry their pauses in their audio
    const auto& tracks = cue->Tracks();
    const std::uint32_t total = cue->TotalSectors();
    m_cue = std::move(cue);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const std::uint32_t start = std::min(tracks[i].startSector, total);
        // Starts and ends are clamped to the image, so lengths never go negative, e.g. starts 0
        // and 15000 in a 30000-sector image give lengths 15000 and 15000.
        const std::uint32_t end = i + 1 < tracks.size() ? std::clamp(tracks[i + 1].startSector, start, total) : total;
        auto t = std::make_unique<TVeltoAudioTrack>(this);
        t->SetImageTrack(static_cast<std::uint32_t>(i + 1), start, end - start);
        m_tracks.push_back(std::move(t));
    }
    m_defaultPause = pause;
    // The first track's own pre-gap (before its INDEX 01) belongs to no track.
    recount();
    m_modified = false;
    return kOpenOk;
}

int TVeltoAudioControl::AddTrack(int index, const std::string& path) {
    m_error.clear();
    if (m_tracks.size() >= kMaxAudioTracks) {
        m_error = "an audio CD holds at most 63 tracks";
        return kAddFull;
    }
    auto t = std::make_unique<TVeltoAudioTrack>(this);
    // On failure the new track is discarded and the list stays as it was.
    if (t->SetSource(path) != 0) {
        m_error = t->ErrorText();
        return kAddUnrecognised;
    }
    // A negative or too large index appends.
    const std::size_t at = index < 0 ? m_tracks.size() : std::min<std::size_t>(static_cast<std::size_t>(index), m_tracks.size());
    m_tracks.insert(m_tracks.begin() + static_cast<std::ptrdiff_t>(at), std::move(t));
    recount();
    resetCursor();
    m_modified = true;
    return kAddOk;
}

void TVeltoAudioControl::RemoveTrack(std::size_t index) {
    if (index >= m_tracks.size()) return;
    m_tracks.erase(m_tracks.begin() + static_cast<std::ptrdiff_t>(index));
    recount();
    // A cursor into the list would now point at another track.
    resetCursor();
    m_modified = true;
}

bool TVeltoAudioControl::SwapTracks(std::size_t a, std::size_t b) {
    if (a >= m_tracks.size() || b >= m_tracks.size()) return false;
    // Every track is closed, because the cursor is reset and would no longer match an open track.
    for (auto& t : m_tracks) t->Close();
    std::swap(m_tracks[a], m_tracks[b]);
    resetCursor();
    m_modified = true;
    return true;
}

std::vector<std::size_t> TVeltoAudioControl::MoveUp(std::vector<std::size_t> rows) {
    // Sorted, without duplicates or rows past the end, so each row moves once, in ascending order.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](std::size_t r) { return r >= m_tracks.size(); }), rows.end());
    std::size_t packed = 0;
    while (packed < rows.size() && rows[packed] == packed) ++packed;
    // In ascending order a moved row never lands on a selected row that has not moved yet.
    for (std::size_t i = packed; i < rows.size(); ++i) {
        SwapTracks(rows[i], rows[i] - 1);
        --rows[i];
    }
    return rows;
}

std::vector<std::size_t> TVeltoAudioControl::MoveDown(std::vector<std::size_t> rows) {
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(std::remove_if(rows.begin(), rows.end(), [&](std::size_t r) { return r >= m_tracks.size(); }), rows.end());
    std::size_t packed = 0;
    while (packed < rows.size() && rows[rows.size() - 1 - packed] == m_tracks.size() - 1 - packed) ++packed;
    // From the highest row down, so moves do not collide.
    for (std::size_t i = rows.size() - packed; i-- > 0;) {
        SwapTracks(rows[i], rows[i] + 1);
        ++rows[i];
    }
    return rows;
}

std::uint32_t TVeltoAudioControl::TrackStart(std::size_t index) const {
    std::uint64_t s = 0;
    // Sum of the lengths of the tracks before `index`; an index past the end gives the total.
    for (std::size_t i = 0; i < index && i < m_tracks.size(); ++i) s += m_tracks[i]->Length();
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(s, UINT32_MAX));
}

std::uint32_t TVeltoAudioControl::ReadImageSectors(std::uint32_t sector, std::uint8_t* buffer, std::uint32_t count) {
    // A read that does not continue the last one closes the open track and searches the list
    // again.
    if (m_cursorSector != sector || m_cursorTrack >= m_tracks.size()) {
        if (m_cursorTrack < m_tracks.size()) m_tracks[m_cursorTrack]->Close();
        resetCursor();
        std::uint64_t start = 0;
        for (std::size_t i = 0; i < m_tracks.size(); ++i) {
            const std::uint32_t len = m_tracks[i]->Length();
            // Tracks of zero length never match, so the search passes over them.
            if (sector >= start && sector < start + len) {
                m_cursorTrack = static_cast<std::uint32_t>(i);
                m_cursorSector = sector;
                m_cursorTrackSector = static_cast<std::uint32_t>(sector - start);
                break;
            }
            start += len;
        }
        // A sector beyond the last track reads nothing and sets no error.
        if (m_cursorTrack == UINT32_MAX) return 0;
        if (m_tracks[m_cursorTrack]->Open() != 0) return failTrack(0);
    }
    std::uint32_t filled = 0;
    while (m_cursorTrack < m_tracks.size() && filled < count) {
        TVeltoAudioTrack& t = *m_tracks[m_cursorTrack];
        // Never reads past the current track; what is left of the request continues in the next
        // one.
        const std::uint32_t n = std::min(count - filled, t.Length() - m_cursorTrackSector);
        const std::uint32_t got = t.ReadSectors(m_cursorTrackSector, n, buffer + std::size_t{filled} * kSectorBytes);
        if (got != n) {
            t.Close();
            // Returns the sectors read so far, and m_error names the track.
            return failTrack(filled + got);
        }
        m_cursorSector += n;
        m_cursorTrackSector += n;
        filled += n;
        if (m_cursorTrackSector >= t.Length()) {
            t.Close();
            ++m_cursorTrack;
            m_cursorTrackSector = 0;
            if (m_cursorTrack >= m_tracks.size()) {
                // After the last sector of the last track the cursor is reset, so the next read
                // searches again.
                resetCursor();
                return filled;
            }
            if (m_tracks[m_cursorTrack]->Open() != 0) return failTrack(filled);
        }
    }
    return filled;
}

std::uint32_t TVeltoAudioControl::failTrack(std::uint32_t filled) {
    const TVeltoAudioTrack& t = *m_tracks[m_cursorTrack];
    // File tracks are named by path, the others by title.
    m_error = (t.IsFileSource() ? t.Path() : t.Title()) + ": " + t.ErrorText();
    resetCursor();
    return filled;
}

std::string TVeltoAudioControl::BinPathFor(const std::string& cuePath) {
    const auto slash = cuePath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : cuePath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? cuePath : cuePath.substr(slash + 1);
    // Cuts the name at its first dot, e.g. "/music/disc.cue" gives "/music/disc.bin" and "a.b.cue"
    // gives "a.bin".
    return folder + name.substr(0, name.find('.')) + ".bin";
}

std::string SectorsText(std::uint32_t sectors) {
    char text[32];
    // 75 sectors a second and 4500 a minute, e.g. 4575 sectors give "01:01.00".
    std::snprintf(text, sizeof text, "%02u:%02u.%02u", sectors / 4500, sectors / 75 % 60, sectors % 75);
    return text;
}

std::string SizeText(std::uint32_t sectors) {
    // Whole mebibytes, rounded down, e.g. 1000 sectors (2,352,000 bytes) give "2MB".
    return std::to_string(std::uint64_t{sectors} * kSectorBytes / 1048576) + "MB";
}

}  // namespace orv::audio
