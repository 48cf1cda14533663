#pragma once

// A folder held open by handle. Names below it are resolved relative to the
// handle and never through a symbolic link, so a job that writes many files
// into a destination cannot be led outside it by a name or by a link that
// appears in the destination while it runs.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/HostFile.h"

namespace orv::platform {

enum class HostEntryKind { None, File, Folder, Link, Other };

// A single path component that names an entry inside its folder: not empty,
// not "." or "..", without "/" or NUL.
bool IsPlainHostName(const std::string& name);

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
    std::unique_ptr<HostFolder> openChildFolder(const std::string& name, bool create);
    // Creates a new file that must not exist in any form (a link included).
    // `taken`, when given, tells whether it failed because the name exists.
    std::unique_ptr<HostFile> createFile(const std::string& name, bool* taken = nullptr);
    // Creates a new file with a unique hidden name starting with `prefix`;
    // its name comes back in `name`.
    std::unique_ptr<HostFile> createTempFile(const std::string& prefix, std::string& name);
    // Renames inside this folder; an existing file or link at `to` is
    // replaced as an entry (a link is never followed), a folder is not.
    bool renameEntry(const std::string& from, const std::string& to);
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
