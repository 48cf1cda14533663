#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "containers/VeltoFile.h"
#include "platform/HostFile.h"

namespace orv::vcd {

// The raw sectors of one Video CD track, as whoever holds the track gives
// them: the ".dat" file, the image's BIN file, or later the Video CD
// document over its container. Reads are of many whole sectors at a time.
class TrackSectorReader {
public:
    virtual ~TrackSectorReader() = default;
    virtual std::uint32_t SectorCount() const = 0;
    // Copies raw 2,352-byte sectors first.. of the track to `out`, which
    // holds count × 2,352 bytes; answers the whole sectors copied (fewer
    // at the end of the track or when the host fails).
    virtual std::uint32_t ReadRawSectors(std::uint32_t first, std::uint32_t count, std::uint8_t* out) = 0;
    // Host byte offset of track sector `index`, where an image writer
    // copies it from.
    virtual std::uint64_t SectorOffset(std::uint32_t index) const = 0;
};

// A run of raw CD-ROM XA sectors of a host file seen as one stream of their
// 2,324-byte user data. The host file is not owned: Close forgets it.
class VeltoTrackMpegFile : public containers::VeltoFile, public TrackSectorReader {
public:
    VeltoTrackMpegFile() { readOnly = true; }

    // The sectors from host offset `firstSectorOffset`; false (and closed)
    // when they would reach past the end of the host file.
    bool OpenRaw(platform::HostFile* host, std::uint64_t firstSectorOffset, std::uint32_t sectors);
    // The same from sector number `firstSector` of the host file.
    bool OpenAt(platform::HostFile* host, std::uint32_t firstSector, std::uint32_t sectors);

    // A view is made with OpenRaw or OpenAt, never from a name, and never written.
    bool Open(const std::string&, std::string_view) override { return false; }
    bool Create(const std::string&) override { return false; }
    std::uint32_t Write(const void*, std::uint32_t) override { return 0; }
    std::uint32_t Read(void* buffer, std::uint32_t count) override;
    int Seek(std::int64_t offset, int origin) override;
    std::uint64_t Tell() override { return m_position; }
    bool Close() override;
    bool IsOpen() const override { return m_hostHandle != nullptr; }
    const char* ClassName() const override { return "VeltoTrackMpegFile"; }

    std::uint32_t SectorCount() const override { return m_sectorCount; }
    std::uint32_t ReadRawSectors(std::uint32_t first, std::uint32_t count, std::uint8_t* out) override;
    std::uint64_t SectorOffset(std::uint32_t index) const override;

    platform::HostFile* HostHandle() const { return m_hostHandle; }

private:
    platform::HostFile* m_hostHandle = nullptr;
    std::uint64_t m_dataOrigin = 0;  // host offset of the first sector's user data
    std::uint64_t m_position = 0;
    std::uint32_t m_sectorCount = 0;
};

// For opening a track from its file in an image's directory: whether the
// directory record carries a CD-XA entry of a Mode 2 Form 2 file right
// after the identifier (padded to even).
bool HasForm2XaEntry(std::span<const std::uint8_t> directoryRecord);
// Sectors of a Form 2 file from its recorded data length. Image writers
// count 2,048 bytes per sector for such files, as for any other, so
// dividing by 2,324 would lose the track's last sectors.
std::uint32_t Form2FileSectors(std::uint32_t dataLength);

}  // namespace orv::vcd
