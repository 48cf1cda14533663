// Alcohol images (MDS and MDF) written here byte by byte as Alcohol lays them
// out: volumes made by genisoimage as data tracks, with audio after them,
// open through the factory; damaged descriptions are refused with a reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "ConvertBack.h"
#include "TrackImageKit.h"
#include "common/Fixtures.h"
#include "containers/ImageFactory.h"
#include "containers/RawSector.h"
#include "containers/VeltoMDSFile.h"
#include "isodoc/VeltoISOControl.h"

using namespace orv::containers;
using namespace orv::test;

namespace {

// --- A writer of MDS files -------------------------------------------------
// Header of 0x58 bytes, the session blocks (24 bytes), each session's entry
// blocks (80 bytes: A0, A1, A2, then the tracks), an 8-byte pregap/length
// block per track, one footer (16 bytes) and the data file's name.

struct MdsTrackPlan {
    std::uint8_t number = 1;
    std::uint8_t mode = 0xAA;  // 0xA9 audio, 0xAA Mode 1, 0xAC Mode 2 Form 1
    std::uint8_t subchannel = 0;
    std::uint16_t sectorSize = kRaw;
    std::uint32_t start = 0;   // INDEX 01
    std::uint64_t offset = 0;  // in the MDF
    std::uint32_t pregap = 0;
    std::uint32_t length = 0;
};

struct MdsPlan {
    std::vector<std::vector<MdsTrackPlan>> sessions;
    std::string fileName = "*.mdf";
    bool wideName = false;
};

struct MdsFile {
    Bytes bytes;
    std::vector<std::size_t> trackEntries;  // where each track's entry block lies
    std::vector<std::size_t> extraBlocks;
    std::size_t footer = 0;
};

void put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}
void put64(Bytes& b, std::size_t at, std::uint64_t v) {
    put32(b, at, static_cast<std::uint32_t>(v));
    put32(b, at + 4, static_cast<std::uint32_t>(v >> 32));
}
void putMsf(Bytes& b, std::size_t at, std::uint32_t lba) {
    const std::uint32_t f = lba + 150;
    b[at] = static_cast<std::uint8_t>(f / 4500);
    b[at + 1] = static_cast<std::uint8_t>(f / 75 % 60);
    b[at + 2] = static_cast<std::uint8_t>(f % 75);
}

MdsFile writeMds(const MdsPlan& plan) {
    MdsFile out;
    const std::size_t sessions = plan.sessions.size();
    std::size_t entries = 0, tracks = 0;
    for (const auto& s : plan.sessions) entries += 3 + s.size(), tracks += s.size();
    const std::size_t entryAt = 0x58 + sessions * 24, extraAt = entryAt + entries * 80;
    out.footer = extraAt + tracks * 8;
    const std::size_t nameAt = out.footer + 16;
    Bytes& b = out.bytes;
    b.assign(nameAt, 0);
    std::memcpy(b.data(), "MEDIA DESCRIPTOR", 16);
    b[0x10] = 1;
    b[0x11] = 3;
    put16(b, 0x14, static_cast<std::uint32_t>(sessions));
    put32(b, 0x50, 0x58);
    std::size_t entry = entryAt, extra = extraAt;
    for (std::size_t s = 0; s < sessions; ++s) {
        const auto& list = plan.sessions[s];
        const std::uint32_t leadOut = list.back().start + list.back().length;
        const std::size_t block = 0x58 + s * 24;
        put32(b, block, static_cast<std::uint32_t>(list.front().start - list.front().pregap - 150));
        put32(b, block + 4, leadOut);
        put16(b, block + 8, static_cast<std::uint32_t>(s + 1));
        b[block + 10] = static_cast<std::uint8_t>(3 + list.size());
        b[block + 11] = 3;
        put16(b, block + 12, list.front().number);
        put16(b, block + 14, list.back().number);
        put32(b, block + 20, static_cast<std::uint32_t>(entry));
        for (std::uint8_t point : {0xA0, 0xA1, 0xA2}) {
            b[entry + 2] = 0x14;
            b[entry + 4] = point;
            if (point == 0xA2) putMsf(b, entry + 9, leadOut);
            else b[entry + 9] = point == 0xA0 ? list.front().number : list.back().number;
            entry += 80;
        }
        for (const MdsTrackPlan& t : list) {
            out.trackEntries.push_back(entry);
            out.extraBlocks.push_back(extra);
            b[entry] = t.mode;
            b[entry + 1] = t.subchannel;
            b[entry + 2] = (t.mode & 7) == 1 ? 0x10 : 0x14;
            b[entry + 4] = t.number;
            putMsf(b, entry + 9, t.start);
            put32(b, entry + 12, static_cast<std::uint32_t>(extra));
            put16(b, entry + 16, t.sectorSize);
            put32(b, entry + 36, t.start);
            put64(b, entry + 40, t.offset);
            put32(b, entry + 48, 1);
            put32(b, entry + 52, static_cast<std::uint32_t>(out.footer));
            put32(b, extra, t.pregap);
            put32(b, extra + 4, t.length);
            entry += 80;
            extra += 8;
        }
    }
    put32(b, out.footer, static_cast<std::uint32_t>(nameAt));
    put32(b, out.footer + 4, plan.wideName ? 1 : 0);
    for (unsigned char c : plan.fileName) {
        b.push_back(c);
        if (plan.wideName) b.push_back(0);  // the names used here are ASCII
    }
    b.insert(b.end(), plan.wideName ? 2 : 1, 0);
    return out;
}

// Sectors of `stride` bytes: each 2352-byte sector (or its user data when
// `size` is 2048) followed by filler standing for the subchannel.
Bytes withStride(const Bytes& raw, std::uint32_t size, std::uint32_t stride) {
    return StoredSectors(raw, size == 2048 ? 16 : 0, size, stride - size, 0x5A);
}

}  // namespace

// A data track and an audio track, stored in the ways Alcohol stores them.
TEST(MdsImage, DataAndAudioTracksOpenThroughTheFactory) {
    if (!HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage is missing";
    struct Case {
        const char* what;
        std::uint16_t dataSize;  // as stored, without the subchannel
        std::uint8_t subchannel;
        std::string fileName;    // "" for the MDS's own name with .mdf
        bool wide;
        bool pregapStored;       // the MDF keeps the audio track's pregap
    };
    const Case cases[] = {
        {"raw sectors, *.mdf", 2352, 0, "", false, false},
        {"raw sectors with subchannel, wide name", 2352, 8, "Disc One.mdf", true, false},
        {"user data only, named file", 2048, 0, "other.mdf", false, false},
        {"the pregap kept in the MDF", 2352, 0, "", false, true},
    };
    TempDir dir;
    const Bytes iso = MakeOneFileIso(dir, "data");
    const std::uint32_t n = SectorsOf(iso);
    const Bytes dataRaw = RawSectors(iso, SectorMode::Mode1, 0), audio = AudioSectors(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint32_t stride = c.dataSize + (c.subchannel ? 96 : 0);
        const std::uint32_t audioStride = kRaw + (c.subchannel ? 96 : 0);
        Bytes mdf = withStride(dataRaw, c.dataSize, stride);
        if (c.pregapStored) Append(mdf, Bytes(150 * kRaw, 0));
        const std::uint64_t audioOffset = mdf.size();
        Append(mdf, withStride(audio, kRaw, audioStride));
        MdsPlan plan;
        plan.sessions.push_back({{1, 0xAA, c.subchannel, static_cast<std::uint16_t>(stride), 0, 0, 150, n},
                                 {2, 0xA9, c.subchannel, static_cast<std::uint16_t>(audioStride), n + 150, audioOffset,
                                  150, 300}});
        if (!c.fileName.empty()) plan.fileName = c.fileName;
        plan.wideName = c.wide;
        const std::string mds = dir.file("disc.mds");
        WriteFile(mds, writeMds(plan).bytes);
        WriteFile(dir.file(c.fileName.empty() ? "disc.mdf" : c.fileName), mdf);

        auto f = OpenImage(mds, "VeltoMDSFile");
        ASSERT_TRUE(f && f->IsOpen());
        ASSERT_EQ(f->Tracks().size(), 2u);
        const auto& t = f->Tracks();
        EXPECT_EQ(t[0].trackNumber, 1u);
        EXPECT_EQ(t[0].mode, CueTrackMode::Mode1);
        EXPECT_EQ(t[0].startSector, 0u);
        EXPECT_EQ(t[0].sectorSize, c.dataSize);
        EXPECT_EQ(t[1].trackNumber, 2u);
        EXPECT_EQ(t[1].mode, CueTrackMode::Audio);
        EXPECT_EQ(t[1].startSector, n + 150);
        EXPECT_TRUE(t[1].hasIndex0);
        EXPECT_EQ(t[1].index0, n);
        EXPECT_EQ(t[1].sessionNumber, 1u);
        EXPECT_EQ(f->TotalSectors(), n + 450);
        EXPECT_EQ(ReadLogical(*f, 16 * 2048, iso.size() - 16 * 2048), Slice(iso, 16 * 2048, iso.size() - 16 * 2048));
        EXPECT_EQ(RawAt(*f, 20), Slice(dataRaw, 20 * kRaw, kRaw)) << "a data sector is whole";
        EXPECT_EQ(RawAt(*f, n + 150 + 7), Slice(audio, 7 * kRaw, kRaw)) << "audio samples";
        EXPECT_EQ(RawAt(*f, n + 5), Bytes(kRaw, 0)) << "the pregap is silence";
        f->Close();
        ExpectFile(mds, "data.bin", ReadFile(dir.file("data-src/sub/data.bin")));
        ExpectConvertsToTheSameSectors(mds);
    }
}

// A second session at its real place on the disc, after the lead-out and
// lead-in that the MDF does not hold; it opens by default.
TEST(MdsImage, SecondSessionOpensAtItsRealAddress) {
    if (!HaveTool("genisoimage")) GTEST_SKIP() << "genisoimage is missing";
    TempDir dir;
    const auto [first, second, n1, start2, n2] = MakeTwoSessionIsos(dir);
    Bytes mdf = RawSectors(first, SectorMode::Mode1, 0);
    const std::uint64_t offset2 = mdf.size();
    Append(mdf, RawSectors(second, SectorMode::Mode1, start2));
    MdsPlan plan;
    plan.sessions.push_back({{1, 0xAA, 0, kRaw, 0, 0, 150, n1}});
    plan.sessions.push_back({{2, 0xAA, 0, kRaw, start2, offset2, 150, n2}});
    WriteFile(dir.file("multi.mds"), writeMds(plan).bytes);
    WriteFile(dir.file("multi.mdf"), mdf);

    auto f = OpenImage(dir.file("multi.mds"), "VeltoMDSFile");
    ASSERT_TRUE(f && f->IsOpen());
    ASSERT_EQ(f->Tracks().size(), 2u);
    EXPECT_EQ(f->Tracks()[1].startSector, start2);
    EXPECT_EQ(f->Tracks()[1].sessionNumber, 2u);
    EXPECT_EQ(f->ProposedSession(), 2u);
    EXPECT_EQ(f->ChosenSession(), 2u);
    EXPECT_EQ(f->TotalSectors(), start2 + n2);
    EXPECT_EQ(ReadLogical(*f, 16 * 2048, 2048), Slice(second, 16 * 2048, 2048)) << "the second session's volume";
    EXPECT_EQ(ReadLogical(*f, (start2 + 20) * std::uint64_t(2048), 2048), Slice(second, 20 * 2048, 2048));
    EXPECT_EQ(RawAt(*f, start2 + 20), Slice(mdf, offset2 + 20 * kRaw, kRaw));
    Bytes empty(kRaw, 0);  // lead-out and lead-in are not stored: empty sectors of the track's mode
    WriteSectorHeader(empty.data(), n1 + 100, SectorMode::Mode1);
    EncodeSector(empty.data(), SectorMode::Mode1);
    EXPECT_EQ(RawAt(*f, n1 + 100), empty);
    f->Close();
    ExpectFile(dir.file("multi.mds"), "two.bin", ReadFile(dir.file("two-src/sub/two.bin")));
    ExpectFile(dir.file("multi.mds"), "one.bin", ReadFile(dir.file("one-src/sub/one.bin")));
    ExpectConvertsToTheSameSectors(dir.file("multi.mds"));
}

// Damaged descriptions are refused with a reason, never read out of bounds.
TEST(MdsImage, DamagedDescriptionsAreRefused) {
    MdsPlan plan;
    plan.sessions.push_back({{1, 0xAA, 0, kRaw, 0, 0, 150, 40}, {2, 0xA9, 0, kRaw, 190, 40 * kRaw, 150, 30}});
    const MdsFile good = writeMds(plan);
    const std::size_t t1 = good.trackEntries[0], t2 = good.trackEntries[1], x1 = good.extraBlocks[0];
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        const char* reason;
    };
    const Case cases[] = {
        {"cut inside the header", [](Bytes& b) { b.resize(0x40); }, "no Alcohol header"},
        {"another version", [](Bytes& b) { b[0x10] = 2; }, "version 2"},
        {"no session", [](Bytes& b) { put16(b, 0x14, 0); }, "no session"},
        {"too many sessions", [](Bytes& b) { put16(b, 0x14, 300); }, "more than 99 sessions"},
        {"session blocks outside", [](Bytes& b) { put32(b, 0x50, 0xFFFFFFF0); }, "session blocks"},
        {"entries outside", [](Bytes& b) { put32(b, 0x58 + 20, static_cast<std::uint32_t>(b.size() - 100)); },
         "entries of session 1"},
        {"extra block outside", [&](Bytes& b) { put32(b, t1 + 12, 0xFFFFFFFF); }, "length of track 1"},
        {"unknown sector size", [&](Bytes& b) { put16(b, t1 + 16, 1234); }, "sector layout"},
        {"unknown subchannel", [&](Bytes& b) { b[t1 + 1] = 3; }, "sector layout"},
        {"audio without whole sectors", [&](Bytes& b) { put16(b, t2 + 16, 2048); }, "audio stored"},
        {"no data file", [&](Bytes& b) { put32(b, t1 + 48, 0); }, "names no data file"},
        {"split data file", [&](Bytes& b) { put32(b, t1 + 48, 2); }, "several data files"},
        {"footer outside", [&](Bytes& b) { put32(b, t1 + 52, static_cast<std::uint32_t>(b.size())); }, "file name"},
        {"name without end", [](Bytes& b) { b.back() = 'x'; }, "file name"},
        {"lone surrogate in a wide name",
         [&](Bytes& b) {
             put32(b, good.footer + 4, 1);
             b.resize(good.footer + 16);
             b.insert(b.end(), {0x00, 0xDC, 0x00, 0x00});
         },
         "file name"},
        {"an offset beyond any file", [&](Bytes& b) { put64(b, t1 + 40, ~0ull - 100); }, "beyond any data file"},
        {"empty track", [&](Bytes& b) { put32(b, x1 + 4, 0); }, "holds no sectors"},
        {"a track beyond any disc", [&](Bytes& b) { put32(b, x1 + 4, 0xFFFFFFF0); }, "larger than any disc"},
        {"first track not at 0", [&](Bytes& b) { put32(b, t1 + 36, 10); }, "does not start the disc"},
        {"starts going back", [&](Bytes& b) { put32(b, t2 + 36, 0); }, "starts before"},
        {"a track number twice", [&](Bytes& b) { b[t2 + 4] = 1; }, "out of order"},
        {"no track", [&](Bytes& b) { b[t1 + 4] = b[t2 + 4] = 0xB0; }, "no track"},
        {"larger than 16 MiB", [](Bytes& b) { b.resize(kMaxMdsBytes + 1); }, "larger than 16 MiB"},
    };
    TempDir dir;
    WriteFile(dir.file("bad.mdf"), Bytes(80 * kRaw, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = good.bytes;
        c.damage(bytes);
        WriteFile(dir.file("bad.mds"), bytes);
        VeltoMDSFile f;
        ExpectRefused(f, dir.file("bad.mds"), c.reason);
    }
    // Undamaged, its layout is taken (it holds no volume to open); without its MDF it is refused by name.
    WriteFile(dir.file("bad.mds"), good.bytes);
    ExpectMissingDataFileNamed<VeltoMDSFile>(dir, "bad.mds", "bad.mdf");
}

// Without pregap and length blocks, tracks end where the next starts and
// the last at the session's lead-out (point A2).
TEST(MdsImage, TracksWithoutLengthsEndAtTheNextTrackAndTheLeadOut) {
    MdsPlan plan;
    plan.sessions.push_back({{1, 0xAA, 0, kRaw, 0, 0, 150, 40}, {2, 0xA9, 0, kRaw, 40, 40 * kRaw, 0, 30}});
    MdsFile mds = writeMds(plan);
    for (std::size_t at : mds.trackEntries) put32(mds.bytes, at + 12, 0);
    DiscLayout layout;
    std::string error;
    ASSERT_TRUE(ParseMdsDescription(mds.bytes, "/x/image.mds", layout, error)) << error;
    ASSERT_EQ(layout.runs.size(), 2u);
    EXPECT_EQ(layout.runs[0].sectors, 40u);
    EXPECT_EQ(layout.runs[1].sectors, 30u);
    EXPECT_EQ(layout.totalSectors, 70u);
    ASSERT_EQ(layout.files.size(), 1u);
    EXPECT_EQ(layout.files[0].name, "image.mdf");
}
