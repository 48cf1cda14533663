// The session chooser's track texts and saving an audio track as WAV.
#include <gtest/gtest.h>

#include "common/Fixtures.h"
#include "containers/CueAudioTrack.h"
#include "platform/HostFile.h"

using namespace orv::containers;
using namespace orv::test;

namespace {

std::uint32_t le32(const Bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}
std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }

_CUE_TRACK_INFO track(std::uint32_t session, CueTrackMode mode, std::uint32_t start, bool iso = false) {
    _CUE_TRACK_INFO t;
    t.sessionNumber = session;
    t.mode = mode;
    t.startSector = start;
    t.hasIsoVolume = iso;
    return t;
}

TEST(CueAudioTrack, WavHeaderFields) {
    const auto h = WavHeader(352800);
    const Bytes b(h.begin(), h.end());
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
    const std::pair<std::size_t, std::uint32_t> fields32[] = {
        {4, 352836}, {16, 16}, {24, 44100}, {28, 176400}, {40, 352800}};
    for (auto [at, value] : fields32) EXPECT_EQ(le32(b, at), value) << "offset " << at;
    const std::pair<std::size_t, std::uint16_t> fields16[] = {{20, 1}, {22, 2}, {32, 4}, {34, 16}};
    for (auto [at, value] : fields16) EXPECT_EQ(le16(b, at), value) << "offset " << at;
}

TEST(CueAudioTrack, TrackTextsOfMultiSessionSheet) {
    // Session 1: a data track of 6000 sectors; session 2: audio 150 sectors,
    // then a Mode 2 track up to the end of a 9000-sector BIN.
    const std::vector<_CUE_TRACK_INFO> tracks = {track(1, CueTrackMode::Mode1, 0, true),
                                                 track(2, CueTrackMode::Audio, 6000),
                                                 track(2, CueTrackMode::Mode2, 6150)};
    const char* expected[] = {
        "Track 1: 00:00:00 01:20:00 (11 MB) ISO 9660(Mode 1)",
        "Track 2: 01:20:00 00:02:00 (0 MB) Audio(RAW)",
        "Track 3: 01:22:00 00:38:00 (5 MB) Data(Mode 2)",
    };
    for (std::size_t i = 0; i < tracks.size(); ++i) EXPECT_EQ(CueTrackText(tracks, i, 9000), expected[i]);
    EXPECT_EQ(CueSessionText(2), "Session 2");
    EXPECT_EQ(CueTrackLength(tracks, 2, 9000), 2850);
    EXPECT_EQ(CueTrackLength(tracks, 2, 6000), -150);
}

int g_progressCalls = 0;
bool countProgress(int percent, void*) {
    EXPECT_GE(percent, 0);
    EXPECT_LE(percent, 100);
    ++g_progressCalls;
    return true;
}

TEST(CueAudioTrack, ExtractsA150SectorTrack) {
    TempDir dir;
    Bytes bin(200 * 2352);
    for (std::size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<std::uint8_t>(i / 2352);
    WriteFile(dir.file("a.bin"), bin);
    auto host = orv::platform::OpenHostFile(dir.file("a.bin"), "rb");
    ASSERT_TRUE(host);
    g_progressCalls = 0;
    ASSERT_EQ(ExtractAudioTrackToWav(*host, 50, 150, dir.file("t.wav"), countProgress, nullptr), WavResult::Ok);
    const Bytes wav = ReadFile(dir.file("t.wav"));
    ASSERT_EQ(wav.size(), 352844u);
    EXPECT_EQ(le32(wav, 4), 352836u);
    EXPECT_EQ(wav[44], 50);          // first byte of BIN sector 50
    EXPECT_EQ(wav.back(), 199);      // last byte of BIN sector 199
    EXPECT_EQ(g_progressCalls, 5);   // after 32, 64, 96, 128 and the last sector
    EXPECT_EQ(ExtractAudioTrackToWav(*host, 50, 0, dir.file("z.wav")), WavResult::NothingToExtract);
    EXPECT_FALSE(orv::platform::HostFileExists(dir.file("z.wav")));
    // Past the end of the BIN: the copy ends early, the partial file stays.
    EXPECT_EQ(ExtractAudioTrackToWav(*host, 190, 20, dir.file("p.wav")), WavResult::ReadFailed);
    EXPECT_EQ(ReadFile(dir.file("p.wav")).size(), 44u + 10 * 2352);
}

}  // namespace
