// Damaged images: every check gives its code, nothing is written, nothing hangs.
#include <gtest/gtest.h>

#include <functional>

#include "FatHelpers.h"

namespace orv::test {
namespace {

using namespace diskimage;

// A saved 1.44 MB image with a folder SUB (cluster 2), a file A.BIN of 3
// clusters (3-5) in the root and B.BIN of 2 clusters (6-7) in SUB.
Bytes goodImage(const TempDir& dir) {
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    VeltoDIObject* sub = nullptr;
    std::string name = "SUB";
    EXPECT_EQ(doc.root->Command(DICommand::NewFolder, &name, nullptr, &sub), Result::Success);
    AddLocalFile(*doc.root, dir, "A.BIN", 1500);
    AddLocalFile(*sub, dir, "B.BIN", 1000);
    EXPECT_EQ(doc.Save(nullptr, nullptr), Result::Success);
    return ReadFile(doc.tempPath);
}

struct BadCase {
    const char* what;
    std::function<void(Bytes&)> damage;
    Result expected;
};

void put16(Bytes& b, std::size_t at, std::uint16_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

const std::size_t kRoot = 19 * 512;
const std::size_t kData = kRoot + 224 * 32;

TEST(FatBadInput, EachCheckHasItsCode) {
    const BadCase cases[] = {
        {"jump byte", [](Bytes& b) { b[0] = 0x00; }, kDIInvalidImage},
        {"bytes per sector", [](Bytes& b) { put16(b, 11, 500); }, kDIInvalidImage},
        {"sectors per cluster", [](Bytes& b) { b[13] = 3; }, kDIInvalidImage},
        {"reserved sectors", [](Bytes& b) { put16(b, 14, 0); }, kDIInvalidImage},
        {"FAT count", [](Bytes& b) { b[16] = 0; }, kDIInvalidImage},
        {"root entries", [](Bytes& b) { put16(b, 17, 0); }, kDIInvalidImage},
        {"media FA", [](Bytes& b) { b[21] = 0xFA; }, kDIInvalidImage},
        {"sectors per FAT", [](Bytes& b) { put16(b, 22, 0); }, kDIInvalidImage},
        {"no total sectors", [](Bytes& b) { put16(b, 19, 0); }, kDIInvalidImage},
        {"FAT too small for clusters", [](Bytes& b) { put16(b, 22, 1); }, kDIInvalidImage},
        {"metadata beyond total", [](Bytes& b) { put16(b, 19, 20); }, kDIInvalidImage},
        {"second FAT damaged", [](Bytes& b) { b[5120] = 0x12; }, kDIInvalidImage},
        {"second FAT word", [](Bytes& b) { b[5122] = 0x00; }, kDIInvalidImage},
        {"shorter than a boot sector", [](Bytes& b) { b.resize(40); }, kDIInvalidImage},
        {"FAT cut off", [](Bytes& b) { b.resize(3000); }, kDIInvalidImage},
        {"chain loops", [](Bytes& b) { SetFat12(b, 5, 3); }, kDIBadCluster},
        {"chain past the end", [](Bytes& b) { SetFat12(b, 4, 3000); }, kDIBadCluster},
        {"free cluster in chain", [](Bytes& b) { SetFat12(b, 4, 0); }, kDIFreeInChain},
        {"chains cross", [](Bytes& b) { SetFat12(b, 7, 4); }, kDIBadCluster},
        {"start past the end", [](Bytes& b) { put16(b, kRoot + 32 * 1 + 26, 4000); }, kDIBadCluster},
        {"folder contains itself",
         [](Bytes& b) {
             // SUB's entry B.BIN becomes a folder entry that points at SUB.
             std::size_t e = kData + 2 * 32;
             b[e + 11] = 0x10;
             put16(b, e + 26, 2);
         },
         kDIBadFolder},
        {"folder pointing at the root", [](Bytes& b) { put16(b, kData + 2 * 32 + 26, 0), b[kData + 2 * 32 + 11] = 0x10; },
         kDIBadFolder},
    };
    TempDir dir;
    Bytes good = goodImage(dir);
    {
        std::string path = dir.file("good.img");
        WriteFile(path, good);
        VeltoFATControl doc;
        ASSERT_EQ(doc.Open(path), Result::Success);
        ASSERT_EQ(doc.root->children.size(), 2u) << "fixture layout";
        ASSERT_EQ(doc.root->children[1]->startCluster, 3u);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes img = good;
        c.damage(img);
        std::string path = dir.file("bad.img");
        WriteFile(path, img);
        VeltoFATControl doc;
        EXPECT_EQ(doc.Open(path), c.expected);
        EXPECT_FALSE(doc.IsOpen());
        EXPECT_EQ(doc.root, nullptr);
        EXPECT_EQ(doc.Save(nullptr, nullptr), Result::Failed);
        EXPECT_EQ(ReadFile(path), img);
        EXPECT_FALSE(ErrorText(c.expected).empty());
    }
}

TEST(FatBadInput, HardDiskMediaByteOpens) {
    TempDir dir;
    Bytes img = goodImage(dir);
    img[512] = img[5120] = 0xF8;
    std::string path = dir.file("f8.img");
    WriteFile(path, img);
    VeltoFATControl doc;
    EXPECT_EQ(doc.Open(path), Result::Success);
}

TEST(FatBadInput, LongNamePartsThatDoNotFitAreIgnored) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    AddLocalFile(*doc.root, dir, "a rather long name.txt", 10);
    ASSERT_EQ(doc.Save(nullptr, nullptr), Result::Success);
    Bytes img = ReadFile(doc.tempPath);
    img[kRoot + 13] ^= 0xFF;  // checksum of the first part no longer matches
    std::string path = dir.file("lfn.img");
    WriteFile(path, img);
    VeltoFATControl again;
    ASSERT_EQ(again.Open(path), Result::Success);
    ASSERT_EQ(again.root->children.size(), 1u);
    EXPECT_EQ(again.root->children[0]->name, "A RATH~0.TXT");
}

}  // namespace
}  // namespace orv::test
