/*
 * Works on host folders through an open directory descriptor. Open or openChildFolder yields a
 * handle, and every later call names an entry relative to it, so only plain one-component names
 * are accepted. Temporary files and links get random names; they are registered with the cleanup
 * registry before they are created, and forgotten when creation fails, when they are renamed into
 * place or when they are removed. ShortenHostName fits a long name into kMaxHostNameBytes, keeping
 * its extension and adding a tagged suffix.
 */
#include "platform/HostFolder.h"
#include "platform/HostCleanup.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/HostDir.h"

namespace orv::platform {

bool IsPlainHostName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // A name with a slash could reach outside this folder, and a NUL would cut the name short in
    // the C calls.
    return name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

namespace {

// Longest extension kept when a name is shortened; a longer "extension" is
// just part of the stem.
constexpr std::size_t kMaxKeptExtension = 32;

// The longest prefix of `text` of at most `bytes` bytes that does not end
// inside a UTF-8 sequence.
std::string cutAtCharacter(const std::string& text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string randomSuffix(std::minstd_rand& rng) {
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    // Eight characters drawn from the 26 letters and 10 digits.
    for (int i = 0; i < 8; ++i) s += kDigits[rng() % (sizeof kDigits - 1)];
    return s;
}

}  // namespace

std::string ShortenHostName(const std::string& name, const std::string& tag,
                            const std::function<bool(const std::string&)>& taken) {
    // A name whose only dot is its first character, or whose last dot lies more than 32 bytes from
    // the end, keeps no separate extension.
    std::size_t dot = name.rfind('.');
    std::string ext;
    // The extension starts at a "." and so at a character boundary.
    if (dot != std::string::npos && dot > 0 && name.size() - dot <= kMaxKeptExtension) ext = name.substr(dot);
    const std::string stem = name.substr(0, name.size() - ext.size());
    std::string candidate;
    for (unsigned n = 1;; ++n) {
        std::string suffix = "~" + tag + (n > 1 ? "-" + std::to_string(n) : std::string());
        // The stem is cut to leave room for the suffix and the extension: with ext ".txt" and
        // suffix "~x-2", the stem gets kMaxHostNameBytes minus 8 bytes.
        candidate = cutAtCharacter(stem, kMaxHostNameBytes - ext.size() - suffix.size()) + suffix + ext;
        // Without a `taken` predicate the first candidate is returned; after 1000 tries the last
        // candidate is returned even if it is taken.
        if (!taken || !taken(candidate) || n >= 1000) break;
    }
    return candidate;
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

std::unique_ptr<HostFolder> HostFolder::openChildFolder(const std::string& name, bool create, bool* created) {
    if (created) *created = false;
    if (!IsPlainHostName(name)) return nullptr;
    if (create) {
        // An existing entry (EEXIST) is not an error here; the open below decides whether it is a
        // usable folder.
        if (::mkdirat(m_fd, name.c_str(), 0777) == 0) {
            if (created) *created = true;
        } else if (errno != EEXIST) {
            return nullptr;
        }
    }
    // O_NOFOLLOW: a link in place of the folder fails instead of leading elsewhere.
    int fd = ::openat(m_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::unique_ptr<HostFolder>(new HostFolder(fd, pathOf(name)));
}

std::unique_ptr<HostFile> HostFolder::createFile(const std::string& name, bool* taken) {
    if (taken) *taken = false;
    if (!IsPlainHostName(name)) return nullptr;
    // O_EXCL with O_NOFOLLOW fails on any existing entry, a link included; `taken` tells that case
    // apart from other failures.
    int fd = ::openat(m_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (taken) *taken = errno == EEXIST;
        return nullptr;
    }
    return std::make_unique<HostFile>(fd);
}

std::unique_ptr<HostFile> HostFolder::createTempFile(const std::string& prefix, std::string& name) {
    std::random_device seed;
    std::minstd_rand rng(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix + randomSuffix(rng);
        // Registered before it exists, so a signal never finds it unregistered.
        const std::string path = pathOf(name);
        RegisterCleanupPath(path);
        if (auto f = createFile(name)) return f;
        // errno is saved before ForgetCleanupPath, whose calls may change it.
        const int error = errno;
        ForgetCleanupPath(path);
        // Only a name clash is retried, up to 100 times; any other failure ends the search at once
        // and leaves `name` empty.
        if (error != EEXIST) break;
    }
    name.clear();
    return nullptr;
}

bool HostFolder::createLink(const std::string& name, const std::string& target, bool* taken) {
    if (taken) *taken = false;
    if (!IsPlainHostName(name) || target.empty() || target.find('\0') != std::string::npos) return false;
    if (::symlinkat(target.c_str(), m_fd, name.c_str()) == 0) return true;
    if (taken) *taken = errno == EEXIST;
    return false;
}

bool HostFolder::createTempLink(const std::string& prefix, const std::string& target, std::string& name) {
    std::random_device seed;
    std::minstd_rand rng(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix + randomSuffix(rng);
        bool taken = false;
        const std::string path = pathOf(name);
        RegisterCleanupPath(path);
        if (createLink(name, target, &taken)) return true;
        ForgetCleanupPath(path);
        // As with files: only a clash with an existing entry retries.
        if (!taken) break;
    }
    name.clear();
    return false;
}

namespace {

bool renameInFolder(int fd, const std::string& from, const std::string& to, bool replace) {
    if (!IsPlainHostName(from) || !IsPlainHostName(to)) return false;
    if (replace) return ::renameat(fd, from.c_str(), fd, to.c_str()) == 0;
    // RENAME_NOREPLACE makes the kernel refuse an existing `to` within the rename itself.
    if (::renameat2(fd, from.c_str(), fd, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // File systems without RENAME_NOREPLACE: a new link fails on any entry there.
    if (::linkat(fd, from.c_str(), fd, to.c_str(), 0) != 0) return false;
    ::unlinkat(fd, from.c_str(), 0);
    return true;
}

}  // namespace

bool HostFolder::renameEntry(const std::string& from, const std::string& to, bool replace) {
    if (!renameInFolder(m_fd, from, to, replace)) return false;
    ForgetCleanupPath(pathOf(from));  // a part file that reached its name is no longer temporary
    return true;
}

bool HostFolder::setMode(std::uint32_t mode) { return ::fchmod(m_fd, static_cast<mode_t>(mode & 07777)) == 0; }

bool HostFolder::removeFile(const std::string& name) {
    if (!IsPlainHostName(name)) return false;
    const bool removed = ::unlinkat(m_fd, name.c_str(), 0) == 0;
    // The path is forgotten whether or not the unlink succeeded.
    ForgetCleanupPath(pathOf(name));
    return removed;
}

bool HostFolder::isSameFile(const std::string& name, const std::string& otherPath) const {
    struct stat a {}, b {};
    if (!IsPlainHostName(name) || ::fstatat(m_fd, name.c_str(), &a, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (::stat(otherPath.c_str(), &b) != 0) return false;
    // Same device and inode number means the same file; `name` is not followed when it is a link,
    // while `otherPath` is followed.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool HostStderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace orv::platform
