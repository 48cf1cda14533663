// Extraction and search of a file recorded in several sections.
#include <gtest/gtest.h>

#include "../isodoc/IsoBuilder.h"
#include "JobsKit.h"
#include "jobs/Extract.h"
#include "jobs/Search.h"

using namespace orv;
using namespace orv::isodoc;
using namespace orv::test;

namespace {

// The fields read as name, sector, size and flags. Flag 2 is the ISO 9660 directory bit, and the
// names 0 and 1 are the self and parent records.
RecordSpec dot() { return {std::string(1, '\0'), 20, 2048, 2, {}}; }
RecordSpec dotdot() { return {std::string(1, '\1'), 20, 2048, 2, {}}; }

// BIG.DAT in three sections, the last first on disc; "Needle" lies across
// the end of the first section and "Haystack" across the second.
struct ChainImage {
    Bytes image, data;
};
ChainImage chainImage() {
    IsoBuilder b(60);
    b.Descriptor(16, 1, dot());
    b.Terminator(17);
    const std::pair<std::uint32_t, std::uint32_t> sections[] = {{40, 8192}, {30, 2048}, {34, 5000}};
    // 0x80, the ISO 9660 multi-extent flag, is set on the first two records to say that more
    // sections follow; the last record clears it. The data order is 40, 30, 34, unlike the disc
    // order.
    b.Directory(20, {dot(), dotdot(), {"BIG.DAT;1", 40, 8192, 0x80, {}}, {"BIG.DAT;1", 30, 2048, 0x80, {}},
                     {"BIG.DAT;1", 34, 5000, 0, {}}});
    ChainImage c;
    for (std::uint32_t k = 0; k < 8192 + 2048 + 5000; ++k) c.data.push_back(static_cast<std::uint8_t>('a' + k % 19));
    const std::string needle = "Needle", hay = "Haystack";
    // The needle takes bytes 8189 to 8194: "Nee" ends the first section and "dle" starts the
    // second. The next byte is 'a' + 8195 % 19 = 'g', so "needles" is absent.
    std::copy(needle.begin(), needle.end(), c.data.begin() + 8192 - 3);
    // Bytes 10236 to 10243 put "Hays" in the second section and "tack" in the third.
    std::copy(hay.begin(), hay.end(), c.data.begin() + 8192 + 2048 - 4);
    std::uint32_t k = 0;
    for (auto [sector, bytes] : sections)
        for (std::uint32_t i = 0; i < bytes; ++i) b.image()[sector * 2048 + i] = c.data[k++];
    c.image = b.image();
    return c;
}

}  // namespace

TEST(MultiExtentJobs, ExtractedByteForByteAndSearchedAcrossSections) {
    TempDir tmp;
    const ChainImage chain = chainImage();
    WriteFile(tmp.file("img.iso"), chain.image);
    auto doc = OpenDocument(tmp.file("img.iso"));
    ASSERT_TRUE(doc);
    auto* big = static_cast<VeltoISONodeFile*>(doc->root->FindChild("BIG.DAT"));
    ASSERT_NE(big, nullptr);

    jobs::ExtractRun run;
    std::uint64_t last = 0;
    run.progressContext = &last;
    run.progress = [](void* ctx, const VeltoISONodeObject*, std::uint64_t done) { *static_cast<std::uint64_t*>(ctx) = done; };
    ASSERT_EQ(jobs::Extract(*big, tmp.path(), run), 0u);
    EXPECT_EQ(ReadFile(tmp.file("BIG.DAT")), chain.data);
    // The last progress value is the full 15240 bytes.
    EXPECT_EQ(last, chain.data.size());

    // One sector splits the file even inside a section; 64 sectors are larger than the whole file.
    for (std::uint32_t sectors : {1u, 3u, 64u}) {
        jobs::SearchRun search;
        search.chunkSectors = sectors;
        EXPECT_TRUE(jobs::FileContainsText(*big, "needle", search)) << sectors;
        EXPECT_TRUE(jobs::FileContainsText(*big, "haystack", search)) << sectors;
        EXPECT_FALSE(jobs::FileContainsText(*big, "needles", search)) << sectors;
    }
}
