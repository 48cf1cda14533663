// Extraction of document nodes: the sources of file data, the overwrite
// choice, cancel, dates, and names and links that must not lead outside
// the destination.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "isodoc/ResultCodes.h"
#include "jobs/Extract.h"
#include "jobs/JobsKit.h"
#include "platform/HostDir.h"
#include "platform/HostFile.h"

using namespace orv;
using namespace orv::test;
using isodoc::VeltoISONodeObject;
using isodoc::VeltoISONodeTree;
using jobs::ExtractRun;
using jobs::OverwriteAnswer;

namespace {

std::string text(const std::string& path) {
    Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}
void writeText(const std::string& path, const std::string& s) { WriteFile(path, Bytes(s.begin(), s.end())); }
bool isLink(const std::string& path) {
    platform::HostDirEntry e;
    return platform::StatHostPath(path, e, false) && e.isSymlink;
}
bool exists(const std::string& path) {
    platform::HostDirEntry e;
    return platform::StatHostPath(path, e, false);
}

std::uint32_t extractAll(isodoc::VeltoISOControl& doc, const std::string& dest, ExtractRun& run) {
    VeltoISONodeObject* nodes[] = {doc.root.get()};
    return jobs::RunExtraction(nodes, dest, run);
}

// Three small files a.txt, b.txt, c.txt holding "new".
struct SmallImage {
    TempDir tmp;
    std::string image, dest;
    std::unique_ptr<isodoc::VeltoISOControl> doc;
    SmallImage() {
        RunCommand("mkdir -p " + ShellQuote(tmp.file("src")) + " " + ShellQuote(tmp.file("dest")));
        for (const char* n : {"a.txt", "b.txt", "c.txt"}) writeText(tmp.file("src/") + n, "new");
        image = MakeXorrisoImage(tmp.file("src"), tmp.file("small.iso"));
        dest = tmp.file("dest");
        doc = OpenDocument(image);
    }
};

}  // namespace

TEST(ExtractInterop, XorrisoJolietRockRidgeTreeComesBackByteIdentical) {
    ASSERT_TRUE(HaveTool("xorriso"));
    TempDir tmp;
    std::string tree = MakeSampleTree(tmp);
    std::string image = MakeXorrisoImage(tree, tmp.file("x.iso"));
    ASSERT_FALSE(image.empty());
    auto doc = OpenDocument(image);
    ASSERT_TRUE(doc);
    const std::string dest = tmp.file("out");
    ASSERT_TRUE(platform::MakeHostDirectory(dest));
    ExtractRun run;
    // "All files": the root's contents go straight into the destination.
    ASSERT_EQ(extractAll(*doc, dest, run), 0u);
    EXPECT_EQ(CompareTrees(tree, dest), "");
    EXPECT_TRUE(run.renamed.empty());
    // Recorded dates (written with a +05:30 offset) become the same instants.
    EXPECT_EQ(FileTimes(dest), FileTimes(tree));
    EXPECT_EQ(platform::HostFileSize(dest + "/empty"), 0u);
    EXPECT_EQ(FolderNames(dest + "/.."), "out|tree|x.iso|");
}

TEST(Extract, ADirectoryNodeMakesItsFolderAndProgressCoversEveryFile) {
    TempDir tmp;
    std::string tree = MakeSampleTree(tmp);
    auto doc = OpenDocument(MakeXorrisoImage(tree, tmp.file("x.iso")));
    ASSERT_TRUE(doc);
    struct Seen {
        std::vector<std::string> started;
        std::uint64_t lastBig = 0;
    } seen;
    ExtractRun run;
    run.progressContext = &seen;
    run.progress = [](void* ctx, const VeltoISONodeObject* node, std::uint64_t done) {
        auto* s = static_cast<Seen*>(ctx);
        if (done == 0) s->started.push_back(node->name);
        if (node->name == "three chunks and a bit.bin") s->lastBig = done;
    };
    auto* docs = static_cast<VeltoISONodeTree*>(doc->root->FindChild("Docs"));
    ASSERT_NE(docs, nullptr);
    ASSERT_EQ(jobs::Extract(*docs, tmp.path(), run), 0u);
    EXPECT_EQ(CompareTrees(tree + "/Docs", tmp.file("Docs")), "");
    EXPECT_EQ(seen.lastBig, 3u * 131072 + 777);
    EXPECT_EQ(seen.started.front(), "Docs");
    EXPECT_EQ(seen.started.size(), 7u);  // Docs, notes.txt, Old, its file, Deeper, Still, its file
}

// The overwrite choice and the query's five answers, on a.txt and b.txt
// existing at the destination and c.txt not.
TEST(Extract, OverwriteChoicesAndQueryAnswers) {
    struct Case {
        const char* what;
        bool overwrite;
        std::vector<OverwriteAnswer> answers;  // empty: no query
        const char* a;
        const char* b;
        bool cWritten;
        std::size_t asked;
    };
    const Case cases[] = {
        {"overwrite off", false, {}, "old", "old", true, 0},
        {"overwrite on", true, {}, "new", "new", true, 0},
        {"no then yes", false, {OverwriteAnswer::No, OverwriteAnswer::Yes}, "old", "new", true, 2},
        {"yes to all", false, {OverwriteAnswer::YesToAll}, "new", "new", true, 1},
        {"no to all", true, {OverwriteAnswer::NoToAll}, "old", "old", true, 1},
        {"cancel", true, {OverwriteAnswer::Cancel}, "old", "old", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmallImage img;
        ASSERT_TRUE(img.doc);
        writeText(img.dest + "/a.txt", "old");
        writeText(img.dest + "/b.txt", "old");
        struct Script {
            std::vector<OverwriteAnswer> answers;
            std::size_t asked = 0;
        } script {c.answers};
        ExtractRun run(c.overwrite);
        if (!c.answers.empty()) {
            run.askContext = &script;
            run.askOverwrite = [](void* ctx, const VeltoISONodeObject*, const std::string&) {
                auto* s = static_cast<Script*>(ctx);
                return s->answers.at(std::min(s->asked++, s->answers.size() - 1));
            };
        }
        EXPECT_EQ(extractAll(*img.doc, img.dest, run), 0u);
        EXPECT_EQ(text(img.dest + "/a.txt"), c.a);
        EXPECT_EQ(text(img.dest + "/b.txt"), c.b);
        EXPECT_EQ(exists(img.dest + "/c.txt"), c.cWritten);
        EXPECT_EQ(script.asked, c.asked);
        EXPECT_EQ(FolderNames(img.dest), c.cWritten ? "a.txt|b.txt|c.txt|" : "a.txt|b.txt|");
    }
}

TEST(Extract, AFileWhoseNameIsAFolderEndsTheRun) {
    SmallImage img;
    ASSERT_TRUE(img.doc);
    ASSERT_TRUE(platform::MakeHostDirectory(img.dest + "/b.txt"));
    ExtractRun run(true);
    EXPECT_EQ(extractAll(*img.doc, img.dest, run), code(Result::Failed));
    EXPECT_EQ(text(img.dest + "/a.txt"), "new");
    EXPECT_FALSE(exists(img.dest + "/c.txt"));
}

TEST(Extract, DestinationThatIsAFileOrMissingFails) {
    SmallImage img;
    ASSERT_TRUE(img.doc);
    writeText(img.tmp.file("plain"), "x");
    for (const std::string& dest : {img.tmp.file("plain"), img.tmp.file("missing/below")}) {
        ExtractRun run;
        EXPECT_EQ(extractAll(*img.doc, dest, run), code(Result::Failed)) << dest;
    }
    EXPECT_EQ(text(img.tmp.file("plain")), "x");
}

// Cancel stops after the current chunk; the unfinished file is removed and
// a file it was to replace stays as it was.
TEST(Extract, CancelInsideALargeFileLeavesNoPartialFile) {
    TempDir tmp;
    RunCommand("mkdir -p " + ShellQuote(tmp.file("src")) + " " + ShellQuote(tmp.file("dest")));
    WriteSizedFile(tmp.file("src/big.bin"), 4 * jobs::kExtractChunkBytes);
    WriteSizedFile(tmp.file("src/zzz.bin"), 10);
    auto doc = OpenDocument(MakeXorrisoImage(tmp.file("src"), tmp.file("i.iso")));
    ASSERT_TRUE(doc);
    for (bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "replacing" : "new file");
        const std::string dest = tmp.file("dest");
        if (existing) writeText(dest + "/big.bin", "old");
        struct Seen {
            ExtractRun* run;
            std::uint64_t last = 0;
        } seen;
        ExtractRun run(true);
        seen.run = &run;
        run.progressContext = &seen;
        run.progress = [](void* ctx, const VeltoISONodeObject*, std::uint64_t done) {
            auto* s = static_cast<Seen*>(ctx);
            s->last = done;
            if (done >= 2 * jobs::kExtractChunkBytes) s->run->Cancel();
        };
        EXPECT_EQ(extractAll(*doc, dest, run), 0u);
        EXPECT_TRUE(run.Cancelled());
        EXPECT_EQ(seen.last, 2u * jobs::kExtractChunkBytes);
        EXPECT_EQ(FolderNames(dest), existing ? "big.bin|" : "");
        if (existing) {
            EXPECT_EQ(text(dest + "/big.bin"), "old");
        }
    }
}

// Names from the image that are not plain entry names are written under
// replacements and reported; nothing lands outside the destination.
TEST(Extract, UnsafeNamesAreReplacedAndNeverFollowed) {
    TempDir tmp;
    isodoc::VeltoISOControl doc;
    ASSERT_EQ(doc.New(), 0u);
    const std::vector<std::pair<std::string, std::string>> names = {
        {".", "_."}, {"", "_"}, {"a/b", "a_b"}, {"../escape", ".._escape"},
        {std::string("nul\0byte", 8), "nul_byte"}, {"/abs", "_abs"},
    };
    RunCommand("mkdir -p " + ShellQuote(tmp.file("payloads")));
    int serial = 0;
    auto add = [&](VeltoISONodeTree& parent, const std::string& name) {
        std::string path = tmp.file("payloads/p" + std::to_string(serial++));
        writeText(path, "data");
        VeltoISONodeObject* node = nullptr;
        ASSERT_EQ(parent.AddFromDiskPath(path, &node), 0u);
        node->name = name;
    };
    for (const auto& [bad, good] : names) add(*doc.root, bad);
    VeltoISONodeTree* dir = nullptr;
    ASSERT_EQ(doc.root->NewFolder(&dir), 0u);
    dir->name = "..";
    add(*dir, "../../deep");

    const std::string dest = tmp.file("box/inner");
    RunCommand("mkdir -p " + ShellQuote(dest));
    ExtractRun run;
    ASSERT_EQ(extractAll(doc, dest, run), 0u);
    for (const auto& [bad, good] : names) EXPECT_EQ(text(dest + "/" + good), "data") << good;
    EXPECT_EQ(text(dest + "/_../.._.._deep"), "data");
    EXPECT_EQ(FolderNames(tmp.file("box")), "inner|");
    EXPECT_EQ(FolderNames(tmp.path()), "box|payloads|");
    EXPECT_EQ(run.renamed.size(), names.size() + 2);
}

TEST(Extract, LinksAtTheDestinationAreReplacedOrRefusedNeverFollowed) {
    SmallImage img;
    ASSERT_TRUE(img.doc);
    const std::string outside = img.tmp.file("outside");
    RunCommand("mkdir -p " + ShellQuote(outside));
    writeText(outside + "/victim", "precious");
    RunCommand("ln -s " + ShellQuote(outside + "/victim") + " " + ShellQuote(img.dest + "/a.txt"));
    RunCommand("ln -s " + ShellQuote(outside + "/not-there") + " " + ShellQuote(img.dest + "/b.txt"));
    {
        ExtractRun run(false);  // kept: the links exist as entries
        ASSERT_EQ(extractAll(*img.doc, img.dest, run), 0u);
        EXPECT_TRUE(isLink(img.dest + "/a.txt"));
        EXPECT_EQ(run.filesSkipped, 2u);
    }
    {
        ExtractRun run(true);  // replaced as entries
        ASSERT_EQ(extractAll(*img.doc, img.dest, run), 0u);
        EXPECT_FALSE(isLink(img.dest + "/a.txt"));
        EXPECT_FALSE(isLink(img.dest + "/b.txt"));
        EXPECT_EQ(text(img.dest + "/a.txt"), "new");
    }
    EXPECT_EQ(text(outside + "/victim"), "precious");
    EXPECT_EQ(FolderNames(outside), "victim|");

    // A link where a folder is to be made ends the run without writing through it.
    TempDir tmp;
    std::string tree = MakeSampleTree(tmp);
    auto doc = OpenDocument(MakeXorrisoImage(tree, tmp.file("x.iso")));
    ASSERT_TRUE(doc);
    RunCommand("mkdir -p " + ShellQuote(tmp.file("dest")) + " && ln -s " + ShellQuote(outside) + " " +
               ShellQuote(tmp.file("dest/Docs")));
    ExtractRun run(true);
    EXPECT_EQ(extractAll(*doc, tmp.file("dest"), run), code(Result::Failed));
    EXPECT_EQ(FolderNames(outside), "victim|");
}

TEST(Extract, LocalFileSourcesKeepTheirDateAndAVanishedSourceFails) {
    TempDir tmp;
    WriteSizedFile(tmp.file("local.bin"), 300000);
    RunCommand("touch -d '2011-12-13 14:15:16 UTC' " + ShellQuote(tmp.file("local.bin")));
    RunCommand("mkdir -p " + ShellQuote(tmp.file("dest")));
    isodoc::VeltoISOControl doc;
    ASSERT_EQ(doc.New(), 0u);
    VeltoISONodeObject* node = nullptr;
    ASSERT_EQ(doc.root->AddFromDiskPath(tmp.file("local.bin"), &node), 0u);
    ExtractRun run;
    ASSERT_EQ(extractAll(doc, tmp.file("dest"), run), 0u);
    EXPECT_EQ(ReadFile(tmp.file("dest/local.bin")), ReadFile(tmp.file("local.bin")));
    EXPECT_EQ(FileTimes(tmp.file("dest")), "local.bin 1323785716.0000000000\n");

    // Extracting onto the source itself leaves it alone.
    ExtractRun same(true);
    ASSERT_EQ(jobs::Extract(*node, tmp.path(), same), 0u);
    EXPECT_EQ(platform::HostFileSize(tmp.file("local.bin")), 300000u);

    ASSERT_TRUE(platform::HostRemoveFile(tmp.file("local.bin")));
    ExtractRun gone(true);
    EXPECT_EQ(extractAll(doc, tmp.file("dest"), gone), code(Result::Failed));
    EXPECT_EQ(FolderNames(tmp.file("dest")), "local.bin|");  // the earlier copy, untouched
}

namespace {

struct ProducerLog {
    int starts = 0, ends = 0;
    std::uint64_t failAt = UINT64_MAX;
};
ProducerLog g_producer;

std::uint32_t produce(isodoc::VeltoISONodeFile* node, std::uint64_t offset, std::uint8_t* buffer,
                      std::uint32_t count, std::uint32_t* value) {
    if (!buffer) {
        if (offset == 0) {
            ++g_producer.starts;
            *value = node->size;
        } else {
            ++g_producer.ends;
        }
        return 0;
    }
    if (offset >= g_producer.failAt) return 13;
    for (std::uint32_t i = 0; i < count; ++i) buffer[i] = PatternByte(0, static_cast<std::uint32_t>(offset + i));
    return 0;
}

}  // namespace

TEST(Extract, ProducerDataIsFetchedInChunksAndItsFailureRemovesTheFile) {
    TempDir tmp;
    isodoc::VeltoISOControl doc;
    ASSERT_EQ(doc.New(), 0u);
    auto file = std::make_unique<isodoc::VeltoISONodeFile>(&doc);
    const std::uint32_t size = 300001;
    ASSERT_EQ(file->InitFromFindData("MPEGAV/AVSEQ01.DAT", size, 1000000000), 0u);
    file->producer = produce;
    std::unique_ptr<VeltoISONodeObject> owned = std::move(file);
    ASSERT_EQ(doc.root->AddChild(owned), 0u);

    g_producer = {};
    ExtractRun run;
    ASSERT_EQ(extractAll(doc, tmp.path(), run), 0u);
    Bytes got = ReadFile(tmp.file("AVSEQ01.DAT"));
    ASSERT_EQ(got.size(), size);
    for (std::uint32_t i = 0; i < size; i += 4099) ASSERT_EQ(got[i], PatternByte(0, i)) << i;
    EXPECT_EQ(g_producer.starts, 1);
    EXPECT_EQ(g_producer.ends, 1);
    EXPECT_EQ(FileTimes(tmp.path()), "AVSEQ01.DAT 1000000000.0000000000\n");

    ASSERT_TRUE(platform::HostRemoveFile(tmp.file("AVSEQ01.DAT")));
    g_producer = {};
    g_producer.failAt = jobs::kProducerChunkBytes;
    ExtractRun failing;
    EXPECT_EQ(extractAll(doc, tmp.path(), failing), 13u);
    EXPECT_EQ(g_producer.ends, 1);
    EXPECT_EQ(FolderNames(tmp.path()), "");
}

// The image shrinks while a file is copied out of it: a read failure, and
// no partial file.
TEST(Extract, AnImageThatShrinksMidRunFailsWithAReadError) {
    TempDir tmp;
    RunCommand("mkdir -p " + ShellQuote(tmp.file("src")) + " " + ShellQuote(tmp.file("dest")));
    WriteSizedFile(tmp.file("src/big.bin"), 4 * jobs::kExtractChunkBytes);
    const std::string image = MakeXorrisoImage(tmp.file("src"), tmp.file("i.iso"));
    auto doc = OpenDocument(image);
    ASSERT_TRUE(doc);
    ExtractRun run;
    static std::string s_image;
    s_image = image;
    run.progress = [](void*, const VeltoISONodeObject*, std::uint64_t done) {
        if (done == jobs::kExtractChunkBytes) {
            auto f = platform::OpenHostFile(s_image, "rb+");
            f->truncate(f->length() / 2);
        }
    };
    EXPECT_EQ(extractAll(*doc, tmp.file("dest"), run), code(Result::ReadFailed));
    EXPECT_EQ(FolderNames(tmp.file("dest")), "");
}

// A destination that fills up: the copy fails with result 1 and the
// unfinished file is removed.
TEST(Extract, AFullDestinationFailsAndRemovesTheUnfinishedFile) {
    TempDir tmp;
    RunCommand("mkdir -p " + ShellQuote(tmp.file("src")));
    WriteSizedFile(tmp.file("src/fits.bin"), 100000, 1);
    WriteSizedFile(tmp.file("src/too big.bin"), 3 << 20, 2);
    auto doc = OpenDocument(MakeXorrisoImage(tmp.file("src"), tmp.file("i.iso")));
    ASSERT_TRUE(doc);
    SmallDisk disk(tmp, 1024);
    std::string dest = disk.ok() ? disk.path() : tmp.file("limited");
    RunCommand("mkdir -p " + ShellQuote(dest));
    std::uint32_t rc;
    {
        std::unique_ptr<FileSizeLimit> limit;
        if (!disk.ok()) limit = std::make_unique<FileSizeLimit>(1 << 20);
        ExtractRun run;
        rc = extractAll(*doc, dest, run);
    }
    EXPECT_EQ(rc, code(Result::Failed));
    EXPECT_EQ(FolderNames(dest), "fits.bin|");
    EXPECT_EQ(ReadFile(dest + "/fits.bin"), ReadFile(tmp.file("src/fits.bin")));
}

TEST(Extract, SafeEntryNameTable) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain.txt", "plain.txt"}, {"", "_"}, {".", "_."}, {"..", "_.."}, {"...", "..."},
        {"a/b/c", "a_b_c"}, {std::string("\0", 1), "_"}, {".hidden", ".hidden"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(jobs::SafeEntryName(in), out);
}

// The same volume in other layouts (behind a header, raw sectors, a cue
// sheet) extracts to the same tree, whichever way its data is copied.
TEST(ExtractInterop, EveryContainerLayoutGivesTheSameTree) {
    TempDir tmp;
    std::string tree = MakeSampleTree(tmp);
    std::string iso = MakeXorrisoImage(tree, tmp.file("x.iso"));
    ASSERT_FALSE(iso.empty());
    ASSERT_EQ(RunCommand("head -c 307200 /dev/zero > " + ShellQuote(tmp.file("header.img")) + " && cat " +
                         ShellQuote(iso) + " >> " + ShellQuote(tmp.file("header.img"))),
              0);
    WriteFile(tmp.file("raw.bin"), ToRawSectors(ReadFile(iso), 16));
    std::string cue = "FILE \"raw.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n";
    WriteFile(tmp.file("raw.cue"), Bytes(cue.begin(), cue.end()));
    for (const char* image : {"header.img", "raw.bin", "raw.cue"}) {
        SCOPED_TRACE(image);
        auto doc = OpenDocument(tmp.file(image));
        ASSERT_TRUE(doc);
        const std::string dest = tmp.file(std::string("out-") + image);
        ASSERT_TRUE(platform::MakeHostDirectory(dest));
        ExtractRun run;
        ASSERT_EQ(extractAll(*doc, dest, run), 0u);
        EXPECT_EQ(CompareTrees(tree, dest), "");
        EXPECT_EQ(FileTimes(dest), FileTimes(tree));
    }
}
