/*
 * Tests the registry of paths that are removed on cleanup. Temporary files made through
 * HostFolder::createTempFile or MakeHostTempFileIn are registered when created. Renaming or
 * removing them through the host wrappers takes them off the registry, and RemoveCleanupPaths
 * deletes whatever is still listed. The second test runs in a forked child: it installs the
 * handlers, registers paths and raises a terminating signal, and the parent then checks how the
 * child ended and which files are left.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "common/Fixtures.h"
#include "platform/HostCleanup.h"
#include "platform/HostFile.h"
#include "platform/HostFolder.h"
#include "platform/HostSystem.h"

using namespace orv::platform;
using orv::test::TempDir;

TEST(HostCleanup, TemporaryFilesAreRegisteredUntilRenamedOrRemoved) {
    TempDir tmp;
    const std::size_t before = CleanupPathCount();
    auto folder = HostFolder::Open(tmp.path());
    ASSERT_TRUE(folder);
    std::string kept, dropped;
    ASSERT_TRUE(folder->createTempFile(".part-", kept));
    ASSERT_TRUE(folder->createTempFile(".part-", dropped));
    const std::string save = MakeHostTempFileIn(tmp.path(), ".save-");
    ASSERT_FALSE(save.empty());
    // Counts are taken relative to the starting count, so entries that earlier tests in the same
    // process left registered do not matter.
    EXPECT_EQ(CleanupPathCount(), before + 3);

    EXPECT_TRUE(folder->renameEntry(kept, "done"));
    EXPECT_TRUE(folder->removeFile(dropped));
    EXPECT_TRUE(HostRenameFile(save, tmp.file("saved")));
    EXPECT_EQ(CleanupPathCount(), before);

    std::string left;
    ASSERT_TRUE(folder->createTempFile(".part-", left));
    RemoveCleanupPaths();
    // After RemoveCleanupPaths the count is zero outright: every listed path is deleted and the
    // registry emptied, not just the ones this test added.
    EXPECT_EQ(CleanupPathCount(), 0u);
    EXPECT_FALSE(HostFileExists(tmp.file(left)));
    // "done" survives because renaming `kept` took it off the registry first.
    EXPECT_TRUE(HostFileExists(tmp.file("done")));
}

TEST(HostCleanup, ATerminatingSignalRemovesRegisteredFilesAndEndsTheProcess) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir tmp;
        const std::string part = tmp.file(".part"), relative = ".rel-part", other = tmp.file("keep");
        // `other` is a control file that is never registered; it must outlive the signal.
        for (const auto& p : {part, tmp.file(relative), other}) ASSERT_TRUE(CreateHostFileExclusive(p));
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A relative path is held as it was meant when registered.
            if (::chdir(tmp.path().c_str()) != 0) ::_exit(3);
            InstallCleanupHandlers();
            bool ok = RegisterCleanupPath(part) && RegisterCleanupPath(relative);
            // Leaving the folder after registering means the relative path is only found again if
            // registration fixed which file it meant. Exit code 3 marks a failed setup step.
            if (::chdir("/") != 0 || !ok) ::_exit(3);
            ::raise(signal);
            ::_exit(4);  // not reached when the signal ends the process
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Dying by the signal rather than exiting shows the handler let the signal end the process
        // once cleanup was done; an exit with 3 or 4 fails here.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_FALSE(HostFileExists(part));
        EXPECT_FALSE(HostFileExists(tmp.file(relative)));
        EXPECT_TRUE(HostFileExists(other));
    }
}
