#include "containers/VeltoBINFile.h"

#include <system_error>
#include <thread>
#include <vector>

namespace orv::containers {

bool VeltoBINFile::Open(const std::string& fileName, std::string_view mode) {
    Close();
    cancelled = false;
    if (!openHost(fileName, mode)) return false;
    bool found = false;
    ScanDescriptorSignatures(*m_host, 2352, 0, [&](const SignatureHit& hit) {
        if (hit.type == 1 && hit.hostOffset <= UINT32_MAX) {
            m_dataOrigin = static_cast<std::uint32_t>(hit.hostOffset);
            found = true;
        }
        return true;
    });
    if (!found) {
        closeHost();
        return false;
    }
    return finishOpen();
}

bool VeltoBINFile::Create(const std::string& fileName) {
    Close();
    if (!openHost(fileName, "wb")) return false;
    std::vector<std::uint8_t> zeros(16 * kRawSectorSize, 0);
    if (m_host->writeAt(0, zeros.data(), zeros.size()) != zeros.size()) {
        closeHost();
        return false;
    }
    m_dataOrigin = kMode2Form1Origin;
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
        if (ok && modeOffset == 16) ok = FinalizeRawSectors(*m_host, SectorMode::Mode1);
        else if (ok && modeOffset == 24) ok = FinalizeRawSectors(*m_host, SectorMode::Mode2Form1);
    }
    written = false;
    ok = MappedFile::Close() && ok;
    m_dataOrigin = kMode2Form1Origin;
    return ok;
}

bool FinalizeRawSectors(platform::HostFile& host, SectorMode mode) {
    // Work in runs of whole sectors so the pass costs two large transfers
    // per megabyte instead of small ones per sector.
    constexpr std::size_t kRun = 448;
    std::uint64_t len = host.length();
    if (len == UINT64_MAX || len % kRawSectorSize) return false;
    std::uint64_t total = len / kRawSectorSize;
    std::vector<std::uint8_t> buf(kRun * kRawSectorSize);
    const bool twoCores = std::thread::hardware_concurrency() > 1;
    for (std::uint64_t first = 0; first < total; first += kRun) {
        std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kRun, total - first));
        std::size_t bytes = count * kRawSectorSize;
        std::uint64_t at = first * kRawSectorSize;
        if (host.readAt(at, buf.data(), bytes) != bytes) return false;
        auto encode = [&](std::size_t from, std::size_t to) {
            for (std::size_t i = from; i < to; ++i) {
                std::uint8_t* sector = buf.data() + i * kRawSectorSize;
                WriteSectorHeader(sector, static_cast<std::uint32_t>(first + i), mode);
                EncodeSector(sector, mode);
            }
        };
        // The parity is the cost of this pass: a second core takes half of
        // each run when there is one.
        std::thread helper;
        std::size_t half = count;
        if (twoCores && count >= 64) {
            half = count / 2;
            try {
                helper = std::thread(encode, half, count);
            } catch (const std::system_error&) {
                half = count;
            }
        }
        encode(0, half);
        if (helper.joinable()) helper.join();
        if (host.writeAt(at, buf.data(), bytes) != bytes) return false;
    }
    return true;
}

}  // namespace orv::containers
