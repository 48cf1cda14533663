/*
 * Tests the host file and folder layer. It covers OpenHostFile's mode strings, positional reads
 * and writes beyond 4 GiB, scatter reads and copyTo with short ends. It also covers time
 * conversion, free space, file times and folder removal, and folder listings with each entry's
 * size, kind, link flag and full mode bits. Each test works in its own TempDir.
 */
#include <gtest/gtest.h>

#include "common/Fixtures.h"
#include "platform/HostDir.h"
#include "platform/HostFile.h"
#include "platform/HostSystem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace orv::platform;
using orv::test::TempDir;

TEST(OpenHostFile, ModeTable) {
    TempDir dir;
    const std::string existing = dir.file("existing");
    const std::string missing = dir.file("missing");
    orv::test::WriteFile(existing, {1, 2, 3, 4});

    // Each row says whether the mode opens the existing file, whether it creates a missing one,
    // whether a one-byte write then succeeds, and the length the existing 4-byte file has once
    // opened.
    struct Case { const char* mode; bool opensExisting; bool createsMissing; bool writable; std::uint64_t lengthAfter; };
    // As asserted: "RB" behaves like "rb", "a+" opens without truncating but does not create, only
    // "wb" creates and truncates to 0, and modes without "b" or an empty mode are refused.
    const Case cases[] = {
        {"rb", true, false, false, 4}, {"RB", true, false, false, 4},
        {"rb+", true, false, true, 4}, {"a+", true, false, true, 4},
        {"wb", true, true, true, 0},   {"w", false, false, false, 4},
        {"r", false, false, false, 4}, {"", false, false, false, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Rewritten each round, because "wb" truncates it and writable modes change byte 0.
        orv::test::WriteFile(existing, {1, 2, 3, 4});
        auto f = OpenHostFile(existing, c.mode);
        ASSERT_EQ(f != nullptr, c.opensExisting);
        if (f) {
            EXPECT_EQ(f->length(), c.lengthAfter);
            std::uint8_t b = 9;
            // A one-byte write at offset 0 must return 1 exactly when the mode allows writing.
            EXPECT_EQ(f->writeAt(0, &b, 1) == 1, c.writable);
        }
        f.reset();
        // Removed first so a file that "wb" created in an earlier round cannot make a later mode
        // look as if it created it.
        HostRemoveFile(missing);
        EXPECT_EQ(OpenHostFile(missing, c.mode) != nullptr, c.createsMissing);
    }
    EXPECT_EQ(OpenHostFile(dir.path(), "rb"), nullptr) << "a folder is not a file";
}

TEST(HostFile, LargeOffsetsAndShortReads) {
    TempDir dir;
    auto f = OpenHostFile(dir.file("sparse"), "wb");
    ASSERT_TRUE(f);
    // 5 << 30 = 5 368 709 120, which does not fit in 32 bits, so any truncated offset would land
    // elsewhere.
    const std::uint64_t far = 5ull << 30;  // beyond 4 GiB
    std::uint8_t data[3] = {7, 8, 9};
    ASSERT_EQ(f->writeAt(far, data, 3), 3u);
    // The length follows the last written byte; the 5 GiB in front are never written.
    EXPECT_EQ(f->length(), far + 3);
    std::uint8_t back[8] = {};
    // Eight bytes are asked for at far + 1, but only far + 1 and far + 2 exist, so the read
    // returns 2.
    EXPECT_EQ(f->readAt(far + 1, back, 8), 2u);
    EXPECT_EQ(back[0], 8);
    EXPECT_EQ(back[1], 9);
}

TEST(HostFile, ScatterReadSpreadsPiecesAndStopsAtTheEnd) {
    TempDir dir;
    // More pieces than one host transfer takes, the file ending inside one.
    constexpr std::size_t kPiece = 3, kStride = 7, kPieces = 2500;
    // 3 × 2500 − 2 = 7498 bytes: 2499 full pieces and a last piece holding only 1 of its 3 bytes.
    std::vector<std::uint8_t> data(kPiece * kPieces - 2);
    // The pattern cycles through values, so a byte put in the wrong piece or place shows up.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 1);
    auto f = OpenHostFile(dir.file("data"), "wb");
    ASSERT_TRUE(f);
    ASSERT_EQ(f->writeAt(5, data.data(), data.size()), data.size());
    std::vector<std::uint8_t> spread(kStride * kPieces, 0xEE);
    // The result counts bytes read, 7498, not pieces or the span of the spread buffer.
    EXPECT_EQ(f->readScatterAt(5, spread.data(), kPiece, kStride, kPieces), data.size());
    for (std::size_t i = 0; i < kPieces * kStride; ++i) {
        // Example: i = 15 is piece 2, byte 1 within it, so it must hold data[2 × 3 + 1] = data[7].
        // Bytes 3 to 6 of each stride keep 0xEE.
        std::size_t piece = i / kStride, within = i % kStride, at = piece * kPiece + within;
        std::uint8_t want = within < kPiece && at < data.size() ? data[at] : 0xEE;
        ASSERT_EQ(spread[i], want) << "byte " << i;
    }
}

TEST(HostSystem, TimeRoundTripAndFolders) {
    UtcTime t = UtcFromUnix(1105878840);  // 2005-01-16 12:34 UTC
    EXPECT_EQ(t.year, 2005);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 16);
    EXPECT_EQ(t.hour, 12);
    EXPECT_EQ(t.minute, 34);
    EXPECT_EQ(UnixFromUtc(t), 1105878840);

    TempDir dir;
    // The test only requires a value other than UINT64_MAX.
    EXPECT_NE(HostFreeSpace(dir.path()), UINT64_MAX);
    ASSERT_TRUE(MakeHostDirectory(dir.file("a")));
    orv::test::WriteFile(dir.file("a/f"), {1});
    // The file time set here must come back unchanged as the listed entry's mtime.
    ASSERT_TRUE(SetHostFileTime(dir.file("a/f"), 1105878840));
    std::vector<HostDirEntry> entries;
    ASSERT_TRUE(ListHostDirectory(dir.file("a"), entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "f");
    EXPECT_EQ(entries[0].mtime, 1105878840);
    // The folder still holds a file, so RemoveHostTree must delete its contents too.
    EXPECT_TRUE(RemoveHostTree(dir.file("a")));
    EXPECT_FALSE(HostIsDirectory(dir.file("a")));
}

TEST(HostDir, LongListingsCarryEachEntrysOwnInformation) {
    // Long listings read the entries' information on two threads; every
    // entry must still get its own size, kind and link flag.
    orv::test::TempDir dir;
    const std::string root = dir.file("list");
    ASSERT_TRUE(orv::platform::MakeHostDirectory(root));
    // Sizes 0 to 36 repeat, so entries next to each other differ in size and a mix-up shows.
    for (int i = 0; i < 700; ++i)
        orv::test::WriteFile(root + "/f" + std::to_string(i), orv::test::Bytes(static_cast<std::size_t>(i % 37), 1));
    ASSERT_TRUE(orv::platform::MakeHostDirectory(root + "/sub"));
    // The link's own text "f36" is 3 bytes long, so a size of 36 shows that the listed size is the
    // target's.
    ASSERT_EQ(::symlink("f36", (root + "/to-file").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (root + "/to-folder").c_str()), 0);

    std::vector<orv::platform::HostDirEntry> entries;
    ASSERT_TRUE(orv::platform::ListHostDirectory(root, entries));
    // 700 files, the folder and two links.
    ASSERT_EQ(entries.size(), 703u);
    for (const auto& e : entries) {
        if (e.name == "sub") {
            EXPECT_TRUE(e.isDirectory);
        } else if (e.name == "to-file") {
            EXPECT_TRUE(e.isSymlink);
            EXPECT_EQ(e.size, 36u);
        } else if (e.name == "to-folder") {
            EXPECT_TRUE(e.isSymlink);
            // A link to a folder is reported as a link, not as a folder.
            EXPECT_FALSE(e.isDirectory);
        } else {
            ASSERT_EQ(e.name[0], 'f');
            EXPECT_FALSE(e.isDirectory || e.isSymlink) << e.name;
            // The expected size comes from the name: "f123" must be 123 % 37 = 12 bytes.
            EXPECT_EQ(e.size, static_cast<std::uint64_t>(std::stoi(e.name.substr(1)) % 37)) << e.name;
        }
    }
    // A folder that does not exist makes the listing fail.
    EXPECT_FALSE(orv::platform::ListHostDirectory(root + "/missing", entries));
}

TEST(HostDir, EntriesCarryTypeAndPermissionBits) {
    orv::test::TempDir dir;
    const std::string root = dir.file("modes");
    ASSERT_TRUE(orv::platform::MakeHostDirectory(root));
    struct Case { const char* name; bool folder; std::uint32_t mode; };
    // The modes hold POSIX type bits (0100000 file, 0040000 folder) on top of permissions, with
    // setuid on "tool" and setgid on "shared".
    const Case cases[] = {{"private", false, 0100600}, {"tool", false, 0104755}, {"shared", true, 0042775},
                          {"locked", true, 0040700}};
    for (const Case& c : cases) {
        const std::string p = root + "/" + c.name;
        if (c.folder) ASSERT_TRUE(orv::platform::MakeHostDirectory(p));
        else orv::test::WriteFile(p, {1});
        // chmod takes only the permission and special bits, so the type bits are masked off here
        // and must come back from the listing.
        ASSERT_EQ(::chmod(p.c_str(), c.mode & 07777), 0);
    }
    ASSERT_EQ(::symlink("private", (root + "/link").c_str()), 0);
    std::vector<orv::platform::HostDirEntry> entries;
    ASSERT_TRUE(orv::platform::ListHostDirectory(root, entries));
    // Four entries and the link.
    ASSERT_EQ(entries.size(), 5u);
    for (const auto& e : entries) {
        if (e.name == "link") {
            // The listing reports the link itself (type 0120000), not the file it points to.
            EXPECT_EQ(e.mode & 0170000, 0120000u) << "the link itself";
            continue;
        }
        const Case& c = *std::find_if(std::begin(cases), std::end(cases), [&](const Case& k) { return e.name == k.name; });
        EXPECT_EQ(e.mode, c.mode) << e.name;
        orv::platform::HostDirEntry single;
        ASSERT_TRUE(orv::platform::StatHostPath(root + "/" + c.name, single));
        // StatHostPath on a single path must give the same full mode as the listing.
        EXPECT_EQ(single.mode, c.mode) << e.name;
    }
    orv::platform::HostDirEntry followed;
    // The third argument makes StatHostPath follow the link, giving the mode of "private".
    ASSERT_TRUE(orv::platform::StatHostPath(root + "/link", followed, true));
    EXPECT_EQ(followed.mode, 0100600u) << "what the link points to";
}

TEST(HostFile, CopyToKeepsOffsetsAndStopsAtTheEnd) {
    TempDir dir;
    orv::test::Bytes data(3 * 1024 * 1024 + 123);
    // Adding i / 4096 keeps the pattern from repeating every 256 bytes, so copies from a wrong
    // offset do not match by chance.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + i / 4096);
    orv::test::WriteFile(dir.file("src"), data);
    auto src = OpenHostFile(dir.file("src"), "rb");
    auto dst = OpenHostFile(dir.file("dst"), "wb");
    ASSERT_TRUE(src && dst);
    // A piece from the middle to an offset, then more than is left.
    EXPECT_EQ(src->copyTo(*dst, 1000, 10, 2 * 1024 * 1024), 2u * 1024 * 1024);
    // Only 50 bytes are left after data.size() − 50, so asking for 500 copies 50 and returns that.
    EXPECT_EQ(src->copyTo(*dst, data.size() - 50, 10 + 2 * 1024 * 1024, 500), 50u);
    // Closing is checked so a failure to finish writing shows here.
    ASSERT_TRUE(dst->close());
    orv::test::Bytes got = orv::test::ReadFile(dir.file("dst"));
    // 10 + 2 097 152 + 50 bytes: the second copy goes right after the first, and bytes 0 to 9 are
    // never written.
    ASSERT_EQ(got.size(), 10u + 2 * 1024 * 1024 + 50);
    EXPECT_TRUE(std::equal(got.begin() + 10, got.begin() + 10 + 2 * 1024 * 1024, data.begin() + 1000));
    EXPECT_TRUE(std::equal(got.end() - 50, got.end(), data.end() - 50));
}
