#include "platform/HostSystem.h"
#include "platform/HostCleanup.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace orv::platform {

UtcTime UtcFromUnix(std::int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm {};
    ::gmtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

UtcTime UtcNow() { return UtcFromUnix(static_cast<std::int64_t>(std::time(nullptr))); }

std::int64_t UnixFromUtc(const UtcTime& u) {
    std::tm tm {};
    tm.tm_year = u.year - 1900;
    tm.tm_mon = u.month - 1;
    tm.tm_mday = u.day;
    tm.tm_hour = u.hour;
    tm.tm_min = u.minute;
    tm.tm_sec = u.second;
    return static_cast<std::int64_t>(::timegm(&tm));
}

bool SetHostFileTime(const std::string& path, std::int64_t mtime) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(mtime);
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::uint64_t HostFreeSpace(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

bool StderrIsTerminal() { return ::isatty(2) == 1; }

std::string HostTempRoot() {
    const char* env = std::getenv("TMPDIR");
    return (env && *env) ? std::string(env) : std::string("/tmp");
}

std::string MakeHostTempFileIn(const std::string& folder, const std::string& prefix) {
    // O_EXCL with the usual creation mode, so the file ends up with the
    // permissions any new file of the user gets.
    static std::atomic<unsigned> counter {0};
    const std::string base = (folder.empty() ? std::string(".") : folder) + "/" + prefix;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = base + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                           std::to_string(std::time(nullptr) % 100000);
        // Registered before it exists, so a signal never finds it unregistered.
        RegisterCleanupPath(path);
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        const int error = errno;
        ForgetCleanupPath(path);
        if (error != EEXIST) return "";
    }
    return "";
}

std::uint32_t HostUmask() {
    // Read from /proc where it can be: setting and restoring the mask would
    // change it for a moment under every other thread.
    if (std::FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, f))
            found = std::strncmp(line, "Umask:", 6) == 0 && std::sscanf(line + 6, "%o", &mask) == 1;
        std::fclose(f);
        if (found) return mask & 0777;
    }
    mode_t old = ::umask(022);
    ::umask(old);
    return static_cast<std::uint32_t>(old) & 0777;
}

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

std::string MakeHostTempFolder(const std::string& prefix) {
    std::string pattern = HostTempRoot() + "/" + prefix + "XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) return "";
    return std::string(buf.data());
}

}  // namespace orv::platform

namespace orv::platform {

void* HostAllocateLargeBlock(std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    ::madvise(p, bytes, MADV_HUGEPAGE);  // a hint: without huge pages the block still works
    return p;
}

void HostFreeLargeBlock(void* block, std::size_t bytes) {
    if (block) ::munmap(block, bytes);
}

}  // namespace orv::platform
