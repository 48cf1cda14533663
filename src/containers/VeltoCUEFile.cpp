#include "containers/VeltoCUEFile.h"

#include <algorithm>
#include <cstring>

#include "containers/RawSector.h"
#include "platform/HostDir.h"
#include "platform/HostFile.h"

namespace orv::containers {

namespace {

constexpr std::uint8_t kTypePrimary = 1;
constexpr std::uint8_t kTypeTerminator = 255;

bool hasSignature(const std::uint8_t* descriptor) { return std::memcmp(descriptor + 1, "CD001", 5) == 0; }

}  // namespace

namespace {

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The samples of a WAV file as a CD holds them (PCM, 44.1 kHz, 16 bits,
// stereo): where they begin and how many bytes. False when the file is no
// WAV file or holds another sound format. The chunk walk is bounded.
bool findWaveSamples(platform::HostFile& file, std::uint64_t length, std::uint64_t& offset, std::uint64_t& bytes) {
    std::uint8_t head[12];
    if (file.readAt(0, head, sizeof head) != sizeof head || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    bool cdFormat = false;
    std::uint64_t at = 12;
    for (int chunks = 0; chunks < 64 && at + 8 <= length; ++chunks) {
        std::uint8_t chunk[24];
        if (file.readAt(at, chunk, 8) != 8) return false;
        const std::uint64_t size = le32(chunk + 4), body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || file.readAt(body, chunk + 8, 16) != 16) return false;
            cdFormat = le16(chunk + 8) == 1 && le16(chunk + 10) == 2 && le32(chunk + 12) == 44100 &&
                       le16(chunk + 22) == 16;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            offset = body;
            bytes = std::min(size, length - body);
            return cdFormat;
        }
        at = body + size + (size & 1);
    }
    return false;
}

bool sameNoCase(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}

}  // namespace

std::string ResolveCueBinPath(const std::string& cuePath, const std::string& name, bool* caseMatched) {
    if (caseMatched) *caseMatched = false;
    if (name.empty() || name.find('\0') != std::string::npos) return "";
    std::string folder = platform::HostDirName(cuePath);
    std::string unixName = name;
    std::replace(unixName.begin(), unixName.end(), '\\', '/');
    std::string path = name.front() == '/' ? name : platform::JoinHostPath(folder, unixName);
    if (platform::HostFileExists(path)) return path;
    // A Windows name may also carry a drive letter ("C:x.bin").
    std::string base = platform::HostBaseName(unixName);
    if (auto colon = base.rfind(':'); colon != std::string::npos) base.erase(0, colon + 1);
    if (!base.empty()) {
        std::string beside = platform::JoinHostPath(folder, base);
        if (platform::HostFileExists(beside)) return beside;
        std::vector<platform::HostDirEntry> entries;
        std::string match;
        int matches = 0;
        if (platform::ListHostDirectory(folder.empty() ? "." : folder, entries)) {
            for (const auto& e : entries) {
                if (e.isDirectory || !sameNoCase(e.name, base)) continue;
                match = e.name;
                ++matches;
            }
        }
        if (matches == 1) {
            if (caseMatched) *caseMatched = true;
            return platform::JoinHostPath(folder, match);
        }
    }
    return path;
}

bool VeltoCUEFile::readSheet(const std::string& fileName, CueSheetParser& parser) {
    auto sheet = platform::OpenHostImageFile(fileName, "rb");  // a FIFO is refused, never waited for
    if (!sheet) return false;
    // Read in chunks: the parse stops at the first invalid line, so a large
    // file that is no cue sheet costs little.
    std::vector<char> buf(kSheetChunk);
    std::size_t n;
    while ((n = sheet->read(buf.data(), buf.size())) > 0)
        if (!parser.feed(std::string_view(buf.data(), n)) || n < buf.size()) break;
    parser.finish();
    return true;
}

bool VeltoCUEFile::describe(const std::string& fileName) {
    CueSheetParser parser;
    if (!readSheet(fileName, parser)) return false;
    m_parseError = parser.error();
    m_parseErrorLine = parser.errorLine();
    m_tracks = std::move(parser.tracks());  // empty when the sheet was invalid
    m_discText = parser.discText();
    if (!parser.valid() || !parser.hasFile() || m_tracks.empty()) return false;
    return openFiles(fileName, parser.files());
}

bool VeltoCUEFile::Open(const std::string& fileName, std::string_view) {
    Close();
    cancelled = false;
    m_namedBinFile.clear();
    m_binMatchedByCase = false;
    if (!describe(fileName)) return false;

    markIsoVolumes();
    if (openWithoutVolume && std::none_of(m_tracks.begin(), m_tracks.end(),
                                          [](const _CUE_TRACK_INFO& t) { return t.hasIsoVolume; })) {
        size = 0;
        m_logicalPos = 0;
        return true;
    }
    m_proposedSession = proposeSession();
    std::uint32_t session = m_proposedSession;
    if (sessionCallback && sessionCallback(this, 1, m_host.get(), &session, sessionContext) != 0) {
        cancelled = true;
        return failOpen();
    }
    if (!copyDescriptors(session)) return failOpen();
    m_chosenSession = session;
    size = std::uint64_t(m_totalSectors) * 2048;
    m_logicalPos = 0;
    return true;
}

bool VeltoCUEFile::failLayout(std::string reason) {
    m_layoutError = std::move(reason);
    return failOpen();
}

bool VeltoCUEFile::adoptLayout(const std::string& fileName, DiscLayout& layout) {
    std::string error;
    if (!ValidateDiscLayout(layout, error)) return failLayout(error);
    m_tracks = std::move(layout.tracks);
    m_discText = std::move(layout.text);
    std::vector<std::uint64_t> lengths;
    for (const DiscLayout::File& file : layout.files) {
        Part part;
        if (file.name.empty()) {
            part.path = fileName;
            part.named = platform::HostBaseName(fileName);
        } else {
            part.named = file.name;
            part.path = ResolveCueBinPath(fileName, file.name, &part.matchedByCase);
        }
        // Only a regular file: a pipe or device named by a description could block or never end.
        if (part.path.empty() || !platform::HostIsRegularFile(part.path))
            return failLayout("the data file \"" + part.named + "\" is missing");
        std::uint64_t len = UINT64_MAX;
        if (m_parts.empty()) {
            if (openHost(part.path, "rb")) len = m_host->length();
        } else {
            part.host = platform::OpenHostFile(part.path, "rb");
            if (part.host) len = part.host->length();
        }
        if (len == UINT64_MAX) return failLayout("the data file \"" + part.named + "\" cannot be read");
        platform::HostFile& host = part.host ? *part.host : *m_host;
        part.dataBytes = len;
        if (file.wave) {
            if (!findWaveSamples(host, len, part.dataOffset, part.dataBytes))
                return failLayout("\"" + part.named + "\" is no WAV file of CD audio");
            part.wave = true;
        }
        part.firstSector = UINT32_MAX;
        m_parts.push_back(std::move(part));
    }
    // Runs, with silence wherever the disc has sectors no file stores.
    std::uint32_t disc = 0;
    auto modeAt = [&](std::uint32_t sector) {
        CueTrackMode mode = m_tracks.front().mode;
        for (const auto& t : m_tracks)
            if (t.startSector <= sector || (t.hasIndex0 && t.index0 <= sector)) mode = t.mode;
        return mode;
    };
    auto silence = [&](std::uint32_t from, std::uint32_t to) {
        if (to <= from) return;
        Span span;
        span.firstSector = from;
        span.sectors = to - from;
        span.mode = modeAt(from);
        m_spans.push_back(span);
    };
    for (const DiscRun& run : layout.runs) {
        silence(disc, run.discSector);
        disc = run.discSector + run.sectors;
        if (run.zero) {
            silence(run.discSector, disc);
            continue;
        }
        Part& part = m_parts[run.file];
        // Sectors the file does not hold (a cut-short image) are not made up.
        std::uint64_t stored = 0;
        const std::uint64_t end = part.dataOffset + part.dataBytes;
        if (part.wave) {
            const std::uint64_t start = part.dataOffset + run.offset;
            if (start < end) stored = (end - start + run.stride - 1) / run.stride;
        } else if (run.offset + run.sectorSize <= end) {
            stored = (end - run.offset - run.sectorSize) / run.stride + 1;
        }
        // Sound files end where the music does: a last, partial sector is
        // filled with silence, as a burner fills it.
        if (!part.wave && modeAt(run.discSector) == CueTrackMode::Audio && run.offset < end &&
            run.offset + stored * run.stride < end)
            ++stored;
        Span span;
        span.firstSector = run.discSector;
        span.sectors = static_cast<std::uint32_t>(std::min<std::uint64_t>(run.sectors, stored));
        span.part = static_cast<int>(run.file);
        span.mode = modeAt(run.discSector);
        span.offset = (part.wave ? part.dataOffset : 0) + run.offset;
        span.stride = run.stride;
        span.sectorSize = run.sectorSize;
        span.swapped = run.swapped;
        if (span.sectors == 0) continue;
        part.firstSector = std::min(part.firstSector, span.firstSector);
        part.sectors += span.sectors;
        if (part.sectors == span.sectors) part.sectorSize = run.sectorSize;
        m_spans.push_back(span);
    }
    for (Part& part : m_parts)
        if (part.firstSector == UINT32_MAX) part.firstSector = 0;
    silence(disc, layout.totalSectors);
    m_totalSectors = std::max(disc, layout.totalSectors);
    m_startMax.clear();
    for (const auto& t : m_tracks) m_startMax.push_back(t.startSector);
    if (m_parts.empty()) return failLayout("the image names no data file");
    m_namedBinFile = m_parts.front().named;
    m_binFileName = m_parts.front().path;
    m_binMatchedByCase = m_parts.front().matchedByCase;
    return true;
}

// Every file the sheet names, laid end to end; each track's start becomes
// a position on the disc.
bool VeltoCUEFile::openFiles(const std::string& sheetPath, const std::vector<CueSheetParser::File>& files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
        Part part;
        part.named = files[i].name;
        part.path = ResolveCueBinPath(sheetPath, files[i].name, &part.matchedByCase);
        for (const auto& t : m_tracks)
            if (t.fileIndex == i) {
                part.sectorSize = t.sectorSize;
                break;
            }
        // Only a regular file: a pipe or device named by a sheet could block or never end.
        if (part.path.empty() || !platform::HostIsRegularFile(part.path)) return failOpen();
        std::uint64_t len = UINT64_MAX;
        if (i == 0) {
            if (!openHost(part.path, "rb")) return failOpen();
            len = m_host->length();
        } else {
            part.host = platform::OpenHostFile(part.path, "rb");
            if (!part.host) return failOpen();
            len = part.host->length();
        }
        if (len == UINT64_MAX) return failOpen();
        platform::HostFile& host = part.host ? *part.host : *m_host;
        // A WAV file's samples are audio sectors; a file called WAVE that is
        // no WAV file is read as raw sectors, as before.
        if (sameNoCase(files[i].type, "WAVE") && findWaveSamples(host, len, part.dataOffset, part.dataBytes)) {
            part.wave = true;
            for (const auto& t : m_tracks)
                if (t.fileIndex == i && t.mode != CueTrackMode::Audio) return failOpen();
            len = part.dataBytes + kCueSectorSize - 1;  // the last, partial sector counts
        }
        part.sectors = static_cast<std::uint32_t>(std::min<std::uint64_t>(len / part.sectorSize, UINT32_MAX));
        m_parts.push_back(std::move(part));
    }
    layOutDisc();
    m_startMax.resize(m_tracks.size());
    std::uint32_t runningMax = 0;
    for (std::size_t i = 0; i < m_tracks.size(); ++i)
        m_startMax[i] = runningMax = std::max(runningMax, m_tracks[i].startSector);
    m_namedBinFile = m_parts.front().named;
    m_binFileName = m_parts.front().path;
    m_binMatchedByCase = m_parts.front().matchedByCase;
    return true;
}

// The disc: each file's sectors in sheet order, with the silence of PREGAP
// (before the track's INDEX 01) and POSTGAP (after its last sector in the
// file) between them; each track's start becomes its place on the disc.
void VeltoCUEFile::layOutDisc() {
    std::uint64_t disc = 0;
    auto add = [&](std::uint64_t sectors, int part, std::uint32_t partSector, CueTrackMode mode) {
        sectors = std::min<std::uint64_t>(sectors, UINT32_MAX - std::min<std::uint64_t>(disc, UINT32_MAX));
        if (sectors == 0) return;
        Span span;
        span.firstSector = static_cast<std::uint32_t>(disc);
        span.sectors = static_cast<std::uint32_t>(sectors);
        span.part = part;
        span.partSector = partSector;
        span.mode = mode;
        if (part >= 0) {
            const Part& p = m_parts[static_cast<std::size_t>(part)];
            span.offset = p.dataOffset + std::uint64_t(partSector) * p.sectorSize;
            span.stride = span.sectorSize = p.sectorSize;
        }
        m_spans.push_back(span);
        disc += sectors;
    };
    for (std::size_t i = 0; i < m_parts.size(); ++i) {
        Part& part = m_parts[i];
        std::vector<_CUE_TRACK_INFO*> tracks;
        for (auto& t : m_tracks)
            if (t.fileIndex == i) tracks.push_back(&t);
        // Where silence goes in the file, in order.
        struct Gap {
            std::uint32_t at;  // file sector
            std::uint32_t sectors;
            CueTrackMode mode;
        };
        std::vector<Gap> gaps;
        for (std::size_t k = 0; k < tracks.size(); ++k) {
            const _CUE_TRACK_INFO& t = *tracks[k];
            // The first track's pregap is the disc's lead-in gap, before
            // sector 0: addresses on the disc count from its INDEX 01.
            if (t.pregap && &t != &m_tracks.front())
                gaps.push_back({std::min(t.startSector, part.sectors), t.pregap, t.mode});
            if (!t.postgap) continue;
            std::uint32_t end = part.sectors;
            if (k + 1 < tracks.size()) end = tracks[k + 1]->hasIndex0 ? tracks[k + 1]->index0 : tracks[k + 1]->startSector;
            gaps.push_back({std::min(end, part.sectors), t.postgap, t.mode});
        }
        std::stable_sort(gaps.begin(), gaps.end(), [](const Gap& a, const Gap& b) { return a.at < b.at; });
        part.firstSector = static_cast<std::uint32_t>(std::min<std::uint64_t>(disc, UINT32_MAX));
        const std::size_t firstSpan = m_spans.size();
        std::uint32_t cursor = 0;
        for (const Gap& g : gaps) {
            if (g.at > cursor) add(g.at - cursor, static_cast<int>(i), cursor, g.mode);
            cursor = std::max(cursor, g.at);
            add(g.sectors, -1, 0, g.mode);
        }
        if (part.sectors > cursor) add(part.sectors - cursor, static_cast<int>(i), cursor, CueTrackMode::Audio);
        // INDEX 01 lies on the file's sector, after silence put before it;
        // INDEX 00 on its own sector of the file.
        auto onDisc = [&](std::uint32_t fileSector) {
            std::uint64_t at = disc;
            for (std::size_t s = firstSpan; s < m_spans.size(); ++s) {
                const Span& span = m_spans[s];
                if (span.part >= 0 && fileSector >= span.partSector && fileSector - span.partSector < span.sectors) {
                    at = std::uint64_t(span.firstSector) + (fileSector - span.partSector);
                    break;
                }
            }
            return static_cast<std::uint32_t>(std::min<std::uint64_t>(at, UINT32_MAX));
        };
        for (_CUE_TRACK_INFO* t : tracks) {
            t->startSector = onDisc(t->startSector);
            if (t->hasIndex0) {
                t->index0 = std::min(onDisc(t->index0), t->startSector);
            } else if (t->pregap && t != &m_tracks.front()) {
                // A PREGAP's silence is the track's pregap: it begins there.
                t->hasIndex0 = true;
                t->index0 = t->startSector - std::min(t->startSector, t->pregap);
            }
        }
    }
    m_totalSectors = static_cast<std::uint32_t>(std::min<std::uint64_t>(disc, UINT32_MAX));
}

const VeltoCUEFile::Span* VeltoCUEFile::spanAt(std::uint64_t sector) const {
    auto after = std::upper_bound(m_spans.begin(), m_spans.end(), sector,
                                  [](std::uint64_t s, const Span& p) { return s < p.firstSector; });
    if (after == m_spans.begin()) return nullptr;
    const Span& p = *(after - 1);
    return sector - p.firstSector < p.sectors ? &p : nullptr;
}

std::size_t VeltoCUEFile::readUser(std::uint64_t sector, const _CUE_TRACK_INFO& track, std::uint32_t within,
                                   std::uint8_t* out, std::size_t count) {
    const Span* span = spanAt(sector);
    if (!span) return 0;
    if (span->part < 0) {  // generated silence
        std::memset(out, 0, count);
        return count;
    }
    const Part& part = m_parts[static_cast<std::size_t>(span->part)];
    platform::HostFile* host = part.host ? part.host.get() : m_host.get();
    if (!host) return 0;
    return host->readAt(span->offset + (sector - span->firstSector) * span->stride +
                            StoredUserDataOffset(span->sectorSize, track.mode) + within,
                        out, count);
}

void VeltoCUEFile::markIsoVolumes() {
    std::array<std::uint8_t, 2048> buf{};
    for (auto& t : m_tracks) {
        if (!IsDataTrack(t)) continue;
        t.hasIsoVolume = readUser(std::uint64_t(t.startSector) + 16, t, 0, buf.data(), buf.size()) == buf.size() &&
                         buf[0] == kTypePrimary && hasSignature(buf.data());
    }
}

std::uint32_t VeltoCUEFile::proposeSession() const {
    std::uint32_t session = 1;
    for (const auto& t : m_tracks)
        if (IsDataTrack(t)) session = t.sessionNumber;
    return session;
}

bool VeltoCUEFile::copyDescriptors(std::uint32_t session) {
    auto first = std::find_if(m_tracks.begin(), m_tracks.end(),
                              [&](const _CUE_TRACK_INFO& t) { return t.sessionNumber == session; });
    if (first == m_tracks.end() || !IsDataTrack(*first) || !first->hasIsoVolume) return false;
    std::uint64_t sector = std::uint64_t(first->startSector) + 16;
    if (const Span* span = spanAt(sector); span && span->part >= 0) {
        m_descriptorOrigin = span->offset + (sector - span->firstSector) * span->stride +
                             StoredUserDataOffset(span->sectorSize, first->mode);
    }
    std::array<std::uint8_t, 2048> buf{};
    for (; m_descriptors.size() < kMaxDescriptorSectors; ++sector) {
        if (readUser(sector, *first, 0, buf.data(), buf.size()) != buf.size()) break;
        if (!hasSignature(buf.data())) break;
        m_descriptors.push_back(buf);
        if (buf[0] == kTypeTerminator) break;
    }
    return true;
}

bool VeltoCUEFile::failOpen() {
    // The tracks stay for the caller to inspect (an audio-only sheet).
    closeHost();
    m_parts.clear();
    m_spans.clear();
    m_descriptors.clear();
    m_totalSectors = 0;
    m_descriptorOrigin = 0;
    return false;
}

std::uint32_t VeltoCUEFile::DataOrigin() const {
    return m_host ? static_cast<std::uint32_t>(std::min<std::uint64_t>(m_descriptorOrigin, UINT32_MAX)) : 0;
}

std::uint32_t VeltoCUEFile::SectorStride() const {
    for (const auto& t : m_tracks)
        if (t.sessionNumber == m_chosenSession && IsDataTrack(t)) return t.sectorSize;
    return kCueSectorSize;
}

bool VeltoCUEFile::ReadRawSector(std::uint32_t sector, std::uint8_t* out) {
    const Span* span = spanAt(sector);
    if (!span) return false;
    const _CUE_TRACK_INFO* track = trackAt(sector);
    std::memset(out, 0, kCueSectorSize);
    if (span->part < 0) {
        // Silence a burner makes: zero samples, or empty data sectors of its track's mode.
        if (span->mode == CueTrackMode::Mode1) {
            WriteSectorHeader(out, sector, SectorMode::Mode1);
            EncodeSector(out, SectorMode::Mode1);
        } else if (span->mode == CueTrackMode::Mode2) {
            WriteSectorHeader(out, sector, SectorMode::Mode2Form1);
            EncodeSector(out, SectorMode::Mode2Form1);
        }
        return true;
    }
    const Part& part = m_parts[static_cast<std::size_t>(span->part)];
    platform::HostFile* host = part.host ? part.host.get() : m_host.get();
    if (!host) return false;
    const std::uint64_t at = span->offset + (sector - span->firstSector) * span->stride;
    if (part.wave) {
        // Past the last sample, silence.
        const std::uint64_t left = part.dataOffset + part.dataBytes - at;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCueSectorSize));
        return host->readAt(at, out, n) == n;
    }
    if (span->sectorSize == kCueSectorSize) {
        const std::size_t got = host->readAt(at, out, kCueSectorSize);
        if (got != kCueSectorSize && !(span->mode == CueTrackMode::Audio && got > 0 && host->length() < at + kCueSectorSize))
            return false;
        if (span->swapped)
            for (std::size_t i = 0; i + 1 < kCueSectorSize; i += 2) std::swap(out[i], out[i + 1]);
        return true;
    }
    if (!track) return false;
    // User data only: the sector is made whole around it, as a drive reads it.
    const std::uint32_t offset = UserDataOffset(track->mode) - StoredUserDataOffset(span->sectorSize, track->mode);
    if (host->readAt(at, out + offset, span->sectorSize) != span->sectorSize) return false;
    if (track->mode == CueTrackMode::Mode1) {
        WriteSectorHeader(out, sector, SectorMode::Mode1);
        EncodeSector(out, SectorMode::Mode1);
        return true;
    }
    if (span->sectorSize == kLogicalSectorSize) {  // Mode 2 Form 1 user data: a data subheader and its codes
        WriteSectorHeader(out, sector, SectorMode::Mode2Form1);
        EncodeSector(out, SectorMode::Mode2Form1);
        return true;
    }
    // Mode 2 sectors of 2,336 bytes keep their own subheader and error
    // codes (the parity does not cover the address); only sync and address are added.
    std::uint8_t subheader[8];
    std::memcpy(subheader, out + 16, sizeof subheader);
    WriteSectorHeader(out, sector, SectorMode::Mode2Form1);
    std::memcpy(out + 16, subheader, sizeof subheader);
    return true;
}

const _CUE_TRACK_INFO* VeltoCUEFile::trackAt(std::uint64_t sector) const {
    if (sector >= m_totalSectors) return nullptr;
    // The track before the first one (in sheet order) that starts beyond the
    // sector: the first start beyond it is also the first running maximum beyond it.
    auto beyond = std::upper_bound(m_startMax.begin(), m_startMax.end(), sector);
    if (beyond == m_startMax.begin()) return nullptr;
    return &m_tracks[static_cast<std::size_t>(beyond - m_startMax.begin()) - 1];
}

std::uint32_t VeltoCUEFile::Read(void* buffer, std::uint32_t count) {
    if (!m_host || m_chosenSession == 0) return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        std::uint64_t sector = m_logicalPos / 2048;
        auto within = static_cast<std::uint32_t>(m_logicalPos % 2048);
        std::uint32_t piece = std::min(2048 - within, count - done);
        const _CUE_TRACK_INFO* track = trackAt(sector);
        if (!track) break;
        std::uint32_t n = piece;
        if (sector >= 16 && sector - 16 < m_descriptors.size())
            std::memcpy(out + done, m_descriptors[sector - 16].data() + within, piece);
        else
            n = static_cast<std::uint32_t>(readUser(sector, *track, within, out + done, piece));
        done += n;
        m_logicalPos += n;
        if (n < piece) break;
    }
    return done;
}

int VeltoCUEFile::Seek(std::int64_t offset, int origin) {
    std::uint64_t end = m_chosenSession ? std::uint64_t(m_totalSectors) * 2048 : 0;
    std::uint64_t base;
    switch (origin) {
        case 0: base = 0; break;
        case 1: base = m_logicalPos; break;
        case 2: base = end; break;
        default: return -1;
    }
    std::uint64_t target;
    if (offset < 0) {
        std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
        target = back > base ? 0 : base - back;
    } else {
        target = base + static_cast<std::uint64_t>(offset);
    }
    m_logicalPos = std::min(target, end);
    return 0;
}

bool VeltoCUEFile::Close() {
    bool ok = closeHost();
    m_parts.clear();
    m_spans.clear();
    m_discText = {};
    m_binFileName.clear();
    m_tracks.clear();
    m_descriptors.clear();
    m_startMax.clear();
    m_logicalPos = 0;
    m_totalSectors = 0;
    m_descriptorOrigin = 0;
    m_proposedSession = m_chosenSession = 0;
    m_parseError = CueParseError::None;
    m_parseErrorLine = 0;
    m_layoutError.clear();
    return ok;
}

}  // namespace orv::containers
