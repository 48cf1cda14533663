// The image commands on a Video CD: its MPEG track files are Mode 2 Form 2
// files, which extraction writes as RIFF/CDXA files of their whole sectors,
// as vcdxrip and players read them, not as a 2,048-byte cut of each.
#include <gtest/gtest.h>

#include "common/Fixtures.h"

using namespace orv::test;

TEST(VcdExtract, TrackFilesComeOutAsRiffFilesOfTheirPacks) {
    TempDir tmp;
    const std::string mpg = tmp.file("a.mpg");
    ASSERT_EQ(RunCommand("ffmpeg -v error -f lavfi -i testsrc=duration=1:size=352x288:rate=25 -f lavfi -i "
                         "sine=duration=1 -target pal-vcd -y " + ShellQuote(mpg)),
              0);
    const std::string cli = ORVANTA_CLI;
    const std::string cue = tmp.file("disc.cue");
    ASSERT_EQ(RunCommand(cli + " vcd create -o " + ShellQuote(cue) + " " + ShellQuote(mpg) + " >/dev/null"), 0);
    ASSERT_EQ(RunCommand(cli + " extract " + ShellQuote(cue) + " -d " + ShellQuote(tmp.file("x")) + " >/dev/null"),
              0);
    const Bytes dat = ReadFile(tmp.file("x/MPEGAV/AVSEQ01.DAT"));
    ASSERT_GT(dat.size(), 44u);
    EXPECT_EQ(std::string(dat.begin(), dat.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(dat.begin() + 8, dat.begin() + 12), "CDXA");
    EXPECT_EQ((dat.size() - 44) % 2352, 0u);
    // Its sectors are the disc's own, whole, in a row; its stream is the source's.
    std::string found;
    ASSERT_EQ(RunCommand("python3 -c \"import sys; d=open(sys.argv[1],'rb').read()[44:]; b=open(sys.argv[2],'rb').read(); "
                         "i=b.find(d); print(i >= 0 and i % 2352 == 0)\" " +
                             ShellQuote(tmp.file("x/MPEGAV/AVSEQ01.DAT")) + " " + ShellQuote(tmp.file("disc.bin")),
                         &found),
              0);
    EXPECT_EQ(found, "True\n");
    std::string fromDat, fromSource;
    const std::string fields = " | grep -E '^(picture|frame rate|duration)'";
    ASSERT_EQ(RunCommand(cli + " vcd scan " + ShellQuote(tmp.file("x/MPEGAV/AVSEQ01.DAT")) + fields, &fromDat), 0);
    ASSERT_EQ(RunCommand(cli + " vcd scan " + ShellQuote(mpg) + fields, &fromSource), 0);
    EXPECT_EQ(fromDat, fromSource);
    EXPECT_FALSE(fromDat.empty());
    // Files in ordinary Form 1 sectors stay as they were.
    EXPECT_EQ(ReadFile(tmp.file("x/VCD/INFO.VCD")).size(), 2048u);
}
