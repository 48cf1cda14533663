// Signals during writing commands leave nothing behind, and a BIN never
// stands beside a cue sheet of another one. strace slows the writes (so a
// signal lands mid-run) or injects the signal at a chosen rename.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

#include "common/Fixtures.h"

using namespace orv::test;

namespace {

// Reads `ls -A` output into a set of names, hidden ones included, skipping empty lines.
std::set<std::string> entries(const std::string& folder) {
    std::string out;
    RunCommand("ls -A " + ShellQuote(folder), &out);
    std::set<std::string> names;
    for (std::size_t pos = 0; pos < out.size();) {
        std::size_t end = out.find('\n', pos);
        if (end == std::string::npos) end = out.size();
        if (end > pos) names.insert(out.substr(pos, end - pos));
        pos = end + 1;
    }
    return names;
}

// rfind with position 0 is a prefix test, so any name starting with ".orvanta-" counts as a
// temporary.
bool hasTemporary(const std::string& folder) {
    for (const auto& n : entries(folder))
        if (n.rfind(".orvanta-", 0) == 0) return true;
    return false;
}

std::string text(const std::string& path) {
    Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

// Starts `command` in a shell that execs it, so the pid is the command's
// own (strace -D keeps the tracee in that process).
pid_t start(const std::string& command) {
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", ("exec " + command + " >/dev/null 2>&1").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The parent gets the child's pid, or -1 when fork fails, which the tests assert against.
    return pid;
}

// Blocks until the child ends; the status stays 0 if waitpid fails.
int waitFor(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// Each write-like call waits 200000 microseconds, a fifth of a second, before it runs, so a run is
// still writing when the signal comes. The trailing space lets the command be appended.
const std::string kSlowWrites = "strace -E ASAN_OPTIONS=detect_leaks=0 -D -f -qq -o /dev/null -e trace=write,pwrite64,pwritev,copy_file_range "
                                "-e inject=write,pwrite64,pwritev,copy_file_range:delay_enter=200000 ";

struct Sample {
    TempDir tmp;
    // Each Sample gets its own temporary folder, with the tree, the ISO and an empty output
    // folder.
    std::string tree = tmp.file("tree"), image = tmp.file("src.iso"), out = tmp.file("out");
    Sample() {
        // 3,000,000 random bytes make the later writes long enough to interrupt; neither command's
        // result is checked.
        RunCommand("set -e; mkdir -p " + ShellQuote(tree) + " " + ShellQuote(out) + "; head -c 3000000 /dev/urandom > " +
                   ShellQuote(tree + "/data.bin"));
        RunCommand("xorriso -as mkisofs -quiet -R -J -o " + ShellQuote(image) + " " + ShellQuote(tree) +
                   " >/dev/null 2>&1");
    }
};

}  // namespace

TEST(CliCleanup, ASignalMidRunLeavesNoTemporaryFileAndTheOldTarget) {
    if (!HaveTool("strace") || !HaveTool("xorriso")) GTEST_SKIP() << "strace and xorriso are needed";
    struct Case {
        const char* what;
        int signal;
        const char* target;
        std::string (*args)(const Sample&);
    };
    const Case cases[] = {
        {"convert iso2bin", SIGTERM, "disc.bin",
         [](const Sample& s) { return "convert iso2bin " + ShellQuote(s.image) + " " + ShellQuote(s.out + "/disc.bin"); }},
        {"build -o", SIGINT, "new.iso",
         [](const Sample& s) { return "build -o " + ShellQuote(s.out + "/new.iso") + " " + ShellQuote(s.tree); }},
        {"edit -o", SIGTERM, "edited.iso",
         [](const Sample& s) {
             return "edit " + ShellQuote(s.image) + " --mkdir /more -o " + ShellQuote(s.out + "/edited.iso");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sample s;
        const std::string target = s.out + "/" + c.target;
        // The target is pre-filled with "old" so the test can see that an interrupted run leaves
        // it alone.
        RunCommand("printf old > " + ShellQuote(target));
        const auto before = entries(s.out);
        pid_t pid = start(kSlowWrites + ORVANTA_CLI + " " + c.args(s));
        ASSERT_GT(pid, 0);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Polls every 2 ms for up to 60 seconds until the run's temporary appears, so the signal
        // lands mid-write.
        while (!hasTemporary(s.out) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(hasTemporary(s.out)) << "no temporary output appeared";
        ::kill(pid, c.signal);
        const int status = waitFor(pid);
        // The command must die of the same signal it was sent, rather than exit normally.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        // The folder listing must match the one before the run: the temporary is gone and nothing
        // new is left.
        EXPECT_EQ(entries(s.out), before);
        EXPECT_EQ(text(target), "old");
    }
}

TEST(CliCleanup, ASignalAtAnyRenameNeverPairsTheNewBinWithTheOldCueSheet) {
    if (!HaveTool("strace") || !HaveTool("xorriso")) GTEST_SKIP() << "strace and xorriso are needed";
    Sample s;
    const std::string bin = s.out + "/disc.bin", cue = s.out + "/disc.cue";
    // A cue sheet that differs from anything the run could write, so an old one can be told apart.
    const std::string oldCue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    bool sawNewPair = false;
    // The nth rename, from 1 to 4, fails with EINTR while strace sends SIGTERM, so each run is
    // stopped at a different rename.
    for (int when = 1; when <= 4; ++when) {
        SCOPED_TRACE(when);
        RunCommand("printf old > " + ShellQuote(bin) + " && printf %s " + ShellQuote(oldCue) + " > " + ShellQuote(cue));
        const int status = waitFor(start("strace -E ASAN_OPTIONS=detect_leaks=0 -D -f -qq -o /dev/null -e trace=rename,renameat,renameat2 -e "
                                         "inject=rename,renameat,renameat2:error=EINTR:signal=SIGTERM:when=" +
                                         std::to_string(when) + " " + ORVANTA_CLI + " convert iso2bin " +
                                         ShellQuote(s.image) + " " + ShellQuote(bin)));
        const bool newBin = text(bin) != "old";
        // The cue sheet may be absent, depending on where the run was stopped.
        if (entries(s.out).count("disc.cue")) {
            // A cue sheet there is the old one beside the old BIN, or the new one.
            EXPECT_EQ(text(cue) == oldCue, !newBin) << text(cue);
            sawNewPair = sawNewPair || newBin;
        }
        for (const auto& n : entries(s.out)) EXPECT_NE(n.rfind(".orvanta-", 0), 0u) << n;
        // A run that was not stopped by the signal must exit with 0.
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
    }
    // At least one of the four runs must reach a new BIN with its new cue sheet.
    EXPECT_TRUE(sawNewPair);
}
