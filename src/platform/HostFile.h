#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orv::platform {

class UndoJournal;

// An open file of the host with a 64-bit position. Reads and writes loop
// until the whole request is served or the file ends or fails, so a short
// count always means end of file or an error.
class HostFile {
public:
    explicit HostFile(int fd) : m_fd(fd) {}
    ~HostFile();
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    // Bytes delivered at the current position; the position advances by that.
    std::size_t read(void* buffer, std::size_t count);
    std::size_t write(const void* buffer, std::size_t count);
    // Positioned transfers that leave the current position alone.
    std::size_t readAt(std::uint64_t offset, void* buffer, std::size_t count);
    std::size_t writeAt(std::uint64_t offset, const void* buffer, std::size_t count);
    // Reads `count` pieces of `pieceSize` consecutive bytes from `offset`
    // into `base`, `base + stride`, ... in as few transfers as the host
    // allows. Bytes delivered, as with readAt.
    std::size_t readScatterAt(std::uint64_t offset, void* base, std::size_t pieceSize, std::size_t stride,
                              std::size_t count);

    // Copies `count` bytes at `offset` to `to` at `toOffset`, inside the
    // kernel where it can, through a buffer otherwise. Bytes copied; fewer
    // when this file ends early or a write fails.
    std::size_t copyTo(HostFile& to, std::uint64_t offset, std::uint64_t toOffset, std::size_t count);

    void seek(std::uint64_t position) { m_pos = position; }
    std::uint64_t tell() const { return m_pos; }
    // Current length of the file, or UINT64_MAX when it cannot be measured.
    std::uint64_t length() const;
    bool truncate(std::uint64_t length);
    bool sync();
    // Sets last-access and last-write times (seconds since 1970, UTC).
    bool setTimes(std::int64_t atime, std::int64_t mtime);
    // Sets the permission bits (links are never involved: it acts on the handle).
    bool setMode(std::uint32_t mode);
    // Closes now and reports whether every write reached the file.
    bool close();
    int descriptor() const { return m_fd; }
    // While a journal is attached, every write first saves the bytes it
    // replaces there, and shortening below the old length waits for its commit.
    void attachJournal(UndoJournal* journal) { m_journal = journal; }

private:
    int m_fd;
    UndoJournal* m_journal = nullptr;
    std::uint64_t m_pos = 0;
};

// Opens a host file with one of the mode strings (compared without regard to
// case): "wb" read/write, truncate or create; "rb" read only; "rb+" and "a+"
// read/write on an existing file (no appending). Anything else, or a failure,
// gives null.
std::unique_ptr<HostFile> OpenHostFile(const std::string& fileName, std::string_view mode);
// The same for an image or an image's companion: only a regular file or a
// block device opens; a FIFO, character device or socket gives null at
// once (it is never waited for) with errno ENODEV.
std::unique_ptr<HostFile> OpenHostImageFile(const std::string& fileName, std::string_view mode);
// Whether `path` exists (links followed) as something other than a regular
// file or block device, told without opening it.
bool HostIsNonImageFile(const std::string& path);

// Creates a new file for reading and writing; fails when the path exists in
// any form (a symbolic link included), so nothing outside is ever followed.
std::unique_ptr<HostFile> CreateHostFileExclusive(const std::string& fileName);

// Opens a disk device (or a regular file standing in for one) for raw
// sector access. `noMedium` tells a drive without a disk from other failures.
std::unique_ptr<HostFile> OpenHostDevice(const std::string& path, bool write, bool* noMedium);
// Bytes of a device's medium (or a regular file's length); UINT64_MAX when unknown.
std::uint64_t HostDeviceSize(HostFile& device);

bool HostFileExists(const std::string& fileName);
bool HostIsDirectory(const std::string& path);
// A regular file (links followed): not a folder, device or pipe.
bool HostIsRegularFile(const std::string& path);
// Size of a host file in bytes, or UINT64_MAX when it cannot be measured.
std::uint64_t HostFileSize(const std::string& fileName);
bool HostRemoveFile(const std::string& fileName);
bool HostRenameFile(const std::string& from, const std::string& to);

}  // namespace orv::platform
