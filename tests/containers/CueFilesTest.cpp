// Cue sheets that name one file per track, and tracks stored as user data
// only (MODE1/2048, MODE2/2336): the files lie end to end on the disc, the
// ISO volume opens through them, and raw sectors come back whole.
#include <gtest/gtest.h>

#include <cstring>

#include "TrackImageKit.h"
#include "common/Fixtures.h"
#include "containers/CueAudioTrack.h"
#include "containers/CueSheet.h"
#include "containers/RawSector.h"
#include "containers/VeltoCUEFile.h"
#include "isodoc/VeltoISOControl.h"

using namespace orv::containers;
using namespace orv::test;

namespace {

// An ISO of a few files, made by genisoimage.
Bytes makeIso(const TempDir& dir) {
    return MakeIso(dir.file("src"), dir.file("src.iso"), {{"sub/data.bin", 300000, ""}, {"a.txt", 0, "hello"}});
}

// The ISO as a raw Mode 1 track in a file of its own; the sectors it takes.
std::uint32_t writeDataTrack(const TempDir& dir, const Bytes& iso, const std::string& name) {
    WriteFile(dir.file(name), RawSectors(iso, SectorMode::Mode1, 0));
    return static_cast<std::uint32_t>(iso.size() / 2048);
}


// The volume opens through the sheet and a file reads back as it was made.
void expectVolume(const std::string& cuePath, const TempDir& dir) {
    ExpectFile(cuePath, "data.bin", ReadFile(dir.file("src/sub/data.bin")));
}

}  // namespace

TEST(CueFiles, OneFilePerTrackLiesEndToEnd) {
    TempDir dir;
    const Bytes iso = makeIso(dir);
    const std::uint32_t dataSectors = writeDataTrack(dir, iso, "Disc (Track 1).bin");
    // The audio track's file holds its two-second pregap (INDEX 00) first.
    const Bytes audio = AudioSectors(450);
    WriteFile(dir.file("Disc (Track 2).bin"), audio);
    WriteText(dir.file("disc.cue"), "FILE \"Disc (Track 1).bin\" BINARY\r\n"
                                    "  TRACK 01 MODE1/2352\r\n"
                                    "    INDEX 01 00:00:00\r\n"
                                    "FILE \"Disc (Track 2).bin\" BINARY\r\n"
                                    "  TRACK 02 AUDIO\r\n"
                                    "    INDEX 00 00:00:00\r\n"
                                    "    INDEX 01 00:02:00\r\n");
    VeltoCUEFile cue;
    ASSERT_TRUE(cue.Open(dir.file("disc.cue"), "rb"));
    ASSERT_EQ(cue.Parts().size(), 2u);
    EXPECT_EQ(cue.Parts()[1].firstSector, dataSectors);
    EXPECT_EQ(cue.TotalSectors(), dataSectors + 450);
    ASSERT_EQ(cue.Tracks().size(), 2u);
    EXPECT_EQ(cue.Tracks()[0].startSector, 0u);
    EXPECT_EQ(cue.Tracks()[1].startSector, dataSectors + 150) << "INDEX 01 counts from its own file";
    EXPECT_EQ(ReadLogical(cue, 0, iso.size()), iso);
    // Raw sectors of the second file come from it, whatever the first holds.
    Bytes raw(kRaw);
    ASSERT_TRUE(cue.ReadRawSector(dataSectors + 200, raw.data()));
    EXPECT_EQ(raw, SectorOf(audio, 200));
    EXPECT_FALSE(cue.ReadRawSector(dataSectors + 450, raw.data())) << "past the last file";
    cue.Close();
    expectVolume(dir.file("disc.cue"), dir);
}

TEST(CueFiles, WaveFilesAreAudioTracks) {
    TempDir dir;
    const Bytes iso = makeIso(dir);
    const std::uint32_t dataSectors = writeDataTrack(dir, iso, "data.bin");
    // 100 sectors and a half of samples, behind a header with an extra chunk.
    Bytes samples(100 * kRaw + kRaw / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(i * 7 + i / kRaw);
    const auto header = WavHeader(static_cast<std::uint32_t>(samples.size()));
    Bytes wav(header.begin(), header.begin() + 36);
    const Bytes list = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
    wav.insert(wav.end(), list.begin(), list.end());
    wav.insert(wav.end(), header.begin() + 36, header.end());
    wav.insert(wav.end(), samples.begin(), samples.end());
    WriteFile(dir.file("song.wav"), wav);
    WriteText(dir.file("mixed.cue"), "FILE \"data.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"
                                     "FILE \"song.wav\" WAVE\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n");
    VeltoCUEFile cue;
    ASSERT_TRUE(cue.Open(dir.file("mixed.cue"), "rb"));
    EXPECT_EQ(cue.TotalSectors(), dataSectors + 101) << "the half sector counts";
    Bytes raw(kRaw);
    ASSERT_TRUE(cue.ReadRawSector(dataSectors + 3, raw.data()));
    EXPECT_EQ(raw, Bytes(samples.begin() + 3 * kRaw, samples.begin() + 4 * kRaw)) << "samples, not the header";
    ASSERT_TRUE(cue.ReadRawSector(dataSectors + 100, raw.data()));
    EXPECT_EQ(Bytes(raw.begin(), raw.begin() + kRaw / 2), Bytes(samples.end() - kRaw / 2, samples.end()));
    EXPECT_EQ(Bytes(raw.begin() + kRaw / 2, raw.end()), Bytes(kRaw - kRaw / 2, 0)) << "silence after the last sample";
    cue.Close();

    // A data track cannot be a WAV file.
    WriteText(dir.file("wrong.cue"), "FILE \"song.wav\" WAVE\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n");
    EXPECT_FALSE(cue.Open(dir.file("wrong.cue"), "rb"));
}

TEST(CueFiles, UserDataTracksOpenAndComeBackAsRawSectors) {
    TempDir dir;
    const Bytes iso = makeIso(dir);
    const std::uint32_t sectors = static_cast<std::uint32_t>(iso.size() / 2048);
    struct Case {
        const char* mode;
        SectorMode sectorMode;
        std::size_t stored;  // bytes per sector in the file
    };
    for (const Case c : {Case{"MODE1/2048", SectorMode::Mode1, 2048}, Case{"MODE2/2336", SectorMode::Mode2Form1, 2336}}) {
        SCOPED_TRACE(c.mode);
        // The file holds what a drive's cooked read gives: the raw sector
        // less its sync and header (and for Mode 1 less the error codes).
        const Bytes whole = RawSectors(iso, c.sectorMode, 0);
        constexpr std::size_t skip = 16;
        const Bytes stored = StoredSectors(whole, skip, c.stored);
        WriteFile(dir.file("track.img"), stored);
        WriteText(dir.file("cooked.cue"),
                  std::string("FILE \"track.img\" BINARY\n TRACK 01 ") + c.mode + "\n  INDEX 01 00:00:00\n");
        VeltoCUEFile cue;
        ASSERT_TRUE(cue.Open(dir.file("cooked.cue"), "rb"));
        EXPECT_EQ(cue.TotalSectors(), sectors);
        EXPECT_EQ(cue.SectorStride(), c.stored);
        EXPECT_EQ(ReadLogical(cue, 0, iso.size()), iso);
        Bytes raw(kRaw);
        for (std::uint32_t s : {0u, 16u, sectors - 1}) {
            ASSERT_TRUE(cue.ReadRawSector(s, raw.data()));
            EXPECT_EQ(raw, SectorOf(whole, s)) << "sector " << s;
        }
        cue.Close();
        expectVolume(dir.file("cooked.cue"), dir);
    }
}

TEST(CueFiles, SheetsThatCannotBeReadAsWrittenAreRefused) {
    TempDir dir;
    WriteFile(dir.file("a.bin"), Bytes(40 * kRaw, 0));
    struct Case {
        const char* what;
        const char* sheet;
        CueParseError error;
    };
    const Case cases[] = {
        {"a second file that is missing",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nFILE \"gone.bin\" BINARY\nTRACK 02 AUDIO\n"
         "INDEX 01 00:00:00\n",
         CueParseError::None},
        {"Mode 1 stored in 2,336 bytes", "FILE \"a.bin\" BINARY\nTRACK 01 MODE1/2336\nINDEX 01 00:00:00\n",
         CueParseError::BadSectorSize},
        {"Mode 2 stored in 2,048 bytes", "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2048\nINDEX 01 00:00:00\n",
         CueParseError::BadSectorSize},
        {"two sector sizes in one file",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 MODE1/2352\nINDEX 01 00:00:10\n",
         CueParseError::BadSectorSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(dir.file("bad.cue"), c.sheet);
        VeltoCUEFile cue;
        EXPECT_FALSE(cue.Open(dir.file("bad.cue"), "rb"));
        EXPECT_EQ(cue.ParseError(), c.error);
        EXPECT_EQ(cue.Host(), nullptr) << "nothing left open";
        EXPECT_TRUE(cue.Parts().empty());
    }
}

TEST(CueFiles, ParserKeepsEveryFileAndWhichTracksItHolds) {
    CueSheetParser p;
    ASSERT_TRUE(ParseCueSheet("REM from a dumping tool\nFILE \"one.bin\" BINARY\n TRACK 01 MODE2/2352\n"
                              "  INDEX 01 00:00:00\nFILE 'two.wav' WAVE\n TRACK 02 AUDIO\n  INDEX 00 00:00:00\n"
                              "  INDEX 01 00:01:00\n TRACK 03 AUDIO\n  INDEX 01 01:00:00\n",
                              p));
    ASSERT_EQ(p.files().size(), 2u);
    EXPECT_EQ(p.files()[1].name, "two.wav");
    EXPECT_EQ(p.files()[1].type, "WAVE");
    EXPECT_EQ(p.fileName(), "one.bin") << "the first, as before";
    ASSERT_EQ(p.tracks().size(), 3u);
    EXPECT_EQ(p.tracks()[0].fileIndex, 0u);
    EXPECT_EQ(p.tracks()[1].fileIndex, 1u);
    EXPECT_EQ(p.tracks()[2].fileIndex, 1u);
    EXPECT_EQ(p.tracks()[1].startSector, 75u) << "from the start of its own file";
}

TEST(CueFiles, PregapAndPostgapAreSilenceOnTheDisc) {
    TempDir dir;
    const Bytes iso = makeIso(dir);
    const std::uint32_t dataSectors = writeDataTrack(dir, iso, "data.bin");
    const Bytes audio = AudioSectors(300);
    WriteFile(dir.file("audio.bin"), audio);
    // Track 1's PREGAP is the lead-in gap and moves nothing; track 2's
    // PREGAP and POSTGAP, and track 3's PREGAP, are made on the disc.
    WriteText(dir.file("gaps.cue"), "FILE \"data.bin\" BINARY\n TRACK 01 MODE1/2352\n  PREGAP 00:02:00\n"
                                    "  INDEX 01 00:00:00\nFILE \"audio.bin\" BINARY\n TRACK 02 AUDIO\n"
                                    "  PREGAP 00:02:00\n  INDEX 01 00:00:00\n  POSTGAP 00:01:00\n"
                                    " TRACK 03 AUDIO\n  PREGAP 00:00:10\n  INDEX 01 00:02:00\n");
    VeltoCUEFile cue;
    ASSERT_TRUE(cue.Open(dir.file("gaps.cue"), "rb"));
    ASSERT_EQ(cue.Tracks().size(), 3u);
    EXPECT_EQ(cue.Tracks()[0].startSector, 0u);
    EXPECT_EQ(cue.Tracks()[1].startSector, dataSectors + 150);
    // Track 2 holds 150 file sectors, then 75 of postgap and 10 of pregap.
    EXPECT_EQ(cue.Tracks()[2].startSector, dataSectors + 150 + 150 + 75 + 10);
    EXPECT_EQ(cue.TotalSectors(), dataSectors + 150 + 300 + 75 + 10);
    EXPECT_EQ(ReadLogical(cue, 0, iso.size()), iso) << "the volume is where it was";
    Bytes raw(kRaw);
    ASSERT_TRUE(cue.ReadRawSector(dataSectors + 10, raw.data()));
    EXPECT_EQ(raw, Bytes(kRaw, 0)) << "pregap silence";
    ASSERT_TRUE(cue.ReadRawSector(dataSectors + 150 + 150 + 20, raw.data()));
    EXPECT_EQ(raw, Bytes(kRaw, 0)) << "postgap silence";
    ASSERT_TRUE(cue.ReadRawSector(cue.Tracks()[2].startSector, raw.data()));
    EXPECT_EQ(raw, SectorOf(audio, 150)) << "track 3 from its file";
}
