#include "vcd/VeltoTrackMpegFile.h"

#include <algorithm>

#include "vcd/MpegPack.h"

namespace orv::vcd {

bool VeltoTrackMpegFile::OpenRaw(platform::HostFile* host, std::uint64_t firstSectorOffset, std::uint32_t sectors) {
    Close();
    if (!host) return false;
    const std::uint64_t length = host->length();
    const std::uint64_t bytes = std::uint64_t{sectors} * kRawSectorSize;
    if (length == UINT64_MAX || firstSectorOffset > length || bytes > length - firstSectorOffset) return false;
    m_hostHandle = host;
    m_dataOrigin = firstSectorOffset + kForm2DataOffset;
    m_sectorCount = sectors;
    m_position = 0;
    size = std::uint64_t{sectors} * kPackSectorPayload;
    return true;
}

bool VeltoTrackMpegFile::OpenAt(platform::HostFile* host, std::uint32_t firstSector, std::uint32_t sectors) {
    return OpenRaw(host, std::uint64_t{firstSector} * kRawSectorSize, sectors);
}

std::uint32_t VeltoTrackMpegFile::Read(void* buffer, std::uint32_t count) {
    if (!m_hostHandle || m_position >= size) return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::uint64_t want = std::min<std::uint64_t>(count, size - m_position);
    std::uint64_t done = 0;
    while (done < want) {
        const std::uint64_t sector = m_position / kPackSectorPayload;
        const std::uint32_t inSector = static_cast<std::uint32_t>(m_position % kPackSectorPayload);
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(kPackSectorPayload - inSector, want - done));
        const std::size_t got = m_hostHandle->readAt(m_dataOrigin + sector * kRawSectorSize + inSector, out + done, piece);
        done += got;
        m_position += got;
        if (got < piece) break;
    }
    return static_cast<std::uint32_t>(done);
}

int VeltoTrackMpegFile::Seek(std::int64_t offset, int origin) {
    if (!m_hostHandle) return -1;
    std::int64_t base;
    switch (origin) {
        case 0: base = 0; break;
        case 1: base = static_cast<std::int64_t>(m_position); break;
        case 2: base = static_cast<std::int64_t>(size); break;
        default: return -1;
    }
    if (offset < 0 && -offset > base) return -1;
    m_position = static_cast<std::uint64_t>(base + offset);
    return 0;
}

bool VeltoTrackMpegFile::Close() {
    m_hostHandle = nullptr;
    m_dataOrigin = m_position = 0;
    m_sectorCount = 0;
    size = 0;
    return true;
}

std::uint32_t VeltoTrackMpegFile::ReadRawSectors(std::uint32_t first, std::uint32_t count, std::uint8_t* out) {
    if (!m_hostHandle || first >= m_sectorCount) return 0;
    count = std::min(count, m_sectorCount - first);
    const std::size_t got = m_hostHandle->readAt(SectorOffset(first), out, std::size_t{count} * kRawSectorSize);
    return static_cast<std::uint32_t>(got / kRawSectorSize);
}

std::uint64_t VeltoTrackMpegFile::SectorOffset(std::uint32_t index) const {
    return m_dataOrigin - kForm2DataOffset + std::uint64_t{index} * kRawSectorSize;
}

bool HasForm2XaEntry(std::span<const std::uint8_t> record) {
    constexpr std::size_t kIdentifierLength = 32, kIdentifier = 33;
    constexpr std::size_t kXaEntrySize = 14, kXaAttributes = 4, kXaSignature = 6;
    if (record.size() <= kIdentifierLength || record[0] > record.size()) return false;
    const std::size_t length = record[0];
    std::size_t at = kIdentifier + record[kIdentifierLength];
    at += at & 1;
    if (at > length || length - at < kXaEntrySize) return false;
    return record[at + kXaSignature] == 'X' && record[at + kXaSignature + 1] == 'A' &&
           (record[at + kXaAttributes] & 0x10) != 0;
}

std::uint32_t Form2FileSectors(std::uint32_t dataLength) {
    constexpr std::uint32_t kLogicalSector = 2048;
    return dataLength / kLogicalSector + (dataLength % kLogicalSector != 0);
}

}  // namespace orv::vcd
