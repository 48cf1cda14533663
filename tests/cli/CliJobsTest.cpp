// extract and convert from the command line, on images made by xorriso.
#include <gtest/gtest.h>

#include <cstring>

#include "common/Fixtures.h"
#include "containers/RawSector.h"

using namespace orv::test;

namespace {

int cli(const std::string& args, std::string* out = nullptr) {
    return RunCommand(std::string(ORVANTA_CLI) + " " + args + " 2>&1", out);
}

std::string names(const std::string& folder) {
    std::string out;
    RunCommand("cd " + ShellQuote(folder) + " && find . | sort | tr '\\n' ' '", &out);
    return out;
}

struct Sample {
    TempDir tmp;
    std::string tree = tmp.file("tree"), image = tmp.file("img.iso");
    Sample() {
        RunCommand("set -e; mkdir -p " + ShellQuote(tree + "/Docs/Old") + "; printf 12345 > " +
                   ShellQuote(tree + "/Docs/notes.txt") + "; head -c 300000 /dev/urandom > " +
                   ShellQuote(tree + "/Docs/Old/big file.bin") + "; : > " + ShellQuote(tree + "/empty") +
                   "; touch -d '2020-05-06 07:08:09 UTC' " + ShellQuote(tree + "/Docs/notes.txt"));
        RunCommand("xorriso -as mkisofs -quiet -R -J -o " + ShellQuote(image) + " " + ShellQuote(tree) +
                   " >/dev/null 2>&1");
    }
};

}  // namespace

TEST(CliJobs, ExtractTheWholeImageOrNamedPaths) {
    Sample s;
    std::string out;
    ASSERT_EQ(cli("extract " + ShellQuote(s.image) + " -d " + ShellQuote(s.tmp.file("all")), &out), 0) << out;
    EXPECT_EQ(RunCommand("diff -r " + ShellQuote(s.tree) + " " + ShellQuote(s.tmp.file("all"))), 0);
    std::string mtime;
    RunCommand("stat -c %Y " + ShellQuote(s.tmp.file("all/Docs/notes.txt")), &mtime);
    EXPECT_EQ(mtime, "1588748889\n");

    ASSERT_EQ(cli("extract " + ShellQuote(s.image) + " Docs/notes.txt /Docs/Old -d " + ShellQuote(s.tmp.file("some")),
                  &out),
              0)
        << out;
    EXPECT_EQ(names(s.tmp.file("some")), ". ./Old ./Old/big file.bin ./notes.txt ");

    EXPECT_EQ(cli("extract " + ShellQuote(s.image) + " Docs/missing -d " + ShellQuote(s.tmp.file("x")), &out), 1);
    EXPECT_NE(out.find("no such path in the image: Docs/missing"), std::string::npos) << out;
}

TEST(CliJobs, ExtractKeepsExistingFilesUnlessOverwriteIsGiven) {
    Sample s;
    const std::string dest = s.tmp.file("d");
    RunCommand("mkdir -p " + ShellQuote(dest) + " && printf old > " + ShellQuote(dest + "/notes.txt"));
    std::string out;
    ASSERT_EQ(cli("extract " + ShellQuote(s.image) + " Docs/notes.txt -d " + ShellQuote(dest), &out), 0) << out;
    RunCommand("cat " + ShellQuote(dest + "/notes.txt"), &(out = ""));
    EXPECT_EQ(out, "old");
    ASSERT_EQ(cli("extract --overwrite " + ShellQuote(s.image) + " Docs/notes.txt -d " + ShellQuote(dest), &out), 0);
    RunCommand("cat " + ShellQuote(dest + "/notes.txt"), &(out = ""));
    EXPECT_EQ(out, "12345");
}

TEST(CliJobs, ExtractFailuresAndUsage) {
    Sample s;
    RunCommand(": > " + ShellQuote(s.tmp.file("afile")));
    std::string out;
    EXPECT_EQ(cli("extract " + ShellQuote(s.image) + " -d " + ShellQuote(s.tmp.file("afile")), &out), 1);
    // The real cause, with the destination named.
    EXPECT_NE(out.find(s.tmp.file("afile") + ": Not a directory"), std::string::npos) << out;
    EXPECT_EQ(cli("extract " + ShellQuote(s.image), &out), 2);
    EXPECT_EQ(cli("extract -d " + ShellQuote(s.tmp.path()), &out), 2);
}

TEST(CliJobs, ConvertRoundTripsThroughBinAndCue) {
    Sample s;
    std::string out;
    const std::string bin = s.tmp.file("out.1/disc.bin");
    RunCommand("mkdir -p " + ShellQuote(s.tmp.file("out.1")));
    ASSERT_EQ(cli("convert iso2bin " + ShellQuote(s.image) + " " + ShellQuote(bin), &out), 0) << out;
    RunCommand("cat " + ShellQuote(s.tmp.file("out.1/disc.cue")), &(out = ""));
    EXPECT_EQ(out, "FILE \"disc.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
    for (const char* kind : {"bin2iso", "any2iso"}) {
        const std::string iso = s.tmp.file(std::string(kind) + ".iso");
        ASSERT_EQ(cli(std::string("convert ") + kind + " " + ShellQuote(bin) + " " + ShellQuote(iso), &out), 0) << out;
        EXPECT_EQ(RunCommand("cmp -s " + ShellQuote(iso) + " " + ShellQuote(s.image)), 0) << kind;
    }
    // The cue sheet opens like the image (extraction through the cue container).
    ASSERT_EQ(cli("extract " + ShellQuote(s.tmp.file("out.1/disc.cue")) + " -d " + ShellQuote(s.tmp.file("viacue")),
                  &out),
              0)
        << out;
    EXPECT_EQ(RunCommand("diff -r " + ShellQuote(s.tree) + " " + ShellQuote(s.tmp.file("viacue"))), 0);
    // The pair still opens once moved together.
    ASSERT_EQ(RunCommand("mv " + ShellQuote(s.tmp.file("out.1")) + " " + ShellQuote(s.tmp.file("moved"))), 0);
    ASSERT_EQ(cli("ls " + ShellQuote(s.tmp.file("moved/disc.cue")), &out), 0) << out;
    EXPECT_NE(out.find("/Docs/"), std::string::npos) << out;
}

TEST(CliJobs, ConvertReportsBadInputAndLeavesNoOutput) {
    TempDir tmp;
    RunCommand("head -c 32768 /dev/zero > " + ShellQuote(tmp.file("small.iso")));
    std::string out;
    EXPECT_EQ(cli("convert iso2bin " + ShellQuote(tmp.file("small.iso")) + " " + ShellQuote(tmp.file("o.bin")), &out),
              1);
    EXPECT_NE(out.find("The ISO file size must be large 32K"), std::string::npos) << out;
    EXPECT_EQ(cli("convert bin2iso " + ShellQuote(tmp.file("none.bin")) + " " + ShellQuote(tmp.file("o.iso")), &out),
              1);
    EXPECT_NE(out.find("Can't find the file or file isn't CD image file!"), std::string::npos) << out;
    EXPECT_EQ(cli("convert iso2cue a b", &out), 2);
    EXPECT_EQ(cli("convert iso2bin onlyone", &out), 2);
    EXPECT_EQ(names(tmp.path()), ". ./small.iso ");
}

// A destination that fills up: a small tmpfs where the sandbox can mount
// one, else a file-size limit on the command (SIGXFSZ ignored so writes fail).
TEST(CliJobs, AFullDiskFailsWithoutOutput) {
    Sample s;
    const std::string disk = s.tmp.file("disk");
    RunCommand("mkdir -p " + ShellQuote(disk));
    const bool mounted = RunCommand("mount -t tmpfs -o size=256k tmpfs " + ShellQuote(disk) + " >/dev/null 2>&1") == 0;
    const std::string limit = mounted ? "" : "trap '' XFSZ; ulimit -f 256; ";
    std::string out;
    int convertRc = RunCommand("bash -c " + ShellQuote(limit + ORVANTA_CLI + " convert iso2bin " + ShellQuote(s.image) +
                                                       " " + ShellQuote(disk + "/o.bin")) + " 2>&1", &out);
    std::string listing = names(disk);
    int extractRc = RunCommand("bash -c " + ShellQuote(limit + ORVANTA_CLI + " extract " + ShellQuote(s.image) +
                                                       " Docs/Old -d " + ShellQuote(disk)) + " 2>&1", &out);
    std::string listing2 = names(disk);
    RunCommand("rm -rf " + ShellQuote(disk + "/Old"));
    int discRc = RunCommand("bash -c " + ShellQuote(limit + ORVANTA_CLI + " --emulated-drive " +
                                                    ShellQuote("cdrom:" + s.image) + " disc read 0 " +
                                                    ShellQuote(disk + "/d.bin") + " --bin") + " 2>&1", &out);
    std::string listing3 = names(disk);
    if (mounted) RunCommand("umount " + ShellQuote(disk));
    EXPECT_EQ(convertRc, 1);
    EXPECT_EQ(listing, ". ");
    EXPECT_EQ(extractRc, 1);
    EXPECT_EQ(listing2, ". ./Old ");
    EXPECT_EQ(discRc, 1);
    EXPECT_EQ(listing3, ". ");
}

// A mixed-mode disc in an emulated drive: --iso needs a track choice (the
// list goes to stderr, exit 2); --bin copies the disc whole.
TEST(CliJobs, DiscReadOfAMixedModeDisc) {
    Sample s;
    Bytes iso = ReadFile(s.image);
    const std::size_t n = iso.size() / 2048;
    Bytes bin(n * 2352 + 2352 * 300, 0);
    for (std::size_t i = 0; i < n; ++i) std::memcpy(&bin[i * 2352 + 16], &iso[i * 2048], 2048);
    orv::containers::EncodeSectors(bin.data(), n, 0, orv::containers::SectorMode::Mode1);
    for (std::size_t i = n * 2352; i < bin.size(); ++i) bin[i] = static_cast<std::uint8_t>(i * 31);
    WriteFile(s.tmp.file("mixed.bin"), bin);
    const std::string tracks = "   TRACK 01 MODE1/2352\r\n      INDEX 01 00:00:00\r\n"
                               "   TRACK 02 AUDIO\r\n      INDEX 01 " +
                               [&] {
                                  char msf[64];
                                  std::snprintf(msf, sizeof msf, "%02zu:%02zu:%02zu", n / 4500, n / 75 % 60, n % 75);
                                  return std::string(msf);
                              }() + "\r\n";
    const std::string sheet = "FILE \"mixed.bin\" BINARY\r\n" + tracks;
    WriteFile(s.tmp.file("mixed.cue"), Bytes(sheet.begin(), sheet.end()));
    const std::string drive = "--emulated-drive " + ShellQuote("cdrom:" + s.tmp.file("mixed.cue")) + " ";
    std::string out;
    EXPECT_EQ(cli(drive + "disc read 0 " + ShellQuote(s.tmp.file("o.iso")) + " --iso", &out), 2);
    EXPECT_NE(out.find("Track No\tLBA\tSize\tMode"), std::string::npos) << out;
    EXPECT_NE(out.find("2\t" + std::to_string(n) + "\t0M\tAudio Mode"), std::string::npos) << out;
    EXPECT_EQ(cli(drive + "disc read 0 " + ShellQuote(s.tmp.file("o.iso")) + " --iso --track 7", &out), 2);
    EXPECT_EQ(cli(drive + "disc read 0 " + ShellQuote(s.tmp.file("o.iso")) + " --iso --track 1", &out), 0) << out;
    EXPECT_EQ(ReadFile(s.tmp.file("o.iso")), iso);
    EXPECT_EQ(cli(drive + "disc read 0 " + ShellQuote(s.tmp.file("copy.bin")) + " --bin", &out), 0) << out;
    EXPECT_EQ(ReadFile(s.tmp.file("copy.bin")), bin);
    const std::string copied = "FILE \"copy.bin\" BINARY\r\nREM SESSION 01\r\n" + tracks;
    EXPECT_EQ(ReadFile(s.tmp.file("copy.cue")), Bytes(copied.begin(), copied.end()));
    EXPECT_EQ(cli(drive + "disc read 0 x --iso --bin", &out), 2);
}
