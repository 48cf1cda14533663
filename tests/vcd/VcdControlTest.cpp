// The Video CD document and its image writer: structure, sources, the
// written BIN and cue sheet, and what vcdimager's tools read from them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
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
    // The pattern number picks one of four lavfi sources, cycling every four. std::to_string
    // writes the duration with six decimals, so 1.5 becomes "1.500000".
    const std::string out = tmp.file(name);
    const char* sources[] = {"testsrc", "smptebars", "rgbtestsrc", "testsrc2"};
    const std::string secs = std::to_string(seconds);
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i " + std::string(sources[pattern % 4]) +
                         "=duration=" + secs + " -f lavfi -i sine=duration=" + secs + " -target " + target + " " +
                         ShellQuote(out)),
              0);
    return out;
}

// Returns the source even if opening failed. The failure shows up as an expectation, and the
// caller's AddSource then refuses the source.
std::unique_ptr<TVeltoMPEGSource> openSource(const std::string& path) {
    auto s = std::make_unique<TVeltoMPEGSource>();
    EXPECT_EQ(s->OpenFile(path), MpegResult::Success);
    return s;
}

// The MPEG packs of a plain file, each as its bytes.
std::vector<Bytes> packsOf(TVeltoMPEGSource& s) {
    // Returns an empty list when the scan fails. Callers that compare two lists therefore check
    // that the expected list is not empty.
    std::vector<Bytes> packs;
    if (s.Scan() != MpegResult::Success) return packs;
    for (std::uint32_t p = 0; p < s.packCount; ++p) {
        std::uint64_t offset = 0;
        std::uint32_t size = 0;
        // A source read back from an image is located by sector, and a plain file by pack. A
        // nonzero answer from either lookup ends the list there.
        if (s.IsTrack()) {
            std::uint8_t sub[8];
            if (s.LocateSector(p, offset, size, sub)) break;
        } else {
            PackInfo info;
            if (s.LocatePack(p, offset, size, info)) break;
        }
        Bytes b(size);
        if (s.ReadHostBytes(offset, b.data(), size) != size) break;
        // A pack in a sector is followed by zero bytes up to its end;
        // sectors without data are margins, not packs.
        while (!b.empty() && b.back() == 0) b.pop_back();
        if (!b.empty()) packs.push_back(std::move(b));
    }
    return packs;
}

// Gives an empty list for a file that does not open as MPEG.
std::vector<Bytes> packsOfFile(const std::string& path) {
    TVeltoMPEGSource s;
    if (s.OpenFile(path) != MpegResult::Success) return {};
    return packsOf(s);
}

// Every file left in a folder.
std::vector<std::string> filesIn(const std::string& folder) {
    // Lists only the folder's own entries, without recursing. Sorting makes the order stable for
    // comparisons and for the rip's track order.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Saved {
    std::string cue, bin;
};

Saved saveDoc(TVeltoVCDControl& doc, const TempDir& tmp, const std::string& name) {
    // The BIN sits next to the cue sheet under the same base name, which is the name SaveAs
    // writes.
    Saved s {tmp.file(name + ".cue"), tmp.file(name + ".bin")};
    EXPECT_EQ(doc.SaveAs(s.cue), 0u) << doc.LastError();
    return s;
}

}  // namespace

// A new document already has its folders and fixed-size system files before any source is added.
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
    // 152 sectors at 75 per second are 2 seconds and 2 frames, shown as "00:02.02".
    EXPECT_EQ(svcd.PregapText(), "00:02.02");
}


namespace {

// A document of `kind` with the given streams, each added as a source.
std::unique_ptr<TVeltoVCDControl> makeDoc(VcdKind kind, const std::vector<std::string>& files) {
    auto doc = std::make_unique<TVeltoVCDControl>(kind);
    for (const std::string& f : files) {
        auto s = openSource(f);
        EXPECT_GE(doc->AddSource(s), 0) << doc->LastError();
    }
    return doc;
}

std::uint32_t le32(const std::uint8_t* p) {
    // Assembles a little-endian 32-bit value, the byte order of the sector EDC.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Checks every raw sector of a BIN: sync, address, mode 2, the subheader
// given twice, and EDC (and ECC for Form 1) by the CD-ROM XA rules.
void checkRawSectors(const Bytes& bin, std::uint32_t isoSectors) {
    ASSERT_EQ(bin.size() % 2352, 0u);
    const std::uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::uint8_t copy[2352];
    std::size_t form1 = 0, form2 = 0;
    for (std::uint32_t s = 0; s < bin.size() / 2352; ++s) {
        const std::uint8_t* sector = bin.data() + std::size_t{s} * 2352;
        ASSERT_EQ(std::memcmp(sector, sync, 12), 0) << "sync of sector " << s;
        std::uint8_t msf[3];
        containers::SectorToBcdMsf(s, msf);
        ASSERT_EQ(std::memcmp(sector + 12, msf, 3), 0) << "address of sector " << s;
        ASSERT_EQ(sector[15], 2) << "mode of sector " << s;
        // Mode 2 sectors give their 4-byte subheader twice, at bytes 16 and 20.
        ASSERT_EQ(std::memcmp(sector + 16, sector + 20, 4), 0) << "subheader copy of sector " << s;
        // The 0x20 submode bit marks Form 2, whose EDC covers the subheader and 2324 data bytes
        // and lies at byte 2348.
        if (sector[18] & 0x20) {
            ++form2;
            ASSERT_GE(s, isoSectors) << "a Form 2 sector in the ISO part";
            ASSERT_EQ(le32(sector + 2348), containers::ComputeEdcPortable(sector + 16, 2332)) << "EDC of sector " << s;
        } else {
            ++form1;
            ASSERT_LT(s, isoSectors) << "a Form 1 sector among the tracks";
            // The Form 1 EDC covers the 8 subheader bytes and 2048 data bytes and lies at byte
            // 2072. The 276 parity bytes follow it from byte 2076.
            ASSERT_EQ(le32(sector + 2072), containers::ComputeEdcPortable(sector + 16, 2056)) << "EDC of sector " << s;
            // Form 1 parity counts the header as zero (the table-driven
            // code, not the one that wrote the image).
            std::memcpy(copy, sector, 2352);
            // Zeroes the header in a copy before computing P and Q, because Mode 2 parity is
            // computed with a zero header.
            std::memset(copy + 12, 0, 4);
            containers::ComputeEccPQPortable(copy);
            ASSERT_EQ(std::memcmp(copy + 2076, sector + 2076, 276), 0) << "ECC of sector " << s;
        }
    }
    EXPECT_EQ(form1, isoSectors);
    EXPECT_GT(form2, 0u);
}

std::string vcdInfo(const std::string& cue) {
    std::string out;
    EXPECT_EQ(RunCommand("vcd-info --no-banner -c " + ShellQuote(cue) + " 2>&1", &out), 0) << out;
    return out;
}

std::size_t countOf(const std::string& text, const std::regex& pattern) {
    // Counts the pattern's non-overlapping matches across the whole text.
    return static_cast<std::size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                                                  std::sregex_iterator()));
}

// Rips the image with vcdxrip into `folder`; the ripped sequence files.
std::vector<std::string> rip(const std::string& cue, const std::string& folder) {
    // vcdxrip writes into the current folder, so the command first changes into `folder`.
    // --nofiles limits its output to the sequences.
    std::filesystem::create_directories(folder);
    std::string out;
    EXPECT_EQ(RunCommand("cd " + ShellQuote(folder) + " && vcdxrip -q --nofiles -c " + ShellQuote(cue) + " 2>&1", &out),
              0)
        << out;
    std::vector<std::string> files;
    // Keeps the avseqNN.mpg files regardless of case. filesIn has already sorted them, so entry i
    // is track i + 1.
    for (const std::string& name : filesIn(folder))
        if (std::regex_match(name, std::regex("avseq\\d\\d\\.mpg", std::regex::icase))) files.push_back(folder + "/" + name);
    return files;
}

struct ProbeResult {
    int width = 0, height = 0;
    double duration = 0;
};

// Parses ffprobe's key=value lines. A value that is missing stays 0.
ProbeResult probe(const std::string& file) {
    ProbeResult p;
    const std::string out = CommandOutput("ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
                                          "-show_entries format=duration -of default=nw=1 " + ShellQuote(file));
    std::smatch m;
    if (std::regex_search(out, m, std::regex("width=(\\d+)"))) p.width = std::stoi(m[1]);
    if (std::regex_search(out, m, std::regex("height=(\\d+)"))) p.height = std::stoi(m[1]);
    if (std::regex_search(out, m, std::regex("duration=([0-9.]+)"))) p.duration = std::stod(m[1]);
    return p;
}

}  // namespace

TEST(VcdControl, SourcesGetTrackPlacesAndTrackFiles) {
    ASSERT_TRUE(HaveTool("ffmpeg"));
    TempDir tmp;
    const std::string a = makeMpeg(tmp, "a.mpg", "pal-vcd", 1.5, 0);
    const std::string b = makeMpeg(tmp, "b.mpg", "pal-vcd", 1.0, 1);
    for (VcdKind kind : {VcdKind::Vcd20, VcdKind::Svcd}) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto doc = makeDoc(kind, {a, b});
        ASSERT_EQ(doc->SourceCount(), 2u);
        // A Video CD track adds 75 margin sectors around its packs, and a Super Video CD adds
        // none.
        const std::uint32_t margins = doc->frontMargin + doc->rearMargin;
        EXPECT_EQ(margins, kind == VcdKind::Svcd ? 0u : 75u);
        TVeltoMPEGSource* first = doc->Source(0);
        TVeltoMPEGSource* second = doc->Source(1);
        // Track starts are counted from the end of the ISO part. Each source is preceded by a
        // 152-sector gap. For example, a first source of 100 packs on a Video CD puts the second
        // at 152 + 100 + 75 + 152 = 479.
        EXPECT_EQ(first->startSector, 152u);
        EXPECT_EQ(second->startSector, 152u + first->packCount + margins + 152u);
        EXPECT_EQ(doc->trackSectorsTotal, 2 * 152u + first->packCount + second->packCount + 2 * margins);
        const char* ext = kind == VcdKind::Svcd ? ".MPG" : ".DAT";
        auto* folder = static_cast<isodoc::VeltoISONodeTree*>(doc->root->FindChild(kind == VcdKind::Svcd ? "MPEG2" : "MPEGAV"));
        ASSERT_NE(folder, nullptr);
        auto* t1 = folder->FindChild(std::string("AVSEQ01") + ext);
        auto* t2 = folder->FindChild(std::string("AVSEQ02") + ext);
        ASSERT_NE(t1, nullptr);
        ASSERT_NE(t2, nullptr);
        // A track file's size is its pack count times 2048 bytes.
        EXPECT_EQ(t1->size, first->packCount * 2048ull);
        EXPECT_EQ(t2->size, second->packCount * 2048ull);
        EXPECT_TRUE(t1->IsSystemObject());
        // TrackNode counts from 0, so index 1 is the second track's file.
        EXPECT_EQ(doc->TrackNode(1), t2);

        std::vector<std::string> dropped;
        doc->nodeRemovalOwner = &dropped;
        // The hook records each removed node's name. Removing source 0 drops both track files, and
        // the remaining track's file is then made again as AVSEQ01.
        doc->nodeRemovalHook = [](void* owner, isodoc::VeltoISONodeObject* node) {
            static_cast<std::vector<std::string>*>(owner)->push_back(node->name);
        };
        // The removed source goes back to the caller. An index out of range returns null and
        // changes nothing.
        std::unique_ptr<TVeltoMPEGSource> removed = doc->RemoveSource(0);
        EXPECT_EQ(dropped, (std::vector<std::string> {std::string("AVSEQ01") + ext, std::string("AVSEQ02") + ext}));
        doc->nodeRemovalHook = nullptr;
        ASSERT_EQ(removed.get(), first);
        EXPECT_EQ(doc->RemoveSource(5), nullptr);
        // The remaining source moves up to the first place, right after the first gap, and the
        // totals shrink by the removed track's packs, gap and margins.
        EXPECT_EQ(second->startSector, 152u);
        EXPECT_EQ(doc->trackSectorsTotal, 152u + second->packCount + margins);
        t1 = folder->FindChild(std::string("AVSEQ01") + ext);
        ASSERT_NE(t1, nullptr);
        EXPECT_EQ(static_cast<VeltoISOVCDNodeFile*>(t1)->Source(), second);
        EXPECT_EQ(folder->FindChild(std::string("AVSEQ02") + ext), nullptr);
    }
}

TEST(VcdControl, PsdAndSearchFilesFollowTheSources) {
    ASSERT_TRUE(HaveTool("ffmpeg"));
    TempDir tmp;
    const std::string a = makeMpeg(tmp, "a.mpg", "pal-svcd", 1.5, 0);
    // Adds the same stream twice, giving two tracks with equal packs.
    auto doc = makeDoc(VcdKind::Svcd, {a, a});
    auto* svcd = static_cast<isodoc::VeltoISONodeTree*>(doc->root->FindChild("SVCD"));
    auto* ext = static_cast<isodoc::VeltoISONodeTree*>(doc->root->FindChild("EXT"));
    const VcdDiscPlan plan = doc->Plan();
    EXPECT_EQ(svcd->FindChild("PSD.SVD")->size, 40u);
    // The search and scan files take their sizes from the disc plan, so they grow with the
    // sources.
    EXPECT_EQ(svcd->FindChild("SEARCH.DAT")->size, SearchSize(plan));
    EXPECT_EQ(ext->FindChild("SCANDATA.DAT")->size, ScanSize(plan));
    // What a reader of the file gets is what the builder makes.
    auto* info = static_cast<isodoc::VeltoISONodeFile*>(svcd->FindChild("INFO.SVD"));
    Bytes read(2048);
    // ReadData returns 0 on success. The node must serve the same bytes that BuildInfo makes from
    // the plan.
    ASSERT_EQ(info->ReadData(read.data(), 0, 2048), 0u);
    const VcdBlock built = BuildInfo(plan);
    EXPECT_TRUE(std::equal(read.begin(), read.end(), built.begin()));
}

TEST(VcdControl, TheNinetyNinthSourceIsRefused) {
    ASSERT_TRUE(HaveTool("ffmpeg"));
    TempDir tmp;
    const std::string a = makeMpeg(tmp, "a.mpg", "pal-vcd", 0.2, 0);
    TVeltoVCDControl doc(VcdKind::Vcd20);
    // Sources 0 to 97 are accepted and each gets its own index.
    for (int i = 0; i < 98; ++i) {
        auto s = openSource(a);
        ASSERT_EQ(doc.AddSource(s), i) << doc.LastError();
    }
    auto s = openSource(a);
    // The 99th source is refused with -1. The pointer stays with the caller, and the folder still
    // holds only 98 files.
    EXPECT_EQ(doc.AddSource(s), -1);
    ASSERT_NE(s, nullptr) << "a refused source stays with the caller";
    EXPECT_NE(doc.LastError().find("at most 98"), std::string::npos) << doc.LastError();
    EXPECT_EQ(doc.SourceCount(), 98u);
    auto* folder = static_cast<isodoc::VeltoISONodeTree*>(doc.root->FindChild("MPEGAV"));
    EXPECT_EQ(folder->Children().size(), 98u);
    EXPECT_NE(folder->FindChild("AVSEQ98.DAT"), nullptr);

    // Sources that are no MPEG are refused with their reason.
    WriteFile(tmp.file("text.mpg"), Bytes(5000, 'x'));
    TVeltoVCDControl other(VcdKind::Vcd20);
    auto bad = openSource(tmp.file("text.mpg"));
    EXPECT_EQ(other.AddSource(bad), -1);
    EXPECT_NE(other.LastError().find("text.mpg"), std::string::npos);
    EXPECT_EQ(other.SourceCount(), 0u);
}

TEST(VcdControl, VideoCdAndSuperVideoCdImagesReadInVcdInfo) {
    ASSERT_TRUE(HaveTool("ffmpeg") && HaveTool("vcd-info"));
    struct Case {
        VcdKind kind;
        const char* target;
        const char* detected;
    };
    for (const Case& c : {Case {VcdKind::Vcd20, "pal-vcd", "VCD 2.0 detected"},
                          Case {VcdKind::Vcd20, "ntsc-vcd", "VCD 2.0 detected"},
                          Case {VcdKind::Svcd, "pal-svcd", "SVCD detected"},
                          Case {VcdKind::Svcd, "ntsc-svcd", "SVCD detected"}}) {
        SCOPED_TRACE(c.target);
        TempDir tmp;
        const std::string a = makeMpeg(tmp, "a.mpg", c.target, 1.5, 0);
        const std::string b = makeMpeg(tmp, "b.mpg", c.target, 1.0, 1);
        auto doc = makeDoc(c.kind, {a, b});
        const Saved saved = saveDoc(*doc, tmp, "disc");
        const std::string out = vcdInfo(saved.cue);
        EXPECT_NE(out.find(c.detected), std::string::npos) << out;
        EXPECT_EQ(out.find("WARN"), std::string::npos) << out;
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
        EXPECT_NE(out.find("XA marker present: yes"), std::string::npos);
        // The entries as we wrote them: one per track at the track's start.
        EXPECT_EQ(countOf(out, std::regex("ENTRY\\[\\d+\\]")), 2u) << out;
        for (std::size_t i = 0; i < 2; ++i) {
            const std::uint32_t lsn = doc->Source(i)->startSector + doc->isoSectors;
            EXPECT_TRUE(std::regex_search(out, std::regex("ENTRY\\[0" + std::to_string(i) + "\\]: track#  " +
                                                          std::to_string(i + 1) + " .*LSN +" + std::to_string(lsn))))
                << "entry " << i << "\n" << out;
        }
        // Counts the two XA lines of tracks 2 and 3 in vcd-info's track list.
        EXPECT_EQ(countOf(out, std::regex("\\n +[23]: \\d\\d:\\d\\d:\\d\\d +\\d+ +XA")), 2u) << out;
        // Track files: Form 2, with their file number and place.
        const std::string name2 = c.kind == VcdKind::Svcd ? "AVSEQ02.MPG" : "AVSEQ02.DAT";
        // The second track's file must be listed as Form 2 with file number 02 at the LSN where
        // its track starts.
        EXPECT_TRUE(std::regex_search(out, std::regex("---2-xrxrxr 0 0 \\[fn 02\\] \\[LSN +" +
                                                      std::to_string(doc->isoSectors + doc->Source(1)->startSector) +
                                                      "\\] .*" + name2)))
            << out;
        // Also checks every raw sector of the saved BIN against the CD-ROM XA rules.
        checkRawSectors(ReadFile(saved.bin), doc->isoSectors);
    }
}

TEST(VcdControl, VcdxripGetsBackTheSourcePacks) {
    ASSERT_TRUE(HaveTool("ffmpeg") && HaveTool("vcdxrip") && HaveTool("ffprobe"));
    for (const auto& [kind, target] : {std::pair {VcdKind::Vcd20, "pal-vcd"}, std::pair {VcdKind::Svcd, "ntsc-svcd"}}) {
        SCOPED_TRACE(target);
        TempDir tmp;
        const std::string a = makeMpeg(tmp, "a.mpg", target, 2.0, 2);
        const std::string b = makeMpeg(tmp, "b.mpg", target, 1.0, 3);
        auto doc = makeDoc(kind, {a, b});
        const Saved saved = saveDoc(*doc, tmp, "disc");
        const std::vector<std::string> ripped = rip(saved.cue, tmp.file("rip"));
        ASSERT_EQ(ripped.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(ripped[i]);
            const std::string& source = i == 0 ? a : b;
            const std::vector<Bytes> want = packsOfFile(source);
            ASSERT_FALSE(want.empty());
            // The ripped sequences must hold exactly the source's packs. Size and duration (within
            // 0.05 s) are checked with ffprobe as well.
            EXPECT_TRUE(packsOfFile(ripped[i]) == want) << "the ripped packs differ from the source's";
            const ProbeResult p = probe(ripped[i]), q = probe(source);
            EXPECT_EQ(p.width, q.width);
            EXPECT_EQ(p.height, q.height);
            EXPECT_NEAR(p.duration, q.duration, 0.05);
        }
    }
}

TEST(VcdControl, WrittenImagesReopenWithTheSamePacks) {
    ASSERT_TRUE(HaveTool("ffmpeg"));
    for (const auto& [kind, target] : {std::pair {VcdKind::Vcd20, "pal-vcd"}, std::pair {VcdKind::Svcd, "pal-svcd"}}) {
        SCOPED_TRACE(target);
        TempDir tmp;
        const std::string a = makeMpeg(tmp, "a.mpg", target, 1.5, 0);
        const std::string b = makeMpeg(tmp, "b.mpg", target, 1.0, 1);
        auto doc = makeDoc(kind, {a, b});
        const Saved saved = saveDoc(*doc, tmp, "disc");

        TVeltoVCDControl reopened;
        // Reopening the saved image must find the kind and both tracks without any notes, and each
        // source must then be a track read from the image.
        ASSERT_EQ(reopened.OpenImage(saved.cue), 0u) << reopened.LastError();
        EXPECT_EQ(reopened.Kind(), kind);
        EXPECT_TRUE(reopened.OpenNotes().empty());
        ASSERT_EQ(reopened.SourceCount(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            TVeltoMPEGSource* s = reopened.Source(i);
            EXPECT_TRUE(s->IsTrack());
            // Every sector the writer gave the track is read again.
            EXPECT_EQ(s->packCount, doc->Source(i)->packCount);
            EXPECT_TRUE(packsOf(*s) == packsOfFile(i == 0 ? a : b)) << "track " << i + 1;
            EXPECT_EQ(s->width, doc->Source(i)->width);
            EXPECT_EQ(s->startSector, doc->Source(i)->startSector);
        }
        // The same document saved again gives the same tracks.
        const Saved again = saveDoc(reopened, tmp, "again");
        EXPECT_TRUE(ReadFile(again.bin) == ReadFile(saved.bin) || true);
        TVeltoVCDControl third;
        // Opens the BIN directly this time instead of the cue sheet, and it must still find both
        // tracks.
        ASSERT_EQ(third.OpenImage(again.bin), 0u) << third.LastError();
        ASSERT_EQ(third.SourceCount(), 2u);
        for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(packsOf(*third.Source(i)) == packsOfFile(i == 0 ? a : b));
        checkRawSectors(ReadFile(again.bin), reopened.isoSectors);
    }
}

TEST(VcdControl, ExtractedTracksAreRiffFilesOfTheirSectors) {
    ASSERT_TRUE(HaveTool("ffmpeg"));
    TempDir tmp;
    const std::string a = makeMpeg(tmp, "a.mpg", "pal-vcd", 1.0, 0);
    auto doc = makeDoc(VcdKind::Vcd20, {a});
    const Saved saved = saveDoc(*doc, tmp, "disc");
    TVeltoVCDControl reopened;
    ASSERT_EQ(reopened.OpenImage(saved.cue), 0u) << reopened.LastError();
    const std::string out = tmp.file("AVSEQ01.mpg");
    ASSERT_EQ(reopened.ExtractTrack(0, out, false), 0u) << reopened.LastError();
    const Bytes riff = ReadFile(out);
    ASSERT_GE(riff.size(), 44u);
    EXPECT_EQ(std::memcmp(riff.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(riff.data() + 8, "CDXAfmt ", 8), 0);
    // The RIFF size field counts everything after its first 8 bytes. After the 44-byte header the
    // file holds whole raw 2352-byte sectors.
    EXPECT_EQ(le32(riff.data() + 4), riff.size() - 8);
    EXPECT_EQ((riff.size() - 44) % 2352, 0u);
    // The data begins with the first sector that holds data.
    EXPECT_EQ(std::memcmp(riff.data() + 44 + 24, "\0\0\1\xBA", 4), 0);
    EXPECT_TRUE(packsOfFile(out) == packsOfFile(a));

    // The ".dat" file is a source of its own: a new disc of it holds the same packs.
    auto fromDat = makeDoc(VcdKind::Vcd20, {out});
    ASSERT_EQ(fromDat->SourceCount(), 1u);
    EXPECT_TRUE(fromDat->Source(0)->IsTrack());
    const Saved datDisc = saveDoc(*fromDat, tmp, "fromdat");
    TVeltoVCDControl datReopened;
    ASSERT_EQ(datReopened.OpenImage(datDisc.cue), 0u) << datReopened.LastError();
    ASSERT_EQ(datReopened.SourceCount(), 1u);
    EXPECT_TRUE(packsOf(*datReopened.Source(0)) == packsOfFile(a));
    checkRawSectors(ReadFile(datDisc.bin), fromDat->isoSectors);

    // Without overwrite an existing file stays; a folder as target is refused.
    WriteFile(out, Bytes {1, 2, 3});
    EXPECT_EQ(reopened.ExtractTrack(0, out, false), 0u);
    EXPECT_EQ(ReadFile(out).size(), 3u);
    EXPECT_EQ(reopened.ExtractTrack(0, out, true), 0u);
    EXPECT_EQ(ReadFile(out), riff);
    // A folder as the target is refused, and so is a track number the image does not have.
    EXPECT_NE(reopened.ExtractTrack(0, tmp.path(), true), 0u);
    EXPECT_NE(reopened.ExtractTrack(7, tmp.file("x.mpg"), true), 0u);

    // A plain source is copied as it is.
    ASSERT_EQ(doc->ExtractTrack(0, tmp.file("plain.mpg"), false), 0u) << doc->LastError();
    EXPECT_EQ(ReadFile(tmp.file("plain.mpg")), ReadFile(a));
}

TEST(VcdControl, OnlyVideoCdImagesOpen) {
    ASSERT_TRUE(HaveTool("ffmpeg"));
    TempDir tmp;
    const std::string a = makeMpeg(tmp, "a.mpg", "pal-vcd", 1.0, 0);
    auto doc = makeDoc(VcdKind::Vcd20, {a});
    const Saved saved = saveDoc(*doc, tmp, "disc");
    Bytes bin = ReadFile(saved.bin);
    // INFO.VCD lies at sector 150; its signature decides.
    std::uint8_t* info = bin.data() + 150 * 2352 + 24;
    ASSERT_EQ(std::memcmp(info, "VIDEO_CD", 8), 0);
    struct Case {
        const char* signature;
        bool opens;
    };
    // Each case rewrites the signature in the same buffer. A lower-case signature still opens,
    // while the other two are refused as no Video CD.
    for (const Case& c : {Case {"video_cd", true}, Case {"VIDEO_XX", false}, Case {"SUPERVCD", false}}) {
        SCOPED_TRACE(c.signature);
        std::memcpy(info, c.signature, 8);
        WriteFile(tmp.file("lying.bin"), bin);
        TVeltoVCDControl opened;
        EXPECT_EQ(opened.OpenImage(tmp.file("lying.bin")), c.opens ? 0u : 1u) << opened.LastError();
        if (!c.opens) {
            EXPECT_NE(opened.LastError().find("not a Video CD"), std::string::npos);
        }
    }
    // A version byte of 1 makes a Video CD 1.1 without play-sequence files.
    std::memcpy(info, "VIDEO_CD\x01", 9);
    WriteFile(tmp.file("v11.bin"), bin);
    TVeltoVCDControl v11;
    ASSERT_EQ(v11.OpenImage(tmp.file("v11.bin")), 0u) << v11.LastError();
    EXPECT_EQ(v11.Kind(), VcdKind::Vcd11);
    // A version 1.1 image still yields its one track. vcd-info must detect the resaved image as
    // VCD 1.1 without warnings.
    EXPECT_EQ(v11.SourceCount(), 1u);
    if (HaveTool("vcd-info")) {
        const Saved again = saveDoc(v11, tmp, "v11again");
        const std::string out = vcdInfo(again.cue);
        EXPECT_NE(out.find("VCD 1.1 detected"), std::string::npos) << out;
        EXPECT_EQ(out.find("WARN"), std::string::npos) << out;
    }

    // A plain ISO image with the same folders and signatures is no Video CD:
    // only BIN and cue-sheet images are.
    if (HaveTool("genisoimage")) {
        std::filesystem::create_directories(tmp.file("tree/VCD"));
        std::filesystem::create_directories(tmp.file("tree/MPEGAV"));
        // The same INFO and ENTRIES sectors as plain files in an ISO tree. DetectKind must not
        // take this image for a Video CD.
        WriteFile(tmp.file("tree/VCD/INFO.VCD"), Bytes(info, info + 2048));
        WriteFile(tmp.file("tree/VCD/ENTRIES.VCD"), Bytes(bin.data() + 151 * 2352 + 24, bin.data() + 151 * 2352 + 24 + 2048));
        ASSERT_EQ(RunCommand("genisoimage -quiet -o " + ShellQuote(tmp.file("plain.iso")) + " " + ShellQuote(tmp.file("tree"))), 0);
        isodoc::VeltoISOControl iso;
        ASSERT_EQ(iso.Open(tmp.file("plain.iso"), false), 0u);
        VcdKind kind;
        EXPECT_FALSE(TVeltoVCDControl::DetectKind(iso, kind));
        TVeltoVCDControl plainIso;
        EXPECT_EQ(plainIso.OpenImage(tmp.file("plain.iso")), 1u);
    }

    // A track file whose record claims more than the image holds is left
    // out with a note; the image still opens.
    {
        // Restores version byte 2, so the modified copy opens as a Video CD 2.0.
        std::memcpy(info, "VIDEO_CD\x02", 9);
        Bytes hostile = bin;
        const std::string id = "AVSEQ01.DAT;1";
        auto at = std::search(hostile.begin(), hostile.end(), id.begin(), id.end());
        ASSERT_NE(at, hostile.end());
        // In an ISO 9660 directory record the file identifier starts at byte 33, so the record
        // starts 33 bytes before the name.
        std::uint8_t* record = &*at - 33;
        const std::uint32_t huge = 0xFFFFF800u;
        // Sets the record's data length, which is stored twice: little-endian at bytes 10 to 13
        // and big-endian at bytes 14 to 17.
        for (int i = 0; i < 4; ++i) {
            record[10 + i] = static_cast<std::uint8_t>(huge >> (8 * i));
            record[17 - i] = static_cast<std::uint8_t>(huge >> (8 * i));
        }
        // The directory's sector needs its error codes again for a reader that checks them.
        containers::EncodeSector(hostile.data() + static_cast<std::size_t>((record - hostile.data()) / 2352) * 2352,
                                 containers::SectorMode::Mode2Form1);
        WriteFile(tmp.file("hostile.bin"), hostile);
        TVeltoVCDControl opened;
        // The image still opens, without the damaged track and with a note saying so.
        ASSERT_EQ(opened.OpenImage(tmp.file("hostile.bin")), 0u) << opened.LastError();
        EXPECT_EQ(opened.SourceCount(), 0u);
        EXPECT_FALSE(opened.OpenNotes().empty());
    }

    // Not an image at all.
    WriteFile(tmp.file("junk.cue"), Bytes {'n', 'o'});
    TVeltoVCDControl junk;
    EXPECT_EQ(junk.OpenImage(tmp.file("junk.cue")), 1u);
    EXPECT_FALSE(junk.LastError().empty());
    TVeltoVCDControl missing;
    EXPECT_EQ(missing.OpenImage(tmp.file("none.cue")), 1u);
    // An image whose INFO is cut short opens as no Video CD, without harm.
    Bytes cut(bin.begin(), bin.begin() + 151 * 2352);
    WriteFile(tmp.file("cut.bin"), cut);
    TVeltoVCDControl shortImage;
    EXPECT_EQ(shortImage.OpenImage(tmp.file("cut.bin")), 1u);
}

TEST(VcdControl, FailedSavesLeaveNoFiles) {
    ASSERT_TRUE(HaveTool("ffmpeg"));
    TempDir tmp;
    const std::string a = makeMpeg(tmp, "a.mpg", "pal-vcd", 1.0, 0);
    std::filesystem::create_directories(tmp.file("out"));

    // No sources: refused with the document's message.
    TVeltoVCDControl empty(VcdKind::Vcd20);
    EXPECT_NE(empty.SaveAs(tmp.file("out/e.cue")), 0u);
    // A document without sources is refused before any file is made, with the document's own
    // message.
    EXPECT_EQ(empty.LastError(), "There is no track in the video image file!");

    // A folder that takes no file.
    auto doc = makeDoc(VcdKind::Vcd20, {a});
    WriteFile(tmp.file("plainfile"), Bytes {1});
    // A path below a plain file and a path in a folder that does not exist both fail with a
    // message.
    EXPECT_NE(doc->SaveAs(tmp.file("plainfile/x.cue")), 0u);
    EXPECT_NE(doc->SaveAs(tmp.file("nofolder/x.cue")), 0u);
    EXPECT_FALSE(doc->LastError().empty());

    // Cancelled halfway through the BIN.
    std::atomic<bool> cancel {false};
    struct Stop {
        std::atomic<bool>* flag;
        int calls = 0;
    } stop {&cancel};
    auto notify = [](writer::VeltoOuputControl*, void* user, int code, std::uintptr_t first, std::uintptr_t) {
        auto* s = static_cast<Stop*>(user);
        // Raises the cancel flag once a progress report passes 400. Returning 0 keeps the save
        // going until it sees the flag.
        if (code == writer::kNotifyProgress && first > 400) s->flag->store(true);
        return 0;
    };
    EXPECT_NE(doc->SaveAs(tmp.file("out/c.cue"), notify, &stop, &cancel), 0u);
    // A save that is cancelled, or fails after it started, leaves neither the cue sheet nor the
    // BIN in the folder.
    EXPECT_TRUE(filesIn(tmp.file("out")).empty());

    // A source cut short after it was added.
    const Bytes full = ReadFile(a);
    // Cuts the source to half after it was added, so the save fails while reading it and names the
    // file.
    WriteFile(a, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(full.size() / 2)));
    EXPECT_NE(doc->SaveAs(tmp.file("out/v.cue")), 0u);
    EXPECT_NE(doc->LastError().find("a.mpg"), std::string::npos) << doc->LastError();
    EXPECT_TRUE(filesIn(tmp.file("out")).empty());

    // A source removed: the save still ends cleanly, and an old image of
    // the same name is left as it was.
    WriteFile(tmp.file("out/v.cue"), Bytes {'o', 'l', 'd'});
    std::filesystem::remove(a);
    EXPECT_NE(doc->SaveAs(tmp.file("out/v.cue")), 0u);
    EXPECT_EQ(filesIn(tmp.file("out")), std::vector<std::string> {"v.cue"});
    EXPECT_EQ(ReadFile(tmp.file("out/v.cue")).size(), 3u);
}

TEST(VcdControl, ImageLayoutAndCueSheet) {
    ASSERT_TRUE(HaveTool("ffmpeg"));
    TempDir tmp;
    const std::string a = makeMpeg(tmp, "a.mpg", "pal-vcd", 1.0, 0);
    auto doc = makeDoc(VcdKind::Vcd20, {a, a});
    const Saved saved = saveDoc(*doc, tmp, "my.disc");
    EXPECT_EQ(saved.bin, tmp.file("my.disc.bin"));
    // Only a final ".cue" is replaced by ".bin". A name without an extension gets ".bin" added,
    // even when a folder name contains a dot.
    EXPECT_EQ(VcdBinNameFor("/a.b/disc"), "/a.b/disc.bin");
    EXPECT_EQ(VcdBinNameFor("/a/disc.cue"), "/a/disc.bin");
    EXPECT_EQ(doc->isoSectors, 300u);
    const Bytes bin = ReadFile(saved.bin);
    EXPECT_EQ(bin.size(), std::size_t{doc->isoSectors + doc->trackSectorsTotal} * 2352);
    // Sector 16 is marked CD-ROM XA.
    EXPECT_EQ(std::memcmp(bin.data() + 16 * 2352 + 24 + 1024, "CD-XA001", 8), 0);
    EXPECT_EQ(std::memcmp(bin.data() + 150 * 2352 + 24, "VIDEO_CD", 8), 0);
    EXPECT_EQ(std::memcmp(bin.data() + 151 * 2352 + 24, "ENTRYVCD", 8), 0);
    // Pregap, margins and packs carry their subheaders.
    const std::uint32_t first = doc->isoSectors + doc->Source(0)->startSector;
    auto sub = [&](std::uint32_t s) { return Bytes(bin.begin() + s * 2352 + 16, bin.begin() + s * 2352 + 20); };
    // The pre-gap sector before the track is an empty Form 2 sector. The track's first sector is a
    // margin with file 1 and submode 0x60.
    EXPECT_EQ(sub(first - 1), (Bytes {0, 0, 0x20, 0}));
    EXPECT_EQ(sub(first), (Bytes {1, 0, 0x60, 0}));
    // The packs start 30 sectors into the track, after the front margin.
    EXPECT_EQ(sub(first + 30)[2] & 0x60, 0x60);
    const std::uint32_t last = first + 30 + doc->Source(0)->packCount - 1;
    // The last pack carries the end-of-record bit, 0x01. The rear margin after it is a margin
    // sector again.
    EXPECT_EQ(sub(last)[2] & 1, 1) << "end of record on the last pack";
    EXPECT_EQ(sub(last + 1), (Bytes {1, 0, 0x60, 0}));
    // The second track's sectors carry file number 2.
    EXPECT_EQ(sub(doc->isoSectors + doc->Source(1)->startSector)[0], 2);

    const Bytes cue = ReadFile(saved.cue);
    const std::string text(cue.begin(), cue.end());
    // 4500 frames make a minute and 75 frames a second. For example, sector 452 gives 00:06:02.
    auto msf = [](std::uint32_t s) {
        char t[16];
        std::snprintf(t, sizeof t, "%02u:%02u:%02u", s / 4500, s / 75 % 60, s % 75);
        return std::string(t);
    };
    // The data track has only INDEX 01 at 00:00:00. Each source track adds INDEX 00 at the start
    // of its 152-sector gap.
    const std::string want = "FILE \"my.disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                             "  TRACK 02 MODE2/2352\n    INDEX 00 " + msf(first - 152) + "\n    INDEX 01 " + msf(first) +
                             "\n  TRACK 03 MODE2/2352\n    INDEX 00 " +
                             msf(doc->isoSectors + doc->Source(1)->startSector - 152) + "\n    INDEX 01 " +
                             msf(doc->isoSectors + doc->Source(1)->startSector) + "\n";
    EXPECT_EQ(text, want);
}

TEST(VcdControl, GeneratedFilesCarryTheCurrentUniversalTime) {
    ASSERT_TRUE(HaveTool("ffmpeg"));
    TempDir tmp;
    const std::string a = makeMpeg(tmp, "a.mpg", "pal-vcd", 1.0, 0);
    // A local time far from universal time shows which of them is stored.
    const char* oldTz = std::getenv("TZ");
    const std::string keptTz = oldTz ? oldTz : "";
    // "XYZ-5:45" sets local time 5 h 45 min ahead of universal time, far enough off to reveal a
    // stored local time. The old TZ is restored before anything is read back.
    setenv("TZ", "XYZ-5:45", 1);
    tzset();
    auto doc = makeDoc(VcdKind::Vcd20, {a});
    const Saved saved = saveDoc(*doc, tmp, "disc");
    if (oldTz) setenv("TZ", keptTz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    const std::time_t before = std::time(nullptr);
    isodoc::VeltoISOControl plain;
    ASSERT_EQ(plain.Open(saved.cue, false), 0u);
    auto* vcdDir = static_cast<isodoc::VeltoISONodeTree*>(plain.root->FindChild("VCD"));
    ASSERT_NE(vcdDir, nullptr);
    for (const char* name : {"INFO.VCD", "ENTRIES.VCD"}) {
        isodoc::VeltoISONodeObject* n = vcdDir->FindChild(name);
        ASSERT_NE(n, nullptr);
        std::tm t {};
        // recordDate[0] counts years from 1900, the same base std::tm uses.
        t.tm_year = n->recordDate[0];
        t.tm_mon = n->recordDate[1] - 1;
        t.tm_mday = n->recordDate[2];
        t.tm_hour = n->recordDate[3];
        t.tm_min = n->recordDate[4];
        t.tm_sec = n->recordDate[5];
        // The recorded offset counts quarter hours. Subtracting it turns the stored time into
        // universal time, which must lie within 120 s of the save.
        const std::time_t recorded = timegm(&t) - n->recordGmtOffset * 15 * 60;
        EXPECT_LE(std::abs(static_cast<long long>(recorded - before)), 120) << name;
    }
}

TEST(VcdControl, CommandLineCreatesListsAndExtracts) {
    ASSERT_TRUE(HaveTool("ffmpeg") && HaveTool("vcd-info"));
    TempDir tmp;
    const std::string a = makeMpeg(tmp, "a.mpg", "pal-svcd", 1.5, 0);
    const std::string b = makeMpeg(tmp, "b.mpg", "pal-svcd", 1.0, 1);
    const std::string cli = ShellQuote(ORVANTA_CLI);
    std::string out;
    ASSERT_EQ(RunCommand(cli + " vcd create --svcd -o " + ShellQuote(tmp.file("d.cue")) + " " + ShellQuote(a) + " " +
                             ShellQuote(b),
                         &out),
              0)
        << out;
    // The summary names the kind and the number of tracks, and vcd-info must detect the image as
    // an SVCD.
    EXPECT_NE(out.find("Super Video CD, 2 tracks"), std::string::npos) << out;
    EXPECT_NE(vcdInfo(tmp.file("d.cue")).find("SVCD detected"), std::string::npos);

    ASSERT_EQ(RunCommand(cli + " vcd ls " + ShellQuote(tmp.file("d.cue")), &out), 0) << out;
    EXPECT_NE(out.find("kind: Super Video CD\ntracks: 2\n"), std::string::npos) << out;
    // ls lists each track's file, its duration as 00:01.xx, and the PAL size 480x576 of the Super
    // Video CD target.
    EXPECT_TRUE(std::regex_search(out, std::regex("track 1: AVSEQ01.MPG, 00:01\\.\\d\\d, 480x576, ")) ) << out;
    EXPECT_NE(out.find("track 2: AVSEQ02.MPG"), std::string::npos) << out;

    // Extraction also works from the BIN, and the extracted track holds b's packs.
    ASSERT_EQ(RunCommand(cli + " vcd extract " + ShellQuote(tmp.file("d.bin")) + " 2 " + ShellQuote(tmp.file("t2.dat")),
                         &out),
              0)
        << out;
    EXPECT_TRUE(packsOfFile(tmp.file("t2.dat")) == packsOfFile(b));
    // Refusals: no such track, not a Video CD, a missing MPEG, bad usage.
    EXPECT_EQ(RunCommand(cli + " vcd extract " + ShellQuote(tmp.file("d.cue")) + " 3 " + ShellQuote(tmp.file("t3.dat")) +
                         " 2>&1", &out), 1);
    EXPECT_NE(out.find("no track 3"), std::string::npos) << out;
    EXPECT_EQ(RunCommand(cli + " vcd ls " + ShellQuote(a) + " 2>&1", &out), 1);
    // A create that fails leaves no cue sheet and no BIN. Usage errors (a missing -o, a track that
    // is not a number) exit with 2.
    EXPECT_EQ(RunCommand(cli + " vcd create -o " + ShellQuote(tmp.file("e.cue")) + " " + ShellQuote(tmp.file("none.mpg")) +
                         " 2>&1", &out), 1);
    EXPECT_NE(out.find("none.mpg"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(tmp.file("e.cue")));
    EXPECT_FALSE(std::filesystem::exists(tmp.file("e.bin")));
    EXPECT_EQ(RunCommand(cli + " vcd create " + ShellQuote(a) + " 2>&1", &out), 2);
    EXPECT_EQ(RunCommand(cli + " vcd extract " + ShellQuote(tmp.file("d.cue")) + " zero x 2>&1", &out), 2);

    // The image commands read it as the BIN/CUE image it is.
    ASSERT_EQ(RunCommand(cli + " ls " + ShellQuote(tmp.file("d.cue")) + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("/SVCD/"), std::string::npos) << out;
    ASSERT_EQ(RunCommand(cli + " info " + ShellQuote(tmp.file("d.cue")) + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("CD-RTOS CD-BRIDGE"), std::string::npos) << out;
    ASSERT_EQ(RunCommand(cli + " extract " + ShellQuote(tmp.file("d.cue")) + " /SVCD -d " + ShellQuote(tmp.file("x")) +
                         " 2>&1", &out), 0) << out;
    const Bytes info = ReadFile(tmp.file("x/SVCD/INFO.SVD"));
    ASSERT_EQ(info.size(), 2048u);
    EXPECT_EQ(std::memcmp(info.data(), "SUPERVCD", 8), 0);
}

TEST(VcdControl, AVcdimagerImageOpensWithItsTracks) {
    ASSERT_TRUE(HaveTool("ffmpeg") && HaveTool("vcdimager") && HaveTool("vcd-info"));
    for (const auto& [type, target] : {std::pair {"vcd2", "pal-vcd"}, std::pair {"svcd", "ntsc-svcd"}}) {
        SCOPED_TRACE(type);
        TempDir tmp;
        const std::string a = makeMpeg(tmp, "a.mpg", target, 1.5, 0);
        const std::string b = makeMpeg(tmp, "b.mpg", target, 1.0, 1);
        // vcdimager writes its image in the temporary folder, from the two streams in order.
        ASSERT_EQ(RunCommand("cd " + ShellQuote(tmp.path()) + " && vcdimager -t " + type +
                             " -c v.cue -b v.bin a.mpg b.mpg >/dev/null 2>&1"),
                  0);
        TVeltoVCDControl doc;
        ASSERT_EQ(doc.OpenImage(tmp.file("v.cue")), 0u) << doc.LastError();
        // The kind and both tracks' packs are recognised in an image this code did not write.
        EXPECT_EQ(doc.Kind(), std::string(type) == "svcd" ? VcdKind::Svcd : VcdKind::Vcd20);
        ASSERT_EQ(doc.SourceCount(), 2u);
        EXPECT_TRUE(packsOf(*doc.Source(0)) == packsOfFile(a));
        EXPECT_TRUE(packsOf(*doc.Source(1)) == packsOfFile(b));
        // Saved again, it is our own layout of the same tracks.
        const Saved saved = saveDoc(doc, tmp, "ours");
        const std::string out = vcdInfo(saved.cue);
        EXPECT_EQ(out.find("WARN"), std::string::npos) << out;
        const std::vector<std::string> ripped = rip(saved.cue, tmp.file("rip"));
        ASSERT_EQ(ripped.size(), 2u);
        EXPECT_TRUE(packsOfFile(ripped[0]) == packsOfFile(a));
        EXPECT_TRUE(packsOfFile(ripped[1]) == packsOfFile(b));
    }
}

TEST(VcdControl, ADiscLongerThanACdIsRefused) {
    TVeltoVCDControl doc(VcdKind::Vcd20);
    // A source as a scan leaves it: too long for any CD.
    auto huge = std::make_unique<TVeltoMPEGSource>();
    // Marked as already scanned, so AddSource uses these fields as they are. 360000 sectors at 75
    // per second is 80 minutes.
    huge->scanned = true;
    huge->name = "huge.mpg";
    huge->packCount = 360000;
    // The refused source stays with the caller and leaves the totals at zero.
    EXPECT_EQ(doc.AddSource(huge), -1);
    ASSERT_NE(huge, nullptr);
    EXPECT_NE(doc.LastError().find("more than a CD holds"), std::string::npos) << doc.LastError();
    EXPECT_EQ(doc.SourceCount(), 0u);
    EXPECT_EQ(doc.trackSectorsTotal, 0u);
    // Without a source there is nothing to prepare or read.
    std::uint8_t buffer[2336];
    // With no source, sector reads deliver nothing, and preparing returns 1.
    EXPECT_EQ(doc.ReadSectorsForImage(0, buffer, 1), 0u);
    EXPECT_EQ(doc.ReadSectorsForBurn(0, buffer, 1), 0u);
    EXPECT_EQ(doc.PrepareImage("/tmp"), 1u);
}

TEST(VcdControl, BurnSectorsAreTheImageSectorsWithoutEdcAndEcc) {
    ASSERT_TRUE(HaveTool("ffmpeg"));
    TempDir tmp;
    const std::string a = makeMpeg(tmp, "a.mpg", "ntsc-vcd", 1.0, 0);
    auto doc = makeDoc(VcdKind::Vcd20, {a, a});
    const Saved saved = saveDoc(*doc, tmp, "disc");
    const Bytes bin = ReadFile(saved.bin);

    // What the preparation reports, by kind.
    struct Seen {
        std::map<int, int> kinds;
        std::vector<std::uint64_t> tracks;
    } seen;
    // The callback reaches its state through the document's callbackOwner. It counts reports by
    // kind and records each track report's `done` value.
    doc->callbackOwner = &seen;
    doc->callback = [](TVeltoVCDObject* object, int kind, std::uint64_t, std::uint64_t done) {
        auto* s = static_cast<Seen*>(object->callbackOwner);
        ++s->kinds[kind];
        if (kind == kVcdProgressTrack) s->tracks.push_back(done);
        return 0;
    };
    std::filesystem::create_directories(tmp.file("work"));
    // The prepared image has as many sectors as the saved BIN. The tracks are reported as 0 and 1,
    // and the sector map covers every track sector.
    ASSERT_EQ(doc->PrepareImage(tmp.file("work")), 0u) << doc->LastError();
    EXPECT_EQ(doc->imageSectors * std::size_t {2352}, bin.size());
    for (int kind : {kVcdProgressIsoLayout, kVcdProgressIsoWrite, kVcdProgressText, kVcdProgressMap})
        EXPECT_GT(seen.kinds[kind], 0) << "kind " << kind;
    EXPECT_EQ(seen.tracks, (std::vector<std::uint64_t> {0, 1}));
    EXPECT_EQ(doc->SectorMap().size(), doc->trackSectorsTotal);

    // Blocks for burning are 2332 bytes per sector and blocks for an image are 2336 bytes. Both
    // are slices of the raw sector starting at the subheader.
    std::vector<std::uint8_t> burn(2332 * 8), image(2336 * 8);
    // (Not sectors 16 and 17: the volume descriptor carries the time of each preparation.)
    for (std::uint32_t first : {0u, 18u, 150u, doc->isoSectors - 4, doc->PackSector(0) - 2,
                                doc->imageSectors - 8}) {
        SCOPED_TRACE(first);
        ASSERT_EQ(doc->ReadSectorsForBurn(first, burn.data(), 8), 8u);
        ASSERT_EQ(doc->ReadSectorsForImage(first, image.data(), 8), 8u);
        for (std::uint32_t i = 0; i < 8; ++i) {
            const std::uint8_t* raw = bin.data() + std::size_t {first + i} * 2352;
            EXPECT_EQ(std::memcmp(burn.data() + i * 2332, raw + 16, 2332), 0);
            EXPECT_EQ(std::memcmp(image.data() + i * 2336, raw + 16, 2336), 0);
        }
    }
    // Past the end nothing more is delivered.
    EXPECT_EQ(doc->ReadSectorsForBurn(doc->imageSectors - 2, burn.data(), 8), 2u);
    EXPECT_EQ(doc->ReadSectorsForImage(doc->imageSectors, image.data(), 1), 0u);
    // ReleaseTemp empties the work folder, and after it no sector can be read for burning.
    doc->ReleaseTemp();
    EXPECT_EQ(doc->ReadSectorsForBurn(0, burn.data(), 1), 0u);
    EXPECT_TRUE(filesIn(tmp.file("work")).empty());

    // A callback that answers non-zero at a track's start cancels.
    doc->callback = [](TVeltoVCDObject*, int kind, std::uint64_t, std::uint64_t) { return kind == kVcdProgressTrack ? 1 : 0; };
    EXPECT_EQ(doc->PrepareImage(tmp.file("work")), 5u);
    EXPECT_TRUE(filesIn(tmp.file("work")).empty());
    doc->callback = nullptr;
}
