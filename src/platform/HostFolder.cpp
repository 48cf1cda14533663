#include "platform/HostFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/HostDir.h"

namespace orv::platform {

bool IsPlainHostName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

HostFolder::~HostFolder() {
    if (m_fd >= 0) ::close(m_fd);
}

std::unique_ptr<HostFolder> HostFolder::Open(const std::string& path) {
    if (path.empty()) return nullptr;
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::unique_ptr<HostFolder>(new HostFolder(fd, path));
}

std::string HostFolder::pathOf(const std::string& name) const { return JoinHostPath(m_path, name); }

HostEntryKind HostFolder::kindOf(const std::string& name) const {
    if (!IsPlainHostName(name)) return HostEntryKind::Other;
    struct stat st {};
    // Any failure (no entry, a name too long, no access) reads as nothing
    // there: creating it then fails and tells the real story.
    if (::fstatat(m_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return HostEntryKind::None;
    if (S_ISREG(st.st_mode)) return HostEntryKind::File;
    if (S_ISDIR(st.st_mode)) return HostEntryKind::Folder;
    if (S_ISLNK(st.st_mode)) return HostEntryKind::Link;
    return HostEntryKind::Other;
}

std::unique_ptr<HostFolder> HostFolder::openChildFolder(const std::string& name, bool create) {
    if (!IsPlainHostName(name)) return nullptr;
    if (create && ::mkdirat(m_fd, name.c_str(), 0777) != 0 && errno != EEXIST) return nullptr;
    // O_NOFOLLOW: a link in place of the folder fails instead of leading elsewhere.
    int fd = ::openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::unique_ptr<HostFolder>(new HostFolder(fd, pathOf(name)));
}

std::unique_ptr<HostFile> HostFolder::createFile(const std::string& name, bool* taken) {
    if (taken) *taken = false;
    if (!IsPlainHostName(name)) return nullptr;
    int fd = ::openat(m_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (taken) *taken = errno == EEXIST;
        return nullptr;
    }
    return std::make_unique<HostFile>(fd);
}

std::unique_ptr<HostFile> HostFolder::createTempFile(const std::string& prefix, std::string& name) {
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::minstd_rand rng(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix;
        for (int i = 0; i < 8; ++i) name += kDigits[rng() % (sizeof kDigits - 1)];
        if (auto f = createFile(name)) return f;
        if (errno != EEXIST) break;
    }
    name.clear();
    return nullptr;
}

bool HostFolder::renameEntry(const std::string& from, const std::string& to) {
    if (!IsPlainHostName(from) || !IsPlainHostName(to)) return false;
    return ::renameat(m_fd, from.c_str(), m_fd, to.c_str()) == 0;
}

bool HostFolder::removeFile(const std::string& name) {
    return IsPlainHostName(name) && ::unlinkat(m_fd, name.c_str(), 0) == 0;
}

bool HostFolder::isSameFile(const std::string& name, const std::string& otherPath) const {
    struct stat a {}, b {};
    if (!IsPlainHostName(name) || ::fstatat(m_fd, name.c_str(), &a, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (::stat(otherPath.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool HostStderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace orv::platform
