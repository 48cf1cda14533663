// Images written by xorriso and genisoimage open with the names, sizes,
// dates and sector addresses that isoinfo reports for them.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "common/Fixtures.h"
#include "isodoc/VeltoISOControl.h"

using namespace orv::isodoc;
using namespace orv::test;

namespace {

// One row that both listings reduce to: directory flag, size, first sector and a YYYY-MM-DD date.
struct Entry {
    bool dir = false;
    std::uint64_t size = 0;
    std::uint32_t lba = 0;
    std::string ymd;
};
using Listing = std::map<std::string, Entry>;

void makeTree(const std::string& root) {
    const std::string q = ShellQuote(root);
    // set -e stops at the first failing step. The tree holds an empty file, 70000 random bytes
    // spanning several sectors, a long name with spaces, a non-ASCII name and a path nested more
    // than eight levels deep.
    std::string cmd = "set -e; cd " + q +
                      "; mkdir -p sub emptydir deep/l2/l3/l4/l5/l6/l7/l8/l9"
                      "; printf 'hello' > sub/a.txt; : > empty.dat"
                      "; head -c 70000 /dev/urandom > sub/data.bin"
                      "; echo x > 'A very long file name with spaces and more text.txt'"
                      "; echo y > 'Grüße ñ.txt'; echo z > deep/l2/l3/l4/l5/l6/l7/l8/l9/leaf.txt";
    ASSERT_EQ(RunCommand(cmd + " 2>&1"), 0);
}

// Our tree, keyed by "/"-separated paths.
void walk(const VeltoISONodeTree& dir, const std::string& prefix, Listing& out) {
    for (const auto& c : dir.Children()) {
        std::string path = prefix + "/" + c->name;
        char ymd[16];
        // recordDate[0] counts years since 1900.
        std::snprintf(ymd, sizeof ymd, "%04d-%02d-%02d", c->recordDate[0] + 1900, c->recordDate[1], c->recordDate[2]);
        // Keys are "/" followed by names from the root down, matching how isoinfoListing builds
        // its keys.
        out[path] = {c->IsDirectory(), c->size, c->extentLba, ymd};
        if (c->IsDirectory()) walk(static_cast<const VeltoISONodeTree&>(*c), path, out);
    }
}

// isoinfo's listing: "Directory listing of /path/" headers and ls-style lines.
Listing isoinfoListing(const std::string& image, const std::string& flags) {
    std::string text;
    // isoinfo has no UTF-8 output for Joliet names: Latin-1, converted here.
    const bool joliet = flags.find("-J") != std::string::npos;
    // -l lists every directory and -i names the image. Joliet output is asked for as Latin-1 and
    // piped through iconv.
    std::string cmd = "isoinfo " + flags + (joliet ? " -j iso8859-1" : "") + " -l -i " + ShellQuote(image) +
                      " 2>/dev/null" + (joliet ? " | iconv -f latin1 -t utf-8" : "");
    EXPECT_EQ(RunCommand(cmd, &text), 0);
    static const std::regex line(
        R"(^([d-])\S+\s+\d+\s+\d+\s+\d+\s+(\d+)\s+(\w{3})\s+(\d+)\s+(\d{4})\s+\[\s*(\d+)\s+\d+\]\s\s(.*?)\s?$)");
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    Listing out;
    std::string dir;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (l.rfind("Directory listing of ", 0) == 0) {
            // 21 is the length of "Directory listing of ". The trailing slash is removed, so the
            // root becomes "" and keys match walk's.
            dir = l.substr(21);
            if (!dir.empty() && dir.back() == '/') dir.pop_back();
            continue;
        }
        std::smatch m;
        if (!std::regex_match(l, m, line)) continue;
        std::string name = m[7];
        if (name == "." || name == "..") continue;
        // Drops the ";1" version so that names match the document's.
        if (auto semi = name.find(';'); semi != std::string::npos) name.resize(semi);
        int month = 0;
        while (month < 12 && m[3] != months[month]) ++month;
        char ymd[16];
        // The month name's index plus one gives the month number, for example "Mar" gives 3.
        std::snprintf(ymd, sizeof ymd, "%s-%02d-%02d", m[5].str().c_str(), month + 1, std::stoi(m[4]));
        out[dir + "/" + name] = {m[1] == "d", std::stoull(m[2]), static_cast<std::uint32_t>(std::stoul(m[6])), ymd};
    }
    return out;
}

struct Maker {
    const char* what;
    const char* command;  // with {out} and {in}
    const char* isoinfoFlags;
};

}  // namespace

TEST(ReaderInterop, TreesOfTheStandardToolsMatchIsoinfo) {
    // All three tools must be installed. A missing one fails the test instead of skipping it.
    ASSERT_TRUE(HaveTool("xorriso") && HaveTool("genisoimage") && HaveTool("isoinfo"));
    TempDir tmp;
    ASSERT_EQ(RunCommand("mkdir " + ShellQuote(tmp.file("tree"))), 0);
    makeTree(tmp.file("tree"));
    const Maker makers[] = {
        {"genisoimage level 1", "genisoimage -quiet -input-charset utf-8 -o {out} {in}", ""},
        {"genisoimage level 2", "genisoimage -quiet -input-charset utf-8 -iso-level 2 -o {out} {in}", ""},
        {"genisoimage level 3", "genisoimage -quiet -input-charset utf-8 -iso-level 3 -o {out} {in}", ""},
        {"genisoimage -J", "genisoimage -quiet -input-charset utf-8 -J -joliet-long -o {out} {in}", "-J"},
        {"genisoimage -R", "genisoimage -quiet -input-charset utf-8 -R -o {out} {in}", "-R"},
        {"genisoimage -R -J", "genisoimage -quiet -input-charset utf-8 -R -J -joliet-long -o {out} {in}", "-R"},
        {"xorriso -J", "xorriso -as mkisofs -quiet -J -joliet-long -o {out} {in}", "-J"},
        {"xorriso -R", "xorriso -as mkisofs -quiet -R -o {out} {in}", "-R"},
        {"xorriso -R -J", "xorriso -as mkisofs -quiet -R -J -joliet-long -o {out} {in}", "-R"},
    };
    for (const auto& mk : makers) {
        SCOPED_TRACE(mk.what);
        std::string image = tmp.file("out.iso");
        std::string cmd = mk.command;
        // Each placeholder appears once. Every maker overwrites the same out.iso.
        cmd.replace(cmd.find("{out}"), 5, ShellQuote(image));
        cmd.replace(cmd.find("{in}"), 4, ShellQuote(tmp.file("tree")));
        ASSERT_EQ(RunCommand(cmd + " >/dev/null 2>&1"), 0) << cmd;

        VeltoISOControl doc;
        ASSERT_EQ(doc.Open(image, false), 0u);
        Listing ours;
        walk(*doc.root, "", ours);
        Listing theirs = isoinfoListing(image, mk.isoinfoFlags);
        // More than eight entries means isoinfo ran and its output parsed.
        ASSERT_GT(theirs.size(), 8u);
        const bool rockRidge = std::string(mk.isoinfoFlags) == "-R";
        if (rockRidge) {
            // isoinfo shows relocated deep directories where they were moved
            // to; the document shows them where they belong, as xorriso does.
            ASSERT_NE(ours.find("/deep/l2/l3/l4/l5/l6/l7/l8/l9/leaf.txt"), ours.end());
            EXPECT_TRUE(ours["/deep/l2/l3/l4/l5/l6/l7/l8"].dir);
            // The relocation folder held nothing else: not shown, as libarchive does.
            EXPECT_EQ(ours.count("/rr_moved"), 0u);
        }
        std::size_t compared = 0;
        for (const auto& [path, e] : theirs) {
            // Under Rock Ridge, isoinfo lists the relocated folders under rr_moved, so those paths
            // and anything at or below /l8 are left out.
            if (rockRidge && (path.rfind("/rr_moved", 0) == 0 || path.find("/l8") != std::string::npos)) continue;
            ++compared;
            auto it = ours.find(path);
            ASSERT_NE(it, ours.end()) << path;
            EXPECT_EQ(it->second.dir, e.dir) << path;
            EXPECT_EQ(it->second.ymd, e.ymd) << path;
            if (e.dir) {
                // A Joliet tree has directory extents of its own, which
                // isoinfo does not show in every case.
                if (std::string(mk.isoinfoFlags) != "-J") {
                    EXPECT_EQ(it->second.lba, e.lba) << path;
                }
            } else {
                EXPECT_EQ(it->second.size, e.size) << path;
                // An empty file has no extent of its own in the document.
                EXPECT_EQ(it->second.lba, e.size ? e.lba : 0u) << path;
            }
        }
        if (!rockRidge) {
            // Without Rock Ridge, every document entry must have been matched by one of isoinfo's.
            EXPECT_EQ(ours.size(), compared);
        }
    }
}
