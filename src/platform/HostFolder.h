#pragma once

// A folder held open by handle. Names below it are resolved relative to the
// handle and never through a symbolic link, so a job that writes many files
// into a destination cannot be led outside it by a name or by a link that
// appears in the destination while it runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/HostFile.h"

namespace orv::platform {

enum class HostEntryKind { None, File, Folder, Link, Other };

// A single path component that names an entry inside its folder: not empty,
// not "." or "..", without "/" or NUL.
bool IsPlainHostName(const std::string& name);

// Longest entry name, in bytes, the host's file systems take.
inline constexpr std::size_t kMaxHostNameBytes = 255;
// A name of at most kMaxHostNameBytes bytes standing for a longer one: the
// stem cut at a character boundary, "~" and `tag` (or "~tag-2", "~tag-3"...
// while `taken` says a candidate is in use), then the extension.
std::string ShortenHostName(const std::string& name, const std::string& tag,
                            const std::function<bool(const std::string&)>& taken);

class HostFolder {
public:
    ~HostFolder();
    HostFolder(const HostFolder&) = delete;
    HostFolder& operator=(const HostFolder&) = delete;

    // Opens a folder the user named (links in that path are followed: it is
    // the user's choice). Null when it is not a folder or cannot be opened.
    static std::unique_ptr<HostFolder> Open(const std::string& path);

    const std::string& path() const { return m_path; }
    std::string pathOf(const std::string& name) const;

    // What `name` is, without following a link; None also when it cannot be told.
    HostEntryKind kindOf(const std::string& name) const;
    // Opens the sub-folder `name`, creating it when it is missing; a link,
    // a file or anything else of that name gives null.
    // `created` tells whether this call made it.
    std::unique_ptr<HostFolder> openChildFolder(const std::string& name, bool create, bool* created = nullptr);
    // Creates a new file that must not exist in any form (a link included).
    // `taken`, when given, tells whether it failed because the name exists.
    std::unique_ptr<HostFile> createFile(const std::string& name, bool* taken = nullptr);
    // Creates a new file with a unique hidden name starting with `prefix`;
    // its name comes back in `name`.
    std::unique_ptr<HostFile> createTempFile(const std::string& prefix, std::string& name);
    // Makes a symbolic link `name` holding `target` (never resolved here).
    // `taken`, when given, tells whether it failed because the name exists.
    bool createLink(const std::string& name, const std::string& target, bool* taken = nullptr);
    // The same under a unique hidden name starting with `prefix`.
    bool createTempLink(const std::string& prefix, const std::string& target, std::string& name);
    // Renames inside this folder; an existing file or link at `to` is
    // replaced as an entry (a link is never followed), a folder is not.
    // With `replace` false an entry of any kind at `to` makes it fail.
    bool renameEntry(const std::string& from, const std::string& to, bool replace = true);
    // Sets the permission bits of the folder itself.
    bool setMode(std::uint32_t mode);
    // Removes a file or link (never a folder).
    bool removeFile(const std::string& name);
    // Whether `name` is the same file as the host file at `otherPath`.
    bool isSameFile(const std::string& name, const std::string& otherPath) const;

private:
    HostFolder(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    int m_fd;
    std::string m_path;
};

// Whether standard error goes to a terminal (progress lines are shown only then).
bool HostStderrIsTerminal();

}  // namespace orv::platform
