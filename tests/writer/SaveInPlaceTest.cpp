#include <gtest/gtest.h>

#include "common/Fixtures.h"
#include "containers/RawSector.h"
#include "isodoc/EditOperations.h"
#include "isodoc/ResultCodes.h"
#include "writer/ImageWriter.h"

using namespace orv::isodoc;
using namespace orv::test;
using orv::Result;
using orv::code;
namespace writer = orv::writer;

namespace {

Bytes content(VeltoISONodeObject* n) {
    Bytes b(n->size);
    EXPECT_EQ(static_cast<VeltoISONodeFile*>(n)->ReadData(b.data(), 0, n->size), 0u);
    return b;
}

void makeImage(const TempDir& tmp, const std::string& flags) {
    ASSERT_EQ(RunCommand("set -e; mkdir -p " + ShellQuote(tmp.file("src/keep")) + "; cd " + ShellQuote(tmp.file("src")) +
                         "; head -c 200000 /dev/urandom > keep/one.bin; head -c 5000 /dev/urandom > two.bin;"
                         " echo bye > gone.txt; echo name > old.txt"),
              0);
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet " + flags + " -o " + ShellQuote(tmp.file("img.iso")) + " " +
                         ShellQuote(tmp.file("src")) + " 2>/dev/null"),
              0);
}

}  // namespace

TEST(SaveInPlace, UntouchedFilesKeepTheirExtents) {
    for (const char* flags : {"-J", "-R -J", "-R"}) {
        SCOPED_TRACE(flags);
        TempDir tmp;
        makeImage(tmp, flags);
        WriteFile(tmp.file("new.txt"), Bytes(3000, 'n'));
        std::uint32_t oneLba, twoLba;
        {
            VeltoISOControl doc;
            ASSERT_EQ(doc.Open(tmp.file("img.iso"), false), 0u);
            EXPECT_EQ(writer::Save(doc, nullptr, nullptr), 0u) << "nothing to do";
            auto* keep = static_cast<VeltoISONodeTree*>(doc.root->FindChild("keep"));
            oneLba = keep->FindChild("one.bin")->extentLba;
            twoLba = doc.root->FindChild("two.bin")->extentLba;
            ASSERT_EQ(AddFiles(doc, *keep, {tmp.file("new.txt")}, {}).code, 0u);
            DeleteNodes(doc, {doc.root->FindChild("gone.txt")});
            ASSERT_TRUE(RenameInList(doc, *doc.root->FindChild("old.txt"), "renamed.txt", {}));
            ASSERT_EQ(writer::Save(doc, nullptr, nullptr), 0u);
            EXPECT_FALSE(doc.modified);
        }
        EXPECT_EQ(RunCommand("isovfy " + ShellQuote(tmp.file("img.iso")) + " 2>&1 | grep -q 'No errors found'"), 0);
        VeltoISOControl again;
        ASSERT_EQ(again.Open(tmp.file("img.iso"), false), 0u);
        auto* keep = static_cast<VeltoISONodeTree*>(again.root->FindChild("keep"));
        ASSERT_NE(keep, nullptr);
        EXPECT_EQ(keep->FindChild("one.bin")->extentLba, oneLba);
        EXPECT_EQ(again.root->FindChild("two.bin")->extentLba, twoLba);
        EXPECT_EQ(content(keep->FindChild("one.bin")), ReadFile(tmp.file("src/keep/one.bin")));
        EXPECT_EQ(content(again.root->FindChild("two.bin")), ReadFile(tmp.file("src/two.bin")));
        EXPECT_EQ(content(keep->FindChild("new.txt")), Bytes(3000, 'n'));
        EXPECT_EQ(again.root->FindChild("gone.txt"), nullptr);
        EXPECT_NE(again.root->FindChild("renamed.txt"), nullptr);
    }
}

TEST(SaveInPlace, RawImagesAreFinishedAndReadOnlyOnesRefused) {
    TempDir tmp;
    makeImage(tmp, "-J");
    // The same volume as a Mode 1 BIN image.
    Bytes iso = ReadFile(tmp.file("img.iso"));
    Bytes raw = ToRawSectors(iso, 16);
    WriteFile(tmp.file("img.bin"), raw);
    {
        VeltoISOControl doc;
        ASSERT_EQ(doc.Open(tmp.file("img.bin"), false), 0u);
        VeltoISONodeTree* f = nullptr;
        ASSERT_EQ(doc.root->NewFolder(&f), 0u);
        ASSERT_EQ(writer::Save(doc, nullptr, nullptr), 0u);
    }
    Bytes bin = ReadFile(tmp.file("img.bin"));
    ASSERT_EQ(bin.size() % 2352, 0u);
    std::uint8_t sector[2352];
    std::copy_n(bin.begin() + 20 * 2352, 2352, sector);
    std::uint8_t check[2352];
    std::copy_n(sector, 2352, check);
    orv::containers::EncodeSector(check, orv::containers::SectorMode::Mode1);
    EXPECT_TRUE(std::equal(check, check + 2352, sector)) << "sectors get their EDC and ECC";
    VeltoISOControl again;
    ASSERT_EQ(again.Open(tmp.file("img.bin"), false), 0u);
    EXPECT_NE(again.root->FindChild("New Folder"), nullptr);

    // A cue sheet's image is read-only.
    std::string cue = "FILE \"img.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n";
    WriteFile(tmp.file("img.cue"), Bytes(cue.begin(), cue.end()));
    VeltoISOControl viaCue;
    ASSERT_EQ(viaCue.Open(tmp.file("img.cue"), false), 0u);
    viaCue.SetModified(true);
    EXPECT_EQ(writer::Save(viaCue, nullptr, nullptr), code(Result::CantWriteImage));
    VeltoISOControl fresh;
    ASSERT_EQ(fresh.New(), 0u);
    fresh.SetModified(true);
    EXPECT_EQ(writer::Save(fresh, nullptr, nullptr), code(Result::Failed)) << "no file to save into";
}
