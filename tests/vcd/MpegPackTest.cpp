#include <gtest/gtest.h>

#include <cmath>

#include "common/Fixtures.h"
#include "vcd/MpegBytes.h"
#include "vcd/VeltoMPEGSource.h"

using namespace orv::vcd;
using namespace orv::vcdtest;

namespace {

PackOutcome parse(const Bytes& b, std::uint32_t limit, ScanState& st, bool video = true) {
    return ParsePack(std::span<const std::uint8_t>(b.data(), b.size()), limit, video, st);
}

Bytes videoPacket(std::initializer_list<Bytes> es) { return Mpeg1Packet(0xE0, Join(es)); }

const Bytes kSeq = SequenceHeader(352, 288, 3);
const Bytes kAudio = Mpeg1Packet(0xC0, Bytes(100, 0x55));

}  // namespace

TEST(MpegPack, PacksEndAtTheNextPackOrAfterTheirZeroFill) {
    const Bytes next = Mpeg1PackHeader();
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint32_t limit;
        PackStatus status;
        std::uint32_t consumed;  // or where the problem lies
    };
    const Bytes audioPack = Pack({kAudio});
    const Case cases[] = {
        {"next pack follows", Join({audioPack, next}), 2324, PackStatus::Ok, std::uint32_t(audioPack.size())},
        {"zero fill to the sector end", Pack({kAudio}, 2324), 2324, PackStatus::Ok, 2324},
        {"zero fill, then the next pack", Join({Pack({kAudio}, 300), next}), 2324, PackStatus::Ok, 300},
        // The next pack's code begins 2 bytes before the sector's end: the look-ahead shows it.
        {"next pack code across the limit", Join({Pack({kAudio}, 2322), next}), 2324, PackStatus::Ok, 2322},
        {"zero bytes only", Bytes(2324, 0), 2324, PackStatus::Empty, 2324},
        {"elementary stream", kSeq, std::uint32_t(kSeq.size()), PackStatus::NoPackStart, 0},
        {"MPEG-2 stuffing is skipped", Join({Mpeg2PackHeader(5), kAudio}), 2324, PackStatus::Ok,
         std::uint32_t(19 + kAudio.size())},
        {"neither MPEG-1 nor MPEG-2", Bytes{0, 0, 1, 0xBA, 0xC4, 0, 0, 0, 0, 0, 0, 0}, 12, PackStatus::BadPackHeader, 0},
        {"stray byte after a packet", Join({audioPack, {0x47}, next}), 2324, PackStatus::Garbage,
         std::uint32_t(audioPack.size())},
        {"video start code between packets", Join({audioPack, kSeq}), 2324, PackStatus::Garbage,
         std::uint32_t(audioPack.size())},
        {"packet past the limit", Pack({Mpeg1Packet(0xE0, Bytes(2400, 0x11))}), 2324, PackStatus::Overrun, 12},
        {"stream ends inside a packet", Bytes(audioPack.begin(), audioPack.end() - 10),
         std::uint32_t(audioPack.size() - 10), PackStatus::Overrun, 12},
        {"stream ends inside the pack code", Bytes{0, 0, 1}, 3, PackStatus::Overrun, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanState st;
        PackOutcome o = parse(c.bytes, std::min<std::uint32_t>(c.limit, std::uint32_t(c.bytes.size())), st);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.status == PackStatus::Ok || o.status == PackStatus::Empty ? o.consumed : o.at, c.consumed);
    }
}

TEST(MpegPack, PackInformationTellsWhatThePackHolds) {
    struct Case {
        const char* name;
        Bytes bytes;
        PackKind kind;
        std::uint8_t audio[3];
        std::uint8_t endCode;
    };
    const Case cases[] = {
        {"video", Pack({videoPacket({Bytes(50, 0x22)}), kAudio}), PackKind::Video, {1, 0, 0}, 0},
        {"audio C2h", Pack({Mpeg1Packet(0xC2, Bytes(9, 1))}), PackKind::Audio, {0, 0, 1}, 0},
        {"empty", Bytes(2324, 0), PackKind::Empty, {0, 0, 0}, 0},
        {"private stream 1", Pack({Mpeg1Packet(0xBD, Bytes(9, 1))}), PackKind::PrivateStream1, {0, 0, 0}, 0},
        {"padding", Pack({Packet(0xBE, Bytes(40, 0xFF))}), PackKind::SystemOrPadding, {0, 0, 0}, 0},
        // A system header flags the stream of its first entry.
        {"system header naming C1h", Pack({Packet(0xBB, {0x80, 0, 1, 4, 0xE1, 0xFF, 0xC1, 0xC0, 0x20})}),
         PackKind::Audio, {0, 1, 0}, 0},
        {"end code", Join({Pack({kAudio}), StartCode(0xB9)}), PackKind::Audio, {1, 0, 0}, 1},
        {"other stream", Pack({Mpeg1Packet(0xBF, Bytes(9, 1))}), PackKind::Other, {0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanState st;
        PackOutcome o = parse(c.bytes, std::uint32_t(c.bytes.size()), st, false);
        ASSERT_TRUE(o.status == PackStatus::Ok || o.status == PackStatus::Empty);
        PackInfo info = st.packInfo();
        EXPECT_EQ(info.kind, c.kind);
        for (int s = 0; s < 3; ++s) EXPECT_EQ(info.audio[s], c.audio[s]) << s;
        EXPECT_EQ(info.endCode, c.endCode);
    }
}

TEST(MpegPack, EntryPointNeedsSequenceGopAndIPictureInOnePacket) {
    struct Case {
        const char* name;
        std::vector<Bytes> packs;  // each parsed in turn; the last one is asked
        bool entry;
        double time;
    };
    const Bytes gop = Gop(0, 0, 2, 5);  // 2 s and 5 pictures: 2.2 s at 25 frames per second
    const Case cases[] = {
        {"all three", {Pack({videoPacket({kSeq, gop, Picture(2, 1)})})}, true, 2.2 + 2 / 25.0},
        {"no sequence header", {Pack({videoPacket({kSeq})}), Pack({videoPacket({gop, Picture(0, 1)})})}, false, 0},
        {"P picture only", {Pack({videoPacket({kSeq, gop, Picture(0, 2)})})}, false, 0},
        {"GOP before the sequence header", {Pack({videoPacket({gop, kSeq, Picture(0, 1)})})}, false, 0},
        {"audio packet", {Pack({Mpeg1Packet(0xC0, Join({kSeq, gop, Picture(0, 1)}))})}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScanState st;
        for (const Bytes& p : c.packs) ASSERT_EQ(parse(p, std::uint32_t(p.size()), st).status, PackStatus::Ok);
        EXPECT_EQ(st.entryPoint, c.entry);
        if (c.entry) {
            EXPECT_NEAR(st.entryTime, c.time, 1e-9);
        }
    }
}

TEST(MpegPack, SequenceHeaderAndTimesOfTheStream) {
    ScanState st;
    const Bytes first = Pack({videoPacket({SequenceHeader(480, 576, 3, 3, 6290), Gop(1, 2, 3, 0), Picture(0, 1),
                                           Picture(7, 2)})});
    const Bytes later = Pack({videoPacket({SequenceHeader(352, 240, 4), Gop(1, 2, 4, 10), Picture(3, 3)})});
    ASSERT_EQ(parse(first, std::uint32_t(first.size()), st).status, PackStatus::Ok);
    ASSERT_EQ(parse(later, std::uint32_t(later.size()), st).status, PackStatus::Ok);
    EXPECT_EQ(st.sequence.width, 480u);  // the first header counts
    EXPECT_EQ(st.sequence.height, 576u);
    EXPECT_EQ(st.sequence.bitRateValue, 6290u);
    EXPECT_EQ(st.sequence.aspectCode, 3);
    EXPECT_EQ(st.frameRate, 25);
    const double first_gop = 3723;
    EXPECT_DOUBLE_EQ(st.firstGopTime, first_gop);
    EXPECT_DOUBLE_EQ(st.largestGopTime, first_gop + 1 + 10 / 25.0);
    EXPECT_DOUBLE_EQ(st.lastPictureTime, first_gop + 1 + 13 / 25.0);
    EXPECT_EQ(st.mpegVersion, 1);
}

TEST(MpegPack, VideoFormatAndAudioLayoutTables) {
    struct Format {
        std::uint32_t w, h;
        std::uint8_t rate;
        std::uint8_t code;
    };
    const Format formats[] = {{352, 240, 1, 3}, {352, 288, 3, 1}, {352, 240, 4, 2}, {480, 576, 3, 4},
                              {480, 480, 4, 5}, {352, 288, 4, 0}, {720, 576, 3, 0}, {352, 240, 5, 0}};
    for (const Format& f : formats) EXPECT_EQ(VideoFormatCode(f.w, f.h, f.rate), f.code) << f.w << "x" << f.h;
    struct Layout {
        bool c0, c1, c2;
        std::uint8_t layout;
    };
    const Layout layouts[] = {{false, false, false, 0}, {true, false, false, 1}, {true, true, false, 2},
                              {true, false, true, 3},   {true, true, true, 0},   {false, true, false, 0}};
    for (const Layout& l : layouts) EXPECT_EQ(AudioLayoutOf(l.c0, l.c1, l.c2), l.layout) << l.c0 << l.c1 << l.c2;
    EXPECT_EQ(FrameRateOfCode(4), 29.97);
    EXPECT_EQ(FrameRateOfCode(9), 0);
    EXPECT_EQ(AspectRatioOfCode(12), 1.125);
}

TEST(MpegDuration, TextGivesMinutesSecondsAndFrame) {
    struct Case {
        double seconds, rate;
        const char* text;
    };
    const Case cases[] = {
        {65.5, 25, "01:05.12"},        {7200, 25, "120:00.00"},      {74 / 25.0, 25, "00:02.24"},
        {89 / 29.97, 29.97, "00:02.29"}, {0, 0, "00:00.00"},        {-3, 25, "00:00.00"},
        {std::nan(""), 25, "00:00.00"},  {59.999999999, 25, "00:59.24"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatMpegDuration(c.seconds, c.rate), c.text) << c.seconds;
}

TEST(RiffCdxa, HeaderIsTheStandardLayoutAndReadsBack) {
    // RIFF size, "CDXA", a 16-byte format chunk holding the XA entry of a
    // Form 2 file (attributes 1555h, "XA", file number 1), then "data".
    const Bytes expected = {'R', 'I', 'F', 'F', 0xD4, 0xA8, 0x0A, 0x00, 'C', 'D', 'X', 'A', 'f', 'm', 't', ' ',
                            16,  0,    0,    0,    0,    0,    0,    0,    0x15, 0x55, 'X', 'A', 1,   0,   0,   0,
                            0,   0,    0,    0,    'd',  'a',  't',  'a',  0xB0, 0xA8, 0x0A, 0x00};
    const auto header = MakeCdxaHeader(297);
    EXPECT_EQ(Bytes(header.begin(), header.end()), expected);

    orv::test::TempDir tmp;
    Bytes file(header.begin(), header.end());
    file.resize(file.size() + 297 * kRawSectorSize, 0);
    orv::test::WriteFile(tmp.file("a.dat"), file);
    auto host = orv::platform::OpenHostFile(tmp.file("a.dat"), "rb");
    ASSERT_TRUE(host);
    CdxaLayout layout;
    ASSERT_EQ(ReadCdxaLayout(*host, layout), CdxaProblem::None);
    EXPECT_EQ(layout.dataStart, 44u);
    EXPECT_EQ(layout.sectors, 297u);
    EXPECT_EQ(layout.declaredSize, layout.presentSize);
}

TEST(VeltoTrackMpegFile, ReadsTheUserDataOfConsecutiveSectors) {
    orv::test::TempDir tmp;
    const std::uint32_t kLead = 3, kSectors = 4;
    Bytes raw((kLead + kSectors + 1) * kRawSectorSize);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i / kRawSectorSize * 40 + i % 251);
    orv::test::WriteFile(tmp.file("t.bin"), raw);
    auto host = orv::platform::OpenHostFile(tmp.file("t.bin"), "rb");
    ASSERT_TRUE(host);
    auto userByte = [&](std::uint64_t p) {
        return raw[(kLead + p / kPackSectorPayload) * kRawSectorSize + kForm2DataOffset + p % kPackSectorPayload];
    };

    VeltoTrackMpegFile view;
    EXPECT_FALSE(view.OpenAt(host.get(), kLead, kSectors + 2));  // past the end of the host
    EXPECT_FALSE(view.IsOpen());
    ASSERT_TRUE(view.OpenAt(host.get(), kLead, kSectors));
    EXPECT_EQ(view.size, std::uint64_t{kSectors} * kPackSectorPayload);
    struct Step {
        std::int64_t seek;
        int origin;
        std::uint32_t count, expect;
    };
    const Step steps[] = {{2000, 0, 1000, 1000}, {-500, 1, 3000, 3000}, {100, 0, 2324, 2324},
                          {-10, 2, 100, 10},     {0, 2, 5, 0}};
    for (const Step& s : steps) {
        ASSERT_EQ(view.Seek(s.seek, s.origin), 0);
        const std::uint64_t from = view.Tell();
        Bytes got(s.count);
        ASSERT_EQ(view.Read(got.data(), s.count), s.expect);
        for (std::uint32_t i = 0; i < s.expect; ++i) ASSERT_EQ(got[i], userByte(from + i)) << from + i;
        EXPECT_EQ(view.Tell(), from + s.expect);
    }
    EXPECT_EQ(view.Seek(-1, 0), -1);
    EXPECT_EQ(view.Write("x", 1), 0u);
    EXPECT_FALSE(view.Open(tmp.file("t.bin"), "rb"));

    Bytes sectors(2 * kRawSectorSize);
    EXPECT_EQ(view.ReadRawSectors(kSectors - 1, 2, sectors.data()), 1u);
    EXPECT_EQ(view.SectorOffset(1), (kLead + 1) * std::uint64_t{kRawSectorSize});
    view.Close();
    EXPECT_FALSE(view.IsOpen());
    Bytes one(1);
    EXPECT_EQ(host->readAt(0, one.data(), 1), 1u);  // the host stays open
}
