// Searching a document by name pattern, text in the file data and date:
// patterns against a table, text across read-block borders in images made
// by xorriso and genisoimage and in local files, the order of hits, the
// date limits and Stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "isodoc/ResultCodes.h"
#include "jobs/JobsKit.h"
#include "jobs/Search.h"

using namespace orv::isodoc;
using namespace orv::jobs;
using namespace orv::test;

namespace {

// ---------------------------------------------------------------------------
// Patterns

struct PatternCase {
    std::string pattern, name;
    bool match;
};

// Each case goes through both MatchWildcard and a prepared WildcardPattern, and the two must
// agree. Only ASCII letters ignore case, "?" takes one UTF-8 character (é is two bytes), and
// brackets are literal. The last cases, such as 41 stars against 300 letters, would take a naive
// backtracking matcher far too long.
TEST(Search, WildcardPatternsHaveTheUsualMeaning) {
    const std::string longName(300, 'a');
    // Forty "*a" then "*b": a name must hold at least forty a's and end in b, so longName fails
    // only for lack of the b.
    const std::string manyStars = [] {
        std::string p;
        for (int i = 0; i < 40; ++i) p += "*a";
        return p + "*b";
    }();
    const PatternCase cases[] = {
        {"*.TXT", "readme.txt", true},
        {"*.TXT", "A.B.TXT", true},
        {"*.txt", "A.TXT", true},
        {"*.txt", "x.y.txt", true},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"?.txt", ".txt", false},
        {"*.?", "x.y", true},
        {"*.?", "x.y.z", true},  // a "?" after a "*" does not end the search for a match
        {"*.?", "x.yz", false},
        {"*", "", true},
        {"*", "anything", true},
        {"", "", true},
        {"", "a", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "acb", false},
        {"a*b*c", "abcabc", true},
        {"*a", "ba", true},
        {"**a**", "xay", true},
        {"ab", "AB", true},
        {"a?c", "abd", false},
        {"?", "é", true},       // one character, not one byte
        {"??", "é", false},
        {"É*", "é.txt", false},  // only ASCII letters ignore case
        {"*ÉTÉ", "Bel ÉTÉ", true},
        {"[a]", "[A]", true},   // no character classes
        {std::string(100, '?') + "*", std::string(100, 'x'), true},
        {std::string(100, '?') + "*", std::string(99, 'x'), false},
        {"*" + std::string(70, 'a') + "?", longName, true},
        {"*" + std::string(70, 'a') + "b", longName, false},
        {manyStars, longName, false},
        {manyStars, longName + "b", true},
        {std::string(10000, 'a'), longName, false},
        {std::string(5000, '*') + "a", longName, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.match) << c.pattern.substr(0, 40) << " / " << c.name.substr(0, 40);
        WildcardPattern prepared(c.pattern);
        EXPECT_EQ(prepared.Matches(c.name), c.match) << c.pattern.substr(0, 40);
    }
}

// ---------------------------------------------------------------------------
// Documents for the walk

// A document whose nodes are local files and folders, added in the order
// given; "Dir/" makes a folder, "Dir/name" a file holding `content`.
struct LocalDoc {
    // tmp is declared before doc, so doc is destroyed first and tmp removes the source files only
    // after the document is gone.
    TempDir tmp;
    VeltoISOControl doc;
    // Numbers a fresh folder for each added file, so equal names in different document folders
    // don't collide on disk.
    int files = 0;
    LocalDoc() { EXPECT_EQ(doc.New(), 0u); }

    // Walks the parts before the last '/', creating missing folders. For "top/One/b.txt" it makes
    // top and One, writes tmp/N/b.txt and adds that file. A path ending in '/' returns the folder
    // itself.
    VeltoISONodeObject* add(const std::string& path, const std::string& content = "data") {
        VeltoISONodeTree* dir = doc.root.get();
        std::size_t from = 0;
        for (std::size_t slash; (slash = path.find('/', from)) != std::string::npos; from = slash + 1) {
            const std::string part = path.substr(from, slash - from);
            // An existing child of that name is taken to be a folder.
            auto* next = static_cast<VeltoISONodeTree*>(dir->FindChild(part));
            if (!next) {
                EXPECT_EQ(dir->NewFolder(&next, &part), 0u) << path;
            }
            dir = next;
        }
        if (from == path.size()) return dir;
        const std::string local = tmp.file(std::to_string(++files));
        RunCommand("mkdir -p " + ShellQuote(local));
        // The disk file keeps the final name, which the node takes.
        WriteFile(local + "/" + path.substr(from), Bytes(content.begin(), content.end()));
        VeltoISONodeObject* node = nullptr;
        EXPECT_EQ(dir->AddFromDiskPath(local + "/" + path.substr(from), &node), 0u) << path;
        return node;
    }
};

// paths get a trailing "\" for folders. A stopAfter of 0 means the walk is never stopped.
struct Collected {
    std::vector<std::string> paths;
    std::vector<std::string> locations;
    std::vector<std::string> progress;
    std::vector<std::string> unreadable;  // path: code
    SearchRun* run = nullptr;
    std::size_t stopAfter = 0;
};

void collectHit(void* context, VeltoISONodeObject* node, const std::string& location) {
    auto* c = static_cast<Collected*>(context);
    c->paths.push_back(GetNodePath(node, false) + (node->IsDirectory() ? "\\" : ""));
    c->locations.push_back(location);
    // Stop is called on the worker thread, inside the callback, right after the stopAfter-th hit.
    if (c->stopAfter && c->paths.size() == c->stopAfter) c->run->Stop();
}

void collectUnreadable(void* context, VeltoISONodeObject* node, const std::string&, std::uint32_t code) {
    static_cast<Collected*>(context)->unreadable.push_back(GetNodePath(node, false) + ": " + std::to_string(code));
}

void collectProgress(void* context, const std::string& location) {
    static_cast<Collected*>(context)->progress.push_back(location);
}

// One Collected receives hits, progress and unreadable reports. Afterwards run.hits must equal the
// hits reported, and the run must no longer be running.
Collected search(VeltoISONodeTree& start, const SearchOptions& options, std::size_t stopAfter = 0) {
    Collected c;
    SearchRun run;
    run.options = options;
    run.hit = collectHit;
    run.hitContext = &c;
    run.progress = collectProgress;
    run.progressContext = &c;
    run.unreadable = collectUnreadable;
    run.unreadableContext = &c;
    c.run = &run;
    c.stopAfter = stopAfter;
    // The walk runs on a worker thread as a front end runs it.
    std::thread worker([&] { RunSearch(start, run); });
    // The thread is joined before returning, since it holds references to run and c.
    worker.join();
    EXPECT_EQ(run.hits, c.paths.size());
    EXPECT_FALSE(run.Running());
    return c;
}

using Paths = std::vector<std::string>;

// An empty name pattern filters nothing in the walk (the fourth case below lists every child),
// although MatchWildcard with an empty pattern matches only empty names.
SearchOptions opts(const std::string& name, const std::string& text = "", bool subfolders = true) {
    SearchOptions o;
    o.namePattern = name;
    o.text = text;
    o.includeSubfolders = subfolders;
    return o;
}

TEST(Search, ChildrenComeBeforeTheContentsOfSubdirectories) {
    LocalDoc d;
    // The child order that results, a.txt, One, Two, e.bin, is the order of adding, not
    // alphabetical, and the expected hits follow it.
    for (const char* p : {"top/a.txt", "top/One/b.txt", "top/One/Deep/c.txt", "top/Two/d.TXT", "top/e.bin",
                          "top/Two/Empty/", "other/f.txt"})
        d.add(p);
    auto& top = static_cast<VeltoISONodeTree&>(*d.doc.root->FindChild("top"));
    // The walk lists all children of a folder, then walks each subfolder in turn, depth first; the
    // start folder itself is not a hit. "*.txt" also finds d.TXT, and "*o*" finds One and Two but
    // not other, which lies outside top.
    struct Case {
        SearchOptions options;
        Paths expected;
    } cases[] = {
        {{}, {"\\top\\a.txt", "\\top\\One\\", "\\top\\Two\\", "\\top\\e.bin", "\\top\\One\\b.txt",
              "\\top\\One\\Deep\\", "\\top\\One\\Deep\\c.txt", "\\top\\Two\\d.TXT", "\\top\\Two\\Empty\\"}},
        {opts("*.txt"), {"\\top\\a.txt", "\\top\\One\\b.txt", "\\top\\One\\Deep\\c.txt", "\\top\\Two\\d.TXT"}},
        {opts("*.txt", "", false), {"\\top\\a.txt"}},
        {opts("", "", false), {"\\top\\a.txt", "\\top\\One\\", "\\top\\Two\\", "\\top\\e.bin"}},
        {opts("*o*"), {"\\top\\One\\", "\\top\\Two\\"}},
        {opts("", "DATA"), {"\\top\\a.txt", "\\top\\e.bin", "\\top\\One\\b.txt", "\\top\\One\\Deep\\c.txt",
                        "\\top\\Two\\d.TXT"}},  // directories never hold a text
        {opts("nothing"), {}},
    };
    for (const auto& c : cases) EXPECT_EQ(search(top, c.options).paths, c.expected) << c.options.namePattern;

    Collected all = search(top, {});
    // A hit's location is the path of the folder holding it, without a trailing backslash.
    EXPECT_EQ(all.locations.front(), "\\top");
    EXPECT_EQ(all.locations.back(), "\\top\\Two");
    // There is one progress report per folder entered, including the start folder and the empty
    // one.
    EXPECT_EQ(all.progress, (Paths {"\\top", "\\top\\One", "\\top\\One\\Deep", "\\top\\Two", "\\top\\Two\\Empty"}));
    EXPECT_EQ(search(*d.doc.root, opts("f.txt")).locations, Paths {"\\other"});
}

TEST(Search, DateLimitsAreInclusiveAndReadTheYearUnsigned) {
    LocalDoc d;
    // Years count from 1900, so the byte 200 is above 127 and is read right only as unsigned.
    const std::array<std::uint8_t, 6> dates[] = {
        {99, 12, 31, 23, 59, 59},  // 1999
        {120, 5, 6, 7, 8, 9},      // 2020
        {120, 5, 6, 7, 8, 10},
        {130, 1, 1, 0, 0, 0},      // 2030
        {200, 7, 1, 12, 0, 0},     // 2100
    };
    for (std::size_t i = 0; i < std::size(dates); ++i)
        d.add("f" + std::to_string(i))->recordDate = dates[i];
    // FileTimeFromDate counts the 100 ns units checked at the end of this test: 369 * 365 + 89 =
    // 134774 days give 11644473600 seconds, or 116444736000000000 units.
    const std::int64_t at2020 = FileTimeFromDate(2020, 5, 6, 7, 8, 9);
    // beforeLimit keeps dates at or before it and afterLimit dates at or after it; 0 leaves that
    // side open. f1 passes both limits set to its own time, f2 lies one second after it, and a
    // limit equal to f3's time keeps f3.
    struct Case {
        std::int64_t before, after;
        Paths expected;
    } cases[] = {
        {at2020, 0, {"\\f0", "\\f1"}},
        {0, at2020, {"\\f1", "\\f2", "\\f3", "\\f4"}},
        {at2020, at2020, {"\\f1"}},
        {FileTimeFromDate(2029, 12, 31, 23, 59, 59), FileTimeFromDate(2000, 1, 1, 0, 0, 0), {"\\f1", "\\f2"}},
        {0, FileTimeFromDate(2030, 1, 1, 0, 0, 0), {"\\f3", "\\f4"}},
        {FileTimeFromDate(1999, 1, 1, 0, 0, 0), 0, {}},
    };
    for (const auto& c : cases) {
        SearchOptions o;
        o.beforeLimit = c.before;
        o.afterLimit = c.after;
        EXPECT_EQ(search(*d.doc.root, o).paths, c.expected) << c.before << " " << c.after;
    }
    // File time of 1970-01-01: 369 years after 1601, 89 of them leap years.
    EXPECT_EQ(FileTimeFromDate(1970, 1, 1, 0, 0, 0), (369LL * 365 + 89) * 86400 * 10'000'000);
}

TEST(Search, StopKeepsTheHitsFoundSoFar) {
    LocalDoc d;
    for (int i = 0; i < 6; ++i) d.add("D/f" + std::to_string(i) + ".txt");
    d.add("D/Sub/g.txt");
    Collected c = search(*d.doc.root, opts("*.txt"), 3);
    // Stop takes effect between siblings: f3 to f5, in the same folder, are not reported.
    EXPECT_EQ(c.paths, (Paths {"\\D\\f0.txt", "\\D\\f1.txt", "\\D\\f2.txt"}));
    EXPECT_EQ(c.progress, (Paths {"\\", "\\D"}));  // the subdirectory is not entered

    // A walk whose flag is already clear tests nothing.
    SearchRun run;
    // This calls SearchDirectory directly, without RunSearch, with default options that would
    // match every node. Zero hits therefore comes from the cleared flag, not from a filter.
    SearchDirectory(*d.doc.root, run);
    EXPECT_EQ(run.hits, 0u);
}

// ---------------------------------------------------------------------------
// Text in file data

struct TextCase {
    std::string text;
    std::string file;
    bool found;
};

// Text at the borders of the read blocks: just before, across and just after
// each border, for several block sizes, with the image's and local data.
TEST(Search, TextAcrossReadBlocksIsFound) {
    // The files hold the case-flipped form, so every find also tests case folding.
    const std::string text = "Needle-In-Stack";
    const std::string folded = "nEEDLE-in-sTACK";
    TempDir tmp;
    const std::string tree = tmp.file("tree");
    RunCommand("mkdir -p " + ShellQuote(tree));
    struct Placed {
        std::string name;
        std::uint64_t offset;
        std::uint64_t size;
    };
    std::vector<Placed> placed;
    for (std::uint32_t sectors : {1u, 64u, 512u}) {
        // The block border falls at 2048, 131072 or 1048576 bytes. Each file is 2 * border + 5
        // long, so the text fits on both sides of it.
        const std::uint64_t border = std::uint64_t(sectors) * 2048;
        // The offsets put the 15-byte text wholly before the border, 1 byte over it, across its
        // middle, 1 byte before it and starting on it. With 1 sector and back 7, the text takes
        // bytes 2041 to 2055.
        for (std::uint64_t back : {text.size(), text.size() - 1, std::size_t(7), std::size_t(1), std::size_t(0)})
            placed.push_back({"b" + std::to_string(sectors) + "_" + std::to_string(back), border - back, 2 * border + 5});
    }
    placed.push_back({"only", 0, text.size()});
    // "end1MiB" ends the text on the file's last byte. "short" holds 14 bytes, one too few, and
    // "none" holds nothing.
    placed.push_back({"end1MiB", (1u << 20) - text.size(), 1u << 20});
    placed.push_back({"short", 0, text.size() - 1});
    placed.push_back({"none", 0, 0});
    for (const auto& p : placed) {
        WriteSizedFile(tree + "/" + p.name, p.size, 9);
        Bytes data = ReadFile(tree + "/" + p.name);
        // Copies only what fits: 14 bytes into "short" and none into "none". min(offset, size)
        // keeps the start inside the data.
        std::copy_n(folded.begin(), std::min<std::uint64_t>(folded.size(), p.size - std::min(p.size, p.offset)),
                    data.begin() + std::min(p.offset, p.size));
        WriteFile(tree + "/" + p.name, data);
    }
    WriteFile(tree + "/xx", Bytes {'x', 'x', 'A', 'B', 'C', 'x', 'x'});

    // The same tree is read from two images and from local files.
    const std::string xorriso = MakeXorrisoImage(tree, tmp.file("x.iso"));
    ASSERT_FALSE(xorriso.empty());
    const std::string geniso = tmp.file("g.iso");
    ASSERT_EQ(RunCommand("genisoimage -quiet -R -J -o " + ShellQuote(geniso) + " " + ShellQuote(tree) + " 2>&1"), 0);
    auto fromXorriso = OpenDocument(xorriso);
    auto fromGeniso = OpenDocument(geniso);
    LocalDoc local;
    ASSERT_EQ(local.doc.root->AddFromDiskPath(tree), 0u);
    auto& localTree = static_cast<VeltoISONodeTree&>(*local.doc.root->FindChild("tree"));

    for (VeltoISONodeTree* root : {fromXorriso->root.get(), fromGeniso->root.get(), &localTree}) {
        for (std::uint32_t sectors : {1u, 64u, 512u}) {
            SearchRun run;
            run.chunkSectors = sectors;
            for (const auto& p : placed) {
                auto* file = static_cast<VeltoISONodeFile*>(root->FindChild(p.name));
                ASSERT_NE(file, nullptr) << p.name;
                // The text is found exactly when all of it fits, so the result is false only for
                // short and none.
                EXPECT_EQ(FileContainsText(*file, text, run), p.size >= p.offset + text.size())
                    << p.name << " with blocks of " << sectors << " sectors";
            }
            auto* xx = static_cast<VeltoISONodeFile*>(root->FindChild("xx"));
            EXPECT_TRUE(FileContainsText(*xx, "abc", run));
            // This text is the whole file, differing only in case.
            EXPECT_TRUE(FileContainsText(*xx, "xXaBcXx", run));
            EXPECT_FALSE(FileContainsText(*xx, "xxABCxxx", run));  // longer than the file
            // An empty text never matches.
            EXPECT_FALSE(FileContainsText(*xx, "", run));
            EXPECT_FALSE(FileContainsText(*xx, std::string(10000, 'x'), run));
        }
    }
}

// Data that makes a skipping scan slow (a long text of one repeated byte
// with another byte near its end, in a file of that byte) is still answered.
TEST(Search, RepetitiveDataAndLongTexts) {
    LocalDoc d;
    // f is 300000 a's followed by "ba"; g is the a's alone. The texts run up to the whole of f in
    // upper case, and g must match a text equal to itself.
    const std::string data(300000, 'a');
    auto* file = static_cast<VeltoISONodeFile*>(d.add("f", data + "ba"));
    auto* plain = static_cast<VeltoISONodeFile*>(d.add("g", data));
    struct Case {
        VeltoISONodeFile* file;
        std::string text;
        bool found;
    } cases[] = {
        {file, std::string(5000, 'a') + "b", true},
        {file, std::string(5000, 'a') + "bA", true},
        {plain, std::string(5000, 'a') + "ba", false},
        {plain, std::string(5000, 'a') + "b", false},
        {plain, "b" + std::string(5000, 'a'), false},
        {file, std::string(300000, 'A') + "BA", true},
        {plain, std::string(300000, 'a'), true},
    };
    for (const auto& c : cases) EXPECT_EQ(FileContainsText(*c.file, c.text), c.found) << c.text.size();
}

// On data of a few bytes that differ only in case or in bit 5 ('@' and '`'),
// every answer is that of a plain byte-by-byte search.
TEST(Search, TextSearchAgreesWithAPlainSearch) {
    // '@' and '`', and '[' and '{', differ in bit 5 as letter cases do but are not letters. A fold
    // that just sets bit 5 on every byte would therefore disagree with naive.
    const std::string alphabet = "aAbB@`zZ{[";
    auto naive = [](const std::string& data, const std::string& text) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        return std::search(data.begin(), data.end(), text.begin(), text.end(),
                           [&](char x, char y) { return fold(x) == fold(y); }) != data.end();
    };
    std::uint32_t x = 7;
    // This is the same update step as in WriteSizedFile; the comma yields an index from 0 to 9.
    auto next = [&] { return x = x * 1103515245u + 12345u, (x >> 16) % alphabet.size(); };
    LocalDoc d;
    std::vector<std::pair<VeltoISONodeFile*, std::string>> files;
    // With one-sector blocks, the 5000-byte file spans three reads.
    for (std::size_t size : {1u, 5u, 17u, 40u, 300u, 5000u}) {
        std::string data;
        for (std::size_t i = 0; i < size; ++i) data += alphabet[next()];
        files.emplace_back(static_cast<VeltoISONodeFile*>(d.add("f" + std::to_string(size), data)), data);
    }
    SearchRun run;
    run.chunkSectors = 1;
    for (int t = 0; t < 400; ++t) {
        std::string text;
        // Texts are 1 to 6 characters long, cycling with t.
        for (std::size_t n = 1 + t % 6; n > 0; --n) text += alphabet[next()];
        for (const auto& [file, data] : files)
            EXPECT_EQ(FileContainsText(*file, text, run), naive(data, text)) << text << " in " << data.substr(0, 40);
    }
}

// Files whose data cannot be read are no hits, and the walk goes on.
TEST(Search, UnreadableDataIsNoHitAndTheWalkGoesOn) {
    TempDir tmp;
    const std::string tree = tmp.file("tree");
    RunCommand("mkdir -p " + ShellQuote(tree) + " && printf 'key words' > " + ShellQuote(tree + "/a") +
               " && printf 'key words' > " + ShellQuote(tree + "/b") + " && printf 'key words' > " +
               ShellQuote(tree + "/c"));
    const std::string image = MakeXorrisoImage(tree, tmp.file("i.iso"));
    ASSERT_FALSE(image.empty());
    auto doc = OpenDocument(image);
    ASSERT_EQ(doc->root->Children().size(), 3u);
    doc->root->Children()[0]->extentLba = 0xFFFFFFF0u;  // past the end of the image
    VeltoISONodeObject* gone = nullptr;
    const std::string removed = tmp.file("removed");
    RunCommand("printf 'key words' > " + ShellQuote(removed));
    ASSERT_EQ(doc->root->AddFromDiskPath(removed, &gone), 0u);
    // The file is deleted after adding, so the node stays while its source is gone.
    RunCommand("rm " + ShellQuote(removed));
    // a, the child sent past the image end, and removed drop out; b and c still match.
    EXPECT_EQ(search(*doc->root, opts("", "KEY")).paths, (Paths {"\\b", "\\c"}));
    // Neither is a "no match": each is reported with the reason.
    const std::string first = GetNodePath(doc->root->Children()[0].get(), false);
    // Each failure carries its own code, in walk order: ReadFailed for the image read and
    // CantLoadFile for the missing disk file.
    EXPECT_EQ(search(*doc->root, opts("", "KEY")).unreadable,
              (Paths {first + ": " + std::to_string(orv::code(orv::Result::ReadFailed)),
                      "\\removed: " + std::to_string(orv::code(orv::Result::CantLoadFile))}));
}

}  // namespace
