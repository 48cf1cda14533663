#include "containers/MappedFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orv::containers {

static constexpr std::uint8_t kCd001[5] = {'C', 'D', '0', '0', '1'};

bool ScanDescriptorSignatures(platform::HostFile& host, std::size_t firstChunk, std::uint64_t limit,
                              const std::function<bool(const SignatureHit&)>& onHit) {
    constexpr std::size_t kOverlap = 6;
    std::vector<std::uint8_t> buf(firstChunk);
    std::uint64_t bufStart = 0;  // host offset of buf[0]
    std::size_t have = host.readAt(0, buf.data(), firstChunk);
    bool full = have == firstChunk;
    for (;;) {
        for (std::size_t p = 0; p + kOverlap < have; ++p) {
            if (buf[p + 6] == 1 && std::memcmp(&buf[p + 1], kCd001, 5) == 0 &&
                onHit({bufStart + p, buf[p]}))
                return true;
        }
        if (!full || have < kOverlap) return false;
        if (limit && bufStart + have >= limit) return false;
        std::memmove(buf.data(), buf.data() + have - kOverlap, kOverlap);
        bufStart += have - kOverlap;
        std::size_t want = firstChunk - kOverlap;
        std::size_t got = host.readAt(bufStart + kOverlap, buf.data() + kOverlap, want);
        full = got == want;
        have = kOverlap + got;
    }
}

bool HasPrimarySignatureAt(platform::HostFile& host, std::uint64_t offset) {
    std::uint8_t sig[7];
    return host.readAt(offset, sig, sizeof sig) == sizeof sig && sig[0] == 1 && sig[6] == 1 &&
           std::memcmp(sig + 1, kCd001, 5) == 0;
}

bool HasUdfRecognitionSequence(platform::HostFile& host) {
    // A bridge image's ISO 9660 descriptors may come first; the sequence follows them.
    constexpr int kMaxDescriptors = 64;
    bool extended = false;
    for (int n = 0; n < kMaxDescriptors; ++n) {
        std::uint8_t d[6];
        if (host.readAt(32768 + std::uint64_t(n) * 2048, d, sizeof d) != sizeof d) return false;
        if (std::memcmp(d + 1, "BEA01", 5) == 0) extended = true;
        else if (extended && (std::memcmp(d + 1, "NSR02", 5) == 0 || std::memcmp(d + 1, "NSR03", 5) == 0)) return true;
        else if (std::memcmp(d + 1, "CD001", 5) != 0 && std::memcmp(d + 1, "BOOT2", 5) != 0 &&
                 std::memcmp(d + 1, "CDW02", 5) != 0)
            return false;
    }
    return false;
}

bool MappedFile::ReadRawSector(std::uint32_t sector, std::uint8_t* out) {
    constexpr std::uint32_t kRaw = 2352;
    if (m_stride != kRaw || !m_host) return false;
    // The origin lies at the user data of sector 16, after its header.
    const std::int64_t first = std::int64_t(m_dataOrigin) - 16 * kRaw - m_dataOrigin % kRaw;
    const std::int64_t at = first + std::int64_t(sector) * kRaw;
    return at >= 0 && m_host->readAt(std::uint64_t(at), out, kRaw) == kRaw;
}

std::uint64_t MappedFile::hostOffsetOf(std::uint64_t logical) const {
    std::uint64_t sector = logical / 2048;
    return m_dataOrigin + (sector - 16) * m_stride + logical % 2048;
}

std::uint64_t MappedFile::logicalSize() const {
    std::uint64_t len = m_host ? m_host->length() : 0;
    if (len == UINT64_MAX) return 0;
    if (m_isoLayout && len >= m_dataOrigin) return len - m_dataOrigin + kSystemAreaSize;
    if (len < std::uint64_t(m_dataOrigin) + 2048) return kSystemAreaSize;
    std::uint64_t whole = (len - m_dataOrigin - 2048) / m_stride + 1;
    return kSystemAreaSize + 2048 * whole;
}

bool MappedFile::finishOpen() {
    if (m_host->length() == UINT64_MAX) {
        closeHost();
        return false;
    }
    size = logicalSize();
    m_logicalPos = 0;
    return true;
}

std::uint32_t MappedFile::Read(void* buffer, std::uint32_t count) {
    if (!m_host) return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    if (isPlain()) {
        auto n = static_cast<std::uint32_t>(m_host->readAt(m_logicalPos, out, count));
        m_logicalPos += n;
        return n;
    }
    std::uint32_t done = 0;
    if (m_logicalPos < kSystemAreaSize) {
        auto zeros = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kSystemAreaSize - m_logicalPos));
        std::memset(out, 0, zeros);
        done = zeros;
        m_logicalPos += zeros;
    }
    while (done < count) {
        std::uint32_t piece = count - done;
        if (m_stride != 2048)
            piece = std::min<std::uint32_t>(piece, 2048 - static_cast<std::uint32_t>(m_logicalPos % 2048));
        auto n = static_cast<std::uint32_t>(m_host->readAt(hostOffsetOf(m_logicalPos), out + done, piece));
        done += n;
        m_logicalPos += n;
        if (n < piece) break;
    }
    return done;
}

std::uint32_t MappedFile::Write(const void* buffer, std::uint32_t count) {
    if (!m_host || !m_hostWritable) return 0;
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    onWrite();
    if (isPlain()) {
        auto n = static_cast<std::uint32_t>(m_host->writeAt(m_logicalPos, in, count));
        m_logicalPos += n;
        return n;
    }
    std::uint32_t done = 0;
    if (m_logicalPos < kSystemAreaSize) {
        // The system area of a mapped image is not stored: accept and drop.
        auto skip = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kSystemAreaSize - m_logicalPos));
        done = skip;
        m_logicalPos += skip;
    }
    while (done < count) {
        std::uint32_t piece = count - done;
        if (m_stride != 2048)
            piece = std::min<std::uint32_t>(piece, 2048 - static_cast<std::uint32_t>(m_logicalPos % 2048));
        auto n = static_cast<std::uint32_t>(m_host->writeAt(hostOffsetOf(m_logicalPos), in + done, piece));
        done += n;
        m_logicalPos += n;
        if (n < piece) break;
    }
    return done;
}

std::size_t MappedFile::WriteFromHost(platform::HostFile& source, std::uint64_t sourceOffset, std::uint64_t logical,
                                      std::size_t count) {
    // Only where logical bytes lie on the host as they are: 2048-byte
    // strides past the system area, or a plain image anywhere.
    if (!m_host || !m_hostWritable || m_stride != 2048 || (!isPlain() && logical < kSystemAreaSize))
        return SIZE_MAX;
    onWrite();
    const std::uint64_t at = isPlain() ? logical : hostOffsetOf(logical);
    return source.copyTo(*m_host, sourceOffset, at, count);
}

std::size_t MappedFile::CopyToHost(std::uint64_t logical, platform::HostFile& target, std::uint64_t targetOffset,
                                   std::size_t count) {
    // The same layouts as above; the system area of a mapped image reads
    // as zeros and is not on the host.
    if (!m_host || m_stride != 2048 || (!isPlain() && logical < kSystemAreaSize)) return SIZE_MAX;
    const std::uint64_t at = isPlain() ? logical : hostOffsetOf(logical);
    return m_host->copyTo(target, at, targetOffset, count);
}

int MappedFile::Seek(std::int64_t offset, int origin) {
    if (!m_host) return -1;
    std::uint64_t base;
    switch (origin) {
        case 0: base = 0; break;
        case 1: base = m_logicalPos; break;
        case 2: base = logicalSize(); break;
        default: return -1;
    }
    // A target before the start would wrap around; refuse it.
    if (offset < 0 && static_cast<std::uint64_t>(-offset) > base) return -1;
    m_logicalPos = base + static_cast<std::uint64_t>(offset);
    return 0;
}

bool MappedFile::padToStride() {
    std::uint64_t len = m_host->length();
    if (len == UINT64_MAX) return false;
    std::uint64_t rem = len % m_stride;
    return rem == 0 || m_host->truncate(len + (m_stride - rem));
}

bool MappedFile::Close() {
    bool ok = closeHost();
    m_logicalPos = 0;
    return ok;
}

}  // namespace orv::containers
