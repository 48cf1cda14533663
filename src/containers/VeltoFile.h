#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/HostFile.h"

namespace orv::containers {

class VeltoFile;

// Lets the user choose a session of a multi-session container. Called with
// the container, the value 1, the open BIN file and the session number
// (the proposed one on entry, the chosen one on return). Non-zero cancels.
using SessionCallback = int (*)(VeltoFile* container, int value, platform::HostFile* bin,
                                std::uint32_t* session, void* context);

inline constexpr std::uint64_t kSystemAreaSize = 32768;  // logical sectors 0..15

// The logical image: 2048-byte sectors addressed by 64-bit byte offsets,
// whatever the layout of the host file. The base class passes every
// operation straight to the host file (no mapping).
class VeltoFile {
public:
    VeltoFile() = default;
    virtual ~VeltoFile();
    VeltoFile(const VeltoFile&) = delete;
    VeltoFile& operator=(const VeltoFile&) = delete;

    virtual bool Open(const std::string& fileName, std::string_view mode);
    virtual std::uint32_t Read(void* buffer, std::uint32_t count);
    virtual std::uint32_t Write(const void* buffer, std::uint32_t count);
    // origin 0 = start, 1 = current position, 2 = logical end; 0 on success.
    virtual int Seek(std::int64_t offset, int origin);
    virtual std::uint64_t Tell();
    // Completes pending container work and closes. False when that work or
    // the close itself failed (the file is then not a finished image).
    virtual bool Close();
    virtual bool IsOpen() const { return m_host != nullptr; }
    virtual bool Create(const std::string& fileName);

    // Copies `count` bytes of `source` (from `sourceOffset`) to logical
    // position `logical`, inside the kernel when this container stores the
    // bytes as they are. Bytes written, or SIZE_MAX when the container
    // cannot take them this way (the caller then reads and writes).
    virtual std::size_t WriteFromHost(platform::HostFile& source, std::uint64_t sourceOffset, std::uint64_t logical,
                                      std::size_t count);
    // The other way: copies `count` logical bytes from `logical` to
    // `target` at `targetOffset`, inside the kernel when this container
    // stores the bytes as they are. Bytes copied (fewer when this image ends
    // early or the target fails), or SIZE_MAX when the container cannot
    // give them this way (the caller then reads and writes).
    virtual std::size_t CopyToHost(std::uint64_t logical, platform::HostFile& target, std::uint64_t targetOffset,
                                   std::size_t count);

    // What the probe command and the properties show.
    virtual const char* ClassName() const { return "VeltoFile"; }
    virtual std::uint32_t DataOrigin() const { return 0; }
    // The whole 2,352 bytes of a sector, where the image keeps them (raw
    // images and cue sheets): Mode 2 Form 2 data lies outside the 2,048
    // bytes the logical view gives. False where the image holds no more.
    virtual bool ReadRawSector(std::uint32_t sector, std::uint8_t* out) {
        (void)sector, (void)out;
        return false;
    }
    virtual std::uint32_t SectorStride() const { return 1; }

    platform::HostFile* Host() const { return m_host.get(); }

    bool readOnly = false;
    std::uint64_t size = 0;
    SessionCallback sessionCallback = nullptr;
    void* sessionContext = nullptr;
    bool cancelled = false;
    // The last open failed because an interrupted save of the file could
    // not be undone (the file or its folder cannot be written).
    bool saveNotUndone = false;

protected:
    // Opens the host file for this container; remembers whether it may be written.
    bool openHost(const std::string& fileName, std::string_view mode);
    bool closeHost();

    std::unique_ptr<platform::HostFile> m_host;
    bool m_hostWritable = false;
};

}  // namespace orv::containers
