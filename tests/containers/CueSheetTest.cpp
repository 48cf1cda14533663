// The cue-sheet text: what the reader accepts and refuses, and the exact
// lines each producer writes.
#include <gtest/gtest.h>

#include "common/Fixtures.h"
#include "containers/CueSheet.h"

using namespace orv::containers;
using namespace orv::test;

namespace {

const std::string kFile = "FILE \"x.bin\" BINARY\r\n";

CueSheetParser parse(const std::string& text) {
    CueSheetParser p;
    ParseCueSheet(text, p);
    return p;
}

}  // namespace

TEST(CueSheetParser, ThreeLineSheet) {
    CueSheetParser p = parse(kFile + "  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n");
    ASSERT_TRUE(p.valid());
    EXPECT_TRUE(p.hasFile());
    EXPECT_EQ(p.fileName(), "x.bin");
    ASSERT_EQ(p.tracks().size(), 1u);
    const auto& t = p.tracks()[0];
    EXPECT_EQ(t.trackNumber, 1u);
    EXPECT_EQ(t.sessionNumber, 1u);
    EXPECT_EQ(t.mode, CueTrackMode::Mode1);
    EXPECT_EQ(t.sectorSize, 2352u);
    EXPECT_EQ(t.startSector, 0u);
    EXPECT_FALSE(t.hasIsoVolume);
}

TEST(CueSheetParser, AcceptsEveryLineEnd) {
    for (const char* eol : {"\r\n", "\n", "\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(eol)));
        std::string text = std::string("FILE 'a b.bin' BINARY") + eol + "TRACK 01 AUDIO" + eol +
                           "INDEX 01 00:00:00" + eol + eol + "TRACK 02 MODE2/2352" + eol + "INDEX 01 01:02:03";
        CueSheetParser p = parse(text);  // the last line has no end
        ASSERT_TRUE(p.valid());
        EXPECT_EQ(p.fileName(), "a b.bin");
        ASSERT_EQ(p.tracks().size(), 2u);
        EXPECT_EQ(p.tracks()[1].startSector, 4500u + 2 * 75 + 3);
        EXPECT_EQ(p.tracks()[1].index1Minute, 1u);
        EXPECT_EQ(p.tracks()[1].index1Second, 2u);
        EXPECT_EQ(p.tracks()[1].index1Frame, 3u);
    }
}

TEST(CueSheetParser, CrLfSplitAcrossFeedsIsOneLineEnd) {
    CueSheetParser p;
    p.feed("FILE \"x.bin\" BINARY\r");
    p.feed("\nTRACK 01 MODE1/2352\r");
    p.feed("\n\r\nINDEX 01 00:00:05\r");
    ASSERT_TRUE(p.finish());
    ASSERT_EQ(p.tracks().size(), 1u);
    EXPECT_EQ(p.tracks()[0].startSector, 5u);
}

TEST(CueSheetParser, SessionsRemarksFlagsAndGaps) {
    CueSheetParser p = parse(kFile +
                             "REM COMMENT \"ExactAudioCopy v0.99\" ; anything: at all\r\n"
                             "CATALOG 0000000000000\r\nTITLE \"t\"\r\nPERFORMER \"p\"\r\n"
                             "rem session 01\r\n"
                             "TRACK 01 AUDIO\r\n  ISRC ABCDE1234567\r\n  REM FLAGS DCP\r\n"
                             "  PREGAP 00:02:00\r\n  INDEX 00 00:00:00\r\n  INDEX 01 00 : 02 : 00\r\n"
                             "  POSTGAP 00:00:10\r\n"
                             "SESSION 02\r\n"
                             "TRACK 02 mode2/2352\r\n  FLAGS PRE, 4CH junk\r\n  INDEX 01 10:00:00\r\n"
                             "  INDEX 02 99:59:74\r\n");
    ASSERT_TRUE(p.valid()) << int(p.error()) << " line " << p.errorLine();
    ASSERT_EQ(p.tracks().size(), 2u);
    const auto& a = p.tracks()[0];
    EXPECT_EQ(a.sessionNumber, 1u);
    EXPECT_EQ(a.flags, kCueFlagDcp);
    EXPECT_EQ(a.pregap, 150u);
    EXPECT_EQ(a.postgap, 10u);
    EXPECT_EQ(a.startSector, 150u) << "INDEX 00 is ignored, INDEX 01 at 00:02:00";
    const auto& b = p.tracks()[1];
    EXPECT_EQ(b.sessionNumber, 2u);
    EXPECT_EQ(b.mode, CueTrackMode::Mode2);
    EXPECT_EQ(b.flags, kCueFlagPre | kCueFlag4ch);
    EXPECT_EQ(b.startSector, 45000u);
}

TEST(CueSheetParser, TrackBeforeTheFirstMarkerIsSessionOne) {
    CueSheetParser ok = parse(kFile + "TRACK 01 AUDIO\r\nINDEX 01 00:00:00\r\nREM SESSION 02\r\n"
                                      "TRACK 02 MODE2/2352\r\nINDEX 01 05:00:00\r\n");
    ASSERT_TRUE(ok.valid());
    EXPECT_EQ(ok.tracks()[0].sessionNumber, 1u);
    EXPECT_EQ(ok.tracks()[1].sessionNumber, 2u);
    CueSheetParser bad = parse(kFile + "TRACK 01 AUDIO\r\nINDEX 01 00:00:00\r\nREM SESSION 01\r\n");
    EXPECT_EQ(bad.error(), CueParseError::SessionOutOfSequence);
    EXPECT_TRUE(bad.tracks().empty());
}

TEST(CueSheetParser, LaterFileLineReplacesEarlierAndRemFileIsIgnored) {
    CueSheetParser p = parse("FILE \"a.bin\" BINARY\r\nFILE \"b.bin\" MOTOROLA\r\nREM FILE \"c.bin\"\r\n"
                             "TRACK 01 MODE1/2352\r\n");
    ASSERT_TRUE(p.valid());
    EXPECT_EQ(p.fileName(), "b.bin");
}

TEST(CueSheetParser, MalformedSheetsAreInvalid) {
    struct Case { const char* name; std::string text; CueParseError error; std::uint32_t line; };
    const std::string t1 = "TRACK 01 MODE1/2352\r\n";
    const Case cases[] = {
        {"track 02 first", kFile + "TRACK 02 MODE1/2352\r\n", CueParseError::TrackOutOfSequence, 2},
        {"track repeated", kFile + t1 + t1, CueParseError::TrackOutOfSequence, 3},
        {"session 02 first", kFile + "REM SESSION 02\r\n" + t1, CueParseError::SessionOutOfSequence, 2},
        {"session skipped", kFile + "REM SESSION 01\r\n" + t1 + "REM SESSION 03\r\n",
         CueParseError::SessionOutOfSequence, 4},
        {"mode1/2336", kFile + "TRACK 01 MODE1/2336\r\n", CueParseError::BadSectorSize, 2},
        {"mode2/2048", kFile + "TRACK 01 MODE2/2048\r\n", CueParseError::BadSectorSize, 2},
        {"audio/2048", kFile + "TRACK 01 MODE0/2048\r\n", CueParseError::BadSectorSize, 2},
        {"mode without size", kFile + "TRACK 01 MODE1\r\n", CueParseError::BadSectorSize, 2},
        {"cdg", kFile + "TRACK 01 CDG\r\n", CueParseError::BadMode, 2},
        {"track without mode", kFile + "TRACK 01\r\n", CueParseError::BadArguments, 2},
        {"track without number", kFile + "TRACK MODE1/2352\r\n", CueParseError::BadArguments, 2},
        {"60 seconds", kFile + t1 + "INDEX 01 00:60:00\r\n", CueParseError::PositionOutOfRange, 3},
        {"75 frames", kFile + t1 + "INDEX 01 00:00:75\r\n", CueParseError::PositionOutOfRange, 3},
        {"pregap 75 frames", kFile + t1 + "PREGAP 00:00:75\r\n", CueParseError::PositionOutOfRange, 3},
        {"beyond 32 bits", kFile + t1 + "INDEX 01 99999999:00:00\r\n", CueParseError::PositionOutOfRange, 3},
        {"index without position", kFile + t1 + "INDEX 01\r\n", CueParseError::BadArguments, 3},
        {"index 00:00", kFile + t1 + "INDEX 01 00:00\r\n", CueParseError::BadArguments, 3},
        {"index letters", kFile + t1 + "INDEX 01 aa:00:00\r\n", CueParseError::BadArguments, 3},
        {"missing quote", "FILE \"x.bin BINARY\r\n" + t1, CueParseError::MissingQuote, 1},
        {"unquoted name", "FILE x.bin BINARY\r\n" + t1, CueParseError::MissingQuote, 1},
        {"index before track", kFile + "INDEX 01 00:00:00\r\n" + t1, CueParseError::NoCurrentTrack, 2},
        {"flags before track", kFile + "FLAGS DCP\r\n" + t1, CueParseError::NoCurrentTrack, 2},
        {"pregap before track", kFile + "REM PREGAP 00:02:00\r\n" + t1, CueParseError::NoCurrentTrack, 2},
        {"session without number", kFile + "REM SESSION\r\n", CueParseError::BadArguments, 2},
        {"line of 4097", kFile + t1 + "REM " + std::string(4093, 'x') + "\r\n", CueParseError::LineTooLong, 3},
        {"5000 without line end", std::string(5000, 'A'), CueParseError::LineTooLong, 1},
    };
    for (const auto& c : cases) {
        CueSheetParser p = parse(c.text);
        EXPECT_FALSE(p.valid()) << c.name;
        EXPECT_EQ(p.error(), c.error) << c.name;
        EXPECT_EQ(p.errorLine(), c.line) << c.name;
        EXPECT_TRUE(p.tracks().empty()) << c.name;
    }
}

TEST(CueSheetParser, LineOf4096IsAccepted) {
    CueSheetParser p = parse(kFile + "TRACK 01 MODE1/2352\r\nREM " + std::string(4092, 'x') + "\r\n");
    EXPECT_TRUE(p.valid());
    EXPECT_EQ(p.tracks().size(), 1u);
}

TEST(CueSheetParser, BinaryGarbageHasNoFileOrTrack) {
    std::string junk;
    for (int i = 0; i < 20000; ++i) junk.push_back(static_cast<char>((i * 7919 + (i >> 3)) & 0xFF));
    CueSheetParser p = parse(junk);
    // Either an invalid line or nothing usable: never a track list with a file.
    EXPECT_FALSE(p.valid() && p.hasFile() && !p.tracks().empty());
    EXPECT_TRUE(parse("").valid());
    EXPECT_FALSE(parse("").hasFile());
}

TEST(CueSheetWriter, EachProducerWritesItsLineForms) {
    auto track = [](std::uint32_t session, CueTrackMode mode, std::uint32_t start) {
        _CUE_TRACK_INFO t;
        t.sessionNumber = session;
        t.mode = mode;
        t.startSector = start;
        return t;
    };
    const std::vector<_CUE_TRACK_INFO> disc = {track(1, CueTrackMode::Audio, 0),
                                               track(1, CueTrackMode::Audio, 16000),
                                               track(2, CueTrackMode::Mode2, 300000)};
    const std::vector<_CUE_TRACK_INFO> one = {track(1, CueTrackMode::Mode1, 0)};
    const std::vector<_CUE_TRACK_INFO> mode0 = {track(1, CueTrackMode::Mode0, 0), track(1, CueTrackMode::Mode1, 4)};
    const std::vector<_CUE_TRACK_INFO> vcd = {track(1, CueTrackMode::Mode2, 0), track(1, CueTrackMode::Mode2, 1234)};
    struct Case { CueProducer producer; std::string bin; const std::vector<_CUE_TRACK_INFO>* tracks; std::string text; };
    const Case cases[] = {
        {CueProducer::DiscReading, "d.bin", &disc,
         "FILE \"d.bin\" BINARY\r\nREM SESSION 01\r\n   TRACK 01 AUDIO\r\n      INDEX 01 00:00:00\r\n"
         "   TRACK 02 AUDIO\r\n      INDEX 01 03:33:25\r\nREM SESSION 02\r\n   TRACK 03 MODE2/2352\r\n"
         "      INDEX 01 66:40:00\r\n"},
        {CueProducer::DiscReading, "d.bin", &one,
         "FILE \"d.bin\" BINARY\r\n   TRACK 01 MODE1/2352\r\n      INDEX 01 00:00:00\r\n"},
        {CueProducer::DiscReading, "d.bin", &mode0,
         "FILE \"d.bin\" BINARY\r\nREM SESSION 01\r\n   TRACK 01 MODE0/2352\r\n      INDEX 01 00:00:00\r\n"
         "   TRACK 02 MODE1/2352\r\n      INDEX 01 00:00:04\r\n"},
        {CueProducer::ConvertToBin, "/out/My Disc.bin", &disc,
         "FILE \"/out/My Disc.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"},
        {CueProducer::VideoCd, "v.bin", &vcd,
         "FILE \"v.bin\" BINARY\r\n   TRACK 01 MODE2/2352\r\n      INDEX 01 00:00:00\r\n"
         "   TRACK 02 MODE2/2352\r\n      INDEX 01 00:16:34\r\n"},
        {CueProducer::AudioImage, "a.bin", &disc,
         "FILE \"a.bin\" BINARY\r\nREM SESSION 01\r\n   TRACK 01 AUDIO\r\n      INDEX 01 00:00:00\r\n"
         "   TRACK 02 AUDIO\r\n      INDEX 01 03:33:25\r\n   TRACK 03 AUDIO\r\n      INDEX 01 66:40:00\r\n"},
    };
    for (const auto& c : cases) {
        std::string text = FormatCueSheet(c.producer, c.bin, *c.tracks);
        EXPECT_EQ(text, c.text);
        // What we write, we read back with the same tracks.
        CueSheetParser p = parse(text);
        ASSERT_TRUE(p.valid()) << text;
        EXPECT_EQ(p.fileName(), c.bin);
        if (c.producer == CueProducer::ConvertToBin) continue;
        ASSERT_EQ(p.tracks().size(), c.tracks->size());
        for (std::size_t i = 0; i < p.tracks().size(); ++i) {
            EXPECT_EQ(p.tracks()[i].startSector, (*c.tracks)[i].startSector);
            if (c.producer == CueProducer::DiscReading) {
                EXPECT_EQ(p.tracks()[i].mode, (*c.tracks)[i].mode);
                EXPECT_EQ(p.tracks()[i].sessionNumber, (*c.tracks)[i].sessionNumber);
            }
        }
    }
}

TEST(CueSheetWriter, WritesTheFile) {
    TempDir dir;
    ASSERT_TRUE(WriteCueSheet(dir.file("w.cue"), CueProducer::ConvertToBin, "w.bin", {}));
    std::string expected = "FILE \"w.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n";
    EXPECT_EQ(ReadFile(dir.file("w.cue")), Bytes(expected.begin(), expected.end()));
    EXPECT_FALSE(WriteCueSheet(dir.file("no/such/dir/w.cue"), CueProducer::ConvertToBin, "w.bin", {}));
}

TEST(CueSheetParser, CatalogIsrcAndCdTextAreKeptForTheDiscAndEachTrack) {
    CueSheetParser p = parse("CATALOG 0123456789012\r\nPERFORMER \"The Band\"\r\nTITLE \"Live, \"in\" Town\"\r\n" + kFile +
                             "TRACK 01 AUDIO\r\nTITLE \"Opening\"\r\nISRC USABC2400001\r\nINDEX 01 00:00:00\r\n"
                             "TRACK 02 AUDIO\r\nSONGWRITER Someone\r\nINDEX 01 00:10:00\r\n");
    ASSERT_TRUE(p.valid());
    EXPECT_EQ(p.discText().catalog, "0123456789012");
    EXPECT_EQ(p.discText().performer, "The Band");
    EXPECT_EQ(p.discText().title, "Live, \"in\" Town") << "the outer quotes only";
    ASSERT_EQ(p.tracks().size(), 2u);
    EXPECT_EQ(p.tracks()[0].title, "Opening");
    EXPECT_EQ(p.tracks()[0].isrc, "USABC2400001");
    EXPECT_EQ(p.tracks()[1].songwriter, "Someone") << "a word without quotes";
    EXPECT_TRUE(p.tracks()[1].title.empty());
    // An ISRC belongs to a track.
    EXPECT_EQ(parse(kFile + "ISRC USABC2400001\r\n").error(), CueParseError::NoCurrentTrack);
}
