// What the command line reads from damaged or unusual images, and what it
// writes it reads back whole: large boot images, deep folders, folders
// and data the image no longer holds.
#include <gtest/gtest.h>

#include "common/Fixtures.h"

using namespace orv::test;

namespace {

// The output of this run only (RunCommand appends).
int cli(const std::string& args, std::string* out = nullptr) {
    if (out) out->clear();
    return RunCommand(std::string(ORVANTA_CLI) + " " + args + " 2>&1", out);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// A no-emulation boot image of 40 MiB: the catalog's 16-bit count of
// 512-byte sectors holds at most 32 MiB of it.
TEST(CliReadBack, BootImagesOver32MiBStayWhole) {
    ASSERT_TRUE(HaveTool("xorriso"));
    TempDir tmp;
    const std::string tree = tmp.file("tree"), big = tmp.file("tree/big.img"), img = tmp.file("x.iso");
    ASSERT_EQ(RunCommand("set -e; mkdir " + ShellQuote(tree) + "; truncate -s 40M " + ShellQuote(big) +
                         "; printf head | dd of=" + ShellQuote(big) + " conv=notrunc 2>/dev/null"
                         "; printf tail | dd of=" + ShellQuote(big) + " bs=1 seek=41943036 conv=notrunc 2>/dev/null"
                         "; echo hi > " + ShellQuote(tree + "/a.txt")),
              0);
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -b big.img -no-emul-boot -o " + ShellQuote(img) + " " +
                         ShellQuote(tree) + " >/dev/null 2>&1"),
              0);
    // The boot file leaves the tree, then the image is saved twice more,
    // once with a boot image loaded from the file.
    const std::string noFile = tmp.file("nofile.iso"), again = tmp.file("again.iso"), loaded = tmp.file("loaded.iso"),
                      reloaded = tmp.file("reloaded.iso");
    std::string out;
    ASSERT_EQ(cli("edit " + ShellQuote(img) + " --rm /big.img -o " + ShellQuote(noFile), &out), 0) << out;
    ASSERT_EQ(cli("edit " + ShellQuote(noFile) + " --mkdir /X -o " + ShellQuote(again), &out), 0) << out;
    ASSERT_EQ(cli("edit " + ShellQuote(again) + " --rm /a.txt --boot " + ShellQuote(big) + " -o " + ShellQuote(loaded),
                  &out),
              0)
        << out;
    ASSERT_EQ(cli("edit " + ShellQuote(loaded) + " --mkdir /Y -o " + ShellQuote(reloaded), &out), 0) << out;
    for (const std::string& image : {img, noFile, again, loaded, reloaded}) {
        SCOPED_TRACE(image);
        const std::string back = tmp.file("back.img");
        ASSERT_EQ(cli("boot extract " + ShellQuote(image) + " " + ShellQuote(back), &out), 0) << out;
        EXPECT_EQ(RunCommand("cmp " + ShellQuote(big) + " " + ShellQuote(back)), 0);
        EXPECT_EQ(cli("info " + ShellQuote(image), &out), 0);
        EXPECT_TRUE(has(out, "boot_image_size: 41943040")) << out;
        RunCommand("rm -f " + ShellQuote(back));
    }
}

// build and fat edit refuse folders nested deeper than the image is read
// back, saying why; one level less is written and read whole.
TEST(CliReadBack, FolderNestingIsRefusedWhereItWouldNotReadBack) {
    TempDir tmp;
    struct Case {
        const char* what;
        int levels;      // nested folders written
        std::string make;  // command, {in} and {out} replaced
        std::string list;  // listing command of {out}
    };
    const Case cases[] = {
        {"ISO", 512, "build -o {out} {in}", "ls -R {out}"},
        {"FAT", 256, "fat edit {img} --add {in} -o {out}", "fat ls -R {out}"},
    };
    ASSERT_EQ(cli("fat create 1.44M " + ShellQuote(tmp.file("blank.img"))), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int levels : {c.levels, c.levels + 1}) {
            std::string top = tmp.file(std::string(c.what) + std::to_string(levels)), path = top + "/d";
            for (int i = 1; i < levels; ++i) path += "/d";
            ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(path)), 0);
            auto fill = [&](std::string cmd) {
                for (auto [key, value] : {std::pair<std::string, std::string>{"{in}", top + "/d"},
                                          {"{out}", top + ".out"}, {"{img}", tmp.file("blank.img")}})
                    if (auto at = cmd.find(key); at != std::string::npos) cmd.replace(at, key.size(), ShellQuote(value));
                return cmd;
            };
            std::string out;
            if (levels > c.levels) {
                EXPECT_EQ(cli(fill(c.make), &out), 1);
                EXPECT_TRUE(has(out, "folder nesting is too deep")) << out;
                continue;
            }
            ASSERT_EQ(cli(fill(c.make), &out), 0) << out;
            ASSERT_EQ(cli(fill(c.list), &out), 0) << out;
            std::size_t deepest = 0;
            for (std::size_t at = 0; (at = out.find("/d", at)) != std::string::npos; ++at) {
                std::size_t n = 0;
                while (out.compare(at + 2 * n, 2, "/d") == 0) ++n;
                deepest = std::max(deepest, n);
                at += 2 * n - 1;
            }
            EXPECT_EQ(deepest, std::size_t(levels));
        }
    }
}

// A folder the image no longer holds (its extent lies past the end) and a
// file whose data is gone: ls, extract and search name them and end with
// 1; edit refuses to save what would drop the folder until the folder that
// held it is deleted.
TEST(CliReadBack, WhatCannotBeReadIsNamedAndNeverSavedAway) {
    ASSERT_TRUE(HaveTool("xorriso"));
    TempDir tmp;
    const std::string tree = tmp.file("tree"), img = tmp.file("x.iso");
    ASSERT_EQ(RunCommand("set -e; mkdir -p " + ShellQuote(tree + "/keep/lost") + " " + ShellQuote(tree + "/other") +
                         "; echo key > " + ShellQuote(tree + "/keep/lost/f.txt") + "; echo key > " +
                         ShellQuote(tree + "/other/a.txt")),
              0);
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -o " + ShellQuote(img) + " " + ShellQuote(tree) +
                         " >/dev/null 2>&1"),
              0);
    // Point the primary record of LOST (Rock Ridge shows it as "lost") far
    // beyond the image, in both byte orders.
    Bytes image = ReadFile(img);
    const std::string id = "LOST";
    bool patched = false;
    for (std::size_t at = 0; at + 40 < image.size() && !patched; ++at) {
        if (image[at] != 4 || std::string(image.begin() + at + 1, image.begin() + at + 5) != id || at < 32) continue;
        std::size_t rec = at - 32;
        if (!(image[rec + 25] & 2)) continue;
        const std::uint32_t far = 0x00F00000;
        for (int i = 0; i < 4; ++i) {
            image[rec + 2 + i] = std::uint8_t(far >> (8 * i));
            image[rec + 9 - i] = std::uint8_t(far >> (8 * i));
        }
        patched = true;
    }
    ASSERT_TRUE(patched);
    WriteFile(img, image);
    const std::string q = ShellQuote(img);
    std::string out;
    EXPECT_EQ(cli("ls -R " + q, &out), 1);
    EXPECT_TRUE(has(out, "/keep/lost: could not be read")) << out;
    EXPECT_TRUE(has(out, "/other/a.txt")) << out;
    EXPECT_EQ(cli("ls " + q, &out), 0) << "the root's own entries are whole: " << out;
    EXPECT_EQ(cli("extract " + q + " -d " + ShellQuote(tmp.file("dest")), &out), 1);
    EXPECT_TRUE(has(out, "/keep/lost: could not be read")) << out;
    EXPECT_EQ(RunCommand("test -f " + ShellQuote(tmp.file("dest/other/a.txt"))), 0);
    EXPECT_EQ(cli("search --text key " + q, &out), 1);
    EXPECT_TRUE(has(out, "/other/a.txt")) << out;
    EXPECT_TRUE(has(out, "/keep/lost: could not be read")) << out;
    // Saving would drop LOST for good: refused, naming it; nothing written.
    const Bytes before = ReadFile(img);
    EXPECT_EQ(cli("edit " + q + " --mkdir /NEW -o " + ShellQuote(tmp.file("out.iso")), &out), 1);
    EXPECT_TRUE(has(out, "/keep/lost")) << out;
    EXPECT_TRUE(has(out, "could not be read, so saving would lose it")) << out;
    EXPECT_NE(RunCommand("test -e " + ShellQuote(tmp.file("out.iso"))), 0);
    EXPECT_EQ(cli("edit " + q + " --mkdir /NEW --in-place", &out), 1);
    EXPECT_TRUE(has(out, "/keep/lost")) << out;
    EXPECT_EQ(ReadFile(img), before);
    // Once the user deletes it, or the folder that held it, the rest saves.
    for (const char* rm : {"/keep/lost", "/keep"}) {
        SCOPED_TRACE(rm);
        const std::string saved = tmp.file(std::string(rm) == "/keep" ? "without-keep.iso" : "without-lost.iso");
        ASSERT_EQ(cli("edit " + q + " --rm " + rm + " -o " + ShellQuote(saved), &out), 0) << out;
        EXPECT_EQ(cli("ls -R " + ShellQuote(saved), &out), 0) << out;
        EXPECT_TRUE(has(out, "/other/a.txt")) << out;
        EXPECT_EQ(has(out, "/keep/"), std::string(rm) == "/keep/lost") << out;
    }
}

// search --text names a file whose data the image no longer holds.
TEST(CliReadBack, SearchNamesDataItCannotRead) {
    ASSERT_TRUE(HaveTool("xorriso"));
    TempDir tmp;
    const std::string tree = tmp.file("tree"), img = tmp.file("x.iso");
    ASSERT_EQ(RunCommand("set -e; mkdir " + ShellQuote(tree) + "; echo key > " + ShellQuote(tree + "/a.txt") +
                         "; head -c 100000 /dev/zero > " + ShellQuote(tree + "/z.bin")),
              0);
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet --sort-weight -10 /z.bin -o " + ShellQuote(img) + " " +
                         ShellQuote(tree) + " >/dev/null 2>&1"),
              0);
    std::string out;
    ASSERT_EQ(cli("ls --tsv " + ShellQuote(img) + " /z.bin", &out), 0) << out;
    const std::size_t tab = out.find('\t', 2);
    const unsigned long extent = std::stoul(out.substr(tab + 1));
    ASSERT_EQ(RunCommand("truncate -s " + std::to_string(extent * 2048 + 2048) + " " + ShellQuote(img)), 0);
    EXPECT_EQ(cli("search --text key " + ShellQuote(img), &out), 1);
    EXPECT_TRUE(has(out, "/a.txt")) << out;
    EXPECT_TRUE(has(out, "/z.bin: could not be read")) << out;
}
