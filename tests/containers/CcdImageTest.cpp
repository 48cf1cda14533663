// CloneCD images (CCD, IMG and optionally SUB) written here as CloneCD lays
// them out: volumes made by genisoimage as data tracks, with audio after
// them, open through the factory; damaged descriptions are refused with a
// reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "ConvertBack.h"
#include "TrackImageKit.h"
#include "common/Fixtures.h"
#include "containers/ImageFactory.h"
#include "containers/RawSector.h"
#include "containers/VeltoCCDFile.h"
#include "isodoc/VeltoISOControl.h"

using namespace orv::containers;
using namespace orv::test;

namespace {

// --- A writer of CCD files -------------------------------------------------

struct CcdTrackPlan {
    int number = 1;
    int session = 1;
    bool data = true;
    std::int64_t plba = 0;
    int mode = -1;               // the [TRACK] MODE line; -1 leaves it out
    std::int64_t index0 = -1;    // counted from the session's first stored sector
    std::int64_t index1 = -1;
};

struct CcdPlan {
    CcdPlan(std::vector<CcdTrackPlan> list, std::map<int, std::int64_t> ends)
        : tracks(std::move(list)), leadOuts(std::move(ends)) {}
    std::vector<CcdTrackPlan> tracks;
    std::map<int, std::int64_t> leadOuts;  // by session
    bool trackSections = true;
    std::string discExtra;                 // more [Disc] lines
};

std::string msfFields(std::int64_t lba) {
    const std::int64_t f = lba + 150;
    return "PMin=" + std::to_string(f / 4500) + "\r\nPSec=" + std::to_string(f / 75 % 60) + "\r\nPFrame=" +
           std::to_string(f % 75) + "\r\nPLBA=" + std::to_string(lba) + "\r\n";
}

std::string entry(int& n, int session, int point, int adr, int control, std::int64_t lba, int pmin = -1) {
    char head[160];
    std::snprintf(head, sizeof head,
                  "[Entry %d]\r\nSession=%d\r\nPoint=0x%02x\r\nADR=0x%02x\r\nControl=0x%02x\r\nTrackNo=0\r\n"
                  "AMin=0\r\nASec=0\r\nAFrame=0\r\nALBA=-150\r\nZero=0\r\n",
                  n++, session, point, adr, control);
    if (pmin >= 0) return head + ("PMin=" + std::to_string(pmin) + "\r\nPSec=0\r\nPFrame=0\r\nPLBA=" +
                                  std::to_string(pmin * 4500 - 150) + "\r\n");
    return head + msfFields(lba);
}

std::string writeCcd(const CcdPlan& plan) {
    std::string body;
    int n = 0;
    for (const auto& [session, leadOut] : plan.leadOuts) {
        int first = 99, last = 1;
        for (const auto& t : plan.tracks)
            if (t.session == session) first = std::min(first, t.number), last = std::max(last, t.number);
        body += entry(n, session, 0xA0, 1, 4, 0, first) + entry(n, session, 0xA1, 1, 4, 0, last) +
                entry(n, session, 0xA2, 1, 4, leadOut);
        if (plan.leadOuts.size() > 1) body += entry(n, session, 0xB0, 5, 4, 0, 0);  // a pointer to the next session
        for (const auto& t : plan.tracks)
            if (t.session == session) body += entry(n, session, t.number, 1, t.data ? 4 : 0, t.plba);
    }
    std::string text = "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=" + std::to_string(n) + "\r\nSessions=" +
                       std::to_string(plan.leadOuts.size()) + "\r\nDataTracksScrambled=0\r\nCDTextLength=0\r\n" +
                       plan.discExtra;
    for (const auto& [session, leadOut] : plan.leadOuts)
        text += "[Session " + std::to_string(session) + "]\r\nPreGapMode=1\r\nPreGapSubC=0\r\n";
    text += body;
    if (!plan.trackSections) return text;
    for (const auto& t : plan.tracks) {
        text += "[TRACK " + std::to_string(t.number) + "]\r\n";
        if (t.mode >= 0) text += "MODE=" + std::to_string(t.mode) + "\r\n";
        if (t.index0 >= 0) text += "INDEX 0=" + std::to_string(t.index0) + "\r\n";
        if (t.index1 >= 0) text += "INDEX 1=" + std::to_string(t.index1) + "\r\n";
    }
    return text;
}

}  // namespace

// A data track, the audio track's pregap and the audio track, all in the
// IMG from LBA 0; the mode comes from the MODE line or the sector headers.
TEST(CcdImage, DataAndAudioTracksOpenThroughTheFactory) {
    if (!HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage is missing";
    struct Case {
        const char* what;
        SectorMode dataMode;
        int modeLine;        // -1: no MODE line
        bool trackSections;
        bool sub;            // a SUB file beside the IMG
        const char* imgName;
    };
    const Case cases[] = {
        {"Mode 1 with MODE lines and a SUB", SectorMode::Mode1, 1, true, true, "disc.img"},
        {"Mode 2 named by its MODE line", SectorMode::Mode2Form1, 2, true, false, "disc.img"},
        {"Mode 2 known by its headers", SectorMode::Mode2Form1, -1, true, false, "disc.img"},
        {"no [TRACK] sections, an IMG named in capitals", SectorMode::Mode1, -1, false, false, "DISC.IMG"},
    };
    TempDir dir;
    const Bytes iso = MakeOneFileIso(dir, "data");
    const std::uint32_t n = SectorsOf(iso);
    const Bytes audio = AudioSectors(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes dataRaw = RawSectors(iso, c.dataMode, 0);
        Bytes img = dataRaw;
        Append(img, Bytes(150 * kRaw, 0));  // the audio track's pregap
        Append(img, audio);
        for (const char* name : {"disc.img", "DISC.IMG", "disc.sub"}) std::remove(dir.file(name).c_str());
        WriteFile(dir.file(c.imgName), img);
        if (c.sub) WriteFile(dir.file("disc.sub"), Bytes((n + 450) * 96, 0xFF));
        CcdPlan plan{{{1, 1, true, 0, c.modeLine, -1, 0}, {2, 1, false, n + 150, c.modeLine < 0 ? -1 : 0, n, n + 150}},
                     {{1, n + 450}}};
        plan.trackSections = c.trackSections;
        WriteText(dir.file("disc.ccd"), writeCcd(plan));

        auto f = OpenImage(dir.file("disc.ccd"), "VeltoCCDFile");
        ASSERT_TRUE(f && f->IsOpen());
        ASSERT_EQ(f->Tracks().size(), 2u);
        const auto& t = f->Tracks();
        EXPECT_EQ(t[0].mode, c.dataMode == SectorMode::Mode1 ? CueTrackMode::Mode1 : CueTrackMode::Mode2);
        EXPECT_EQ(t[0].startSector, 0u);
        EXPECT_EQ(t[1].trackNumber, 2u);
        EXPECT_EQ(t[1].mode, CueTrackMode::Audio);
        EXPECT_EQ(t[1].startSector, n + 150);
        EXPECT_EQ(t[1].hasIndex0, c.trackSections);
        if (c.trackSections) {
            EXPECT_EQ(t[1].index0, n);
        }
        EXPECT_EQ(f->TotalSectors(), n + 450);
        EXPECT_EQ(ReadLogical(*f, 16 * 2048, iso.size() - 16 * 2048), Slice(iso, 16 * 2048, iso.size() - 16 * 2048));
        EXPECT_EQ(RawAt(*f, 20), Slice(dataRaw, 20 * kRaw, kRaw));
        EXPECT_EQ(RawAt(*f, n + 150 + 7), Slice(audio, 7 * kRaw, kRaw));
        f->Close();
        ExpectFile(dir.file("disc.ccd"), "data.bin", ReadFile(dir.file("data-src/sub/data.bin")));
        ExpectConvertsToTheSameSectors(dir.file("disc.ccd"));
    }
}

// The IMG holds the first session up to its lead-out, then the second from
// its first track's pregap: the lead-out and lead-in between are not
// stored. The second session's volume lies at its real address and opens by
// default, with or without the [TRACK] sections that give the pregap.
TEST(CcdImage, SecondSessionFollowsTheFirstInTheImg) {
    if (!HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage is missing";
    TempDir dir;
    const auto [first, second, n1, start2, n2] = MakeTwoSessionIsos(dir);
    Bytes img = RawSectors(first, SectorMode::Mode1, 0);
    Append(img, Bytes(150 * kRaw, 0));
    const std::size_t second2 = img.size();
    Append(img, RawSectors(second, SectorMode::Mode1, start2));
    WriteFile(dir.file("multi.img"), img);
    for (bool trackSections : {true, false}) {
        SCOPED_TRACE(trackSections ? "with [TRACK] sections" : "without [TRACK] sections");
        CcdPlan plan{{{1, 1, true, 0, 1, -1, 0}, {2, 2, true, start2, 1, 0, 150}},
                     {{1, n1}, {2, start2 + n2}}};
        plan.trackSections = trackSections;
        WriteText(dir.file("multi.ccd"), writeCcd(plan));

        auto f = OpenImage(dir.file("multi.ccd"), "VeltoCCDFile");
        ASSERT_TRUE(f && f->IsOpen());
        ASSERT_EQ(f->Tracks().size(), 2u);
        EXPECT_EQ(f->Tracks()[1].startSector, start2);
        EXPECT_EQ(f->Tracks()[1].sessionNumber, 2u);
        EXPECT_TRUE(f->Tracks()[1].hasIndex0);
        EXPECT_EQ(f->Tracks()[1].index0, start2 - 150);
        EXPECT_EQ(f->ChosenSession(), 2u);
        EXPECT_EQ(f->TotalSectors(), start2 + n2);
        EXPECT_EQ(ReadLogical(*f, 16 * 2048, 2048), Slice(second, 16 * 2048, 2048));
        EXPECT_EQ(ReadLogical(*f, (start2 + 20) * std::uint64_t(2048), 2048), Slice(second, 20 * 2048, 2048));
        EXPECT_EQ(RawAt(*f, start2 + 20), Slice(img, second2 + 20 * kRaw, kRaw));
        EXPECT_EQ(RawAt(*f, n1 - 1), Slice(img, (n1 - 1) * kRaw, kRaw));
        f->Close();
        ExpectFile(dir.file("multi.ccd"), "two.bin", ReadFile(dir.file("two-src/sub/two.bin")));
        ExpectFile(dir.file("multi.ccd"), "one.bin", ReadFile(dir.file("one-src/sub/one.bin")));
        ExpectConvertsToTheSameSectors(dir.file("multi.ccd"));
    }
}

// Damaged descriptions are refused with a reason.
TEST(CcdImage, DamagedDescriptionsAreRefused) {
    CcdPlan plan{{{1, 1, true, 0, 1, -1, 0}, {2, 1, false, 100, 0, 50, 100}},
                 {{1, 200}}};
    const std::string good = writeCcd(plan);
    auto replace = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    auto withPlan = [&](auto change) {
        CcdPlan s = plan;
        change(s);
        return writeCcd(s);
    };
    std::string manySections = good;
    for (std::size_t i = 0; i < kMaxCcdSections; ++i) manySections += "[Other]\r\n";
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    };
    const Case cases[] = {
        {"no [CloneCD] section", replace("[CloneCD]", "[Clone]"), "no [CloneCD] section"},
        {"scrambled data", replace("DataTracksScrambled=0", "DataTracksScrambled=1"), "scrambled"},
        {"a bad number", replace("PLBA=100", "PLBA=1OO"), "\"PLBA\" has a bad value"},
        {"a number out of range", replace("Session=1", "Session=300"), "\"Session\" has a bad value"},
        {"an unclosed header", replace("[Disc]", "[Disc"), "malformed section header"},
        {"track 0 section", replace("[TRACK 1]", "[TRACK 0]"), "track number out of range"},
        {"no track", withPlan([](CcdPlan& s) { s.tracks.clear(); }), "no track"},
        {"a track twice", replace("Point=0x02", "Point=0x01"), "listed twice"},
        {"sessions out of order", withPlan([](CcdPlan& s) { s.tracks[1].session = 3, s.leadOuts[3] = 300; }),
         "not numbered in order"},
        {"no lead-out", replace("Point=0xa2", "Point=0xa3"), "no lead-out"},
        {"lead-out before the last track", replace("PLBA=200", "PLBA=90"), "ends before its last track"},
        {"second session inside the first",
         withPlan([](CcdPlan& s) { s.tracks[1].session = 2, s.leadOuts[1] = 150, s.leadOuts[2] = 300; }),
         "starts before the session it follows ends"},
        {"first track not at 0", replace("PLBA=0\r\n", "PLBA=10\r\n"), "does not start the disc"},
        {"a track before the disc", replace("PLBA=100", "PLBA=-100"), "lies off the disc"},
        {"too many sections", manySections, "too many sections"},
        {"larger than 1 MiB", good + std::string(kMaxCcdBytes, ';'), "larger than 1 MiB"},
    };
    TempDir dir;
    WriteFile(dir.file("bad.img"), Bytes(200 * kRaw, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(dir.file("bad.ccd"), c.text);
        VeltoCCDFile f;
        ExpectRefused(f, dir.file("bad.ccd"), c.reason);
    }
    // Undamaged, its layout is taken (it holds no volume to open); without its IMG it is refused by name.
    WriteText(dir.file("bad.ccd"), good);
    ExpectMissingDataFileNamed<VeltoCCDFile>(dir, "bad.ccd", "bad.img");
}

// The catalog number, ISRC codes and CD-TEXT are kept; malformed codes are dropped.
TEST(CcdImage, CatalogIsrcAndCdTextAreKept) {
    CcdPlan plan{{{1, 1, false, 0, 0, -1, 0}, {2, 1, false, 100, 0, 98, 100}},
                 {{1, 200}}};
    plan.discExtra = "CATALOG=0123456789012\r\n";
    std::string text = writeCcd(plan);
    // Titles "Album", "One", "Two" over two packs; performers "Band", then
    // TAB for "the same" twice; a pack of another block is ignored.
    text.insert(text.find("[Session 1]"),
                "[CDText]\r\nEntries=4\r\n"
                "Entry 0=80 00 00 00 41 6c 62 75 6d 00 4f 6e 65 00 54 77\r\n"
                "Entry 1=80 02 01 02 6f 00 00 00 00 00 00 00 00 00 00 00\r\n"
                "Entry 2=81 00 02 00 42 61 6e 64 00 09 00 09 00 00 00 00\r\n"
                "Entry 3=80 00 03 10 58 58 58 00 00 00 00 00 00 00 00 00\r\n");
    text.insert(text.find("[TRACK 2]\r\n") + 11, "ISRC=USABC0412345\r\n");
    text.insert(text.find("[TRACK 1]\r\n") + 11, "ISRC=bad\r\n");
    DiscLayout layout;
    std::string error;
    ASSERT_TRUE(ParseCcdDescription(text, "x.img", nullptr, layout, error)) << error;
    EXPECT_EQ(layout.text.catalog, "0123456789012");
    ASSERT_EQ(layout.tracks.size(), 2u);
    EXPECT_EQ(layout.tracks[0].isrc, "");
    EXPECT_EQ(layout.tracks[1].isrc, "USABC0412345");
    EXPECT_EQ(layout.tracks[1].index0, 98u);
    EXPECT_EQ(layout.text.title, "Album");
    EXPECT_EQ(layout.text.performer, "Band");
    EXPECT_EQ(layout.tracks[0].title, "One");
    EXPECT_EQ(layout.tracks[1].title, "Two");
    EXPECT_EQ(layout.tracks[1].performer, "Band");
    ASSERT_EQ(layout.runs.size(), 1u);
    EXPECT_EQ(layout.runs[0].sectors, 200u);
}
