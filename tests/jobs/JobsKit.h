#pragma once

// Helpers of the extraction and conversion tests: images of real trees made
// by xorriso, small file systems that fill up, trees compared with diff.

#include <memory>
#include <string>

#include "common/Fixtures.h"
#include "isodoc/VeltoISOControl.h"

namespace orv::test {

// A tree with awkward names, a few sizes around the copy chunk, an empty
// file, nested folders and fixed modification times. Returns its path.
std::string MakeSampleTree(const TempDir& tmp, const std::string& name = "tree");
// An image of a folder made by "xorriso -as mkisofs -R -J" plus `extra`;
// xorriso runs in a time zone 5:30 east of UTC so that recorded dates carry
// an offset. Empty on failure.
std::string MakeXorrisoImage(const std::string& tree, const std::string& image, const std::string& extra = "");
// Writes a file of `size` pattern bytes and sets its modification time.
void WriteSizedFile(const std::string& path, std::size_t size, unsigned seed = 1);
// "" when both trees hold the same names and bytes (links not followed),
// else what differs.
std::string CompareTrees(const std::string& a, const std::string& b);
// "name mtime" per regular file below a folder, sorted.
std::string FileTimes(const std::string& root);
// Names left in a folder (no recursion), sorted and joined by "|".
std::string FolderNames(const std::string& path);
// Opens an image into a document; fails the test when it does not open.
std::unique_ptr<isodoc::VeltoISOControl> OpenDocument(const std::string& image);

// A small file system that fills up: a tmpfs of `kib` KiB mounted at a new
// folder when the sandbox allows mounting. ok() tells whether it is there.
class SmallDisk {
public:
    SmallDisk(const TempDir& tmp, unsigned kib);
    ~SmallDisk();
    bool ok() const { return m_mounted; }
    const std::string& path() const { return m_path; }
    // Makes the mounted file system read-only.
    bool makeReadOnly();

private:
    std::string m_path;
    bool m_mounted = false;
};

// Limits the size of files this process may write (RLIMIT_FSIZE), ignoring
// SIGXFSZ so that writes fail with EFBIG; restored when the object goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(unsigned long long bytes);
    ~FileSizeLimit();

private:
    unsigned long long m_oldCur = 0, m_oldMax = 0;
    void (*m_oldHandler)(int) = nullptr;
};

}  // namespace orv::test
