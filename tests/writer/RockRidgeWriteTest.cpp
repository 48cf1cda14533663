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
