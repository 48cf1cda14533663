/*
 * Reads an MPEG program stream from a plain file, a RIFF CDXA file or a disc image track, checks
 * it pack by pack and keeps what a Video CD writer needs. Each Open call closes the source before
 * storing anything, then keeps either a plain host file or a TrackSectorReader. Scan walks the
 * stream once: in a plain file packs of any size follow each other through a ChunkReader, while in
 * a track each sector's form-2 payload must hold exactly one pack. keepResults then stores the
 * stream's values and sets scanned, which LocatePack needs; LocateSector serves tracks.
 */
#include "vcd/VeltoMPEGSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orv::vcd {

namespace {

// Large reads keep the scan at memory speed; a pack never straddles the
// read-ahead, so parsing works on the buffer in place.
constexpr std::size_t kScanBuffer = std::size_t{4} << 20;
// The smaller window serves LocatePack, which moves forward one pack at a time.
constexpr std::size_t kLocateBuffer = std::size_t{256} << 10;
// Scans report progress each time the pack or sector count reaches a multiple of this, so a cancel
// is noticed at that pace.
constexpr std::uint32_t kProgressPacks = 256;
constexpr std::uint32_t kPackLookAhead = 3;  // shows a next pack code that begins before a sector's end

// True when the bytes start with the prefix 00 00 01 followed by code; a span shorter than four
// bytes never matches.
bool beginsWith(std::span<const std::uint8_t> bytes, std::uint8_t code) {
    return bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1 && bytes[3] == code;
}

// In a file, a start code cut off by the end of the file after a pack ends
// that pack; the cut start is then a last pack of its own.
PackOutcome parseFilePack(std::span<const std::uint8_t> bytes, std::uint32_t limit, bool video, ScanState& state) {
    PackOutcome o = ParsePack(bytes, limit, video, state);
    // Only a cut code past the start of the span counts: the pack becomes Ok and consumes the o.at
    // bytes before that code.
    if (o.status == PackStatus::Overrun && o.cut && o.at > 0) o = PackOutcome{PackStatus::Ok, o.at, 0};
    return o;
}

// Whether the stream ends inside this pack: what it begins reaches past the
// bytes the file has.
bool endsInside(const PackOutcome& o, std::uint32_t limit) {
    // An overrun counts as cut off by the file's end when the parser marks the code as cut or when
    // fewer bytes than one sector's payload were left for it.
    return o.status == PackStatus::Overrun && (o.cut || limit < kPackSectorPayload);
}

}  // namespace

// A window of a host file read in large pieces.
class ChunkReader {
public:
    // capacity bounds the largest view, and end is where reads stop, so no read asks for bytes
    // past the length taken at open.
    ChunkReader(platform::HostFile& host, std::uint64_t end, std::size_t capacity)
        : m_host(host), m_end(end), m_buffer(new std::uint8_t[capacity]), m_capacity(capacity) {}

    // `count` bytes (at most the capacity) from `offset`; fewer when the
    // file ends or a read fails first.
    std::span<const std::uint8_t> view(std::uint64_t offset, std::size_t count) {
        // A range wholly inside the bytes already read is served with no read; the test lets an
        // offset sit exactly at the end of the filled part when count is 0.
        if (offset >= m_start && offset - m_start <= m_filled && count <= m_filled - (offset - m_start))
            return {m_buffer.get() + (offset - m_start), count};
        std::size_t keep = 0;
        // When the new offset falls inside the filled part, its tail moves to the front and is
        // kept, so only the rest is read: with 4 MiB filled from 0 and a request at 4 MiB minus
        // 100, 100 bytes are kept and the read starts at 4 MiB.
        if (offset >= m_start && offset - m_start < m_filled) {
            keep = m_filled - static_cast<std::size_t>(offset - m_start);
            std::memmove(m_buffer.get(), m_buffer.get() + (offset - m_start), keep);
        }
        m_start = offset;
        m_filled = keep;
        const std::uint64_t from = offset + keep;
        const std::uint64_t left = m_end > from ? m_end - from : 0;
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(m_capacity - keep, left));
        m_filled += m_host.readAt(from, m_buffer.get() + keep, want);
        // The view starts at the buffer's front because m_start is now offset; a short or failed
        // read shows only as a span shorter than count, which callers treat as a read failure.
        return {m_buffer.get(), std::min(count, m_filled)};
    }

private:
    platform::HostFile& m_host;
    std::uint64_t m_end;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::size_t m_capacity;
    std::uint64_t m_start = 0;
    std::size_t m_filled = 0;
};

TVeltoMPEGSource::TVeltoMPEGSource() = default;

TVeltoMPEGSource::~TVeltoMPEGSource() { Close(); }

// Returns the source to its unopened state, so nothing from an earlier file or scan survives into
// the next open.
void TVeltoMPEGSource::Close() {
    m_locateReader.reset();
    m_track.reset();  // before the host it may read
    m_ownedHost.reset();
    m_file.reset();
    m_fileLength = 0;
    m_packCacheValid = false;
    trackLba = trackSectors = 0;
    dataStart = 0;
    scanned = false;
    m_refusal = m_openRefusal = MpegNote{};
    m_warnings.clear();
    m_openWarnings = 0;
}

// The note stays in m_refusal for the caller to read after the failing result.
MpegResult TVeltoMPEGSource::refuse(MpegResult result, const MpegNote& note) {
    m_refusal = note;
    return result;
}

MpegResult TVeltoMPEGSource::OpenFile(const std::string& path) {
    Close();
    name = path;
    // Only regular files and block devices: a FIFO would block the open.
    auto host = platform::OpenHostImageFile(path, "rb");
    if (!host) {
        // errno is taken at once, before HostIsNonImageFile can change it.
        const int error = errno;
        MpegNote note{platform::HostIsNonImageFile(path) ? MpegIssue::NotAFile : MpegIssue::OpenFailed};
        note.error = error;
        return refuse(MpegResult::CantOpen, note);
    }
    const std::uint64_t length = host->length();
    // A length of UINT64_MAX is how a failed length query shows here.
    if (length == UINT64_MAX) return refuse(MpegResult::CantOpen, MpegNote{MpegIssue::ReadFailed});

    CdxaLayout layout;
    const CdxaProblem riff = ReadCdxaLayout(*host, layout);
    // A valid RIFF CDXA layout turns the file into a track view over its data chunk, and that view
    // then owns the host; if the view cannot be opened, the file falls back to a plain one below.
    if (riff == CdxaProblem::None) {
        auto view = std::make_unique<VeltoTrackMpegFile>();
        if (view->OpenRaw(host.get(), layout.dataStart, layout.sectors)) {
            m_ownedHost = std::move(host);
            m_track = std::move(view);
            trackSectors = layout.sectors;
            dataStart = layout.dataStart;
            // A data chunk shorter than its header states is kept with a warning rather than
            // refused.
            if (layout.presentSize < layout.declaredSize) {
                MpegNote note{MpegIssue::ShortDataChunk};
                note.stated = layout.declaredSize;
                note.present = layout.presentSize;
                m_warnings.push_back(note);
            }
            // The warnings present after opening are counted, so each Scan can drop its own
            // earlier warnings while keeping these.
            m_openWarnings = m_warnings.size();
            return MpegResult::Success;
        }
    } else if (riff != CdxaProblem::NotRiff) {
        // Kept as a plain file, as the bytes may say more; Scan names the reason.
        m_openRefusal.issue = MpegIssue::BrokenRiff;
        m_openRefusal.riff = riff;
    }
    // Success is returned even for a broken RIFF; that refusal shows only once Scan is called.
    m_file = std::move(host);
    m_fileLength = length;
    return MpegResult::Success;
}

// A null track is refused as TrackPastEnd; otherwise the track's sector count and the offset of
// its first sector become trackSectors and dataStart, and lba is only stored as trackLba.
MpegResult TVeltoMPEGSource::OpenTrack(std::unique_ptr<TrackSectorReader> track, const std::string& trackName,
                                       std::uint32_t lba) {
    Close();
    name = trackName;
    if (!track) return refuse(MpegResult::CantOpen, MpegNote{MpegIssue::TrackPastEnd});
    trackLba = lba;
    trackSectors = track->SectorCount();
    dataStart = track->SectorOffset(0);
    m_track = std::move(track);
    return MpegResult::Success;
}

MpegResult TVeltoMPEGSource::OpenImageTrack(platform::HostFile* host, std::uint32_t lba, std::uint32_t sectors,
                                            const std::string& trackName) {
    auto view = std::make_unique<VeltoTrackMpegFile>();
    // On failure the source is still closed and named, so the refusal can be reported with the
    // track's name; on success OpenTrack does the closing.
    if (!view->OpenAt(host, lba, sectors)) {
        Close();
        name = trackName;
        return refuse(MpegResult::CantOpen, MpegNote{MpegIssue::TrackPastEnd});
    }
    return OpenTrack(std::move(view), trackName, lba);
}

// Reads from the plain file or, for a track view over a host file, from that host at a host
// offset; any other track reader yields 0 bytes.
std::size_t TVeltoMPEGSource::ReadHostBytes(std::uint64_t offset, void* buffer, std::size_t count) {
    if (m_file) return m_file->readAt(offset, buffer, count);
    if (auto* view = dynamic_cast<VeltoTrackMpegFile*>(m_track.get()); view && view->HostHandle())
        return view->HostHandle()->readAt(offset, buffer, count);
    return 0;
}

MpegResult TVeltoMPEGSource::Scan() {
    // Once a scan has succeeded its results stand and later calls return at once; a failed scan
    // leaves scanned false, so it can run again.
    if (scanned) return MpegResult::Success;
    m_refusal = MpegNote{};
    if (!m_file && !m_track) return MpegResult::NothingToScan;
    // A broken RIFF found at open is refused here on every call.
    if (m_openRefusal.issue != MpegIssue::None) return refuse(MpegResult::NotMpeg, m_openRefusal);
    entryPoints.clear();
    m_warnings.resize(m_openWarnings);
    // For a track the total is its sector count times the payload per sector, so progress is
    // counted in payload bytes either way.
    const std::uint64_t total = m_file ? m_fileLength : std::uint64_t{trackSectors} * kPackSectorPayload;
    if (report(kVcdProgressBytes, total, 0)) return MpegResult::Cancelled;
    if (total == 0) return refuse(MpegResult::NotMpeg, MpegNote{MpegIssue::EmptyFile});

    ScanState state;
    std::uint32_t packs = 0;
    MpegResult result = m_file ? scanPlain(state, packs) : scanTrack(state, packs);
    // A walk that ran cleanly but never saw a pack header is still not MPEG; the note records
    // whether the source was a track.
    if (result == MpegResult::Success && !state.packHeaderSeen)
        result = refuse(MpegResult::NotMpeg, MpegNote{MpegIssue::NoPacks, m_track != nullptr});
    if (result == MpegResult::Success && report(kVcdProgressBytes, total, total)) result = MpegResult::Cancelled;
    // Entry points gathered before a failure or cancel are dropped, so no partial list remains.
    if (result != MpegResult::Success) {
        entryPoints.clear();
        return result;
    }
    keepResults(state, packs);
    return MpegResult::Success;
}

// Maps the parser's status to the reason for refusing. A missing pack start at the first pack of a
// plain file is told apart: a sequence header there marks bare elementary video, anything else a
// missing pack header, and elsewhere it stays StrayBytes. An Ok status reaches here only from
// scanTrack, for a pack that ends before its sector does.
MpegResult TVeltoMPEGSource::strayPack(const PackOutcome& o, std::uint64_t where, std::uint32_t pack,
                                       std::span<const std::uint8_t> bytes) {
    const bool inTrack = m_track != nullptr;
    MpegNote note{MpegIssue::StrayBytes, inTrack, where, o.at, pack};
    switch (o.status) {
        case PackStatus::Overrun: note.issue = MpegIssue::PackTooLarge; break;
        case PackStatus::BadPackHeader: note.issue = MpegIssue::BadPackHeader; break;
        case PackStatus::NoPackStart:
            if (pack == 0 && !inTrack)
                note.issue = beginsWith(bytes, startcode::kSequenceHeader) ? MpegIssue::ElementaryVideo
                                                                           : MpegIssue::NoPackHeader;
            break;
        case PackStatus::Ok: note.issue = MpegIssue::TwoPacksInSector; break;
        default: break;
    }
    return refuse(MpegResult::NotMpeg, note);
}

MpegResult TVeltoMPEGSource::scanPlain(ScanState& state, std::uint32_t& packs) {
    // Small files need no more buffer than they hold.
    ChunkReader reader(*m_file, m_fileLength,
                       static_cast<std::size_t>(std::min<std::uint64_t>(kScanBuffer, m_fileLength + kPackLookAhead)));
    const std::uint64_t total = m_fileLength;
    std::uint64_t pos = 0, last = 0;  // of this pack and the one before
    while (pos < total) {
        // The parser gets at most one sector's payload as its limit, plus up to three look-ahead
        // bytes so a following start code is visible; near the file's end both shrink to what is
        // left.
        const auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPackSectorPayload, total - pos));
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(limit + kPackLookAhead, total - pos));
        const std::span<const std::uint8_t> bytes = reader.view(pos, want);
        // want never passes the file's end, so a short view here means the host read failed.
        if (bytes.size() < want) return refuse(MpegResult::CantOpen, MpegNote{MpegIssue::ReadFailed, false, pos});
        // The window reaches the end of the file only for the last pack; the probe parses a copy
        // of the state, so the real state is untouched when the pack is kept.
        if (pos + want == total) {
            // The stream's end: a pack cut short there is left out, as it
            // would send a decoder past the end of its sector.
            ScanState probe = state;
            if (endsInside(parseFilePack(bytes, limit, false, probe), limit)) {
                m_warnings.push_back(MpegNote{MpegIssue::CutLastPack, false, pos, 0, packs});
                break;
            }
        }
        const PackOutcome o = parseFilePack(bytes, limit, true, state);
        // After at least one pack, bytes that begin with zero where no pack starts are refused as
        // FillPastSector, noted at the previous pack's offset with the distance from it to here.
        if (o.status == PackStatus::NoPackStart && packs > 0 && bytes[0] == 0)
            return refuse(MpegResult::NotMpeg, MpegNote{MpegIssue::FillPastSector, false, last,
                                                        static_cast<std::uint32_t>(pos - last), packs - 1});
        if (o.status != PackStatus::Ok && o.status != PackStatus::Empty) return strayPack(o, pos, packs, bytes);
        // In a plain file, entry points are keyed by pack index.
        if (state.entryPoint) entryPoints.push_back(EntryPoint{packs, state.entryTime});
        last = pos;
        // pos advances by the pack's own size, so packs of any length follow each other.
        pos += o.consumed;
        ++packs;
        if (packs % kProgressPacks == 0 && report(kVcdProgressBytes, total, pos)) return MpegResult::Cancelled;
    }
    return MpegResult::Success;
}

MpegResult TVeltoMPEGSource::scanTrack(ScanState& state, std::uint32_t& packs) {
    // A batch is as many raw sectors as fit the scan buffer, or the whole track if smaller; Scan
    // has already refused an empty track, so batch is never 0 here.
    const std::uint32_t batch = std::min(static_cast<std::uint32_t>(kScanBuffer / kRawSectorSize), trackSectors);
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[std::size_t{batch} * kRawSectorSize]);
    const std::uint64_t total = std::uint64_t{trackSectors} * kPackSectorPayload;
    for (std::uint32_t first = 0; first < trackSectors;) {
        const std::uint32_t count = std::min(batch, trackSectors - first);
        const std::uint32_t got = m_track->ReadRawSectors(first, count, buffer.get());
        // The note names the first sector that could not be read.
        if (got < count) return refuse(MpegResult::CantOpen, MpegNote{MpegIssue::ReadFailed, true, first + got});
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t sector = first + k;
            const std::span<const std::uint8_t> payload(buffer.get() + std::size_t{k} * kRawSectorSize + kForm2DataOffset,
                                                        kPackSectorPayload);
            // One pack per sector: a pack that ends early must end in zero bytes.
            PackOutcome o = ParsePack(payload, kPackSectorPayload, true, state);
            const bool whole =
                o.status == PackStatus::Empty || (o.status == PackStatus::Ok && o.consumed == kPackSectorPayload);
            if (!whole) {
                // For a pack that ended early, at is set to where it ended, so the note shows
                // where the extra bytes begin.
                if (o.status == PackStatus::Ok) o.at = o.consumed;
                return strayPack(o, sector, sector, payload);
            }
            // In a track, entry points are keyed by sector number, which here is also the pack
            // index.
            if (state.entryPoint) entryPoints.push_back(EntryPoint{sector, state.entryTime});
            if ((sector + 1) % kProgressPacks == 0 &&
                report(kVcdProgressBytes, total, std::uint64_t{sector + 1} * kPackSectorPayload))
                return MpegResult::Cancelled;
        }
        first += count;
    }
    // Each sector held one pack, so the pack count equals the sector count.
    packs = trackSectors;
    return MpegResult::Success;
}

// Turns the scan state into the public fields: bit rate from 400 bit/s units, VBV buffer size from
// 16,384-bit units, duration as the later of the largest GOP time and the last picture time minus
// the first GOP time (0 with no GOP), and entry times made relative to that first GOP. videoFormat
// stays 0 when no sequence header was seen.
void TVeltoMPEGSource::keepResults(const ScanState& st, std::uint32_t packs) {
    audio0 = st.audioSeen[0];
    audio1 = st.audioSeen[1];
    audio2 = st.audioSeen[2];
    audioLayout = AudioLayoutOf(audio0, audio1, audio2);
    packCount = packs;
    duration = st.gopSeen ? std::max(st.largestGopTime, st.lastPictureTime) - st.firstGopTime : 0;
    for (EntryPoint& e : entryPoints) e.time -= st.firstGopTime;
    const SequenceValues& s = st.sequence;
    width = s.width;
    height = s.height;
    aspectRatio = AspectRatioOfCode(s.aspectCode);
    frameRate = FrameRateOfCode(s.frameRateCode);
    bitRate = s.bitRateValue * 400;
    vbvBufferBits = s.vbvBufferValue * 16384;
    constrained = s.constrained;
    mpegVersion = st.mpegVersion;
    videoFormat = st.sequenceSeen ? VideoFormatCode(width, height, s.frameRateCode) : 0;
    scanned = true;
}

// Parses the single pack at offset with a fresh state, through a reader made on first use; false
// past the end, on a short read or when no whole pack is there, and size and info are set only on
// success.
bool TVeltoMPEGSource::parsePackAt(std::uint64_t offset, std::uint32_t& size, PackInfo& info) {
    if (offset >= m_fileLength) return false;
    if (!m_locateReader)
        m_locateReader = std::make_unique<ChunkReader>(
            *m_file, m_fileLength,
            static_cast<std::size_t>(std::min<std::uint64_t>(kLocateBuffer, m_fileLength + kPackLookAhead)));
    const auto limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(kPackSectorPayload, m_fileLength - offset));
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(limit + kPackLookAhead, m_fileLength - offset));
    const std::span<const std::uint8_t> bytes = m_locateReader->view(offset, want);
    if (bytes.size() < want) return false;
    ScanState scratch;
    const PackOutcome o = parseFilePack(bytes, limit, false, scratch);
    if (o.status != PackStatus::Ok && o.status != PackStatus::Empty) return false;
    size = o.consumed;
    info = scratch.packInfo();
    return true;
}

// Serves plain files only after a successful scan. The cache holds the last pack found: a later
// index walks forward from it, while an earlier one restarts at offset 0, so from cached pack 10,
// index 12 costs two parses and index 5 costs six (pack 0, then five steps).
int TVeltoMPEGSource::LocatePack(std::uint32_t index, std::uint64_t& offset, std::uint32_t& size, PackInfo& info) {
    if (!m_file || !scanned || index >= packCount) return -1;
    if (!m_packCacheValid || index < m_packCacheIndex) {
        m_packCacheValid = parsePackAt(0, m_packCacheSize, m_packCacheInfo);
        m_packCacheOffset = 0;
        m_packCacheIndex = 0;
    }
    while (m_packCacheValid && m_packCacheIndex < index) {
        m_packCacheOffset += m_packCacheSize;
        ++m_packCacheIndex;
        m_packCacheValid = parsePackAt(m_packCacheOffset, m_packCacheSize, m_packCacheInfo);
    }
    if (!m_packCacheValid) return -1;  // the file changed since the scan
    offset = m_packCacheOffset;
    size = m_packCacheSize;
    info = m_packCacheInfo;
    return 0;
}

// Serves tracks only: reads the whole raw sector to copy its subheader, then gives the host offset
// of its payload and the fixed payload size, with no pack parsed.
int TVeltoMPEGSource::LocateSector(std::uint32_t index, std::uint64_t& offset, std::uint32_t& size,
                                   std::uint8_t (&subheader)[kSubheaderSize]) {
    if (!m_track || index >= trackSectors) return -1;
    std::uint8_t raw[kRawSectorSize];
    if (m_track->ReadRawSectors(index, 1, raw) != 1) return -1;
    std::memcpy(subheader, raw + kSubheaderOffset, kSubheaderSize);
    offset = m_track->SectorOffset(index) + kForm2DataOffset;
    size = kPackSectorPayload;
    return 0;
}

}  // namespace orv::vcd
