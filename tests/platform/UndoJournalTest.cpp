/*
 * Tests UndoJournal, which records what a save overwrites so that it can be undone. A save opens
 * the image "rb+" and calls Begin on it. Writes and truncates then go through the same HostFile,
 * and Commit closes the save. A forked child stops the save at each step without running
 * destructors. The parent checks that the journal is still on disk exactly when Commit was not
 * reached, and that RecoverInterruptedSave gives back either the old image or the finished one.
 * The second test covers rolling back when a journal is dropped, refusing a second Begin, and
 * ignoring a torn last record.
 */
#include <gtest/gtest.h>

#include "common/Fixtures.h"
#include "platform/HostFile.h"
#include "platform/UndoJournal.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace orv::test {
namespace {

Bytes Pattern(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    // Different seeds give different bytes, so each written region can be told apart from the old
    // image and from the others.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
    return b;
}

// The writes of one save: overlapping, repeated, beyond the old end, and a
// shortening at the end.
void RunSave(const std::string& image, int stopAfter) {
    auto file = platform::OpenHostFile(image, "rb+");
    ASSERT_TRUE(file);
    auto journal = platform::UndoJournal::Begin(image, *file, nullptr);
    ASSERT_TRUE(journal);
    const Bytes a = Pattern(10000, 1), b = Pattern(3000, 2), c = Pattern(5000, 3);
    struct Write { std::uint64_t at; const Bytes* data; };
    // Together the writes overlap, repeat a region, go past the old 32768-byte end (60000 + 5000)
    // and start at 0.
    const Write writes[] = {{100, &a}, {5000, &b}, {4000, &a}, {100, &c}, {60000, &c}, {0, &b}};
    int n = 0;
    for (const Write& w : writes) {
        // _exit skips destructors, so the journal's rollback on drop (see the second test) does
        // not run, as in a kill. stopAfter 0 to 5 stops before that write.
        if (n++ == stopAfter) _exit(0);  // killed: no commit, no rollback
        ASSERT_EQ(file->writeAt(w.at, w.data->data(), w.data->size()), w.data->size());
    }
    ASSERT_TRUE(file->truncate(20000));
    // Here n is 6: stop 6 ends after the truncate but before close and Commit, and stop 7
    // completes.
    if (stopAfter == n) _exit(0);
    ASSERT_TRUE(file->close());
    ASSERT_TRUE(journal->Commit());
}

TEST(UndoJournal, AnInterruptedSaveIsUndoneAndAFinishedOneKept) {
    TempDir dir;
    const std::string image = dir.file("disc.iso");
    const Bytes old = Pattern(32768, 9);
    // Stops 0 to 7 cover every point from before the first write to a committed save.
    for (int stop = 0; stop <= 7; ++stop) {
        SCOPED_TRACE(stop);
        WriteFile(image, old);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            RunSave(image, stop);
            // Assertion failures inside the child only reach the parent through this exit code.
            _exit(testing::Test::HasFailure() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A deliberate stop also exits with 0, so any other status means RunSave itself failed.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const bool finished = stop == 7;
        // Only a committed save removes the journal.
        EXPECT_EQ(platform::HostFileExists(platform::UndoJournalPath(image)), !finished);
        ASSERT_TRUE(platform::RecoverInterruptedSave(image));
        EXPECT_FALSE(platform::HostFileExists(platform::UndoJournalPath(image)));
        Bytes now = ReadFile(image);
        if (!finished) {
            EXPECT_TRUE(now == old);
        } else {
            ASSERT_EQ(now.size(), 20000u);
            const Bytes b = Pattern(3000, 2), c = Pattern(5000, 3);
            EXPECT_TRUE(std::equal(b.begin(), b.end(), now.begin()));
            // c was written at 100 and then b over 0 to 3000, so bytes 3000 to 5100 hold c[2900]
            // to c[4999].
            EXPECT_TRUE(std::equal(c.begin() + 3000 - 100, c.end(), now.begin() + 3000));
        }
    }
}

TEST(UndoJournal, AFailedSaveRollsBackAndATornRecordIsIgnored) {
    TempDir dir;
    const std::string image = dir.file("disc.iso");
    const Bytes old = Pattern(8192, 4);
    WriteFile(image, old);
    {
        auto file = platform::OpenHostFile(image, "rb+");
        auto journal = platform::UndoJournal::Begin(image, *file, nullptr);
        ASSERT_TRUE(journal);
        // A second save cannot start while the first one's journal is there.
        EXPECT_FALSE(platform::UndoJournal::Begin(image, *file, nullptr));
        const Bytes junk = Pattern(9000, 5);
        // 9000 bytes is longer than the 8192-byte image, so the rollback must also cut the length
        // back.
        ASSERT_EQ(file->writeAt(0, junk.data(), junk.size()), junk.size());
    }  // dropped without a commit
    // Dropping the journal without a Commit restored the image and removed the journal.
    EXPECT_TRUE(ReadFile(image) == old);
    EXPECT_FALSE(platform::HostFileExists(platform::UndoJournalPath(image)));

    // A record cut short never had its image write.
    auto file = platform::OpenHostFile(image, "rb+");
    auto journal = platform::UndoJournal::Begin(image, *file, nullptr);
    const Bytes one = Pattern(100, 6);
    ASSERT_EQ(file->writeAt(10, one.data(), one.size()), one.size());
    file->close();
    const std::string path = platform::UndoJournalPath(image);
    Bytes j = ReadFile(path);
    // Appended bytes form a record that ends before its contents, as a kill during a journal
    // append would leave it. The complete earlier record must still be undone.
    j.insert(j.end(), {'O', 'R', 'V', 'R', 'E', 'C', '0', '1', 0, 0});
    WriteFile(path, j);
    // The next open finds the journal as a killed save left it.
    ASSERT_TRUE(platform::RecoverInterruptedSave(image));
    EXPECT_TRUE(ReadFile(image) == old);
}

}  // namespace
}  // namespace orv::test
