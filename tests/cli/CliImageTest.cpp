// info and ls on images made by genisoimage.
#include <gtest/gtest.h>

#include "common/Fixtures.h"

using namespace orv::test;

namespace {

int cli(const std::string& args, std::string* out) {
    return RunCommand(std::string(ORVANTA_CLI) + " " + args + " 2>&1", out);
}

std::string makeImage(const TempDir& tmp) {
    const std::string tree = tmp.file("tree");
    EXPECT_EQ(RunCommand("set -e; mkdir -p " + ShellQuote(tree + "/Docs/Old") + "; printf 12345 > " +
                         ShellQuote(tree + "/Docs/notes.txt") + "; : > " + ShellQuote(tree + "/empty") +
                         "; touch -d '2020-05-06 07:08:09 UTC' " + ShellQuote(tree + "/Docs/notes.txt")),
              0);
    const std::string image = tmp.file("img.iso");
    EXPECT_EQ(RunCommand("genisoimage -quiet -input-charset utf-8 -R -J -V MYDISC -hidden empty -o " + ShellQuote(image) + " " +
                         ShellQuote(tree) + " >/dev/null 2>&1"),
              0);
    return image;
}

}  // namespace

TEST(CliImage, InfoPrintsTheDescriptors) {
    TempDir tmp;
    std::string image = makeImage(tmp), out;
    ASSERT_EQ(cli("info " + ShellQuote(image), &out), 0) << out;
    for (const char* line : {"label: MYDISC\n", "joliet: yes\n", "rockridge: yes\n", "bootable: no\n",
                             "primary_descriptor: 16\n", "supplementary_descriptor: 17\n", "boot_record: 0\n",
                             "terminator: 18\n", "interchange_level: 0\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    for (const char* key : {"volume_space_size: ", "used_sectors: ", "primary_serial: ", "joliet_serial: "})
        EXPECT_NE(out.find(key), std::string::npos) << key;
}

TEST(CliImage, LsListsTreesAsTsv) {
    TempDir tmp;
    std::string image = makeImage(tmp), out;
    ASSERT_EQ(cli("ls -R --tsv " + ShellQuote(image), &out), 0) << out;
    // Directories end in "/", children follow their directory, the hidden
    // flag comes from the record.
    EXPECT_NE(out.find("\t/Docs/\n"), std::string::npos) << out;
    EXPECT_NE(out.find("F\t5\t"), std::string::npos) << out;
    EXPECT_NE(out.find("\t2020-05-06 07:08\t-\t/Docs/notes.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\t/Docs/Old/\n"), std::string::npos) << out;
    EXPECT_NE(out.find("F\t0\t0\t"), std::string::npos) << out;
    EXPECT_NE(out.find("\th\t/empty\n"), std::string::npos) << out;
    EXPECT_LT(out.find("/Docs/\n"), out.find("/Docs/notes.txt"));

    std::string sub;
    ASSERT_EQ(cli("ls --tsv " + ShellQuote(image) + " docs", &sub), 0) << sub;
    EXPECT_EQ(sub.find("/empty"), std::string::npos);
    EXPECT_NE(sub.find("\t/Docs/notes.txt\n"), std::string::npos) << sub;

    std::string missing;
    EXPECT_EQ(cli("ls " + ShellQuote(image) + " /nope", &missing), 1);
    std::string bad;
    EXPECT_EQ(cli("ls --session x " + ShellQuote(image), &bad), 2);
    EXPECT_EQ(cli("info " + ShellQuote(tmp.file("tree/empty")), &bad), 1);
    EXPECT_NE(bad.find("Can't find the file or file isn't CD image file!"), std::string::npos) << bad;
}

TEST(CliImage, PathsMatchExactlyFirstThenWithoutCase) {
    TempDir tmp;
    const std::string tree = tmp.file("tree");
    ASSERT_EQ(RunCommand("set -e; mkdir -p " + ShellQuote(tree + "/Sub") + "; cd " + ShellQuote(tree) +
                         "; printf upper > README; printf lower > readme; printf one > Sub/Only.txt"),
              0);
    const std::string image = tmp.file("img.iso");
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -o " + ShellQuote(image) + " " + ShellQuote(tree) +
                         " >/dev/null 2>&1"),
              0);
    std::string out;
    ASSERT_EQ(cli("ls -R --tsv " + ShellQuote(image), &out), 0) << out;
    // Names that differ only in case are told apart in the document.
    const bool upperFirst = out.find("\t/README\n") != std::string::npos;
    const std::string other = upperFirst ? "/readme~1" : "/README~1";
    EXPECT_NE(out.find("\t" + other + "\n"), std::string::npos) << out;
    for (const std::string& path : {std::string(upperFirst ? "/README" : "/readme"), other}) {
        ASSERT_EQ(cli("ls --tsv " + ShellQuote(image) + " " + ShellQuote(path), &out), 0) << out;
        EXPECT_NE(out.find("\t" + path + "\n"), std::string::npos) << path << out;
    }
    ASSERT_EQ(cli("ls --tsv " + ShellQuote(image) + " /sub/only.TXT", &out), 0) << out;
    EXPECT_NE(out.find("\t/Sub/Only.txt\n"), std::string::npos) << out;
    ASSERT_EQ(cli("extract " + ShellQuote(image) + " /sub/only.txt -d " + ShellQuote(tmp.file("x")), &out), 0) << out;
    EXPECT_EQ(ReadFile(tmp.file("x/Only.txt")), Bytes({'o', 'n', 'e'}));
}

TEST(CliImage, HardDiskEmulationBootImagesAreKept) {
    ASSERT_TRUE(HaveTool("xorriso"));
    TempDir tmp;
    // A 200-sector disk whose one partition starts at sector 1.
    Bytes disk(200 * 512);
    for (std::size_t i = 0; i < disk.size(); ++i) disk[i] = static_cast<std::uint8_t>(i * 13 + 1);
    std::fill(disk.begin() + 446, disk.begin() + 510, 0);
    const std::uint8_t entry[16] = {0x80, 0, 2, 0, 0x06, 0, 0, 0, 1, 0, 0, 0, 199, 0, 0, 0};
    std::copy(entry, entry + 16, disk.begin() + 446);
    disk[510] = 0x55;
    disk[511] = 0xAA;
    ASSERT_EQ(RunCommand("mkdir " + ShellQuote(tmp.file("tree"))), 0);
    WriteFile(tmp.file("tree/hd.img"), disk);
    WriteFile(tmp.file("tree/f.txt"), Bytes(3, 'f'));
    const std::string img = tmp.file("hd.iso"), saved = tmp.file("saved.iso");
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -hard-disk-boot -b hd.img -o " + ShellQuote(img) + " " +
                         ShellQuote(tmp.file("tree")) + " >/dev/null 2>&1"),
              0);
    std::string out;
    ASSERT_EQ(cli("info " + ShellQuote(img), &out), 0);
    for (const char* line : {"bootable: yes\n", "boot_emulation: hd\n", "boot_image_size: 102400\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << out;
    ASSERT_EQ(cli("boot extract " + ShellQuote(img) + " " + ShellQuote(tmp.file("back.img")), &out), 0) << out;
    EXPECT_EQ(ReadFile(tmp.file("back.img")), disk);
    // Saved anew, the image stays bootable with the same disk.
    ASSERT_EQ(cli("edit " + ShellQuote(img) + " --rm /f.txt -o " + ShellQuote(saved), &out), 0) << out;
    ASSERT_EQ(cli("boot extract " + ShellQuote(saved) + " " + ShellQuote(tmp.file("again.img")), &out), 0) << out;
    EXPECT_EQ(ReadFile(tmp.file("again.img")), disk);
    ASSERT_EQ(RunCommand("xorriso -indev " + ShellQuote(saved) + " -report_el_torito plain 2>/dev/null", &out), 0);
    EXPECT_NE(out.find("hd"), std::string::npos) << out;
}
