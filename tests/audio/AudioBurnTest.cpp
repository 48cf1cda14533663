// Burning the audio document on the emulated CD-R: the cue sheet, the
// pre-gap writes, the capacity test, sources that fail, cancel.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "audio/AudioBurn.h"
#include "audio/AudioKit.h"
#include "audio/TVeltoAudioControl.h"
#include "drive/DriveTestKit.h"

using namespace orv;
using namespace orv::audio;
using namespace orv::test;

namespace {

// Sees every request before the emulated drive does.
class Intercept final : public drive::CdcTransport {
public:
    using Hook = std::function<bool(drive::_CDC_SCSI_REQUEST&, drive::CdcTransport&)>;
    // The hook decides each request. It may forward the request to the wrapped transport or answer
    // it itself without reaching the drive.
    Intercept(std::unique_ptr<drive::CdcTransport> inner, Hook hook) : m_inner(std::move(inner)), m_hook(std::move(hook)) {}
    bool execute(drive::_CDC_SCSI_REQUEST& r) override { return m_hook(r, *m_inner); }

private:
    std::unique_ptr<drive::CdcTransport> m_inner;
    Hook m_hook;
};

// The drive must answer the command and report itself not ready for the disc to count as ejected.
bool ejected(drive::_CDC_HANDLE1* h) {
    std::uint8_t ready = 1;
    return drive::cdcTestUnitReady(h, ready) && ready == 0;
}

struct Written {
    std::int32_t lba;
    std::uint32_t sectors;
};

struct AudioBurns : ::testing::Test {
    void TearDown() override { drive::cdcShutdown(); }

    // A document of WAV tracks of these audio sectors, default pauses.
    void tracks(std::initializer_list<std::uint32_t> sectors) {
        // The files are named t1.wav, t2.wav and so on; the second test removes t2.wav by that
        // name.
        std::uint32_t n = 0;
        for (std::uint32_t s : sectors) {
            const std::string name = tmp.file("t" + std::to_string(++n) + ".wav");
            WriteFile(name, MakeCdWav(s, n));
            // ASSERT_EQ here leaves only this helper, and the test body goes on.
            ASSERT_EQ(doc.AddTrack(-1, name), kAddOk);
        }
    }
    // Burns onto the layer's drive of `spec`; the disc is saved when the layer goes down.
    std::uint32_t burn(const std::string& spec, Intercept::Hook hook = {}) {
        // Sets up the emulated layer with only the drive that `spec` describes.
        InitLayerForTests({spec});
        std::vector<drive::_CDC_CDROM_INFO> drives;
        drive::cdcGetDriveList(drives);
        // The comma expression records a test failure and returns 99, a value no burn gives.
        if (drives.size() != 1) return ADD_FAILURE() << "no drive " << spec, 99u;
        job.drive = drives[0].handle;
        if (!hook)
            hook = [this](drive::_CDC_SCSI_REQUEST& r, drive::CdcTransport& inner) {
                if (r.cdb[0] == 0x5D) sheet.assign(static_cast<std::uint8_t*>(r.data), static_cast<std::uint8_t*>(r.data) + r.dataLength);
                if (r.cdb[0] == 0x2A)
                    writes.push_back({static_cast<std::int32_t>(r.cdb[2] << 24 | r.cdb[3] << 16 | r.cdb[4] << 8 | r.cdb[5]),
                                      static_cast<std::uint32_t>(r.cdb[7] << 8 | r.cdb[8])});
                return inner.execute(r);
            };
        job.drive->transport = std::make_unique<Intercept>(std::move(job.drive->transport), std::move(hook));
        job.document = &doc;
        RunAudioBurn(job);
        // Checked before shutdown, while the emulated drive still answers.
        wasEjected = ejected(job.drive);
        // Shutting the layer down is what saves the disc file that tests read afterwards.
        drive::cdcShutdown();
        return job.result;
    }

    TempDir tmp;
    TVeltoAudioControl doc;
    AudioBurnJob job;
    Bytes sheet;
    std::vector<Written> writes;
    bool wasEjected = false;
};

TEST_F(AudioBurns, CueSheetOfTwoTracks) {
    tracks({1000, 2000});
    EXPECT_EQ(AudioBurnCueSheet(doc), (Bytes{0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0,    //
                                             0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0,    //
                                             0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0,    //
                                             0x01, 0x02, 0x00, 0x00, 0, 0, 17, 25,  //
                                             0x01, 0x02, 0x01, 0x00, 0, 0, 17, 25,  //
                                             0x01, 0xAA, 0x01, 0x01, 0, 0, 46, 0}));
}

// The burnt disc is the BIN that saving the document writes.
TEST_F(AudioBurns, BurnGivesBackTheSavedBin) {
    // The burn must write exactly the BIN that SaveBinCue writes beside the cue file.
    tracks({300, 120});
    ASSERT_EQ(doc.SaveBinCue(tmp.file("saved.cue"), nullptr, nullptr), 0);
    ASSERT_EQ(burn("cdr,save=" + tmp.file("out.bin")), 0u) << AudioBurnMessage(job);
    EXPECT_TRUE(wasEjected);
    EXPECT_EQ(sheet, AudioBurnCueSheet(doc));
    EXPECT_EQ(ReadFile(tmp.file("out.bin")), ReadFile(tmp.file("saved.bin")));
    // The pre-gap in writes of 27 sectors (64 KiB at most), then the disc.
    ASSERT_GE(writes.size(), 6u);
    // Each write holds at most 27 sectors, since 27 × 2,352 = 63,504 bytes fits in 64 KiB and 28
    // would not. Five writes of 27 and one of 15 cover the 150 pre-gap sectors from -150 up to LBA
    // 0.
    const Written pregap[] = {{-150, 27}, {-123, 27}, {-96, 27}, {-69, 27}, {-42, 27}, {-15, 15}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(writes[i].lba, pregap[i].lba);
        EXPECT_EQ(writes[i].sectors, pregap[i].sectors);
    }
    EXPECT_EQ(writes[6].lba, 0);
}

// Total - 150 against the capacity, without unsigned wrap-around.
TEST_F(AudioBurns, CapacityTest) {
    tracks({850});  // 1,000 sectors with the pause
    // 850 sectors plus the 150 pause make 1,000, and 1,000 - 150 = 850 against a capacity of 850
    // is refused with 24 before any write.
    EXPECT_EQ(burn("cdr,capacity=850"), 24u);
    EXPECT_TRUE(wasEjected);
    EXPECT_TRUE(writes.empty());
    EXPECT_NE(AudioBurnMessage(job), "");
}

TEST_F(AudioBurns, CapacityTestBoundary) {
    tracks({849});  // 999 sectors: 849 after the pre-gap's 150
    // 849 against the same capacity is not refused.
    EXPECT_NE(burn("cdr,capacity=850"), 24u);
}

TEST_F(AudioBurns, ShortDocumentFits) {
    doc.SetDefaultPause(0);
    // With no pause the total is 100, below 150. The test expects this to pass rather than to wrap
    // to a huge value and be refused. The disc file is 100 × 2,352 = 235,200 bytes.
    tracks({100});
    EXPECT_EQ(burn("cdr,capacity=20000,save=" + tmp.file("out.bin")), 0u) << AudioBurnMessage(job);
    EXPECT_EQ(ReadFile(tmp.file("out.bin")).size(), 100u * 2352);
}

TEST_F(AudioBurns, AVanishedSourceStopsTheBurnNamingIt) {
    tracks({100, 100});
    std::remove(tmp.file("t2.wav").c_str());
    // The message must give the missing file's path.
    EXPECT_EQ(burn("cdr"), 5u);
    EXPECT_TRUE(wasEjected);
    EXPECT_NE(AudioBurnMessage(job).find(tmp.file("t2.wav")), std::string::npos) << AudioBurnMessage(job);
    // Nothing of the missing track was written.
    for (const Written& w : writes) EXPECT_LT(w.lba + static_cast<std::int32_t>(w.sectors), 251);
}

TEST_F(AudioBurns, RefusedWriteIsReported) {
    tracks({100});
    // Fails a write whose CDB bytes 2 and 5 are zero without passing it on. It answers status 2
    // with fixed-format sense data: sense key in byte 2, additional length 10 in byte 7,
    // additional code in byte 12.
    auto refuse = [](drive::_CDC_SCSI_REQUEST& r, drive::CdcTransport& inner) {
        if (r.cdb[0] == 0x2A && r.cdb[5] == 0 && r.cdb[2] == 0) {  // the write at LBA 0
            r.status = 2;
            if (r.sense && r.senseLength >= 14) {
                std::memset(r.sense, 0, r.senseLength);
                r.sense[0] = 0x70, r.sense[2] = 0x03, r.sense[7] = 10, r.sense[12] = 0x0C;
            }
            return true;
        }
        return inner.execute(r);
    };
    EXPECT_EQ(burn("cdr", refuse), jobs::kBurnWriteFailed);
    EXPECT_TRUE(wasEjected);
    EXPECT_NE(AudioBurnMessage(job).find("LBA 0"), std::string::npos) << AudioBurnMessage(job);
}

TEST_F(AudioBurns, CancelAndEmptyDocument) {
    tracks({200});
    job.progress = [this](std::uint64_t at, std::uint64_t, const std::string&) {
        // The first progress report past 0 sets the cancel flag, so the burn stops partway.
        if (at > 0) job.cancel = 1;
    };
    EXPECT_NE(burn("cdr"), 0u);
    EXPECT_TRUE(wasEjected);
    // A cancelled burn still ejects the disc but leaves no message.
    EXPECT_EQ(AudioBurnMessage(job), "");

    TVeltoAudioControl empty;
    AudioBurnJob none;
    none.document = &empty;
    // An empty document is refused with 1 before any drive is used; `none` never has a drive set.
    EXPECT_EQ(RunAudioBurn(none), 1u);
    EXPECT_FALSE(none.touchedDrive);
}

}  // namespace

// The command line burns music files straight onto the disc: the same
// sectors 'audio create' saves.
TEST(AudioBurnCommand, BurnsFilesAsCreateSavesThem) {
    TempDir dir;
    WriteFile(dir.file("a.wav"), MakeCdWav(80, 1));
    // The second file is made by MakeWav with 48000 rather than by MakeCdWav, so create and burn
    // must both handle it the same way.
    WriteFile(dir.file("b.wav"), MakeWav(Bytes(48000 * 4, 9), 2, 48000));
    const std::string cli = ORVANTA_CLI;
    const std::string files = ShellQuote(dir.file("a.wav")) + " " + ShellQuote(dir.file("b.wav"));
    ASSERT_EQ(RunCommand(cli + " audio create -o " + ShellQuote(dir.file("made.cue")) + " " + files + " >/dev/null"), 0);
    // "echo rc=$?" puts the exit code in the captured text, and 2>&1 captures the error text as
    // well.
    const std::string out = CommandOutput("(" + cli + " --emulated-drive " + ShellQuote("cdr,save=" + dir.file("disc.bin")) +
                                          " audio burn 0 " + files + "; echo rc=$?) 2>&1");
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(dir.file("disc.bin")), ReadFile(dir.file("made.bin")));
    const std::string bad = CommandOutput("(" + cli + " --emulated-drive cdr audio burn 0 " + ShellQuote(dir.file("none.wav")) +
                                          "; echo rc=$?) 2>&1");
    EXPECT_NE(bad.find("rc=1"), std::string::npos) << bad;
    EXPECT_NE(bad.find("none.wav"), std::string::npos) << bad;
}
