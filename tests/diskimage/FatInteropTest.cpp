// Peer tools: fsck.fat accepts what we write, mtools reads the same names
// and bytes, and images made by mkfs.fat + mcopy open as mtools shows them.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "FatHelpers.h"
#include "platform/HostDir.h"

namespace orv::test {
namespace {

using diskimage::DICommand;

// Skips mtools' checks on the disk geometry and makes mtools print times in UTC, matching the UTC
// time the source tree is stamped with.
const char* kEnv = "MTOOLS_SKIP_CHECK=1 TZ=UTC ";

bool havePeers() { return HaveTool("mdir") && HaveTool("mcopy") && HaveTool("fsck.fat") && HaveTool("mkfs.fat"); }

// A local tree with long, lower-case, nested, empty and multi-cluster files, dated 2021-03-04 05:06.
std::string makeSourceTree(const TempDir& dir) {
    std::string src = dir.file("src");
    platform::MakeHostDirectory(src);
    platform::MakeHostDirectory(src + "/Sub Folder");
    platform::MakeHostDirectory(src + "/Sub Folder/deeper");
    WriteFile(src + "/Long file name.txt", PatternBytes(5000, 1));
    WriteFile(src + "/readme.txt", PatternBytes(10, 2));
    // At 70000 bytes this file spans several clusters even with the largest cluster size tried
    // below.
    WriteFile(src + "/UPPER.BIN", PatternBytes(70000, 3));
    WriteFile(src + "/empty", {});
    WriteFile(src + "/Sub Folder/Another long name.data", PatternBytes(1234, 4));
    WriteFile(src + "/Sub Folder/deeper/x.y", PatternBytes(1, 5));
    // Twelve long names sharing a prefix each need their own 8.3 alias, and sizes run from 0 to
    // 1100, so one of them is empty.
    for (int i = 0; i < 12; ++i) WriteFile(src + "/Sub Folder/similar name " + std::to_string(i) + ".txt", PatternBytes(i * 100, 6));
    // Every file and folder gets the same time, which the mkfs test later expects to read back to
    // the minute.
    RunCommand("find " + ShellQuote(src) + " -exec touch -d '2021-03-04 05:06:08 UTC' {} +");
    return src;
}

std::set<std::string> mdirPaths(const std::string& image) {
    std::string out;
    // -/ lists recursively and -b prints one bare path per line prefixed with "::". Stripping the
    // prefix leaves paths such as "/Sub Folder/deeper/x.y".
    RunCommand(std::string(kEnv) + "mdir -/ -b -i " + ShellQuote(image) + " ::", &out);
    std::set<std::string> paths;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("::", 0) == 0) paths.insert(line.substr(2));
    return paths;
}

// Walks the tree depth-first, turns the backslash node paths into slash form and appends a slash
// to folders so the set compares equal with mdirPaths. It also records every node in visiting
// order.
void collect(const VeltoDIObject& dir, std::set<std::string>& paths, std::vector<const VeltoDIObject*>& nodes) {
    for (const auto& c : dir.children) {
        std::string p = c->GetNodePath(false);
        std::replace(p.begin(), p.end(), '\\', '/');
        paths.insert(p + (c->IsDirectory() ? "/" : ""));
        nodes.push_back(c.get());
        if (c->IsDirectory()) collect(*c, paths, nodes);
    }
}

TEST(FatInterop, WhatWeWritePassesFsckAndMtoolsReadsIt) {
    if (!havePeers()) GTEST_SKIP() << "dosfstools or mtools missing";
    TempDir dir;
    std::string src = makeSourceTree(dir);
    // Each of NewImage's formats 0 to 4 gets the same source tree and the same checks.
    for (int format = 0; format < 5; ++format) {
        SCOPED_TRACE(format);
        VeltoFATControl doc;
        NewFloppy(doc, dir, format);
        std::vector<platform::HostDirEntry> list;
        ASSERT_TRUE(platform::ListHostDirectory(src, list));
        // Only top-level entries are added here; the path comparison below expects each folder to
        // arrive with its whole subtree.
        for (const auto& e : list) {
            std::string p = src + "/" + e.name;
            ASSERT_EQ(doc.root->Command(DICommand::AddPath, &p, nullptr, nullptr), Result::Success) << e.name;
        }
        doc.SetLabel("Orvanta");
        std::string image = dir.file("ours" + std::to_string(format) + ".img");
        ASSERT_EQ(doc.SaveAs(image, nullptr, nullptr), Result::Success);
        std::string fsck;
        EXPECT_EQ(RunCommand("fsck.fat -n " + ShellQuote(image) + " 2>&1", &fsck), 0) << fsck;
        // A clean check prints only a version line and a summary, so any reported problem adds
        // lines.
        EXPECT_EQ(std::count(fsck.begin(), fsck.end(), '\n'), 2) << fsck;  // version and summary only

        std::set<std::string> ours;
        std::vector<const VeltoDIObject*> nodes;
        collect(*doc.root, ours, nodes);
        EXPECT_EQ(mdirPaths(image), ours);
        std::string listing;
        RunCommand(std::string(kEnv) + "mdir -/ -i " + ShellQuote(image) + " ::", &listing);
        EXPECT_NE(listing.find("Volume in drive : is ORVANTA"), std::string::npos) << listing;
        TempDir out;
        ASSERT_EQ(RunCommand(std::string(kEnv) + "mcopy -s -n -i " + ShellQuote(image) + " ::/* " + ShellQuote(out.path())), 0);
        for (const VeltoDIObject* n : nodes) {
            if (n->IsDirectory()) continue;
            std::string rel = n->GetNodePath(false);
            std::replace(rel.begin(), rel.end(), '\\', '/');
            EXPECT_EQ(ReadFile(out.path() + rel), ReadFile(n->sourcePath)) << rel;
            // The stored 8.3 name is the one mtools shows.
            std::string sn = n->shortName;
            // Builds the padded 8.3 form mdir prints. A shortName of README.TXT gives base
            // "README" padded to 8 and ext "TXT", searched as "README   TXT".
            std::transform(sn.begin(), sn.end(), sn.begin(), [](unsigned char ch) { return std::toupper(ch); });
            auto dot = sn.find('.');
            std::string base = sn.substr(0, dot), ext = dot == std::string::npos ? "" : sn.substr(dot + 1);
            base.resize(8, ' ');
            ext.resize(3, ' ');
            // Entries whose name already equals the upper-cased short name are not looked up.
            if (n->name != sn) {
                EXPECT_NE(listing.find(base + " " + ext), std::string::npos) << sn;
            }
        }
    }
}

// Parameters passed to mkfs.fat: FAT width for -F, sectors per cluster for -s, and image size in
// KiB.
struct MkfsCase {
    int fatBits;
    int sectorsPerCluster;
    int kilobytes;
};

TEST(FatInterop, MkfsImagesFilledByMcopyOpenAsMtoolsShows) {
    if (!havePeers()) GTEST_SKIP() << "dosfstools or mtools missing";
    // Covers FAT12 and FAT16 with one to sixteen sectors per cluster, from a 1440 KiB floppy up to
    // 64 MiB.
    const MkfsCase cases[] = {{12, 1, 1440}, {12, 4, 4096}, {16, 1, 8192}, {16, 4, 20480}, {16, 16, 65536}};
    TempDir dir;
    std::string src = makeSourceTree(dir);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fatBits) + "/" + std::to_string(c.sectorsPerCluster));
        std::string image = dir.file("mkfs.img");
        // Every case reuses the same image name, so the previous case's file is removed before
        // mkfs.fat -C creates a new one.
        platform::HostRemoveFile(image);
        ASSERT_EQ(RunCommand("mkfs.fat -C -F " + std::to_string(c.fatBits) + " -s " + std::to_string(c.sectorsPerCluster) +
                             " -n PEERVOL " + ShellQuote(image) + " " + std::to_string(c.kilobytes) + " >/dev/null"),
                  0);
        // -m keeps the source modification times, which the dateText check below relies on.
        ASSERT_EQ(RunCommand(std::string(kEnv) + "mcopy -s -m -i " + ShellQuote(image) + " " + ShellQuote(src) + "/* ::"), 0);
        VeltoFATControl doc;
        ASSERT_EQ(doc.Open(image), Result::Success);
        EXPECT_EQ(doc.fatBits, static_cast<std::uint32_t>(c.fatBits));
        EXPECT_EQ(doc.label, "PEERVOL");
        std::set<std::string> ours;
        std::vector<const VeltoDIObject*> nodes;
        collect(*doc.root, ours, nodes);
        EXPECT_EQ(ours, mdirPaths(image));
        for (const VeltoDIObject* n : nodes) {
            std::string rel = n->GetNodePath(false);
            std::replace(rel.begin(), rel.end(), '\\', '/');
            // Folders are included, so directory entries must carry the copied time as well.
            EXPECT_EQ(n->dateText, "2021-03-04 05:06") << rel;
            if (!n->IsDirectory()) {
                EXPECT_EQ(n->size, ReadFile(src + rel).size()) << rel;
            }
        }
        TempDir out;
        ASSERT_EQ(doc.root->Extract(out.path(), false, nullptr, nullptr), Result::Success);
        for (const VeltoDIObject* n : nodes) {
            if (n->IsDirectory()) continue;
            std::string rel = n->GetNodePath(false);
            std::replace(rel.begin(), rel.end(), '\\', '/');
            EXPECT_EQ(ReadFile(out.path() + rel), ReadFile(src + rel)) << rel;
        }
        // Edited in place, the image stays clean for both peers.
        VeltoDIObject* sub = doc.root->FindChild("Sub Folder");
        ASSERT_NE(sub, nullptr);
        ASSERT_EQ(sub->FindChild("similar name 3.txt")->Delete(), Result::Success);
        AddLocalFile(*sub, dir, "added later with a long name.bin", 3333);
        ASSERT_EQ(doc.root->FindChild("readme.txt")->Rename("renamed file.txt"), Result::Success);
        ASSERT_EQ(doc.Save(nullptr, nullptr), Result::Success);
        std::string fsck;
        EXPECT_EQ(RunCommand("fsck.fat -n " + ShellQuote(image) + " 2>&1", &fsck), 0) << fsck;
        std::set<std::string> after = mdirPaths(image);
        EXPECT_TRUE(after.count("/Sub Folder/added later with a long name.bin"));
        EXPECT_TRUE(after.count("/renamed file.txt"));
        EXPECT_FALSE(after.count("/Sub Folder/similar name 3.txt"));
        EXPECT_FALSE(after.count("/readme.txt"));
    }
}

TEST(FatInterop, CliCreateEditListExtract) {
    TempDir dir;
    std::string cli = ORVANTA_CLI;
    std::string img = dir.file("cli.img");
    ASSERT_EQ(RunCommand(cli + " fat create 720K " + ShellQuote(img)), 0);
    // 2 << 8 >> 8 evaluates to 2. A 100K size is expected to be refused with that status, while
    // 720K above is accepted.
    EXPECT_EQ(RunCommand(cli + " fat create 100K " + ShellQuote(dir.file("x.img")) + " 2>/dev/null"), 2 << 8 >> 8);
    WriteFile(dir.file("note.txt"), PatternBytes(777));
    // One edit call makes the folder, adds the file into it, sets the label and hides the file,
    // writing back to the same image.
    ASSERT_EQ(RunCommand(cli + " fat edit " + ShellQuote(img) + " --mkdir /Docs --add " + ShellQuote(dir.file("note.txt")) +
                         " /Docs --label DISK1 --hide /Docs/note.txt --in-place"),
              0);
    std::string tsv;
    ASSERT_EQ(RunCommand(cli + " fat ls -R --tsv " + ShellQuote(img), &tsv), 0);
    // Rows are tab-separated: kind, size, a number expected to be 2 for the folder and 3 for the
    // file, an attribute field where "-" means none and "h" hidden, then the path with a trailing
    // slash on folders.
    EXPECT_NE(tsv.find("D\t0\t2\t"), std::string::npos) << tsv;
    EXPECT_NE(tsv.find("\t-\t/Docs/\n"), std::string::npos) << tsv;
    EXPECT_NE(tsv.find("F\t777\t3\t"), std::string::npos) << tsv;
    EXPECT_NE(tsv.find("\th\t/Docs/note.txt\n"), std::string::npos) << tsv;
    // Rename and move run in order in one call, and -o writes the result to b.img instead of in
    // place.
    ASSERT_EQ(RunCommand(cli + " fat edit " + ShellQuote(img) + " --rename /Docs/note.txt Renamed.txt --move /Docs/Renamed.txt / -o " +
                         ShellQuote(dir.file("b.img"))),
              0);
    ASSERT_EQ(RunCommand(cli + " fat extract " + ShellQuote(dir.file("b.img")) + " /Renamed.txt -d " + ShellQuote(dir.file("out"))), 0);
    EXPECT_EQ(ReadFile(dir.file("out/Renamed.txt")), PatternBytes(777));
    // A path that does not exist must make the edit fail.
    EXPECT_NE(RunCommand(cli + " fat edit " + ShellQuote(img) + " --rm /nothing --in-place 2>/dev/null"), 0);
    EXPECT_EQ(RunCommand("fsck.fat -n " + ShellQuote(dir.file("b.img")) + " >/dev/null"), 0);
}

TEST(FatInterop, FileAddedIntoScatteredFreeClustersReadsBackWithMtools) {
    // Every other small file removed leaves free space in one-cluster gaps;
    // a large file added there spans many separate runs of clusters.
    ASSERT_TRUE(havePeers());
    TempDir dir;
    std::string cli = ORVANTA_CLI;
    std::string img = dir.file("gaps.img");
    ASSERT_EQ(RunCommand("mkfs.fat -C " + ShellQuote(img) + " 1440 >/dev/null"), 0);
    platform::MakeHostDirectory(dir.file("small"));
    // Creates 200 files of 512 bytes each, one cluster apiece on the default 1440 KiB image.
    for (int i = 0; i < 200; ++i) WriteFile(dir.file("small/f" + std::to_string(i)), PatternBytes(512, i));
    ASSERT_EQ(RunCommand(std::string(kEnv) + "mcopy -s -i " + ShellQuote(img) + " " + ShellQuote(dir.file("small")) + " ::/"), 0);
    // A filler takes all the space that is left, so the gaps are all that is free.
    std::string listing;
    RunCommand(std::string(kEnv) + "mdir -i " + ShellQuote(img) + " ::/", &listing);
    std::size_t at = listing.find(" bytes free");
    ASSERT_NE(at, std::string::npos) << listing;
    // Digits are gathered from the whole line ending at " bytes free", so separators between digit
    // groups are dropped: "1 234 bytes free" reads as 1234.
    std::size_t start = listing.rfind('\n', at) + 1;
    std::string digits;
    for (std::size_t i = start; i < at; ++i)
        if (listing[i] >= '0' && listing[i] <= '9') digits += listing[i];
    WriteFile(dir.file("filler"), PatternBytes(std::stoul(digits), 7));
    ASSERT_EQ(RunCommand(std::string(kEnv) + "mcopy -i " + ShellQuote(img) + " " + ShellQuote(dir.file("filler")) + " ::/"), 0);
    std::string drop;
    // Deleting the 100 even-numbered files f0, f2 … f198 frees one cluster between each pair of
    // kept files.
    for (int i = 0; i < 200; i += 2) drop += " ::/small/f" + std::to_string(i);
    ASSERT_EQ(RunCommand(std::string(kEnv) + "mdel -i " + ShellQuote(img) + drop), 0);
    // 40 × 1024 + 100 = 41060 bytes needs 81 clusters of 512 bytes, more than any single gap
    // holds, so the chain must hop across 81 of the 100 gaps.
    const Bytes big = PatternBytes(40 * 1024 + 100, 9);
    WriteFile(dir.file("big.bin"), big);
    ASSERT_EQ(RunCommand(cli + " fat edit " + ShellQuote(img) + " --add " + ShellQuote(dir.file("big.bin")) + " / --in-place"), 0);
    EXPECT_EQ(RunCommand("fsck.fat -n " + ShellQuote(img) + " >/dev/null"), 0);
    // mtools reads the new file back itself, so the cluster chain the CLI wrote is checked by an
    // independent reader.
    ASSERT_EQ(RunCommand(std::string(kEnv) + "mcopy -i " + ShellQuote(img) + " ::/big.bin " + ShellQuote(dir.file("back.bin"))), 0);
    EXPECT_EQ(ReadFile(dir.file("back.bin")), big);
}

}  // namespace
}  // namespace orv::test
