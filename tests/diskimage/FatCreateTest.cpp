// Blank images of the five formats: bytes, geometry, space, peer tools.
#include <gtest/gtest.h>

#include "FatHelpers.h"
#include "diskimage/FatFormats.h"

namespace orv::test {
namespace {

struct FormatCase {
    int index;
    std::uint32_t bytes, zeroedHead, secondFat, clusters;
    std::uint64_t total;
    std::uint8_t media;
};

const FormatCase kFormats[] = {
    {0, 1474560, 16896, 5120, 2847, 2846ull * 512, 0xF0},
    {1, 2949120, 17408, 5120, 2863, 2862ull * 1024, 0xF0},
    {2, 1228800, 14848, 4096, 2371, 2370ull * 512, 0xF9},
    {3, 737280, 7168, 2048, 713, 712ull * 1024, 0xF9},
    {4, 368640, 6144, 1536, 354, 354ull * 1024, 0xFD},
};

TEST(FatCreate, FiveFormatsHaveTheirLayout) {
    for (const auto& f : kFormats) {
        SCOPED_TRACE(f.index);
        TempDir dir;
        VeltoFATControl doc;
        NewFloppy(doc, dir, f.index);
        ASSERT_TRUE(doc.IsOpen());
        EXPECT_TRUE(doc.IsNew());
        Bytes img = ReadFile(doc.tempPath);
        ASSERT_EQ(img.size(), f.bytes);
        for (std::uint32_t at : {512u, f.secondFat}) {
            EXPECT_EQ(img[at], f.media);
            EXPECT_EQ(img[at + 1], 0xFF);
            EXPECT_EQ(img[at + 2], 0xFF);
            EXPECT_EQ(img[at + 3], 0x00);
        }
        EXPECT_EQ(img[f.zeroedHead - 1], 0x00);
        EXPECT_EQ(img[f.zeroedHead], 0xF6);
        EXPECT_EQ(img.back(), 0xF6);
        EXPECT_EQ(img[0], 0xEB);
        EXPECT_EQ(img[510], 0x55);
        EXPECT_EQ(img[511], 0xAA);
        EXPECT_EQ(doc.clusterCount, f.clusters);
        EXPECT_EQ(doc.fatBits, 12u);
        EXPECT_EQ(doc.labelSlot, -1);
        EXPECT_EQ(doc.root->name, "NO NAME");
        std::uint64_t used = 0, total = 0;
        ASSERT_EQ(doc.GetSpace(used, total), Result::Success);
        EXPECT_EQ(total, f.total);
        EXPECT_EQ(used, 2ull * doc.clusterBytes);
        std::string fsck;
        EXPECT_EQ(RunCommand("fsck.fat -n " + ShellQuote(doc.tempPath) + " 2>&1", &fsck), 0) << fsck;
    }
}

TEST(FatCreate, BootCodeShowsTheNotice) {
    auto sector = diskimage::fat::FatBootSector(0);
    std::string text(sector.begin() + 62, sector.begin() + 510);
    EXPECT_NE(text.find("This disk is not bootable. Insert a system disk and press any key."), std::string::npos);
    EXPECT_EQ(sector[1], 0x3C);  // the jump lands on the code at 62
    EXPECT_EQ(sector[38], 0x29);
}

TEST(FatCreate, BadFormatIndexFails) {
    TempDir dir;
    VeltoFATControl doc;
    doc.tempFolder = dir.path();
    EXPECT_EQ(doc.NewImage(5), Result::Failed);
    EXPECT_EQ(doc.NewImage(-1), Result::Failed);
    EXPECT_FALSE(doc.IsOpen());
}

TEST(FatCreate, SaveAsLeavesTheTemporaryImageBlank) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    Bytes blank = ReadFile(doc.tempPath);
    AddLocalFile(*doc.root, dir, "hello.txt", 3000);
    ASSERT_EQ(doc.SaveAs(dir.file("out.img"), nullptr, nullptr), Result::Success);
    EXPECT_EQ(ReadFile(doc.tempPath), blank);
    VeltoFATControl again;
    ASSERT_EQ(again.Open(dir.file("out.img")), Result::Success);
    ASSERT_EQ(again.root->children.size(), 1u);
    EXPECT_EQ(again.root->children[0]->name, "hello.txt");
    EXPECT_EQ(again.root->children[0]->size, 3000u);
    EXPECT_FALSE(platform::HostFileExists(dir.file(".out.img.orvanta-save")));
}

TEST(FatCreate, MissingFileGivesOpenFailure) {
    TempDir dir;
    VeltoFATControl doc;
    EXPECT_EQ(doc.Open(dir.file("none.img")), diskimage::kDIOpenFailed);
    EXPECT_FALSE(doc.IsOpen());
    EXPECT_EQ(doc.root, nullptr);
    EXPECT_EQ(ErrorText(diskimage::kDIOpenFailed), "Failed to open disk image file!");
}

}  // namespace
}  // namespace orv::test
