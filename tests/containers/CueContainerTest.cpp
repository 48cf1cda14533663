// The cue-sheet container on BIN files made here: sessions, descriptor
// copy, the per-track user-data offset, path resolution and bad input.
#include <gtest/gtest.h>

#include <cstring>

#include "common/Fixtures.h"
#include "containers/ImageFactory.h"
#include "containers/VeltoCUEFile.h"

using namespace orv::containers;
using namespace orv::test;

namespace {

constexpr std::size_t kRaw = 2352;

void writeText(const std::string& path, const std::string& text) { WriteFile(path, Bytes(text.begin(), text.end())); }

// A BIN of `sectors` raw sectors whose every user-data byte names its sector
// (at both the Mode 1 and Mode 2 offsets, since tracks differ).
Bytes patternBin(std::uint32_t sectors) {
    Bytes bin(sectors * kRaw);
    for (std::uint32_t s = 0; s < sectors; ++s)
        for (std::uint32_t i = 0; i < kRaw; ++i) bin[s * kRaw + i] = PatternByte(s, i);
    return bin;
}

// Puts a volume descriptor (type, "CD001", version 1, a marker byte) into
// raw sector `sector` at user-data offset `offset`.
void putDescriptor(Bytes& bin, std::uint32_t sector, std::uint32_t offset, std::uint8_t type, std::uint8_t marker = 0) {
    std::uint8_t* d = &bin[sector * kRaw + offset];
    std::memset(d, 0, 2048);
    d[0] = type;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
    d[40] = marker;
}

Bytes readAt(VeltoFile& f, std::uint64_t at, std::uint32_t n) {
    Bytes out(n);
    EXPECT_EQ(f.Seek(static_cast<std::int64_t>(at), 0), 0);
    out.resize(f.Read(out.data(), n));
    return out;
}

Bytes binSlice(const Bytes& bin, std::uint64_t at, std::size_t n) {
    return Bytes(bin.begin() + static_cast<std::ptrdiff_t>(at), bin.begin() + static_cast<std::ptrdiff_t>(at + n));
}

struct CallbackLog {
    int calls = 0;
    int value = 0;
    bool hadBin = false;
    std::uint32_t proposed = 0;
    std::uint32_t answer = 0;  // 0: keep the proposal
    int result = 0;
};

int logCallback(VeltoFile*, int value, orv::platform::HostFile* bin, std::uint32_t* session, void* ctx) {
    auto* log = static_cast<CallbackLog*>(ctx);
    ++log->calls;
    log->value = value;
    log->hadBin = bin != nullptr;
    log->proposed = *session;
    if (log->answer) *session = log->answer;
    return log->result;
}

const std::string kTwoSessions =
    "FILE \"m.bin\" BINARY\r\nREM SESSION 01\r\nTRACK 01 MODE1/2352\r\nINDEX 01 00:00:00\r\n"
    "REM SESSION 02\r\nTRACK 02 MODE1/2352\r\nINDEX 01 00:01:00\r\n";

// m.bin: session 1 at sector 0, session 2 at sector 75; both hold a volume.
void makeTwoSessions(const TempDir& dir, Bytes& bin) {
    bin = patternBin(120);
    putDescriptor(bin, 16, 16, 1, 0xA1);
    putDescriptor(bin, 17, 16, 255);
    putDescriptor(bin, 91, 16, 1, 0xB2);
    putDescriptor(bin, 92, 16, 2, 0xB3);
    putDescriptor(bin, 93, 16, 255);
    WriteFile(dir.file("m.bin"), bin);
    writeText(dir.file("m.cue"), kTwoSessions);
}

}  // namespace

TEST(VeltoCUEFile, FactoryChoosesItForCueWithoutRegardToCase) {
    for (const char* name : {"a.cue", "B.CUE", "dir.x/c.Cue"}) {
        auto f = CreateImageFile(name, false);
        ASSERT_TRUE(f) << name;
        EXPECT_STREQ(f->ClassName(), "VeltoCUEFile");
        EXPECT_TRUE(f->readOnly);
    }
}

TEST(VeltoCUEFile, ThreeLineSheetOpensLikeAMode1Bin) {
    TempDir dir;
    Bytes bin = ToRawSectors(MakeLogicalImage(40), 16);
    WriteFile(dir.file("x.bin"), bin);
    writeText(dir.file("x.cue"), "FILE \"x.bin\" BINARY\r\nTRACK 01 MODE1/2352\r\nINDEX 01 00:00:00\r\n");
    VeltoCUEFile f;
    ASSERT_TRUE(f.Open(dir.file("x.cue"), "rb"));
    EXPECT_TRUE(f.IsOpen());
    EXPECT_TRUE(f.readOnly);
    EXPECT_EQ(f.BinFileName(), dir.file("x.bin"));
    EXPECT_EQ(f.size, 40u * 2048);
    EXPECT_EQ(f.TotalSectors(), 40u);
    EXPECT_EQ(f.DataOrigin(), 37648u);
    EXPECT_EQ(f.SectorStride(), 2352u);
    EXPECT_EQ(f.DescriptorSectorCount(), 2u);
    ASSERT_EQ(f.Tracks().size(), 1u);
    EXPECT_TRUE(f.Tracks()[0].hasIsoVolume);
    EXPECT_EQ(readAt(f, 16 * 2048, 2048), binSlice(bin, 16 * kRaw + 16, 2048));
    EXPECT_EQ(readAt(f, 20 * 2048, 2048), binSlice(bin, 20 * kRaw + 16, 2048));
    // A request across sectors is served piecewise from each user-data area.
    Bytes across = readAt(f, 17 * 2048 + 2000, 3000);
    Bytes expected = binSlice(bin, 17 * kRaw + 16 + 2000, 48);
    Bytes rest = binSlice(bin, 18 * kRaw + 16, 2048);
    expected.insert(expected.end(), rest.begin(), rest.end());
    rest = binSlice(bin, 19 * kRaw + 16, 904);
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(across, expected);
    EXPECT_EQ(f.Tell(), 17u * 2048 + 5000);

    Bytes data(100, 1);
    EXPECT_EQ(f.Write(data.data(), 100), 0u);
    EXPECT_FALSE(f.Create(dir.file("new.cue")));
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    EXPECT_TRUE(f.Tracks().empty());
    EXPECT_TRUE(f.BinFileName().empty());
    EXPECT_EQ(f.size, 0u);
}

TEST(VeltoCUEFile, AudioThenDataSessionProposesTheDataSession) {
    TempDir dir;
    Bytes bin = patternBin(200);
    putDescriptor(bin, 116, 24, 1, 0x77);
    putDescriptor(bin, 117, 24, 255);
    WriteFile(dir.file("e.bin"), bin);
    writeText(dir.file("e.cue"), "FILE \"e.bin\" BINARY\r\nTRACK 01 AUDIO\r\nINDEX 01 00:00:00\r\n"
                                 "REM SESSION 02\r\nTRACK 02 MODE2/2352\r\nINDEX 01 00:01:25\r\n");
    CallbackLog log;
    VeltoCUEFile f;
    f.sessionCallback = logCallback;
    f.sessionContext = &log;
    ASSERT_TRUE(f.Open(dir.file("e.cue"), "rb"));
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.value, 1);
    EXPECT_TRUE(log.hadBin);
    EXPECT_EQ(log.proposed, 2u);
    EXPECT_EQ(f.ChosenSession(), 2u);
    EXPECT_FALSE(f.Tracks()[0].hasIsoVolume);
    EXPECT_TRUE(f.Tracks()[1].hasIsoVolume);
    EXPECT_EQ(readAt(f, 16 * 2048, 2048), binSlice(bin, 116 * kRaw + 24, 2048));
    EXPECT_EQ(readAt(f, 120 * 2048, 2048), binSlice(bin, 120 * kRaw + 24, 2048)) << "Mode 2 offset";
    EXPECT_EQ(readAt(f, 50 * 2048, 2048), binSlice(bin, 50 * kRaw, 2048)) << "audio: offset 0";

    log = {};
    log.answer = 1;
    EXPECT_FALSE(f.Open(dir.file("e.cue"), "rb")) << "session 1 starts with an audio track";
    EXPECT_FALSE(f.IsOpen());
    EXPECT_FALSE(f.cancelled);
    EXPECT_EQ(f.Tracks().size(), 2u) << "the tracks stay inspectable";
}

TEST(VeltoCUEFile, TwoSessionsCopyTheChosenSessionsDescriptors) {
    TempDir dir;
    Bytes bin;
    makeTwoSessions(dir, bin);
    VeltoCUEFile f;
    ASSERT_TRUE(f.Open(dir.file("m.cue"), "rb"));
    EXPECT_EQ(f.ProposedSession(), 2u);
    EXPECT_EQ(f.DescriptorSectorCount(), 3u);
    EXPECT_EQ(f.DataOrigin(), 91u * 2352 + 16);
    EXPECT_EQ(readAt(f, 16 * 2048, 2048), binSlice(bin, 91 * kRaw + 16, 2048));
    EXPECT_EQ(readAt(f, 18 * 2048, 2048), binSlice(bin, 93 * kRaw + 16, 2048));
    // Behind the copied descriptors the BIN is read at the same sector number.
    EXPECT_EQ(readAt(f, 19 * 2048, 2048), binSlice(bin, 19 * kRaw + 16, 2048));
    EXPECT_EQ(readAt(f, 100 * 2048, 2048), binSlice(bin, 100 * kRaw + 16, 2048));

    CallbackLog log;
    log.answer = 1;
    f.sessionCallback = logCallback;
    f.sessionContext = &log;
    ASSERT_TRUE(f.Open(dir.file("m.cue"), "rb"));
    EXPECT_EQ(f.DescriptorSectorCount(), 2u);
    EXPECT_EQ(readAt(f, 16 * 2048, 2048), binSlice(bin, 16 * kRaw + 16, 2048));
    EXPECT_EQ(readAt(f, 18 * 2048, 2048), binSlice(bin, 18 * kRaw + 16, 2048));

    log = {};
    log.result = 1;  // the user cancels
    EXPECT_FALSE(f.Open(dir.file("m.cue"), "rb"));
    EXPECT_TRUE(f.cancelled);
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(f.Tracks().size(), 2u);

    log = {};
    log.answer = 3;  // no such session
    EXPECT_FALSE(f.Open(dir.file("m.cue"), "rb"));
    EXPECT_FALSE(f.cancelled);
}

TEST(VeltoCUEFile, ReadsStopBeforeTheFirstTrackAndAtTheEnd) {
    TempDir dir;
    Bytes bin = patternBin(100);
    putDescriptor(bin, 66, 16, 1);
    putDescriptor(bin, 67, 16, 255);
    WriteFile(dir.file("g.bin"), bin);
    writeText(dir.file("g.cue"), "FILE \"g.bin\" BINARY\r\nTRACK 01 MODE1/2352\r\nINDEX 00 00:00:00\r\n"
                                 "INDEX 01 00:00:50\r\n");
    VeltoCUEFile f;
    ASSERT_TRUE(f.Open(dir.file("g.cue"), "rb"));
    EXPECT_EQ(f.Tracks()[0].startSector, 50u);
    EXPECT_EQ(readAt(f, 0, 4096).size(), 0u) << "no track holds sector 0";
    EXPECT_EQ(readAt(f, 49 * 2048 + 100, 4096).size(), 0u);
    Bytes last = binSlice(bin, 99 * kRaw + 16, 2048);
    Bytes got = readAt(f, 98 * 2048 + 48, 8192);
    ASSERT_EQ(got.size(), 2000u + 2048) << "the read ends with the BIN file";
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 2000), binSlice(bin, 98 * kRaw + 16 + 48, 2000));
    EXPECT_TRUE(std::equal(last.begin(), last.end(), got.begin() + 2000));
}

TEST(VeltoCUEFile, SeekClampsToTheLogicalEnd) {
    TempDir dir;
    WriteFile(dir.file("x.bin"), ToRawSectors(MakeLogicalImage(30), 16));
    writeText(dir.file("x.cue"), "FILE \"x.bin\" BINARY\rTRACK 01 MODE1/2352\rINDEX 01 00:00:00\r");
    VeltoCUEFile f;
    ASSERT_TRUE(f.Open(dir.file("x.cue"), "rb"));
    const std::uint64_t end = 30 * 2048;
    struct Case { std::int64_t offset; int origin; std::uint64_t expected; };
    const Case cases[] = {
        {5000, 0, 5000}, {100, 1, 5100}, {-100, 2, end - 100}, {0, 2, end}, {1, 2, end},
        {std::int64_t(end) + 1, 0, end}, {std::int64_t(end) + 2048, 0, end}, {INT64_MAX, 1, end},
        {-1, 0, 0}, {INT64_MIN, 2, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(f.Seek(c.offset, c.origin), 0);
        EXPECT_EQ(f.Tell(), c.expected) << c.offset << " from " << c.origin;
    }
    EXPECT_NE(f.Seek(0, 7), 0);
}

TEST(VeltoCUEFile, AudioOnlySheetFailsButKeepsItsTracks) {
    TempDir dir;
    WriteFile(dir.file("a.bin"), Bytes(300 * kRaw, 0x11));
    writeText(dir.file("a.cue"), FormatCueSheet(CueProducer::AudioImage, "a.bin",
                                                std::vector<_CUE_TRACK_INFO>(3)));
    auto f = CreateImageFile(dir.file("a.cue"), false);
    EXPECT_FALSE(f->Open(dir.file("a.cue"), "rb"));
    auto& cue = static_cast<VeltoCUEFile&>(*f);
    ASSERT_EQ(cue.Tracks().size(), 3u);
    for (const auto& t : cue.Tracks()) EXPECT_EQ(t.mode, CueTrackMode::Audio);
    EXPECT_FALSE(f->IsOpen());
}

TEST(VeltoCUEFile, ResolvesTheBinPathOnThisPlatform) {
    TempDir dir;
    ASSERT_EQ(RunCommand("mkdir -p " + ShellQuote(dir.file("sheets")) + " " + ShellQuote(dir.file("data/sub"))), 0);
    Bytes bin = ToRawSectors(MakeLogicalImage(20), 16);
    WriteFile(dir.file("sheets/near.bin"), bin);
    WriteFile(dir.file("data/sub/far.bin"), bin);
    struct Case { std::string name; std::string expected; };
    const Case cases[] = {
        {"near.bin", dir.file("sheets/near.bin")},
        {"../data/sub/far.bin", dir.file("sheets/../data/sub/far.bin")},
        {"..\\data\\sub\\far.bin", dir.file("sheets/../data/sub/far.bin")},
        {dir.file("data/sub/far.bin"), dir.file("data/sub/far.bin")},
        {"/gone/for/good/near.bin", dir.file("sheets/near.bin")},
        {"C:\\images\\near.bin", dir.file("sheets/near.bin")},
        {"D:near.bin", dir.file("sheets/near.bin")},
        {"old\\folder\\near.bin", dir.file("sheets/near.bin")},
    };
    for (const auto& c : cases) {
        writeText(dir.file("sheets/t.cue"), "FILE \"" + c.name + "\" BINARY\r\nTRACK 01 MODE1/2352\r\n");
        VeltoCUEFile f;
        EXPECT_TRUE(f.Open(dir.file("sheets/t.cue"), "rb")) << c.name;
        EXPECT_EQ(f.BinFileName(), c.expected) << c.name;
    }
    // A sheet opened by a bare name looks beside itself, in the current folder.
    EXPECT_EQ(ResolveCueBinPath("t.cue", "near.bin"), "near.bin");
    EXPECT_EQ(ResolveCueBinPath(dir.file("sheets/t.cue"), std::string("near.bin\0x", 10)), "");
}

TEST(VeltoCUEFile, BinNamedInAnotherCaseIsFoundWhenUnique) {
    TempDir dir;
    Bytes bin = ToRawSectors(MakeLogicalImage(20), 16);
    WriteFile(dir.file("isofs-m1.bin"), bin);
    writeText(dir.file("isofs-m1.cue"), "FILE \"ISOFS-M1.BIN\" BINARY\r\nTRACK 01 MODE1/2352\r\nINDEX 01 00:00:00\r\n");
    VeltoCUEFile f;
    ASSERT_TRUE(f.Open(dir.file("isofs-m1.cue"), "rb"));
    EXPECT_EQ(f.BinFileName(), dir.file("isofs-m1.bin"));
    EXPECT_TRUE(f.BinMatchedByCase());
    EXPECT_EQ(f.NamedBinFile(), "ISOFS-M1.BIN");
    f.Close();
    // The exact name wins; two matches in other cases are no answer.
    WriteFile(dir.file("ISOFS-M1.BIN"), bin);
    ASSERT_TRUE(f.Open(dir.file("isofs-m1.cue"), "rb"));
    EXPECT_EQ(f.BinFileName(), dir.file("ISOFS-M1.BIN"));
    EXPECT_FALSE(f.BinMatchedByCase());
    f.Close();
    writeText(dir.file("isofs-m1.cue"), "FILE \"Isofs-M1.bin\" BINARY\r\nTRACK 01 MODE1/2352\r\nINDEX 01 00:00:00\r\n");
    EXPECT_FALSE(f.Open(dir.file("isofs-m1.cue"), "rb"));
}

TEST(VeltoCUEFile, BadInputFailsCleanly) {
    TempDir dir;
    WriteFile(dir.file("x.bin"), ToRawSectors(MakeLogicalImage(40), 16));
    WriteFile(dir.file("short.bin"), ToRawSectors(MakeLogicalImage(10), 16));
    ASSERT_EQ(RunCommand("mkdir " + ShellQuote(dir.file("adir.bin")) + " && mkfifo " + ShellQuote(dir.file("pipe.bin"))),
              0);
    std::string garbage;
    for (int i = 0; i < 70000; ++i) garbage.push_back(static_cast<char>((i * 131 + 17) ^ (i >> 5)));
    const std::string track = "TRACK 01 MODE1/2352\r\nINDEX 01 00:00:00\r\n";
    struct Case { const char* name; std::string text; bool tracksKept; };
    const Case cases[] = {
        {"empty", "", false},
        {"garbage", garbage, false},
        {"5000-character line", "FILE \"x.bin\" BINARY\r\n" + track + "REM " + std::string(5000, 'y') + "\r\n", false},
        {"5000 characters no line end", std::string(5000, 'F'), false},
        {"missing bin", "FILE \"nothere.bin\" BINARY\r\n" + track, true},
        {"bin shorter than its track", "FILE \"short.bin\" BINARY\r\nTRACK 01 MODE1/2352\r\nINDEX 01 00:01:00\r\n", true},
        {"no file line", track, true},
        {"no track", "FILE \"x.bin\" BINARY\r\n", false},
        {"a folder as bin", "FILE \"adir.bin\" BINARY\r\n" + track, true},
        {"a pipe as bin", "FILE \"pipe.bin\" BINARY\r\n" + track, true},
        {"empty name", "FILE \"\" BINARY\r\n" + track, true},
        {"data track without volume", "FILE \"x.bin\" BINARY\r\nTRACK 01 MODE2/2352\r\n", true},
        {"lf only, invalid line", "FILE \"x.bin\" BINARY\nTRACK 01 MODE1/2336\n", false},
        {"invalid line after tracks", "FILE \"x.bin\" BINARY\r\n" + track + "TRACK 03 AUDIO\r\n", false},
    };
    for (const auto& c : cases) {
        writeText(dir.file("bad.cue"), c.text);
        auto f = CreateImageFile(dir.file("bad.cue"), false);
        EXPECT_FALSE(f->Open(dir.file("bad.cue"), "rb")) << c.name;
        EXPECT_FALSE(f->IsOpen()) << c.name;
        EXPECT_FALSE(f->cancelled) << c.name;
        EXPECT_EQ(!static_cast<VeltoCUEFile&>(*f).Tracks().empty(), c.tracksKept) << c.name;
        Bytes buf(4096);
        EXPECT_EQ(f->Read(buf.data(), 4096), 0u) << c.name;
    }
    VeltoCUEFile none;
    EXPECT_FALSE(none.Open(dir.file("no-such.cue"), "rb"));
}

TEST(VeltoCUEFile, BinCutShortInsideTheVolumeReadsWhatIsThere) {
    TempDir dir;
    Bytes bin = ToRawSectors(MakeLogicalImage(40), 24);
    bin.resize(30 * kRaw + 1000);
    WriteFile(dir.file("cut.bin"), bin);
    writeText(dir.file("cut.cue"), "FILE \"cut.bin\" BINARY\r\nTRACK 01 MODE2/2352\r\nINDEX 01 00:00:00\r\n");
    VeltoCUEFile f;
    ASSERT_TRUE(f.Open(dir.file("cut.cue"), "rb"));
    EXPECT_EQ(f.size, 30u * 2048);
    Bytes all(40 * 2048);
    f.Seek(0, 0);
    EXPECT_EQ(f.Read(all.data(), static_cast<std::uint32_t>(all.size())), 30u * 2048);
}

TEST(VeltoCUEFile, DescriptorCopyIsBounded) {
    TempDir dir;
    Bytes bin = patternBin(400);
    putDescriptor(bin, 16, 16, 1);
    for (std::uint32_t s = 17; s < 400; ++s) putDescriptor(bin, s, 16, 2);  // never a terminator
    WriteFile(dir.file("d.bin"), bin);
    writeText(dir.file("d.cue"), "FILE \"d.bin\" BINARY\r\nTRACK 01 MODE1/2352\r\nINDEX 01 00:00:00\r\n");
    VeltoCUEFile f;
    ASSERT_TRUE(f.Open(dir.file("d.cue"), "rb"));
    EXPECT_EQ(f.DescriptorSectorCount(), VeltoCUEFile::kMaxDescriptorSectors);
}

TEST(VeltoCUEFile, ManyTracksFindTheirSectorInSheetOrder) {
    // Start sectors that go back down: the track is the one before the first
    // track (in sheet order) that starts beyond the sector.
    TempDir dir;
    Bytes bin = patternBin(60);
    putDescriptor(bin, 16, 16, 1);
    putDescriptor(bin, 17, 16, 255);
    WriteFile(dir.file("o.bin"), bin);
    writeText(dir.file("o.cue"), "FILE \"o.bin\" BINARY\r\nTRACK 01 MODE1/2352\r\nINDEX 01 00:00:00\r\n"
                                 "TRACK 02 MODE2/2352\r\nINDEX 01 00:00:40\r\n"
                                 "TRACK 03 AUDIO\r\nINDEX 01 00:00:30\r\n"
                                 "TRACK 04 MODE0/2352\r\nINDEX 01 00:00:50\r\n");
    VeltoCUEFile f;
    ASSERT_TRUE(f.Open(dir.file("o.cue"), "rb"));
    struct Case { std::uint32_t sector; std::uint32_t offset; };
    // Sectors 30..39 lie after track 3's start but before track 2's: track 1.
    // Sectors 40..49: track 3 (audio), the one before track 4 at 50.
    const Case cases[] = {{20, 16}, {30, 16}, {39, 16}, {40, 0}, {49, 0}, {50, 0}, {59, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(readAt(f, c.sector * 2048ull, 2048), binSlice(bin, c.sector * kRaw + c.offset, 2048)) << c.sector;
}
