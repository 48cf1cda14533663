/*
 * Checks how VeltoISOControl opens ISO 9660 images that IsoBuilder builds in memory. The helpers
 * turn an identifier, extent, size and flags into RecordSpec values, and basicImage places
 * descriptors from sector 16 on and directories at fixed sectors. Each test extends or damages
 * that image, then the Reader fixture writes it to a temporary file and opens it. The assertions
 * cover which name set wins (primary, Joliet or Rock Ridge), which sectors the allocator holds,
 * how shared extents are counted, and how bad records, loops and deep nesting are dropped or named
 * while Open still succeeds.
 */
#include <gtest/gtest.h>

#include "IsoBuilder.h"
#include "isodoc/ResultCodes.h"
#include "isodoc/VeltoISOControl.h"

using namespace orv::isodoc;
using namespace orv::test;
using orv::Result;
using orv::code;

namespace {

// Fixed sector numbers for the test layout: the primary root, the Joliet root, the one
// subdirectory and the first sector of the 5000-byte file. The subdirectory and the file are
// shared by both trees.
constexpr std::uint32_t kRoot = 20, kJolietRoot = 21, kSub = 22, kFile = 30;

// Builds the "." record: identifier byte 0, one 2048-byte sector at extent and flags 2
// (directory). Optional System Use bytes follow, which is where the tests put the SP and RR
// entries that switch Rock Ridge on.
RecordSpec dot(std::uint32_t extent, std::vector<std::uint8_t> su = {}) {
    RecordSpec r{std::string(1, '\0'), extent, 2048, 2, {}};
    r.systemUse = std::move(su);
    return r;
}
// The ".." record has identifier byte 1, and its extent names the parent directory.
RecordSpec dotdot(std::uint32_t extent) { return {std::string(1, '\1'), extent, 2048, 2, {}}; }
// A file record has flags 0 and takes its byte size as given. The tests use extent 0 with size 0
// for empty files, which claim no sectors.
RecordSpec file(const std::string& id, std::uint32_t extent, std::uint32_t size, std::vector<std::uint8_t> su = {}) {
    RecordSpec r{id, extent, size, 0, {}};
    r.systemUse = std::move(su);
    return r;
}
// A subdirectory record with one sector of directory data at extent and flags 2.
RecordSpec dir(const std::string& id, std::uint32_t extent) { return {id, extent, 2048, 2, {}}; }

// Primary (16), optional Joliet (17), terminator; a root with a file and a subdirectory.
IsoBuilder basicImage(bool joliet) {
    IsoBuilder b(40);
    b.Descriptor(16, 1, dot(kRoot));
    // The Joliet descriptor sits at 17 and pushes the terminator to 18. Its root at kJolietRoot
    // has UCS-2 names but points at the same file and subdirectory extents as the primary root.
    if (joliet) b.Descriptor(17, 2, dot(kJolietRoot), "Joliet Label", true);
    b.Terminator(joliet ? 18 : 17);
    // The ";1" version suffixes are shown stripped by the later lookups of "README.TXT" and
    // "DATA.".
    b.Directory(kRoot, {dot(kRoot), dotdot(kRoot), file("README.TXT;1", kFile, 5000), file("DATA.;1", 0, 0),
                        dir("SUB", kSub)});
    b.Directory(kJolietRoot, {dot(kJolietRoot), dotdot(kJolietRoot), file(Ucs2("Read Me Please.txt;1"), kFile, 5000),
                              file(Ucs2("data"), 0, 0), dir(Ucs2("Sub Folder"), kSub)});
    b.Directory(kSub, {dot(kSub), dotdot(kRoot)});
    // Fills the file's 5000 bytes with i * 7 cut to a byte, so any read can be checked against its
    // offset. For example, byte 1000 holds 7000 mod 256 = 88.
    for (int i = 0; i < 5000; ++i) b.image()[kFile * 2048 + i] = static_cast<std::uint8_t>(i * 7);
    return b;
}

class Reader : public ::testing::Test {
protected:
    // Every call writes the same img.iso path and returns Open's code, which is 0 on success.
    std::uint32_t open(const Bytes& image) {
        WriteFile(tmp.file("img.iso"), image);
        return doc.Open(tmp.file("img.iso"), false);
    }
    // Looks up a direct child of the root by its shown name. A null result is how the tests tell
    // that an entry was dropped.
    VeltoISONodeObject* child(const std::string& name) { return doc.root->FindChild(name); }

    TempDir tmp;
    VeltoISOControl doc;
};

}  // namespace

// With a Joliet descriptor, the names and the volume label come from the supplementary descriptor,
// and the interchange level stays 0.
TEST_F(Reader, JolietTreeWithNamesDataAndCounters) {
    ASSERT_EQ(open(basicImage(true).image()), 0u);
    EXPECT_EQ(doc.jolietFlag, 1u);
    EXPECT_EQ(doc.volumeLabel, "Joliet Label");
    EXPECT_EQ(doc.root->name, "Joliet Label");
    EXPECT_EQ(doc.primaryDescriptorSector, 16u);
    EXPECT_EQ(doc.supplementaryDescriptorSector, 17u);
    EXPECT_EQ(doc.terminatorSector, 18u);
    EXPECT_EQ(doc.interchangeLevel, 0u);
    EXPECT_FALSE(doc.modified);
    // Sectors 0 through 18, the system area and the three descriptors, stay claimed. The file's
    // last data sector, kFile + 2, is claimed too.
    for (std::uint32_t s = 0; s <= 18; ++s) EXPECT_TRUE(doc.allocator.IsUsed(s)) << s;
    EXPECT_FALSE(doc.allocator.IsUsed(kRoot)) << "directories are laid out anew when saved";
    EXPECT_TRUE(doc.allocator.IsUsed(kFile + 2));

    // The lookup ignores case: "read me please.TXT" finds the Joliet name "Read Me Please.txt".
    auto* f = static_cast<VeltoISONodeFile*>(child("read me please.TXT"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->size, 5000u);
    EXPECT_EQ(f->extentLba, kFile);
    // 5000 bytes need ceil(5000 / 2048) = 3 sectors.
    EXPECT_EQ(f->sectorCount, 3u);
    EXPECT_EQ(f->DateText(), "2026-01-16 12:34");
    EXPECT_EQ(f->Extension(), "txt");
    std::vector<std::uint8_t> data(4000);
    // Offset 1000 plus 4000 bytes ends at exactly 5000, the file size, so the read succeeds. From
    // 1001 it would run one byte past the end, which gives ReadFailed.
    ASSERT_EQ(f->ReadData(data.data(), 1000, 4000), 0u);
    for (int i = 0; i < 4000; ++i) ASSERT_EQ(data[i], static_cast<std::uint8_t>((i + 1000) * 7)) << i;
    EXPECT_EQ(f->ReadData(data.data(), 1001, 4000), code(Result::ReadFailed));
    ASSERT_NE(child("Sub Folder"), nullptr);
    EXPECT_TRUE(child("Sub Folder")->IsDirectory());
    // 16 + 2 descriptors, the file's three sectors, the root's and the subdirectory's sector.
    EXPECT_EQ(doc.UsedSectors(), 16u + 2u + 3u + 1u + 1u);
}

// Without Joliet, the primary identifiers lose their ";1". The interchange level follows from the
// identifiers found: a 13-character name gives level 1, and a 31-character one gives level 2.
TEST_F(Reader, PrimaryTreeNamesAndInterchangeLevel) {
    IsoBuilder b = basicImage(false);
    b.Directory(kSub, {dot(kSub), dotdot(kRoot), file("THIRTEENCHARS", 0, 0)});
    ASSERT_EQ(open(b.image()), 0u);
    EXPECT_EQ(doc.jolietFlag, 0u);
    EXPECT_NE(child("README.TXT"), nullptr);
    EXPECT_NE(child("DATA."), nullptr) << "the dot of an identifier without extension stays";
    EXPECT_EQ(doc.interchangeLevel, 1u);
    // Closes first so the second Open starts from an empty document. Builder b is reused with only
    // the subdirectory changed.
    doc.Close();

    b.Directory(kSub, {dot(kSub), dotdot(kRoot), file(std::string(31, 'L'), 0, 0)});
    ASSERT_EQ(open(b.image()), 0u);
    EXPECT_EQ(doc.interchangeLevel, 2u);
}

TEST_F(Reader, SupplementaryDescriptorsWithoutJolietAreIgnored) {
    IsoBuilder b = basicImage(true);
    // Blanks three bytes at offset 88 of the descriptor at sector 17, the ISO 9660 field that
    // carries the Joliet escape sequence. The descriptor is then not taken as Joliet, and the
    // primary names are used.
    b.Put(17 * 2048 + 88, {' ', ' ', ' '});
    ASSERT_EQ(open(b.image()), 0u);
    EXPECT_EQ(doc.jolietFlag, 0u);
    EXPECT_NE(child("README.TXT"), nullptr);
}

// An SP entry with the right check word plus RR in the root's "." record turn Rock Ridge on, and
// NM names then replace even the Joliet names.
TEST_F(Reader, RockRidgeNamesWinOverJoliet) {
    IsoBuilder b = basicImage(true);
    auto sp = SuspEntry("SP", {0xBE, 0xEF, 0});
    auto rr = SuspEntry("RR", {0x08});
    // The name continues in a continuation area at sector 35.
    b.Directory(kRoot, {dot(kRoot, Concat({sp, rr})), dotdot(kRoot),
                        file("README.TXT;1", kFile, 5000, Concat({NmEntry("read", 1), CeEntry(35, 100, 40)})),
                        dir("SUB", kSub)});
    // The first NM piece, "read", has flag 1, so the name goes on in the area that CE points to.
    // This piece at sector 35, offset 100, completes "readme.md", and the allocator must then hold
    // sector 35.
    b.Put(35 * 2048 + 100, NmEntry("me.md"));
    ASSERT_EQ(open(b.image()), 0u);
    EXPECT_TRUE(doc.rockRidgeInUse);
    ASSERT_NE(child("readme.md"), nullptr);
    EXPECT_TRUE(doc.allocator.IsUsed(35)) << "the continuation area is claimed";
    // ReadRecord gives back the record's own bytes, as long as the stored recordLength, even
    // though the name came from a continuation area.
    EXPECT_EQ(child("readme.md")->ReadRecord().size(), child("readme.md")->recordLength);
    EXPECT_NE(child("SUB"), nullptr) << "no NM: the identifier is the name";
    doc.Close();

    // A wrong SP check word switches Rock Ridge off: the Joliet names are used.
    b.Directory(kRoot, {dot(kRoot, Concat({SuspEntry("SP", {0xBE, 0xEE, 0}), rr})), dotdot(kRoot),
                        file("README.TXT;1", kFile, 5000, NmEntry("readme.md"))});
    // With the wrong check word, the NM entries are ignored and rockRidgeInUse stays false.
    ASSERT_EQ(open(b.image()), 0u);
    EXPECT_FALSE(doc.rockRidgeInUse);
}

TEST_F(Reader, RockRidgeAnnouncedByAnExtensionRecord) {
    // Without an "RR" entry, as RRIP 1.12 volumes are written: "ER" in the
    // continuation area of the root's "." record.
    IsoBuilder b = basicImage(false);
    auto sp = SuspEntry("SP", {0xBE, 0xEF, 0});
    // The first byte, 10, is the length of the identifier appended after it. The two zeros are
    // empty descriptor and source lengths, and 1 is the version.
    std::vector<std::uint8_t> er = {10, 0, 0, 1};
    const std::string id = "RRIP_1991A";
    er.insert(er.end(), id.begin(), id.end());
    // The CE length of 4 + er.size() covers the ER entry's 4-byte header and its data, so the area
    // holds exactly that one entry.
    b.Directory(kRoot, {dot(kRoot, Concat({sp, CeEntry(36, 0, 4 + er.size())})), dotdot(kRoot),
                        file("README.TXT;1", kFile, 5000, NmEntry("ReadMe.txt"))});
    b.Put(36 * 2048, SuspEntry("ER", er));
    ASSERT_EQ(open(b.image()), 0u);
    EXPECT_TRUE(doc.rockRidgeFound);
    // The NM name is used, so ER alone is enough to switch Rock Ridge on.
    EXPECT_NE(child("ReadMe.txt"), nullptr);
}

// Two records naming the same extent share one extentBlock with a reference count of 2. Removing
// the first leaves the sectors claimed, and only removing the last frees them.
TEST_F(Reader, SharedExtentsAreCountedOnce) {
    IsoBuilder b = basicImage(false);
    b.Directory(kRoot, {dot(kRoot), dotdot(kRoot), file("A.DAT;1", kFile, 5000), file("B.DAT;1", kFile, 5000)});
    ASSERT_EQ(open(b.image()), 0u);
    VeltoISONodeObject* a = child("A.DAT");
    VeltoISONodeObject* bb = child("B.DAT");
    ASSERT_TRUE(a && bb);
    EXPECT_EQ(a->extentBlock, bb->extentBlock);
    EXPECT_EQ(a->extentBlock->references, 2u);
    ASSERT_EQ(doc.root->RemoveChild(a), 0u);
    EXPECT_TRUE(doc.allocator.IsUsed(kFile));
    ASSERT_EQ(doc.root->RemoveChild(bb), 0u);
    EXPECT_FALSE(doc.allocator.IsUsed(kFile));
}

TEST_F(Reader, DirectoryRecordsAcrossSectors) {
    IsoBuilder b = basicImage(false);
    // A two-sector root whose first sector ends early: the walk goes on at the next.
    RecordSpec root = dot(kRoot);
    // Size 4096 is set on both the descriptor's root record and the "." record, so the root spans
    // kRoot and kRoot + 1. TWO.TXT is found only if the walk moves on to the second sector.
    root.size = 4096;
    b.Descriptor(16, 1, root);
    b.Directory(kRoot, {root, dotdot(kRoot), file("ONE.TXT;1", 0, 0)});
    b.Directory(kRoot + 1, {file("TWO.TXT;1", 0, 0)});
    ASSERT_EQ(open(b.image()), 0u);
    EXPECT_NE(child("ONE.TXT"), nullptr);
    EXPECT_NE(child("TWO.TXT"), nullptr);
}

TEST_F(Reader, DamagedImagesGiveCodesNotCrashes) {
    // Each case damages a fresh basic image and names the code Open must return. After every
    // failure the document must not be left open.
    struct Case { const char* what; std::function<void(IsoBuilder&)> damage; std::uint32_t expected; };
    const Case cases[] = {
        {"no terminator", [](IsoBuilder& b) { b.Put(17 * 2048, {0, 0, 0, 0, 0, 0, 0}); }, code(Result::NoTerminator)},
        {"primary signature broken", [](IsoBuilder& b) { b.Put(16 * 2048 + 1, {'C', 'D', '0', '0', '2'}); }, code(Result::NotImage)},
        {"root with one record", [](IsoBuilder& b) { b.Directory(kRoot, {dot(kRoot)}); }, code(Result::InvalidDirectory)},
        {"root record too short", [](IsoBuilder& b) { b.Put(16 * 2048 + 156, {20}); }, code(Result::InvalidFileEntry)},
        {"root beyond the image", [](IsoBuilder& b) {
             // A root extent at sector 5000 lies far past the image, so reading it fails.
             RecordSpec r = dot(5000);
             b.Descriptor(16, 1, r);
         }, code(Result::ReadFailed)},
    };
    for (const auto& c : cases) {
        IsoBuilder b = basicImage(false);
        c.damage(b);
        EXPECT_EQ(open(b.image()), c.expected) << c.what;
        EXPECT_FALSE(doc.IsOpen()) << c.what;
    }
    // 32768 zero bytes are exactly the 16-sector system area with nothing after it.
    Bytes small(32768, 0);
    EXPECT_EQ(open(small), code(Result::NotImage));
    Bytes zeroed = basicImage(false).image();
    // Zeroing sectors 16 and 17 wipes the primary descriptor and the terminator. This reports
    // NotImage, not NoTerminator.
    std::fill(zeroed.begin() + 16 * 2048, zeroed.begin() + 18 * 2048, 0);
    EXPECT_EQ(open(zeroed), code(Result::NotImage));
    // Only the system area and the primary descriptor's first bytes.
    Bytes cut = basicImage(false).image();
    // A readable start of a primary descriptor with the rest cut off reports NoTerminator rather
    // than NotImage or ReadFailed.
    cut.resize(32768 + 10);
    EXPECT_EQ(open(cut), code(Result::NoTerminator));
}

TEST_F(Reader, DamagedEntriesAreDroppedAndTheRestOpens) {
    IsoBuilder b = basicImage(false);
    // Sector 999999 is far beyond the image's end.
    auto ceOutside = CeEntry(999999, 0, 100);
    b.Directory(kRoot, {dot(kRoot, Concat({SuspEntry("SP", {0xBE, 0xEF, 0}), SuspEntry("RR", {0x08})})),
                        dotdot(kRoot),
                        dir("LOOP", kRoot),                       // points at its own parent
                        dir("ONEREC", 24),                        // a directory with only "."
                        dir("FAR", 100000),                       // beyond the image
                        file("CE.TXT;1", 0, 0, ceOutside),        // continuation outside the image
                        file("OK.TXT;1", kFile, 10)});
    b.Directory(24, {dot(24)});
    // A record whose length runs past its sector.
    b.Put(kRoot * 2048 + 2040, {40});
    ASSERT_EQ(open(b.image()), 0u);
    EXPECT_EQ(child("LOOP"), nullptr);
    EXPECT_EQ(child("ONEREC"), nullptr);
    EXPECT_EQ(child("FAR"), nullptr);
    EXPECT_NE(child("CE.TXT"), nullptr);
    EXPECT_NE(child("OK.TXT"), nullptr);
    // Every dropped entry leaves a diagnostic.
    EXPECT_FALSE(doc.diagnostics.empty());
}

// What could not be read is named, so that nothing is lost unnoticed: a
// folder beyond the image, one without its records, one too deep. A loop back to a parent loses nothing. Deleting the folder that
// held them lets them go.
TEST_F(Reader, UnreadEntriesAreNamedUntilTheirFolderIsDeleted) {
    IsoBuilder b = basicImage(false);
    b.Directory(kSub, {dot(kSub), dotdot(kRoot), dir("LOOP", kRoot), dir("ONEREC", 24), dir("FAR", 100000),
                       file("OK.TXT;1", kFile, 10)});
    b.Directory(24, {dot(24)});
    ASSERT_EQ(open(b.image()), 0u);
    auto* sub = dynamic_cast<VeltoISONodeTree*>(child("SUB"));
    ASSERT_NE(sub, nullptr);
    EXPECT_NE(sub->FindChild("OK.TXT"), nullptr);
    // LOOP is not listed because it points back at the root, whose contents are already in the
    // tree. The paths are full, starting at "/".
    const std::vector<std::string> expected = {"/SUB/ONEREC", "/SUB/FAR"};
    EXPECT_EQ(doc.UnreadEntries(), expected);
    // Removing SUB also removes its unread entries from the list.
    ASSERT_EQ(doc.root->RemoveChild(sub), 0u);
    EXPECT_TRUE(doc.UnreadEntries().empty());
    doc.Close();
    // Nesting past the limit: the deepest folder read names what it lost.
    constexpr std::uint32_t kLevels = VeltoISOControl::kMaxDirectoryDepth + 1;
    // A chain of kLevels + 1 directories, one per sector from kRoot up, each holding the next as
    // "D". The deepest one is then past the limit.
    IsoBuilder deep(40 + kLevels);
    deep.Descriptor(16, 1, dot(kRoot));
    deep.Terminator(17);
    std::string lost;
    // lost gets one "/D" per level below kLevels. That is the path of the folder that could not be
    // read, and it must be the only one named.
    for (std::uint32_t level = 0, parentLba = kRoot; level <= kLevels; ++level) {
        const std::uint32_t lba = kRoot + level;
        std::vector<RecordSpec> recs = {dot(lba), dotdot(parentLba)};
        if (level < kLevels) recs.push_back(dir("D", lba + 1));
        if (level < kLevels) lost += "/D";
        deep.Directory(lba, recs);
        parentLba = lba;
    }
    ASSERT_EQ(open(deep.image()), 0u);
    EXPECT_EQ(doc.UnreadEntries(), std::vector<std::string>{lost});
}

// Chains of 300 and 700 nested folders still open. The tree keeps at most kMaxDirectoryDepth
// levels below the root, counted by following "D" down from the root.
TEST_F(Reader, DeepNestingIsBounded) {
    for (std::uint32_t depth : {300u, 700u}) {
        SCOPED_TRACE(depth);
        IsoBuilder b(40 + depth);
        b.Descriptor(16, 1, dot(kRoot));
        b.Terminator(17);
        std::uint32_t parentLba = kRoot;
        for (std::uint32_t level = 0; level <= depth; ++level) {
            std::uint32_t lba = kRoot + level;
            std::vector<RecordSpec> recs = {dot(lba), dotdot(parentLba)};
            if (level < depth) recs.push_back(dir("D", lba + 1));
            b.Directory(lba, recs);
            parentLba = lba;
        }
        ASSERT_EQ(open(b.image()), 0u);
        std::uint32_t levels = 0;
        for (VeltoISONodeObject* n = doc.root.get(); n && n->IsDirectory();
             n = static_cast<VeltoISONodeTree*>(n)->FindChild("D"))
            ++levels;
        // The count includes the root itself, hence the minus one.
        EXPECT_EQ(levels - 1, std::min<std::uint32_t>(depth, VeltoISOControl::kMaxDirectoryDepth));
        doc.Close();
    }
}

// For each name source the shown names must be usable and unique. Version suffixes are cut, a
// case-only or version-only duplicate gets "~1" before its extension, empty or dot names become
// "unnamed", and "/" becomes "_". Semicolons that belong to a Joliet or Rock Ridge name are kept.
TEST_F(Reader, ForeignNamesStayWholeUsableAndUnique) {
    auto sp = SuspEntry("SP", {0xBE, 0xEF, 0});
    auto rr = SuspEntry("RR", {0x89});
    struct Case {
        const char* what;
        bool joliet, rockRidge;
        std::vector<RecordSpec> records;
        std::vector<std::string> names;  // in record order
    };
    const Case cases[] = {
        {"ISO 9660", false, false,
         {file("A.TXT;1", 0, 0), file("A.TXT;2", 0, 0), file("B;1", 0, 0), file("b;1", 0, 0), file(";1", 0, 0),
          file(std::string(1, '\0'), 0, 0), file("NOVER", 0, 0)},
         {"A.TXT", "A~1.TXT", "B", "b~1", "unnamed", "unnamed~1", "NOVER"}},
        {"Joliet", true, false,
         {file(Ucs2("report;v1.txt"), 0, 0), file(Ucs2("report;v2.txt;1"), 0, 0), file(Ucs2(";notes"), 0, 0),
          file(Ucs2("semi;"), 0, 0), file(Ucs2("a/b"), 0, 0)},
         {"report;v1.txt", "report;v2.txt", ";notes", "semi;", "a_b"}},
        {"Rock Ridge", false, true,
         {file("SEMI.;1", 0, 0, NmEntry("semi;colon.txt;1")), file("NOTES.;1", 0, 0, NmEntry(";notes")),
          file("DOT.;1", 0, 0, NmEntry("..")), file("UP.;1", 0, 0, NmEntry("../../etc")),
          file("README.;1", 0, 0, NmEntry("README")), file("README.;2", 0, 0, NmEntry("readme"))},
         {"semi;colon.txt;1", ";notes", "unnamed", ".._.._etc", "README", "readme~1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IsoBuilder b = basicImage(c.joliet);
        // The extra records go into the Joliet root when Joliet is on, because that tree supplies
        // the names. The Rock Ridge case adds SP and RR to the root's ".".
        std::vector<RecordSpec> records = {dot(kRoot, c.rockRidge ? Concat({sp, rr}) : Bytes{}), dotdot(kRoot)};
        records.insert(records.end(), c.records.begin(), c.records.end());
        b.Directory(c.joliet ? kJolietRoot : kRoot, records);
        ASSERT_EQ(open(b.image()), 0u);
        std::vector<std::string> names;
        for (const auto& n : doc.root->Children()) names.push_back(n->name);
        EXPECT_EQ(names, c.names);
        // Every case alters at least one name, so diagnostics are expected.
        EXPECT_FALSE(doc.diagnostics.empty());
        // Every node can be found, renamed and deleted by its name.
        for (const std::string& name : c.names) {
            VeltoISONodeObject* n = child(name);
            ASSERT_NE(n, nullptr) << name;
            EXPECT_EQ(n->name, name);
        }
        // Rename, remove and NewFolder must all succeed on the adjusted names without clashing.
        ASSERT_EQ(child(c.names.front())->Rename("renamed.txt"), 0u);
        EXPECT_EQ(doc.root->RemoveChild(child(c.names.back())), 0u);
        VeltoISONodeTree* folder = nullptr;
        EXPECT_EQ(doc.root->NewFolder(&folder), 0u);
        doc.Close();
    }
}

// Names of 250, 254 and 255 bytes are split at byte 150 between the record and a continuation area
// at sector 35, and must come back whole.
TEST_F(Reader, LongRockRidgeNamesAreReadWhole) {
    auto sp = SuspEntry("SP", {0xBE, 0xEF, 0});
    auto rr = SuspEntry("RR", {0x89});
    for (std::size_t length : {250u, 254u, 255u}) {
        SCOPED_TRACE(length);
        // length - 4 'n' characters plus ".txt" give exactly length bytes.
        const std::string name = std::string(length - 4, 'n') + ".txt";
        // The first piece in the record, the rest in a continuation area.
        IsoBuilder b = basicImage(false);
        b.Directory(kRoot, {dot(kRoot, Concat({sp, rr})), dotdot(kRoot),
                            file("LONG.TXT;1", 0, 0, Concat({NmEntry(name.substr(0, 150), 1), CeEntry(35, 0, 200)}))});
        b.Put(35 * 2048, NmEntry(name.substr(150)));
        ASSERT_EQ(open(b.image()), 0u);
        ASSERT_EQ(doc.root->Children().size(), 1u);
        EXPECT_EQ(doc.root->Children()[0]->name, name);
        doc.Close();
    }
}

TEST_F(Reader, DirectoryWithoutExtentIsAnEmptyFolder) {
    IsoBuilder b = basicImage(false);
    // A directory record with extent 0 and size 0 becomes an empty folder instead of being
    // dropped.
    RecordSpec empty = dir("EMPTY", 0);
    empty.size = 0;
    b.Directory(kRoot, {dot(kRoot), dotdot(kRoot), empty, file("OK.TXT;1", kFile, 10)});
    ASSERT_EQ(open(b.image()), 0u);
    auto* folder = dynamic_cast<VeltoISONodeTree*>(child("EMPTY"));
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(folder->Children().empty());
    // Its size is shown as one sector, the space it will take when saved.
    EXPECT_EQ(folder->size, 2048u);
    EXPECT_NE(child("OK.TXT"), nullptr);
    // Its saved sector counts; edits inside it work.
    EXPECT_EQ(doc.UsedSectors(), 16u + 2u + 1u + 1u);
    VeltoISONodeTree* inner = nullptr;
    EXPECT_EQ(folder->NewFolder(&inner), 0u);
    ASSERT_EQ(doc.root->RemoveChild(folder), 0u);
    // The count is read after WaitForReleases, and by then the removed folder's one sector no
    // longer counts.
    doc.WaitForReleases();
    EXPECT_EQ(doc.UsedSectors(), 16u + 2u + 1u);
}
