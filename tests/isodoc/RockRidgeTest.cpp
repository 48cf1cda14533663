// POSIX attributes from Rock Ridge entries, and images whose System Use
// entries follow an XA field.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <sys/stat.h>

#include "IsoBuilder.h"
#include "isodoc/RockRidge.h"
#include "isodoc/VeltoISOControl.h"

using namespace orv::isodoc;
using namespace orv::test;
namespace iso = orv::iso;

namespace {

// Encodes a 32-bit value in ISO 9660 both-byte order: four bytes little-endian, then the same four
// big-endian.
Bytes both(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24),
            std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
// Builds a PX entry with mode, link count 1, user 0 and group 0. The optional serial number makes
// the 44-byte RRIP 1.12 form instead of the 36-byte 1.10 form.
Bytes px(std::uint32_t mode, bool withSerial) {
    Bytes data = Concat({both(mode), both(1), both(0), both(0)});
    if (withSerial) data = Concat({data, both(77)});
    return SuspEntry("PX", data);
}
// One "SL" entry; components as {flags, text}.
Bytes sl(std::uint8_t flags, std::initializer_list<std::pair<std::uint8_t, std::string>> components) {
    // The first byte holds the entry's flags, where 1 marks a link that goes on in a later SL.
    // Each component is then flags, length and text; component flag 1 joins it to the next without
    // a slash, 2 means ".", 4 means ".." and 8 means the root.
    Bytes data = {flags};
    for (const auto& [f, text] : components) {
        data.push_back(f);
        data.push_back(static_cast<std::uint8_t>(text.size()));
        data.insert(data.end(), text.begin(), text.end());
    }
    return SuspEntry("SL", data);
}
// A file record "F.;1" with these System Use bytes after `skip` bytes of XA field.
Bytes record(const Bytes& su, std::size_t skip = 0) {
    // A file record "F.;1" at extent 30, size 0. Its entries begin after skip bytes of 0xAA, the
    // same way they follow an XA field.
    RecordSpec r{"F.;1", 30, 0, 0, {}};
    r.systemUse = Concat({Bytes(skip, 0xAA), su});
    return MakeRecord(r);
}

// A reader that fails every sector, used where no continuation area may be needed.
const iso::SectorReader kNoSectors = [](std::uint32_t, std::uint8_t*) { return false; };

}  // namespace

// A zero mode or device and a null link mean the attribute must be absent. Every case runs with
// the entries at offset 0 and again behind 14 bytes, with that skip passed to the reader.
TEST(RockRidgeAttributes, ModeDeviceAndLinkTarget) {
    struct Case {
        const char* what;
        Bytes su;
        std::uint32_t mode;
        std::uint64_t device;
        const char* link;  // null: no link
    };
    // PN joins its two numbers as high << 32 | low, so 1 and 0x0405 give (1 << 32) | 0x0405. A
    // component whose length of 9 runs past its entry leaves an empty target while hasLink is
    // still set.
    const Case cases[] = {
        {"PX of RRIP 1.10", px(0100640, false), 0100640, 0, nullptr},
        {"PX of RRIP 1.12", px(040755, true), 040755, 0, nullptr},
        {"PN", Concat({px(020644, true), SuspEntry("PN", Concat({both(1), both(0x0405)}))}), 020644,
         (1ull << 32) | 0x0405, nullptr},
        {"relative link", Concat({px(0120777, false), sl(0, {{0, "usr"}, {0, "lib"}})}), 0120777, 0, "usr/lib"},
        {"root, current and parent", sl(0, {{8, ""}, {2, ""}, {4, ""}, {0, "bin"}}), 0, 0, "/./../bin"},
        {"root alone", sl(0, {{8, ""}}), 0, 0, "/"},
        {"component continued in the next SL",
         Concat({sl(1, {{0, "a"}, {1, "lo"}}), sl(0, {{0, "ng"}, {0, "b"}})}), 0, 0, "a/long/b"},
        {"a finished link ignores a later SL", Concat({sl(0, {{0, "x"}}), sl(0, {{0, "y"}})}), 0, 0, "x"},
        {"component running past its entry", SuspEntry("SL", {0, 0, 9, 'a'}), 0, 0, ""},
    };
    for (std::size_t skip : {0u, 14u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", skip " + std::to_string(skip));
            Bytes rec = record(c.su, skip);
            // 4 is the most continuation areas that may be followed, and skip says where the
            // entries start.
            iso::RockRidgeAttributes a = iso::ReadRockRidgeAttributes(rec, kNoSectors, 4, skip);
            EXPECT_EQ(a.hasMode, c.mode != 0);
            EXPECT_EQ(a.mode, c.mode);
            EXPECT_EQ(a.hasDevice, c.device != 0);
            EXPECT_EQ(a.device, c.device);
            EXPECT_EQ(a.hasLink, c.link != nullptr);
            EXPECT_EQ(a.linkTarget, c.link ? c.link : "");
        }
    }
}

TEST(RockRidgeAttributes, LinkTargetContinuesInContinuationAreas) {
    // The record holds the first part; two chained areas hold the rest.
    Bytes area1 = Concat({sl(1, {{0, "part"}, {1, "one"}}), CeEntry(41, 100, 200)});
    Bytes area2 = sl(0, {{0, "two"}, {0, "end"}});
    Bytes rec = record(Concat({px(0120777, false), CeEntry(40, 0, area1.size())}));
    int reads = 0;
    iso::SectorReader read = [&](std::uint32_t lba, std::uint8_t* sector) {
        ++reads;
        std::fill_n(sector, 2048, 0);
        if (lba == 40) std::copy(area1.begin(), area1.end(), sector);
        else if (lba == 41) std::copy(area2.begin(), area2.end(), sector + 100);
        else return false;
        return true;
    };
    iso::RockRidgeAttributes a = iso::ReadRockRidgeAttributes(rec, read, 4);
    EXPECT_EQ(a.linkTarget, "part/onetwo/end");
    EXPECT_EQ(a.mode, 0120777u);
    // The chain limit holds as for names.
    a = iso::ReadRockRidgeAttributes(rec, read, 1);
    EXPECT_EQ(a.linkTarget, "part/one");
    // Three reads in all: two for the full chain and one when the limit stops after the first
    // area.
    EXPECT_EQ(reads, 3);
}

TEST(RockRidgeAttributes, SkipLengthOfTheRootSpApplies) {
    // An SP after a 14-byte XA field, announcing that field's length.
    Bytes xa = {0, 0, 0, 0, 0x8D, 0x55, 'X', 'A', 0, 0, 0, 0, 0, 0};
    RecordSpec dot{std::string(1, '\0'), 20, 2048, 2, {}};
    // The SP entry's third byte, 14, is the skip length, matching the 14 bytes put before it.
    dot.systemUse = Concat({xa, SuspEntry("SP", {0xBE, 0xEF, 14}), SuspEntry("RR", {0x89})});
    Bytes dotRec = MakeRecord(dot);
    std::size_t skip = 0;
    // The skip that was found comes back through the last argument.
    EXPECT_TRUE(iso::HasRockRidgeMarker(dotRec, kNoSectors, 4, &skip));
    EXPECT_EQ(skip, 14u);
    // An SP that does not announce the field in front of it is not one.
    dot.systemUse[14 + 6] = 0;
    EXPECT_FALSE(iso::HasRockRidgeMarker(MakeRecord(dot), kNoSectors, 4, &skip));

    // NM and PX follow 14 bytes of XA data, and NM is found only when that skip is given.
    Bytes rec = record(Concat({NmEntry("long name.txt"), px(0100600, false)}), 14);
    iso::RockRidgeName name = iso::ReadRockRidgeName(rec, kNoSectors, 4, 14);
    EXPECT_TRUE(name.found);
    EXPECT_EQ(name.name, "long name.txt");
    // The writer's copy: no NM, no XA field; the entries follow the identifier.
    Bytes copy = iso::StripNameEntries(rec, 14);
    std::size_t su = iso::SystemUseOffset(copy);
    // Only the 36-byte PX entry is left after the identifier, and the record's length byte matches
    // the new size.
    ASSERT_EQ(copy.size(), su + 36);
    EXPECT_EQ(copy[0], copy.size());
    EXPECT_EQ(copy[su], 'P');
    // The copy is read with no skip, and PX still gives the mode.
    EXPECT_EQ(iso::ReadRockRidgeAttributes(copy, kNoSectors, 4).mode, 0100600u);
}

// Images from genisoimage, with and without -xa, and from xorriso must open with Rock Ridge.
// Names, file types, link targets and device numbers are read past any XA field using
// doc.suspSkip.
TEST(RockRidgeInterop, XaFieldsBeforeTheEntriesAndFileTypes) {
    ASSERT_TRUE(HaveTool("xorriso") && HaveTool("genisoimage"));
    TempDir tmp;
    const std::string tree = ShellQuote(tmp.file("tree"));
    ASSERT_EQ(RunCommand("set -e; mkdir -p " + tree + "/'Sub Dir'; cd " + tree +
                         "; echo data > 'Long Name File.txt'; chmod 640 'Long Name File.txt'"
                         "; echo x > 'Sub Dir/inner file.txt'; ln -s ../up/x link; mkfifo fifo"),
              0);
    // Device nodes need the privilege to make them.
    const bool devices = RunCommand("cd " + tree + " && mknod cdev c 4 5 2>/dev/null && mknod bdev b 7 1") == 0;
    const char* makers[] = {"genisoimage -quiet -R -xa -o {out} {in}", "genisoimage -quiet -R -o {out} {in}",
                            "xorriso -as mkisofs -quiet -R -o {out} {in}"};
    for (const char* maker : makers) {
        SCOPED_TRACE(maker);
        std::string cmd = maker;
        // {out} and {in} are replaced; tree is already quoted.
        cmd.replace(cmd.find("{out}"), 5, ShellQuote(tmp.file("out.iso")));
        cmd.replace(cmd.find("{in}"), 4, tree);
        ASSERT_EQ(RunCommand(cmd + " >/dev/null 2>&1"), 0);
        VeltoISOControl doc;
        ASSERT_EQ(doc.Open(tmp.file("out.iso"), false), 0u);
        ASSERT_TRUE(doc.rockRidgeInUse);
        VeltoISONodeObject* file = doc.root->FindChild("Long Name File.txt");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->name, "Long Name File.txt");
        EXPECT_TRUE(S_ISREG(file->posixMode));
        auto* sub = dynamic_cast<VeltoISONodeTree*>(doc.root->FindChild("Sub Dir"));
        ASSERT_NE(sub, nullptr);
        EXPECT_TRUE(S_ISDIR(sub->posixMode));
        EXPECT_NE(sub->FindChild("inner file.txt"), nullptr);
        VeltoISONodeObject* link = doc.root->FindChild("link");
        ASSERT_NE(link, nullptr);
        EXPECT_TRUE(S_ISLNK(link->posixMode));
        // Reads sectors of the open image so continuation areas can be followed.
        iso::SectorReader read = [&](std::uint32_t lba, std::uint8_t* s) { return doc.ReadSectorsInto(lba, 1, s) == 0; };
        iso::RockRidgeAttributes a = iso::ReadRockRidgeAttributes(link->ReadRecord(), read, 4, doc.suspSkip);
        EXPECT_EQ(a.linkTarget, "../up/x");
        ASSERT_NE(doc.root->FindChild("fifo"), nullptr);
        EXPECT_TRUE(S_ISFIFO(doc.root->FindChild("fifo")->posixMode));
        if (devices) {
            ASSERT_TRUE(doc.root->FindChild("cdev") && doc.root->FindChild("bdev"));
            EXPECT_TRUE(S_ISCHR(doc.root->FindChild("cdev")->posixMode));
            EXPECT_TRUE(S_ISBLK(doc.root->FindChild("bdev")->posixMode));
            a = iso::ReadRockRidgeAttributes(doc.root->FindChild("cdev")->ReadRecord(), read, 4, doc.suspSkip);
            EXPECT_TRUE(a.hasDevice);
        }
        // The record read back for saving yields its entries past the XA field.
        bool px = false;
        // Walks each entry of the file's record, returning true to go on; PX must be among them.
        iso::ForEachSystemUseEntry(
            file->ReadRecord(), read, 4,
            [&](std::span<const std::uint8_t> e) {
                px |= e[0] == 'P' && e[1] == 'X';
                return true;
            },
            doc.suspSkip);
        EXPECT_TRUE(px);
    }
}

// Names with semicolons, a leading semicolon, and lengths of 254 and 255 bytes must come back
// unchanged from each maker, Joliet included. Rename and delete must then find them.
TEST(RockRidgeInterop, NamesWithSemicolonsAndFullLengthStayWhole) {
    ASSERT_TRUE(HaveTool("xorriso") && HaveTool("genisoimage"));
    TempDir tmp;
    const std::vector<std::string> names = {"semi;colon.txt", "report;v1.txt", "report;v2.txt", ";notes",
                                            std::string(250, 'a') + ".txt", std::string(251, 'b') + ".txt"};
    ASSERT_EQ(RunCommand("mkdir " + ShellQuote(tmp.file("tree"))), 0);
    for (const auto& n : names) WriteFile(tmp.file("tree/" + n), Bytes(3, 'x'));
    const char* makers[] = {"genisoimage -quiet -R -o {out} {in}", "genisoimage -quiet -R -J -joliet-long -o {out} {in}",
                            "xorriso -as mkisofs -quiet -R -o {out} {in}"};
    for (const char* maker : makers) {
        SCOPED_TRACE(maker);
        std::string cmd = maker;
        cmd.replace(cmd.find("{out}"), 5, ShellQuote(tmp.file("out.iso")));
        cmd.replace(cmd.find("{in}"), 4, ShellQuote(tmp.file("tree")));
        ASSERT_EQ(RunCommand(cmd + " >/dev/null 2>&1"), 0);
        VeltoISOControl doc;
        ASSERT_EQ(doc.Open(tmp.file("out.iso"), false), 0u);
        std::vector<std::string> ours;
        for (const auto& c : doc.root->Children()) ours.push_back(c->name);
        // Both lists are sorted because the order of the children is not what is checked.
        std::sort(ours.begin(), ours.end());
        std::vector<std::string> expected = names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ours, expected);
        // Edits after opening find every name.
        VeltoISONodeObject* notes = doc.root->FindChild(";notes");
        ASSERT_NE(notes, nullptr);
        EXPECT_EQ(notes->Rename("notes.txt"), 0u);
        EXPECT_EQ(doc.root->RemoveChild(doc.root->FindChild(names[5])), 0u);
    }
}

TEST(RockRidgeContinuation, LoopsAndLongChainsEndEarly) {
    // Every area holds unknown 250-byte entries and a CE to the next area.
    const Bytes filler = Concat({SuspEntry("XX", Bytes(246, 1)), SuspEntry("XX", Bytes(246, 2))});
    auto areaAt = [&](std::uint32_t next, std::uint32_t nextOffset) {
        return Concat({filler, CeEntry(next, nextOffset, std::uint32_t(filler.size() + 28))});
    };
    struct Case {
        const char* what;
        std::function<std::pair<std::uint32_t, std::uint32_t>(std::uint32_t, std::uint32_t)> next;  // of (block, offset)
        int maxReads;
    };
    // A loop must stop after reading each distinct sector once. The endless chain is bounded by
    // kMaxSystemUseBytes / 500 + 1 reads.
    const Case cases[] = {
        {"area naming itself", [](std::uint32_t b, std::uint32_t o) { return std::pair{b, o}; }, 1},
        {"two areas naming each other", [](std::uint32_t b, std::uint32_t o) { return std::pair{b ^ 1, o}; }, 2},
        {"same block, two offsets in turn",
         [](std::uint32_t b, std::uint32_t o) { return std::pair{b, o ? 0u : 1024u}; }, 2},
        {"endless chain of new areas", [](std::uint32_t b, std::uint32_t o) { return std::pair{b + 1, o}; },
         int(iso::kMaxSystemUseBytes / filler.size()) + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int reads = 0;
        // Every sector holds two areas, at offsets 0 and 1024, each chaining to where next says.
        iso::SectorReader read = [&](std::uint32_t lba, std::uint8_t* sector) {
            ++reads;
            std::fill_n(sector, 2048, 0);
            for (std::uint32_t off : {0u, 1024u}) {
                auto [nb, no] = c.next(lba, off);
                Bytes a = areaAt(nb, no);
                std::copy(a.begin(), a.end(), sector + off);
            }
            return true;
        };
        // The record holds the whole NM "name" and then a CE into sector 40, offset 0.
        Bytes rec = record(Concat({NmEntry("name"), CeEntry(40, 0, std::uint32_t(filler.size() + 28))}));
        const int kAreas = 64;
        iso::RockRidgeName name = iso::ReadRockRidgeName(rec, read, kAreas);
        // The chain is cut, but the name read before the cut is kept.
        EXPECT_TRUE(name.truncatedChain);
        EXPECT_EQ(name.name, "name");
        EXPECT_LE(reads, c.maxReads);
        reads = 0;
        iso::ReadRockRidgeAttributes(rec, read, kAreas);
        EXPECT_LE(reads, c.maxReads);
        reads = 0;
        EXPECT_FALSE(iso::ReadRelocation(rec, read, kAreas).childLink);
        EXPECT_LE(reads, c.maxReads);
        reads = 0;
        std::size_t bytes = 0;
        EXPECT_TRUE(iso::ForEachSystemUseEntry(rec, read, kAreas, [&](std::span<const std::uint8_t> e) {
            bytes += e.size();
            return true;
        }));
        EXPECT_LE(reads, c.maxReads);
        // The bytes passed to the callback never exceed kMaxSystemUseBytes.
        EXPECT_LE(bytes, iso::kMaxSystemUseBytes);
        // The root's version announcement is looked for under the same guard.
        RecordSpec dot{std::string(1, '\0'), 20, 2048, 2, {}};
        dot.systemUse = Concat({SuspEntry("SP", {0xBE, 0xEF, 0}), CeEntry(40, 0, std::uint32_t(filler.size() + 28))});
        reads = 0;
        // A chain of unknown entries with no RR or ER behind it gives no marker.
        EXPECT_FALSE(iso::HasRockRidgeMarker(MakeRecord(dot), read, kAreas));
        EXPECT_LE(reads, c.maxReads);
    }
}

TEST(RockRidgeContinuation, RelocationEntriesInAContinuationAreaCount) {
    // 0x2A little-endian, then big-endian.
    Bytes both = {0x2A, 0, 0, 0, 0, 0, 0, 0x2A};
    const Bytes area = SuspEntry("CL", both);
    Bytes rec = record(CeEntry(40, 0, std::uint32_t(area.size())));
    iso::SectorReader read = [&](std::uint32_t lba, std::uint8_t* sector) {
        std::fill_n(sector, 2048, 0);
        if (lba != 40) return false;
        std::copy(area.begin(), area.end(), sector);
        return true;
    };
    // A CL entry found only in a continuation area still sets childLink, and its value 0x2A
    // becomes childLocation.
    iso::Relocation rel = iso::ReadRelocation(rec, read, 4);
    EXPECT_TRUE(rel.childLink);
    EXPECT_EQ(rel.childLocation, 0x2Au);
}
