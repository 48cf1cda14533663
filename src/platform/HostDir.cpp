/*
 * Wraps the POSIX folder calls: listing a folder with per-entry information, querying one path,
 * making folders, removing folders and whole trees, and plain string joining and splitting of
 * paths. A listing first gathers names with readdir and can report the entries marked as folders.
 * It then fills each entry's information with fstatat relative to the open directory descriptor,
 * handing half of a long listing to a helper thread. RemoveHostTree recurses through that listing.
 */
#include "platform/HostDir.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <system_error>
#include <thread>

namespace orv::platform {

static void fillFromStat(const struct stat& st, HostDirEntry& e) {
    e.isDirectory = S_ISDIR(st.st_mode);
    e.isSymlink = S_ISLNK(st.st_mode);
    // A folder's size is reported as 0; mode keeps the file-type bits plus the twelve permission
    // bits.
    e.size = e.isDirectory ? 0 : static_cast<std::uint64_t>(st.st_size);
    e.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    e.mode = static_cast<std::uint32_t>(st.st_mode & (S_IFMT | 07777));
}

namespace {

void statEntries(int dfd, std::vector<HostDirEntry>& entries, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        HostDirEntry& e = entries[i];
        struct stat st {};
        // An entry that cannot be queried, for example one removed since readdir, keeps its
        // default fields; mode 0 means unknown.
        if (::fstatat(dfd, e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        fillFromStat(st, e);
        if (e.isSymlink) {
            // A link to a folder is listed as a file-like entry; callers decide.
            struct stat target {};
            // Only a link to something other than a folder takes its target's size; a broken link
            // or a link to a folder keeps the link's own size from lstat.
            if (::fstatat(dfd, e.name.c_str(), &target, 0) == 0 && !S_ISDIR(target.st_mode))
                e.size = static_cast<std::uint64_t>(target.st_size);
        }
    }
}

}  // namespace

bool ListHostDirectory(const std::string& path, std::vector<HostDirEntry>& out,
                       const std::function<bool(const std::vector<std::string>&)>& subfolders) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    int dfd = ::dirfd(dir);
    // New entries are appended after whatever `out` already holds; `first` marks where this
    // listing starts, so only those entries are queried.
    const std::size_t first = out.size();
    std::vector<std::string> folders;
    while (dirent* d = ::readdir(dir)) {
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        out.emplace_back().name = name;
        // d_type can be DT_UNKNOWN on some file systems, so this list may miss folders; the stat
        // results decide isDirectory.
        if (subfolders && d->d_type == DT_DIR) folders.emplace_back(name);
    }
    const bool othersBusy = subfolders && subfolders(folders);
    // Reading the information of each entry is most of the cost of a large
    // folder, and the kernel serves two callers at once: a second core takes
    // half of a long listing.
    constexpr std::size_t kSplitAt = 512;
    static const bool twoCores = std::thread::hardware_concurrency() > 1;
    const std::size_t count = out.size() - first;
    std::size_t mid = out.size();
    std::thread helper;
    // Example: 1000 new entries on two cores with no busy caller give mid = first + 500, and the
    // helper queries the upper 500. Below 512 entries, or when the thread cannot start, mid stays
    // at out.size() and this thread does them all.
    if (twoCores && !othersBusy && count >= kSplitAt) {
        mid = first + count / 2;
        try {
            // Both threads write disjoint ranges of `out`, and `out` is not resized before the
            // join, so the shared reference stays valid.
            helper = std::thread(statEntries, dfd, std::ref(out), mid, out.size());
        } catch (const std::system_error&) {
            mid = out.size();
        }
    }
    statEntries(dfd, out, first, mid);
    if (helper.joinable()) helper.join();
    ::closedir(dir);
    return true;
}

bool StatHostPath(const std::string& path, HostDirEntry& out, bool followLinks) {
    struct stat st {};
    if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return false;
    out.name = HostBaseName(path);
    fillFromStat(st, out);
    return true;
}

bool MakeHostDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    struct stat st {};
    // An existing entry counts as success only when it is itself a folder, not a link to one.
    return errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RemoveHostDirectory(const std::string& path) { return ::rmdir(path.c_str()) == 0; }

bool RemoveHostTree(const std::string& path) {
    struct stat st {};
    // A path that is already gone counts as removed.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0;
    std::vector<HostDirEntry> entries;
    bool ok = ListHostDirectory(path, entries);
    // Every child is attempted even after a failure; `ok` ends false if any of them failed.
    for (const auto& e : entries) ok = RemoveHostTree(JoinHostPath(path, e.name)) && ok;
    return ::rmdir(path.c_str()) == 0 && ok;
}

std::string JoinHostPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::string HostDirName(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string HostBaseName(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace orv::platform
