// Files of 4 GiB and more: recorded in several sections, read back as one.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include "../isodoc/IsoBuilder.h"
#include "common/Fixtures.h"
#include "isodoc/EditOperations.h"
#include "isodoc/Iso9660.h"
#include "isodoc/VeltoISOControl.h"
#include "writer/ImageWriter.h"

using namespace orv::isodoc;
using namespace orv::test;
namespace writer = orv::writer;

namespace {

constexpr std::uint64_t kMax = orv::iso::dr::kMaxSectionBytes;
constexpr std::uint64_t kFiveGiB = 5ull << 30;

RecordSpec dot(std::uint32_t extent) { return {std::string(1, '\0'), extent, 2048, 2, {}}; }
RecordSpec dotdot(std::uint32_t extent) { return {std::string(1, '\1'), extent, 2048, 2, {}}; }

// A primary tree whose BIG.DAT lies in three sections, the last first on disc.
Bytes chainImage() {
    IsoBuilder b(50);
    b.Descriptor(16, 1, dot(20));
    b.Terminator(17);
    b.Directory(20, {dot(20), dotdot(20), {"BIG.DAT;1", 36, 6144, 0x80, {}}, {"BIG.DAT;1", 30, 2048, 0x80, {}},
                     {"BIG.DAT;1", 32, 3000, 0, {}}, {"SMALL.TXT;1", 40, 5, 0, {}}});
    const std::pair<std::uint32_t, std::uint32_t> order[] = {{36, 6144}, {30, 2048}, {32, 3000}};
    std::uint32_t k = 0;
    for (auto [sector, bytes] : order)
        for (std::uint32_t i = 0; i < bytes; ++i, ++k) b.image()[sector * 2048 + i] = static_cast<std::uint8_t>(k * 7 + k / 300);
    b.Put(40 * 2048, {'h', 'e', 'l', 'l', 'o'});
    return b.image();
}

Bytes dataOf(VeltoISONodeObject* n) {
    Bytes b(n->size);
    EXPECT_EQ(static_cast<VeltoISONodeFile*>(n)->ReadData(b.data(), 0, static_cast<std::uint32_t>(n->size)), 0u);
    return b;
}

bool enoughRoom(const std::string& folder) {
    struct statvfs fs {};
    return statvfs(folder.c_str(), &fs) == 0 && std::uint64_t(fs.f_bavail) * fs.f_frsize >= (12ull << 30);
}

// Distinct bytes at the start, both sides of the first section end and the end.
const std::uint64_t kMarks[] = {0, kMax - 1, kMax, kFiveGiB - 1};

std::string markBytes(const std::string& file) {
    std::string out, script;
    for (std::uint64_t at : kMarks) script += "dd if=" + ShellQuote(file) + " bs=1 count=1 skip=" + std::to_string(at) +
                                              " status=none | od -An -tx1;";
    EXPECT_EQ(RunCommand(script, &out), 0);
    return out;
}

void makeMarkedFile(const std::string& file) {
    std::string script = "truncate -s " + std::to_string(kFiveGiB) + " " + ShellQuote(file) + ";";
    int n = 0;
    for (std::uint64_t at : kMarks)
        script += "printf '\\" + std::to_string(101 + n++) + "' | dd of=" + ShellQuote(file) + " bs=1 seek=" +
                  std::to_string(at) + " conv=notrunc status=none;";
    ASSERT_EQ(RunCommand(script), 0);
}

// One file named big of 5 GiB, as the other readers list the image.
void expectOneBigFile(const std::string& img) {
    std::string out;
    ASSERT_EQ(RunCommand("7z l -slt " + ShellQuote(img) + " | awk '/^Path = /{p=$3} /^Size = /{if (p == \"big\") print}'",
                         &out),
              0);
    EXPECT_EQ(out, "Size = " + std::to_string(kFiveGiB) + "\n");
    out.clear();
    // One line: bsdtar reads the whole image to list it, so it runs once.
    ASSERT_EQ(RunCommand("bsdtar tvf " + ShellQuote(img) + " | awk '/ big$/ {print $5}'", &out), 0);
    EXPECT_EQ(out, std::to_string(kFiveGiB) + "\n");
    out.clear();
    ASSERT_EQ(RunCommand("xorriso -indev " + ShellQuote(img) + " -find / -name big -exec lsdl 2>/dev/null | awk '{print $5}'",
                         &out),
              0);
    EXPECT_EQ(out, std::to_string(kFiveGiB) + "\n");
}

}  // namespace

TEST(LargeFiles, RecordsOfEachSection) {
    struct Case {
        const char* what;
        writer::FilePlacement place;
        std::vector<writer::RecordPart> expected;
    };
    writer::FilePlacement kept {100, 5000, 0, {{100, 4096}, {7, 904}}};
    const Case cases[] = {
        {"empty", {0, 0, 0, {}}, {{0, 0, 0, false}}},
        {"small", {100, 5000, 0, {}}, {{100, 5000, 0, false}}},
        {"largest single", {100, kMax, 0, {}}, {{100, 0xFFFFF800, 0, false}}},
        {"one byte more", {100, kMax + 1, 0, {}}, {{100, 0xFFFFF800, 0, true}, {100 + 0x1FFFFF, 1, 0, false}}},
        {"5 GiB after an extended attribute record", {100, kFiveGiB, 2, {}},
         {{100, 0xFFFFF800, 2, true}, {102 + 0x1FFFFF, 0x40000800, 0, false}}},
        {"kept sections", kept, {{100, 4096, 0, true}, {7, 904, 0, false}}},
    };
    for (const Case& c : cases) {
        const auto parts = writer::FileRecordParts(c.place);
        ASSERT_EQ(parts.size(), c.expected.size()) << c.what;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].extent, c.expected[i].extent) << c.what << " " << i;
            EXPECT_EQ(parts[i].length, c.expected[i].length) << c.what << " " << i;
            EXPECT_EQ(parts[i].extAttrLength, c.expected[i].extAttrLength) << c.what << " " << i;
            EXPECT_EQ(parts[i].notFinal, c.expected[i].notFinal) << c.what << " " << i;
        }
    }
}

TEST(LargeFiles, SectionsOfTheImageSurviveSaveAsAndSaveInPlace) {
    TempDir tmp;
    WriteFile(tmp.file("img.iso"), chainImage());
    Bytes expected;
    {
        VeltoISOControl doc;
        ASSERT_EQ(doc.Open(tmp.file("img.iso"), false), 0u);
        ASSERT_EQ(doc.root->Children().size(), 2u);
        expected = dataOf(doc.root->FindChild("BIG.DAT"));
        ASSERT_EQ(expected.size(), 11192u);
        // Changed, so Save As writes the tree anew rather than copy the image.
        ASSERT_EQ(doc.root->FindChild("SMALL.TXT")->Rename("RENAMED.TXT"), 0u);
        ASSERT_EQ(writer::SaveAs(doc, tmp.file("copy.iso"), nullptr, nullptr), 0u);
        // In place the sections stay where they are, in several records.
        ASSERT_EQ(doc.root->FindChild("RENAMED.TXT")->Rename("OTHER.TXT"), 0u);
        ASSERT_EQ(writer::Save(doc, nullptr, nullptr), 0u);
    }
    for (const char* name : {"copy.iso", "img.iso"}) {
        SCOPED_TRACE(name);
        VeltoISOControl doc;
        ASSERT_EQ(doc.Open(tmp.file(name), false), 0u);
        ASSERT_EQ(doc.root->Children().size(), 2u);
        VeltoISONodeObject* big = doc.root->FindChild("BIG.DAT");
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(dataOf(big), expected);
        std::string listed;
        ASSERT_EQ(RunCommand(std::string(ORVANTA_CLI) + " ls --tsv " + ShellQuote(tmp.file(name)) + " | cut -f1,2,6",
                             &listed),
                  0);
        EXPECT_EQ(listed, "F\t11192\t/BIG.DAT\nF\t5\t/" + std::string(name == std::string("img.iso") ? "OTHER" : "RENAMED") +
                              ".TXT\n");
        // Another reader sees one file with the same bytes (bsdtar reads
        // sections only in disc order, which these are not).
        std::string out;
        ASSERT_EQ(RunCommand("7z x -so " + ShellQuote(tmp.file(name)) + " BIG.DAT 2>/dev/null | cksum", &out), 0);
        WriteFile(tmp.file("expected"), expected);
        std::string want;
        ASSERT_EQ(RunCommand("cksum < " + ShellQuote(tmp.file("expected")), &want), 0);
        EXPECT_EQ(out, want);
    }
}

// The two runs over a real 5 GiB file: an image of another tool read,
// extracted and saved anew, and one we build from a local file.
TEST(LargeFiles, FiveGiBFileReadExtractedAndSavedAsOne) {
    TempDir tmp;
    if (!enoughRoom(tmp.path())) GTEST_SKIP() << "needs 12 GB free";
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
    // Gigabytes of plain copying: the optimised build runs it; under the
    // sanitizers it would only take CI's time.
    GTEST_SKIP() << "not under AddressSanitizer";
#endif
#endif
    const std::string cli = ORVANTA_CLI;
    ASSERT_EQ(RunCommand("mkdir " + ShellQuote(tmp.file("src"))), 0);
    makeMarkedFile(tmp.file("src/big"));
    const std::string marks = markBytes(tmp.file("src/big"));
    const std::string img = tmp.file("img.iso");
    ASSERT_EQ(RunCommand("xorriso -as mkisofs -quiet -iso-level 3 -R -J -o " + ShellQuote(img) + " " +
                         ShellQuote(tmp.file("src")) + " 2>/dev/null"),
              0);
    {
        VeltoISOControl doc;
        ASSERT_EQ(doc.Open(img, false), 0u);
        ASSERT_EQ(doc.root->Children().size(), 1u);
        VeltoISONodeObject* big = doc.root->FindChild("big");
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(big->size, kFiveGiB);
        EXPECT_TRUE(HasMultiExtentFiles(*doc.root));
        std::uint8_t at[2] = {};
        ASSERT_EQ(static_cast<VeltoISONodeFile*>(big)->ReadData(at, kMax - 1, 2), 0u) << "across the section end";
        EXPECT_EQ(at[0], 0x42);
        EXPECT_EQ(at[1], 0x43);
        // Changed, so Save As writes the tree anew rather than copy the image.
        WriteFile(tmp.file("note.txt"), Bytes {'h', 'i'});
        ASSERT_EQ(doc.root->AddFromDiskPath(tmp.file("note.txt")), 0u);
        ASSERT_EQ(writer::SaveAs(doc, tmp.file("saved.iso"), nullptr, nullptr), 0u);
    }
    ASSERT_EQ(RunCommand("rm " + ShellQuote(img)), 0);
    expectOneBigFile(tmp.file("saved.iso"));
    std::string info;
    ASSERT_EQ(RunCommand(cli + " info " + ShellQuote(tmp.file("saved.iso")) + " | grep iso_level", &info), 0);
    EXPECT_EQ(info, "iso_level: 3\n");
    ASSERT_EQ(RunCommand(cli + " extract " + ShellQuote(tmp.file("saved.iso")) + " -d " + ShellQuote(tmp.file("x"))), 0);
    ASSERT_EQ(RunCommand("rm " + ShellQuote(tmp.file("saved.iso"))), 0);
    EXPECT_EQ(markBytes(tmp.file("x/big")), marks);
    ASSERT_EQ(RunCommand("cmp " + ShellQuote(tmp.file("src/big")) + " " + ShellQuote(tmp.file("x/big"))), 0);
    ASSERT_EQ(RunCommand("rm -r " + ShellQuote(tmp.file("x"))), 0);

    // Built from the local file: sections in a row, read by every tool; in
    // the UDF tree beside them one file in one entry.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(tmp.file("src")) + " && " + cli + " build --rockridge --udf -o " +
                         ShellQuote(tmp.file("built.iso")) + " big"),
              0);
    expectOneBigFile(tmp.file("built.iso"));
    EXPECT_EQ(RunCommand("bsdtar xOf " + ShellQuote(tmp.file("built.iso")) + " big | cmp - " + ShellQuote(tmp.file("src/big"))),
              0);
    EXPECT_EQ(RunCommand("7z x -tudf -so " + ShellQuote(tmp.file("built.iso")) + " big 2>/dev/null | cmp - " +
                         ShellQuote(tmp.file("src/big"))),
              0);
}
