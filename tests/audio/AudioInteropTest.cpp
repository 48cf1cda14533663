// Images made from sources that sox, lame and ffmpeg make, split back by
// bchunk and compared with those tools' own decoding; the command line on
// good and bad input.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "audio/AudioKit.h"
#include "audio/TVeltoAudioControl.h"
#include "platform/HostFile.h"

using namespace orv::audio;
using namespace orv::test;

namespace {

// Checks the audio code against outside tools. Sources made by sox and lame are added to a
// document and saved as BIN/CUE. They are then split back to WAV by bchunk and compared sample by
// sample with sox's or mpg123's own decoding. Other tests drive the command-line program through
// the shell. They check exported WAVs with soxi, the listing's columns, cue sheets in other tools'
// forms, and bad input refused with a message, exit status and no leftover file. Tests that call
// the helper here skip when sox, bchunk, lame or mpg123 is not found.
bool haveTools() {
    for (const char* t : {"sox", "bchunk", "lame", "mpg123"})
        if (!HaveTool(t)) return false;
    return true;
}

// The command-line program's path, taken from the ORVANTA_CLI macro.
std::string cli() { return ORVANTA_CLI; }

// The parentheses make the redirection cover a whole chain such as "a && b". A failed ASSERT here
// returns only from sh, so the calling test carries on.
void sh(const std::string& command) { ASSERT_EQ(RunCommand("(" + command + ") >/dev/null 2>&1"), 0) << command; }

// Largest difference between two runs of samples over their common length,
// `offset` samples of `ref` skipped first.
int maxDifference(const std::vector<std::int16_t>& ours, const std::vector<std::int16_t>& ref, std::size_t offset = 0,
                  std::size_t* compared = nullptr) {
    // Example: 10 samples in ours, 12 in ref and an offset of 4 give n = min(10, 8) = 8. An offset
    // at or past ref's end compares nothing and returns 0.
    const std::size_t n = ref.size() > offset ? std::min(ours.size(), ref.size() - offset) : 0;
    int worst = 0;
    // The subtraction is done in int after promotion, so int16 extremes cannot overflow.
    for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::abs(ours[i] - ref[i + offset]));
    if (compared) *compared = n;
    return worst;
}

struct Source {
    const char* file;
    const char* make;       // the command that makes it from nothing
    const char* reference;  // how a tool decodes it to 44.1 kHz 16-bit stereo ("%s" source, "%o" output)
    int tolerance;          // largest sample difference allowed
    std::size_t maxOffset;  // decoder start padding the reference may have (in samples, both channels)
    std::uint32_t frames;   // CD frames expected
};

// Fills the first "%s" and "%o" of a reference template with the quoted source and output paths.
std::string fill(std::string t, const std::string& in, const std::string& out) {
    t.replace(t.find("%s"), 2, ShellQuote(in));
    t.replace(t.find("%o"), 2, ShellQuote(out));
    return t;
}

TEST(AudioInterop, BinCueSplitByBchunkMatchesToolDecoding) {
    if (!haveTools()) GTEST_SKIP() << "sox, bchunk, lame or mpg123 missing";
    TempDir dir;
    // Expected frames are seconds × 44,100, e.g. 2.3 s gives 101,430. hi.wav is 48 kHz, so its 2.5
    // s become 110,250 frames after resampling, which allows a difference of 64. deep.wav allows 1
    // because its 24-bit samples are reduced to 16 bits.
    const Source sources[] = {
        {"cd.wav", "sox -n -r 44100 -c 2 -b 16 %o synth 2.3 sine 440 sine 660 gain -3", "sox %s %o", 0, 0, 101430},
        {"mono.wav", "sox -n -r 44100 -c 1 -b 16 %o synth 1.1 sine 300 gain -3", "sox %s -c 2 %o", 0, 0, 48510},
        {"eight.wav", "sox -n -r 44100 -c 2 -b 8 %o synth 1 sine 500 gain -3", "sox %s -b 16 %o", 0, 0, 44100},
        {"deep.wav", "sox -n -r 44100 -c 2 -b 24 %o synth 1 sine 500 gain -3", "sox -D %s -b 16 %o", 1, 0, 44100},
        {"cd.flac", "sox -n -r 44100 -c 2 -b 16 %o synth 1.5 sine 700 gain -3", "sox %s %o", 0, 0, 66150},
        {"cd.ogg", "sox -n -r 44100 -c 2 %o synth 1.5 sine 700 gain -3", "sox %s -b 16 %o", 2, 0, 66150},
        // The decoder may keep some of the encoder's delay; both sides use libmpg123 otherwise.
        {"cd.mp3", "sox -n -r 44100 -c 2 -b 16 /tmp/orvanta-audio-src.wav synth 2 sine 440 gain -3 && lame --quiet -b 192 "
                   "/tmp/orvanta-audio-src.wav %o",
         "mpg123 -q -w %o %s", 0, 2 * 2257, 88200},
        {"hi.wav", "sox -n -r 48000 -c 2 -b 16 %o synth 2.5 sine 440 gain -3", "sox -D %s -r 44100 %o", 64, 0, 110250},
    };
    TVeltoAudioControl doc;
    // No pause, so each split track holds exactly its source's audio.
    doc.SetDefaultPause(0);
    for (const Source& s : sources) {
        const std::string path = dir.file(s.file);
        std::string make = s.make;
        // Only %o is filled here; the mp3 command first writes an intermediate WAV and encodes
        // that.
        make.replace(make.find("%o"), 2, ShellQuote(path));
        sh(make);
        ASSERT_EQ(doc.AddTrack(-1, path), kAddOk) << s.file << ": " << doc.ErrorText();
        // AudioLength counts whole sectors of sound, 588 stereo frames each: 101,430 / 588 = 172.5
        // gives 172, so a final partial sector is not counted.
        EXPECT_EQ(doc.Track(doc.TrackCount() - 1)->AudioLength(), s.frames / 588) << s.file;
    }
    ASSERT_EQ(doc.SaveBinCue(dir.file("disc.cue"), nullptr, nullptr), 0) << doc.ErrorText();
    // With -w, bchunk writes each track as a WAV named split01.wav, split02.wav and so on, in
    // track order.
    sh("cd " + ShellQuote(dir.path()) + " && bchunk -w disc.bin disc.cue split");
    for (std::size_t i = 0; i < std::size(sources); ++i) {
        const Source& s = sources[i];
        SCOPED_TRACE(s.file);
        char name[32];
        std::snprintf(name, sizeof name, "split%02zu.wav", i + 1);
        const auto ours = WavSamples(dir.file(name));
        // Two int16 samples per frame, e.g. 172 × 588 × 2 for cd.wav.
        ASSERT_EQ(ours.size(), std::size_t{s.frames / 588} * 588 * 2);
        const std::string ref = dir.file(std::string("ref-") + s.file + ".wav");
        sh(fill(s.reference, dir.file(s.file), ref));
        const auto want = WavSamples(ref);
        // The reference decoder may start with padding that ours dropped: take the best offset.
        int best = INT32_MAX;
        std::size_t compared = 0;
        // Steps of 2 keep left and right aligned because samples are interleaved; for the mp3 this
        // searches up to 2257 stereo frames.
        for (std::size_t offset = 0; offset <= s.maxOffset; offset += 2) {
            std::size_t n = 0;
            const int d = maxDifference(ours, want, offset, &n);
            // Keeps the smallest worst-case difference and how many samples it covered.
            if (d < best) best = d, compared = n;
            if (best == 0) break;
        }
        EXPECT_LE(best, s.tolerance);
        // At most 4,704 samples (four sectors) may go uncompared, which leaves room for the mp3
        // offset of up to 4,514.
        EXPECT_GE(compared + 2 * 2352, ours.size());  // nearly all samples compared
    }
}

TEST(AudioInterop, ExportedWavsAreReadBySox) {
    if (!haveTools()) GTEST_SKIP() << "sox or bchunk missing";
    TempDir dir;
    // A 48 kHz mono source and a FLAC source, so the export shows converted audio.
    sh("sox -n -r 48000 -c 1 -b 16 " + ShellQuote(dir.file("a.wav")) + " synth 1.7 sine 440");
    sh("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(dir.file("b.flac")) + " synth 0.9 sine 440");
    sh(cli() + " audio create -o " + ShellQuote(dir.file("x.cue")) + " " + ShellQuote(dir.file("a.wav")) + " " +
       ShellQuote(dir.file("b.flac")));
    sh("mkdir " + ShellQuote(dir.file("out")));
    sh(cli() + " audio export " + ShellQuote(dir.file("x.cue")) + " -d " + ShellQuote(dir.file("out")));
    // 1.7 s at 44.1 kHz: 74,970 frames, 127 whole sectors, then the 150-sector pause (an image track keeps it).
    EXPECT_EQ(CommandOutput("soxi -s " + ShellQuote(dir.file("out/Track 1.wav"))), std::to_string((127 + 150) * 588) + "\n");
    // 0.9 s is 39,690 frames, 67 whole sectors, plus the 150-sector pause.
    EXPECT_EQ(CommandOutput("soxi -s " + ShellQuote(dir.file("out/Track 2.wav"))), std::to_string((67 + 150) * 588) + "\n");
    for (const auto& [option, value] : {std::pair{"-r", "44100\n"}, {"-c", "2\n"}, {"-b", "16\n"}})
        EXPECT_EQ(CommandOutput(std::string("soxi ") + option + " " + ShellQuote(dir.file("out/Track 2.wav"))), value);
    // Only track 2, and from music files the pause is left out.
    sh(cli() + " audio export " + ShellQuote(dir.file("x.cue")) + " 2 --overwrite -d " + ShellQuote(dir.file("out")));
    // Still two Track files: the single-track export rewrote Track 2.wav instead of adding another
    // file.
    EXPECT_EQ(FilesStartingWith(dir.file("out"), "Track").size(), 2u);
}

// A cue sheet in the forms other tools write: bchunk-style with INDEX 00,
// and one WAVE file per track.
TEST(AudioInterop, CueSheetsOfOtherToolsOpen) {
    if (!haveTools()) GTEST_SKIP() << "sox missing";
    TempDir dir;
    const Bytes bin = MakeCdWav(500, 3);
    // The BIN is the WAV's 500 sectors without its 44-byte header.
    WriteFile(dir.file("other.bin"), Bytes(bin.begin() + 44, bin.end()));
    // The REM, PERFORMER, TITLE and FLAGS lines must be passed over. Track 2's INDEX 00 is at
    // sector 150 and its INDEX 01 at 225.
    const std::string sheet =
        "REM GENRE Test\r\nPERFORMER \"Someone\"\r\nTITLE \"Album\"\r\nFILE \"other.bin\" BINARY\r\n"
        "  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n    INDEX 01 00:00:00\r\n"
        "  TRACK 02 AUDIO\r\n    FLAGS DCP\r\n    INDEX 00 00:02:00\r\n    INDEX 01 00:03:00\r\n";
    WriteFile(dir.file("other.cue"), Bytes(sheet.begin(), sheet.end()));
    TVeltoAudioControl doc;
    ASSERT_EQ(doc.OpenImage(dir.file("other.cue")), kOpenOk) << doc.ErrorText();
    ASSERT_EQ(doc.TrackCount(), 2u);
    // Track 1 runs to track 2's INDEX 01 at 225; track 2 takes the remaining 500 − 225 = 275.
    EXPECT_EQ(doc.Track(0)->Length(), 225u);
    EXPECT_EQ(doc.Track(1)->Length(), 275u);
    ASSERT_EQ(doc.SaveBinCue(dir.file("again.cue"), nullptr, nullptr), 0) << doc.ErrorText();
    // Resaving writes the same sectors in the same order, byte for byte.
    EXPECT_EQ(ReadFile(dir.file("again.bin")), ReadFile(dir.file("other.bin")));

    sh("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(dir.file("t1.wav")) + " synth 1 sine 440");
    sh("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(dir.file("t2.wav")) + " synth 2 sine 440");
    // One WAVE file per track, each with INDEX 01 at its own start.
    const std::string waves = "FILE \"t1.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                              "FILE \"t2.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
    WriteFile(dir.file("waves.cue"), Bytes(waves.begin(), waves.end()));
    TVeltoAudioControl w;
    ASSERT_EQ(w.OpenImage(dir.file("waves.cue")), kOpenOk) << w.ErrorText();
    ASSERT_EQ(w.TrackCount(), 2u);
    // 1 s and 2 s at 44.1 kHz are 75 and 150 sectors.
    EXPECT_EQ(w.Track(0)->Length(), 75u);
    EXPECT_EQ(w.Track(1)->Length(), 150u);
    std::vector<std::uint8_t> buf(2352);
    // Image sector 80 is sector 5 of t2.wav, after t1's 75.
    ASSERT_EQ(w.ReadImageSectors(80, buf.data(), 1), 1u);
    const Bytes t2 = ReadFile(dir.file("t2.wav"));
    // The last 150 sectors of t2.wav are its samples, whatever size sox made the header, so sector
    // 5 is found by counting back from the end.
    EXPECT_EQ(std::memcmp(buf.data(), t2.data() + t2.size() - 150 * 2352 + 5 * 2352, 2352), 0);
}

// The list's columns, from music files and from the image saved of them.
TEST(AudioInterop, ListShowsTheColumns) {
    TempDir dir;
    WriteFile(dir.file("one.wav"), MakeCdWav(1000, 1));
    WriteFile(dir.file("two.wav"), MakeCdWav(2000, 2));
    const std::string files = ShellQuote(dir.file("one.wav")) + " " + ShellQuote(dir.file("two.wav"));
    // From music files the title is the file name and each pause is the two-second default.
    EXPECT_EQ(CommandOutput(cli() + " audio ls " + files),
              "Track\tTitle\tDuration\tPause\tSize\n1\tone.wav\t00:15.25\t00:02.00\t2MB\n"
              "2\ttwo.wav\t00:28.50\t00:02.00\t4MB\nTotal 2 Audio Tracks\n");
    ASSERT_EQ(RunCommand(cli() + " audio create -o " + ShellQuote(dir.file("x.cue")) + " " + files + " >/dev/null"), 0);
    // From the image, titles are Track N and the pause is 00:00.00. The durations match because
    // each pause now lies inside its track.
    EXPECT_EQ(CommandOutput(cli() + " audio ls " + ShellQuote(dir.file("x.cue"))),
              "Track\tTitle\tDuration\tPause\tSize\n1\tTrack 1\t00:15.25\t00:00.00\t2MB\n"
              "2\tTrack 2\t00:28.50\t00:00.00\t4MB\nTotal 2 Audio Tracks\n");
}

struct BadInput {
    const char* name;
    const char* args;       // after "audio"; files are in the folder
    const char* says;       // text stderr must hold
    // Expected exit status: 1 for refused input, 2 for a wrong command line.
    int exit;
};

// Bad input gives a clear message, exit status 1 and no file.
TEST(AudioInterop, CommandLineRefusesBadInput) {
    if (!haveTools()) GTEST_SKIP() << "sox or lame missing";
    TempDir dir;
    const std::string d = dir.path();
    sh("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(dir.file("good.wav")) + " synth 1 sine 440");
    sh("lame --quiet " + ShellQuote(dir.file("good.wav")) + " " + ShellQuote(dir.file("good.mp3")));
    // Cut to 30 and 300 bytes, so neither file can be recognised.
    sh("head -c 30 " + ShellQuote(dir.file("good.wav")) + " > " + ShellQuote(dir.file("cut.wav")));
    sh("head -c 300 " + ShellQuote(dir.file("good.mp3")) + " > " + ShellQuote(dir.file("cut.mp3")));
    // 20,000 bytes of one repeated value, which is not music.
    WriteFile(dir.file("noise.mp3"), Bytes(20000, 0x41));
    // A missing file and a 100,000-character line, two problems at once; two cases use this
    // playlist to check each message.
    const std::string playlist = "#EXTM3U\nmissing.wav\n" + std::string(100000, 'y') + "\ngood.wav\n";
    WriteFile(dir.file("list.m3u"), Bytes(playlist.begin(), playlist.end()));
    WriteFile(dir.file("a.bin"), Bytes(std::size_t{100} * 2352, 0));
    const std::string mixed = "FILE \"a.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 MODE2/2352\nINDEX 01 00:01:00\n";
    WriteFile(dir.file("mixed.cue"), Bytes(mixed.begin(), mixed.end()));
    // Status 2 marks a wrong command line (no -o, a bad --pause value) and 1 refused input. The
    // last case's empty text matches any output, so only its status is checked.
    const BadInput cases[] = {
        {"truncated WAV", "create -o out.cue good.wav cut.wav", "Can't recognise", 1},
        {"truncated MP3", "create -o out.cue cut.mp3", "Can't recognise", 1},
        {"not music", "create -o out.cue noise.mp3", "noise.mp3", 1},
        {"playlist with missing files", "create -o out.cue list.m3u", "missing.wav", 1},
        {"playlist with an absurd line", "create -o out.cue list.m3u", "longer than 1,023", 1},
        {"missing playlist", "create -o out.cue none.m3u", "Can't open", 1},
        {"mixed cue sheet", "ls mixed.cue", "MODE2", 1},
        {"no output", "create good.wav", "-o", 2},
        {"bad pause", "create --pause x -o out.cue good.wav", "--pause", 2},
        {"unknown track", "export mixed.cue 3 -d .", "", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // echo rc=$? appends the status after stdout and stderr are merged, so one string carries
        // both.
        const std::string out =
            CommandOutput("(cd " + ShellQuote(d) + " && " + cli() + " audio " + c.args + "; echo rc=$?) 2>&1");
        EXPECT_NE(out.find("rc=" + std::to_string(c.exit)), std::string::npos) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        // No case may leave out.cue, out.bin or a temporary, even those that never start writing.
        EXPECT_FALSE(orv::platform::HostFileExists(dir.file("out.cue")));
        EXPECT_FALSE(orv::platform::HostFileExists(dir.file("out.bin")));
        EXPECT_TRUE(FilesStartingWith(d, ".orvanta-part-").empty());
    }
}

// A WAV whose data size claims more than the file holds is used for what
// it holds, with a warning; a truncated MP3 decodes what it holds.
TEST(AudioInterop, LyingSizesUseWhatIsThere) {
    if (!haveTools()) GTEST_SKIP() << "sox or lame missing";
    TempDir dir;
    WriteFile(dir.file("liar.wav"), MakeWav(Bytes(std::size_t{40} * 2352, 3), 2, 44100, 16, "", 0, 50000000));
    sh("sox -n -r 44100 -c 2 -b 16 " + ShellQuote(dir.file("long.wav")) + " synth 4 sine 440");
    sh("lame --quiet -b 128 " + ShellQuote(dir.file("long.wav")) + " " + ShellQuote(dir.file("long.mp3")));
    // 4 s at 128 kbit/s is about 64,000 bytes, so this keeps roughly the first half.
    sh("head -c 32000 " + ShellQuote(dir.file("long.mp3")) + " > " + ShellQuote(dir.file("half.mp3")));
    const std::string out = CommandOutput("(cd " + ShellQuote(dir.path()) + " && " + cli() +
                                          " audio create --pause 0 -o x.cue liar.wav half.mp3; echo rc=$?) 2>&1");
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
    // The oversized WAV draws a warning naming it, yet create still exits 0.
    EXPECT_NE(out.find("warning: liar.wav"), std::string::npos) << out;
    TVeltoAudioControl doc;
    ASSERT_EQ(doc.OpenImage(dir.file("x.cue")), kOpenOk);
    // Only the 40 sectors actually present are used.
    EXPECT_EQ(doc.Track(0)->Length(), 40u);
    // 32,000 bytes of 128 kbit/s: about 2 seconds.
    EXPECT_NEAR(doc.Track(1)->Length(), 150u, 10u);
}

TEST(AudioInterop, PlayOnTheNullDevice) {
    if (!haveTools()) GTEST_SKIP() << "sox missing";
    TempDir dir;
    // Half a second of 22.05 kHz mono keeps the run short.
    sh("sox -n -r 22050 -c 1 -b 16 " + ShellQuote(dir.file("a.wav")) + " synth 0.5 sine 440");
    // On the null device, play finishes and exits 0.
    EXPECT_EQ(RunCommand(cli() + " audio play --device null " + ShellQuote(dir.file("a.wav")) + " 2>/dev/null"), 0);
    const std::string out = CommandOutput("(" + cli() + " audio play --device no-such-device " +
                                          ShellQuote(dir.file("a.wav")) + "; echo rc=$?) 2>&1");
    EXPECT_NE(out.find("no-such-device"), std::string::npos) << out;
    // An unusable device makes play exit 1 with the device named.
    EXPECT_NE(out.find("rc=1"), std::string::npos) << out;
}

}  // namespace
