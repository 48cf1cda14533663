// Rock Ridge data we write is recognised by other readers as we meant it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

#include "common/Fixtures.h"
#include "isodoc/IsoBuilder.h"
#include "isodoc/EditOperations.h"
#include "isodoc/VeltoISOControl.h"
#include "writer/ImageWriter.h"

using namespace orv::isodoc;
using namespace orv::test;
namespace writer = orv::writer;

namespace {


bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// How often the image names a Rock Ridge version in an ER entry.
int rockRidgeReferences(const std::string& image) {
    const Bytes b = ReadFile(image);
    int n = 0;
    for (const std::string id : {"RRIP_1991A", "IEEE_P1282", "IEEE_1282"})
        for (auto it = b.begin(); (it = std::search(it, b.end(), id.begin(), id.end())) != b.end(); ++it) ++n;
    return n;
}

void saveWithRockRidge(const std::string& from, const std::string& to) {
    VeltoISOControl doc;
    ASSERT_EQ(doc.Open(from, false), 0u);
    VeltoISONodeTree* folder = nullptr;
    ASSERT_EQ(doc.root->NewFolder(&folder), 0u);
    doc.saveSettings.rockRidge = true;
    ASSERT_EQ(writer::SaveAs(doc, to, nullptr, nullptr), 0u);
}

}  // namespace

TEST(RockRidgeWrite, CarriedOverLinksAreReadAsLinks) {
    TempDir tmp;
    ASSERT_EQ(RunCommand("set -e; mkdir -p " + ShellQuote(tmp.file("src/sub")) + "; cd " + ShellQuote(tmp.file("src")) +
                         "; echo hi > a.txt; ln -s a.txt link; ln -s ../a.txt sub/up"),
              0);
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -R -J -o " + ShellQuote(tmp.file("x.iso")) + " " +
                         ShellQuote(tmp.file("src")) + " 2>/dev/null"),
              0);
    const std::string once = tmp.file("once.iso"), twice = tmp.file("twice.iso");
    saveWithRockRidge(tmp.file("x.iso"), once);
    saveWithRockRidge(once, twice);
    for (const std::string& img : {once, twice}) {
        SCOPED_TRACE(img);
        const std::string q = ShellQuote(img);
        std::string out = CommandOutput("xorriso -indev " + q + " -find / -exec lsdl");
        EXPECT_TRUE(has(out, "'/link' -> 'a.txt'")) << out;
        EXPECT_TRUE(has(out, "'/sub/up' -> '../a.txt'")) << out;
        EXPECT_TRUE(has(out, "lrwxrwxrwx")) << out;
        out = CommandOutput("isoinfo -R -l -i " + q);
        EXPECT_TRUE(has(out, " link -> a.txt")) << out;
        out = CommandOutput("bsdtar tvf " + q);
        EXPECT_TRUE(has(out, "link -> a.txt")) << out;
        EXPECT_TRUE(has(out, "sub/up -> ../a.txt")) << out;
        EXPECT_EQ(rockRidgeReferences(img), 1) << "one ER, not the opened image's and ours";
    }
}

TEST(RockRidgeWrite, LocalPermissionsGoToPx) {
    TempDir tmp;
    struct Case { const char* name; mode_t mode; const char* shown; };
    const Case cases[] = {
        {"private.txt", 0600, "-rw-------"},
        {"tool.sh", 0755, "-rwxr-xr-x"},
        {"shared.txt", 0664, "-rw-rw-r--"},
        {"locked", 0700, "drwx------"},
        {"open", 0775, "drwxrwxr-x"},
    };
    ASSERT_EQ(RunCommand("mkdir " + ShellQuote(tmp.file("src"))), 0);
    for (const Case& c : cases) {
        const std::string p = tmp.file("src/" + std::string(c.name));
        if (c.shown[0] == 'd') ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
        else WriteFile(p, Bytes(5, 'x'));
    }
    // Through a link the file it points to is added, with its mode.
    ASSERT_EQ(RunCommand("ln -s private.txt " + ShellQuote(tmp.file("src/via-link"))), 0);
    for (const Case& c : cases) ASSERT_EQ(::chmod(tmp.file("src/" + std::string(c.name)).c_str(), c.mode), 0);
    ASSERT_EQ(::chmod(tmp.file("src").c_str(), 0750), 0);

    VeltoISOControl doc;
    ASSERT_EQ(doc.New(), 0u);
    ASSERT_EQ(AddFiles(doc, *doc.root, {tmp.file("src")}, {}).code, 0u);
    ASSERT_EQ(doc.root->AddFromDiskPath(tmp.file("src/tool.sh")), 0u) << "a single path";
    doc.saveSettings.rockRidge = true;
    ASSERT_EQ(writer::SaveAs(doc, tmp.file("p.iso"), nullptr, nullptr), 0u);

    const std::string out = CommandOutput("xorriso -indev " + ShellQuote(tmp.file("p.iso")) + " -find / -exec lsdl");
    for (const Case& c : cases) EXPECT_TRUE(has(out, std::string(c.shown) + " ")) << c.name << "\n" << out;
    auto line = [&](const std::string& path) {
        auto at = out.find("'" + path + "'");
        return at == std::string::npos ? std::string() : out.substr(out.rfind('\n', at) + 1, 10);
    };
    EXPECT_EQ(line("/src/private.txt"), "-rw-------");
    EXPECT_EQ(line("/src/via-link"), "-rw-------");
    EXPECT_EQ(line("/tool.sh"), "-rwxr-xr-x");
    EXPECT_EQ(line("/src/locked"), "drwx------");
    EXPECT_EQ(line("/src"), "drwxr-x---") << "the folder's own mode";
    EXPECT_EQ(line("/"), "dr-xr-xr-x") << "a new root keeps the default";

    // Opened again and saved, the images' own PX entries are kept.
    saveWithRockRidge(tmp.file("p.iso"), tmp.file("again.iso"));
    const std::string again = CommandOutput("xorriso -indev " + ShellQuote(tmp.file("again.iso")) + " -find / -exec lsdl");
    EXPECT_TRUE(has(again, "-rw-------")) << again;
    EXPECT_TRUE(has(again, "drwxrwxr-x")) << again;
}

TEST(RockRidgeWrite, LoopingContinuationAreasAreCopiedOnce) {
    // Twenty files whose continuation area names itself as the next one.
    constexpr std::uint32_t kRoot = 20, kArea = 21, kFiles = 20;
    const Bytes filler = Concat({SuspEntry("XX", Bytes(246, 1)), SuspEntry("XX", Bytes(246, 2))});
    const auto areaLength = std::uint32_t(filler.size() + 28);
    IsoBuilder b(24);
    RecordSpec dot{std::string(1, '\0'), kRoot, 2048, 2, {}};
    dot.systemUse = Concat({SuspEntry("SP", {0xBE, 0xEF, 0}), SuspEntry("RR", {0x08})});
    b.Descriptor(16, 1, dot);
    b.Terminator(17);
    std::vector<RecordSpec> records = {dot, {std::string(1, '\1'), kRoot, 2048, 2, {}}};
    for (std::uint32_t i = 0; i < kFiles; ++i) {
        RecordSpec f{"F" + std::to_string(i) + ".;1", 0, 0, 0, {}};
        f.systemUse = Concat({NmEntry("file" + std::to_string(i)), CeEntry(kArea, 0, areaLength)});
        records.push_back(f);
    }
    b.Directory(kRoot, records);
    b.Put(std::size_t(kArea) * 2048, Concat({filler, CeEntry(kArea, 0, areaLength)}));
    TempDir tmp;
    WriteFile(tmp.file("loop.iso"), b.image());
    VeltoISOControl doc;
    ASSERT_EQ(doc.Open(tmp.file("loop.iso"), false), 0u);
    ASSERT_TRUE(doc.rockRidgeInUse);
    ASSERT_EQ(doc.root->Children().size(), kFiles);
    doc.saveSettings.rockRidge = true;
    ASSERT_EQ(writer::SaveAs(doc, tmp.file("out.iso"), nullptr, nullptr), 0u);
    // Each file's area once (about 2 KiB), not once per trip round the loop.
    EXPECT_LT(ReadFile(tmp.file("out.iso")).size(), std::size_t(kFiles) * 4 * 2048 + 64 * 2048);
    VeltoISOControl again;
    ASSERT_EQ(again.Open(tmp.file("out.iso"), false), 0u);
    EXPECT_NE(again.root->FindChild("file7"), nullptr);
}

namespace {

// Paths of our tree, "/"-separated from the root, folders included.
void walkPaths(const VeltoISONodeTree& dir, const std::string& prefix, std::vector<std::string>& out) {
    for (const auto& c : dir.Children()) {
        out.push_back(prefix + "/" + c->name);
        if (c->IsDirectory()) walkPaths(static_cast<const VeltoISONodeTree&>(*c), out.back(), out);
    }
}

// A command's output lines, sorted, with an optional prefix stripped.
std::vector<std::string> sortedLines(const std::string& command) {
    std::string text;
    EXPECT_EQ(RunCommand(command, &text), 0) << command;
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (end > at) lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace

TEST(RockRidgeWrite, DeepFoldersAreRelocatedSoEveryReaderSeesTheTree) {
    TempDir tmp;
    const std::string src = tmp.file("src");
    // Two branches whose relocated folders share a name, and one deep
    // enough to be relocated twice.
    std::string longChain = "long";
    for (int i = 2; i <= 20; ++i) longChain += "/l" + std::to_string(i);
    ASSERT_EQ(RunCommand("set -e; mkdir -p " + ShellQuote(src) + "; cd " + ShellQuote(src) +
                         "; mkdir -p deep/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12 other/o2/o3/o4/o5/o6/o7/d8/o9 " +
                         longChain + "; echo leaf > deep/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/leaf.txt" +
                         "; echo mid > deep/d2/d3/d4/d5/d6/d7/d8/d9/mid.txt; echo x > other/o2/o3/o4/o5/o6/o7/d8/o9/x.txt" +
                         "; echo end > " + longChain + "/end.txt; echo top > top.txt"),
              0);
    WriteFile(tmp.file("added.txt"), Bytes(3, 'a'));
    const std::vector<std::string> tree = sortedLines("cd " + ShellQuote(src) + " && find . -mindepth 1 | cut -c3-");
    ASSERT_GT(tree.size(), 40u);

    // Made from local files; opened from genisoimage's relocation and
    // saved as a new image; saved in place with a file added.
    const std::string ours = tmp.file("ours.iso"), edited = tmp.file("edited.iso"), inPlace = tmp.file("inplace.iso");
    {
        VeltoISOControl doc;
        ASSERT_EQ(doc.New(), 0u);
        ASSERT_EQ(AddFiles(doc, *doc.root, {src + "/deep", src + "/other", src + "/long", src + "/top.txt"}, {}).code,
                  0u);
        doc.saveSettings.rockRidge = true;
        ASSERT_EQ(writer::SaveAs(doc, ours, nullptr, nullptr), 0u);
    }
    ASSERT_EQ(RunCommand("genisoimage -quiet -R -J -o " + ShellQuote(tmp.file("g.iso")) + " " + ShellQuote(src) +
                         " 2>/dev/null"),
              0);
    ASSERT_EQ(RunCommand("cp " + ShellQuote(ours) + " " + ShellQuote(inPlace)), 0);
    for (const std::string& from : {tmp.file("g.iso"), inPlace}) {
        VeltoISOControl doc;
        ASSERT_EQ(doc.Open(from, false), 0u);
        ASSERT_EQ(doc.root->AddFromDiskPath(tmp.file("added.txt")), 0u);
        doc.saveSettings.rockRidge = true;
        if (from == inPlace) ASSERT_EQ(writer::Save(doc, nullptr, nullptr), 0u);
        else ASSERT_EQ(writer::SaveAs(doc, edited, nullptr, nullptr), 0u);
    }

    for (const std::string& image : {ours, edited, inPlace}) {
        SCOPED_TRACE(image);
        const std::string q = ShellQuote(image);
        std::vector<std::string> expected = tree;
        if (image != ours) expected.push_back("added.txt");
        std::sort(expected.begin(), expected.end());

        // Rock Ridge readers see the tree where it belongs: libarchive
        // without the relocation folder, xorriso with it (empty); the Joliet
        // tree has none.
        EXPECT_EQ(sortedLines("bsdtar tf " + q + " | sed 's,/$,,' | grep -v '^\\.$'"), expected);
        std::vector<std::string> withFolder {"/", "/rr_moved"};
        for (const std::string& p : expected) withFolder.push_back("/" + p);
        std::sort(withFolder.begin(), withFolder.end());
        EXPECT_EQ(sortedLines("xorriso -indev " + q + " -find / 2>/dev/null | tr -d \"'\""), withFolder);
        // 7-Zip reads the Joliet tree.
        EXPECT_EQ(sortedLines("7z l -slt " + q + " | sed -n 's/^Path = //p' | tail -n +2"), expected);
        // Our reader shows the tree without the relocation folder, as libarchive does.
        VeltoISOControl doc;
        ASSERT_EQ(doc.Open(image, false), 0u);
        std::vector<std::string> ourPaths;
        walkPaths(*doc.root, "", ourPaths);
        std::sort(ourPaths.begin(), ourPaths.end());
        std::vector<std::string> rooted;
        for (const std::string& p : expected) rooted.push_back("/" + p);
        EXPECT_EQ(ourPaths, rooted);

        // A strict reader finds no folder deeper than eight levels, and a
        // path table that names every folder it lists.
        for (const std::string& p : sortedLines("isoinfo -f -i " + q))
            EXPECT_LE(std::count(p.begin(), p.end(), '/'), 8) << p;
        const auto listed = sortedLines("isoinfo -l -i " + q + " | grep '^Directory listing of '");
        const auto table = sortedLines("isoinfo -p -i " + q + " | grep -E '^ *[0-9]+: '");
        EXPECT_EQ(listed.size(), table.size());
        EXPECT_GT(listed.size(), 30u);

        // And the files hold what they held.
        const std::string out = tmp.file("x");
        ASSERT_EQ(RunCommand("rm -rf " + ShellQuote(out) + " && mkdir " + ShellQuote(out) + " && bsdtar xf " + q +
                             " -C " + ShellQuote(out) + " && diff -r -x added.txt " + ShellQuote(src) + " " +
                             ShellQuote(out)),
                  0);
    }
}
