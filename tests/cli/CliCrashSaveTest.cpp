// Saves in place killed at every write they make: the next open finds the
// image exactly as it was before the save or as it is after it.
#include <gtest/gtest.h>

#include "common/Fixtures.h"
#include "platform/HostFile.h"
#include "platform/UndoJournal.h"

#include <filesystem>
#include <map>
#include <sstream>

using namespace orv::test;

namespace {

// The calls a kill is injected at: every way the program changes a file
// or a folder. (A kill at a sync leaves what a kill at the next change
// leaves; syncs differ only for power loss.)
const char* const kKillPoints[] = {"pwrite64", "pwritev",  "write",  "copy_file_range", "ftruncate",
                                   "unlink",   "unlinkat", "rename", "renameat2"};

int cli(const std::string& args, std::string* out = nullptr) {
    return RunCommand(std::string(ORVANTA_CLI) + " " + args + " 2>&1", out);
}

struct Scenario {
    const char* name;
    std::string lsCommand;       // before the image
    std::string extractCommand;  // before the image; " -d DEST" follows it
    std::string editArgs;        // after the image
    bool fat;
};

// What an image shows: its listing (dates left out: they name the minute)
// and every file's bytes after extraction.
struct View {
    std::string listing;
    std::map<std::string, Bytes> files;
    bool operator==(const View&) const = default;
};

View look(const Scenario& s, const std::string& image, const std::string& scratch, bool data = true) {
    View v;
    std::string out;
    EXPECT_EQ(cli(s.lsCommand + " " + ShellQuote(image), &out), 0) << out;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // Columns: kind, size, first sector or cluster, date, hidden, path.
        std::istringstream cols(line);
        std::string col;
        for (int i = 0; std::getline(cols, col, '\t'); ++i)
            if (i != 3) v.listing += col + "\t";
        v.listing += "\n";
    }
    if (!data) return v;
    std::filesystem::remove_all(scratch);
    EXPECT_EQ(cli(s.extractCommand + " " + ShellQuote(image) + " -d " + ShellQuote(scratch), &out), 0) << out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(scratch))
        if (e.is_regular_file()) v.files[e.path().lexically_relative(scratch).string()] = ReadFile(e.path().string());
    if (s.fat) {
        EXPECT_EQ(RunCommand("fsck.fat -n " + ShellQuote(image) + " >/dev/null 2>&1"), 0) << "fsck.fat";
    }
    return v;
}

// The most calls one thread makes of each kill point during the edit.
std::map<std::string, int> countCalls(const std::string& edit, const std::string& log) {
    std::string set;
    for (const char* c : kKillPoints) set += std::string(set.empty() ? "" : ",") + c;
    EXPECT_EQ(RunCommand("strace -E ASAN_OPTIONS=detect_leaks=0 -f -qq -o " + ShellQuote(log) + " -e trace=" + set + " " + edit + " >/dev/null 2>&1"),
              0);
    std::map<std::pair<std::string, std::string>, int> perThread;
    const Bytes text = ReadFile(log);
    std::istringstream in(std::string(text.begin(), text.end()));
    for (std::string line; std::getline(in, line);) {
        if (line.find("resumed>") != std::string::npos) continue;
        std::istringstream words(line);
        std::string pid, call;
        words >> pid >> call;
        call = call.substr(0, call.find('('));
        ++perThread[{pid, call}];
    }
    std::map<std::string, int> most;
    for (const auto& [key, n] : perThread) most[key.second] = std::max(most[key.second], n);
    return most;
}

class CrashSafeSave : public testing::TestWithParam<Scenario> {};

TEST_P(CrashSafeSave, AKillAtAnyWriteLeavesTheOldOrTheNewImage) {
    if (!HaveTool("strace") || (GetParam().fat && !HaveTool("fsck.fat"))) GTEST_SKIP() << "strace and fsck.fat needed";
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
    // Hundreds of killed saves: the optimised build runs them; under the
    // sanitizers they would only take CI's time.
    GTEST_SKIP() << "not under AddressSanitizer";
#endif
#endif
    const Scenario& s = GetParam();
    TempDir tmp;
    ASSERT_EQ(RunCommand("set -e; cd " + ShellQuote(tmp.path()) +
                         "; mkdir -p tree/sub; printf aaa > tree/a.txt; head -c 40000 /dev/urandom > tree/b.bin;"
                         " printf ccc > tree/sub/c.txt; head -c 90000 /dev/urandom > tree/d.bin;"
                         " head -c 30000 /dev/urandom > new.bin"),
              0);
    const std::string pristine = tmp.file("pristine"), image = tmp.file(s.fat ? "disk.img" : s.name),
                      scratch = tmp.file("x");
    std::string out;
    if (s.fat) {
        ASSERT_EQ(cli("fat create 1.44M " + ShellQuote(image), &out), 0) << out;
        ASSERT_EQ(cli("fat edit " + ShellQuote(image) + " --add " + ShellQuote(tmp.file("tree")) + "/a.txt --add " +
                          ShellQuote(tmp.file("tree/b.bin")) + " --add " + ShellQuote(tmp.file("tree/sub")) +
                          " --add " + ShellQuote(tmp.file("tree/d.bin")) + " --in-place",
                      &out),
                  0)
            << out;
    } else {
        ASSERT_EQ(cli("build --rockridge -o " + ShellQuote(tmp.file("built.iso")) + " " +
                          ShellQuote(tmp.file("tree")) + "/*",
                      &out),
                  0)
            << out;
        if (std::string(s.name).ends_with(".bin"))
            ASSERT_EQ(cli("convert iso2bin " + ShellQuote(tmp.file("built.iso")) + " " + ShellQuote(image), &out), 0)
                << out;
        else
            std::filesystem::copy_file(tmp.file("built.iso"), image);
    }
    std::filesystem::copy_file(image, pristine);
    auto restore = [&] { std::filesystem::copy_file(pristine, image, std::filesystem::copy_options::overwrite_existing); };
    const std::string edit = std::string(ORVANTA_CLI) + " " + (s.fat ? "fat edit " : "edit ") + ShellQuote(image) +
                             " --add " + ShellQuote(tmp.file("new.bin")) + " " + s.editArgs + " --in-place";

    const View before = look(s, image, scratch);
    const Bytes oldBytes = ReadFile(pristine);
    ASSERT_EQ(RunCommand(edit + " >/dev/null 2>&1"), 0);
    const View after = look(s, image, scratch);
    ASSERT_FALSE(before == after);
    ASSERT_FALSE(orv::platform::HostFileExists(orv::platform::UndoJournalPath(image)));
    restore();
    const std::map<std::string, int> calls = countCalls(edit, tmp.file("calls.log"));
    ASSERT_FALSE(calls.empty());

    int old = 0, done = 0;
    for (const auto& [call, count] : calls) {
        for (int n = 1; n <= count; ++n) {
            SCOPED_TRACE(call + " #" + std::to_string(n));
            restore();
            RunCommand("strace -E ASAN_OPTIONS=detect_leaks=0 -f -qq -o /dev/null -e trace=" + call + " -e inject=" + call +
                       ":signal=SIGKILL:when=" + std::to_string(n) + " " + edit + " >/dev/null 2>&1");
            look(s, image, scratch, false);  // the first open finishes or undoes the save
            EXPECT_FALSE(orv::platform::HostFileExists(orv::platform::UndoJournalPath(image)));
            // The old image comes back byte for byte; the new one carries
            // the time of its save, so it is compared by what it shows.
            if (ReadFile(image) == oldBytes) {
                ++old;
                continue;
            }
            const View now = look(s, image, scratch);
            if (now == after) ++done;
            else ADD_FAILURE() << "neither the old nor the new image:\n" << now.listing;
        }
    }
    // Kills early in the save leave the old image, kills after its end the new one.
    EXPECT_GT(old, 0);
    EXPECT_GT(done, 0);
}

TEST(CrashSafeSave, AnImageWhoseSaveCannotBeUndoneIsNotOpened) {
    TempDir tmp;
    WriteFile(tmp.file("f.txt"), Bytes(10, 'f'));
    std::string out;
    ASSERT_EQ(cli("build -o " + ShellQuote(tmp.file("i.iso")) + " " + ShellQuote(tmp.file("f.txt")), &out), 0) << out;
    ASSERT_EQ(cli("fat create 1.44M " + ShellQuote(tmp.file("f.img")), &out), 0) << out;
    for (const auto& [image, ls] : {std::pair {tmp.file("i.iso"), "ls"}, std::pair {tmp.file("f.img"), "fat ls"}}) {
        // Something that is no journal stands where the journal goes.
        std::filesystem::create_directory(orv::platform::UndoJournalPath(image));
        EXPECT_EQ(cli(std::string(ls) + " " + ShellQuote(image), &out), 1);
        EXPECT_NE(out.find("An interrupted save of '" + image + "' could not be undone"), std::string::npos) << out;
    }
}

// Adds a file, removes one and renames one.
INSTANTIATE_TEST_SUITE_P(
    Images, CrashSafeSave,
    testing::Values(Scenario {"plain.iso", "ls -R --tsv", "extract", "--rm /d.bin --rename /sub/c.txt renamed.txt",
                              false},
                    Scenario {"raw.bin", "ls -R --tsv", "extract", "--rm /d.bin --rename /sub/c.txt renamed.txt",
                              false},
                    Scenario {"floppy", "fat ls -R --tsv", "fat extract", "--rm /d.bin --rename /sub/c.txt renamed.txt",
                              true}),
    [](const testing::TestParamInfo<Scenario>& info) {
        std::string n = info.param.name;
        return n.substr(0, n.find('.'));
    });

}  // namespace
