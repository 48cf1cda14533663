#include <gtest/gtest.h>

#include "IsoBuilder.h"
#include "isodoc/EditOperations.h"
#include "isodoc/ResultCodes.h"

using namespace orv::isodoc;
using namespace orv::test;
using orv::Result;
using orv::code;

namespace {

class Edits : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(doc.New(), 0u);
        cb.askOverwrite = [this](const std::string& name) {
            questions.push_back(name);
            if (answers.empty()) return OverwriteAnswer::No;
            OverwriteAnswer a = answers.front();
            answers.erase(answers.begin());
            return a;
        };
        cb.showError = [this](const std::string& text) { errors.push_back(text); };
    }
    std::string local(const std::string& name, std::size_t size = 3) {
        WriteFile(tmp.file(name), Bytes(size, 'x'));
        return tmp.file(name);
    }
    VeltoISONodeTree& root() { return *doc.root; }

    TempDir tmp;
    VeltoISOControl doc;
    EditCallbacks cb;
    std::vector<OverwriteAnswer> answers;
    std::vector<std::string> questions, errors;
};

}  // namespace

TEST_F(Edits, OverwriteYesReplacesAndNoKeeps) {
    ASSERT_EQ(AddFiles(doc, root(), {local("A.TXT", 5)}, cb).code, 0u);
    answers = {OverwriteAnswer::No};
    EditResult r = AddFiles(doc, root(), {local("a.txt", 9)}, cb);
    EXPECT_TRUE(r.added.empty());
    EXPECT_EQ(root().FindChild("a.txt")->name, "A.TXT");
    answers = {OverwriteAnswer::Yes};
    r = AddFiles(doc, root(), {local("a.txt", 9)}, cb);
    ASSERT_EQ(r.added.size(), 1u);
    EXPECT_EQ(root().Children().size(), 1u);
    EXPECT_EQ(root().FindChild("A.TXT")->name, "a.txt");
    EXPECT_EQ(root().FindChild("A.TXT")->size, 9u);
    EXPECT_EQ(questions, (std::vector<std::string>{"a.txt", "a.txt"}));
    EXPECT_EQ(OverwriteQuestionText("a.txt"), "'a.txt' has already been existed. Do you want to overwrite it?");
}

TEST_F(Edits, ToAllAnswersAndCancelAcrossABatch) {
    std::vector<std::string> first, second;
    for (int i = 0; i < 5; ++i) first.push_back(local("c" + std::to_string(i)));
    ASSERT_EQ(AddFiles(doc, root(), first, cb).code, 0u);
    // Five conflicts and two new files: No To All asks once.
    std::vector<std::string> batch = first;
    batch.insert(batch.begin() + 2, local("new1"));
    batch.push_back(local("new2"));
    answers = {OverwriteAnswer::NoToAll};
    EditResult r = AddFiles(doc, root(), batch, cb);
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_EQ(r.added.size(), 2u);
    EXPECT_EQ(root().Children().size(), 7u);

    // Cancel at the third conflict: what was added before stays.
    questions.clear();
    TempDir other;
    std::vector<std::string> fresh;
    for (int i = 0; i < 5; ++i) {
        fresh.push_back(other.file("c" + std::to_string(i)));
        WriteFile(fresh.back(), Bytes(20, 'y'));
    }
    answers = {OverwriteAnswer::Yes, OverwriteAnswer::Yes, OverwriteAnswer::Cancel};
    r = AddFiles(doc, root(), fresh, cb);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(r.added.size(), 2u);
    EXPECT_EQ(root().FindChild("c1")->size, 20u);
    EXPECT_EQ(root().FindChild("c2")->size, 3u);
}

TEST_F(Edits, CapacityStopsABatchMidway) {
    std::vector<std::string> paths = {local("one", 2048), local("two", 10 * 2048), local("three", 2048)};
    ASSERT_EQ(doc.AddUsedSectors(52429500 - doc.UsedSectors() - 5), 0u);
    EditResult r = AddFiles(doc, root(), paths, cb);
    EXPECT_EQ(r.code, code(Result::NoSpace));
    EXPECT_EQ(r.added.size(), 1u);
    EXPECT_NE(root().FindChild("one"), nullptr);
    EXPECT_EQ(root().FindChild("three"), nullptr);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "No enough space to add file or directory!");
}

TEST_F(Edits, AddDirectoryRefusesAnExistingName) {
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(tmp.file("photos/2020"))), 0);
    WriteFile(tmp.file("photos/2020/a.jpg"), Bytes(10, 1));
    EditResult r = AddDirectory(doc, root(), tmp.file("photos"), cb);
    ASSERT_EQ(r.code, 0u);
    EXPECT_NE(static_cast<VeltoISONodeTree*>(root().FindChild("photos"))->FindChild("2020"), nullptr);
    r = AddDirectory(doc, root(), tmp.file("photos"), cb);
    EXPECT_TRUE(r.added.empty());
    EXPECT_EQ(errors, (std::vector<std::string>{"photos has already been existed!"}));
}

TEST_F(Edits, RenameRules) {
    VeltoISONodeObject* readme = AddFiles(doc, root(), {local("Readme.txt")}, cb).added.at(0);
    AddFiles(doc, root(), {local("other")}, cb);
    struct Case { const char* name; bool accepted; const char* error; };
    const Case cases[] = {
        {"README.TXT", false, "README.TXT has already been existed!"},
        {"", false, "Name can not be empty!"},
        {"a/b", false, "A name can not contain \"/\" or NUL characters!"},
        {"OTHER", false, "OTHER has already been existed!"},
        {"Read Me.md", true, nullptr},
    };
    for (const auto& c : cases) {
        errors.clear();
        EXPECT_EQ(RenameInList(doc, *readme, c.name, cb), c.accepted) << c.name;
        if (c.error) {
            EXPECT_EQ(errors, (std::vector<std::string>{c.error})) << c.name;
        }
    }
    EXPECT_EQ(readme->name, "Read Me.md");
    EXPECT_EQ(root().FindChild("read me.MD"), readme);

    // The folder tree cuts long names; the root's name is the volume label.
    VeltoISONodeTree* f = CreateFolder(doc, root(), cb);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(RenameInTree(doc, *f, "A rather long folder name", cb));
    EXPECT_EQ(f->name, "A rather long ");
    EXPECT_TRUE(RenameInTree(doc, root(), "MY_DISC", cb));
    EXPECT_EQ(doc.volumeLabel, "MY_DISC");
}

TEST_F(Edits, DeleteSparesSystemObjectsAndNestedSelections) {
    VeltoISONodeTree* vcd = CreateFolder(doc, root(), cb);
    vcd->sourceFlags |= kSourceSystem;
    VeltoISONodeTree* plain = CreateFolder(doc, root(), cb);
    VeltoISONodeObject* inner = AddFiles(doc, *plain, {local("inner")}, cb).added.at(0);
    VeltoISONodeObject* file = AddFiles(doc, root(), {local("f")}, cb).added.at(0);
    std::uint32_t before = doc.UsedSectors();
    DeleteNodes(doc, {vcd, plain, inner, file});
    doc.WaitForReleases();
    ASSERT_EQ(root().Children().size(), 1u);
    EXPECT_EQ(root().Children()[0].get(), vcd);
    EXPECT_EQ(doc.UsedSectors(), before - 3);
}

TEST_F(Edits, MovesKeepSharedExtentsAndSkipWhatWasDeclined) {
    // An image with a 600 MB file and a folder.
    IsoBuilder b(40);
    RecordSpec root{std::string(1, '\0'), 20, 2048, 2, {}};
    b.Descriptor(16, 1, root);
    b.Terminator(17);
    b.Directory(20, {root, {std::string(1, '\1'), 20, 2048, 2, {}}, {"BIG.DAT;1", 30, 600u << 20, 0, {}},
                     {"SMALL.DAT;1", 310000, 10, 0, {}}, {"DIR", 21, 2048, 2, {}}});
    b.Directory(21, {{std::string(1, '\0'), 21, 2048, 2, {}}, {std::string(1, '\1'), 20, 2048, 2, {}},
                     {"SMALL.DAT;1", 310001, 20, 0, {}}});
    WriteFile(tmp.file("img.iso"), b.image());
    ASSERT_EQ(doc.Open(tmp.file("img.iso"), false), 0u);
    auto* dir = static_cast<VeltoISONodeTree*>(doc.root->FindChild("DIR"));
    VeltoISONodeObject* big = doc.root->FindChild("BIG.DAT");
    VeltoISONodeObject* small = doc.root->FindChild("SMALL.DAT");
    AllocBlock* extent = big->extentBlock;
    std::uint32_t before = doc.UsedSectors();

    answers = {OverwriteAnswer::No};
    EditResult r = MoveOrCopy(doc, {big, small}, *dir, true, cb);
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(questions, (std::vector<std::string>{"SMALL.DAT"}));
    VeltoISONodeObject* moved = dir->FindChild("BIG.DAT");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->extentBlock, extent);
    EXPECT_EQ(extent->references, 1u) << "the source's reference went with it";
    EXPECT_EQ(doc.root->FindChild("BIG.DAT"), nullptr);
    EXPECT_NE(doc.root->FindChild("SMALL.DAT"), nullptr) << "declined: stays where it was";
    EXPECT_EQ(doc.UsedSectors(), before);

    // Into itself is refused; within the same folder nothing happens.
    errors.clear();
    EXPECT_NE(MoveOrCopy(doc, {dir}, *dir, true, cb).code, 0u);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(MoveOrCopy(doc, {small}, *doc.root, true, cb).added.size(), 0u);
    EXPECT_NE(doc.root->FindChild("SMALL.DAT"), nullptr);
    // Copying a folder over the folder that holds the source never replaces it.
    answers = {OverwriteAnswer::Yes};
    errors.clear();
    MoveOrCopy(doc, {moved}, *doc.root, false, cb);
    EXPECT_NE(doc.root->FindChild("BIG.DAT"), nullptr);
    answers = {OverwriteAnswer::Yes};
    MoveOrCopy(doc, {dir->FindChild("SMALL.DAT")}, *dir, false, cb);
    EXPECT_EQ(dir->Children().size(), 2u);
}

TEST_F(Edits, HidingIsTriState) {
    auto added = AddFiles(doc, root(), {local("h1"), local("h2")}, cb).added;
    doc.SetModified(false);
    EXPECT_FALSE(SetHidden(doc, added, std::nullopt));
    EXPECT_TRUE(SetHidden(doc, added, true));
    EXPECT_TRUE(added[0]->IsHidden() && added[1]->IsHidden());
    EXPECT_TRUE(doc.modified);
    EXPECT_FALSE(SetHidden(doc, added, true)) << "nothing changed";
    EXPECT_TRUE(SetHidden(doc, {added[0]}, false));
    EXPECT_FALSE(added[0]->IsHidden());
    EXPECT_EQ(added[0]->sourceFlags, kSourceNew);
}
