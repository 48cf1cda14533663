/*
 * Implements HostFile, a descriptor wrapper whose reads and writes loop over pread and pwrite
 * until the request is served, plus the functions that open, create, measure, remove and rename
 * host files. When an UndoJournal is attached, writeAt and copyTo first ask it to preserve the
 * bytes they replace, and truncation below the journal's old length is handed to it; close
 * detaches it. Removing and renaming keep the HostCleanup registry in step.
 */
#include "platform/HostFile.h"
#include "platform/HostCleanup.h"
#include "platform/UndoJournal.h"

#include <algorithm>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <climits>
#include <unistd.h>

namespace orv::platform {

HostFile::~HostFile() { close(); }

std::size_t HostFile::readAt(std::uint64_t offset, void* buffer, std::size_t count) {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        // Each pass asks for what is left at offset + done; EINTR retries, while end of file or
        // another error ends the loop with the partial count.
        ssize_t n = ::pread(m_fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::size_t HostFile::writeAt(std::uint64_t offset, const void* buffer, std::size_t count) {
    // When the journal refuses to preserve, nothing is written.
    if (m_journal && !m_journal->Preserve(offset, count)) return 0;
    const auto* in = static_cast<const char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(m_fd, in + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

std::size_t HostFile::readScatterAt(std::uint64_t offset, void* base, std::size_t pieceSize, std::size_t stride,
                                   std::size_t count) {
    if (pieceSize == 0) return 0;
    constexpr std::size_t kMaxPieces = IOV_MAX;
    auto* out = static_cast<char*>(base);
    // Example with pieceSize 512, stride 4096 and count 3: total is 1536. If the first preadv
    // delivers 700, the next pass resumes at piece 1, within 188, so its first iovec starts 188
    // bytes into the second slot with 324 bytes to go.
    const std::size_t total = pieceSize * count;
    iovec pieces[kMaxPieces];
    std::size_t done = 0;
    while (done < total) {
        // Resume where the last transfer stopped, possibly inside a piece.
        std::size_t piece = done / pieceSize, within = done % pieceSize;
        // At most IOV_MAX pieces go into one call; a longer run takes further passes.
        std::size_t n = std::min(count - piece, kMaxPieces);
        for (std::size_t i = 0; i < n; ++i)
            pieces[i] = {out + (piece + i) * stride, pieceSize};
        pieces[0].iov_base = out + piece * stride + within;
        pieces[0].iov_len = pieceSize - within;
        ssize_t got = ::preadv(m_fd, pieces, static_cast<int>(n), static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::size_t HostFile::copyTo(HostFile& to, std::uint64_t offset, std::uint64_t toOffset, std::size_t count) {
    // The whole destination range is preserved up front, before either copying path writes.
    if (to.m_journal && !to.m_journal->Preserve(toOffset, count)) return 0;
    std::size_t done = 0;
    bool inKernel = true;
    while (inKernel && done < count) {
        auto in = static_cast<off_t>(offset + done), out = static_cast<off_t>(toOffset + done);
        // Passing offset pointers leaves both descriptors' file positions untouched.
        ssize_t n = ::copy_file_range(m_fd, &in, to.m_fd, &out, count - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return done;  // end of this file
        // Not supported between these files (another file system, an old
        // kernel): copy the rest through a buffer.
        inKernel = false;
    }
    // The fallback buffer holds at most 1 MiB and never more than the bytes still to copy.
    std::vector<char> buffer(std::min<std::size_t>(count - done, std::size_t{1} << 20));
    while (done < count) {
        std::size_t want = std::min(buffer.size(), count - done);
        std::size_t got = readAt(offset + done, buffer.data(), want);
        std::size_t put = to.writeAt(toOffset + done, buffer.data(), got);
        done += put;
        // A short read (this file ended) or a short write stops the copy and returns what was
        // written.
        if (got < want || put < got) break;
    }
    return done;
}

std::size_t HostFile::read(void* buffer, std::size_t count) {
    std::size_t n = readAt(m_pos, buffer, count);
    m_pos += n;
    return n;
}

std::size_t HostFile::write(const void* buffer, std::size_t count) {
    std::size_t n = writeAt(m_pos, buffer, count);
    m_pos += n;
    return n;
}

std::uint64_t HostFile::length() const {
    struct stat st {};
    // UINT64_MAX marks a closed handle or a failed fstat.
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(st.st_size);
}

bool HostFile::truncate(std::uint64_t length) {
    // Shortening below the length the journal recorded is held back by the journal until its
    // commit, and the call reports success without touching the file.
    if (m_journal && length < m_journal->OldLength()) {
        m_journal->DeferTruncate(length);
        return true;
    }
    if (m_journal) m_journal->DeferTruncate(UINT64_MAX);  // a later length overrides a held-back one
    return m_fd >= 0 && ::ftruncate(m_fd, static_cast<off_t>(length)) == 0;
}

// fdatasync flushes the data and the metadata needed to read it back, but not the timestamps.
bool HostFile::sync() { return m_fd >= 0 && ::fdatasync(m_fd) == 0; }

bool HostFile::setTimes(std::int64_t atime, std::int64_t mtime) {
    struct timespec times[2] = {{static_cast<time_t>(atime), 0}, {static_cast<time_t>(mtime), 0}};
    return m_fd >= 0 && ::futimens(m_fd, times) == 0;
}

bool HostFile::setMode(std::uint32_t mode) {
    return m_fd >= 0 && ::fchmod(m_fd, static_cast<mode_t>(mode & 07777)) == 0;
}

bool HostFile::close() {
    if (m_journal) {
        // The journal is told before the descriptor goes, then detached, so the destructor's later
        // close does not tell it again.
        m_journal->TargetClosed();
        m_journal = nullptr;
    }
    if (m_fd < 0) return true;
    // The descriptor is dropped even when close fails; the result reports that a write may not
    // have reached the file.
    int rc = ::close(m_fd);
    m_fd = -1;
    return rc == 0;
}

namespace {

bool isImageKind(mode_t mode) { return S_ISREG(mode) || S_ISBLK(mode); }

std::unique_ptr<HostFile> openHost(const std::string& fileName, std::string_view mode, bool imageOnly) {
    int flags;
    // Case-insensitive match of the exact length: "WB" matches "wb", but "wb+" matches nothing.
    auto is = [&](const char* m) { return mode.size() == std::char_traits<char>::length(m) &&
                                          ::strncasecmp(mode.data(), m, mode.size()) == 0; };
    // "wb" truncates only a file that has bytes: on ext4, truncating even
    // an empty file marks it for a flush of all its data when it is closed.
    const bool truncate = is("wb");
    // O_TRUNC is left out; truncation happens by hand after the fstat below, and only when the
    // size is nonzero.
    if (truncate) flags = O_RDWR | O_CREAT;
    else if (is("rb")) flags = O_RDONLY;
    else if (is("rb+") || is("a+")) flags = O_RDWR;
    else return nullptr;
    if (fileName.empty()) return nullptr;
    // O_NONBLOCK: opening a FIFO would wait for a writer; it is refused
    // below, and the flag is dropped again for what is kept.
    int fd = ::open(fileName.c_str(), flags | O_CLOEXEC | (imageOnly ? O_NONBLOCK : 0), 0666);
    if (fd < 0) return nullptr;
    struct stat st {};
    const bool statted = ::fstat(fd, &st) == 0;
    // errno is set after close so that close cannot overwrite it.
    if (statted && imageOnly && !isImageKind(st.st_mode)) {
        ::close(fd);
        errno = ENODEV;
        return nullptr;
    }
    // Folders are refused in every mode; with imageOnly, the nonblocking flag is cleared again so
    // later transfers block as usual.
    if (!statted || S_ISDIR(st.st_mode) || (truncate && st.st_size != 0 && ::ftruncate(fd, 0) != 0) ||
        (imageOnly && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<HostFile>(fd);
}

}  // namespace

std::unique_ptr<HostFile> OpenHostFile(const std::string& fileName, std::string_view mode) {
    return openHost(fileName, mode, false);
}

std::unique_ptr<HostFile> OpenHostImageFile(const std::string& fileName, std::string_view mode) {
    return openHost(fileName, mode, true);
}

bool HostIsNonImageFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !isImageKind(st.st_mode);
}

std::unique_ptr<HostFile> CreateHostFileExclusive(const std::string& fileName) {
    if (fileName.empty()) return nullptr;
    int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    return std::make_unique<HostFile>(fd);
}

std::unique_ptr<HostFile> OpenHostDevice(const std::string& path, bool write, bool* noMedium) {
    if (noMedium) *noMedium = false;
    int fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        if (noMedium) *noMedium = errno == ENOMEDIUM || errno == ENXIO;
        return nullptr;
    }
    return std::make_unique<HostFile>(fd);
}

std::uint64_t HostDeviceSize(HostFile& device) {
    struct stat st {};
    if (::fstat(device.descriptor(), &st) != 0) return UINT64_MAX;
    // A block device's st_size is not its medium's size, so the size comes from the BLKGETSIZE64
    // ioctl.
    if (!S_ISBLK(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
    std::uint64_t bytes = 0;
    return ::ioctl(device.descriptor(), BLKGETSIZE64, &bytes) == 0 ? bytes : UINT64_MAX;
}

bool HostFileExists(const std::string& fileName) {
    struct stat st {};
    return ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool HostIsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HostIsRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::uint64_t HostFileSize(const std::string& fileName) {
    struct stat st {};
    if (::stat(fileName.c_str(), &st) != 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(st.st_size);
}

bool HostRemoveFile(const std::string& fileName) {
    const bool removed = ::unlink(fileName.c_str()) == 0;
    // The path is forgotten whether or not unlink succeeded, so a signal will no longer remove it.
    ForgetCleanupPath(fileName);
    return removed;
}

bool HostRenameFile(const std::string& from, const std::string& to) {
    // A journal left beside `to` by a killed save belongs to the file being
    // replaced; kept, it would be applied to the new one at its next open.
    if (!RecoverInterruptedSave(to)) HostRemoveFile(UndoJournalPath(to));
    // Only a rename that happened forgets `from`; on failure it stays registered for cleanup.
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    ForgetCleanupPath(from);
    return true;
}

}  // namespace orv::platform
