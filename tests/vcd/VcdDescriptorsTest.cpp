// The descriptor files of Video CDs and Super Video CDs: their fields for
// plans made up here, and the files of images vcdimager makes from the same
// MPEG streams.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/Fixtures.h"
#include "vcd/VcdDescriptors.h"

using namespace orv::vcd;
using namespace orv::test;

namespace {

Bytes bytesOf(const VcdBlock& b) { return Bytes(b.begin(), b.end()); }

unsigned be16(const Bytes& b, std::size_t at) { return unsigned(b[at]) << 8 | b[at + 1]; }
unsigned be32(const Bytes& b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }
Bytes slice(const Bytes& b, std::size_t at, std::size_t size) { return Bytes(b.begin() + at, b.begin() + at + size); }
std::string text(const Bytes& b, std::size_t at, std::size_t size) {
    return std::string(b.begin() + at, b.begin() + at + size);
}

unsigned fromBcd(std::uint8_t v) { return (v >> 4) * 10 + (v & 15); }
// Frames of three BCD bytes.
unsigned msfFrames(const Bytes& b, std::size_t at) {
    return fromBcd(b[at]) * 4500 + fromBcd(b[at + 1]) * 75 + fromBcd(b[at + 2]);
}

VcdTrackPlan track(double duration, std::uint32_t startSector, std::vector<EntryPoint> entries = {{0, 0}},
                   std::uint8_t format = 1, std::uint32_t height = 288, std::uint8_t audio = 1) {
    VcdTrackPlan t;
    t.videoFormat = format;
    t.height = height;
    t.audioLayout = audio;
    t.duration = duration;
    t.packCount = 1000;
    t.entryPoints = std::move(entries);
    t.startSector = startSector;
    return t;
}

VcdDiscPlan plan(VcdKind kind, std::vector<VcdTrackPlan> tracks) {
    VcdDiscPlan p;
    p.kind = kind;
    p.tracks = std::move(tracks);
    return p;
}

}  // namespace

TEST(VcdDescriptors, BcdMsfAndPlayingTimes) {
    struct Case {
        double seconds;
        Bytes bytes;
    };
    const Case times[] = {
        {0, {0x00, 0x00, 0x00}},       {65.5, {0x01, 0x05, 0x37}},  {7200, {0x99, 0x59, 0x74}},
        {6000, {0x99, 0x59, 0x74}},    {5999.99, {0x99, 0x59, 0x74}}, {-3, {0, 0, 0}},
        {59.999, {0x00, 0x59, 0x74}},
    };
    for (const Case& c : times) {
        const auto t = VcdPlayTime(c.seconds);
        EXPECT_EQ(Bytes(t.begin(), t.end()), c.bytes) << c.seconds;
    }
    EXPECT_EQ(VcdBcd(42), 0x42);
    EXPECT_EQ(VcdBcd(250), 0x99);  // no nibble above 9
    const auto msf = VcdMsf(452 + 150);
    EXPECT_EQ(Bytes(msf.begin(), msf.end()), (Bytes{0x00, 0x08, 0x02}));
}

TEST(VcdDescriptors, InfoOfEachKind) {
    VcdDiscPlan p = plan(VcdKind::Vcd20, {track(3, 152, {}, 2, 240), track(3, 500, {}, 1, 288), track(3, 900, {}, 0, 576),
                                         track(3, 1300, {}, 0, 480)});
    // A 25-frame stream of no known format is told by its height.
    Bytes b = bytesOf(BuildInfo(p));
    EXPECT_EQ(text(b, 0, 8), "VIDEO_CD");
    EXPECT_EQ(b[8], 2);
    EXPECT_EQ(b[9], 0);
    EXPECT_EQ(text(b, 10, 16), std::string(16, ' '));
    EXPECT_EQ(be16(b, 26), 1u);
    EXPECT_EQ(be16(b, 28), 1u);
    EXPECT_EQ(b[30], 0x06);
    EXPECT_EQ(be32(b, 44), 16u * 4 + 8);
    EXPECT_EQ(b[51], 8);
    EXPECT_EQ(be16(b, 52), 4u);  // the highest list identifier
    EXPECT_TRUE(std::all_of(b.begin() + 54, b.end(), [](auto v) { return v == 0; }));

    struct Case {
        VcdKind kind;
        const char* id;
        std::uint8_t version, profile;
        bool playback;
    };
    const Case kinds[] = {
        {VcdKind::Vcd11, "VIDEO_CD", 1, 1, false},
        {VcdKind::Vcd20, "VIDEO_CD", 2, 0, true},
        {VcdKind::Svcd, "SUPERVCD", 1, 0, true},
    };
    for (const Case& c : kinds) {
        p.kind = c.kind;
        p.albumId = "ALBUM";
        const Bytes info = bytesOf(BuildInfo(p));
        const Bytes entries = bytesOf(BuildEntries(p));
        EXPECT_EQ(text(info, 0, 8), c.id);
        EXPECT_EQ(text(info, 10, 16), "ALBUM           ");
        EXPECT_EQ(text(entries, 0, 8), "ENTRYVCD");
        for (const Bytes* f : {&info, &entries}) {
            EXPECT_EQ((*f)[8], c.version);
            EXPECT_EQ((*f)[9], c.profile);
        }
        EXPECT_EQ(info[30] != 0, c.playback);
        EXPECT_EQ(info[51], c.playback ? 8 : 0);
    }
}

TEST(VcdDescriptors, EntriesLotAndPsd) {
    VcdDiscPlan p = plan(VcdKind::Vcd20, {track(3, 152), track(3, 1500)});
    Bytes e = bytesOf(BuildEntries(p));
    EXPECT_EQ(be16(e, 10), 2u);
    EXPECT_EQ(slice(e, 12, 4), (Bytes{0x02, 0x00, 0x08, 0x02}));  // image sector 452
    EXPECT_EQ(slice(e, 16, 4), (Bytes{0x03, 0x00, 0x26, 0x00}));  // 1800 + 150 frames
    EXPECT_TRUE(std::all_of(e.begin() + 20, e.end(), [](auto v) { return v == 0; }));

    const Bytes psd = BuildPsd(p);
    ASSERT_EQ(psd.size(), 40u);
    EXPECT_EQ(psd, (Bytes{0x10, 1, 0, 1, 0xFF, 0xFF, 0, 2, 0, 4, 0, 0, 5, 0, 0, 2,  //
                          0x10, 1, 0, 2, 0, 0, 0, 4, 0, 4, 0, 0, 5, 0, 0, 3,        //
                          0x1F, 0, 0, 0, 0, 0, 0, 0}));

    for (std::size_t n : {0u, 2u, 98u}) {
        p.tracks.assign(n, track(1, 152));
        const Bytes lot = BuildLot(p);
        ASSERT_EQ(lot.size(), 65536u);
        EXPECT_EQ(be16(lot, 0), 0u);
        for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(be16(lot, 2 + 2 * i), 2 * i);
        EXPECT_TRUE(std::all_of(lot.begin() + 2 + 2 * n, lot.end(), [](auto v) { return v == 0xFF; }));
        EXPECT_EQ(BuildPsd(p).size(), 16 * n + 8);
        EXPECT_EQ(BuildPsd(p)[16 * n], 0x1F);
    }
}

TEST(VcdDescriptors, TracksTimesAndContents) {
    struct Case {
        double duration;
        std::uint8_t format;
        std::uint32_t height;
        std::uint8_t audio;
        Bytes time;
        std::uint8_t contents;
    };
    const Case cases[] = {
        {7200, 4, 576, 1, {0x99, 0x59, 0x74}, 0x1D},  {65.5, 5, 480, 1, {0x01, 0x05, 0x37}, 0x0D},
        {10, 0, 576, 2, {0x00, 0x10, 0x00}, 0x1E},    {1, 0, 240, 3, {0x00, 0x01, 0x00}, 0x0F},
        {1, 0, 200, 0, {0x00, 0x01, 0x00}, 0x00},     {1, 3, 240, 1, {0x00, 0x01, 0x00}, 0x0D},
    };
    VcdDiscPlan p = plan(VcdKind::Svcd, {});
    for (const Case& c : cases) p.tracks.push_back(track(c.duration, 0, {{0, 0}}, c.format, c.height, c.audio));
    const std::size_t n = std::size(cases);
    const Bytes b = bytesOf(BuildTracks(p));
    EXPECT_EQ(text(b, 0, 8), "TRACKSVD");
    EXPECT_EQ(b[8], 1);
    EXPECT_EQ(b[10], n);
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(slice(b, 11 + 3 * i, 3), cases[i].time);
        EXPECT_EQ(b[11 + 3 * n + i], cases[i].contents);
    }
    EXPECT_TRUE(std::all_of(b.begin() + 11 + 4 * n, b.end(), [](auto v) { return v == 0; }));
}

TEST(VcdDescriptors, SearchAndScanPoints) {
    // Entry points every second: a half second lies between two equally near.
    std::vector<EntryPoint> entries;
    for (std::uint32_t j = 0; j < 10; ++j) entries.push_back({1 + 20 * j, double(j)});
    struct Case {
        std::vector<double> durations;
        std::uint32_t searchPoints;
        std::vector<std::uint32_t> scanPoints;
    };
    const Case cases[] = {
        {{}, 0, {}},
        {{10.2}, 21, {21}},
        {{0.2, 0.2}, 1, {1, 1}},  // the disc-wide index counts fewer points than the tracks
        {{2.0, 3.0}, 10, {4, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.durations.size());
        VcdDiscPlan p = plan(VcdKind::Svcd, {});
        std::uint32_t start = 150;
        for (double d : c.durations) {
            p.tracks.push_back(track(d, start, entries));
            start += 1000;
        }
        const std::size_t n = p.tracks.size();
        const Bytes search = BuildSearch(p);
        ASSERT_EQ(search.size(), 3 * c.searchPoints + 13);
        EXPECT_EQ(search.size(), SearchSize(p));
        EXPECT_EQ(text(search, 0, 10), std::string("SEARCHSV\x01\x00", 10));
        EXPECT_EQ(be16(search, 10), c.searchPoints);
        EXPECT_EQ(search[12], 1);

        std::uint32_t q = 0;
        for (auto k : c.scanPoints) q += k;
        const Bytes scan = BuildScandata(p);
        ASSERT_EQ(scan.size(), 6 * n + 20 + 3 * q);
        EXPECT_EQ(scan.size(), ScanSize(p));
        EXPECT_EQ(text(scan, 0, 10), std::string("SCAN_VCD\x01\x00", 10));
        EXPECT_EQ(be16(scan, 10), q);
        EXPECT_EQ(be16(scan, 12), n);
        EXPECT_EQ(be16(scan, 16 + 3 * n), 3 * n);
        std::uint32_t before = 0;
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(scan[18 + 3 * n + 3 * i], i + 2);
            EXPECT_EQ(be16(scan, 19 + 3 * n + 3 * i), 3 * n + 3 * before);
            before += c.scanPoints[i];
        }
        EXPECT_EQ(be16(scan, scan.size() - 2), 0u);
    }

    // Which entry point each half second gets, in one track and across two.
    VcdDiscPlan one = plan(VcdKind::Svcd, {track(10.2, 150, entries)});
    const Bytes scan = BuildScandata(one);
    const Bytes search = BuildSearch(one);
    for (std::uint32_t k = 0; k < 21; ++k) {
        SCOPED_TRACE(k);
        const unsigned address = 1 + 20 * std::min(k / 2, 9u) + 150 + 300 + 150;
        EXPECT_EQ(msfFrames(scan, 24 + 3 * k), address);
        EXPECT_EQ(msfFrames(search, 13 + 3 * k), address);
    }
    EXPECT_EQ(slice(scan, 16, 3), (Bytes{0x00, 0x10, 0x15}));

    // The second track's points begin at its own first entry, and a track
    // without entry points offers its first pack.
    VcdDiscPlan two = plan(VcdKind::Svcd, {track(1.0, 150, {{3, 0}}), track(1.0, 2000, {})});
    const Bytes s2 = BuildSearch(two);
    ASSERT_EQ(be16(s2, 10), 4u);
    const unsigned want[] = {3 + 600, 3 + 600, 2000 + 450, 2000 + 450};
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(msfFrames(s2, 13 + 3 * k), want[k]) << k;
    const Bytes c2 = BuildScandata(two);
    EXPECT_EQ(slice(c2, 16, 6), (Bytes{0x00, 0x01, 0x00, 0x00, 0x02, 0x00}));
    EXPECT_EQ(msfFrames(c2, 30 + 6), 2000u + 450);
}

TEST(VcdDescriptors, PlansOutOfRange) {
    struct Case {
        const char* name;
        VcdDiscPlan plan;
        VcdPlanProblem problem;
    };
    VcdDiscPlan tooMany = plan(VcdKind::Vcd20, std::vector<VcdTrackPlan>(99, track(1, 150)));
    VcdDiscPlan most = plan(VcdKind::Vcd20, std::vector<VcdTrackPlan>(98, track(1, 150)));
    VcdDiscPlan pastEnd = plan(VcdKind::Svcd, {track(1, kMaxVcdImageSectors - 300 - 999)});
    VcdDiscPlan atEnd = plan(VcdKind::Svcd, {track(1, kMaxVcdImageSectors - 300 - 1000)});
    VcdDiscPlan longPlay = plan(VcdKind::Svcd, {track(40000, 150)});
    VcdDiscPlan album = plan(VcdKind::Vcd20, {});
    album.albumId = std::string(17, 'A');
    VcdDiscPlan volumes = plan(VcdKind::Vcd20, {});
    volumes.volumeNumber = 2;
    VcdDiscPlan kind = plan(static_cast<VcdKind>(4), {});
    VcdDiscPlan entry = plan(VcdKind::Svcd, {track(1, 150, {{1000, 0}})});
    const Case cases[] = {
        {"98 tracks", most, VcdPlanProblem::None},
        {"99 tracks", tooMany, VcdPlanProblem::TooManyTracks},
        {"last sector 99:59:74", atEnd, VcdPlanProblem::None},
        {"past 99:59:74", pastEnd, VcdPlanProblem::PastDiscEnd},
        {"entry past the packs", entry, VcdPlanProblem::PastDiscEnd},
        {"11 hours", longPlay, VcdPlanProblem::TooLong},
        {"long album id", album, VcdPlanProblem::LongAlbumId},
        {"volume 2 of 1", volumes, VcdPlanProblem::BadVolumes},
        {"kind 4", kind, VcdPlanProblem::BadKind},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckPlan(c.plan), c.problem) << c.name;
        EXPECT_EQ(VcdPlanProblemText(c.problem).empty(), c.problem == VcdPlanProblem::None) << c.name;
        // Whatever the plan, the builders stay inside their files.
        EXPECT_EQ(BuildPsd(c.plan).size(), PsdSize(c.plan));
        EXPECT_EQ(BuildSearch(c.plan).size(), SearchSize(c.plan));
        EXPECT_EQ(BuildScandata(c.plan).size(), ScanSize(c.plan));
        EXPECT_EQ(BuildLot(c.plan).size(), kLotSize);
        BuildInfo(c.plan);
        BuildEntries(c.plan);
        BuildTracks(c.plan);
    }
    const Bytes e = bytesOf(BuildEntries(atEnd));
    EXPECT_EQ(slice(e, 13, 3), (Bytes{0x99, 0x46, 0x50}));  // 99:59:74 less the track's 1000 sectors
    const Bytes info = bytesOf(BuildInfo(tooMany));
    EXPECT_EQ(be16(info, 52), 99u);
    EXPECT_EQ(info[30 + 12], 0x07);
}

TEST(VcdDescriptors, CdiConfigurationText) {
    const Bytes cfg = BuildCdiConfig();
    ASSERT_EQ(cfg.size(), 193u);
    const std::string s(cfg.begin(), cfg.end());
    EXPECT_EQ(s.substr(0, 15), "CONTROLS=ALL\r\r\n");
    EXPECT_EQ(s.substr(s.size() - 14), "ALBUM=STANDARD");
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 11);
}

namespace {

constexpr std::size_t kRaw = 2352, kUserData = 24, kIsoPart = 300;

struct IsoFile {
    std::uint32_t extent = 0, length = 0;
};

// A file's directory record in the ISO part of a BIN of raw Mode 2 sectors.
IsoFile findFile(const Bytes& bin, const std::string& identifier) {
    IsoFile f;
    const auto end = bin.begin() + std::min(bin.size(), kIsoPart * kRaw);
    auto at = std::search(bin.begin(), end, identifier.begin(), identifier.end());
    if (at == end || at - bin.begin() < 33) return f;
    const std::size_t r = static_cast<std::size_t>(at - bin.begin()) - 33;
    auto le32 = [&](std::size_t o) { return unsigned(bin[o]) | unsigned(bin[o + 1]) << 8 | unsigned(bin[o + 2]) << 16 | unsigned(bin[o + 3]) << 24; };
    f.extent = le32(r + 2);
    f.length = le32(r + 10);
    return f;
}

Bytes readFile(const Bytes& bin, const std::string& identifier) {
    const IsoFile f = findFile(bin, identifier);
    Bytes out;
    for (std::uint32_t done = 0; done < f.length; done += 2048) {
        const std::size_t at = (f.extent + done / 2048) * kRaw + kUserData;
        const std::size_t size = std::min<std::size_t>(2048, f.length - done);
        if (at + size > bin.size()) return {};
        out.insert(out.end(), bin.begin() + at, bin.begin() + at + size);
    }
    return out;
}

struct Reference {
    Bytes bin;
    VcdDiscPlan plan;
};

// Two streams of `seconds` made by ffmpeg for `target`, put on a disc by
// vcdimager; the plan places our tracks where vcdimager put its own.
Reference makeReference(const TempDir& tmp, const char* target, const char* type, const char* rate,
                        const char* trackName, VcdKind kind, const std::vector<int>& seconds,
                        const std::string& extra = "") {
    Reference r;
    std::string names;
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        const std::string name = "t" + std::to_string(i) + ".mpg";
        const std::string d = std::to_string(seconds[i]);
        EXPECT_EQ(RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=duration=" + d + ":rate=" + rate +
                             " -f lavfi -i sine=duration=" + d + " -target " + target + " " +
                             ShellQuote(tmp.file(name))),
                  0);
        names += " " + name;
    }
    EXPECT_EQ(RunCommand("cd " + ShellQuote(tmp.path()) + " && vcdimager -t " + type + " -c r.cue -b r.bin" + extra + names +
                         " >/dev/null 2>&1"),
              0);
    r.bin = ReadFile(tmp.file("r.bin"));
    r.plan.kind = kind;
    r.plan.isoSectors = kIsoPart;
    for (std::size_t i = 0; i < seconds.size(); ++i) {
        TVeltoMPEGSource s;
        EXPECT_EQ(s.OpenFile(tmp.file("t" + std::to_string(i) + ".mpg")), MpegResult::Success);
        EXPECT_EQ(s.Scan(), MpegResult::Success) << MpegNoteText(s.Refusal());
        char file[32];
        std::snprintf(file, sizeof file, trackName, int(i + 1));
        const IsoFile f = findFile(r.bin, file);
        EXPECT_GT(f.extent, kIsoPart) << file;
        s.startSector = f.extent - kIsoPart;
        r.plan.tracks.push_back(TrackPlanFrom(s));
    }
    return r;
}

// Playing times agree to a frame per track: vcdimager times a stream by its
// own reading of the pictures, which may count the last one's display.
void expectNearTimes(const Bytes& ours, const Bytes& theirs, std::size_t at, std::size_t count, bool summed) {
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_NEAR(double(msfFrames(ours, at + 3 * i)), double(msfFrames(theirs, at + 3 * i)),
                    summed ? double(i + 1) : 1.0)
            << "time " << i;
}

}  // namespace

TEST(VcdDescriptorsInterop, VideoCdFilesAgreeWithVcdimager) {
    ASSERT_TRUE(HaveTool("ffmpeg") && HaveTool("vcdimager"));
    TempDir tmp;
    const Reference r = makeReference(tmp, "pal-vcd", "vcd2", "25", "AVSEQ%02d.DAT;1", VcdKind::Vcd20, {3, 2});
    ASSERT_EQ(CheckPlan(r.plan), VcdPlanProblem::None);

    const Bytes info = readFile(r.bin, "INFO.VCD;1"), ours = bytesOf(BuildInfo(r.plan));
    ASSERT_EQ(info.size(), 2048u);
    // Kind, album, volumes and PAL flags agree; vcdimager writes no play
    // sequence, so its PSD size, offset multiplier and highest list are 0.
    EXPECT_EQ(slice(ours, 0, 44), slice(info, 0, 44));
    EXPECT_EQ(ours[30], 0x03);
    EXPECT_EQ(slice(info, 44, 10), Bytes(10, 0));
    EXPECT_EQ(slice(ours, 44, 10), (Bytes{0, 0, 0, 40, 0, 0, 0, 8, 0, 2}));
    EXPECT_EQ(slice(ours, 54, 2048 - 54), slice(info, 54, 2048 - 54));

    const Bytes entries = readFile(r.bin, "ENTRIES.VCD;1");
    ASSERT_EQ(entries.size(), 2048u);
    EXPECT_EQ(bytesOf(BuildEntries(r.plan)), entries);
}

namespace {

void checkSuperVideoCd(const Reference& r, std::uint8_t contents) {
    ASSERT_EQ(CheckPlan(r.plan), VcdPlanProblem::None);
    const std::size_t n = r.plan.tracks.size();

    const Bytes info = readFile(r.bin, "INFO.SVD;1"), ours = bytesOf(BuildInfo(r.plan));
    ASSERT_EQ(info.size(), 2048u);
    EXPECT_EQ(slice(ours, 0, 44), slice(info, 0, 44));
    EXPECT_EQ(slice(ours, 54, 2048 - 54), slice(info, 54, 2048 - 54));
    EXPECT_EQ(bytesOf(BuildEntries(r.plan)), readFile(r.bin, "ENTRIES.SVD;1"));

    // TRACKS: all but the playing times alike, those within a frame.
    const Bytes tracks = readFile(r.bin, "TRACKS.SVD;1"), ourTracks = bytesOf(BuildTracks(r.plan));
    ASSERT_EQ(tracks.size(), 2048u);
    EXPECT_EQ(slice(ourTracks, 0, 11), slice(tracks, 0, 11));
    expectNearTimes(ourTracks, tracks, 11, n, false);
    EXPECT_EQ(slice(ourTracks, 11 + 3 * n, 2048 - 11 - 3 * n), slice(tracks, 11 + 3 * n, 2048 - 11 - 3 * n));
    EXPECT_EQ(ourTracks[11 + 3 * n], contents);

    const Bytes search = readFile(r.bin, "SEARCH.DAT;1"), ourSearch = BuildSearch(r.plan);
    EXPECT_EQ(ourSearch, search);

    // SCANDATA: ours ends with two more zero bytes.
    const Bytes scan = readFile(r.bin, "SCANDATA.DAT;1"), ourScan = BuildScandata(r.plan);
    ASSERT_EQ(ourScan.size(), scan.size() + 2);
    EXPECT_EQ(slice(ourScan, 0, 16), slice(scan, 0, 16));
    expectNearTimes(ourScan, scan, 16, n, true);
    EXPECT_EQ(slice(ourScan, 16 + 3 * n, scan.size() - 16 - 3 * n), slice(scan, 16 + 3 * n, scan.size() - 16 - 3 * n));
}

}  // namespace

TEST(VcdDescriptorsInterop, SuperVideoCdFilesAgreeWithVcdimager) {
    ASSERT_TRUE(HaveTool("ffmpeg") && HaveTool("vcdimager"));
    struct Case {
        const char* target;
        const char* rate;
        std::uint8_t contents;  // one audio stream; video type 3 or 7
    };
    for (const Case& c : {Case{"ntsc-svcd", "30000/1001", 0x0D}, Case{"pal-svcd", "25", 0x1D}}) {
        SCOPED_TRACE(c.target);
        TempDir tmp;
        checkSuperVideoCd(makeReference(tmp, c.target, "svcd", c.rate, "AVSEQ%02d.MPG;1", VcdKind::Svcd, {3, 2}),
                          c.contents);
    }
}

TEST(VcdDescriptorsInterop, VcdInfoReadsOurPlaySequence) {
    ASSERT_TRUE(HaveTool("ffmpeg") && HaveTool("vcdimager") && HaveTool("vcd-info"));
    TempDir tmp;
    // LOT and PSD depend on the number of tracks only: vcdimager lists them
    // in its tree, but players look for them in sectors it keeps free, so
    // ours go there, with our INFO in place of its own.
    const VcdDiscPlan two = plan(VcdKind::Vcd20, {track(2, 150), track(2, 600)});
    WriteFile(tmp.file("LOT.VCD"), BuildLot(two));
    WriteFile(tmp.file("PSD.VCD"), BuildPsd(two));
    Reference r = makeReference(tmp, "pal-vcd", "vcd2", "25", "AVSEQ%02d.DAT;1", VcdKind::Vcd20, {2, 2},
                                " --add-file=LOT.VCD,VCD/LOT.VCD --add-file=PSD.VCD,VCD/PSD.VCD");
    auto put = [&](std::size_t lsn, const Bytes& data) {
        for (std::size_t done = 0; done < data.size(); done += 2048, ++lsn) {
            const std::size_t size = std::min<std::size_t>(2048, data.size() - done);
            std::fill_n(r.bin.begin() + lsn * kRaw + kUserData, 2048, 0);
            std::copy_n(data.begin() + done, size, r.bin.begin() + lsn * kRaw + kUserData);
        }
    };
    // Their directory records point there too.
    auto move = [&](const std::string& identifier, std::uint32_t lsn) {
        const auto at = std::search(r.bin.begin(), r.bin.begin() + kIsoPart * kRaw, identifier.begin(), identifier.end());
        ASSERT_NE(at, r.bin.begin() + kIsoPart * kRaw) << identifier;
        auto record = at - 33;
        for (int k = 0; k < 4; ++k) {
            record[2 + k] = static_cast<std::uint8_t>(lsn >> (8 * k));
            record[9 - k] = static_cast<std::uint8_t>(lsn >> (8 * k));
        }
    };
    move("LOT.VCD;1", 152);
    move("PSD.VCD;1", 184);
    put(150, bytesOf(BuildInfo(r.plan)));
    put(152, BuildLot(r.plan));
    put(184, BuildPsd(r.plan));
    WriteFile(tmp.file("r.bin"), r.bin);
    const std::string out = CommandOutput("cd " + ShellQuote(tmp.path()) + " && vcd-info --cue-file r.cue");
    for (const char* line : {"pal flags: 11000000", "psd size: 40", "offset multiplier: 0x08", "maximum lid: 2",
                             "LID[1]: offset = 0 (0x0000)", "LID[2]: offset = 16 (0x0002)",
                             "prev: disabled | next: LID[2] @0x0002 | return: LID[3] @0x0004",
                             "prev: LID[1] @0x0000 | next: LID[3] @0x0004 | return: LID[3] @0x0004",
                             "play-item[0]: SEQUENCE[0] (0x0002)", "play-item[0]: SEQUENCE[1] (0x0003)",
                             "PSD[02] (LID[3] @0x0004): end list descriptor", "wait: 5s"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    EXPECT_EQ(out.find("WARN"), std::string::npos) << out;
    EXPECT_EQ(out.find("warning"), std::string::npos) << out;
}
