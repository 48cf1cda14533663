/*
 * Tells why a new file cannot be made in a folder. It checks the folder with stat, then really
 * creates and removes a uniquely named probe file there, and maps the error number met along the
 * way onto a few problems a user can act on. The raw number is kept beside the problem so
 * HostErrorText can give the system's text for it.
 */
#include "platform/HostCreateCheck.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::platform {

namespace {

HostCreateCheck::Problem classify(int error) {
    using P = HostCreateCheck::Problem;
    switch (error) {
    case 0: return P::None;
    case ENOENT:
    case ENOTDIR: return P::Missing;
    case EACCES:
    case EPERM:
    case EROFS: return P::NotWritable;
    case ENOSPC:
    case EDQUOT: return P::Full;
    default: return P::Other;
    }
}

}  // namespace

HostCreateCheck CheckHostCreate(const std::string& folder) {
    // An empty folder name stands for the current folder.
    const std::string dir = folder.empty() ? std::string(".") : folder;
    struct stat st {};
    int error = 0;
    if (::stat(dir.c_str(), &st) != 0) {
        error = errno;
    } else if (!S_ISDIR(st.st_mode)) {
        error = ENOTDIR;
    } else {
        // mkstemp replaces the six X's in place with a name that does not exist yet, so the probe
        // never clashes with a real entry.
        std::string probe = dir + "/.orvanta-probe-XXXXXX";
        int fd = ::mkstemp(probe.data());
        if (fd < 0) {
            error = errno;
        } else {
            ::close(fd);
            ::unlink(probe.c_str());
        }
    }
    return {classify(error), error};
}

std::string HostErrorText(int error) {
    char buf[256] = {};
    // The GNU strerror_r may return a static text instead of filling buf.
    const char* text = ::strerror_r(error, buf, sizeof buf);
    return text ? std::string(text) : std::string(buf);
}

}  // namespace orv::platform
