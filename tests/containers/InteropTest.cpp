// Images made by the standard tools open through our containers, and raw
// images we write are read back the same way by bchunk.
#include <gtest/gtest.h>

#include "common/Fixtures.h"
#include "containers/ImageFactory.h"
#include "containers/VeltoBINFile.h"
#include "containers/VeltoISOFile.h"

using namespace orv::containers;
using namespace orv::test;

namespace {

void makeTree(const std::string& root) {
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(root + "/sub") + " && head -c 300000 /dev/urandom > " +
                         ShellQuote(root + "/big.dat") + " && echo hello > " + ShellQuote(root + "/sub/a.txt")),
              0);
}

Bytes readAll(VeltoFile& f) {
    Bytes out(f.size);
    f.Seek(0, 0);
    EXPECT_EQ(f.Read(out.data(), static_cast<std::uint32_t>(out.size())), out.size());
    return out;
}

}  // namespace

TEST(ContainerInterop, XorrisoAndGenisoimageImagesOpenPlain) {
    ASSERT_TRUE(HaveTool("xorriso") && HaveTool("genisoimage"));
    TempDir dir;
    makeTree(dir.file("tree"));
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -J -R -o " + ShellQuote(dir.file("x.iso")) + " " +
                         ShellQuote(dir.file("tree")) + " 2>/dev/null"), 0);
    ASSERT_EQ(RunCommand("genisoimage -quiet -o " + ShellQuote(dir.file("g.iso")) + " " +
                         ShellQuote(dir.file("tree")) + " 2>/dev/null"), 0);
    for (const char* name : {"x.iso", "g.iso"}) {
        auto f = CreateImageFile(dir.file(name), false);
        ASSERT_TRUE(f->Open(dir.file(name), "rb")) << name;
        EXPECT_EQ(f->DataOrigin(), 32768u);
        EXPECT_EQ(readAll(*f), ReadFile(dir.file(name))) << name;
    }
}

TEST(ContainerInterop, BinWeWriteIsReadBackByBchunk) {
    ASSERT_TRUE(HaveTool("xorriso") && HaveTool("bchunk"));
    TempDir dir;
    makeTree(dir.file("tree"));
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -J -o " + ShellQuote(dir.file("src.iso")) + " " +
                         ShellQuote(dir.file("tree")) + " 2>/dev/null"), 0);
    Bytes iso = ReadFile(dir.file("src.iso"));

    // Copy the volume into a new raw image through the logical view.
    VeltoBINFile bin;
    ASSERT_TRUE(bin.Create(dir.file("out.bin")));
    ASSERT_EQ(bin.Write(iso.data(), static_cast<std::uint32_t>(iso.size())), iso.size());
    ASSERT_TRUE(bin.Close());
    EXPECT_EQ(ReadFile(dir.file("out.bin")).size(), iso.size() / 2048 * 2352);

    std::string cue = "FILE \"out.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n";
    WriteFile(dir.file("out.cue"), Bytes(cue.begin(), cue.end()));
    ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.path()) + " && bchunk out.bin out.cue back >/dev/null 2>&1"), 0);
    // bchunk takes the 2048 user bytes behind the 24-byte Mode 2 header.
    Bytes back = ReadFile(dir.file("back01.iso"));
    ASSERT_EQ(back.size(), iso.size());
    EXPECT_TRUE(std::equal(iso.begin() + 32768, iso.end(), back.begin() + 32768));

    // And our own container reads it as the same volume.
    VeltoBINFile again;
    ASSERT_TRUE(again.Open(dir.file("out.bin"), "rb"));
    Bytes logical = readAll(again);
    ASSERT_EQ(logical.size(), iso.size());
    EXPECT_TRUE(std::equal(logical.begin() + 32768, logical.end(), iso.begin() + 32768));
}
