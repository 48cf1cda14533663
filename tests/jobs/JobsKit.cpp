/*
 * Shell-driven helpers for the job tests: they write pseudo-random files, build a sample tree with
 * awkward names and fixed file times, image it with xorriso, and compare trees or list names and
 * times as strings. SmallDisk and FileSizeLimit are scoped guards whose destructors undo what
 * their constructors set: the tmpfs mount, and the process-wide file size limit with its SIGXFSZ
 * handler.
 */
#include "jobs/JobsKit.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace orv::test {

// Each byte is bits 16 to 23 of a 32-bit linear congruential state started from the scaled seed,
// which avoids the short-period low bits of such a generator.
void WriteSizedFile(const std::string& path, std::size_t size, unsigned seed) {
    Bytes data(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    WriteFile(path, data);
}

std::string MakeSampleTree(const TempDir& tmp, const std::string& name) {
    const std::string t = tmp.file(name);
    RunCommand("mkdir -p " + ShellQuote(t + "/Docs/Old/Deeper/Still") + " " + ShellQuote(t + "/Émigré folder") +
               " " + ShellQuote(t + "/empty dir"));
    WriteSizedFile(t + "/Docs/notes.txt", 5, 1);
    WriteSizedFile(t + "/Docs/Old/exactly one chunk.bin", 131072, 2);
    WriteSizedFile(t + "/Docs/Old/Deeper/Still/three chunks and a bit.bin", 3 * 131072 + 777, 3);
    WriteSizedFile(t + "/Émigré folder/naïve — ünïcödé.txt", 2049, 4);
    WriteSizedFile(t + "/a.b.c.d", 2047, 5);
    WriteSizedFile(t + "/" + std::string(120, 'L') + ".long", 10, 6);
    WriteSizedFile(t + "/empty", 0, 7);
    WriteSizedFile(t + "/spaces  and 'quotes' & $igns", 100, 8);
    // notes.txt is touched after the blanket touch so that its own time survives.
    RunCommand("find " + ShellQuote(t) + " -type f -exec touch -d '2019-03-04 05:06:07 UTC' {} +");
    RunCommand("touch -d '2001-02-03 04:05:06 UTC' " + ShellQuote(t + "/Docs/notes.txt"));
    return t;
}

std::string MakeXorrisoImage(const std::string& tree, const std::string& image, const std::string& extra) {
    // TZ=IST-5:30 is a POSIX zone 5:30 ahead of UTC. `extra` stays unquoted so that it can hold
    // several options.
    int rc = RunCommand("TZ=IST-5:30 xorriso -as mkisofs -quiet -R -J -joliet-long " + extra + " -o " +
                        ShellQuote(image) + " " + ShellQuote(tree) + " >/dev/null 2>&1");
    return rc == 0 ? image : std::string();
}

std::string CompareTrees(const std::string& a, const std::string& b) {
    std::string out;
    int rc = RunCommand("diff -r --no-dereference " + ShellQuote(a) + " " + ShellQuote(b) + " 2>&1", &out);
    // A nonzero status with no output still returns a nonempty text.
    return rc == 0 ? std::string() : out.empty() ? std::string("diff failed") : out;
}

std::string FileTimes(const std::string& root) {
    std::string out;
    RunCommand("cd " + ShellQuote(root) + " && find . -type f -printf '%P %T@\\n' | sort", &out);
    return out;
}

std::string FolderNames(const std::string& path) {
    std::string out;
    // A folder holding a and b gives "a|b|"; an empty folder gives "".
    RunCommand("ls -A " + ShellQuote(path) + " | sort | tr '\\n' '|'", &out);
    return out;
}

std::unique_ptr<isodoc::VeltoISOControl> OpenDocument(const std::string& image) {
    auto doc = std::make_unique<isodoc::VeltoISOControl>();
    std::uint32_t rc = doc->Open(image, false);
    EXPECT_EQ(rc, 0u) << image;
    return rc == 0 ? std::move(doc) : nullptr;
}

SmallDisk::SmallDisk(const TempDir& tmp, unsigned kib) : m_path(tmp.file("small-disk")) {
    RunCommand("mkdir -p " + ShellQuote(m_path));
    m_mounted = RunCommand("mount -t tmpfs -o size=" + std::to_string(kib) + "k tmpfs " + ShellQuote(m_path) +
                           " >/dev/null 2>&1") == 0;
}

SmallDisk::~SmallDisk() {
    if (m_mounted) RunCommand("umount " + ShellQuote(m_path) + " >/dev/null 2>&1");
}

bool SmallDisk::makeReadOnly() {
    return m_mounted && RunCommand("mount -o remount,ro " + ShellQuote(m_path) + " >/dev/null 2>&1") == 0;
}

FileSizeLimit::FileSizeLimit(unsigned long long bytes) {
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    m_oldCur = old.rlim_cur;
    m_oldMax = old.rlim_max;
    // SIGXFSZ is ignored before the limit drops, so an oversized write fails with EFBIG instead of
    // ending the process.
    m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, so the destructor can raise it back.
    struct rlimit now = old;
    now.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &now);
}

FileSizeLimit::~FileSizeLimit() {
    struct rlimit old {m_oldCur, m_oldMax};
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, m_oldHandler);
}

}  // namespace orv::test
