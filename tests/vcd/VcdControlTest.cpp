// The Video CD document and its image writer: structure, sources, the
// written BIN and cue sheet, and what vcdimager's tools read from them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>

#include "common/Fixtures.h"
#include "containers/RawSector.h"
#include "isodoc/VeltoISOControl.h"
#include "vcd/VcdImageWriter.h"
#include "vcd/VeltoVCDControl.h"

using namespace orv;
using namespace orv::vcd;
using namespace orv::test;

namespace {

// A short stream of ffmpeg's for a Video CD target.
std::string makeMpeg(const TempDir& tmp, const std::string& name, const std::string& target, double seconds = 1.5,
                     int pattern = 0) {
    const std::string out = tmp.file(name);
    const char* sources[] = {"testsrc", "smptebars", "rgbtestsrc", "testsrc2"};
    const std::string secs = std::to_string(seconds);
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i " + std::string(sources[pattern % 4]) +
                         "=duration=" + secs + " -f lavfi -i sine=duration=" + secs + " -target " + target + " " +
                         ShellQuote(out)),
              0);
    return out;
}

std::unique_ptr<TVeltoMPEGSource> openSource(const std::string& path) {
    auto s = std::make_unique<TVeltoMPEGSource>();
    EXPECT_EQ(s->OpenFile(path), MpegResult::Success);
    return s;
}

// The MPEG packs of a plain file, each as its bytes.
std::vector<Bytes> packsOf(TVeltoMPEGSource& s) {
    std::vector<Bytes> packs;
    if (s.Scan() != MpegResult::Success) return packs;
    for (std::uint32_t p = 0; p < s.packCount; ++p) {
        std::uint64_t offset = 0;
        std::uint32_t size = 0;
        if (s.IsTrack()) {
            std::uint8_t sub[8];
            if (s.LocateSector(p, offset, size, sub)) break;
        } else {
            PackInfo info;
            if (s.LocatePack(p, offset, size, info)) break;
        }
        Bytes b(size);
        if (s.ReadHostBytes(offset, b.data(), size) != size) break;
        // A pack in a sector is followed by zero bytes up to its end.
        while (!b.empty() && b.back() == 0) b.pop_back();
        packs.push_back(std::move(b));
    }
    return packs;
}

std::vector<Bytes> packsOfFile(const std::string& path) {
    TVeltoMPEGSource s;
    if (s.OpenFile(path) != MpegResult::Success) return {};
    return packsOf(s);
}

// Every file left in a folder.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Saved {
    std::string cue, bin;
};

Saved saveDoc(TVeltoVCDControl& doc, const TempDir& tmp, const std::string& name) {
    Saved s {tmp.file(name + ".cue"), tmp.file(name + ".bin")};
    EXPECT_EQ(doc.SaveAs(s.cue), 0u) << doc.LastError();
    return s;
}

}  // namespace

TEST(VcdControl, NewDocumentsHaveTheirStructure) {
    TVeltoVCDControl vcd(VcdKind::Vcd20);
    ASSERT_TRUE(vcd.IsOpen()) << vcd.LastError();
    std::vector<std::string> names;
    for (const auto& c : vcd.root->Children()) names.push_back(c->name);
    EXPECT_EQ(names.size(), 5u);
    for (const char* n : {"CDI", "EXT", "MPEGAV", "SEGMENT", "VCD"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    auto* vcdDir = static_cast<isodoc::VeltoISONodeTree*>(vcd.root->FindChild("VCD"));
    ASSERT_NE(vcdDir, nullptr);
    EXPECT_EQ(vcdDir->FindChild("LOT.VCD")->size, 65536u);
    EXPECT_EQ(vcdDir->FindChild("PSD.VCD")->size, 8u);
    EXPECT_TRUE(vcdDir->FindChild("INFO.VCD")->IsSystemObject());

    TVeltoVCDControl svcd(VcdKind::Svcd);
    auto* svcdDir = static_cast<isodoc::VeltoISONodeTree*>(svcd.root->FindChild("SVCD"));
    ASSERT_NE(svcdDir, nullptr);
    EXPECT_EQ(svcdDir->FindChild("SEARCH.DAT")->size, 13u);
    auto* ext = static_cast<isodoc::VeltoISONodeTree*>(svcd.root->FindChild("EXT"));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(ext->FindChild("SCANDATA.DAT")->size, 20u);
    EXPECT_EQ(svcd.frontMargin, 0u);
}

TEST(VcdControl, SavedVideoCdReadsInVcdInfo) {
    ASSERT_TRUE(HaveTool("ffmpeg") && HaveTool("vcd-info"));
    TempDir tmp;
    const std::string a = makeMpeg(tmp, "a.mpg", "pal-vcd", 1.5, 0);
    const std::string b = makeMpeg(tmp, "b.mpg", "pal-vcd", 1.0, 1);
    TVeltoVCDControl doc(VcdKind::Vcd20);
    for (const std::string& f : {a, b}) {
        auto s = openSource(f);
        ASSERT_GE(doc.AddSource(s), 0) << doc.LastError();
    }
    const Saved saved = saveDoc(doc, tmp, "disc");
    std::string out;
    EXPECT_EQ(RunCommand("vcd-info --no-banner -c " + ShellQuote(saved.cue) + " 2>&1", &out), 0) << out;
    std::printf("%s\n", out.c_str());
}
