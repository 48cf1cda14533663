// Extraction from the command line when things go wrong: unreadable files,
// full disks and file-size limits, Rock Ridge links and special files, FAT
// images with broken chains or overlong names.
#include <gtest/gtest.h>

#include "common/Fixtures.h"

using namespace orv::test;

namespace {

int cli(const std::string& args, std::string* out = nullptr) {
    return RunCommand(std::string(ORVANTA_CLI) + " " + args + " 2>&1", out);
}

// The command under `ulimit -f` (1 KiB blocks) with SIGXFSZ left as it is.
int limited(unsigned blocks, const std::string& args, std::string* out = nullptr) {
    return RunCommand("bash -c " + ShellQuote("ulimit -f " + std::to_string(blocks) + "; exec " + ORVANTA_CLI + " " +
                                              args) + " 2>&1",
                      out);
}

std::string names(const std::string& folder) {
    std::string out;
    RunCommand("cd " + ShellQuote(folder) + " && find . | sort | tr '\\n' ' '", &out);
    return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// a.txt, big.bin (300,000 bytes), c.txt, in an image made by xorriso, the
// big file's data last.
struct Sample {
    TempDir tmp;
    std::string tree = tmp.file("tree"), image = tmp.file("img.iso"), dest = tmp.file("dest");
    Sample() {
        RunCommand("set -e; mkdir -p " + ShellQuote(tree) + "; cd " + ShellQuote(tree) +
                   "; printf aaa > a.txt; head -c 300000 /dev/urandom > big.bin; printf ccc > c.txt");
        // The big file's data last in the image.
        RunCommand("xorriso -as mkisofs -quiet -R -J --sort-weight -10 /big.bin -o " + ShellQuote(image) + " " +
                   ShellQuote(tree) + " >/dev/null 2>&1");
    }
    // The extent of a node, from the listing.
    unsigned long extent(const std::string& path) {
        std::string out;
        cli("ls --tsv " + ShellQuote(image) + " " + path, &out);
        std::size_t tab = out.find('\t', 2);
        return std::stoul(out.substr(tab + 1));
    }
};

}  // namespace

// An image cut short inside a file: that file is reported with its path
// and reason, the others are extracted, nothing truncated is left, exit 1.
TEST(CliExtract, AnUnreadableFileIsReportedAndTheOthersExtracted) {
    Sample s;
    const unsigned long big = s.extent("/big.bin");
    const unsigned long last = std::max({big, s.extent("/a.txt"), s.extent("/c.txt")});
    ASSERT_EQ(last, big) << "the big file is expected last in the image";
    ASSERT_EQ(RunCommand("truncate -s " + std::to_string(big * 2048 + 100000) + " " + ShellQuote(s.image)), 0);
    std::string out;
    EXPECT_EQ(cli("extract " + ShellQuote(s.image) + " -d " + ShellQuote(s.dest), &out), 1);
    EXPECT_TRUE(has(out, "/big.bin: cannot be read")) << out;
    EXPECT_EQ(names(s.dest), ". ./a.txt ./c.txt ");
}

// Under `ulimit -f` the command is not killed: the write fails like on a
// full disk, and neither a truncated file nor a part file stays.
TEST(CliExtract, AFileSizeLimitFailsLikeAFullDisk) {
    Sample s;
    std::string out;
    RunCommand("mkdir -p " + ShellQuote(s.dest));
    EXPECT_EQ(limited(100, "extract " + ShellQuote(s.image) + " -d " + ShellQuote(s.dest), &out), 1) << out;
    EXPECT_TRUE(has(out, "/big.bin: cannot be written")) << out;
    EXPECT_FALSE(has(names(s.dest), "big.bin")) << names(s.dest);
    EXPECT_FALSE(has(names(s.dest), ".orvanta-part-")) << names(s.dest);

    EXPECT_EQ(limited(100, "convert iso2bin " + ShellQuote(s.image) + " " + ShellQuote(s.tmp.file("o.bin")), &out), 1)
        << out;
    EXPECT_FALSE(has(names(s.tmp.path()), "./o.")) << names(s.tmp.path());
}

TEST(CliExtract, BootExtractOnAFullDiskLeavesNoOutput) {
    TempDir tmp;
    RunCommand("mkdir -p " + ShellQuote(tmp.file("tree")) + " " + ShellQuote(tmp.file("out")) +
               " && head -c 4096 /dev/urandom > " + ShellQuote(tmp.file("tree/boot.img")));
    const std::string img = tmp.file("boot.iso");
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -b boot.img -no-emul-boot -boot-load-size 8 -o " +
                         ShellQuote(img) + " " + ShellQuote(tmp.file("tree")) + " >/dev/null 2>&1"),
              0);
    std::string out;
    EXPECT_EQ(limited(2, "boot extract " + ShellQuote(img) + " " + ShellQuote(tmp.file("out/b.img")), &out), 1)
        << out;
    EXPECT_EQ(names(tmp.file("out")), ". ");
    ASSERT_EQ(cli("boot extract " + ShellQuote(img) + " " + ShellQuote(tmp.file("out/b.img")), &out), 0) << out;
    EXPECT_EQ(ReadFile(tmp.file("out/b.img")), ReadFile(tmp.file("tree/boot.img")));
}

// Links show their target and special files their type letter; other lines
// keep their columns.
TEST(CliExtract, LsShowsLinksAndSpecialFiles) {
    TempDir tmp;
    const std::string tree = tmp.file("tree"), img = tmp.file("l.iso");
    RunCommand("set -e; mkdir -p " + ShellQuote(tree) + "; cd " + ShellQuote(tree) +
               "; printf x > plain; ln -s plain link; mkfifo pipe");
    // xorriso records a device file it is given as a device (PN).
    ASSERT_EQ(RunCommand("xorriso -outdev " + ShellQuote(img) + " -rockridge on -map " + ShellQuote(tree) +
                         " / -map /dev/null /null >/dev/null 2>&1"),
              0);
    std::string tsv, plain;
    ASSERT_EQ(cli("ls --tsv " + ShellQuote(img), &tsv), 0) << tsv;
    EXPECT_TRUE(has(tsv, "\t-\t/plain\n")) << tsv;
    EXPECT_TRUE(has(tsv, "\t-\t/link\tl\tplain\n")) << tsv;
    EXPECT_TRUE(has(tsv, "\t-\t/pipe\tp\n")) << tsv;
    EXPECT_TRUE(has(tsv, "\t-\t/null\tc\n")) << tsv;
    ASSERT_EQ(cli("ls " + ShellQuote(img), &plain), 0) << plain;
    EXPECT_TRUE(has(plain, "/link -> plain\n")) << plain;
    EXPECT_EQ(plain.find("l "), plain.rfind('\n', plain.find("/link")) + 1) << plain;
    EXPECT_EQ(plain.find("p "), plain.rfind('\n', plain.find("/pipe")) + 1) << plain;
    EXPECT_EQ(plain.find("c "), plain.rfind('\n', plain.find("/null")) + 1) << plain;

    std::string out;
    EXPECT_EQ(cli("extract " + ShellQuote(img) + " -d " + ShellQuote(tmp.file("dest")), &out), 0) << out;
    EXPECT_TRUE(has(out, "/pipe: left out: a FIFO")) << out;
    EXPECT_TRUE(has(out, "/null: left out: a character device")) << out;
    EXPECT_EQ(names(tmp.file("dest")), ". ./link ./plain ");
    RunCommand("readlink " + ShellQuote(tmp.file("dest/link")), &(out = ""));
    EXPECT_EQ(out, "plain\n");
}

namespace {

// A FAT image holding a.txt, big.bin (40,000 bytes) and c.txt, in that
// order, the big file's data last.
struct FatSample {
    TempDir tmp;
    std::string img = tmp.file("f.img"), dest = tmp.file("dest");
    FatSample() {
        RunCommand("set -e; cd " + ShellQuote(tmp.path()) +
                   "; printf aaa > a.txt; printf x > x.txt; head -c 40000 /dev/urandom > big.bin; printf ccc > c.txt");
        cli("fat create 1.44M " + ShellQuote(img));
        // c.txt takes the clusters x.txt gave back.
        cli("fat edit " + ShellQuote(img) + " --add " + ShellQuote(tmp.file("a.txt")) + " --add " +
            ShellQuote(tmp.file("x.txt")) + " --add " + ShellQuote(tmp.file("big.bin")) + "=/ --rm /x.txt --add " +
            ShellQuote(tmp.file("c.txt")) + " --in-place");
    }
    unsigned firstCluster(const std::string& path) {
        std::string out;
        cli("fat ls --tsv " + ShellQuote(img) + " " + path, &out);
        std::size_t tab = out.find('\t', 2);
        return static_cast<unsigned>(std::stoul(out.substr(tab + 1)));
    }
};

}  // namespace

// A FAT file whose data the image no longer holds is reported; the rest is
// extracted and no truncated file stays.
TEST(CliExtract, FatItemsThatCannotBeReadAreReportedAndPassedOver) {
    FatSample f;
    const unsigned big = f.firstCluster("/big.bin");
    ASSERT_GT(big, f.firstCluster("/c.txt"));
    ASSERT_EQ(RunCommand("truncate -s " + std::to_string(16896 + (big - 2 + 20) * 512) + " " + ShellQuote(f.img)), 0);
    std::string out;
    EXPECT_EQ(cli("fat extract " + ShellQuote(f.img) + " -d " + ShellQuote(f.dest), &out), 1) << out;
    EXPECT_TRUE(has(out, "orvanta-cli fat: /big.bin: ")) << out;
    EXPECT_EQ(names(f.dest), ". ./a.txt ./c.txt ");
}

// "--add LOCAL[=DIR]" as in the ISO editor, and the older two-value form.
TEST(CliExtract, FatEditAddTakesLocalEqualsDir) {
    FatSample f;
    std::string out;
    ASSERT_EQ(cli("fat edit " + ShellQuote(f.img) + " --mkdir /Docs --add " + ShellQuote(f.tmp.file("a.txt")) +
                  "=/Docs --in-place", &out), 0) << out;
    ASSERT_EQ(cli("fat edit " + ShellQuote(f.img) + " --add " + ShellQuote(f.tmp.file("c.txt")) + " /Docs --in-place",
                  &out), 0) << out;
    ASSERT_EQ(cli("fat ls -R --tsv " + ShellQuote(f.img), &out), 0);
    for (const char* path : {"\t/a.txt\n", "\t/big.bin\n", "\t/c.txt\n", "\t/Docs/a.txt\n", "\t/Docs/c.txt\n"})
        EXPECT_TRUE(has(out, path)) << path << out;
    EXPECT_EQ(cli("fat edit " + ShellQuote(f.img) + " --add " + ShellQuote(f.tmp.file("a.txt")) +
                  "=/nowhere --in-place", &out), 1);
    EXPECT_TRUE(has(out, "no such item in the image: /nowhere")) << out;
}

// A FAT long name longer than 255 bytes is shortened with its extension.
TEST(CliExtract, FatOverlongNamesAreShortened) {
    FatSample f;
    std::string name;
    for (int i = 0; i < 100; ++i) name += "\xe2\x82\xac";  // 300 bytes, 100 characters
    name += ".txt";
    std::string out;
    ASSERT_EQ(cli("fat edit " + ShellQuote(f.img) + " --rename /c.txt " + ShellQuote(name) + " --in-place", &out), 0)
        << out;
    ASSERT_EQ(cli("fat extract " + ShellQuote(f.img) + " -d " + ShellQuote(f.dest), &out), 0) << out;
    EXPECT_TRUE(has(out, "extracted as")) << out;
    std::string found;
    RunCommand("cd " + ShellQuote(f.dest) + " && ls | grep '~3.txt$'", &found);
    ASSERT_FALSE(found.empty()) << names(f.dest);
    found.pop_back();
    EXPECT_LE(found.size(), 255u);
    EXPECT_EQ(found.substr(0, 3), "\xe2\x82\xac");
    EXPECT_EQ(ReadFile(f.dest + "/" + found), ReadFile(f.tmp.file("c.txt")));
}
