// Format conversion: the raw sectors and cue sheet written, the round trips
// with bchunk and ourselves, refusals of bad input, and outputs that are
// removed when a run fails or is cancelled.
#include <gtest/gtest.h>

#include <cstring>

#include "containers/RawSector.h"
#include "containers/VeltoCUEFile.h"
#include "isodoc/ResultCodes.h"
#include "jobs/Convert.h"
#include "jobs/JobsKit.h"
#include "platform/HostFile.h"

using namespace orv;
using namespace orv::test;
using jobs::ConvertJob;
using jobs::ConvertKind;

namespace {

std::uint32_t convert(ConvertKind kind, const std::string& src, const std::string& dst, ConvertJob* keep = nullptr) {
    ConvertJob local;
    ConvertJob& job = keep ? *keep : local;
    job.kind = kind;
    job.source = src;
    job.output = dst;
    return jobs::RunConversion(job);
}

std::string text(const std::string& path) {
    Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(std::min(from, b.size())),
                 b.begin() + static_cast<std::ptrdiff_t>(std::min(to, b.size())));
}

std::string xorrisoIso(const TempDir& tmp) {
    std::string tree = MakeSampleTree(tmp);
    return MakeXorrisoImage(tree, tmp.file("src.iso"));
}

}  // namespace

TEST(Convert, IsoToBinWritesMode1SectorsAndTheCueSheet) {
    TempDir tmp;
    // Several chunks, the last one short, so workers place chunks out of order.
    constexpr std::size_t kSectors = 2 * jobs::kConvertChunkSectors + 104;
    Bytes iso = MakeLogicalImage(kSectors);
    WriteFile(tmp.file("in.iso"), iso);
    const std::string bin = tmp.file("out.bin");
    ConvertJob job;
    ASSERT_EQ(convert(ConvertKind::IsoToBin, tmp.file("in.iso"), bin, &job), 0u);
    Bytes raw = ReadFile(bin);
    ASSERT_EQ(raw.size(), kSectors * 2352);
    const std::uint8_t first[] = {0x00, 0x02, 0x00, 0x01}, s75[] = {0x00, 0x03, 0x00, 0x01};
    EXPECT_EQ(std::memcmp(&raw[12], first, 4), 0);
    EXPECT_EQ(std::memcmp(&raw[75 * 2352 + 12], s75, 4), 0);
    for (std::size_t s = 0; s < kSectors; ++s) {
        std::uint8_t expect[2352] = {};
        containers::WriteSectorHeader(expect, static_cast<std::uint32_t>(s), containers::SectorMode::Mode1);
        std::memcpy(expect + 16, &iso[s * 2048], 2048);
        containers::EncodeSector(expect, containers::SectorMode::Mode1);
        ASSERT_EQ(std::memcmp(expect, &raw[s * 2352], 2352), 0) << s;
    }
    EXPECT_EQ(job.cuePath, tmp.file("out.cue"));
    EXPECT_EQ(text(tmp.file("out.cue")),
              "FILE \"out.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
    EXPECT_EQ(FolderNames(tmp.path()), "in.iso|out.bin|out.cue|");
}

TEST(ConvertInterop, BchunkTurnsOurBinAndCueBackIntoTheSourceIso) {
    ASSERT_TRUE(HaveTool("bchunk") && HaveTool("xorriso"));
    TempDir tmp;
    std::string iso = xorrisoIso(tmp);
    ASSERT_FALSE(iso.empty());
    ASSERT_EQ(convert(ConvertKind::IsoToBin, iso, tmp.file("disc.bin")), 0u);
    ASSERT_EQ(RunCommand("cd " + ShellQuote(tmp.path()) + " && bchunk disc.bin disc.cue back >/dev/null 2>&1"), 0);
    EXPECT_EQ(ReadFile(tmp.file("back01.iso")), ReadFile(iso));
}

// ISO to BIN to ISO gives the ISO back, by every pair of converters, for
// images of both mastering tools. A hybrid image keeps its system area
// through the BIN-to-ISO converter and the cue sheet container; a BIN
// opened as a container shows its system area as zeros.
TEST(ConvertInterop, IsoToBinToIsoIsTheIdentity) {
    ASSERT_TRUE(HaveTool("genisoimage") && HaveTool("xorriso"));
    TempDir tmp;
    std::string tree = MakeSampleTree(tmp);
    Bytes boot(32768);
    for (std::size_t i = 0; i < boot.size(); ++i) boot[i] = static_cast<std::uint8_t>(i * 7 + 3);
    WriteFile(tmp.file("system-area"), boot);
    struct Image {
        std::string path;
        bool hybrid;
    };
    const Image images[] = {
        {MakeXorrisoImage(tree, tmp.file("x.iso")), false},
        {MakeXorrisoImage(tree, tmp.file("h.iso"), "-G " + ShellQuote(tmp.file("system-area"))), true},
        {RunCommand("genisoimage -quiet -R -J -o " + ShellQuote(tmp.file("g.iso")) + " " + ShellQuote(tree) +
                    " >/dev/null 2>&1") == 0 ? tmp.file("g.iso") : "", false},
    };
    for (const Image& image : images) {
        ASSERT_FALSE(image.path.empty());
        SCOPED_TRACE(image.path);
        Bytes original = ReadFile(image.path);
        if (image.hybrid) {
            ASSERT_EQ(slice(original, 0, 32768), boot);
        }
        ASSERT_EQ(convert(ConvertKind::IsoToBin, image.path, tmp.file("a.bin")), 0u);
        ASSERT_EQ(convert(ConvertKind::AnyToBin, image.path, tmp.file("b.bin")), 0u);
        EXPECT_EQ(ReadFile(tmp.file("a.bin")), ReadFile(tmp.file("b.bin")));
        ASSERT_EQ(convert(ConvertKind::BinToIso, tmp.file("a.bin"), tmp.file("a.iso")), 0u);
        EXPECT_EQ(ReadFile(tmp.file("a.iso")), original);
        // Through the cue sheet container as well.
        ASSERT_EQ(convert(ConvertKind::AnyToIso, tmp.file("b.cue"), tmp.file("c.iso")), 0u);
        EXPECT_EQ(ReadFile(tmp.file("c.iso")), original);
        ASSERT_EQ(convert(ConvertKind::AnyToIso, tmp.file("b.bin"), tmp.file("b.iso")), 0u);
        Bytes viaBin = ReadFile(tmp.file("b.iso"));
        EXPECT_EQ(slice(viaBin, 32768, viaBin.size()), slice(original, 32768, original.size()));
        EXPECT_EQ(slice(viaBin, 0, 32768), image.hybrid ? Bytes(32768, 0) : slice(original, 0, 32768));
    }
}

// vcdimager writes a Mode 2 BIN of its own; the ISO 9660 track inside must
// come out as bchunk reads it (bchunk gives track 1 only, we go on to the
// end of the file).
TEST(ConvertInterop, BinToIsoOfAVcdimagerImageMatchesBchunk) {
    ASSERT_TRUE(HaveTool("ffmpeg") && HaveTool("vcdimager") && HaveTool("bchunk"));
    TempDir tmp;
    ASSERT_EQ(RunCommand("cd " + ShellQuote(tmp.path()) +
                         " && ffmpeg -loglevel error -f lavfi -i testsrc=duration=1:size=352x240:rate=29.97"
                         " -target ntsc-vcd -an t.mpg && vcdimager -t vcd2 -c v.cue -b v.bin t.mpg >/dev/null 2>&1"
                         " && bchunk v.bin v.cue b >/dev/null 2>&1"),
              0);
    ASSERT_EQ(convert(ConvertKind::BinToIso, tmp.file("v.bin"), tmp.file("ours.iso")), 0u);
    Bytes ours = ReadFile(tmp.file("ours.iso")), theirs = ReadFile(tmp.file("b01.iso"));
    ASSERT_GT(theirs.size(), 32768u);
    EXPECT_EQ(ours.size(), ReadFile(tmp.file("v.bin")).size() / 2352 * 2048);
    EXPECT_EQ(slice(ours, 0, theirs.size()), theirs);
}

// The system area comes from the 16 sectors before the descriptor as far as
// the BIN holds them; sectors it does not hold are zeros.
TEST(Convert, BinToIsoTakesMode1AndMode2AlikeAndKeepsTheSystemArea) {
    TempDir tmp;
    Bytes logical = MakeLogicalImage(60);
    for (std::size_t i = 0; i < 32768; ++i) logical[i] = static_cast<std::uint8_t>(i * 31 + 7);
    struct Case {
        const char* name;
        std::uint32_t dataOffset;
        std::size_t cutSectors;  // raw sectors missing at the start of the BIN
    };
    const Case cases[] = {{"m1", 16, 0}, {"m2", 24, 0}, {"m1-cut", 16, 16}, {"m2-cut", 24, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes raw = ToRawSectors(logical, c.dataOffset);
        raw.erase(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(c.cutSectors * 2352));
        const std::string bin = tmp.file(std::string(c.name) + ".bin"), iso = tmp.file(std::string(c.name) + ".iso");
        WriteFile(bin, raw);
        ASSERT_EQ(convert(ConvertKind::BinToIso, bin, iso), 0u);
        Bytes expected = logical;
        std::fill(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(c.cutSectors * 2048), 0);
        EXPECT_EQ(ReadFile(iso), expected);
    }
}

TEST(Convert, AnyToIsoPadsTheLastSectorWithZeros) {
    TempDir tmp;
    Bytes iso = MakeLogicalImage(20);
    iso.resize(20 * 2048 + 1000);
    std::fill(iso.begin() + 20 * 2048, iso.end(), 0xAB);
    WriteFile(tmp.file("odd.iso"), iso);
    ASSERT_EQ(convert(ConvertKind::AnyToIso, tmp.file("odd.iso"), tmp.file("out.iso")), 0u);
    Bytes out = ReadFile(tmp.file("out.iso"));
    ASSERT_EQ(out.size(), 21u * 2048);
    EXPECT_EQ(slice(out, 0, iso.size()), iso);
    EXPECT_EQ(slice(out, iso.size(), out.size()), Bytes(out.size() - iso.size(), 0));
}

TEST(Convert, CueSheetNamesFollowTheFileNameOnly) {
    const std::pair<std::string, std::string> paths[] = {
        {"/d/out.1/disc.bin", "/d/out.1/disc.cue"}, {"/d/out.1/disc", "/d/out.1/disccue"},
        {"disc", "disccue"}, {"a.b.BIN", "a.b.cue"}, {"x.", "x.cue"},
    };
    for (const auto& [bin, cue] : paths) EXPECT_EQ(jobs::CueSheetPathFor(bin), cue) << bin;
    // Beside its cue sheet a BIN is named bare, whatever path was entered,
    // so the pair can be moved; a BIN elsewhere keeps its path.
    EXPECT_EQ(jobs::CueSheetBinName("/abs/path/d.bin"), "d.bin");
    EXPECT_EQ(jobs::CueSheetBinName("rel/dir/d.bin"), "d.bin");
    EXPECT_EQ(jobs::CueSheetBinName("d.bin"), "d.bin");
    EXPECT_EQ(jobs::CueSheetBinName("/abs/path/d.bin", "/other/d.cue"), "/abs/path/d.bin");

    TempDir tmp;
    RunCommand("mkdir -p " + ShellQuote(tmp.file("out.1")));
    WriteFile(tmp.file("in.iso"), MakeLogicalImage(20));
    ASSERT_EQ(convert(ConvertKind::IsoToBin, tmp.file("in.iso"), tmp.file("out.1/disc.bin")), 0u);
    EXPECT_EQ(FolderNames(tmp.file("out.1")), "disc.bin|disc.cue|");
    EXPECT_EQ(FolderNames(tmp.path()), "in.iso|out.1|");
}

// Bad sources and outputs: a result code, and no output at all.
TEST(Convert, BadInputGivesClearCodesAndNoOutput) {
    TempDir tmp;
    WriteFile(tmp.file("exact32k.iso"), Bytes(32768, 0));
    Bytes odd = MakeLogicalImage(20);
    odd.resize(odd.size() + 100);
    WriteFile(tmp.file("odd.iso"), odd);
    WriteFile(tmp.file("nopvd.iso"), Bytes(40 * 2048, 0x20));
    WriteFile(tmp.file("good.iso"), MakeLogicalImage(40));
    Bytes raw = ToRawSectors(MakeLogicalImage(40), 16);
    WriteFile(tmp.file("good.bin"), raw);
    raw.resize(raw.size() - 100);
    WriteFile(tmp.file("cut.bin"), raw);
    WriteFile(tmp.file("nopvd.bin"), Bytes(40 * 2352, 0));
    RunCommand("mkdir -p " + ShellQuote(tmp.file("out")) + " " + ShellQuote(tmp.file("out/adir.iso")));
    struct Case {
        ConvertKind kind;
        const char* src;
        const char* dst;
        Result expect;
    };
    const Case cases[] = {
        {ConvertKind::IsoToBin, "exact32k.iso", "out/x.bin", Result::TooSmall},
        {ConvertKind::IsoToBin, "odd.iso", "out/x.bin", Result::TooSmall},
        {ConvertKind::IsoToBin, "nopvd.iso", "out/x.bin", Result::TooSmall},
        {ConvertKind::IsoToBin, "missing.iso", "out/x.bin", Result::NotImage},
        {ConvertKind::IsoToBin, "good.iso", "no-such-folder/x.bin", Result::NotImage},
        {ConvertKind::BinToIso, "cut.bin", "out/x.iso", Result::NotImage},
        {ConvertKind::BinToIso, "nopvd.bin", "out/x.iso", Result::NoContainer},
        {ConvertKind::BinToIso, "good.bin", "out/adir.iso", Result::NotImage},
        {ConvertKind::BinToIso, "good.bin", "out/", Result::NotImage},
        {ConvertKind::AnyToIso, "nopvd.iso", "out/x.iso", Result::NotImage},
        {ConvertKind::AnyToBin, "missing.bin", "out/x.bin", Result::NotImage},
        {ConvertKind::IsoToBin, "good.iso", "out/x.cue", Result::NotImage},  // the cue sheet would replace it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.src) + " -> " + c.dst);
        EXPECT_EQ(convert(c.kind, tmp.file(c.src), tmp.file(c.dst)), code(c.expect));
        EXPECT_EQ(FolderNames(tmp.file("out")), "adir.iso|");
    }
}

// "Any format" opens the source read-only: a source on a read-only file
// system (or a read-only file) converts.
TEST(Convert, AnyFormatReadsReadOnlySources) {
    TempDir tmp;
    SmallDisk disk(tmp, 4096);
    std::string folder = disk.ok() ? disk.path() : tmp.path();
    WriteFile(folder + "/ro.iso", MakeLogicalImage(40));
    WriteFile(folder + "/ro.bin", ToRawSectors(MakeLogicalImage(40), 24));
    if (disk.ok()) {
        ASSERT_TRUE(disk.makeReadOnly());
    }
    RunCommand("chmod 0444 " + ShellQuote(folder + "/ro.iso") + " " + ShellQuote(folder + "/ro.bin") + " 2>/dev/null");
    EXPECT_EQ(platform::OpenHostFile(folder + "/ro.iso", "rb+") == nullptr, disk.ok());
    EXPECT_EQ(convert(ConvertKind::AnyToIso, folder + "/ro.iso", tmp.file("a.iso")), 0u);
    EXPECT_EQ(convert(ConvertKind::AnyToBin, folder + "/ro.bin", tmp.file("b.bin")), 0u);
    EXPECT_EQ(ReadFile(tmp.file("a.iso")), MakeLogicalImage(40));
}

namespace {

struct CancelAt {
    ConvertJob* job;
    std::uint64_t at;
    std::string truncate;  // shrink this file instead of cancelling
    bool done = false;
};

void onProgress(void* ctx, std::uint64_t position, std::uint64_t) {
    auto* c = static_cast<CancelAt*>(ctx);
    if (position < c->at || c->done) return;
    if (c->truncate.empty()) {
        c->job->cancel = 1;
    } else if (auto f = platform::OpenHostFile(c->truncate, "rb+")) {
        f->truncate(f->length() / 2);
        c->done = true;
    }
}

}  // namespace

// A cancelled run, and a source that shrinks mid-run, leave no output and
// no cue sheet; an output file that was there before stays as it was.
TEST(Convert, CancelledOrFailedRunsRemoveTheirOutput) {
    struct Case {
        ConvertKind kind;
        const char* src;
        const char* dst;
        bool shrink;
        std::uint32_t expect;
    };
    const Case cases[] = {
        {ConvertKind::IsoToBin, "s.iso", "o.bin", false, 1},
        {ConvertKind::BinToIso, "s.bin", "o.iso", false, 1},
        {ConvertKind::AnyToIso, "s.bin", "o.iso", false, 1},
        {ConvertKind::AnyToBin, "s.iso", "o.bin", false, 1},
        {ConvertKind::IsoToBin, "s.iso", "o.bin", true, code(Result::TooSmall)},
        {ConvertKind::BinToIso, "s.bin", "o.iso", true, code(Result::ReadFailed)},
        {ConvertKind::AnyToIso, "s.iso", "o.iso", true, code(Result::ReadFailed)},
        {ConvertKind::AnyToBin, "s.bin", "o.bin", true, code(Result::ReadFailed)},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        SCOPED_TRACE(std::string(c.src) + " -> " + c.dst + (c.shrink ? " shrinking" : " cancelled"));
        WriteFile(tmp.file("s.iso"), MakeLogicalImage(1000));
        WriteFile(tmp.file("s.bin"), ToRawSectors(MakeLogicalImage(1000), 16));
        WriteFile(tmp.file(c.dst), Bytes {1, 2, 3});
        ConvertJob job;
        CancelAt stop {&job, 128, c.shrink ? tmp.file(c.src) : ""};
        job.progress = onProgress;
        job.progressContext = &stop;
        EXPECT_EQ(convert(c.kind, tmp.file(c.src), tmp.file(c.dst), &job), c.expect);
        EXPECT_EQ(FolderNames(tmp.path()), std::string(c.dst) + "|s.bin|s.iso|");
        EXPECT_EQ(ReadFile(tmp.file(c.dst)), (Bytes {1, 2, 3}));
    }
}

TEST(Convert, AFullDiskFailsWithoutLeavingOutput) {
    TempDir tmp;
    WriteFile(tmp.file("s.iso"), MakeLogicalImage(1000));  // 2 MB, 2.3 MB as BIN
    SmallDisk disk(tmp, 1024);
    std::string folder = disk.ok() ? disk.path() : tmp.file("limited");
    RunCommand("mkdir -p " + ShellQuote(folder));
    for (ConvertKind kind : {ConvertKind::IsoToBin, ConvertKind::AnyToIso, ConvertKind::AnyToBin}) {
        std::uint32_t rc;
        {
            std::unique_ptr<FileSizeLimit> limit;
            if (!disk.ok()) limit = std::make_unique<FileSizeLimit>(1 << 20);
            rc = convert(kind, tmp.file("s.iso"), folder + "/out.img");
        }
        EXPECT_EQ(rc, code(Result::CantWriteImage));
        EXPECT_EQ(FolderNames(folder), "");
    }
}

namespace {

Bytes waveFile(std::size_t sampleBytes) {
    auto le32 = [](Bytes& b, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto le16 = [](Bytes& b, std::uint16_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    Bytes w = {'R', 'I', 'F', 'F'};
    le32(w, static_cast<std::uint32_t>(36 + sampleBytes));
    w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    le32(w, 16);
    le16(w, 1);
    le16(w, 2);
    le32(w, 44100);
    le32(w, 44100 * 4);
    le16(w, 4);
    le16(w, 16);
    w.insert(w.end(), {'d', 'a', 't', 'a'});
    le32(w, static_cast<std::uint32_t>(sampleBytes));
    for (std::size_t i = 0; i < sampleBytes; ++i) w.push_back(static_cast<std::uint8_t>(i * 7 + 3));
    return w;
}

void writeText(const std::string& path, const std::string& s) { WriteFile(path, Bytes(s.begin(), s.end())); }

}  // namespace

// A disc of several tracks converts whole: data, audio, gaps and texts, so
// that the BIN reads sector for sector like its source.
TEST(Convert, AnyToBinKeepsEveryTrackOfADisc) {
    TempDir tmp;
    Bytes iso = ReadFile(xorrisoIso(tmp));
    const std::size_t n = iso.size() / 2048;
    Bytes raw(n * 2352, 0);
    for (std::size_t s = 0; s < n; ++s) std::memcpy(&raw[s * 2352 + 16], &iso[s * 2048], 2048);
    containers::EncodeSectors(raw.data(), n, 0, containers::SectorMode::Mode1);
    WriteFile(tmp.file("data.bin"), raw);
    WriteFile(tmp.file("song.wav"), waveFile(2352 * 40 + 1000));  // the last sector is partly silence
    struct Case {
        const char* name;
        std::string sheet;
        std::size_t tracks;
    };
    const Case cases[] = {
        {"mixed", "CATALOG 0123456789012\nTITLE \"Disc one\"\nFILE \"data.bin\" BINARY\n TRACK 01 MODE1/2352\n"
                  "  INDEX 01 00:00:00\nFILE \"song.wav\" WAVE\n TRACK 02 AUDIO\n  ISRC USABC1234567\n"
                  "  TITLE \"Song\"\n  FLAGS PRE\n  PREGAP 00:02:00\n  INDEX 01 00:00:00\n",
         2},
        {"audio", "FILE \"song.wav\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
                  "  INDEX 00 00:00:10\n  INDEX 01 00:00:20\n",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string cue = tmp.file(std::string(c.name) + ".cue"), out = tmp.file(std::string(c.name) + "-out.bin");
        writeText(cue, c.sheet);
        ASSERT_EQ(convert(ConvertKind::AnyToBin, cue, out), 0u);
        containers::VeltoCUEFile source, copy;
        source.openWithoutVolume = copy.openWithoutVolume = true;
        ASSERT_TRUE(source.Open(cue, "rb"));
        ASSERT_TRUE(copy.Open(tmp.file(std::string(c.name) + "-out.cue"), "rb")) << text(tmp.file(std::string(c.name) + "-out.cue"));
        ASSERT_EQ(copy.Tracks().size(), c.tracks);
        ASSERT_EQ(copy.TotalSectors(), source.TotalSectors());
        EXPECT_EQ(ReadFile(out).size(), std::size_t(source.TotalSectors()) * 2352);
        for (std::size_t i = 0; i < c.tracks; ++i) {
            const auto &a = source.Tracks()[i], &b = copy.Tracks()[i];
            EXPECT_EQ(b.mode, a.mode);
            EXPECT_EQ(b.startSector, a.startSector);
            EXPECT_EQ(b.hasIndex0, a.hasIndex0);
            EXPECT_EQ(b.index0, a.index0);
            EXPECT_EQ(b.isrc, a.isrc);
            EXPECT_EQ(b.title, a.title);
            EXPECT_EQ(b.flags, a.flags);
        }
        EXPECT_EQ(copy.DiscText().catalog, source.DiscText().catalog);
        Bytes x(2352), y(2352);
        for (std::uint32_t s = 0; s < source.TotalSectors(); ++s) {
            ASSERT_TRUE(source.ReadRawSector(s, x.data()));
            ASSERT_TRUE(copy.ReadRawSector(s, y.data()));
            ASSERT_EQ(x, y) << "sector " << s;
        }
    }
    EXPECT_NE(text(tmp.file("mixed-out.cue")).find("TITLE \"Disc one\""), std::string::npos);
}
