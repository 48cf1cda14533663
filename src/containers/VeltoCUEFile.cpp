#include "containers/VeltoCUEFile.h"

#include <algorithm>
#include <cstring>

#include "platform/HostDir.h"
#include "platform/HostFile.h"

namespace orv::containers {

namespace {

constexpr std::uint8_t kTypePrimary = 1;
constexpr std::uint8_t kTypeTerminator = 255;

bool hasSignature(const std::uint8_t* descriptor) { return std::memcmp(descriptor + 1, "CD001", 5) == 0; }

std::uint64_t rawOffset(std::uint64_t sector, CueTrackMode mode) {
    return sector * kCueSectorSize + UserDataOffset(mode);
}

}  // namespace

namespace {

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

bool VeltoCUEFile::Open(const std::string& fileName, std::string_view) {
    Close();
    cancelled = false;
    m_namedBinFile.clear();
    m_binMatchedByCase = false;
    CueSheetParser parser;
    if (!readSheet(fileName, parser)) return false;
    m_parseError = parser.error();
    m_parseErrorLine = parser.errorLine();
    m_tracks = std::move(parser.tracks());  // empty when the sheet was invalid
    if (!parser.valid() || !parser.hasFile() || m_tracks.empty()) return false;
    m_namedBinFile = parser.fileName();
    m_binFileName = ResolveCueBinPath(fileName, parser.fileName(), &m_binMatchedByCase);
    if (!openBin()) return false;

    markIsoVolumes();
    m_proposedSession = proposeSession();
    std::uint32_t session = m_proposedSession;
    if (sessionCallback && sessionCallback(this, 1, m_host.get(), &session, sessionContext) != 0) {
        cancelled = true;
        return failOpen();
    }
    if (!copyDescriptors(session)) return failOpen();
    m_chosenSession = session;
    m_startMax.resize(m_tracks.size());
    std::uint32_t runningMax = 0;
    for (std::size_t i = 0; i < m_tracks.size(); ++i)
        m_startMax[i] = runningMax = std::max(runningMax, m_tracks[i].startSector);
    size = std::uint64_t(m_totalSectors) * 2048;
    m_logicalPos = 0;
    return true;
}

bool VeltoCUEFile::openBin() {
    // Only a regular file: a pipe or device named by a sheet could block or
    // never end.
    if (m_binFileName.empty() || !platform::HostIsRegularFile(m_binFileName)) return false;
    if (!openHost(m_binFileName, "rb")) return false;
    std::uint64_t len = m_host->length();
    if (len == UINT64_MAX) return failOpen();
    m_totalSectors = static_cast<std::uint32_t>(std::min<std::uint64_t>(len / kCueSectorSize, UINT32_MAX));
    return true;
}

void VeltoCUEFile::markIsoVolumes() {
    std::array<std::uint8_t, 2048> buf{};
    for (auto& t : m_tracks) {
        if (!IsDataTrack(t)) continue;
        std::uint64_t at = rawOffset(std::uint64_t(t.startSector) + 16, t.mode);
        t.hasIsoVolume = m_host->readAt(at, buf.data(), buf.size()) == buf.size() && buf[0] == kTypePrimary &&
                         hasSignature(buf.data());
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
    m_descriptorOrigin = rawOffset(sector, first->mode);
    std::array<std::uint8_t, 2048> buf{};
    for (; m_descriptors.size() < kMaxDescriptorSectors; ++sector) {
        if (m_host->readAt(rawOffset(sector, first->mode), buf.data(), buf.size()) != buf.size()) break;
        if (!hasSignature(buf.data())) break;
        m_descriptors.push_back(buf);
        if (buf[0] == kTypeTerminator) break;
    }
    return true;
}

bool VeltoCUEFile::failOpen() {
    // The tracks stay for the caller to inspect (an audio-only sheet).
    closeHost();
    m_descriptors.clear();
    m_totalSectors = 0;
    m_descriptorOrigin = 0;
    return false;
}

std::uint32_t VeltoCUEFile::DataOrigin() const {
    return m_host ? static_cast<std::uint32_t>(std::min<std::uint64_t>(m_descriptorOrigin, UINT32_MAX)) : 0;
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
    if (!m_host) return 0;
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
            n = static_cast<std::uint32_t>(m_host->readAt(rawOffset(sector, track->mode) + within, out + done, piece));
        done += n;
        m_logicalPos += n;
        if (n < piece) break;
    }
    return done;
}

int VeltoCUEFile::Seek(std::int64_t offset, int origin) {
    std::uint64_t end = std::uint64_t(m_totalSectors) * 2048;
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
    return ok;
}

}  // namespace orv::containers
