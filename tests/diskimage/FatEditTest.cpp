// Editing: slots, short names, add, delete, rename, move, label, save.
#include <gtest/gtest.h>

#include "FatHelpers.h"
#include "diskimage/FatLayout.h"
#include "platform/HostDir.h"

namespace orv::test {
namespace {

using diskimage::DICommand;

VeltoDIObject* newFolder(VeltoDIObject& parent, const std::string& name) {
    VeltoDIObject* made = nullptr;
    EXPECT_EQ(parent.Command(DICommand::NewFolder, &name, nullptr, &made), Result::Success);
    return made;
}

TEST(FatEdit, LowerCaseNameTakesALongEntry) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    auto& lower = FatNode(*AddLocalFile(*doc.root, dir, "readme.txt", 10));
    EXPECT_EQ(lower.SlotsHeld(), 2u);
    std::vector<diskimage::FatEntry> entries;
    lower.BuildEntries(entries, true);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(std::string(entries[1].begin(), entries[1].begin() + 11), "README  TXT");
    auto& upper = FatNode(*AddLocalFile(*newFolder(*doc.root, "SUB"), dir, "README.TXT", 10));
    EXPECT_EQ(upper.SlotsHeld(), 1u);
    EXPECT_EQ(upper.firstSlot, -1);
}

TEST(FatEdit, ShortNameTailsPerFolder) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    VeltoDIObject* a = newFolder(*doc.root, "A");
    VeltoDIObject* b = newFolder(*doc.root, "B");
    EXPECT_EQ(AddLocalFile(*a, dir, "Long file name.txt", 5)->shortName, "Long f~0.txt");
    EXPECT_EQ(AddLocalFile(*b, dir, "Long file name.txt", 5)->shortName, "Long f~0.txt");
    EXPECT_EQ(AddLocalFile(*a, dir, "Long file name2.txt", 5)->shortName, "Long f~1.txt");
}

TEST(FatEdit, EleventhNameGetsTwoDigitTail) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    std::vector<std::string> shorts;
    for (int i = 0; i < 12; ++i)
        shorts.push_back(AddLocalFile(*doc.root, dir, "longname" + std::to_string(i) + ".dat", 1)->shortName);
    EXPECT_EQ(shorts[0], "longna~0.dat");
    EXPECT_EQ(shorts[9], "longna~9.dat");
    EXPECT_EQ(shorts[10], "longn~10.dat");
    EXPECT_EQ(shorts[11], "longn~11.dat");
}

TEST(FatEdit, FullRootTakesOneMoreShortNameInItsLastSlot) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    auto& root = Tree(*doc.root);
    for (int i = 0; i < 223; ++i) AddLocalFile(*doc.root, dir, "F" + std::to_string(i), 0);
    EXPECT_EQ(FatNode(*AddLocalFile(*doc.root, dir, "LAST", 0)).entrySlot, 223);
    std::string path = dir.file("more");
    WriteFile(path, {});
    EXPECT_EQ(root.Command(DICommand::AddPath, &path, nullptr, nullptr), diskimage::kDIAddFailed);
    EXPECT_EQ(root.children.size(), 224u);
}

TEST(FatEdit, SubfolderGrowsByWholeClusters) {
    struct Case { int filler; std::string name; std::uint32_t slotsAfter; };
    // 16 slots per 512-byte cluster; "." and ".." hold two.
    const Case cases[] = {
        {12, "abcdefghijklmnopqrstuvw.txt", 32},   // needs 3, 2 free: one more cluster
        {0, std::string(195, 'x'), 48},          // needs 16: two more clusters
    };
    for (const auto& c : cases) {
        TempDir dir;
        VeltoFATControl doc;
        NewFloppy(doc, dir);
        auto& sub = Tree(*newFolder(*doc.root, "SUB"));
        for (int i = 0; i < c.filler; ++i) AddLocalFile(sub, dir, "F" + std::to_string(i), 0);
        std::uint64_t used0 = 0, used1 = 0, total = 0;
        doc.GetSpace(used0, total);
        AddLocalFile(sub, dir, c.name, 0);
        doc.GetSpace(used1, total);
        EXPECT_EQ(sub.slotCount, c.slotsAfter);
        EXPECT_EQ(used1 - used0, (c.slotsAfter - 16) / 16 * 512ull);
        ASSERT_EQ(doc.SaveAs(dir.file("g.img"), nullptr, nullptr), Result::Success);
        EXPECT_EQ(RunCommand("fsck.fat -n " + ShellQuote(dir.file("g.img")) + " >/dev/null"), 0);
    }
}

TEST(FatEdit, EmptyFileTakesNoCluster) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    Bytes blank = ReadFile(doc.tempPath);
    Bytes fatBefore(blank.begin() + 512, blank.begin() + 512 + 4608);
    VeltoDIObject* n = AddLocalFile(*doc.root, dir, "EMPTY", 0);
    EXPECT_EQ(n->startCluster, 0u);
    EXPECT_EQ(n->size, 0u);
    ASSERT_EQ(doc.Save(nullptr, nullptr), Result::Success);
    Bytes img = ReadFile(doc.tempPath);
    EXPECT_EQ(Bytes(img.begin() + 512, img.begin() + 512 + 4608), fatBefore);
}

TEST(FatEdit, DeleteFreesAtOnceAndLeavesDeletedEntries) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    AddLocalFile(*doc.root, dir, "DATA.BIN", 5000);
    ASSERT_EQ(doc.Save(nullptr, nullptr), Result::Success);
    VeltoFATControl again;
    ASSERT_EQ(again.Open(doc.tempPath), Result::Success);
    std::uint64_t used0 = 0, used1 = 0, total = 0;
    again.GetSpace(used0, total);
    ASSERT_EQ(again.root->children.at(0)->Delete(), Result::Success);
    again.GetSpace(used1, total);
    EXPECT_EQ(used0 - used1, 10 * 512u);
    ASSERT_EQ(again.Save(nullptr, nullptr), Result::Success);
    Bytes img = ReadFile(doc.tempPath);
    EXPECT_EQ(img[19 * 512], 0xE5);
}

TEST(FatEdit, RenameRules) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    VeltoDIObject* n = AddLocalFile(*doc.root, dir, "ONE.TXT", 10);
    AddLocalFile(*doc.root, dir, "TWO.TXT", 10);
    EXPECT_EQ(n->Rename(".hidden"), Result::Failed);
    EXPECT_EQ(n->name, "ONE.TXT");
    EXPECT_EQ(n->Rename("two.txt"), Result::Failed);  // a sibling's name in another case
    EXPECT_EQ(n->Rename(""), Result::Success);
    EXPECT_EQ(n->name, "ONE.TXT");
    EXPECT_EQ(n->Rename("A much longer name;with a version"), Result::Success);
    EXPECT_EQ(n->name, "A much longer name");
    EXPECT_EQ(n->shortName, "A much~0");
    EXPECT_EQ(n->Rename(std::string(250, 'q')), Result::Success);
    EXPECT_EQ(n->name.size(), 200u);
}

TEST(FatEdit, LabelShowsAsRootName) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    doc.SetLabel("ABCDEFGHIJK");
    ASSERT_EQ(doc.Save(nullptr, nullptr), Result::Success);
    VeltoFATControl again;
    ASSERT_EQ(again.Open(doc.tempPath), Result::Success);
    EXPECT_EQ(again.label, "ABCDEFGHIJK");
    EXPECT_EQ(again.root->name, "ABCDEFGH.IJK");
    EXPECT_GE(again.labelSlot, 0);
}

TEST(FatEdit, MoveKeepsDataAndRefusesCycles) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    VeltoDIObject* a = newFolder(*doc.root, "A");
    VeltoDIObject* b = newFolder(*a, "B");
    VeltoDIObject* f = AddLocalFile(*doc.root, dir, "Some file.bin", 2000);
    EXPECT_EQ(a->Command(DICommand::MoveHere, nullptr, a, nullptr), Result::Failed);
    EXPECT_EQ(b->Command(DICommand::MoveHere, nullptr, a, nullptr), Result::Failed);
    ASSERT_EQ(b->Command(DICommand::MoveHere, nullptr, f, nullptr), Result::Success);
    EXPECT_EQ(f->parent, b);
    EXPECT_EQ(f->GetNodePath(false), "\\A\\B\\Some file.bin");
    EXPECT_EQ(doc.root->GetNodePath(false), "\\");
    ASSERT_EQ(doc.SaveAs(dir.file("m.img"), nullptr, nullptr), Result::Success);
    VeltoFATControl again;
    ASSERT_EQ(again.Open(dir.file("m.img")), Result::Success);
    auto* moved = again.root->FindChild("a")->FindChild("B")->FindChild("SOME FILE.BIN");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->size, 2000u);
}

TEST(FatEdit, GrownAndShrunkSourcesAreWrittenAsTheyAre) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    std::string grow = dir.file("grow.bin"), shrink = dir.file("shrink.bin");
    WriteFile(grow, PatternBytes(600));
    WriteFile(shrink, PatternBytes(3000));
    ASSERT_EQ(doc.root->Command(DICommand::AddPath, &grow, nullptr, nullptr), Result::Success);
    ASSERT_EQ(doc.root->Command(DICommand::AddPath, &shrink, nullptr, nullptr), Result::Success);
    WriteFile(grow, PatternBytes(4000, 9));
    WriteFile(shrink, PatternBytes(100, 9));
    ASSERT_EQ(doc.SaveAs(dir.file("s.img"), nullptr, nullptr), Result::Success);
    EXPECT_EQ(RunCommand("fsck.fat -n " + ShellQuote(dir.file("s.img")) + " >/dev/null"), 0);
    VeltoFATControl again;
    ASSERT_EQ(again.Open(dir.file("s.img")), Result::Success);
    TempDir out;
    ASSERT_EQ(again.root->Extract(out.path(), false, nullptr, nullptr), Result::Success);
    EXPECT_EQ(ReadFile(out.file("grow.bin")), PatternBytes(4000, 9));
    EXPECT_EQ(ReadFile(out.file("shrink.bin")), PatternBytes(100, 9));
}

TEST(FatEdit, ChildLookupIgnoresCase) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    AddLocalFile(*doc.root, dir, "readme.txt", 1);
    EXPECT_TRUE(doc.root->ChildExists("README.TXT"));
    EXPECT_NE(doc.root->FindChild("ReadMe.Txt"), nullptr);
    EXPECT_FALSE(doc.root->ChildExists(""));
}

TEST(FatEdit, ProgressNeverPassesTotal) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    AddLocalFile(*doc.root, dir, "BIG.BIN", 20000);
    struct Seen { std::uint64_t maxDone = 0, total = 0; int nodes = 0; } seen;
    auto cb = [](void* arg, const diskimage::DIProgress& p) {
        auto* s = static_cast<Seen*>(arg);
        if (p.kind == 3) ++s->nodes;
        if (p.kind == 1) {
            s->maxDone = std::max(s->maxDone, p.done);
            s->total = p.total;
        }
    };
    ASSERT_EQ(doc.Save(cb, &seen), Result::Success);
    EXPECT_LE(seen.maxDone, seen.total);
    EXPECT_EQ(seen.nodes, 2);
}

TEST(FatEdit, ExtractReplacesUnsafeNamesAndNeverFollowsLinks) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    VeltoDIObject* f = AddLocalFile(*doc.root, dir, "SAFE.TXT", 10);
    ASSERT_EQ(doc.Save(nullptr, nullptr), Result::Success);
    VeltoFATControl again;
    ASSERT_EQ(again.Open(doc.tempPath), Result::Success);
    (void)f;
    // Names from a hostile image: the long name is outside input.
    const std::string hostile[] = {"..", ".", "", "a/../../b"};
    TempDir outside;
    for (const auto& name : hostile) {
        TempDir out;
        again.root->children[0]->name = name;
        again.diagnostics.clear();
        ASSERT_EQ(again.root->children[0]->Extract(out.path(), false, nullptr, nullptr), Result::Success) << name;
        std::vector<platform::HostDirEntry> list;
        ASSERT_TRUE(platform::ListHostDirectory(out.path(), list));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].name.find('/'), std::string::npos);
        EXPECT_NE(list[0].name, "..");
        EXPECT_EQ(again.diagnostics.size(), 1u) << name;
    }
    // A link at the destination is replaced, never written through.
    TempDir out;
    again.root->children[0]->name = "SAFE.TXT";
    std::string victim = outside.file("victim");
    WriteFile(victim, {1, 2, 3});
    ASSERT_EQ(RunCommand("ln -s " + ShellQuote(victim) + " " + ShellQuote(out.file("SAFE.TXT"))), 0);
    ASSERT_EQ(again.root->children[0]->Extract(out.path(), true, nullptr, nullptr), Result::Success);
    EXPECT_EQ(ReadFile(victim), (Bytes{1, 2, 3}));
    EXPECT_EQ(ReadFile(out.file("SAFE.TXT")).size(), 10u);
    // A folder link in the way is refused.
    again.root->children[0]->name = "SAFE.TXT";
    VeltoDIObject* sub = newFolder(*again.root, "SUB");
    TempDir out2;
    ASSERT_EQ(RunCommand("ln -s " + ShellQuote(outside.path()) + " " + ShellQuote(out2.file("SUB"))), 0);
    EXPECT_EQ(sub->Extract(out2.path(), true, nullptr, nullptr), Result::Failed);
}

// A file added from disk and extracted with overwrite onto its own source
// leaves the source as it is (it was removed before the copy).
TEST(FatEdit, ExtractOntoItsOwnSourceKeepsIt) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    VeltoDIObject* f = AddLocalFile(*doc.root, dir, "SELF.TXT", 700);
    ASSERT_NE(f, nullptr);
    const Bytes before = ReadFile(f->sourcePath);
    ASSERT_EQ(f->Extract(platform::HostDirName(f->sourcePath), true, nullptr, nullptr), Result::Success);
    EXPECT_EQ(ReadFile(f->sourcePath), before);
}

// Folders nest no deeper than the reader goes: new folders, added local
// trees and moves that would pass it fail, and what is saved opens again.
TEST(FatEdit, FoldersNestNoDeeperThanTheReaderReads) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    VeltoDIObject* deepest = doc.root.get();
    for (int level = 1; level <= diskimage::fat::kMaxFolderDepth; ++level) deepest = newFolder(*deepest, "D");
    const std::string name = "E";
    VeltoDIObject* made = nullptr;
    EXPECT_EQ(deepest->Command(DICommand::NewFolder, &name, nullptr, &made), diskimage::kDIFolderTooDeep);
    EXPECT_TRUE(deepest->children.empty());
    EXPECT_EQ(orv::ErrorText(diskimage::kDIFolderTooDeep), "The folder nesting is too deep.");
    // A local folder with one subfolder fits one level higher only.
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(dir.file("two/sub"))), 0);
    VeltoDIObject* parent = deepest->parent;
    EXPECT_EQ(Tree(*parent).AddPath(dir.file("two"), nullptr), diskimage::kDIFolderTooDeep);
    EXPECT_EQ(parent->children.size(), 1u);
    VeltoDIObject* moved = newFolder(*doc.root, "M");
    newFolder(*moved, "N");
    EXPECT_EQ(Tree(*parent).MoveHere(moved, nullptr), diskimage::kDIFolderTooDeep);
    EXPECT_EQ(moved->parent, doc.root.get());
    ASSERT_EQ(doc.SaveAs(dir.file("deep.img"), nullptr, nullptr), Result::Success);
    VeltoFATControl again;
    ASSERT_EQ(again.Open(dir.file("deep.img")), Result::Success);
    int levels = 0;
    for (VeltoDIObject* n = again.root->FindChild("D"); n; n = n->FindChild("D")) ++levels;
    EXPECT_EQ(levels, diskimage::fat::kMaxFolderDepth);
}

}  // namespace
}  // namespace orv::test
