/*
 * Turns a music file or a stretch of the control's opened image into whole 2,352-byte CD sectors
 * followed by the pause as zero sectors. SetSource decodes a file once only to measure it, and
 * SetImageTrack records where the track lies in the image. Open then gets the source ready: file
 * tracks get a new CdAudioStream, and image tracks read through the control's CueFile. ReadSectors
 * splits each request into audio and pause, and ExportWave drives Open, ReadSectors and Close in
 * chunks to write a WAV file. The expected order is Set*, then Open, then ReadSectors, then Close.
 */
#include "audio/TVeltoAudioTrack.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "audio/CdAudioStream.h"
#include "audio/TVeltoAudioControl.h"
#include "containers/CueAudioTrack.h"
#include "containers/VeltoCUEFile.h"
#include "jobs/PendingOutput.h"
#include "platform/HostFile.h"

namespace orv::audio {
namespace {

// The text after the last '/', or the whole path when it has none: "/music/a.wav" gives "a.wav".
std::string fileNamePart(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Builds the format text from the decoded source's kind name, its rate and either "mono" or "N
// ch", adding ", resampled" when the stream converts the rate.
std::string describe(const CdAudioStream& s) {
    const PcmSource& src = s.source();
    std::string t = std::string(SourceKindName(src.kind())) + " " + std::to_string(src.rate()) + " Hz " +
                    (src.channels() == 1 ? std::string("mono") : std::to_string(src.channels()) + " ch");
    if (s.resampled()) t += ", resampled";
    return t;
}

}  // namespace

// The pause is copied once here, so a later SetDefaultPause on the control does not change tracks
// already made.
TVeltoAudioTrack::TVeltoAudioTrack(TVeltoAudioControl* control)
    : m_pause(control ? control->DefaultPause() : kDefaultPause), m_control(control) {}

TVeltoAudioTrack::~TVeltoAudioTrack() = default;

// Closing first means a track whose new source fails to probe is left with no open stream. The
// probe is only for measuring and is discarded on return, so Open must decode the file again.
int TVeltoAudioTrack::SetSource(const std::string& path) {
    Close();
    m_error.clear();
    CdAudioStream probe;
    if (!probe.open(path)) {
        m_error = probe.reason();
        return 1;
    }
    // Integer division drops any trailing audio shorter than one whole sector.
    const std::uint64_t sectors = probe.frames() / kFramesPerSector;
    // The 99-minute limit below works out to 99 × 60 × 75 = 445,500 sectors.
    if (sectors == 0) {
        m_error = "less than one sector (1/75 s) of audio";
        return 1;
    }
    // A CD holds at most 99 minutes; anything longer cannot be a track.
    if (sectors > 99u * 60u * 75u) {
        m_error = "longer than a CD can hold";
        return 1;
    }
    m_title = fileNamePart(path).substr(0, kMaxTrackText);
    // A file track has no image number or start, so both are reset to 0.
    m_path = path;  // kept whole: a cut path would name another file
    m_fileSource = true;
    m_trackNumber = m_imageStart = 0;
    // The length includes the pause: 30,000 audio sectors with the default pause of 150 give
    // 30,150.
    m_length = static_cast<std::uint32_t>(sectors) + m_pause;
    m_format = describe(probe);
    m_warning = probe.source().warning();
    return 0;
}

// The image range is not checked here; reads outside it fail later in readAudio.
int TVeltoAudioTrack::SetImageTrack(std::uint32_t number, std::uint32_t start, std::uint32_t length) {
    if (!m_control) return 1;
    Close();
    m_title = "Track " + std::to_string(number);
    m_fileSource = false;
    m_path.clear();
    m_format.clear();
    m_trackNumber = number;
    m_imageStart = start;
    m_length = length + m_pause;
    return 0;
}

bool TVeltoAudioTrack::IsOpen() const { return m_stream != nullptr || m_imageOpen; }

// Image tracks only set a flag, because their sectors come from the control's CueFile at read
// time. File tracks get a fresh stream positioned at frame 0.
int TVeltoAudioTrack::Open() {
    Close();
    m_error.clear();
    if (!m_fileSource) {
        if (!m_control || !m_control->CueFile()) {
            m_error = "the image's BIN file is not open";
            return 1;
        }
        m_imageOpen = true;
        return 0;
    }
    auto stream = std::make_unique<CdAudioStream>();
    if (!stream->open(m_path)) {
        m_error = stream->reason();
        return 1;
    }
    // The file must still be the one that was measured: the image's layout depends on it.
    if (stream->frames() / kFramesPerSector != AudioLength()) {
        m_error = "the file changed after it was added (it now holds " +
                  std::to_string(stream->frames() / kFramesPerSector) + " sectors instead of " +
                  std::to_string(AudioLength()) + ")";
        return 1;
    }
    // The stream is kept only after both checks pass, so after a failed Open, IsOpen() stays
    // false.
    m_stream = std::move(stream);
    m_readPosition = 0;
    return 0;
}

void TVeltoAudioTrack::Close() {
    m_stream.reset();
    m_imageOpen = false;
    m_readPosition = 0;
}

// Image tracks read one raw sector at a time from m_imageStart + sector and return how many were
// read before the first failure. File tracks seek only when `sector` differs from the remembered
// position, so reads in order never seek.
std::uint32_t TVeltoAudioTrack::readAudio(std::uint32_t sector, std::uint32_t count, std::uint8_t* buffer) {
    if (!m_fileSource) {
        containers::VeltoCUEFile* cue = m_control->CueFile();
        for (std::uint32_t i = 0; i < count; ++i)
            if (!cue->ReadRawSector(m_imageStart + sector + i, buffer + std::size_t{i} * kSectorBytes)) {
                m_error = "sector " + std::to_string(m_imageStart + sector + i) + " of the image cannot be read";
                return i;
            }
        return count;
    }
    if (sector != m_readPosition) {
        if (!m_stream->seek(std::uint64_t{sector} * kFramesPerSector)) {
            m_error = m_stream->reason().empty() ? "the file cannot be positioned" : m_stream->reason();
            return 0;
        }
        m_readPosition = sector;
    }
    const std::size_t frames = std::size_t{count} * kFramesPerSector;
    const std::size_t got = m_stream->read(buffer, frames);
    // Only whole sectors count as delivered, and the position advances by that many.
    const auto whole = static_cast<std::uint32_t>(got / kFramesPerSector);
    m_readPosition += whole;
    if (got < frames) {
        m_error = m_stream->reason().empty() ? "the file ended early" : m_stream->reason();
        // A partial sector read leaves the stream between sectors.
        if (got % kFramesPerSector) m_readPosition = UINT32_MAX;
    }
    return whole;
}

// `sector` counts from the track's start. For example, with audio 1,000 and length 1,150, a call
// with sector 990 and count 20 reads 10 audio sectors and then 10 zero sectors, giving 20. A call
// with sector 1,140 and count 20 gives only 10 zeros, and anything from 1,150 on gives 0.
std::uint32_t TVeltoAudioTrack::ReadSectors(std::uint32_t sector, std::uint32_t count, std::uint8_t* buffer) {
    if (!IsOpen()) {
        if (m_error.empty()) m_error = "the track is not open";
        return 0;
    }
    const std::uint32_t audio = AudioLength();
    std::uint32_t filled = 0;
    if (sector < audio) {
        const std::uint32_t n = std::min(count, audio - sector);
        const std::uint32_t got = readAudio(sector, n, buffer);
        // When the source fails partway, the sectors read so far are returned without any pause
        // padding.
        if (got < n) return got;
        filled = n;
    }
    const std::uint32_t at = sector + filled;
    if (filled < count && at >= audio && at < m_length) {
        const std::uint32_t zeros = std::min(count - filled, m_length - at);
        std::memset(buffer + std::size_t{filled} * kSectorBytes, 0, std::size_t{zeros} * kSectorBytes);
        filled += zeros;
    }
    return filled;
}

// The stem is cut at the first '.', so a title of "song.live.mp3" becomes "song.wav". An empty
// folder means "./".
std::string TVeltoAudioTrack::ExportName(const std::string& folder) const {
    std::string stem = m_title.substr(0, m_title.find('.'));
    std::string dir = folder.empty() ? "." : folder;
    if (dir.back() != '/') dir += '/';
    return dir + stem + ".wav";
}

// The callback is told 0 before anything is checked. An existing folder at the target is an error,
// while an existing file with overwrite off counts as success but is marked skipped.
int TVeltoAudioTrack::ExportWave(const std::string& folder, bool overwrite, ExportProgress progress, void* context) {
    m_error.clear();
    m_skipped = false;
    if (progress) progress(context, this, 0);
    const std::string target = ExportName(folder);
    if (platform::HostIsDirectory(target)) {
        m_error = target + " is a folder";
        return 1;
    }
    if (platform::HostFileExists(target) && !overwrite) {
        m_skipped = true;
        return 0;
    }
    jobs::PendingOutput out;
    if (!out.create(target)) {
        m_error = "cannot create " + target + ": " + std::strerror(out.error() ? out.error() : EIO);
        return 1;
    }
    // A track with no source has an m_length of 0, and AudioLength() would then wrap below zero.
    // The guard writes only a header in that case.
    const std::uint32_t audio = m_length ? AudioLength() : 0;
    // The header gets the data size in bytes: 30,000 sectors give 30,000 × 2,352 = 70,560,000.
    const auto header = containers::WavHeader(audio * kSectorBytes);
    bool ok = out.file().write(header.data(), header.size()) == header.size();
    if (ok && audio) {
        // Reopening also checks again that the file still has the sector count it was measured
        // with.
        if (Open() != 0) {
            if (!m_path.empty()) m_error = m_path + ": " + m_error;
            return 1;
        }
        std::vector<std::uint8_t> buf(std::size_t{kExportStep} * kSectorBytes);
        // The audio is copied in chunks of up to kExportStep sectors, and the control's cancel
        // flag is checked before each chunk.
        for (std::uint32_t done = 0; ok && done < audio;) {
            if (m_control && m_control->cancel.load()) {
                m_error = "cancelled";
                ok = false;
                break;
            }
            const std::uint32_t want = std::min(kExportStep, audio - done);
            const std::uint32_t got = ReadSectors(done, want, buf.data());
            // Any short read ends the export with the track's reason, prefixed by the file's path
            // for file tracks.
            if (got != want) {
                m_error = m_path.empty() ? m_error : m_path + ": " + m_error;
                ok = false;
                break;
            }
            if (out.file().write(buf.data(), std::size_t{got} * kSectorBytes) != std::size_t{got} * kSectorBytes) {
                m_error = "cannot write " + target + ": " + std::strerror(errno);
                ok = false;
                break;
            }
            done += got;
            if (progress) progress(context, this, done);
        }
        // The source is closed whether the loop finished or stopped, but only after a successful
        // Open.
        Close();
    }
    if (ok && !out.close()) {
        m_error = "cannot write " + target;
        ok = false;
    }
    // Only a fully written and closed file is committed under the target name.
    if (ok && !out.commit()) {
        m_error = "cannot rename the finished file to " + target;
        ok = false;
    }
    return ok ? 0 : 1;
}

}  // namespace orv::audio
