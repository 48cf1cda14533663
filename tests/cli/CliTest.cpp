#include <gtest/gtest.h>

#include "common/Fixtures.h"

using namespace orv::test;

namespace {

struct CliRun {
    int status;
    std::string out;
};

CliRun cli(const std::string& args) {
    CliRun r;
    r.status = RunCommand(std::string(ORVANTA_CLI) + " " + args + " 2>&1", &r.out);
    return r;
}

}  // namespace

TEST(Cli, VersionHelpAndUsageErrors) {
    CliRun v = cli("--version");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("Orvanta ", 0), 0u) << v.out;
    EXPECT_EQ(cli("--help").status, 0);
    CliRun h = cli("probe --help");
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.out.find("Usage: orvanta-cli probe"), std::string::npos);
    EXPECT_EQ(cli("").status, 2);
    EXPECT_EQ(cli("frobnicate").status, 2);
    EXPECT_EQ(cli("probe").status, 2);
    EXPECT_EQ(cli("probe --bogus x.iso").status, 2);
}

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
    for (const std::string& name : {dir.file("notes.txt"), dir.file("missing.iso"), dir.file("raw.iso")}) {
        CliRun r = cli("probe " + ShellQuote(name));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("Can't find the file or file isn't CD image file!"), std::string::npos) << r.out;
    }
}
