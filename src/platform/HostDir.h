#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orv::platform {

struct HostDirEntry {
    std::string name;          // without the folder
    bool isDirectory = false;
    bool isSymlink = false;    // the entry itself is a link (never followed when listing)
    std::uint64_t size = 0;
    std::int64_t mtime = 0;    // seconds since 1970-01-01 UTC
    std::uint32_t mode = 0;    // POSIX file type and permission bits; 0 when unknown
};

// Lists one folder, "." and ".." left out, in the order the host gives.
// Returns false when the folder cannot be read.
// Long listings read the entries' information on two threads.
// `subfolders`, when given, hears the names of the entries the folder's own
// listing marks as folders (possibly none) before their information is read,
// so a caller can start on them early; the entries themselves still decide.
// It returns true when the caller keeps the other core busy meanwhile: the
// listing then reads the information on one thread.
bool ListHostDirectory(const std::string& path, std::vector<HostDirEntry>& out,
                       const std::function<bool(const std::vector<std::string>&)>& subfolders = {});

// Information on one path; a final symbolic link is followed only when asked.
bool StatHostPath(const std::string& path, HostDirEntry& out, bool followLinks = false);

// Creates one folder; true when it exists afterwards.
bool MakeHostDirectory(const std::string& path);
bool RemoveHostDirectory(const std::string& path);
// Removes a folder and everything below it, never following links.
bool RemoveHostTree(const std::string& path);

// "a/b" + "c" with exactly one separator.
std::string JoinHostPath(const std::string& folder, const std::string& name);
// Folder part of a path up to (not including) its last "/"; "" when none.
std::string HostDirName(const std::string& path);
std::string HostBaseName(const std::string& path);

}  // namespace orv::platform
