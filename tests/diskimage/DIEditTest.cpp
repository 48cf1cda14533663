// The page's batch edits: adding with the overwrite question, deleting a
// selection, hiding and extracting a list of nodes.
#include <gtest/gtest.h>

#include "FatHelpers.h"
#include "diskimage/DIEditOperations.h"
#include "platform/HostDir.h"

namespace orv::test {
namespace {

using diskimage::OverwriteAnswer;

// Three local files "a", "b", "c" of `bytes` bytes in dir/<sub>.
std::vector<std::string> localFiles(const TempDir& dir, const std::string& sub, std::size_t bytes) {
    platform::MakeHostDirectory(dir.file(sub));
    std::vector<std::string> paths;
    for (const char* n : {"a", "b", "c"}) {
        paths.push_back(dir.file(sub + "/" + n));
        WriteFile(paths.back(), PatternBytes(bytes));
    }
    return paths;
}

struct AnswerCase {
    const char* name;
    std::vector<OverwriteAnswer> answers;
    std::size_t questions;
    std::string replaced;  // names that hold the new content afterwards
    bool cancelled;
};

class DIAddAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(DIAddAnswers, FollowTheOverwriteQuestion) {
    const AnswerCase& c = GetParam();
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    ASSERT_EQ(diskimage::AddLocalPaths(*doc.root, localFiles(dir, "old", 3), nullptr).added.size(), 3u);
    std::size_t asked = 0;
    auto ask = [&](const std::string& name) {
        EXPECT_EQ(name, std::string(1, char('a' + asked)));
        ++asked;
        return asked <= c.answers.size() ? c.answers[asked - 1] : OverwriteAnswer::Cancel;
    };
    diskimage::DIAddResult r = diskimage::AddLocalPaths(*doc.root, localFiles(dir, "new", 5), ask);
    EXPECT_EQ(asked, c.questions);
    EXPECT_EQ(r.cancelled, c.cancelled);
    EXPECT_EQ(r.code, Result::Success);
    EXPECT_EQ(r.added.size(), c.replaced.size());
    EXPECT_EQ(doc.root->children.size(), 3u);
    for (const char* n : {"a", "b", "c"})
        EXPECT_EQ(doc.root->FindChild(n)->size, c.replaced.find(n[0]) != std::string::npos ? 5u : 3u) << n;
}

using A = OverwriteAnswer;
INSTANTIATE_TEST_SUITE_P(
    Answers, DIAddAnswers,
    ::testing::Values(AnswerCase{"YesNoYes", {A::Yes, A::No, A::Yes}, 3, "ac", false},
                      AnswerCase{"YesToAll", {A::YesToAll}, 1, "abc", false},
                      AnswerCase{"NoToAll", {A::NoToAll}, 1, "", false},
                      AnswerCase{"CancelAtTheSecond", {A::Yes, A::Cancel}, 2, "a", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DIEdit, AddStopsAtTheFirstFailure) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    std::vector<std::string> paths = localFiles(dir, "src", 1);
    paths.insert(paths.begin() + 1, dir.file("missing"));
    diskimage::DIAddResult r = diskimage::AddLocalPaths(*doc.root, paths, nullptr);
    EXPECT_EQ(r.code, diskimage::kDINotFound);
    ASSERT_EQ(r.added.size(), 1u);
    EXPECT_EQ(doc.root->children.size(), 1u);
}

TEST(DIEdit, DeleteSkipsTheRootAndWhatGoesWithItsFolder) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    const std::string sub = "SUB";
    VeltoDIObject* folder = nullptr;
    ASSERT_EQ(doc.root->Command(diskimage::DICommand::NewFolder, &sub, nullptr, &folder), Result::Success);
    VeltoDIObject* inner = AddLocalFile(*folder, dir, "inner.txt", 700);
    VeltoDIObject* keep = AddLocalFile(*doc.root, dir, "keep.txt", 10);
    std::uint64_t usedBefore = 0, usedAfter = 0, total = 0;
    doc.GetSpace(usedBefore, total);
    diskimage::DeleteNodes({inner, doc.root.get(), folder});
    doc.GetSpace(usedAfter, total);
    ASSERT_EQ(doc.root->children.size(), 1u);
    EXPECT_EQ(doc.root->children[0].get(), keep);
    EXPECT_EQ(usedBefore - usedAfter, 3u * 512);  // the folder's cluster and the file's two
}

TEST(DIEdit, HiddenSurvivesSaveAndOpen) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    VeltoDIObject* a = AddLocalFile(*doc.root, dir, "a.txt", 10);
    VeltoDIObject* b = AddLocalFile(*doc.root, dir, "b.txt", 10);
    doc.modified = false;
    EXPECT_FALSE(diskimage::SetHidden(doc, {a, b}, std::nullopt));
    EXPECT_FALSE(doc.modified);
    EXPECT_TRUE(diskimage::SetHidden(doc, {a, doc.root.get()}, true));
    EXPECT_TRUE(doc.modified);
    EXPECT_FALSE(doc.root->IsHidden());
    EXPECT_FALSE(diskimage::SetHidden(doc, {a}, true));  // already hidden: no change
    ASSERT_EQ(doc.SaveAs(dir.file("h.img"), nullptr, nullptr), Result::Success);
    VeltoFATControl back;
    ASSERT_EQ(back.Open(dir.file("h.img")), Result::Success);
    EXPECT_TRUE(back.root->FindChild("a.txt")->IsHidden());
    EXPECT_FALSE(back.root->FindChild("b.txt")->IsHidden());
    EXPECT_TRUE(diskimage::SetHidden(back, {back.root->FindChild("a.txt")}, false));
    ASSERT_EQ(back.Save(nullptr, nullptr), Result::Success);
    VeltoFATControl again;
    ASSERT_EQ(again.Open(dir.file("h.img")), Result::Success);
    EXPECT_FALSE(again.root->FindChild("a.txt")->IsHidden());
}

TEST(DIEdit, ExtractStopsWhenCancelled) {
    TempDir dir;
    VeltoFATControl doc;
    NewFloppy(doc, dir);
    std::vector<VeltoDIObject*> nodes{AddLocalFile(*doc.root, dir, "one.txt", 10),
                                      AddLocalFile(*doc.root, dir, "two.txt", 10)};
    platform::MakeHostDirectory(dir.file("out"));
    // The callback cancels once the first node starts.
    auto cancel = [](void* arg, const VeltoDIObject*, std::uint64_t) {
        static_cast<VeltoFATControl*>(arg)->cancelled = true;
    };
    EXPECT_EQ(diskimage::ExtractNodes(doc, nodes, dir.file("out"), false, cancel, &doc), Result::Success);
    EXPECT_EQ(ReadFile(dir.file("out/one.txt")).size(), 10u);
    platform::HostDirEntry st;
    EXPECT_FALSE(platform::StatHostPath(dir.file("out/two.txt"), st));
}

}  // namespace
}  // namespace orv::test
