/*
 * Runs the command-line tool for --version, help and usage errors, and for probe on plain,
 * raw-sector and cue-sheet images that the fixtures build. Each run goes through cli, which merges
 * stderr into the captured text and returns it together with the exit status. Status 0 means
 * success, 1 means an image that could not be opened, and 2 means bad usage. probe prints the
 * container type, the byte origin of the volume, the sector stride and the volume size, and for a
 * cue sheet also the chosen session and every track.
 */
#include <gtest/gtest.h>

#include "common/Fixtures.h"

using namespace orv::test;

namespace {

struct CliRun {
    int status;
    std::string out;
};

// Stderr is merged into r.out, so the expected texts include error lines.
CliRun cli(const std::string& args) {
    CliRun r;
    r.status = RunCommand(std::string(ORVANTA_CLI) + " " + args + " 2>&1", &r.out);
    return r;
}

}  // namespace

TEST(Cli, VersionHelpAndUsageErrors) {
    CliRun v = cli("--version");
    EXPECT_EQ(v.status, 0);
    // rfind with position 0 can only match at the start, so this checks that the output begins
    // with "Orvanta ".
    EXPECT_EQ(v.out.rfind("Orvanta ", 0), 0u) << v.out;
    EXPECT_EQ(cli("--help").status, 0);
    CliRun h = cli("probe --help");
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.out.find("Usage: orvanta-cli probe"), std::string::npos);
    // No command, an unknown command, probe without an image and an unknown probe option are each
    // usage errors with status 2.
    EXPECT_EQ(cli("").status, 2);
    EXPECT_EQ(cli("frobnicate").status, 2);
    EXPECT_EQ(cli("probe").status, 2);
    EXPECT_EQ(cli("probe --bogus x.iso").status, 2);
}

// The logical image has 300 sectors of 2048 bytes, so its size is 614400. A plain .iso starts its
// volume at sector 16: 16 * 2048 = 32768. Raw 2352-byte sectors with a 16-byte header give 16 *
// 2352 + 16 = 37648, and with 24 bytes give 37656. The raw .iso needs --generic.
TEST(Cli, ProbePrintsContainerOriginStrideAndSize) {
    TempDir dir;
    Bytes img = MakeLogicalImage(300);
    WriteFile(dir.file("a.iso"), img);
    WriteFile(dir.file("a.bin"), ToRawSectors(img, 16));
    WriteFile(dir.file("raw.iso"), ToRawSectors(img, 24));
    struct Case { std::string args; std::string expected; };
    const Case cases[] = {
        {ShellQuote(dir.file("a.iso")), "container: VeltoISOFile\norigin: 32768\nstride: 2048\nsize: 614400\n"},
        {ShellQuote(dir.file("a.bin")), "container: VeltoBINFile\norigin: 37648\nstride: 2352\nsize: 614400\n"},
        {"--generic " + ShellQuote(dir.file("raw.iso")),
         "container: VeltoCIFFile\norigin: 37656\nstride: 2352\nsize: 614400\n"},
    };
    for (const auto& c : cases) {
        CliRun r = cli("probe " + c.args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, c.expected);
    }
}

TEST(Cli, ProbeOfANonImageFailsWithCode2Text) {
    TempDir dir;
    WriteFile(dir.file("notes.txt"), Bytes(100, 'x'));
    // A text file, a missing file and a never-written raw.iso all fail with status 1 and the same
    // message.
    for (const std::string& name : {dir.file("notes.txt"), dir.file("missing.iso"), dir.file("raw.iso")}) {
        CliRun r = cli("probe " + ShellQuote(name));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("Can't find the file or file isn't CD image file!"), std::string::npos) << r.out;
    }
}

// Zero sectors pad the first volume to sector 100, where the Mode 2 volume begins. In the cue,
// 00:01:25 is 1 * 75 + 25 = 100 frames and 00:02:00 is 150. With no option the last session is
// used, and its origin is (100 + 16) * 2352 + 24.
TEST(Cli, ProbeOfACueSheetListsTracksAndOpensTheChosenSession) {
    TempDir dir;
    // Session 1: a Mode 1 volume at sector 0; session 2: a Mode 2 volume at 100, then audio.
    Bytes img = MakeLogicalImage(40);
    Bytes bin = ToRawSectors(img, 16);
    bin.resize(100 * 2352, 0);
    Bytes second = ToRawSectors(MakeLogicalImage(60), 24);
    bin.insert(bin.end(), second.begin(), second.end());
    WriteFile(dir.file("d.bin"), bin);
    std::string cue = "FILE \"d.bin\" BINARY\nREM SESSION 01\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                      "REM SESSION 02\nTRACK 02 MODE2/2352\nINDEX 01 00:01:25\nTRACK 03 AUDIO\nINDEX 01 00:02:00\n";
    WriteFile(dir.file("d.cue"), Bytes(cue.begin(), cue.end()));
    const std::string tracks = "track 1 session 1 mode MODE1 start 0 iso yes\n"
                               "track 2 session 2 mode MODE2 start 100 iso yes\n"
                               "track 3 session 2 mode AUDIO start 150 iso no\n";
    struct Case { std::string options; int status; std::string expected; };
    const Case cases[] = {
        {"", 0, "container: VeltoCUEFile\norigin: " + std::to_string(116 * 2352 + 24) +
                    "\nstride: 2352\nsize: 327680\nsession: 2\n" + tracks},
        {"--session 1 ", 0, "container: VeltoCUEFile\norigin: 37648\nstride: 2352\nsize: 327680\nsession: 1\n" + tracks},
        {"--session=2 ", 0, "container: VeltoCUEFile\norigin: " + std::to_string(116 * 2352 + 24) +
                                "\nstride: 2352\nsize: 327680\nsession: 2\n" + tracks},
        {"--session 3 ", 1, tracks + "orvanta-cli: Can't find the file or file isn't CD image file!\n"},
        {"--session 0 ", 2, ""},
        {"--session x ", 2, ""},
    };
    for (const auto& c : cases) {
        CliRun r = cli("probe " + c.options + ShellQuote(dir.file("d.cue")));
        EXPECT_EQ(r.status, c.status) << c.options << r.out;
        // Output is compared only for statuses 0 and 1; the usage errors are checked by status
        // alone.
        if (c.status == 0) {
            EXPECT_EQ(r.out, c.expected) << c.options;
        } else if (c.status == 1) {
            EXPECT_EQ(r.out, c.expected);
        }
    }
}

// The cue sheet has CRLF line endings and indented lines. Track 2 at 00:01:00 starts at sector 75.
// With only audio tracks there is no volume, so the track list is printed and probe fails.
TEST(Cli, ProbeOfAnAudioSheetPrintsItsTracksAndFails) {
    TempDir dir;
    WriteFile(dir.file("a.bin"), Bytes(200 * 2352, 0));
    std::string cue = "FILE \"a.bin\" BINARY\r\nREM SESSION 01\r\n   TRACK 01 AUDIO\r\n      INDEX 01 00:00:00\r\n"
                      "   TRACK 02 AUDIO\r\n      INDEX 01 00:01:00\r\n";
    WriteFile(dir.file("a.cue"), Bytes(cue.begin(), cue.end()));
    CliRun r = cli("probe " + ShellQuote(dir.file("a.cue")));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind("track 1 session 1 mode AUDIO start 0 iso no\n"
                          "track 2 session 1 mode AUDIO start 75 iso no\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Can't find the file or file isn't CD image file!"), std::string::npos);
    EXPECT_NE(cli("probe --help").out.find("--session N"), std::string::npos);
}

// The cue names ISOFS-M1.BIN but only the lowercase file exists; probe opens it and prints which
// file it used for that name.
TEST(Cli, ProbeTellsWhichBinStandsForANameInAnotherCase) {
    TempDir dir;
    WriteFile(dir.file("isofs-m1.bin"), ToRawSectors(MakeLogicalImage(20), 16));
    std::string cue = "FILE \"ISOFS-M1.BIN\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n";
    WriteFile(dir.file("isofs-m1.cue"), Bytes(cue.begin(), cue.end()));
    CliRun r = cli("probe " + ShellQuote(dir.file("isofs-m1.cue")));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("bin: using \"" + dir.file("isofs-m1.bin") + "\" for \"ISOFS-M1.BIN\""), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("track 1 session 1 mode MODE1 start 0 iso yes\n"), std::string::npos) << r.out;
}
