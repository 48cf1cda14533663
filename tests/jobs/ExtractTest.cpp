// Extraction of document nodes: the sources of file data, the overwrite
// choice, cancel, dates, and names and links that must not lead outside
// the destination.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/stat.h>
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

// A file whose data cannot be read is reported with its path and reason;
// the files after it are still extracted and the run answers the failure.
TEST(Extract, AnUnreadableFileIsReportedAndTheRestExtracted) {
    SmallImage img;
    ASSERT_TRUE(img.doc);
    VeltoISONodeObject* b = img.doc->root->FindChild("b.txt");
    ASSERT_NE(b, nullptr);
    b->extentLba = 0x00FFFFF0;  // far past the end of the image
    ExtractRun run;
    EXPECT_EQ(extractAll(*img.doc, img.dest, run), code(Result::ReadFailed));
    EXPECT_EQ(FolderNames(img.dest), "a.txt|c.txt|");
    EXPECT_EQ(text(img.dest + "/c.txt"), "new");
    ASSERT_EQ(run.diagnostics.size(), 1u);
    EXPECT_EQ(run.diagnostics[0].imagePath, "\\b.txt");
    EXPECT_EQ(run.diagnostics[0].code, code(Result::ReadFailed));
    EXPECT_NE(run.diagnostics[0].reason.find("cannot be read"), std::string::npos) << run.diagnostics[0].reason;
    EXPECT_EQ(run.filesWritten, 2u);
}

// While a new file is copied only a hidden part file exists: a run killed
// midway leaves nothing under the real name for a later run to keep.
TEST(Extract, ANewFileAppearsUnderItsNameOnlyWhenComplete) {
    TempDir tmp;
    RunCommand("mkdir -p " + ShellQuote(tmp.file("src")) + " " + ShellQuote(tmp.file("dest")));
    WriteSizedFile(tmp.file("src/big.bin"), 2 * jobs::kExtractChunkBytes + 5);
    auto doc = OpenDocument(MakeXorrisoImage(tmp.file("src"), tmp.file("i.iso")));
    ASSERT_TRUE(doc);
    static std::string s_dest;
    static std::vector<std::string> s_seen;
    s_dest = tmp.file("dest");
    s_seen.clear();
    ExtractRun run;
    run.progress = [](void*, const VeltoISONodeObject*, std::uint64_t done) {
        if (done == jobs::kExtractChunkBytes) s_seen.push_back(FolderNames(s_dest));
    };
    ASSERT_EQ(extractAll(*doc, s_dest, run), 0u);
    ASSERT_EQ(s_seen.size(), 1u);
    EXPECT_EQ(s_seen[0].rfind(".orvanta-part-", 0), 0u) << s_seen[0];
    EXPECT_EQ(s_seen[0].find("big.bin"), std::string::npos) << s_seen[0];
    EXPECT_EQ(FolderNames(s_dest), "big.bin|");
    EXPECT_EQ(ReadFile(s_dest + "/big.bin"), ReadFile(tmp.file("src/big.bin")));
}

namespace {

struct ModeImage {
    TempDir tmp;
    std::string tree = tmp.file("tree"), dest = tmp.file("dest"), outside = tmp.file("outside");
    std::unique_ptr<isodoc::VeltoISOControl> doc;
    ModeImage() {
        RunCommand("set -e; mkdir -p " + ShellQuote(tree + "/ro/sub") + " " + ShellQuote(tree + "/other") + " " +
                   ShellQuote(dest) + " " + ShellQuote(outside) + "; cd " + ShellQuote(tree) +
                   "; printf x > plain; printf y > all; printf z > ro/sub/inner; printf w > other/victim;"
                   " chmod 640 plain; chmod 777 all; ln -s ../plain ro/up; ln -s " + ShellQuote(outside + "/victim") +
                   " victim; mkfifo pipe; chmod 555 ro/sub ro");
        doc = OpenDocument(MakeXorrisoImage(tree, tmp.file("m.iso")));
        RunCommand("chmod -R u+w " + ShellQuote(tree));
    }
    ~ModeImage() { RunCommand("chmod -R u+w " + ShellQuote(dest) + " 2>/dev/null"); }
};

unsigned modeOf(const std::string& path) {
    std::string out;
    RunCommand("stat -c %a " + ShellQuote(path), &out);
    return static_cast<unsigned>(std::stoul(out.empty() ? "0" : out, nullptr, 8));
}

std::string linkTarget(const std::string& path) {
    std::string out;
    RunCommand("readlink " + ShellQuote(path), &out);
    return out;
}

}  // namespace

// Rock Ridge links come back as links, permission bits less the umask
// (folders after their contents), FIFOs and devices are left out.
TEST(ExtractInterop, RockRidgeLinksModesAndSpecialFiles) {
    ModeImage m;
    ASSERT_TRUE(m.doc);
    const mode_t oldMask = ::umask(022);
    ExtractRun run;
    const std::uint32_t rc = extractAll(*m.doc, m.dest, run);
    ::umask(oldMask);
    ASSERT_EQ(rc, 0u);
    EXPECT_TRUE(isLink(m.dest + "/ro/up"));
    EXPECT_EQ(linkTarget(m.dest + "/ro/up"), "../plain\n");
    EXPECT_EQ(linkTarget(m.dest + "/victim"), m.outside + "/victim\n");
    EXPECT_EQ(modeOf(m.dest + "/plain"), 0640u);
    EXPECT_EQ(modeOf(m.dest + "/all"), 0755u);
    EXPECT_EQ(modeOf(m.dest + "/ro"), 0555u);
    EXPECT_EQ(modeOf(m.dest + "/ro/sub"), 0555u);
    EXPECT_EQ(text(m.dest + "/ro/sub/inner"), "z");
    EXPECT_FALSE(exists(m.dest + "/pipe"));
    ASSERT_EQ(run.diagnostics.size(), 1u);
    EXPECT_EQ(run.diagnostics[0].imagePath, "\\pipe");
    EXPECT_EQ(run.diagnostics[0].code, 0u);
    EXPECT_EQ(run.linksWritten, 2u);
    EXPECT_EQ(FolderNames(m.outside), "");  // the link was made, never followed
}

// A file extracted later to the path of a link replaces the link; it never
// writes through it.
TEST(ExtractInterop, ALaterFileOfALinksPathReplacesTheLink) {
    ModeImage m;
    ASSERT_TRUE(m.doc);
    writeText(m.outside + "/victim", "precious");
    VeltoISONodeObject* link = m.doc->root->FindChild("victim");
    VeltoISONodeObject* file = static_cast<VeltoISONodeTree*>(m.doc->root->FindChild("other"))->FindChild("victim");
    ASSERT_TRUE(link && file);
    for (bool overwrite : {false, true}) {
        VeltoISONodeObject* nodes[] = {link, file};
        ExtractRun run(overwrite);
        ASSERT_EQ(jobs::RunExtraction(nodes, m.dest, run), 0u);
        EXPECT_EQ(isLink(m.dest + "/victim"), !overwrite);
        EXPECT_EQ(text(m.outside + "/victim"), "precious");
    }
    EXPECT_EQ(text(m.dest + "/victim"), "w");
}

// Names longer than 255 bytes are shortened at a character boundary, keep
// their extension, stay unique among their siblings and are reported.
TEST(Extract, OverlongNamesAreShortened) {
    TempDir tmp;
    isodoc::VeltoISOControl doc;
    ASSERT_EQ(doc.New(), 0u);
    std::string stem, cut;
    while (stem.size() < 300) stem += "\xc3\xa9";  // two bytes each
    while (cut.size() < 248) cut += "\xc3\xa9";
    // The last sibling holds the name the first would get.
    const std::vector<std::string> names = {stem + ".txt", stem + "x.txt", "short.txt", cut + "~1.txt"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string path = tmp.file("p" + std::to_string(i));
        writeText(path, std::to_string(i));
        VeltoISONodeObject* node = nullptr;
        ASSERT_EQ(doc.root->AddFromDiskPath(path, &node), 0u);
        node->name = names[i];
    }
    const std::string dest = tmp.file("dest");
    RunCommand("mkdir -p " + ShellQuote(dest));
    ExtractRun run;
    ASSERT_EQ(extractAll(doc, dest, run), 0u);
    ASSERT_EQ(run.renamed.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const std::string& used = run.renamed[i].usedName;
        EXPECT_EQ(run.renamed[i].imagePath, "\\" + names[i]);
        EXPECT_LE(used.size(), 255u);
        // Whole characters only: without them, plain ASCII is left.
        std::string rest = used;
        for (std::size_t at; (at = rest.find("\xc3\xa9")) != std::string::npos;) rest.erase(at, 2);
        EXPECT_EQ(rest, i == 0 ? "~1-2.txt" : "~2.txt");
        EXPECT_EQ(text(dest + "/" + used), std::to_string(i));
    }
    EXPECT_EQ(text(dest + "/short.txt"), "2");
    EXPECT_EQ(text(dest + "/" + cut + "~1.txt"), "3");
    const std::string listed = FolderNames(dest);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '|'), 4) << listed;
}
