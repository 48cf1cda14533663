// cdrdao TOC files: sheets written here as cdrdao (read-cd, or by hand)
// and libcdio's own test sheets write them, around volumes made by
// genisoimage. The disc they describe opens through the factory, raw and
// logical sectors read back as stored, and damaged sheets are refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>

#include "ConvertBack.h"
#include "TrackImageKit.h"
#include "common/Fixtures.h"
#include "containers/CueAudioTrack.h"
#include "containers/ImageFactory.h"
#include "containers/RawSector.h"
#include "containers/VeltoTOCFile.h"

using namespace orv::containers;
using namespace orv::test;

namespace {

// A volume of a few files, made from the folder src.
Bytes makeIso(const TempDir& dir) {
    return MakeIso(dir.file("src"), dir.file("src.iso"), {{"sub/data.bin", 250000, ""}, {"a.txt", 0, "toc"}});
}

Bytes swapped(Bytes samples) {
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) std::swap(samples[i], samples[i + 1]);
    return samples;
}

Bytes wave(const Bytes& samples) {
    const auto header = WavHeader(static_cast<std::uint32_t>(samples.size()));
    Bytes out(header.begin(), header.end());
    out.insert(out.end(), samples.begin(), samples.end());
    return out;
}

std::string msf(std::uint32_t frames) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u", frames / 4500, frames / 75 % 60, frames % 75);
    return buf;
}

// The tracks and runs of a layout in one line, to compare with what a sheet means.
std::string summary(const DiscLayout& l) {
    std::string s;
    for (const auto& t : l.tracks) {
        s += std::to_string(t.trackNumber) + ":";
        if (t.hasIndex0) s += std::to_string(t.index0) + "-";
        s += std::to_string(t.startSector) + ":" + CueModeName(t.mode) + "/" + std::to_string(t.sectorSize) + " ";
    }
    s += "=" + std::to_string(l.totalSectors) + " |";
    for (const auto& r : l.runs) {
        s += " " + std::to_string(r.discSector) + "+" + std::to_string(r.sectors);
        if (r.zero) {
            s += "z";
            continue;
        }
        s += "@" + std::to_string(r.file) + ":" + std::to_string(r.offset) + "/" + std::to_string(r.stride);
        if (r.swapped) s += "s";
    }
    return s;
}

}  // namespace

TEST(TocImage, DataAndAudioDiscOpensThroughTheFactory) {
    TempDir dir;
    const Bytes iso = makeIso(dir);
    const std::uint32_t data = SectorsOf(iso);
    const Bytes raw = RawSectors(iso, SectorMode::Mode1);
    WriteFile(dir.file("data.bin"), raw);
    const Bytes audio = AudioSectors(200, 0);
    WriteFile(dir.file("audio.cdr"), swapped(audio));  // raw audio files are big-endian
    WriteText(dir.file("disc.toc"),
              "CD_ROM\n"
              "CATALOG \"0123456789012\"\n"
              "CD_TEXT {\n"
              "  LANGUAGE_MAP { 0 : EN 1 : 7 }\n"
              "  LANGUAGE 0 { TITLE \"A \\\"live\\\" \\101lbum\" PERFORMER \"Band\" SIZE_INFO { 0, 1, 255 } }\n"
              "  LANGUAGE 1 { TITLE \"Other\" }\n"
              "}\n"
              "// Track 1\n"
              "TRACK MODE1_RAW\n"
              "NO COPY\n"
              "DATAFILE \"data.bin\" // to the end of the file\n"
              "ZERO 00:02:00 // post-gap\n"
              "\n"
              "TRACK AUDIO\n"
              "COPY\nPRE_EMPHASIS\nFOUR_CHANNEL_AUDIO\n"
              "ISRC \"DEXXX9800001\"\n"
              "CD_TEXT { LANGUAGE 0 { TITLE \"Song\" PERFORMER \"Singer\" SONGWRITER \"Writer\" } }\n"
              "SILENCE 00:02:00\n"
              "START\n"
              "FILE \"audio.cdr\" 0\n"
              "INDEX 00:01:00\n");
    const auto toc = OpenImage<VeltoTOCFile>(dir.file("disc.toc"));
    ASSERT_NE(toc, nullptr);
    ASSERT_TRUE(toc->IsOpen());
    EXPECT_STREQ(toc->ClassName(), "VeltoTOCFile");
    ASSERT_EQ(toc->Tracks().size(), 2u);
    const auto& t1 = toc->Tracks()[0];
    const auto& t2 = toc->Tracks()[1];
    EXPECT_EQ(t1.trackNumber, 1u);
    EXPECT_EQ(t1.mode, CueTrackMode::Mode1);
    EXPECT_EQ(t1.sectorSize, kRaw);
    EXPECT_EQ(t1.startSector, 0u);
    EXPECT_EQ(t1.flags, 0u);
    EXPECT_EQ(t2.trackNumber, 2u);
    EXPECT_EQ(t2.mode, CueTrackMode::Audio);
    EXPECT_TRUE(t2.hasIndex0);
    EXPECT_EQ(t2.index0, data + 150) << "after the post-gap";
    EXPECT_EQ(t2.startSector, data + 300) << "after its own pregap of silence";
    EXPECT_EQ(t1.sessionNumber, 1u);
    EXPECT_EQ(t2.sessionNumber, 1u);
    EXPECT_EQ(t2.flags, kCueFlagDcp | kCueFlagPre | kCueFlag4ch);
    EXPECT_EQ(t2.isrc, "DEXXX9800001");
    EXPECT_EQ(t2.title, "Song");
    EXPECT_EQ(t2.performer, "Singer");
    EXPECT_EQ(t2.songwriter, "Writer");
    EXPECT_EQ(toc->DiscText().catalog, "0123456789012");
    EXPECT_EQ(toc->DiscText().title, "A \"live\" Album") << "language 0, escapes read";
    EXPECT_EQ(toc->DiscText().performer, "Band");
    EXPECT_EQ(toc->TotalSectors(), data + 300 + 200);

    EXPECT_EQ(ReadLogical(*toc, 0, iso.size()), iso);
    EXPECT_EQ(RawAt(*toc, 17), SectorOf(raw, 17));
    EXPECT_EQ(RawAt(*toc, data - 1), SectorOf(raw, data - 1));
    Bytes empty(kRaw, 0);
    WriteSectorHeader(empty.data(), data + 20, SectorMode::Mode1);
    EncodeSector(empty.data(), SectorMode::Mode1);
    EXPECT_EQ(RawAt(*toc, data + 20), empty) << "the post-gap is an empty Mode 1 sector";
    EXPECT_EQ(RawAt(*toc, data + 200), Bytes(kRaw, 0)) << "the pregap is silence";
    EXPECT_EQ(RawAt(*toc, data + 300 + 7), SectorOf(audio, 7)) << "samples in the disc's byte order";
    Bytes past(kRaw);
    EXPECT_FALSE(toc->ReadRawSector(toc->TotalSectors(), past.data()));
    ExpectConvertsToTheSameSectors(dir.file("disc.toc"));
}

TEST(TocImage, EveryStoredSectorSizeOpens) {
    TempDir dir;
    const Bytes iso = makeIso(dir);
    const std::uint32_t n = SectorsOf(iso);
    struct Case {
        const char* mode;
        SectorMode sectorMode;
        std::size_t skip, keep, extra;  // of each raw sector in the file
        CueTrackMode trackMode;
        bool wholeRaw;  // the container rebuilds the raw sector
    };
    const Case cases[] = {
        {"MODE1", SectorMode::Mode1, 16, 2048, 0, CueTrackMode::Mode1, true},
        {"MODE1_RAW RW", SectorMode::Mode1, 0, kRaw, 96, CueTrackMode::Mode1, true},
        {"MODE2", SectorMode::Mode2Form1, 16, 2336, 0, CueTrackMode::Mode2, true},
        {"MODE2_FORM_MIX", SectorMode::Mode2Form1, 16, 2336, 0, CueTrackMode::Mode2, true},
        {"MODE2_RAW RW_RAW", SectorMode::Mode2Form1, 0, kRaw, 96, CueTrackMode::Mode2, true},
        // Form 1 user data alone: the sector is made whole again, subheader and codes.
        {"MODE2_FORM1", SectorMode::Mode2Form1, 24, 2048, 0, CueTrackMode::Mode2, true},
    };
    bool byteLength = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const Bytes raw = RawSectors(iso, c.sectorMode);
        Bytes file(100, 0xEE);  // skipped by the byte offset
        const Bytes stored = StoredSectors(raw, c.skip, c.keep, c.extra);
        file.insert(file.end(), stored.begin(), stored.end());
        file.insert(file.end(), 5000, 0xEE);  // beyond the given length
        WriteFile(dir.file("track.img"), file);
        // The length as minute:second:frame, or in bytes.
        const std::string length = (byteLength = !byteLength) ? std::to_string(stored.size()) : msf(n);
        WriteText(dir.file("data.toc"), std::string("CD_ROM_XA\nTRACK ") + c.mode + "\nDATAFILE \"track.img\" #100 " +
                                            length + "\n");
        const auto toc = OpenImage<VeltoTOCFile>(dir.file("data.toc"));
        ASSERT_TRUE(toc && toc->IsOpen());
        ASSERT_EQ(toc->Tracks().size(), 1u);
        EXPECT_EQ(toc->Tracks()[0].mode, c.trackMode);
        EXPECT_EQ(toc->Tracks()[0].sectorSize, c.keep);
        EXPECT_EQ(toc->TotalSectors(), n);
        EXPECT_EQ(ReadLogical(*toc, 0, iso.size()), iso);
        if (!c.wholeRaw) continue;
        for (std::uint32_t s : {0u, 16u, n - 1}) EXPECT_EQ(RawAt(*toc, s), SectorOf(raw, s)) << "sector " << s;
    }
}

TEST(TocImage, AudioTracksOfPiecesWaveFilesAndByteOrders) {
    TempDir dir;
    const Bytes iso = makeIso(dir);
    const std::uint32_t d = SectorsOf(iso);
    WriteFile(dir.file("data.iso"), iso);
    Bytes song = AudioSectors(11, 0x11);
    song.resize(10 * kRaw + kRaw / 2);  // ten sectors and a half
    WriteFile(dir.file("Song.WAV"), wave(song));
    const Bytes be = AudioSectors(6, 0x22), le = AudioSectors(6, 0x33);
    WriteFile(dir.file("be.cdr"), swapped(be));
    WriteFile(dir.file("le.cdr"), le);
    WriteText(dir.file("pieces.toc"),
              "CD_ROM\nFIRST_TRACK_NO 5\n"
              "TRACK MODE1\nDATAFILE \"data.iso\"\n"
              "TRACK AUDIO\nFILE \"Song.WAV\" 0\n"
              "TRACK AUDIO\nTWO_CHANNEL_AUDIO\n"
              "PREGAP 00:00:05\n"
              "FILE \"be.cdr\" 00:00:02 00:00:03\n"   // its sectors 2 to 4
              "SILENCE 1176\n"                       // two sectors of samples
              "AUDIOFILE \"le.cdr\" SWAP #2352 588\n"  // from its sector 2 to the end
              "END 00:00:08\n");
    const auto toc = OpenImage<VeltoTOCFile>(dir.file("pieces.toc"));
    ASSERT_TRUE(toc && toc->IsOpen());
    ASSERT_EQ(toc->Tracks().size(), 3u);
    EXPECT_EQ(toc->Tracks()[0].trackNumber, 5u);
    EXPECT_EQ(toc->Tracks()[1].trackNumber, 6u);
    EXPECT_EQ(toc->Tracks()[1].startSector, d);
    EXPECT_FALSE(toc->Tracks()[1].hasIndex0);
    EXPECT_EQ(toc->Tracks()[2].trackNumber, 7u);
    EXPECT_EQ(toc->Tracks()[2].index0, d + 11) << "the half sector ends track 6";
    EXPECT_EQ(toc->Tracks()[2].startSector, d + 16);
    EXPECT_EQ(toc->TotalSectors(), d + 16 + 3 + 2 + 4);
    EXPECT_EQ(ReadLogical(*toc, 0, iso.size()), iso);

    EXPECT_EQ(RawAt(*toc, d + 3), SectorOf(song, 3)) << "samples, not the WAV header";
    Bytes last(song.begin() + 10 * kRaw, song.end());
    last.resize(kRaw, 0);
    EXPECT_EQ(RawAt(*toc, d + 10), last) << "silence after the last sample";
    EXPECT_EQ(RawAt(*toc, d + 12), Bytes(kRaw, 0)) << "PREGAP";
    EXPECT_EQ(RawAt(*toc, d + 16), SectorOf(be, 2)) << "big-endian samples come back in the disc's order";
    EXPECT_EQ(RawAt(*toc, d + 18), SectorOf(be, 4));
    EXPECT_EQ(RawAt(*toc, d + 20), Bytes(kRaw, 0)) << "SILENCE";
    EXPECT_EQ(RawAt(*toc, d + 21), SectorOf(le, 2)) << "SWAP: stored as the disc holds them";
    EXPECT_EQ(RawAt(*toc, d + 24), SectorOf(le, 5));
}

TEST(TocImage, SheetsMeanTheDiscsTheyDescribe) {
    // File lengths the sheets are read against.
    const std::map<std::string, std::uint64_t> lengths = {
        {"vcd.bin", 2000 * 2336}, {"cdda.bin", 40 * kRaw}, {"a.cdr", 40 * kRaw}, {"d.img", 16 + 10 * 2144},
        {"x.wav", 3 * kRaw}};
    const TocFileLength fileLength = [&](const std::string& name, bool, std::string&) -> std::optional<std::uint64_t> {
        auto it = lengths.find(name);
        if (it == lengths.end()) return std::nullopt;
        return it->second;
    };
    struct Case {
        const char* what;
        const char* sheet;
        const char* layout;
    };
    const Case cases[] = {
        {"libcdio's Video CD sheet: FILE in data tracks, positions in their own sectors",
         "// Video CD\n\nCD_ROM_XA\n\nTRACK MODE1 // ISO filesystem\nFILE \"vcd.bin\" 00:00:00 00:13:57\n\n"
         "TRACK MODE2_FORM_MIX // XA track\nPREGAP 0:2:0\nFILE \"vcd.bin\" 00:20:71 00:00:00\n",
         "1:0:MODE1/2048 2:1032-1182:MODE2/2336 =1611 | 0+1032@0:0/2048 1032+150z 1182+429@0:3669856/2336"},
        {"libcdio's audio sheet: a language block outside CD_TEXT, tabs, a zero length",
         "// comment\nLANGUAGE 0 {\n  TITLE \"Join us\"\n  PERFORMER \"RMS\"\n}\nCATALOG \"0000010271955\"\nCD_DA\n\n"
         "TRACK\t  AUDIO\nFILE \"cdda.bin\"   00:00:00 00:00:00\n",
         "1:0:AUDIO/2352 =40 | 0+40@0:0/2352s"},
        {"the first track's pregap lies before sector 0; START places INDEX 01",
         "CD_DA\nTRACK AUDIO\nFILE \"a.cdr\" 0\nSTART 00:00:10\nTRACK AUDIO\nPREGAP 00:00:03\n"
         "FILE \"a.cdr\" 00:00:02\nTRACK AUDIO\nFILE \"x.wav\" 0 1000\n",
         "1:0:AUDIO/2352 2:30-33:AUDIO/2352 3:71:AUDIO/2352 =73 | 0+30@0:23520/2352s 30+3z 33+38@0:4704/2352s "
         "71+2@1:0/2352"},
        {"sub-channel data, a byte offset, ZERO of another mode and in bytes",
         "CD_ROM\nTRACK MODE1 RW\nDATAFILE \"d.img\" #16 00:00:10\nZERO MODE1_RAW RW 4896\nZERO 4288\n",
         "1:0:MODE1/2048 =14 | 0+10@0:16/2144 10+2z 12+2z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiscLayout layout;
        std::string error;
        ASSERT_TRUE(ParseTocSheet(c.sheet, fileLength, layout, error)) << error;
        EXPECT_EQ(summary(layout), c.layout);
    }
    DiscLayout layout;
    std::string error;
    ASSERT_TRUE(ParseTocSheet(cases[1].sheet, fileLength, layout, error));
    EXPECT_EQ(layout.text.title, "Join us");
    EXPECT_EQ(layout.text.performer, "RMS");
    EXPECT_EQ(layout.text.catalog, "0000010271955");
}

TEST(TocImage, DamagedSheetsAreRefusedWithAReason) {
    TempDir dir;
    WriteFile(dir.file("a.bin"), Bytes(40 * kRaw, 1));
    WriteFile(dir.file("s.wav"), wave(Bytes(2 * kRaw, 2)));
    WriteFile(dir.file("n.wav"), Bytes(3000, 3));
    WriteFile(dir.file("p.mp3"), Bytes(3000, 4));
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "TRACK AUDIO\nFILE \"a.bin\" 0 00:00:01\n";
    const std::string huge = "// " + std::string(kMaxTocSheetBytes, 'x') + "\nTRACK AUDIO\nFILE \"a.bin\" 0\n";
    struct Case {
        std::string sheet;
        const char* reason;  // a part of the reason given
    };
    const Case cases[] = {
        {"CD_DA\n", "no track"},
        {"{ }\n", "word was expected"},
        {"TRACK AUDIO\nFILE \"a.bin\" 0\nBOGUS\n", "unknown word"},
        {"TRACK MODE3\nFILE \"a.bin\" 0\n", "no known mode"},
        {"TRACK MODE2_FORM2\nDATAFILE \"a.bin\"\n", "2,324"},
        {"TRACK AUDIO\nFILE \"gone.bin\" 0\n", "missing"},
        {"TRACK AUDIO\nFIFO \"/tmp/f\" 00:01:00\n", "FIFO"},
        {"TRACK AUDIO\nFILE \"-\" 0\n", "standard input"},
        {"TRACK AUDIO\nFILE \"a.bin\" 00:60:00\n", "out of range"},
        {"TRACK AUDIO\nFILE \"a.bin\" 0:0\n", "minute:second:frame"},
        {"CATALOG \"012345678901\"\nTRACK AUDIO\nFILE \"a.bin\" 0\n", "13 digits"},
        {"TRACK AUDIO\nFILE \"a.bin 0\n", "does not end on its line"},
        {"CD_TEXT { LANGUAGE 0 { TITLE \"x\" }\nTRACK AUDIO\nFILE \"a.bin\" 0\n", "CD_TEXT"},
        {"CD_TEXT { LANGUAGE 0 { TITLE \"x\" ", "not closed"},
        {"CD_TEXT { LANGUAGE 0 { SIZE_INFO { 1, 2, \"x\" } } }\nTRACK AUDIO\nFILE \"a.bin\" 0\n", "not closed"},
        {"CD_TEXT { LANGUAGE 8 { } }\nTRACK AUDIO\nFILE \"a.bin\" 0\n", "0 to 7"},
        {"TRACK AUDIO\nFILE \"a.bin\" 0\nSTART 00:01:00\n", "START"},
        {"TRACK AUDIO\nSILENCE 00:00:10\nSTART\nPREGAP 00:00:02\nFILE \"a.bin\" 0\n", "PREGAP"},
        {"TRACK MODE1_RAW\nDATAFILE \"a.bin\" #999999\n", "beyond the end"},
        {"TRACK MODE1_RAW\nDATAFILE \"a.bin\" 00:10:00\n", "past the end"},
        {"TRACK AUDIO\nFILE \"a.bin\" 00:01:00\n", "beyond the end"},
        {"TRACK AUDIO\nSILENCE 99999999999999999999\n", "too large"},
        {"TRACK AUDIO\nSILENCE 5000:00:00\nTRACK AUDIO\nSILENCE 2000:00:00\nFILE \"a.bin\" 0\n", "any disc"},
        {hundred, "more than 99"},
        {"FIRST_TRACK_NO 99\nTRACK AUDIO\nFILE \"a.bin\" 0\nTRACK AUDIO\nFILE \"a.bin\" 0\n", "pass 99"},
        {"TRACK AUDIO\nFILE \"a.bin\" 0 100\nFILE \"a.bin\" 0\n", "inside a sector"},
        {"TRACK AUDIO\nFILE \"s.wav\" SWAP 0\n", "WAV"},
        {"TRACK AUDIO\nFILE \"n.wav\" 0\n", "no WAV file"},
        {"TRACK AUDIO\nFILE \"p.mp3\" 0\n", "compressed"},
        {"TRACK AUDIO RW\nFILE \"a.bin\" 0\n", "sub-channel"},
        {"TRACK MODE1\nSILENCE 00:00:10\n", "SILENCE"},
        {"TRACK AUDIO\nFILE \"a.bin\" 0\nCATALOG \"0123456789012\"\n", "before the first track"},
        {"TRACK AUDIO\nTRACK AUDIO\nFILE \"a.bin\" 0\n", "holds no data"},
        {"TRACK AUDIO\nPREGAP 00:00:00\nFILE \"a.bin\" 0\n", "no length"},
        {"TRACK AUDIO\nISRC \"bad\"\nFILE \"a.bin\" 0\n", "ISRC"},
        {"TRACK AUDIO\nNO\nFILE \"a.bin\" 0\n", "NO is followed"},
        {"TRACK AUDIO\nSILENCE 00:00:10\n", "no data file"},
        {huge, "1 MiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet.substr(0, 120));
        WriteText(dir.file("bad.toc"), c.sheet);
        VeltoTOCFile toc;
        ExpectRefused(toc, dir.file("bad.toc"), c.reason);
        EXPECT_TRUE(toc.Parts().empty());
    }
}

TEST(TocImage, TrackListMatchesCdInfo) {
    TempDir dir;
    const Bytes iso = makeIso(dir);
    const std::uint32_t d = SectorsOf(iso);
    // One file of 2,352-byte sectors for the whole disc, as cdrdao read-cd
    // writes it; file positions that are also disc positions, which is how
    // libcdio reads them. Names are absolute: cd-info opens them as written.
    Bytes disc = RawSectors(iso, SectorMode::Mode1);
    const Bytes audio = AudioSectors(300, 0x44);
    disc.insert(disc.end(), audio.begin(), audio.end());
    WriteFile(dir.file("disc.bin"), disc);
    const std::string bin = "\"" + dir.file("disc.bin") + "\"";
    WriteText(dir.file("disc.toc"), "CD_ROM\n// Track 1\nTRACK MODE1_RAW\nNO COPY\nFILE " + bin + " 00:00:00 " + msf(d) +
                                        "\n// Track 2\nTRACK AUDIO\nCOPY\nFILE " + bin + " " + msf(d) +
                                        " 00:02:00\n// Track 3\nTRACK AUDIO\nFILE " + bin + " " + msf(d + 150) +
                                        " 00:02:00\nSTART 00:00:30\n");
    const std::vector<CdInfoTrack> theirs = CdInfoTracks("--toc-file", dir.file("disc.toc"));
    if (theirs.empty()) GTEST_SKIP() << "cd-info is missing or cannot read the sheet";
    const auto toc = OpenImage<VeltoTOCFile>(dir.file("disc.toc"));
    ASSERT_TRUE(toc && toc->IsOpen());
    ASSERT_EQ(toc->Tracks().size(), 3u);
    ASSERT_GE(theirs.size(), toc->Tracks().size());
    for (std::size_t i = 0; i < toc->Tracks().size(); ++i) {
        const auto& ours = toc->Tracks()[i];
        SCOPED_TRACE(ours.trackNumber);
        EXPECT_EQ(theirs[i].number, ours.trackNumber);
        EXPECT_EQ(theirs[i].lsn, ours.startSector);
        EXPECT_EQ(theirs[i].type == "audio", ours.mode == CueTrackMode::Audio) << theirs[i].type;
    }
    EXPECT_EQ(toc->Tracks()[2].startSector, d + 180);
    EXPECT_EQ(ReadLogical(*toc, 0, iso.size()), iso);
}
