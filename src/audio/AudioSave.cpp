// Saving the audio document as BIN/CUE, and reading playlists.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "audio/CdAudioStream.h"
#include "audio/TVeltoAudioControl.h"
#include "containers/CueSheet.h"
#include "jobs/PendingOutput.h"
#include "platform/HostFile.h"

namespace orv::audio {
namespace {

// An error number of 0 is shown as EIO, so a failure without errno still gets a reason.
std::string systemText(int error) { return std::strerror(error ? error : EIO); }

}  // namespace

int TVeltoAudioControl::SaveBinCue(const std::string& cuePath, SaveProgress progress, void* context) {
    m_error.clear();
    // An empty document counts as success and writes nothing.
    if (m_tracks.empty() || m_total == 0) return 0;
    const std::string binPath = BinPathFor(cuePath);
    // A cue path that maps to itself as the BIN path is refused, because the BIN would overwrite
    // the cue sheet.
    if (binPath == cuePath) {
        m_error = cuePath + ": the cue sheet would be its own BIN file";
        return 1;
    }
    jobs::PendingOutput bin, cue;
    if (!bin.create(binPath)) {
        m_error = "cannot create " + binPath + ": " + systemText(bin.error());
        return 1;
    }
    // Stage 1 reports sectors done out of m_total, before the first step and after each one.
    if (progress) progress(this, context, 1, 0, m_total);
    std::vector<std::uint8_t> buf(std::size_t{kSaveStep} * kSectorBytes);
    for (std::uint32_t done = 0; done < m_total;) {
        if (cancel.load()) {
            m_error = "cancelled";
            return 1;
        }
        const std::uint32_t n = std::min(kSaveStep, m_total - done);
        // A track whose source fails stops the save: its sectors would be stale bytes.
        if (ReadImageSectors(done, buf.data(), n) != n) {
            // ReadImageSectors may already have set m_error; the generic text is used only when it
            // has not.
            if (m_error.empty()) m_error = "the image's sectors from " + std::to_string(done) + " cannot be read";
            return 1;
        }
        const std::size_t bytes = std::size_t{n} * kSectorBytes;
        if (bin.file().write(buf.data(), bytes) != bytes) {
            m_error = "cannot write " + binPath + ": " + systemText(errno);
            return 1;
        }
        done += n;
        if (progress) progress(this, context, 1, done, m_total);
    }
    // The read cursor leaves its last track open; the pause zeros need no source.
    for (auto& t : m_tracks) t->Close();
    resetCursor();
    if (!bin.close()) {
        m_error = "cannot write " + binPath + ": " + systemText(errno);
        return 1;
    }
    std::vector<containers::_CUE_TRACK_INFO> tracks(m_tracks.size());
    std::uint32_t start = 0;
    for (std::size_t i = 0; i < m_tracks.size(); ++i) {
        tracks[i].startSector = start;
        start += m_tracks[i]->Length();
    }
    // The cue sheet names the BIN file without its folder; with no slash, npos + 1 wraps to 0 and
    // the whole path is kept.
    const std::string binName = binPath.substr(binPath.find_last_of('/') + 1);
    const std::string text = containers::FormatCueSheet(containers::CueProducer::AudioImage, binName, tracks);
    if (!cue.create(cuePath)) {
        m_error = "cannot create " + cuePath + ": " + systemText(cue.error());
        return 1;
    }
    if (cue.file().write(text.data(), text.size()) != text.size() || !cue.close()) {
        m_error = "cannot write " + cuePath + ": " + systemText(errno);
        return 1;
    }
    // The BIN is committed before the cue sheet; if the cue sheet cannot be committed, the
    // committed BIN is removed, so no BIN stays behind without its cue.
    if (!bin.commit()) {
        m_error = "cannot rename the finished file to " + binPath + ": " + systemText(errno);
        return 1;
    }
    if (!cue.commit()) {
        bin.removeCommitted();
        m_error = "cannot rename the finished file to " + cuePath + ": " + systemText(errno);
        return 1;
    }
    return 0;
}

bool IsPlaylistName(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    // The extension is compared in lower case: "a.M3U" and "b.m3u8" match, while "xm3u8" with no
    // dot before it does not.
    return ext == ".m3u" || (path.size() >= 5 && ext == "m3u8" && path[path.size() - 5] == '.');
}

// Returns false only when the file cannot be opened. Lines are split on LF. Lines starting with
// '#' are skipped, and relative entries get the playlist's folder, slash included, put in front.
bool ReadPlaylist(const std::string& path, std::vector<std::string>& files, std::vector<std::string>& problems) {
    files.clear();
    problems.clear();
    auto file = platform::OpenHostImageFile(path, "rb");
    if (!file) return false;
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string line;
    bool tooLong = false;
    std::uint32_t number = 0;
    auto endLine = [&] {
        // Skipped, blank and comment lines are counted too, so the reported line numbers match the
        // file.
        ++number;
        if (tooLong) {
            problems.push_back("line " + std::to_string(number) + " is longer than 1,023 characters; skipped");
        } else {
            // Blanks and control characters at both ends go (a CR of CR LF among them).
            std::size_t a = 0, b = line.size();
            while (a < b && static_cast<unsigned char>(line[a]) <= 32) ++a;
            while (b > a && static_cast<unsigned char>(line[b - 1]) <= 32) --b;
            std::string entry = line.substr(a, b - a);
            if (number == 1 && entry.rfind("\xEF\xBB\xBF", 0) == 0) entry.erase(0, 3);  // an m3u8's byte order mark
            if (!entry.empty() && entry[0] != '#') files.push_back(entry[0] == '/' ? entry : folder + entry);
        }
        line.clear();
        tooLong = false;
    };
    char buf[65536];
    for (;;) {
        const std::size_t got = file->read(buf, sizeof buf);
        for (std::size_t i = 0; i < got; ++i) {
            if (buf[i] == '\n') {
                endLine();
            } else if (!tooLong) {
                line.push_back(buf[i]);
                // Once a line grows past the limit it is emptied and the rest up to the next LF is
                // ignored; endLine then reports it and resets the flag.
                if (line.size() > kMaxPlaylistLine + 1) tooLong = true, line.clear();  // +1: a CR of CR LF
            }
        }
        // A short read ends the loop, at end of file or on a read error.
        if (got < sizeof buf) break;
    }
    // A last line without a final LF is still taken.
    if (!line.empty() || tooLong) endLine();
    return true;
}

}  // namespace orv::audio
