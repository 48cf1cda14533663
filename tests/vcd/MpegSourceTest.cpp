#include <gtest/gtest.h>

#include <cstring>

#include "common/Fixtures.h"
#include "vcd/MpegBytes.h"
#include "vcd/VeltoMPEGSource.h"

using namespace orv::vcd;
using namespace orv::vcdtest;
using orv::test::TempDir;
using orv::test::WriteFile;

namespace {

constexpr std::uint32_t kSector = kPackSectorPayload;

// Ten sector-sized packs: a GOP with a sequence header every fourth pack
// (one second apart at 25 frames per second), a picture in every pack, an
// audio packet in each, the end code in the last.
Bytes sampleStream() {
    Bytes out;
    for (std::uint32_t k = 0; k < 10; ++k) {
        Bytes es = k % 4 == 0 ? Join({SequenceHeader(352, 288, 3), Gop(0, 0, k / 4, 0), Picture(0, 1)})
                              : Picture(k % 4, 2);
        Bytes pack = Pack({Mpeg1Packet(0xE0, Join({es, Bytes(1500, 0x5A)})), Mpeg1Packet(0xC0, Bytes(300, 0x33))});
        if (k == 9) pack = Join({pack, StartCode(0xB9)});
        pack.resize(kSector, 0);
        out.insert(out.end(), pack.begin(), pack.end());
    }
    return out;
}

// Packs of sector size as raw Mode 2 Form 2 sectors.
Bytes rawSectors(const Bytes& packs) {
    Bytes raw;
    for (std::size_t at = 0; at < packs.size(); at += kSector) {
        Bytes s(kRawSectorSize, 0);
        std::memset(s.data() + 1, 0xFF, 10);
        const std::uint8_t sub[4] = {1, 1, 0x62, 0x0F};
        for (int i = 0; i < 8; ++i) s[kSubheaderOffset + i] = sub[i % 4];
        std::memcpy(s.data() + kForm2DataOffset, packs.data() + at, std::min<std::size_t>(kSector, packs.size() - at));
        raw.insert(raw.end(), s.begin(), s.end());
    }
    return raw;
}

Bytes datFile(const Bytes& packs) {
    const Bytes raw = rawSectors(packs);
    const auto header = MakeCdxaHeader(static_cast<std::uint32_t>(raw.size() / kRawSectorSize));
    return Join({Bytes(header.begin(), header.end()), raw});
}

Bytes with(Bytes b, std::size_t at, const Bytes& inserted) {
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), inserted.begin(), inserted.end());
    return b;
}

Bytes patched(Bytes b, std::size_t at, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
}

// Sectors held in memory, as a Video CD document would hand them over.
class MemoryTrack : public TrackSectorReader {
public:
    explicit MemoryTrack(Bytes raw) : m_raw(std::move(raw)) {}
    std::uint32_t SectorCount() const override { return static_cast<std::uint32_t>(m_raw.size() / kRawSectorSize); }
    std::uint32_t ReadRawSectors(std::uint32_t first, std::uint32_t count, std::uint8_t* out) override {
        count = first < SectorCount() ? std::min(count, SectorCount() - first) : 0;
        std::memcpy(out, m_raw.data() + std::size_t{first} * kRawSectorSize, std::size_t{count} * kRawSectorSize);
        return count;
    }
    std::uint64_t SectorOffset(std::uint32_t index) const override { return 1000 + std::uint64_t{index} * kRawSectorSize; }

private:
    Bytes m_raw;
};

}  // namespace

TEST(MpegSource, SampleStreamGivesItsValuesFromFileDatAndTrack) {
    TempDir tmp;
    const Bytes stream = sampleStream();
    WriteFile(tmp.file("s.mpg"), stream);
    WriteFile(tmp.file("s.dat"), datFile(stream));
    TVeltoMPEGSource plain, dat, track;
    ASSERT_EQ(plain.OpenFile(tmp.file("s.mpg")), MpegResult::Success);
    ASSERT_EQ(dat.OpenFile(tmp.file("s.dat")), MpegResult::Success);
    ASSERT_EQ(track.OpenTrack(std::make_unique<MemoryTrack>(rawSectors(stream)), "track 2", 450), MpegResult::Success);
    EXPECT_TRUE(plain.IsPlain());
    EXPECT_TRUE(dat.IsTrack());
    EXPECT_EQ(dat.dataStart, 44u);
    EXPECT_EQ(track.trackLba, 450u);
    for (TVeltoMPEGSource* s : {&plain, &dat, &track}) {
        SCOPED_TRACE(s->name);
        ASSERT_EQ(s->Scan(), MpegResult::Success) << MpegNoteText(s->Refusal());
        EXPECT_EQ(s->Scan(), MpegResult::Success);  // once scanned, not again
        EXPECT_EQ(s->packCount, 10u);
        EXPECT_EQ(s->mpegVersion, 1);
        EXPECT_EQ(s->width, 352u);
        EXPECT_EQ(s->height, 288u);
        EXPECT_EQ(s->frameRate, 25);
        EXPECT_EQ(s->bitRate, 2875u * 400);
        EXPECT_EQ(s->vbvBufferBits, 20u * 16384);
        EXPECT_EQ(s->constrained, 1);
        EXPECT_EQ(s->videoFormat, 1);
        EXPECT_EQ(s->audioLayout, 1);
        EXPECT_DOUBLE_EQ(s->duration, 2 + 1 / 25.0);  // the last GOP at 2 s, then a P picture
        EXPECT_EQ(s->FormatDuration(), "00:02.01");
        ASSERT_EQ(s->entryPoints.size(), 3u);
        for (std::uint32_t e = 0; e < 3; ++e) {
            EXPECT_EQ(s->entryPoints[e].pack, e * 4);
            EXPECT_DOUBLE_EQ(s->entryPoints[e].time, e);
        }
        EXPECT_TRUE(s->Warnings().empty());
    }
}

TEST(MpegSource, DamagedInputsGiveAClearResult) {
    const Bytes s = sampleStream();
    const Bytes dat = datFile(s);
    auto le32 = [](std::uint32_t v) { return Bytes{std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; };
    struct Case {
        const char* name;
        Bytes file;
        MpegResult result;
        MpegIssue issue;  // the refusal, or the one warning of a success
        std::uint64_t where;
        std::uint32_t packs;
        CdxaProblem riff = CdxaProblem::None;
    };
    const std::vector<Case> cases = {
        {"stream ends inside its last pack", Bytes(s.begin(), s.end() - 1000), MpegResult::Success,
         MpegIssue::CutLastPack, 9 * kSector, 9},
        {"stream ends inside a pack code", Join({Bytes(s.begin(), s.begin() + 5 * kSector), {0, 0, 1}}),
         MpegResult::Success, MpegIssue::CutLastPack, 5 * kSector, 5},
        {"stream ends inside the next pack's code", Join({Bytes(s.begin(), s.begin() + 4 * kSector + 2322), {0, 0, 1}}),
         MpegResult::Success, MpegIssue::CutLastPack, 4 * kSector + 2322, 5},
        {"pack longer than a sector", with(s, 3 * kSector + 12, Packet(0xBE, Bytes(594, 0xFF))), MpegResult::NotMpeg,
         MpegIssue::PackTooLarge, 3 * kSector, 0},
        {"zero fill past a sector", with(s, 3 * kSector + 12, Packet(0xBE, Bytes(94, 0xFF))), MpegResult::NotMpeg,
         MpegIssue::FillPastSector, 3 * kSector, 0},
        {"stray bytes between packs", with(s, 3 * kSector, Bytes(10, 0x47)), MpegResult::NotMpeg,
         MpegIssue::StrayBytes, 3 * kSector, 0},
        {"stray bytes in a pack's zero fill", patched(s, 2 * kSector + 2000, {0x47}), MpegResult::NotMpeg,
         MpegIssue::StrayBytes, 2 * kSector, 0},
        {"elementary video stream", Join({SequenceHeader(352, 288, 3), Gop(0, 0, 0, 0), Picture(0, 1)}),
         MpegResult::NotMpeg, MpegIssue::ElementaryVideo, 0, 0},
        {"empty file", {}, MpegResult::NotMpeg, MpegIssue::EmptyFile, 0, 0},
        {"zero bytes only", Bytes(5000, 0), MpegResult::NotMpeg, MpegIssue::NoPacks, 0, 0},
        {"dat shorter than its data chunk", Bytes(dat.begin(), dat.end() - 3000), MpegResult::Success,
         MpegIssue::ShortDataChunk, 0, 8},
        {"RIFF of four bytes", {'R', 'I', 'F', 'F'}, MpegResult::NotMpeg, MpegIssue::BrokenRiff, 0, 0,
         CdxaProblem::ShortHeader},
        {"RIFF form WAVE", patched(dat, 8, {'W', 'A', 'V', 'E'}), MpegResult::NotMpeg, MpegIssue::BrokenRiff, 0, 0,
         CdxaProblem::NotCdxa},
        {"format chunk of 12 bytes", patched(dat, 16, le32(12)), MpegResult::NotMpeg, MpegIssue::BrokenRiff, 0, 0,
         CdxaProblem::FormatTooShort},
        {"format chunk of 4 GiB", patched(dat, 16, le32(0xFFFFFFF0)), MpegResult::NotMpeg, MpegIssue::BrokenRiff, 0,
         0, CdxaProblem::ChunkPastEnd},
        {"Form 1 attributes", patched(dat, 24, {0x08}), MpegResult::NotMpeg, MpegIssue::BrokenRiff, 0, 0,
         CdxaProblem::NotForm2},
        {"no XA signature", patched(dat, 26, {'x', 'a'}), MpegResult::NotMpeg, MpegIssue::BrokenRiff, 0, 0,
         CdxaProblem::NoXaSignature},
        {"no data chunk", patched(dat, 36, {'j', 'u', 'n', 'k'}), MpegResult::NotMpeg, MpegIssue::BrokenRiff, 0, 0,
         CdxaProblem::NoDataChunk},
        {"chunk past the end", patched(patched(dat, 36, {'j', 'u', 'n', 'k'}), 40, le32(0x7FFFFFFF)),
         MpegResult::NotMpeg, MpegIssue::BrokenRiff, 0, 0, CdxaProblem::ChunkPastEnd},
        {"headers only", Bytes(dat.begin(), dat.begin() + 44), MpegResult::NotMpeg, MpegIssue::BrokenRiff, 0, 0,
         CdxaProblem::NoWholeSector},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(tmp.file("d"), c.file);
        TVeltoMPEGSource source;
        ASSERT_EQ(source.OpenFile(tmp.file("d")), MpegResult::Success);
        EXPECT_EQ(source.Scan(), c.result);
        const MpegNote note = c.result == MpegResult::Success
                                  ? (source.Warnings().size() == 1 ? source.Warnings()[0] : MpegNote{})
                                  : source.Refusal();
        EXPECT_EQ(note.issue, c.issue) << MpegNoteText(note);
        EXPECT_EQ(note.riff, c.riff);
        EXPECT_FALSE(MpegNoteText(note).empty());
        if (c.result == MpegResult::Success) {
            EXPECT_EQ(source.packCount, c.packs);
        } else {
            EXPECT_EQ(note.where, c.where);
            EXPECT_FALSE(source.scanned);
        }
    }
}

TEST(MpegSource, TrackSectorsHoldOnePackEach) {
    const Bytes s = sampleStream();
    const Bytes two = Join({Pack({Mpeg1Packet(0xC0, Bytes(100, 1))}), Pack({Mpeg1Packet(0xC0, Bytes(100, 1))})});
    struct Case {
        const char* name;
        Bytes packs;
        MpegResult result;
        MpegIssue issue;
        std::uint64_t sector;
        std::uint32_t at;
    };
    const Case cases[] = {
        {"zero sectors are empty packs", Join({Bytes(3 * kSector, 0), s, Bytes(kSector, 0)}), MpegResult::Success,
         MpegIssue::None, 0, 0},
        {"two packs in one sector", patched(s, 4 * kSector, two), MpegResult::NotMpeg, MpegIssue::TwoPacksInSector,
         4, 119},
        {"packet past the sector", patched(s, 2 * kSector + 12, Packet(0xBE, Bytes(2400, 0xFF))), MpegResult::NotMpeg,
         MpegIssue::PackTooLarge, 2, 12},
        {"sector of other bytes", patched(s, 5 * kSector, Bytes(4, 0x47)), MpegResult::NotMpeg, MpegIssue::StrayBytes,
         5, 0},
        {"zero bytes only", Bytes(4 * kSector, 0), MpegResult::NotMpeg, MpegIssue::NoPacks, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVeltoMPEGSource source;
        ASSERT_EQ(source.OpenTrack(std::make_unique<MemoryTrack>(rawSectors(c.packs)), "t", 0), MpegResult::Success);
        EXPECT_EQ(source.Scan(), c.result);
        EXPECT_EQ(source.Refusal().issue, c.issue) << MpegNoteText(source.Refusal());
        if (c.result != MpegResult::Success) {
            EXPECT_TRUE(source.Refusal().inTrack);
            EXPECT_EQ(source.Refusal().where, c.sector);
            EXPECT_EQ(source.Refusal().at, c.at);
        } else {
            EXPECT_EQ(source.packCount, c.packs.size() / kSector);
            ASSERT_FALSE(source.entryPoints.empty());
            EXPECT_EQ(source.entryPoints[0].pack, 3u);  // counted in sectors
        }
    }
}

TEST(MpegSource, LocatePackFindsPacksOfEverySize) {
    // A full pack, an empty one, a 2,048-byte pack, a 200-byte pack, a last one with the end code.
    const Bytes p0 = Pack({Mpeg1Packet(0xE0, Bytes(900, 7))}, kSector);
    const Bytes p2 = Pack({Mpeg1Packet(0xC1, Bytes(2048 - 19, 7))});
    const Bytes p3 = Pack({Packet(0xBE, Bytes(182, 0xFF))});
    const Bytes p4 = Pack({Mpeg1Packet(0xBD, Bytes(50, 7)), StartCode(0xB9)}, kSector);
    ASSERT_EQ(p2.size(), 2048u);
    ASSERT_EQ(p3.size(), 200u);
    TempDir tmp;
    WriteFile(tmp.file("l.mpg"), Join({p0, Bytes(kSector, 0), p2, p3, p4}));
    struct Expect {
        std::uint64_t offset;
        std::uint32_t size;
        PackKind kind;
        std::uint8_t c1, end;
    };
    const Expect packs[] = {{0, kSector, PackKind::Video, 0, 0},
                            {kSector, kSector, PackKind::Empty, 0, 0},
                            {2 * kSector, 2048, PackKind::Audio, 1, 0},
                            {2 * kSector + 2048, 200, PackKind::SystemOrPadding, 0, 0},
                            {2 * kSector + 2248, kSector, PackKind::PrivateStream1, 0, 1}};
    TVeltoMPEGSource source;
    ASSERT_EQ(source.OpenFile(tmp.file("l.mpg")), MpegResult::Success);
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    PackInfo info;
    EXPECT_EQ(source.LocatePack(0, offset, size, info), -1);  // not scanned yet
    ASSERT_EQ(source.Scan(), MpegResult::Success);
    ASSERT_EQ(source.packCount, 5u);
    for (std::uint32_t index : {3u, 1u, 4u, 0u, 2u, 2u}) {
        SCOPED_TRACE(index);
        ASSERT_EQ(source.LocatePack(index, offset, size, info), 0);
        EXPECT_EQ(offset, packs[index].offset);
        EXPECT_EQ(size, packs[index].size);
        EXPECT_EQ(info.kind, packs[index].kind);
        EXPECT_EQ(info.audio[1], packs[index].c1);
        EXPECT_EQ(info.endCode, packs[index].end);
    }
    EXPECT_EQ(source.LocatePack(5, offset, size, info), -1);
    std::uint8_t subheader[8];
    EXPECT_EQ(source.LocateSector(0, offset, size, subheader), -1);  // plain files have no sectors
}

TEST(MpegSource, LocateSectorGivesUserDataOffsetAndSubheader) {
    TVeltoMPEGSource source;
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    std::uint8_t subheader[8];
    EXPECT_EQ(source.LocateSector(0, offset, size, subheader), -1);
    ASSERT_EQ(source.OpenTrack(std::make_unique<MemoryTrack>(rawSectors(sampleStream())), "t", 0), MpegResult::Success);
    ASSERT_EQ(source.LocateSector(7, offset, size, subheader), 0);
    EXPECT_EQ(offset, 1000 + 7 * kRawSectorSize + kForm2DataOffset);
    EXPECT_EQ(size, kSector);
    const std::uint8_t expected[8] = {1, 1, 0x62, 0x0F, 1, 1, 0x62, 0x0F};
    EXPECT_EQ(std::memcmp(subheader, expected, 8), 0);
    EXPECT_EQ(source.LocateSector(10, offset, size, subheader), -1);
    PackInfo info;
    EXPECT_EQ(source.LocatePack(0, offset, size, info), -1);  // tracks have no plain file
}

TEST(MpegSource, ProgressCallbackSeesTheBytesAndCanCancel) {
    struct Seen {
        std::uint64_t total = 0, done = 0;
        bool cancelAfterStart = false;
    };
    auto progress = [](TVeltoVCDObject* object, int kind, std::uint64_t total, std::uint64_t done) {
        auto* seen = static_cast<Seen*>(object->callbackOwner);
        EXPECT_EQ(kind, kVcdProgressBytes);
        seen->total = total;
        seen->done = done;
        return seen->cancelAfterStart && done > 0 ? 1 : 0;
    };
    TempDir tmp;
    Bytes stream;
    for (int i = 0; i < 60; ++i) {
        const Bytes s = sampleStream();
        stream.insert(stream.end(), s.begin(), s.end());
    }
    WriteFile(tmp.file("p.mpg"), stream);
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel);
        Seen seen;
        seen.cancelAfterStart = cancel;
        TVeltoMPEGSource source;
        source.callback = progress;
        source.callbackOwner = &seen;
        ASSERT_EQ(source.OpenFile(tmp.file("p.mpg")), MpegResult::Success);
        EXPECT_EQ(source.Scan(), cancel ? MpegResult::Cancelled : MpegResult::Success);
        EXPECT_EQ(source.scanned, !cancel);
        EXPECT_EQ(seen.total, stream.size());
        if (cancel) {
            EXPECT_LT(seen.done, stream.size());
        } else {
            EXPECT_EQ(seen.done, stream.size());
        }
    }
}

TEST(MpegSource, NothingOpenOrUnopenable) {
    TVeltoMPEGSource source;
    EXPECT_EQ(source.Scan(), MpegResult::NothingToScan);
    TempDir tmp;
    struct Case {
        std::string path;
        MpegIssue issue;
    };
    const Case cases[] = {{tmp.file("missing.mpg"), MpegIssue::OpenFailed}, {tmp.path(), MpegIssue::NotAFile}};
    for (const Case& c : cases) {
        EXPECT_EQ(source.OpenFile(c.path), MpegResult::CantOpen);
        EXPECT_EQ(source.Refusal().issue, c.issue);
        EXPECT_EQ(source.Scan(), MpegResult::NothingToScan);
    }
    EXPECT_EQ(source.OpenTrack(nullptr, "t", 0), MpegResult::CantOpen);
    auto host = orv::platform::OpenHostFile(tmp.file("tiny.bin"), "wb");
    ASSERT_TRUE(host);
    EXPECT_EQ(source.OpenImageTrack(host.get(), 0, 1, "t"), MpegResult::CantOpen);  // the BIN is too short
    EXPECT_EQ(source.Refusal().issue, MpegIssue::TrackPastEnd);
}
