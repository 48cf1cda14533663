// The audio document: adding, removing, reading across tracks, saving
// BIN/CUE, opening audio cue sheets and playlists.

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "audio/AudioKit.h"
#include "audio/AudioPlayback.h"
#include "audio/TVeltoAudioControl.h"
#include "platform/HostFile.h"

using namespace orv::audio;
using namespace orv::test;

namespace {

// Tests the audio document with WAV files made in a temporary folder. Tracks are added, inserted,
// moved, swapped and removed. The result is then saved as a BIN with its cue sheet, checked byte
// for byte, reopened and read across track edges. A reopened image folds each pause into its
// track, so lengths and totals match while pauses read zero. Other tests cover refused opens, and
// failing saves that must leave no target or temporary file. They also cover playlist parsing and
// playback that ends with problems reported. The helper here turns read bytes into a string for
// comparing cue text.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(TVeltoAudioControl, TwoWavTracks) {
    TempDir dir;
    WriteFile(dir.file("one.wav"), MakeCdWav(1000, 1));
    WriteFile(dir.file("two.wav"), MakeCdWav(2000, 2));
    TVeltoAudioControl doc;
    ASSERT_EQ(doc.AddTrack(-1, dir.file("one.wav")), kAddOk);
    ASSERT_EQ(doc.AddTrack(-1, dir.file("two.wav")), kAddOk);
    EXPECT_TRUE(doc.Modified());
    // Length counts the pause: 1000 audio sectors plus the default 150-sector (two-second) pause
    // give 1150.
    EXPECT_EQ(doc.Track(0)->Length(), 1150u);
    EXPECT_EQ(doc.Track(1)->Length(), 2150u);
    // 1150 + 2150 = 3300.
    EXPECT_EQ(doc.TotalSectors(), 3300u);
    // SectorsText shows minutes:seconds.frames at 75 sectors a second. 1150 = 15 × 75 + 25 gives
    // 00:15.25, and 2150 = 28 × 75 + 50 gives 00:28.50.
    EXPECT_EQ(SectorsText(doc.Track(0)->Length()), "00:15.25");
    EXPECT_EQ(SectorsText(doc.Track(1)->Length()), "00:28.50");
    EXPECT_EQ(SectorsText(doc.Track(0)->Pause()), "00:02.00");
    // SizeText rounds down to whole binary megabytes. 1150 × 2352 = 2,704,800 bytes ≈ 2.58 MiB
    // gives 2MB. 2150 × 2352 = 5,056,800 ≈ 4.82 MiB gives 4MB, not 5.
    EXPECT_EQ(SizeText(doc.Track(0)->Length()), "2MB");
    EXPECT_EQ(SizeText(doc.Track(1)->Length()), "4MB");

    // The folder name holds a dot, so the BIN name must come from replacing only the cue file's
    // own extension; album.bin is expected beside album.cue.
    ASSERT_EQ(RunCommand("mkdir " + ShellQuote(dir.file("My.Discs"))), 0);
    const std::string cue = dir.file("My.Discs/album.cue");
    std::vector<std::uint32_t> done;
    // The callback gets the document, the context pointer passed to SaveBinCue, a code, the
    // sectors done and the total. Here it records every done value so the first and last can be
    // checked.
    auto progress = [](TVeltoAudioControl*, void* ctx, int code, std::uint32_t d, std::uint32_t total) {
        EXPECT_EQ(code, 1);
        EXPECT_EQ(total, 3300u);
        static_cast<std::vector<std::uint32_t>*>(ctx)->push_back(d);
    };
    ASSERT_EQ(doc.SaveBinCue(cue, progress, &done), 0) << doc.ErrorText();
    EXPECT_EQ(done.front(), 0u);
    EXPECT_EQ(done.back(), 3300u);
    const Bytes bin = ReadFile(dir.file("My.Discs/album.bin"));
    // 3300 sectors × 2352 bytes = 7,761,600: the BIN is raw sectors with no header.
    ASSERT_EQ(bin.size(), 7761600u);
    // The cue sheet uses CRLF line ends and mm:ss:ff times; track 2 starts at sector 1150, which
    // is 15 seconds and 25 frames.
    EXPECT_EQ(text(ReadFile(cue)),
              "FILE \"album.bin\" BINARY\r\nREM SESSION 01\r\n   TRACK 01 AUDIO\r\n      INDEX 01 00:00:00\r\n"
              "   TRACK 02 AUDIO\r\n      INDEX 01 00:15:25\r\n");
    // Audio, pause zeros, audio, pause zeros.
    const Bytes one = ReadFile(dir.file("one.wav")), two = ReadFile(dir.file("two.wav"));
    // Offset 44 skips the WAV header, so the BIN's first 1000 sectors are the source samples
    // unchanged.
    EXPECT_EQ(std::memcmp(bin.data(), one.data() + 44, 1000 * 2352), 0);
    EXPECT_TRUE(std::all_of(bin.begin() + 1000 * 2352, bin.begin() + 1150 * 2352, [](auto b) { return b == 0; }));
    EXPECT_EQ(std::memcmp(bin.data() + 1150 * 2352, two.data() + 44, 2000 * 2352), 0);
    // The save writes through a temporary whose name starts with .orvanta-part-, and none may
    // remain after success.
    EXPECT_TRUE(FilesStartingWith(dir.file("My.Discs"), ".orvanta-part-").empty());

    // Opened again, every pause is audio.
    TVeltoAudioControl again;
    // IsAudioImage is static and judges the cue sheet without a document.
    ASSERT_TRUE(TVeltoAudioControl::IsAudioImage(cue));
    ASSERT_EQ(again.OpenImage(cue), kOpenOk) << again.ErrorText();
    ASSERT_EQ(again.TrackCount(), 2u);
    // The reopened track keeps its length of 1150 but reports no pause, since the pause is now
    // part of its sectors in the BIN.
    EXPECT_EQ(again.Track(0)->Length(), 1150u);
    EXPECT_EQ(again.Track(0)->Pause(), 0u);
    EXPECT_EQ(again.Track(1)->Title(), "Track 2");
    EXPECT_EQ(again.TotalSectors(), 3300u);
    // Opening an image leaves the document unmodified, unlike AddTrack.
    EXPECT_FALSE(again.Modified());
    std::vector<std::uint8_t> buf(27 * 2352, 0xEE);
    // 27 sectors from 10 before the end of track 1: 10 of its pause, 17 of track 2.
    ASSERT_EQ(again.ReadImageSectors(1140, buf.data(), 27), 27u);
    // Reads are checked against the BIN itself, so the 10 pause sectors must read as the zeros
    // written there.
    EXPECT_EQ(std::memcmp(buf.data(), bin.data() + 1140 * 2352, buf.size()), 0);
    // Past the end: fewer, and the rest of the buffer as it was.
    std::fill(buf.begin(), buf.end(), 0xEE);
    // Only sectors 3290 to 3299 exist, so 10 is returned and nothing is written past them.
    EXPECT_EQ(again.ReadImageSectors(3290, buf.data(), 27), 10u);
    EXPECT_EQ(buf[10 * 2352], 0xEE);
    // A start equal to the total reads nothing.
    EXPECT_EQ(again.ReadImageSectors(3300, buf.data(), 1), 0u);
}

// Saving an opened image under its own name reads the old BIN to the end
// (it is replaced only when complete).
TEST(TVeltoAudioControl, SavesAnOpenedImageOverItself) {
    TempDir dir;
    WriteFile(dir.file("one.wav"), MakeCdWav(300, 1));
    WriteFile(dir.file("two.wav"), MakeCdWav(200, 2));
    TVeltoAudioControl doc;
    ASSERT_EQ(doc.AddTrack(-1, dir.file("one.wav")), kAddOk);
    ASSERT_EQ(doc.AddTrack(-1, dir.file("two.wav")), kAddOk);
    // Null progress and context are accepted.
    ASSERT_EQ(doc.SaveBinCue(dir.file("a.cue"), nullptr, nullptr), 0);
    const Bytes before = ReadFile(dir.file("a.bin"));
    TVeltoAudioControl opened;
    ASSERT_EQ(opened.OpenImage(dir.file("a.cue")), kOpenOk);
    // After the swap both tracks are read from a.bin, the very file this save replaces.
    ASSERT_TRUE(opened.SwapTracks(0, 1));
    ASSERT_EQ(opened.SaveBinCue(dir.file("a.cue"), nullptr, nullptr), 0) << opened.ErrorText();
    const Bytes after = ReadFile(dir.file("a.bin"));
    ASSERT_EQ(after.size(), before.size());
    // 300 + 150 = 450 and 200 + 150 = 350 sectors; the pauses travel with their tracks as audio.
    const std::size_t first = 450 * 2352, second = 350 * 2352;  // with their pauses
    // The new BIN starts with old sectors 450 to 799 (old track 2), then old sectors 0 to 449.
    EXPECT_EQ(std::memcmp(after.data(), before.data() + first, second), 0);
    EXPECT_EQ(std::memcmp(after.data() + second, before.data(), first), 0);
    // Track 2 now starts at sector 350, which is 4 seconds and 50 frames.
    EXPECT_NE(text(ReadFile(dir.file("a.cue"))).find("INDEX 01 00:04:50"), std::string::npos);
}

TEST(TVeltoAudioControl, InsertRemoveSwap) {
    TempDir dir;
    // File i holds 10 × i sectors: 10, 20 and 30.
    for (int i = 1; i <= 3; ++i) WriteFile(dir.file(std::to_string(i) + ".wav"), MakeCdWav(10 * i, i));
    TVeltoAudioControl doc;
    // With no default pause, each length equals the file's audio sectors and the sums stay simple.
    doc.SetDefaultPause(0);
    ASSERT_EQ(doc.AddTrack(-1, dir.file("1.wav")), kAddOk);
    // An index past the end appends, so 3.wav follows 1.wav.
    ASSERT_EQ(doc.AddTrack(99, dir.file("3.wav")), kAddOk);
    // Index 1 inserts before the current second track, giving the order 1, 2, 3.
    ASSERT_EQ(doc.AddTrack(1, dir.file("2.wav")), kAddOk);
    ASSERT_EQ(doc.TrackCount(), 3u);
    // A track added from a file takes the file name as its title.
    EXPECT_EQ(doc.Track(1)->Title(), "2.wav");
    EXPECT_EQ(doc.TotalSectors(), 60u);
    // TrackStart sums the lengths before the track: 10 + 20 = 30.
    EXPECT_EQ(doc.TrackStart(2), 30u);
    ASSERT_TRUE(doc.SwapTracks(0, 2));
    EXPECT_EQ(doc.Track(0)->Title(), "3.wav");
    // Index 3 is out of range, so the swap is refused and returns false.
    EXPECT_FALSE(doc.SwapTracks(0, 3));
    // Removing an index that does not exist is ignored.
    doc.RemoveTrack(5);
    EXPECT_EQ(doc.TrackCount(), 3u);
    doc.RemoveTrack(0);
    EXPECT_EQ(doc.TrackCount(), 2u);
    // After 3.wav is removed, 2.wav (20) and 1.wav (10) remain.
    EXPECT_EQ(doc.TotalSectors(), 30u);
    std::vector<std::uint8_t> buf(2352);
    // Sector 20 is the first past 2.wav's 20 sectors, so it is 1.wav's first sector.
    ASSERT_EQ(doc.ReadImageSectors(20, buf.data(), 1), 1u);  // 2.wav holds 20 sectors
    EXPECT_EQ(std::memcmp(buf.data(), ReadFile(dir.file("1.wav")).data() + 44, 2352), 0);
}

// Collects the track titles in order, so whole orders can be compared.
std::vector<std::string> titles(const TVeltoAudioControl& doc) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < doc.TrackCount(); ++i) out.push_back(doc.Track(i)->Title());
    return out;
}

TEST(TVeltoAudioControl, MoveUpAndDown) {
    TempDir dir;
    TVeltoAudioControl doc;
    for (int i = 0; i < 6; ++i) {
        const std::string name = dir.file(std::to_string(i) + ".wav");
        WriteFile(name, MakeCdWav(1, i));
        ASSERT_EQ(doc.AddTrack(-1, name), kAddOk);
    }
    // Clearing the flag shows that the move itself sets it again.
    doc.SetModified(false);
    // Rows 0 and 1 are packed at the top and stay; row 3 goes to 2.
    EXPECT_EQ(doc.MoveUp({3, 0, 1}), (std::vector<std::size_t>{0, 1, 2}));
    EXPECT_EQ(titles(doc), (std::vector<std::string>{"0.wav", "1.wav", "3.wav", "2.wav", "4.wav", "5.wav"}));
    EXPECT_TRUE(doc.Modified());
    // The last two rows stay; row 2 goes to 3.
    EXPECT_EQ(doc.MoveDown({2, 4, 5}), (std::vector<std::size_t>{3, 4, 5}));
    EXPECT_EQ(titles(doc), (std::vector<std::string>{"0.wav", "1.wav", "2.wav", "3.wav", "4.wav", "5.wav"}));
    // A row already at the top stays and is still returned.
    EXPECT_EQ(doc.MoveUp({0}), (std::vector<std::size_t>{0}));
    // Rows out of range are dropped from the result and move nothing.
    EXPECT_EQ(doc.MoveDown({9}), (std::vector<std::size_t>{}));
    EXPECT_EQ(titles(doc)[0], "0.wav");
}

TEST(TVeltoAudioControl, SixtyThreeTracksAtMost) {
    TempDir dir;
    WriteFile(dir.file("a.wav"), MakeCdWav(1));
    TVeltoAudioControl doc;
    for (int i = 0; i < 63; ++i) ASSERT_EQ(doc.AddTrack(-1, dir.file("a.wav")), kAddOk);
    // The 64th add is refused with kAddFull and the count stays 63.
    EXPECT_EQ(doc.AddTrack(-1, dir.file("a.wav")), kAddFull);
    EXPECT_EQ(doc.TrackCount(), 63u);
    // The limit is checked before the file is looked at: a missing file still reports kAddFull.
    EXPECT_EQ(doc.AddTrack(-1, dir.file("missing.wav")), kAddFull);
}

TEST(TVeltoAudioControl, EmptyDocumentSavesNothing) {
    TempDir dir;
    TVeltoAudioControl doc;
    // An empty document returns success and creates neither x.cue nor x.bin.
    EXPECT_EQ(doc.SaveBinCue(dir.file("x.cue"), nullptr, nullptr), 0);
    EXPECT_EQ(FilesStartingWith(dir.path(), "x.").size(), 0u);
}

// A source that vanishes or changes before its turn fails the save with
// its name; neither file is left, nor any temporary.
TEST(TVeltoAudioControl, SaveFailsWhenASourceVanishes) {
    // The save fails midway in three ways: the second source deleted, rewritten at half its
    // length, or cancelled from the progress callback.
    for (const char* how : {"removed", "truncated", "cancelled"}) {
        SCOPED_TRACE(how);
        TempDir dir;
        WriteFile(dir.file("one.wav"), MakeCdWav(200, 1));
        WriteFile(dir.file("two.wav"), MakeCdWav(200, 2));
        TVeltoAudioControl doc;
        ASSERT_EQ(doc.AddTrack(-1, dir.file("one.wav")), kAddOk);
        ASSERT_EQ(doc.AddTrack(-1, dir.file("two.wav")), kAddOk);
        // An existing one-byte old.bin sits where the save will write; a failed save must leave it
        // as it was.
        WriteFile(dir.file("old.bin"), Bytes{9});
        if (std::string(how) == "removed") std::remove(dir.file("two.wav").c_str());
        // The file now holds 100 sectors, fewer than the 200 counted when it was added.
        if (std::string(how) == "truncated") WriteFile(dir.file("two.wav"), MakeCdWav(100, 2));
        SaveProgress progress = nullptr;
        if (std::string(how) == "cancelled")
            progress = [](TVeltoAudioControl* c, void*, int, std::uint32_t done, std::uint32_t) {
                if (done > 0) c->cancel = true;
            };
        // A failed or cancelled save returns 1.
        EXPECT_EQ(doc.SaveBinCue(dir.file("old.cue"), progress, nullptr), 1);
        if (std::string(how) != "cancelled") {
            EXPECT_NE(doc.ErrorText().find(dir.file("two.wav")), std::string::npos) << doc.ErrorText();
        }
        EXPECT_FALSE(orv::platform::HostFileExists(dir.file("old.cue")));
        EXPECT_EQ(ReadFile(dir.file("old.bin")), Bytes{9});  // a file of the target's name is untouched
        EXPECT_TRUE(FilesStartingWith(dir.path(), ".orvanta-part-").empty());
        doc.cancel = false;
    }
}

TEST(TVeltoAudioControl, OpensTracksOfAnAudioCueSheet) {
    TempDir dir;
    WriteFile(dir.file("d.bin"), Bytes(std::size_t{30000} * 2352, 0));
    WriteFile(dir.file("d.cue"), Bytes{});
    // Times are mm:ss:ff at 75 frames a second. 03:00:00 is 180 × 75 = 13500. Track 3's INDEX 00
    // at 05:28:00 is 24600, and its INDEX 01 at 05:30:00 is 24750.
    const std::string sheet =
        "FILE \"d.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
        "    INDEX 01 03:00:00\n  TRACK 03 AUDIO\n    INDEX 00 05:28:00\n    INDEX 01 05:30:00\n";
    WriteFile(dir.file("d.cue"), Bytes(sheet.begin(), sheet.end()));
    TVeltoAudioControl doc;
    ASSERT_EQ(doc.OpenImage(dir.file("d.cue")), kOpenOk) << doc.ErrorText();
    ASSERT_EQ(doc.TrackCount(), 3u);
    EXPECT_EQ(doc.Track(0)->Length(), 13500u);
    // Track 2 runs up to track 3's INDEX 01, so the gap after INDEX 00 counts with track 2: 24750
    // − 13500 = 11250.
    EXPECT_EQ(doc.Track(1)->Length(), 11250u);
    // The last track runs to the end of the BIN: 30000 − 24750 = 5250.
    EXPECT_EQ(doc.Track(2)->Length(), 5250u);
    EXPECT_EQ(doc.Track(2)->Pause(), 0u);
    EXPECT_EQ(doc.TotalSectors(), 30000u);
}

TEST(TVeltoAudioControl, RefusesOtherImages) {
    TempDir dir;
    WriteFile(dir.file("a.bin"), Bytes(std::size_t{100} * 2352, 0));
    // data.bin holds raw 2352-byte sectors built from a logical image, so its sheet describes a
    // data disc.
    WriteFile(dir.file("data.bin"), ToRawSectors(MakeLogicalImage(40), 16));
    auto sheet = [&](const char* name, const std::string& body) {
        WriteFile(dir.file(name), Bytes(body.begin(), body.end()));
        return dir.file(name);
    };
    struct Case {
        const char* name;
        std::string path;
        int expected;
        const char* says;
    };
    // Each case pairs a result with a text the error must hold. One non-audio track refuses the
    // whole sheet, and a data-only sheet is told apart as a data image. A missing BIN and a file
    // that is no cue sheet both fail, and a sheet without tracks is not audio.
    const Case cases[] = {
        {"mixed", sheet("mixed.cue", "FILE \"a.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:01:00\n"),
         kOpenNotAudio, "MODE1"},
        {"data image", sheet("data.cue", "FILE \"data.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"),
         kOpenDataImage, "data image"},
        {"missing BIN", sheet("gone.cue", "FILE \"gone.bin\" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"), kOpenFailed,
         "gone.bin"},
        {"no tracks", sheet("none.cue", "FILE \"a.bin\" BINARY\n"), kOpenNotAudio, "no tracks"},
        {"not a cue sheet", dir.file("a.bin"), kOpenFailed, "not a cue sheet"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TVeltoAudioControl doc;
        // IsAudioImage rejects every case, including the mixed sheet that has an audio track.
        EXPECT_FALSE(TVeltoAudioControl::IsAudioImage(c.path));
        EXPECT_EQ(doc.OpenImage(c.path), c.expected);
        EXPECT_NE(doc.ErrorText().find(c.says), std::string::npos) << doc.ErrorText();
        // A refused open leaves no tracks loaded.
        EXPECT_EQ(doc.TrackCount(), 0u);
    }
}

TEST(ReadPlaylist, LinesAndProblems) {
    TempDir dir;
    const std::string body = "#EXTM3U\r\n\r\n#EXTINF:123,Song\r\n  /music/a.mp3  \r\nsub/b.wav\n" +
                             std::string(5000, 'x') + "\n\t\x01" "c.flac";
    WriteFile(dir.file("p.m3u"), Bytes(body.begin(), body.end()));
    std::vector<std::string> files, problems;
    ASSERT_TRUE(ReadPlaylist(dir.file("p.m3u"), files, problems));
    ASSERT_EQ(files.size(), 3u);
    // Surrounding spaces are trimmed and an absolute path is kept as written.
    EXPECT_EQ(files[0], "/music/a.mp3");
    // Relative paths are resolved against the playlist's folder.
    EXPECT_EQ(files[1], dir.file("sub/b.wav"));
    // The leading tab and control byte are dropped, and a last line without a newline still
    // counts.
    EXPECT_EQ(files[2], dir.file("c.flac"));
    // Comments and blank lines pass silently; only the overlong line is reported, by its number.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("line 6"), std::string::npos) << problems[0];
    // A missing playlist returns false.
    EXPECT_FALSE(ReadPlaylist(dir.file("none.m3u"), files, problems));
    // The extension check ignores case and takes .m3u and .m3u8; a bare "m3u" has no extension and
    // is refused.
    EXPECT_TRUE(IsPlaylistName("x.M3U"));
    EXPECT_TRUE(IsPlaylistName("x.m3u8"));
    EXPECT_FALSE(IsPlaylistName("m3u"));
}

// ALSA's "null" device takes the samples without a sound card.
TEST(AudioPlayback, PlaysToTheNullDeviceAndStops) {
    TempDir dir;
    WriteFile(dir.file("a.wav"), MakeCdWav(150, 1));
    WriteFile(dir.file("b.wav"), MakeCdWav(75, 2));
    TVeltoAudioControl doc;
    ASSERT_EQ(doc.AddTrack(-1, dir.file("a.wav")), kAddOk);
    ASSERT_EQ(doc.AddTrack(-1, dir.file("b.wav")), kAddOk);
    std::remove(dir.file("b.wav").c_str());  // skipped when its turn comes
    // The same file may be added twice, giving a third track after the missing one.
    ASSERT_EQ(doc.AddTrack(-1, dir.file("a.wav")), kAddOk);
    AudioPlayback player;
    player.SetDevice("null");
    std::atomic<int> finished{0};
    // The callback receives the context pointer; the counter is atomic because the test polls it
    // while playback runs on its own.
    player.SetFinished([](void* ctx) { ++*static_cast<std::atomic<int>*>(ctx); }, &finished);
    ASSERT_TRUE(player.Play({doc.Track(0), doc.Track(1), doc.Track(2)}));
    // Polls for at most 1000 × 10 ms = 10 seconds.
    for (int i = 0; i < 1000 && finished == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The callback fires once for the whole list, not once per track.
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(player.IsPlaying());
    const auto problems = player.Problems();
    // Only the missing b.wav is reported.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("b.wav"), std::string::npos);
    // Every track is closed again once playback ends.
    for (std::size_t i = 0; i < doc.TrackCount(); ++i) EXPECT_FALSE(doc.Track(i)->IsOpen());

    // Stopped at once, and again with nothing playing.
    ASSERT_TRUE(player.Play({doc.Track(0)}));
    player.Stop();
    EXPECT_FALSE(player.IsPlaying());
    // After Stop the player is neither playing nor running.
    EXPECT_FALSE(player.Running());
    // A second Stop with nothing playing must do no harm.
    player.Stop();

    // A device that does not exist ends playback with its reason.
    AudioPlayback nowhere;
    nowhere.SetDevice("no-such-device");
    std::atomic<int> ended{0};
    nowhere.SetFinished([](void* ctx) { ++*static_cast<std::atomic<int>*>(ctx); }, &ended);
    // Play still returns true; the bad device shows up only once playback starts, through the
    // finished callback and Problems.
    ASSERT_TRUE(nowhere.Play({doc.Track(0)}));
    // Waits at most 500 × 10 ms = 5 seconds.
    for (int i = 0; i < 500 && ended == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ended, 1);
    ASSERT_FALSE(nowhere.Problems().empty());
    EXPECT_NE(nowhere.Problems().back().find("no-such-device"), std::string::npos);
}

}  // namespace
