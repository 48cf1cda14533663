// build and edit: images made and changed from the command line.
#include <gtest/gtest.h>

#include "common/Fixtures.h"
#include "platform/HostFile.h"

using namespace orv::test;

namespace {

// 2>&1 puts error messages such as "kept the existing" into out.
int cli(const std::string& args, std::string* out = nullptr) {
    return RunCommand(std::string(ORVANTA_CLI) + " " + args + " 2>&1", out);
}

// Uses EXPECT so the listing is returned for later checks even when ls fails.
std::string listing(const std::string& image) {
    std::string out;
    EXPECT_EQ(cli("ls -R --tsv " + ShellQuote(image), &out), 0) << out;
    return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// The docs folder keeps its own name in the image (/docs/sub/b.txt), while c.txt lands at the
// root.
TEST(CliWrite, BuildThenEditWithEveryOperation) {
    TempDir tmp;
    ASSERT_EQ(RunCommand("set -e; cd " + ShellQuote(tmp.path()) + "; mkdir -p docs/sub; echo a > docs/a.txt;"
                         " echo b > docs/sub/b.txt; echo c > c.txt; echo d > d.txt"),
              0);
    const std::string img = tmp.file("out.iso"), edited = tmp.file("edited.iso");
    std::string out;
    ASSERT_EQ(cli("build -o " + ShellQuote(img) + " --label PHOTOS --rockridge " + ShellQuote(tmp.file("docs")) + " " +
                  ShellQuote(tmp.file("c.txt")), &out), 0) << out;
    ASSERT_EQ(cli("info " + ShellQuote(img), &out), 0);
    EXPECT_TRUE(has(out, "label: PHOTOS\n")) << out;
    EXPECT_TRUE(has(out, "rockridge: yes\n")) << out;
    std::string ls = listing(img);
    EXPECT_TRUE(has(ls, "\t/docs/sub/b.txt\n")) << ls;

    // The operations run in the order given: --move names /see.txt, the name --rename has just
    // given to c.txt. A path=dest argument to --add puts the file in dest.
    ASSERT_EQ(cli("edit " + ShellQuote(img) + " --add " + ShellQuote(tmp.file("d.txt")) + "=/docs/sub" +
                  " --mkdir /new --rename /c.txt see.txt --move /see.txt /new --copy /docs/a.txt /new" +
                  " --rm /docs/sub/b.txt --hide /docs/a.txt --label EDITED -o " + ShellQuote(edited), &out),
              0) << out;
    ls = listing(edited);
    // A hidden entry's listing line starts with h before the tab.
    for (const char* line : {"\t/docs/sub/d.txt\n", "\t/new/see.txt\n", "\t/new/a.txt\n", "h\t/docs/a.txt\n"})
        EXPECT_TRUE(has(ls, line)) << line << ls;
    EXPECT_FALSE(has(ls, "b.txt")) << ls;
    EXPECT_FALSE(has(ls, "\t/c.txt")) << ls;
    ASSERT_EQ(cli("info " + ShellQuote(edited), &out), 0);
    EXPECT_TRUE(has(out, "label: EDITED\n")) << out;

    // In place; a conflict keeps the existing item unless --overwrite.
    ASSERT_EQ(cli("edit " + ShellQuote(edited) + " --add " + ShellQuote(tmp.file("c.txt")) + "=/new --in-place", &out), 0);
    // d.txt already exists in /docs/sub, so the edit keeps the old entry, says so and still exits
    // with 0.
    ASSERT_EQ(cli("edit " + ShellQuote(edited) + " --add " + ShellQuote(tmp.file("d.txt")) + "=/docs/sub --in-place", &out), 0);
    EXPECT_TRUE(has(out, "kept the existing")) << out;
    ls = listing(edited);
    EXPECT_TRUE(has(ls, "\t/new/c.txt\n")) << ls;
}

// Every failed edit must leave the source image unchanged and must not create x.iso. Missing,
// doubled or unknown output options are usage errors with status 2. An operation that cannot
// apply, such as renaming to a path, moving into itself, making a folder over a file or using
// level 7, fails with 1.
TEST(CliWrite, FailuresSaveNothing) {
    TempDir tmp;
    WriteFile(tmp.file("f.txt"), Bytes(10, 'f'));
    const std::string img = tmp.file("i.iso");
    ASSERT_EQ(cli("build -o " + ShellQuote(img) + " " + ShellQuote(tmp.file("f.txt"))), 0);
    Bytes before = ReadFile(img);
    struct Case { std::string args; int status; };
    const Case cases[] = {
        {"--rm /nothing -o " + ShellQuote(tmp.file("x.iso")), 1},
        {"--rename /f.txt a/b -o " + ShellQuote(tmp.file("x.iso")), 1},
        {"--move /f.txt /f.txt --in-place", 1},
        {"--mkdir /f.txt --in-place", 1},
        {"--rm /f.txt", 2},                                   // neither -o nor --in-place
        {"--rm /f.txt -o a.iso --in-place", 2},
        {"--level 7 --in-place", 1},
        {"--bogus --in-place", 2},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(cli("edit " + ShellQuote(img) + " " + c.args, &out), c.status) << c.args << "\n" << out;
    }
    EXPECT_FALSE(orv::platform::HostFileExists(tmp.file("x.iso")));
    EXPECT_EQ(ReadFile(img), before);
    // build without -o is a usage error, and a missing input file is a failure with status 1.
    EXPECT_EQ(cli("build " + ShellQuote(tmp.file("f.txt"))), 2) << "no -o";
    EXPECT_EQ(cli("build -o " + ShellQuote(tmp.file("y.iso")) + " " + ShellQuote(tmp.file("missing"))), 1);
}

TEST(CliWrite, BootOptionsInfoAndExtract) {
    TempDir tmp;
    // 1474560 bytes is the size of a 1.44 MB floppy, which info reports as boot_emulation 1.44.
    WriteFile(tmp.file("boot.img"), Bytes(1474560, 0x42));
    WriteFile(tmp.file("f.txt"), Bytes(3, 'f'));
    const std::string img = tmp.file("boot.iso");
    std::string out;
    ASSERT_EQ(cli("build -o " + ShellQuote(img) + " --boot " + ShellQuote(tmp.file("boot.img")) + " " +
                  ShellQuote(tmp.file("f.txt")), &out), 0) << out;
    ASSERT_EQ(cli("info " + ShellQuote(img), &out), 0);
    for (const char* line : {"bootable: yes\n", "boot_emulation: 1.44\n", "boot_image_size: 1474560\n"})
        EXPECT_TRUE(has(out, line)) << line << out;
    ASSERT_EQ(cli("boot extract " + ShellQuote(img) + " " + ShellQuote(tmp.file("back.img"))), 0);
    EXPECT_EQ(ReadFile(tmp.file("back.img")), Bytes(1474560, 0x42));
    // After --boot-clear, boot extract fails with status 1 and prints "Not found bootable
    // volume!".
    ASSERT_EQ(cli("edit " + ShellQuote(img) + " --boot-clear --in-place", &out), 0) << out;
    ASSERT_EQ(cli("info " + ShellQuote(img), &out), 0);
    EXPECT_TRUE(has(out, "bootable: no\n")) << out;
    EXPECT_EQ(cli("boot extract " + ShellQuote(img) + " " + ShellQuote(tmp.file("none.img")), &out), 1);
    EXPECT_TRUE(has(out, "Not found bootable volume!")) << out;
    // --boot-emulation given without --boot is a usage error.
    EXPECT_EQ(cli("build -o x.iso --boot-emulation floppy " + ShellQuote(tmp.file("f.txt"))), 2);

    // A floppy drive stood in for by a file.
    ASSERT_EQ(cli("floppy write " + ShellQuote(tmp.file("boot.img")) + " " + ShellQuote(tmp.file("fd0"))), 1)
        << "no such drive";
    WriteFile(tmp.file("fd0"), Bytes(1474560, 0));
    ASSERT_EQ(cli("floppy write " + ShellQuote(tmp.file("boot.img")) + " " + ShellQuote(tmp.file("fd0"))), 0);
    ASSERT_EQ(cli("floppy read " + ShellQuote(tmp.file("fd0")) + " " + ShellQuote(tmp.file("read.img"))), 0);
    EXPECT_EQ(ReadFile(tmp.file("read.img")), Bytes(1474560, 0x42));
}

TEST(CliWrite, EditOfAnImageCutShortFailsAndWritesNothing) {
    TempDir tmp;
    ASSERT_EQ(RunCommand("set -e; mkdir -p " + ShellQuote(tmp.file("src/sub")) + "; head -c 300000 /dev/urandom > " +
                         ShellQuote(tmp.file("src/sub/big.bin"))),
              0);
    const std::string whole = tmp.file("whole.iso"), cut = tmp.file("cut.iso"), out = tmp.file("out.iso");
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -J -o " + ShellQuote(whole) + " " + ShellQuote(tmp.file("src")) +
                         " 2>/dev/null"),
              0);
    std::string text;
    ASSERT_EQ(RunCommand("isoinfo -R -l -i " + ShellQuote(whole) + " | grep big.bin", &text), 0);
    // isoinfo prints the extent inside brackets, so the number after '[' is big.bin's first
    // sector.
    const std::size_t lba = std::stoul(text.substr(text.find('[') + 1));
    Bytes image = ReadFile(whole);
    // Cutting at lba * 2048 + 100000 keeps only the first 100000 of big.bin's 300000 bytes.
    image.resize(lba * 2048 + 100000);
    WriteFile(cut, image);
    // The edit fails with status 1, names the file it could not read and writes no output image.
    EXPECT_EQ(cli("edit " + ShellQuote(cut) + " --mkdir /new -o " + ShellQuote(out), &text), 1);
    EXPECT_TRUE(has(text, "/sub/big.bin: Fail to read the ISO file")) << text;
    EXPECT_FALSE(orv::platform::HostFileExists(out));
}
