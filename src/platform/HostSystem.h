#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orv::platform {

struct UtcTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

UtcTime UtcNow();
UtcTime UtcFromUnix(std::int64_t seconds);
std::int64_t UnixFromUtc(const UtcTime& t);
// Sets a host file's modification time (seconds since 1970, UTC); links are not followed.
bool SetHostFileTime(const std::string& path, std::int64_t mtime);

// Bytes free for an unprivileged writer on the file system holding path,
// or UINT64_MAX when it cannot be told.
std::uint64_t HostFreeSpace(const std::string& path);

// Whether the process's standard error is a terminal (for progress lines).
bool StderrIsTerminal();

// The folder for temporary files ($TMPDIR or /tmp).
std::string HostTempRoot();
// Makes a new empty file with a unique name in `folder` (for writing a
// result beside its target before renaming it into place); "" on failure.
std::string MakeHostTempFileIn(const std::string& folder, const std::string& prefix);

// The process's file-creation mask (the permission bits new files lose).
std::uint32_t HostUmask();

// Lets writes past a file-size limit fail like a full disk instead of
// ending the process (SIGXFSZ ignored). Call once at start-up.
void IgnoreFileSizeSignal();

// Makes a new private folder below the temporary root; "" on failure.
std::string MakeHostTempFolder(const std::string& prefix);

}  // namespace orv::platform

namespace orv::platform {

// A large block of memory for many small objects of our own, backed by huge
// pages where the system allows, so that filling it costs few page faults.
// Null when the system has none to give.
void* HostAllocateLargeBlock(std::size_t bytes);
// Gives a block of HostAllocateLargeBlock back; `bytes` as allocated.
void HostFreeLargeBlock(void* block, std::size_t bytes);

}  // namespace orv::platform
