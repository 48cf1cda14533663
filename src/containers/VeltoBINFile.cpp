#include "containers/VeltoBINFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orv::containers {

// Sectors moved per host transfer when writing and finishing raw images:
// about 1 MiB.
static constexpr std::size_t kRun = 448;

bool VeltoBINFile::Open(const std::string& fileName, std::string_view mode) {
    Close();
    m_encoded.clear();
    cancelled = false;
    if (!openHost(fileName, mode)) return false;
    bool found = false;
    for (std::uint32_t origin : {kMode1Origin, kMode2Form1Origin}) {
        if (HasPrimarySignatureAt(*m_host, origin)) {
            m_dataOrigin = origin;
            found = true;
            break;
        }
    }
    if (!found) {
        ScanDescriptorSignatures(*m_host, 2352, 0, [&](const SignatureHit& hit) {
            if (hit.type == 1 && hit.hostOffset <= UINT32_MAX) {
                m_dataOrigin = static_cast<std::uint32_t>(hit.hostOffset);
                found = true;
            }
            return true;
        });
    }
    if (!found) {
        closeHost();
        return false;
    }
    return finishOpen();
}

bool VeltoBINFile::Create(const std::string& fileName) {
    Close();
    if (!openHost(fileName, "wb")) return false;
    // The 16 sectors of the system area hold no data; they are written
    // encoded right away.
    m_dataOrigin = kMode2Form1Origin;
    std::vector<std::uint8_t> empty(16 * kRawSectorSize, 0);
    EncodeSectors(empty.data(), 16, 0, SectorMode::Mode2Form1);
    if (m_host->writeAt(0, empty.data(), empty.size()) != empty.size()) {
        closeHost();
        return false;
    }
    m_encoded.assign(16, true);
    size = 0;
    m_logicalPos = 0;
    written = true;
    return true;
}

bool VeltoBINFile::Close() {
    bool ok = true;
    if (m_host && written && m_hostWritable) {
        ok = padToStride();
        std::uint32_t modeOffset = m_dataOrigin - 16 * 2352;
        if (ok && modeOffset == 16) ok = FinalizeRawSectors(*m_host, SectorMode::Mode1, &m_encoded);
        else if (ok && modeOffset == 24) ok = FinalizeRawSectors(*m_host, SectorMode::Mode2Form1, &m_encoded);
    }
    written = false;
    m_encoded.clear();
    m_encoded.shrink_to_fit();
    m_stage.clear();
    m_stage.shrink_to_fit();
    ok = MappedFile::Close() && ok;
    m_dataOrigin = kMode2Form1Origin;
    return ok;
}

bool VeltoBINFile::rawMode(SectorMode& mode) const {
    if (m_dataOrigin == kMode1Origin) mode = SectorMode::Mode1;
    else if (m_dataOrigin == kMode2Form1Origin) mode = SectorMode::Mode2Form1;
    else return false;
    return true;
}

void VeltoBINFile::markEncoded(std::uint64_t sector, std::uint64_t count, bool encoded) {
    if (sector + count > m_encoded.size()) {
        if (!encoded && sector >= m_encoded.size()) return;  // not marked anyway
        m_encoded.resize(sector + count, false);
    }
    for (std::uint64_t i = 0; i < count; ++i) m_encoded[sector + i] = encoded;
}

std::uint32_t VeltoBINFile::Write(const void* buffer, std::uint32_t count) {
    SectorMode mode;
    if (!m_host || !m_hostWritable || !rawMode(mode)) return MappedFile::Write(buffer, count);
    written = true;
    const std::uint32_t headerSize = m_dataOrigin - 16 * kRawSectorSize;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    while (done < count) {
        const std::uint64_t pos = m_logicalPos;
        const std::uint32_t left = count - done;
        if (pos < kSystemAreaSize || pos % kLogicalSectorSize != 0 || left < kLogicalSectorSize) {
            // Part of a sector (or the system area, which is dropped): the
            // plain mapped write, and the sector is encoded on Close.
            std::uint32_t piece = pos < kSystemAreaSize
                                      ? static_cast<std::uint32_t>(std::min<std::uint64_t>(left, kSystemAreaSize - pos))
                                      : std::min<std::uint32_t>(left, kLogicalSectorSize - pos % kLogicalSectorSize);
            if (pos >= kSystemAreaSize) markEncoded(pos / kLogicalSectorSize, 1, false);
            std::uint32_t n = MappedFile::Write(in + done, piece);
            done += n;
            if (n < piece) break;
            continue;
        }
        const std::uint64_t first = pos / kLogicalSectorSize;
        const std::uint64_t sectors = std::min<std::uint64_t>(left / kLogicalSectorSize, kRun);
        // The map of encoded sectors stays small: far-out writes take the
        // plain path and are encoded on Close.
        constexpr std::uint64_t kTracked = std::uint64_t{1} << 23;
        if (first + sectors > kTracked) return done + MappedFile::Write(in + done, left);
        m_stage.resize(kRun * kRawSectorSize);
        for (std::uint64_t i = 0; i < sectors; ++i)
            std::memcpy(m_stage.data() + i * kRawSectorSize + headerSize, in + done + i * kLogicalSectorSize,
                        kLogicalSectorSize);
        EncodeSectors(m_stage.data(), sectors, static_cast<std::uint32_t>(first), mode);
        const std::size_t bytes = sectors * kRawSectorSize;
        const std::size_t n = m_host->writeAt(first * kRawSectorSize, m_stage.data(), bytes);
        // A short write keeps the sectors that arrived whole; the rest is
        // reported as not written.
        const std::uint64_t whole = n / kRawSectorSize;
        markEncoded(first, whole, true);
        done += static_cast<std::uint32_t>(whole * kLogicalSectorSize);
        m_logicalPos += whole * kLogicalSectorSize;
        if (n < bytes) {
            markEncoded(first + whole, 1, false);
            break;
        }
    }
    return done;
}

bool FinalizeRawSectors(platform::HostFile& host, SectorMode mode, const std::vector<bool>* skip) {
    // Work in runs of whole sectors so the pass costs two large transfers
    // per megabyte instead of small ones per sector.
    std::uint64_t len = host.length();
    if (len == UINT64_MAX || len % kRawSectorSize) return false;
    std::uint64_t total = len / kRawSectorSize;
    auto isFinal = [&](std::uint64_t i) { return skip && i < skip->size() && (*skip)[i]; };
    std::vector<std::uint8_t> buf, old;
    for (std::uint64_t first = 0; first < total;) {
        if (isFinal(first)) {
            ++first;
            continue;
        }
        std::size_t count = 1;
        while (count < kRun && first + count < total && !isFinal(first + count)) ++count;
        std::size_t bytes = count * kRawSectorSize;
        std::uint64_t at = first * kRawSectorSize;
        buf.resize(kRun * kRawSectorSize);
        if (host.readAt(at, buf.data(), bytes) != bytes) return false;
        old.assign(buf.begin(), buf.begin() + bytes);
        EncodeSectors(buf.data(), count, static_cast<std::uint32_t>(first), mode);
        // Only sectors the encoding changed are written: the finished ones
        // of an image saved in place keep their bytes, so the save (and what
        // it must keep for undoing) stays small.
        auto same = [&](std::size_t i) {
            return std::memcmp(buf.data() + i * kRawSectorSize, old.data() + i * kRawSectorSize, kRawSectorSize) == 0;
        };
        for (std::size_t i = 0; i < count;) {
            if (same(i)) {
                ++i;
                continue;
            }
            std::size_t end = i + 1;
            while (end < count && !same(end)) ++end;
            const std::size_t n = (end - i) * kRawSectorSize;
            if (host.writeAt(at + i * kRawSectorSize, buf.data() + i * kRawSectorSize, n) != n) return false;
            i = end;
        }
        first += count;
    }
    return true;
}

}  // namespace orv::containers
