/*
 * Tests the editable node tree of a VeltoISOControl document: short names, directory record sizes,
 * sector accounting against capacity, adding local files and folders, renames, new folder names,
 * background release, copies, producer-backed files, result texts and the nesting limit. Each
 * NodeTree test starts from an empty document made by New in SetUp. Sector effects are checked as
 * the difference in UsedSectors before and after an edit, so only that edit is measured.
 */
#include <gtest/gtest.h>

#include <set>

#include "common/Fixtures.h"
#include "isodoc/ResultCodes.h"
#include "isodoc/VeltoISOControl.h"
#include "platform/HostFile.h"

using namespace orv::isodoc;
using namespace orv::test;
using orv::Result;
using orv::code;

namespace {

class NodeTree : public ::testing::Test {
protected:
    // Every test needs an open document, so a failing New stops the test here.
    void SetUp() override { ASSERT_EQ(doc.New(), 0u); }

    VeltoISONodeObject* addFile(VeltoISONodeTree* dir, const std::string& name, std::uint32_t size = 0) {
        // AddChild takes the unique_ptr, and out receives the pointer the directory now owns.
        // EXPECT is used because ASSERT macros only work in functions that return void.
        std::unique_ptr<VeltoISONodeObject> f = std::make_unique<VeltoISONodeFile>(&doc);
        f->name = name;
        f->size = size;
        f->sourceFlags = kSourceNew;
        VeltoISONodeObject* out = nullptr;
        EXPECT_EQ(dir->AddChild(f, &out), 0u) << name;
        return out;
    }

    VeltoISOControl doc;
};

}  // namespace

TEST_F(NodeTree, ShortNamesFollowTheEightThreeRules) {
    struct Case { const char* name; const char* shortName; };
    // A stem keeps six characters plus "~digit", and an extension keeps three (A.HTML gives
    // A~0.HTM). Digits are counted per stem and extension: LONGFILE.DATA gets ~0 as .DAT, while
    // the .TXT names take ~0, ~1 and ~2. Non-ASCII stems are cut by characters, not bytes.
    const Case cases[] = {
        {"README.TXT", "README.TXT"}, {"ABCDEFGH.TXT", "ABCDEFGH.TXT"}, {"ABCDEFGH", "ABCDEFGH"},
        {"ABCDEFGHI", "ABCDEF~0"},     {"A.HTML", "A~0.HTM"},          {"LONGFILENAME.TXT", "LONGFI~0.TXT"},
        {"LONGFILEOTHER.TXT", "LONGFI~1.TXT"}, {"LONGFILE.DATA", "LONGFI~0.DAT"},
        // Digits are shared without regard to case, also past ASCII.
        {"longfilemixed.txt", "longfi~2.txt"}, {"Ünïcödé Name.txt", "Ünïcöd~0.txt"},
        {"ÜNÏCÖDÉ OTHER.TXT", "ÜNÏCÖD~1.TXT"},
    };
    for (const auto& c : cases) EXPECT_EQ(addFile(doc.root.get(), c.name)->shortName, c.shortName) << c.name;

    // A freed digit is used again.
    VeltoISONodeObject* first = doc.root->FindChild("longfilename.txt");
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(doc.root->RemoveChild(first), 0u);
    EXPECT_EQ(addFile(doc.root.get(), "LONGFILETHIRD.TXT")->shortName, "LONGFI~0.TXT");
}

TEST_F(NodeTree, ShortNameCountersAfterTenDigits) {
    std::vector<std::string> got;
    for (int i = 0; i < 11; ++i) got.push_back(addFile(doc.root.get(), "LONGFILE" + std::to_string(100 + i) + ".TXT")->shortName);
    EXPECT_EQ(got[0], "LONGFI~0.TXT");
    EXPECT_EQ(got[9], "LONGFI~9.TXT");
    // Once ~0 to ~9 are used, the counter takes two digits and the stem shrinks to five
    // characters.
    EXPECT_EQ(got[10], "LONGF~10.TXT");
    // Past a hundred names the counter grows and the stem shrinks: still 8.3.
    for (int i = 11; i < 130; ++i) got.push_back(addFile(doc.root.get(), "LONGFILE" + std::to_string(100 + i) + ".TXT")->shortName);
    // The 101st name needs three digits, leaving four characters of stem.
    EXPECT_EQ(got[100], "LONG~100.TXT");
    std::set<std::string> unique(got.begin(), got.end());
    EXPECT_EQ(unique.size(), got.size());
    // The dot sits at index 8 or earlier, so the stem never exceeds eight characters.
    for (const auto& s : got) EXPECT_LE(s.find('.'), 8u) << s;
}

TEST_F(NodeTree, DirectoryBytesAndSizes) {
    VeltoISONodeTree* root = doc.root.get();
    // An empty directory holds the "." and ".." records of 34 bytes each.
    EXPECT_EQ(root->isoBytes, 68u);
    EXPECT_EQ(root->jolietBytes, 68u);
    EXPECT_EQ(root->size, 2048u);
    VeltoISONodeObject* f = addFile(root, "ABC");
    std::uint32_t iso, joliet;
    f->GetRecordSizes(iso, joliet);
    // These sizes match 33 fixed bytes plus three ISO or six UCS-2 identifier bytes, padded to an
    // even length.
    EXPECT_EQ(iso, 36u);
    EXPECT_EQ(joliet, 40u);

    VeltoISONodeTree* sub = nullptr;
    ASSERT_EQ(root->NewFolder(&sub), 0u);
    // With 2040 bytes used, the next record no longer fits the first sector: it starts at 2048 and
    // ends at 2084 (ISO) or 2088 (Joliet).
    sub->isoBytes = 2040;
    sub->jolietBytes = 2040;
    std::uint32_t before = doc.UsedSectors();
    addFile(sub, "XYZ");
    EXPECT_EQ(sub->isoBytes, 2084u) << "records never cross a sector";
    EXPECT_EQ(sub->jolietBytes, 2088u);
    EXPECT_EQ(sub->size, 4096u);
    EXPECT_EQ(doc.UsedSectors(), before + 1);
}

TEST_F(NodeTree, CapacityIsNeverExceeded) {
    TempDir dir;
    WriteFile(dir.file("f30000"), Bytes(30000, 1));
    // Brings usage to exactly 52429490 sectors. The 30000-byte file needs 15 more sectors, so it
    // must be refused with nothing changed.
    ASSERT_EQ(doc.AddUsedSectors(52429490 - doc.UsedSectors()), 0u);
    EXPECT_EQ(doc.root->AddFromDiskPath(dir.file("f30000")), code(Result::NoSpace));
    EXPECT_EQ(doc.UsedSectors(), 52429490u);
    EXPECT_TRUE(doc.root->Children().empty());
}

TEST_F(NodeTree, LocalFilesFoldersAndTheirLimits) {
    TempDir dir;
    {
        // The files are sized with truncate, so no data is written.
        auto big = orv::platform::OpenHostFile(dir.file("three.gib"), "wb");
        ASSERT_TRUE(big && big->truncate(3ull << 30));
        auto four = orv::platform::OpenHostFile(dir.file("four.gib"), "wb");
        ASSERT_TRUE(four && four->truncate(4ull << 30));
        // One byte more than 2^32 sectors can hold.
        auto huge = orv::platform::OpenHostFile(dir.file("huge"), "wb");
        // One byte past what 0xFFFFFFFF sectors of 2048 bytes hold.
        ASSERT_TRUE(huge && huge->truncate(0xFFFFFFFFull * 2048 + 1));
    }
    std::uint32_t before = doc.UsedSectors();
    VeltoISONodeObject* node = nullptr;
    ASSERT_EQ(doc.root->AddFromDiskPath(dir.file("three.gib"), &node), 0u);
    // 3 GiB is 3 × 2^30 / 2048 = 1572864 sectors.
    EXPECT_EQ(doc.UsedSectors() - before, 1572864u);
    EXPECT_EQ(node->sourceFlags, kSourceNew);
    EXPECT_EQ(node->sourcePath.str(), dir.file("three.gib"));
    // Files of 4 GiB and more are saved in several sections.
    VeltoISONodeObject* four = nullptr;
    ASSERT_EQ(doc.root->AddFromDiskPath(dir.file("four.gib"), &four), 0u);
    EXPECT_EQ(four->size, 4ull << 30);
    // 4 GiB adds 2^32 / 2048 = 2097152 sectors.
    EXPECT_EQ(doc.UsedSectors() - before, 1572864u + 2097152u);
    EXPECT_EQ(doc.root->AddFromDiskPath(dir.file("huge")), code(Result::FileTooLarge));
    EXPECT_EQ(doc.root->AddFromDiskPath(dir.file("missing")), code(Result::CantLoadFile));
    EXPECT_EQ(doc.root->AddFromDiskPath(""), code(Result::Failed));

    // A folder is added with everything below it.
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(dir.file("tree/a/b")) + " && echo hi > " +
                         ShellQuote(dir.file("tree/a/b/x.txt")) + " && ln -s .. " + ShellQuote(dir.file("tree/a/b/up")) +
                         " && ln -s x.txt " + ShellQuote(dir.file("tree/a/b/link.txt"))), 0);
    VeltoISONodeObject* tree = nullptr;
    ASSERT_EQ(doc.root->AddFromDiskPath(dir.file("tree"), &tree), 0u);
    ASSERT_TRUE(tree->IsDirectory());
    // Finds the folder "a" through a case-insensitive lookup.
    auto* a = static_cast<VeltoISONodeTree*>(static_cast<VeltoISONodeTree*>(tree)->FindChild("A"));
    ASSERT_NE(a, nullptr);
    auto* x = static_cast<VeltoISONodeFile*>(static_cast<VeltoISONodeTree*>(a->FindChild("b"))->FindChild("x.txt"));
    ASSERT_NE(x, nullptr);
    // Passing false gives a backslash-separated path from the root.
    EXPECT_EQ(GetNodePath(x, false), "\\tree\\a\\b\\x.txt");
    // A link to a file adds the file; a link to a folder (here a loop) is left out.
    auto* b = static_cast<VeltoISONodeTree*>(a->FindChild("b"));
    EXPECT_EQ(b->FindChild("up"), nullptr);
    ASSERT_NE(b->FindChild("link.txt"), nullptr);
    EXPECT_EQ(b->FindChild("link.txt")->size, 3u);
    char data[3] = {};
    EXPECT_EQ(x->ReadData(reinterpret_cast<std::uint8_t*>(data), 0, 3), 0u);
    EXPECT_EQ(std::string(data, 3), "hi\n");
    // Three bytes from offset 1 run past the end of the 3-byte file.
    EXPECT_EQ(x->ReadData(reinterpret_cast<std::uint8_t*>(data), 1, 3), code(Result::ReadFailed));
}

TEST_F(NodeTree, RenameCutsAndDropsTheVersion) {
    VeltoISONodeObject* f = addFile(doc.root.get(), "OLD.TXT");
    // A 250-character name is cut to 200. With no dot, the short name has no extension.
    ASSERT_EQ(f->Rename(std::string(250, 'n')), 0u);
    EXPECT_EQ(f->name, std::string(200, 'n'));
    EXPECT_EQ(f->shortName, "nnnnnn~0");
    // The ";1" version is dropped, and the old 200-character name is no longer found.
    ASSERT_EQ(f->Rename("NAME.TXT;1"), 0u);
    EXPECT_EQ(f->name, "NAME.TXT");
    EXPECT_EQ(f->shortName, "NAME.TXT");
    EXPECT_EQ(doc.root->FindChild("name.txt"), f);
    EXPECT_EQ(doc.root->FindChild(std::string(200, 'n')), nullptr);
}

TEST_F(NodeTree, NewFolderNamesNeverGoBack) {
    VeltoISONodeTree *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(doc.root->NewFolder(&a), 0u);
    ASSERT_EQ(doc.root->NewFolder(&b), 0u);
    EXPECT_EQ(a->name, "New Folder");
    EXPECT_EQ(b->name, "New Folder 1");
    ASSERT_EQ(doc.root->RemoveChild(b), 0u);
    // Takes the next name in another case while "New Folder 1" is free again, so the counter must
    // move past both.
    addFile(doc.root.get(), "new folder 2");
    ASSERT_EQ(doc.root->NewFolder(&c), 0u);
    EXPECT_EQ(c->name, "New Folder 3");
    const std::string taken = "New Folder";
    // An explicit name that is already taken fails instead of being numbered.
    EXPECT_EQ(doc.root->NewFolder(nullptr, &taken), code(Result::Failed));
    doc.root->newFolderCounter = VeltoISONodeTree::kMaxNewFolderCounter + 1;
    EXPECT_EQ(doc.root->NewFolder(nullptr), code(Result::Failed));
}

TEST_F(NodeTree, DeletedDirectoriesAreReleasedInTheBackground) {
    std::uint32_t start = doc.UsedSectors();
    VeltoISONodeTree* dir = nullptr;
    ASSERT_EQ(doc.root->NewFolder(&dir), 0u);
    // The nodes have no source data, so AddUsedBytes accounts for their 500 × 2 sectors by hand.
    for (int i = 0; i < 500; ++i) {
        std::unique_ptr<VeltoISONodeObject> f = std::make_unique<VeltoISONodeFile>(&doc);
        f->name = "file" + std::to_string(i);
        f->sourceFlags = kSourceNew;
        f->size = 4096;
        ASSERT_EQ(doc.AddUsedBytes(4096), 0u);
        ASSERT_EQ(dir->AddChild(f), 0u);
    }
    EXPECT_GT(doc.UsedSectors(), start);
    ASSERT_EQ(doc.root->RemoveChild(dir), 0u);
    // RemoveChild returns before the sectors are given back, and WaitForReleases blocks until the
    // release is done.
    doc.WaitForReleases();
    EXPECT_EQ(doc.UsedSectors(), start);
    EXPECT_TRUE(doc.modified);
    // Closing while a release runs must not race with it.
    ASSERT_EQ(doc.root->NewFolder(&dir), 0u);
    ASSERT_EQ(doc.root->RemoveChild(dir), 0u);
    EXPECT_EQ(doc.Close(), 0u);
    EXPECT_FALSE(doc.IsOpen());
}

TEST_F(NodeTree, CopiesOfLocalTreesCountTheirData) {
    TempDir dir;
    // The 5000 zero bytes need three sectors.
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(dir.file("t/s")) + " && head -c 5000 /dev/zero > " +
                         ShellQuote(dir.file("t/s/z"))), 0);
    VeltoISONodeObject* t = nullptr;
    ASSERT_EQ(doc.root->AddFromDiskPath(dir.file("t"), &t), 0u);
    std::uint32_t before = doc.UsedSectors();
    VeltoISONodeTree* target = nullptr;
    ASSERT_EQ(doc.root->NewFolder(&target), 0u);
    VeltoISONodeObject* copy = nullptr;
    ASSERT_EQ(target->AddCopyOf(*t, &copy), 0u);
    EXPECT_EQ(copy->name, "t");
    // The new folder, the copied folders and the three sectors of data.
    EXPECT_EQ(doc.UsedSectors() - before, 1u + 2u + 3u);
    auto* z = static_cast<VeltoISONodeTree*>(static_cast<VeltoISONodeTree*>(copy)->FindChild("s"))->FindChild("z");
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->sourcePath.str(), dir.file("t/s/z"));
    EXPECT_EQ(GetNodePath(z, false), "\\New Folder\\t\\s\\z");
    EXPECT_EQ(GetNodePath(doc.root.get(), false), "\\");
}

TEST_F(NodeTree, ProducerCallbackSuppliesData) {
    auto* f = static_cast<VeltoISONodeFile*>(addFile(doc.root.get(), "PRODUCED.DAT"));
    f->sourceFlags = kSourceNew | kSourceProducer;
    // When buffer is null and count is 0, offset 0 asks for the size through value. Offset 1 is
    // answered with success and no value, and any other call fills bytes 'a' + offset + i.
    f->producer = [](VeltoISONodeFile*, std::uint64_t offset, std::uint8_t* buffer, std::uint32_t count,
                     std::uint32_t* value) -> std::uint32_t {
        if (!buffer && count == 0 && offset <= 1) {
            if (offset == 0) *value = 10;
            return 0;
        }
        for (std::uint32_t i = 0; i < count; ++i) buffer[i] = static_cast<std::uint8_t>('a' + offset + i);
        return 0;
    };
    std::uint8_t out[4];
    ASSERT_EQ(f->ReadData(out, 2, 4), 0u);
    // Offset 2 starts at 'c'.
    EXPECT_EQ(std::string(out, out + 4), "cdef");
    EXPECT_EQ(f->size, 10u);
    // Bytes 8 to 11 pass the 10-byte size.
    EXPECT_EQ(f->ReadData(out, 8, 4), code(Result::ReadFailed));
}

TEST(VeltoISOControl, NewDocument) {
    VeltoISOControl doc;
    ASSERT_EQ(doc.New(), 0u);
    EXPECT_TRUE(doc.IsOpen());
    EXPECT_EQ(doc.jolietFlag, 1u);
    EXPECT_FALSE(doc.modified);
    // The label has 13 characters with '_' at index 8, and the root takes its name.
    EXPECT_EQ(doc.volumeLabel.size(), 13u);
    EXPECT_EQ(doc.volumeLabel[8], '_');
    EXPECT_EQ(doc.root->name, doc.volumeLabel);
    EXPECT_EQ(doc.root->size, 2048u);
    EXPECT_TRUE(doc.root->Children().empty());
    std::vector<std::uint8_t> out;
    // A new document has no image file to read from. After Close, the error changes to NoFileOpen.
    EXPECT_EQ(doc.ReadSectors(16, 1, out), code(Result::CantOpenFile));
    // rfind with position 0 checks that the text starts with the prefix.
    EXPECT_EQ(VolumeFieldText(doc.primaryTexts, VolumeField::Publisher, false).rfind("Orvanta ", 0), 0u);
    EXPECT_EQ(VolumeFieldText(doc.jolietTexts, VolumeField::Preparer, true).rfind("Orvanta ", 0), 0u);
    EXPECT_EQ(VolumeFieldText(doc.primaryTexts, VolumeField::VolumeSet, false), doc.volumeLabel);
    EXPECT_EQ(doc.root->Release(), code(Result::Failed)) << "the root cannot be released";
    doc.Close();
    EXPECT_EQ(doc.ReadSectors(16, 1, out), code(Result::NoFileOpen));
}

TEST(ResultCodes, TextsOfTheTable) {
    EXPECT_EQ(orv::ErrorText(0), "ISO action is succeed");
    // ErrorText and ResultMessageText return different texts for code 6.
    EXPECT_EQ(orv::ErrorText(6), "Missing primary volumn in the ISO file");
    EXPECT_EQ(orv::ResultMessageText(6), "Missing primary volume in the ISO file");
    EXPECT_EQ(orv::ResultMessageNumber(24), 72);
    EXPECT_EQ(orv::ResultMessageNumber(17), 74);
    // Codes without a table entry give "Unknown Error", while 262150 has a text of its own.
    for (std::uint32_t unknown : {18u, 19u, 21u, 25u, 26u, 262143u})
        EXPECT_EQ(orv::ErrorText(unknown), "Unknown Error") << unknown;
    EXPECT_EQ(orv::ErrorText(262150), "Found an invalid clust number.");
    EXPECT_EQ(orv::ErrorText(262144), "Unknown Error");
}

// Folders nest no deeper than the reader goes, whether made, added from
// disk or copied: such an edit fails as a whole and says why.
TEST_F(NodeTree, FoldersNestNoDeeperThanTheReaderReads) {
    VeltoISONodeTree* deepest = doc.root.get();
    // Builds a chain exactly kMaxDirectoryDepth folders deep below the root.
    for (int level = 1; level <= VeltoISOControl::kMaxDirectoryDepth; ++level) {
        VeltoISONodeTree* next = nullptr;
        ASSERT_EQ(deepest->NewFolder(&next), 0u) << level;
        deepest = next;
    }
    VeltoISONodeTree* tooDeep = nullptr;
    EXPECT_EQ(deepest->NewFolder(&tooDeep), code(Result::FolderTooDeep));
    EXPECT_TRUE(deepest->Children().empty());
    EXPECT_EQ(orv::ErrorText(Result::FolderTooDeep), "The folder nesting is too deep");
    // A folder holding one subfolder fits one level higher only; a file still fits.
    TempDir tmp;
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(tmp.file("two/sub"))), 0);
    WriteFile(tmp.file("file.txt"), Bytes(3, 'x'));
    VeltoISONodeTree* parent = deepest->Parent();
    // parent is one level above the limit, and "two" adds two levels, so the whole add is refused
    // and parent keeps only deepest.
    EXPECT_EQ(parent->AddFromDiskPath(tmp.file("two")), code(Result::FolderTooDeep));
    EXPECT_EQ(parent->Children().size(), 1u);
    EXPECT_EQ(deepest->AddFromDiskPath(tmp.file("file.txt")), 0u);
    VeltoISONodeTree* pair = nullptr;
    VeltoISONodeTree* inner = nullptr;
    ASSERT_EQ(doc.root->NewFolder(&pair), 0u);
    ASSERT_EQ(pair->NewFolder(&inner), 0u);
    // Copying a folder that holds a subfolder is refused the same way.
    EXPECT_EQ(parent->AddCopyOf(*pair), code(Result::FolderTooDeep));
    EXPECT_EQ(parent->Children().size(), 1u);
    // A local tree deeper than the limit is refused whole, not cut.
    std::string deep = tmp.file("deep");
    // Gives kMaxDirectoryDepth + 1 nested "d" folders below deep, one level too many when added
    // under the root.
    for (int level = 0; level <= VeltoISOControl::kMaxDirectoryDepth; ++level) deep += "/d";
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(deep)), 0);
    const std::size_t before = doc.root->Children().size();
    EXPECT_EQ(doc.root->AddFromDiskPath(tmp.file("deep/d")), code(Result::FolderTooDeep));
    EXPECT_EQ(doc.root->Children().size(), before);
}
