#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/HostFile.h"

namespace orv::diskimage {

// A host file holding a disk image, with a current position.
class VeltoDIRawFile {
public:
    VeltoDIRawFile() = default;
    virtual ~VeltoDIRawFile() { Close(); }
    VeltoDIRawFile(const VeltoDIRawFile&) = delete;
    VeltoDIRawFile& operator=(const VeltoDIRawFile&) = delete;

    // Mode strings of OpenHostFile ("rb", "rb+", "wb"); measures the size.
    virtual bool Open(const std::string& fileName, std::string_view mode);
    virtual std::size_t Read(void* buffer, std::size_t count);
    virtual std::size_t Write(const void* buffer, std::size_t count);
    // origin: 0 start, 1 current, 2 end.
    virtual void Seek(std::int64_t offset, int origin);
    virtual std::uint64_t Tell() const;
    virtual void Close();
    virtual bool IsOpen() const { return m_handle != nullptr; }
    virtual bool Create(const std::string& fileName);

    // Positioned transfers; the position is left alone.
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count);
    std::size_t WriteAt(std::uint64_t offset, const void* buffer, std::size_t count);
    bool Sync() { return m_handle && m_handle->sync(); }
    // The first `count` bytes into `to` from its start; bytes copied.
    std::size_t CopyTo(platform::HostFile& to, std::uint64_t count) {
        return m_handle ? m_handle->copyTo(to, 0, 0, static_cast<std::size_t>(count)) : 0;
    }

    // The host file, for a save that journals its writes.
    platform::HostFile* Host() const { return m_handle.get(); }

    std::uint64_t size = 0;
    // The last open failed because an interrupted save of the file could
    // not be undone (the file or its folder cannot be written).
    bool saveNotUndone = false;

private:
    std::unique_ptr<platform::HostFile> m_handle;
};

}  // namespace orv::diskimage
