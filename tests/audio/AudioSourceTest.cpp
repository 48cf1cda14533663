// WAV probing, decoding to CD audio and the tracks built on it.

#include <gtest/gtest.h>

#include <cstring>

#include "audio/AudioKit.h"
#include "audio/CdAudioStream.h"
#include "audio/TVeltoAudioControl.h"
#include "audio/TVeltoAudioTrack.h"

using namespace orv::audio;
using namespace orv::test;

namespace {

// One probe expectation; dataLength and warning are checked only when expected is Ok.
struct ProbeCase {
    const char* name;
    Bytes bytes;
    WaveProbe expected;
    std::uint64_t dataLength;
    bool warning;
};

// Keeps the first n bytes, or the whole image when it is shorter than n.
Bytes cut(Bytes b, std::size_t n) {
    b.resize(std::min(n, b.size()));
    return b;
}

TEST(ProbeWave, Table) {
    const Bytes data(2352 * 3, 7);
    Bytes notRiff = MakeWav(data);
    std::memcpy(notRiff.data(), "RIFX", 4);
    Bytes noData = MakeWav(data);
    // With no extra chunk, offset 36 holds the "data" tag, so overwriting it leaves no data chunk.
    std::memcpy(noData.data() + 36, "junk", 4);
    Bytes floatWav = MakeWav(data, 2, 44100, 32);
    floatWav[20] = 3;  // IEEE float
    // In "data cut short" 2355 data bytes remain, and the expected length of 2352 leaves out the 3
    // spare bytes, which are less than one 4-byte frame.
    const ProbeCase cases[] = {
        {"plain", MakeWav(data), WaveProbe::Ok, data.size(), false},
        {"even chunk before data", MakeWav(data, 2, 44100, 16, "LIST", 26), WaveProbe::Ok, data.size(), false},
        {"odd chunk padded", MakeWav(data, 2, 44100, 16, "LIST", 25), WaveProbe::Ok, data.size(), false},
        {"mono is converted", MakeWav(data, 1), WaveProbe::Ok, data.size(), false},
        {"48 kHz is converted", MakeWav(data, 2, 48000), WaveProbe::Ok, data.size(), false},
        {"data size lies", MakeWav(data, 2, 44100, 16, "", 0, 1000000), WaveProbe::Ok, data.size(), true},
        {"data cut short", cut(MakeWav(data), 44 + 2352 + 3), WaveProbe::Ok, 2352, true},
        {"streamed size", MakeWav(data, 2, 44100, 16, "", 0, 0xFFFFFFFF), WaveProbe::Ok, data.size(), false},
        {"truncated header", cut(MakeWav(data), 30), WaveProbe::NotWave, 0, false},
        {"empty", Bytes{}, WaveProbe::NotWave, 0, false},
        {"not RIFF", notRiff, WaveProbe::NotWave, 0, false},
        {"no data chunk", noData, WaveProbe::NotWave, 0, false},
        {"float samples", floatWav, WaveProbe::Unsupported, 0, false},
        {"12-bit samples", MakeWav(data, 2, 44100, 12), WaveProbe::Unsupported, 0, false},
        {"rate 0", MakeWav(data, 2, 0), WaveProbe::Unsupported, 0, false},
        {"16 channels", MakeWav(data, 16), WaveProbe::Unsupported, 0, false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case rewrites the same file, so each probe sees only its own bytes.
        WriteFile(dir.file("x.wav"), c.bytes);
        WavInfo info;
        std::string reason;
        EXPECT_EQ(ProbeWave(dir.file("x.wav"), info, reason), c.expected) << reason;
        // A failed probe must explain itself; info is not checked then.
        if (c.expected != WaveProbe::Ok) {
            EXPECT_FALSE(reason.empty());
            continue;
        }
        EXPECT_EQ(info.dataLength, c.dataLength);
        EXPECT_EQ(!info.warning.empty(), c.warning) << info.warning;
    }
    WavInfo info;
    std::string reason;
    // A file that is not there gives CannotOpen, not NotWave.
    EXPECT_EQ(ProbeWave(dir.file("missing.wav"), info, reason), WaveProbe::CannotOpen);
}

// Each kind of sample becomes the CD sample that sox makes of it.
TEST(CdAudioStream, ConvertsSamplesToCdAudio) {
    TempDir dir;
    struct Case {
        const char* name;
        std::uint16_t channels, bits;
        Bytes data;
        std::vector<std::int16_t> expected;  // left, right, ...
    };
    // Traced: 8-bit 0x81 is 1 above the unsigned midpoint 0x80, so it becomes 256. The 24-bit
    // value 0x123480 rounds up to 0x1235 on its 0x80 low byte, and 0x12347F rounds down to 0x1234.
    // The value 0x7FFF80 would round to 0x8000 and is clipped to 32767. In 32 bits, 0x12348000
    // gives 0x1235.
    const Case cases[] = {
        {"16-bit stereo", 2, 16, {0x34, 0x12, 0xFF, 0xFF}, {0x1234, -1}},
        {"16-bit mono doubled", 1, 16, {0x34, 0x12, 0x00, 0x80}, {0x1234, 0x1234, -32768, -32768}},
        {"8-bit unsigned", 2, 8, {0x80, 0xFF, 0x00, 0x81}, {0, 127 * 256, -32768, 256}},
        {"24-bit rounded", 2, 24, {0x80, 0x34, 0x12, 0x7F, 0x34, 0x12}, {0x1235, 0x1234}},
        {"24-bit clipped", 1, 24, {0x80, 0xFF, 0x7F}, {32767, 32767}},
        {"32-bit", 2, 32, {0, 0x80, 0x34, 0x12, 0, 0, 0, 0x80}, {0x1235, -32768}},
        {"4 channels: the first two", 4, 16, {1, 0, 2, 0, 3, 0, 4, 0}, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whole sectors of the pattern, so the track has a length.
        Bytes data;
        // The pattern repeats until it fills 588 frames, one 2352-byte sector of CD frames; e.g.
        // 24-bit stereo has 6-byte frames and 1 frame per pattern.
        const std::size_t frameBytes = c.channels * c.bits / 8;
        const std::size_t framesPerRepeat = c.data.size() / frameBytes;
        for (std::size_t f = 0; f < 588; f += framesPerRepeat) data.insert(data.end(), c.data.begin(), c.data.end());
        WriteFile(dir.file("x.wav"), MakeWav(data, c.channels, 44100, c.bits));
        CdAudioStream s;
        ASSERT_TRUE(s.open(dir.file("x.wav"))) << s.reason();
        EXPECT_FALSE(s.resampled());
        // At 44100 Hz no resampling happens, so output frames equal input frames.
        ASSERT_EQ(s.frames(), data.size() / frameBytes);
        std::vector<std::int16_t> out(s.frames() * 2);
        ASSERT_EQ(s.read(reinterpret_cast<std::uint8_t*>(out.data()), s.frames()), s.frames());
        // Only the first repeat of the pattern is compared.
        for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(out[i], c.expected[i]) << "sample " << i;
    }
}

TEST(CdAudioStream, ResampledLengthAndSeekAgree) {
    TempDir dir;
    Bytes data(48000 * 4);  // one second at 48 kHz
    for (std::size_t i = 0; i < data.size(); i += 2) {
        // i/4 is the frame index, so the sign flips every 24 frames: a 1 kHz square wave at 48
        // kHz.
        const auto v = static_cast<std::int16_t>(8000 * ((i / 4 / 24) % 2 ? 1 : -1));
        std::memcpy(&data[i], &v, 2);
    }
    WriteFile(dir.file("x.wav"), MakeWav(data, 2, 48000));
    CdAudioStream s;
    ASSERT_TRUE(s.open(dir.file("x.wav"))) << s.reason();
    EXPECT_TRUE(s.resampled());
    // One second at 48 kHz becomes one second of CD audio, 44100 frames.
    EXPECT_EQ(s.frames(), 44100u);
    std::vector<std::uint8_t> all(44100 * 4), part(1000 * 4);
    ASSERT_EQ(s.read(all.data(), 44100), 44100u);
    // Once the end is reached, a read gives no frames.
    EXPECT_EQ(s.read(all.data(), 10), 0u);
    // Going back decodes again from the start: the same samples.
    ASSERT_TRUE(s.seek(20000));
    ASSERT_EQ(s.read(part.data(), 1000), 1000u);
    // Each frame is 4 bytes, so frame 20000 starts at byte 80000 of the full read.
    EXPECT_EQ(std::memcmp(part.data(), all.data() + 20000 * 4, part.size()), 0);
}

TEST(TVeltoAudioTrack, LengthsFromAWavFile) {
    TempDir dir;
    // 2,352,100 bytes: 1,000 sectors and a partial one that is dropped.
    WriteFile(dir.file("song.wav"), MakeWav(Bytes(2352100, 1)));
    TVeltoAudioTrack t(nullptr);
    ASSERT_EQ(t.SetSource(dir.file("song.wav")), 0) << t.ErrorText();
    EXPECT_EQ(t.Title(), "song.wav");
    EXPECT_TRUE(t.IsFileSource());
    // Length is the 1000 audio sectors plus a 150-sector pause.
    EXPECT_EQ(t.Pause(), 150u);
    EXPECT_EQ(t.AudioLength(), 1000u);
    EXPECT_EQ(t.Length(), 1150u);
}

TEST(TVeltoAudioTrack, RefusesWhatCannotBeDecoded) {
    TempDir dir;
    WriteFile(dir.file("text.mp3"), Bytes(5000, 'a'));
    // 2000 bytes is less than one 2352-byte sector, so there is no whole sector to play.
    WriteFile(dir.file("short.wav"), MakeWav(Bytes(2000, 0)));  // less than one sector
    // Cutting at 40 bytes keeps the "data" tag but ends before its size field.
    WriteFile(dir.file("broken.wav"), cut(MakeWav(Bytes(9000, 0)), 40));
    for (const char* name : {"text.mp3", "short.wav", "broken.wav", "missing.wav"}) {
        SCOPED_TRACE(name);
        TVeltoAudioTrack t(nullptr);
        // SetSource returns 1 on failure and 0 on success, with ErrorText set on failure.
        EXPECT_EQ(t.SetSource(dir.file(name)), 1);
        EXPECT_FALSE(t.ErrorText().empty());
    }
}

TEST(TVeltoAudioTrack, ReadSectorsGivesAudioThenPause) {
    TempDir dir;
    const Bytes wav = MakeCdWav(1000);
    WriteFile(dir.file("a.wav"), wav);
    TVeltoAudioTrack t(nullptr);
    ASSERT_EQ(t.SetSource(dir.file("a.wav")), 0);
    // The buffer starts as 0xEE, so the zeros checked below were written by the read.
    std::vector<std::uint8_t> buf(100 * 2352, 0xEE);
    EXPECT_EQ(t.ReadSectors(0, 1, buf.data()), 0u);  // not open
    ASSERT_EQ(t.Open(), 0);
    // Sectors 950 to 999 are audio and sectors 1000 to 1049 fall in the pause.
    ASSERT_EQ(t.ReadSectors(950, 100, buf.data()), 100u);
    // Audio sectors are the WAV's data bytes as they are, after its 44-byte header.
    EXPECT_EQ(std::memcmp(buf.data(), wav.data() + 44 + 950 * 2352, 50 * 2352), 0);
    EXPECT_TRUE(std::all_of(buf.begin() + 50 * 2352, buf.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(t.ReadSectors(1150, 1, buf.data()), 0u);  // past the end
    // Sector 1100 with 100 requested is clamped to the 50 sectors before Length 1150.
    EXPECT_EQ(t.ReadSectors(1100, 100, buf.data()), 50u);
}

TEST(TVeltoAudioTrack, ExportWave) {
    TempDir dir;
    WriteFile(dir.file("song.mp3.wav"), MakeCdWav(1000));
    TVeltoAudioTrack t(nullptr);
    ASSERT_EQ(t.SetSource(dir.file("song.mp3.wav")), 0);
    EXPECT_EQ(t.ExportName(dir.path()), dir.file("song.wav"));  // cut before the first "."
    std::vector<std::uint32_t> steps;
    auto progress = [](void* ctx, TVeltoAudioTrack*, std::uint32_t done) {
        static_cast<std::vector<std::uint32_t>*>(ctx)->push_back(done);
    };
    ASSERT_EQ(t.ExportWave(dir.path(), false, progress, &steps), 0) << t.ErrorText();
    const Bytes out = ReadFile(dir.file("song.wav"));
    // 44 header bytes plus 1000 sectors of 2352; the pause is not exported.
    ASSERT_EQ(out.size(), 2352044u);
    std::uint32_t riff, data;
    std::memcpy(&riff, out.data() + 4, 4);
    std::memcpy(&data, out.data() + 40, 4);
    // RIFF size is the file size minus 8.
    EXPECT_EQ(riff, 2352036u);
    EXPECT_EQ(data, 2352000u);
    EXPECT_EQ(std::memcmp(out.data() + 44, ReadFile(dir.file("song.mp3.wav")).data() + 44, 2352000), 0);
    ASSERT_FALSE(steps.empty());
    // Progress is reported in sectors, from 0 to the audio length.
    EXPECT_EQ(steps.front(), 0u);
    EXPECT_EQ(steps.back(), 1000u);
    // The export writes through a ".orvanta-part-" temporary, and none may be left over.
    EXPECT_TRUE(FilesStartingWith(dir.path(), ".orvanta-part-").empty());

    // Overwrite off keeps an existing file; on, replaces it; a folder of that name fails.
    WriteFile(dir.file("song.wav"), Bytes{1, 2, 3});
    ASSERT_EQ(t.ExportWave(dir.path(), false, nullptr, nullptr), 0);
    // With overwrite off, an existing target still counts as success, but Skipped reports it.
    EXPECT_TRUE(t.Skipped());
    EXPECT_EQ(ReadFile(dir.file("song.wav")).size(), 3u);
    ASSERT_EQ(t.ExportWave(dir.path(), true, nullptr, nullptr), 0);
    EXPECT_EQ(ReadFile(dir.file("song.wav")).size(), 2352044u);
    std::remove(dir.file("song.wav").c_str());
    // A folder in place of the target makes the overwriting export fail.
    ASSERT_EQ(RunCommand("mkdir " + ShellQuote(dir.file("song.wav"))), 0);
    EXPECT_EQ(t.ExportWave(dir.path(), true, nullptr, nullptr), 1);
}

TEST(TVeltoAudioTrack, ExportOfAVanishedSourceLeavesNothing) {
    TempDir dir;
    WriteFile(dir.file("a.wav"), MakeCdWav(300));
    TVeltoAudioTrack t(nullptr);
    ASSERT_EQ(t.SetSource(dir.file("a.wav")), 0);
    std::remove(dir.file("a.wav").c_str());
    RunCommand("mkdir " + ShellQuote(dir.file("out")));
    EXPECT_EQ(t.ExportWave(dir.file("out"), true, nullptr, nullptr), 1);
    EXPECT_FALSE(t.ErrorText().empty());
    // The output folder holds nothing but "." and "..": no partial or temporary file.
    EXPECT_EQ(FilesStartingWith(dir.file("out"), "").size(), 2u);  // "." and ".."
}

}  // namespace
