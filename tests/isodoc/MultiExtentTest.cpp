// Files recorded in several sections ("not final" records of one name).
#include <gtest/gtest.h>

#include "IsoBuilder.h"
#include "isodoc/VeltoISOControl.h"

using namespace orv::isodoc;
using namespace orv::test;

namespace {

// Sectors of the primary root, the Joliet root and the first data section. All lie above the
// descriptors at 16 to 18 and inside the 60-sector image.
constexpr std::uint32_t kRoot = 20, kJolietRoot = 21, kData = 30;
// Flag bit set on every section record of a file except its last.
constexpr std::uint8_t kNotFinal = 0x80;

// Identifier byte 0 is ".", and 1 is ".." in the next line. Each is one sector long with flag 2
// (directory).
RecordSpec dot(std::uint32_t extent) { return {std::string(1, '\0'), extent, 2048, 2, {}}; }
RecordSpec dotdot(std::uint32_t extent) { return {std::string(1, '\1'), extent, 2048, 2, {}}; }
RecordSpec section(const std::string& id, std::uint32_t extent, std::uint32_t size, bool last) {
    return {id, extent, size, static_cast<std::uint8_t>(last ? 0 : kNotFinal), {}};
}

struct Section {
    std::uint32_t extent, size;
};

// A primary and a Joliet tree whose root holds BIG.DAT in the given
// sections and SMALL.TXT behind it; the sections' data is a counting pattern
// in file order.
IsoBuilder chainImage(const std::vector<Section>& sections, bool finished = true) {
    // Sector 16 holds the primary descriptor (type 1), 17 the Joliet one (type 2), and 18 the
    // terminator.
    IsoBuilder b(60);
    b.Descriptor(16, 1, dot(kRoot));
    b.Descriptor(17, 2, dot(kJolietRoot), "Label", true);
    b.Terminator(18);
    std::vector<RecordSpec> iso {dot(kRoot), dotdot(kRoot)}, joliet {dot(kJolietRoot), dotdot(kJolietRoot)};
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // With finished false, no record clears the not-final bit, so the chain has no end.
        const bool last = finished && i + 1 == sections.size();
        iso.push_back(section("BIG.DAT;1", sections[i].extent, sections[i].size, last));
        joliet.push_back(section(Ucs2("big.dat;1"), sections[i].extent, sections[i].size, last));
        // The byte value comes from the offset within the whole file, so a wrong join of sections
        // shows up. Offset 1 gives 13, and offset 251 gives (3263 + 1) mod 256 = 192. Empty
        // sections write nothing.
        for (std::uint32_t k = 0; k < sections[i].size; ++k, ++offset)
            b.image()[sections[i].extent * 2048 + k] = static_cast<std::uint8_t>(offset * 13 + offset / 251);
    }
    // An empty file after the chain, with extent 0, to check that the chain stops at its last
    // section.
    iso.push_back(section("SMALL.TXT;1", 0, 0, true));
    joliet.push_back(section(Ucs2("small.txt;1"), 0, 0, true));
    b.Directory(kRoot, iso);
    b.Directory(kJolietRoot, joliet);
    return b;
}

class MultiExtent : public ::testing::Test {
protected:
    // Writes the image to a temp file and returns Open's result, where 0 means success.
    std::uint32_t open(const Bytes& image) {
        WriteFile(tmp.file("img.iso"), image);
        return doc.Open(tmp.file("img.iso"), false);
    }
    TempDir tmp;
    VeltoISOControl doc;
};

}  // namespace

TEST_F(MultiExtent, SectionsReadAsOneFileWithItsData) {
    struct Case {
        const char* what;
        std::vector<Section> sections;
    };
    // The second case puts the first section highest on the disc. The third ends in a zero-length
    // section whose extent is 0.
    const Case cases[] = {
        {"in a row", {{kData, 4096}, {kData + 2, 2048}, {kData + 3, 1000}}},
        {"scattered, last first on disc", {{kData + 6, 6144}, {kData, 2048}, {kData + 2, 3000}}},
        {"empty last section", {{kData, 4096}, {0, 0}}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(open(chainImage(c.sections).image()), 0u) << c.what;
        std::uint64_t total = 0, sectors = 0;
        for (const Section& s : c.sections) {
            total += s.size;
            // Each section is rounded up to whole sectors: 4096, 2048 and 1000 bytes give 2 + 1 +
            // 1 = 4 sectors.
            sectors += (s.size + 2047) / 2048;
        }
        // The sections merge into one file, so only it and SMALL.TXT are children.
        ASSERT_EQ(doc.root->Children().size(), 2u) << c.what;
        auto* f = static_cast<VeltoISONodeFile*>(doc.root->FindChild("big.dat"));
        ASSERT_NE(f, nullptr) << c.what;
        EXPECT_EQ(f->size, total) << c.what;
        EXPECT_EQ(f->sectorCount, sectors) << c.what;
        // The not-final bit of the section records does not remain on the merged file.
        EXPECT_EQ(f->fileFlags, 0u) << c.what;
        EXPECT_EQ(doc.root->totalBytes, total) << c.what;
        std::vector<std::uint8_t> data(total);
        ASSERT_EQ(f->ReadData(data.data(), 0, static_cast<std::uint32_t>(total)), 0u) << c.what;
        for (std::uint32_t k = 0; k < total; ++k)
            ASSERT_EQ(data[k], static_cast<std::uint8_t>(k * 13 + k / 251)) << c.what << " byte " << k;
        // Across a section end, from the middle of a sector.
        std::vector<std::uint8_t> piece(3000);
        // Reads bytes 1000 to 3999: it starts mid-sector and passes the sector boundary at 2048.
        ASSERT_EQ(f->ReadData(piece.data(), 1000, 3000), 0u) << c.what;
        EXPECT_TRUE(std::equal(piece.begin(), piece.end(), data.begin() + 1000)) << c.what;
        // Eleven bytes from total - 10 run one byte past the end, so the read must fail.
        EXPECT_NE(f->ReadData(piece.data(), total - 10, 11), 0u) << c.what;
        for (const Section& s : c.sections) {
            if (s.size) {
                EXPECT_TRUE(doc.allocator.IsUsed(s.extent)) << c.what;
            }
        }
        // Closes before the next case opens a new image into the same document.
        doc.Close();
    }
}

TEST_F(MultiExtent, CopiesShareAndDeletesFreeEverySection) {
    ASSERT_EQ(open(chainImage({{kData + 6, 6144}, {kData, 2048}, {kData + 2, 3000}}).image()), 0u);
    VeltoISONodeObject* f = doc.root->FindChild("big.dat");
    ASSERT_NE(f, nullptr);
    VeltoISONodeTree* sub = nullptr;
    ASSERT_EQ(doc.root->NewFolder(&sub), 0u);
    // Measured after the folder exists, so the check further down sees only the copy and the two
    // removals.
    const std::uint32_t before = doc.UsedSectors();
    VeltoISONodeObject* copy = nullptr;
    ASSERT_EQ(sub->AddCopyOf(*f, &copy), 0u);
    EXPECT_EQ(copy->size, f->size);
    std::vector<std::uint8_t> a(f->size), b(f->size);
    ASSERT_EQ(static_cast<VeltoISONodeFile*>(f)->ReadData(a.data(), 0, static_cast<std::uint32_t>(a.size())), 0u);
    ASSERT_EQ(static_cast<VeltoISONodeFile*>(copy)->ReadData(b.data(), 0, static_cast<std::uint32_t>(b.size())), 0u);
    EXPECT_EQ(a, b);
    ASSERT_EQ(doc.root->RemoveChild(f), 0u);
    EXPECT_TRUE(doc.allocator.IsUsed(kData)) << "the copy still holds the sections";
    ASSERT_EQ(sub->RemoveChild(copy), 0u);
    for (std::uint32_t s : {kData, kData + 2, kData + 6}) EXPECT_FALSE(doc.allocator.IsUsed(s)) << s;
    // The sections free 3 + 1 + 2 sectors once the last holder is gone. Since the total falls by
    // exactly 6 from before the copy, the copy added no data sectors.
    EXPECT_EQ(doc.UsedSectors(), before - 6);  // 3 + 1 + 2 sectors
}

TEST_F(MultiExtent, BrokenChainsKeepWhatTheyCanAndSayWhy) {
    // The last record still says more follows: the sections read are kept.
    ASSERT_EQ(open(chainImage({{kData, 4096}, {kData + 2, 2048}}, false).image()), 0u);
    VeltoISONodeObject* f = doc.root->FindChild("big.dat");
    ASSERT_NE(f, nullptr);
    // Both sections read before the open end are kept: 4096 + 2048.
    EXPECT_EQ(f->size, 6144u);
    EXPECT_NE(doc.root->FindChild("small.txt"), nullptr);
    bool said = false;
    for (const std::string& d : doc.diagnostics) said |= d.find("ends before its last section") != std::string::npos;
    EXPECT_TRUE(said);
    doc.Close();
    // A first section that ends inside a sector cannot be followed in a row:
    // its records stay files of their own.
    ASSERT_EQ(open(chainImage({{kData, 1000}, {kData + 2, 2048}}).image()), 0u);
    EXPECT_EQ(doc.root->Children().size(), 3u);
    ASSERT_NE(doc.root->FindChild("big.dat"), nullptr);
    EXPECT_EQ(doc.root->FindChild("big.dat")->size, 1000u);
}
