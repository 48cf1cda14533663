// Streams made by ffmpeg and images made by vcdimager, checked against
// what ffprobe reads from the same files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <regex>
#include <sstream>

#include "common/Fixtures.h"
#include "vcd/VeltoMPEGSource.h"

using namespace orv::vcd;
using namespace orv::test;

namespace {

struct ProbedFrame {
    double pts = NAN;  // NAN when ffprobe knows no time for it
    long long pos = -1;  // -1 when ffprobe does not know it
    bool intra = false;
};

struct Probe {
    std::uint32_t width = 0, height = 0;
    double fps = 0;
    std::vector<ProbedFrame> frames;
};

// ffprobe's "flat" output: section.index.key="value" lines.
Probe runFfprobe(const std::string& file) {
    Probe p;
    std::istringstream stream(CommandOutput("ffprobe -v error -select_streams v:0 -show_entries "
                                            "stream=width,height,r_frame_rate -of flat " + ShellQuote(file)));
    std::string line;
    const std::regex field(R"re(^streams\.stream\.0\.(\w+)="?([^"]*)"?$)re");
    std::smatch m;
    while (std::getline(stream, line)) {
        if (!std::regex_match(line, m, field)) continue;
        if (m[1] == "width") p.width = static_cast<std::uint32_t>(std::stoul(m[2]));
        if (m[1] == "height") p.height = static_cast<std::uint32_t>(std::stoul(m[2]));
        if (m[1] == "r_frame_rate") {
            const std::string rate = m[2];
            const auto slash = rate.find('/');
            p.fps = std::stod(rate.substr(0, slash)) / std::stod(rate.substr(slash + 1));
        }
    }
    std::istringstream frames(CommandOutput("ffprobe -v error -select_streams v:0 -show_entries "
                                            "frame=pts_time,best_effort_timestamp_time,pkt_pos,pict_type -of flat " + ShellQuote(file)));
    const std::regex frameField(R"re(^frames\.frame\.(\d+)\.(\w+)="([^"]*)"$)re");
    while (std::getline(frames, line)) {
        if (!std::regex_match(line, m, frameField)) continue;
        const std::size_t index = std::stoul(m[1]);
        if (p.frames.size() <= index) p.frames.resize(index + 1);
        ProbedFrame& f = p.frames[index];
        const bool known = m[3] != "N/A";
        if (m[2] == "pts_time" && known) f.pts = std::stod(m[3]);
        if (m[2] == "best_effort_timestamp_time" && known && std::isnan(f.pts)) f.pts = std::stod(m[3]);
        if (m[2] == "pkt_pos" && known) f.pos = std::stoll(m[3]);
        if (m[2] == "pict_type") f.intra = m[3] == "I";
    }
    return p;
}

std::string makeMpeg(const TempDir& tmp, const std::string& name, const std::string& args) {
    const std::string out = tmp.file(name);
    EXPECT_EQ(RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=duration=3:rate=25 -f lavfi -i "
                         "sine=duration=3 " + args + " " + ShellQuote(out)),
              0);
    return out;
}

struct Record {
    std::uint32_t extent = 0, length = 0;
    bool form2 = false;
};

// The directory record of `identifier` in a BIN of raw Mode 2 sectors.
Record findRecord(const Bytes& bin, const std::string& identifier) {
    Record r;
    auto at = std::search(bin.begin(), bin.end(), identifier.begin(), identifier.end());
    if (at == bin.end() || at - bin.begin() < 33) return r;
    const std::size_t start = static_cast<std::size_t>(at - bin.begin()) - 33;
    auto le32 = [&](std::size_t o) {
        return std::uint32_t(bin[o]) | std::uint32_t(bin[o + 1]) << 8 | std::uint32_t(bin[o + 2]) << 16 |
               std::uint32_t(bin[o + 3]) << 24;
    };
    r.extent = le32(start + 2);
    r.length = le32(start + 10);
    r.form2 = HasForm2XaEntry(std::span<const std::uint8_t>(bin.data() + start, bin[start]));
    return r;
}

}  // namespace

TEST(MpegInterop, FfmpegStreamsScanAsFfprobeReadsThem) {
    ASSERT_TRUE(HaveTool("ffmpeg") && HaveTool("ffprobe"));
    struct Case {
        const char* name;
        const char* args;
        std::uint8_t version, format;
        std::uint32_t packSize;
    };
    const Case cases[] = {
        {"pal-vcd", "-target pal-vcd", 1, 1, 2324},
        {"ntsc-vcd", "-target ntsc-vcd", 1, 2, 2324},
        {"film-vcd", "-target film-vcd", 1, 3, 2324},
        {"pal-svcd", "-target pal-svcd", 2, 4, 2324},
        {"ntsc-svcd", "-target ntsc-svcd", 2, 5, 2324},
        {"mpeg-2 of 2048-byte packs", "-s 720x576 -c:v mpeg2video -c:a mp2 -f vob", 2, 0, 2048},
    };
    TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = makeMpeg(tmp, std::string(c.name) + ".mpg", c.args);
        const Probe probe = runFfprobe(file);
        ASSERT_GT(probe.fps, 0);
        ASSERT_GT(probe.frames.size(), 10u);
        TVeltoMPEGSource s;
        ASSERT_EQ(s.OpenFile(file), MpegResult::Success);
        ASSERT_EQ(s.Scan(), MpegResult::Success) << MpegNoteText(s.Refusal());
        EXPECT_TRUE(s.Warnings().empty());
        EXPECT_EQ(s.mpegVersion, c.version);
        EXPECT_EQ(s.videoFormat, c.format);
        EXPECT_EQ(s.audioLayout, 1);
        EXPECT_EQ(s.width, probe.width);
        EXPECT_EQ(s.height, probe.height);
        EXPECT_NEAR(s.frameRate, probe.fps, 0.001);

        // From the first picture shown to the start of the last one.
        EXPECT_NEAR(s.duration, (probe.frames.size() - 1) / probe.fps, 1.0 / probe.fps + 1e-3);

        // ffmpeg writes packs of one size: each is found where it lies.
        const std::uint64_t size = orv::platform::HostFileSize(file);
        ASSERT_EQ(size % c.packSize, 0u);
        EXPECT_EQ(s.packCount, size / c.packSize);
        for (std::uint32_t i = 0; i < s.packCount; ++i) {
            std::uint64_t offset;
            std::uint32_t packSize;
            PackInfo info;
            ASSERT_EQ(s.LocatePack(i, offset, packSize, info), 0);
            ASSERT_EQ(offset, std::uint64_t{i} * c.packSize);
            ASSERT_EQ(packSize, c.packSize);
        }

        // Each entry point is an I picture of ffprobe's, in the pack it names.
        std::vector<ProbedFrame> intra;
        for (const ProbedFrame& f : probe.frames)
            if (f.intra && !std::isnan(f.pts)) intra.push_back(f);
        ASSERT_FALSE(s.entryPoints.empty());
        EXPECT_LE(s.entryPoints.size(), intra.size());
        EXPECT_EQ(s.entryPoints[0].time, 0);
        for (const EntryPoint& e : s.entryPoints) {
            auto match = std::find_if(intra.begin(), intra.end(), [&](const ProbedFrame& f) {
                return std::fabs(f.pts - intra[0].pts - e.time) < 0.5 / probe.fps;
            });
            ASSERT_NE(match, intra.end()) << "entry at " << e.time;
            if (match->pos >= 0) {
                EXPECT_EQ(e.pack, match->pos / c.packSize);
            }
        }
    }
}

TEST(MpegInterop, TrackOfAVcdimagerImageAndItsDatFileScanLikeTheSource) {
    ASSERT_TRUE(HaveTool("ffmpeg") && HaveTool("vcdimager"));
    TempDir tmp;
    const std::string mpg = makeMpeg(tmp, "t.mpg", "-target pal-vcd");
    ASSERT_EQ(RunCommand("cd " + ShellQuote(tmp.path()) +
                         " && vcdimager -t vcd2 -c v.cue -b v.bin t.mpg >/dev/null 2>&1"),
              0);
    const Bytes bin = ReadFile(tmp.file("v.bin"));
    const Record record = findRecord(bin, "AVSEQ01.DAT;1");
    ASSERT_TRUE(record.form2);
    const std::uint32_t sectors = Form2FileSectors(record.length);
    ASSERT_LE((std::uint64_t{record.extent} + sectors) * kRawSectorSize, bin.size());

    // The ".dat" a copy from the disc gives: RIFF/CDXA header, then the sectors.
    const auto header = MakeCdxaHeader(sectors);
    Bytes dat(header.size() + std::size_t{sectors} * kRawSectorSize);
    std::memcpy(dat.data(), header.data(), header.size());
    std::memcpy(dat.data() + header.size(), bin.data() + std::size_t{record.extent} * kRawSectorSize,
                std::size_t{sectors} * kRawSectorSize);
    WriteFile(tmp.file("AVSEQ01.DAT"), dat);

    TVeltoMPEGSource plain, track, copy;
    ASSERT_EQ(plain.OpenFile(mpg), MpegResult::Success);
    ASSERT_EQ(plain.Scan(), MpegResult::Success);
    auto host = orv::platform::OpenHostFile(tmp.file("v.bin"), "rb");
    ASSERT_TRUE(host);
    ASSERT_EQ(track.OpenImageTrack(host.get(), record.extent, sectors, "AVSEQ01.DAT"), MpegResult::Success);
    ASSERT_EQ(copy.OpenFile(tmp.file("AVSEQ01.DAT")), MpegResult::Success);
    ASSERT_TRUE(copy.IsTrack());

    const Bytes source = ReadFile(mpg);
    for (TVeltoMPEGSource* s : {&track, &copy}) {
        SCOPED_TRACE(s->name);
        ASSERT_EQ(s->Scan(), MpegResult::Success) << MpegNoteText(s->Refusal());
        EXPECT_EQ(s->packCount, sectors);
        EXPECT_EQ(s->width, plain.width);
        EXPECT_EQ(s->height, plain.height);
        EXPECT_EQ(s->videoFormat, 1);
        EXPECT_EQ(s->audioLayout, 1);
        EXPECT_EQ(s->duration, plain.duration);
        EXPECT_EQ(s->FormatDuration(), plain.FormatDuration());

        // Where the user data LocateSector names lies in the BIN.
        auto userData = [&](std::uint32_t sector, std::uint8_t (&subheader)[8]) -> const std::uint8_t* {
            std::uint64_t offset;
            std::uint32_t size;
            if (s->LocateSector(sector, offset, size, subheader) != 0 || size != kPackSectorPayload) return nullptr;
            return bin.data() + (offset - s->dataStart + std::uint64_t{record.extent} * kRawSectorSize);
        };
        // The packs lie in the track behind empty sectors, one per sector.
        std::uint8_t subheader[8];
        std::uint32_t margin = 0;
        for (const std::uint8_t* data; (data = userData(margin, subheader)) != nullptr; ++margin)
            if (std::any_of(data, data + kPackSectorPayload, [](std::uint8_t b) { return b != 0; })) break;
        ASSERT_LT(margin, sectors);
        ASSERT_EQ(s->entryPoints.size(), plain.entryPoints.size());
        for (std::size_t e = 0; e < plain.entryPoints.size(); ++e) {
            EXPECT_EQ(s->entryPoints[e].pack, plain.entryPoints[e].pack + margin);
            EXPECT_EQ(s->entryPoints[e].time, plain.entryPoints[e].time);
        }
        for (std::uint32_t i = 0; i < plain.packCount; ++i) {
            std::uint64_t packOffset;
            std::uint32_t packSize;
            PackInfo info;
            ASSERT_EQ(plain.LocatePack(i, packOffset, packSize, info), 0);
            const std::uint8_t* data = userData(margin + i, subheader);
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(subheader[2] & 0x20, 0x20) << "Form 2 submode of sector " << margin + i;
            ASSERT_EQ(std::memcmp(data, source.data() + packOffset, packSize), 0) << "pack " << i;
        }
    }
    EXPECT_EQ(copy.dataStart, 44u);
    EXPECT_EQ(track.dataStart, std::uint64_t{record.extent} * kRawSectorSize);
}

TEST(MpegInterop, VcdScanCommandPrintsKeyValuesAndRefusesNonMpeg) {
    ASSERT_TRUE(HaveTool("ffmpeg"));
    TempDir tmp;
    const std::string good = makeMpeg(tmp, "good.mpg", "-target ntsc-vcd");
    const std::string es = tmp.file("video.m2v");
    ASSERT_EQ(RunCommand("ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=duration=1 -c:v mpeg2video -f mpeg2video " +
                         ShellQuote(es)),
              0);
    TVeltoMPEGSource s;
    ASSERT_EQ(s.OpenFile(good), MpegResult::Success);
    ASSERT_EQ(s.Scan(), MpegResult::Success);

    std::string out;
    const std::string cli = ShellQuote(ORVANTA_CLI) + " vcd scan ";
    ASSERT_EQ(RunCommand(cli + ShellQuote(good), &out), 0);
    for (const std::string& line : {"file: " + good, std::string("mpeg version: 1"), std::string("picture size: 352x240"),
                                    std::string("frame rate: 29.97"), std::string("bit rate: 1150000"),
                                    std::string("audio layout: 1 (stream C0h)"), std::string("video format: 2 (Video CD, NTSC)"),
                                    "packs: " + std::to_string(s.packCount), "duration: " + s.FormatDuration(),
                                    "entry points: " + std::to_string(s.entryPoints.size())})
        EXPECT_NE(out.find(line + "\n"), std::string::npos) << line << "\n" << out;

    const std::string both = CommandOutput("(" + cli + ShellQuote(good) + " " + ShellQuote(es) + " 2>&1; echo exit=$?)");
    EXPECT_NE(both.find("picture size: 352x240"), std::string::npos);
    EXPECT_NE(both.find(es + ": not an MPEG program stream"), std::string::npos) << both;
    EXPECT_NE(both.find("elementary stream"), std::string::npos);
    EXPECT_NE(both.find("exit=1"), std::string::npos);
    EXPECT_EQ(RunCommand(cli + ">/dev/null 2>&1"), 2);
    EXPECT_NE(CommandOutput(ShellQuote(ORVANTA_CLI) + " vcd --help").find("entry point"), std::string::npos);
}
