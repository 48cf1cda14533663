// Video CDs burnt on the fly onto emulated writers: the saved disc against
// the image 'vcd create' writes of the same files, what vcd-info reads from
// it, test writes, cancels, small discs, refused writes, writers that leave
// another gap, and reading the tracks back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <regex>

#include "common/Fixtures.h"
#include "containers/RawSector.h"
#include "drive/DriveTestKit.h"
#include "drive/emulated/EmulatedDisc.h"
#include "vcd/IsoDates.h"
#include "vcd/VcdBurn.h"
#include "vcd/VeltoVCDControl.h"

using namespace orv;
using namespace orv::test;
using vcd::VcdBurnJob;

namespace {

// Stands between the burner and an emulated drive: sees every request first.
class Intercept final : public drive::CdcTransport {
public:
    using Hook = std::function<bool(drive::_CDC_SCSI_REQUEST&, drive::CdcTransport&)>;
    // Takes ownership of the transport the handle had. Every request the burner sends now reaches
    // `hook` before the drive sees it.
    Intercept(std::unique_ptr<drive::CdcTransport> inner, Hook hook)
        : m_inner(std::move(inner)), m_hook(std::move(hook)) {}
    // The hook's return value is the transport's answer. A hook that never calls
    // `inner.execute(r)` keeps the request from the emulated drive entirely, so it can forge
    // replies or sense data.
    bool execute(drive::_CDC_SCSI_REQUEST& r) override { return m_hook(r, *m_inner); }

private:
    // The handle's previous transport. The hook receives it as `inner`.
    std::unique_ptr<drive::CdcTransport> m_inner;
    Hook m_hook;
};

// Wraps the handle's current transport in place, so the hook has to be installed before the burn
// starts. Calling this twice on one handle stacks the wrappers: the hook added last sees each
// request first.
void intercept(drive::_CDC_HANDLE1* h, Intercept::Hook hook) {
    h->transport = std::make_unique<Intercept>(std::move(h->transport), std::move(hook));
}

// Reads the big-endian 32-bit LBA from CDB bytes 2 to 5, where WRITE(10) and READ CD keep it. For
// example, bytes 00 00 01 2C give LBA 300. The first byte is widened to 32 bits before the 24-bit
// shift, so it cannot shift into the sign bit of an int.
std::uint32_t lbaOf(const drive::_CDC_SCSI_REQUEST& r) {
    return std::uint32_t(r.cdb[2]) << 24 | r.cdb[3] << 16 | r.cdb[4] << 8 | r.cdb[5];
}
// Reads the 16-bit transfer length from bytes 7 and 8 of a 10-byte CDB. For example, 00 1C gives
// 28 blocks.
std::uint32_t countOf(const drive::_CDC_SCSI_REQUEST& r) { return r.cdb[7] << 8 | r.cdb[8]; }

// `ready` starts at 1, so the handle counts as ejected only when TEST UNIT READY both succeeds and
// reports 0.
bool ejected(drive::_CDC_HANDLE1* h) {
    std::uint8_t ready = 1;
    return drive::cdcTestUnitReady(h, ready) && ready == 0;
}

// Reads the whole file as bytes and copies them unchanged into a string.
std::string readText(const std::string& path) {
    const Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

// The INDEX lines of a cue sheet, in order, as "TRACK nn INDEX ii mm:ss:ff".
std::vector<std::string> indexLines(const std::string& cue) {
    // Keeps the number from the latest TRACK line so each INDEX line can be labelled with it. An
    // INDEX line that comes before any TRACK line is labelled with an empty track number. For
    // example, "  TRACK 02 MODE2/2352" followed by "    INDEX 00 00:04:02" gives "TRACK 02 INDEX
    // 00 00:04:02".
    std::vector<std::string> out;
    std::string track;
    const std::regex trackLine(R"(TRACK (\d+))"), indexLine(R"(INDEX (\d+) (\d+:\d+:\d+))");
    std::smatch m;
    std::size_t at = 0;
    // Splits the text on '\n'. A last line without a newline still counts. A trailing '\r' stays
    // in the line but lies outside both captures, so cue sheets with CRLF endings give the same
    // result.
    while (at < cue.size()) {
        std::size_t end = cue.find('\n', at);
        if (end == std::string::npos) end = cue.size();
        const std::string line = cue.substr(at, end - at);
        if (std::regex_search(line, m, trackLine)) track = m[1];
        else if (std::regex_search(line, m, indexLine)) out.push_back("TRACK " + track + " INDEX " + m[1].str() + " " + m[2].str());
        at = end + 1;
    }
    return out;
}

// The paths of the two streams that every test in the suite burns.
struct Mpegs {
    std::string a, b;
};

class VcdBurns : public ::testing::Test {
protected:
    // Builds the streams once for the whole suite. They are a 1.5 s test pattern and 1.0 s of
    // colour bars, each with sine audio of the same length, encoded for a PAL Video CD. Without
    // ffmpeg, `s_files` stays null and SetUp skips every test.
    static void SetUpTestSuite() {
        if (!HaveTool("ffmpeg")) return;
        s_tmp = new TempDir();
        s_files = new Mpegs{makeMpeg("a.mpg", "testsrc", "1.5"), makeMpeg("b.mpg", "smptebars", "1.0")};
    }
    // Deletes the streams' folder and resets both pointers, so no later use can reach freed
    // objects.
    static void TearDownTestSuite() {
        delete s_files;
        delete s_tmp;
        s_files = nullptr;
        s_tmp = nullptr;
    }
    // Uses EXPECT rather than ASSERT because the function returns a value. A failed ffmpeg run is
    // recorded, and the path is still returned for the caller to use.
    static std::string makeMpeg(const std::string& name, const char* pattern, const char* seconds) {
        const std::string out = s_tmp->file(name);
        EXPECT_EQ(RunCommand(std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i ") + pattern +
                             "=duration=" + seconds + " -f lavfi -i sine=duration=" + seconds +
                             " -target pal-vcd " + ShellQuote(out)),
                  0);
        return out;
    }

    // Skips before touching the drive layer when the suite could not make its streams. TearDown's
    // cdcShutdown then runs against a layer this test never started.
    void SetUp() override {
        if (!s_files) GTEST_SKIP() << "ffmpeg is needed";
        InitLayerForTests();
    }
    // Shuts the layer down after every test, whichever of burnAndSave or EmulatedHandle brought it
    // up.
    void TearDown() override { drive::cdcShutdown(); }

    // Adds stream a and then stream b. The burn tests depend on this order for their track
    // numbers: the first source is track 2 and the second is track 3. AddSource returns the new
    // source's index, or a negative value on refusal.
    std::unique_ptr<vcd::TVeltoVCDControl> makeDoc(vcd::VcdKind kind = vcd::VcdKind::Vcd20) {
        auto doc = std::make_unique<vcd::TVeltoVCDControl>(kind);
        for (const std::string& f : {s_files->a, s_files->b}) {
            auto s = std::make_unique<vcd::TVeltoMPEGSource>();
            EXPECT_EQ(s->OpenFile(f), vcd::MpegResult::Success);
            EXPECT_GE(doc->AddSource(s), 0) << doc->LastError();
        }
        return doc;
    }

    // Burns onto the layer's emulated drive of `spec`, which saves its disc
    // when the layer goes down. `hook` sees every request first.
    std::uint32_t burnAndSave(const std::string& spec, vcd::TVeltoVCDControl& doc, VcdBurnJob& job,
                              Intercept::Hook hook = {}) {
        // Restarts the layer with only the drive of `spec`, so the drive list must hold exactly
        // that one drive.
        InitLayerForTests({spec});
        std::vector<drive::_CDC_CDROM_INFO> drives;
        drive::cdcGetDriveList(drives);
        // The comma operator records the failure and then returns 99. Any nonzero result makes the
        // caller's check against 0 fail and print the job's message.
        if (drives.size() != 1) return ADD_FAILURE() << "no drive " << spec, 99u;
        job.drive = drives[0].handle;
        job.tempFolder = tmp.path();
        // Installed on the handle before the burn, so the hook sees every request from the first
        // one onward.
        if (hook) intercept(job.drive, std::move(hook));
        vcd::RunVcdBurn(doc, job);
        // Shutting the layer down is what makes the emulated drive write its saved disc. The
        // result is read from the job afterwards, because the handle is gone by then.
        drive::cdcShutdown();
        return job.result;
    }
    // Burns onto a handle of the test's own.
    std::uint32_t burn(EmulatedHandle& d, vcd::TVeltoVCDControl& doc, VcdBurnJob& job) {
        // Unlike burnAndSave, this leaves the layer and the handle running, so the test can
        // inspect the emulated disc after the burn.
        job.drive = d.h();
        job.tempFolder = tmp.path();
        return vcd::RunVcdBurn(doc, job);
    }

    // A fresh folder for each test, given to the burn as its temporary folder and used for
    // reference images.
    TempDir tmp;
    // Shared by all tests of the suite and owned by SetUpTestSuite and TearDownTestSuite.
    static TempDir* s_tmp;
    static Mpegs* s_files;
};

TempDir* VcdBurns::s_tmp = nullptr;
Mpegs* VcdBurns::s_files = nullptr;

}  // namespace

// The page follows an 8-byte MODE SELECT(10) header, so the page code 0x05 sits at byte 8 and its
// length of 0x32 (50) at byte 9. Byte 10 is the write type: 0x01 is track-at-once, and a test
// write adds 0x10, giving 0x11. Byte 12 is data block type 13, which is 2332-byte Mode 2 blocks
// with the subheader. Byte 23 holds 150. Every other byte must be zero.
TEST(VcdBurnPage, WriteParametersAreTrackAtOnceMode2Blocks) {
    struct Case {
        bool test;
        std::uint8_t byte10;
    };
    for (const Case c : {Case{false, 0x01}, Case{true, 0x11}}) {
        const auto p = vcd::VcdWriteParametersPage(c.test);
        std::array<std::uint8_t, 60> want{};
        want[8] = 0x05, want[9] = 0x32, want[10] = c.byte10, want[11] = 0xC4, want[12] = 13, want[23] = 150;
        EXPECT_EQ(p, want) << c.test;
    }
}

// Fills the block with a varying pattern (i*13+1), so any misplaced or dropped byte changes the
// result.
TEST(VcdBurnDrive, FormsForm1AndForm2SectorsFromTheSubheader) {
    std::uint8_t block[2332];
    for (std::size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<std::uint8_t>(i * 13 + 1);
    // Both subheaders give file 1 and channel 1 twice. Submode 0x08 is plain data. Submode 0x62
    // has the 0x20 bit set, and that bit selects Form 2.
    const std::uint8_t form1[8] = {1, 1, 0x08, 0, 1, 1, 0x08, 0}, form2[8] = {1, 1, 0x62, 0x0F, 1, 1, 0x62, 0x0F};
    std::uint8_t raw[2352];
    // Form 1: 2,048 data bytes, then EDC and ECC as for any Form 1 sector.
    std::memcpy(block, form1, 8);
    // LBA 75 lies 150 frames after the disc's start, at frame 225. That is 3 seconds, so the
    // header reads 00:03:00, which raw[12], raw[13] and raw[15] check below.
    drive::emulated::FormXaSector(block, 75, raw);
    // Builds the expected sector with the container code instead of the emulated drive: the
    // header, the subheader at byte 16, the 2048 data bytes at byte 24, and then the Form 1 EDC
    // and ECC.
    std::uint8_t want[2352] = {};
    containers::WriteSectorHeader(want, 75, containers::SectorMode::Mode2Form1);
    std::memcpy(want + 16, form1, 8);
    std::memcpy(want + 24, block + 8, 2048);
    containers::EncodeSector(want, containers::SectorMode::Mode2Form1);
    EXPECT_EQ(std::memcmp(raw, want, 2352), 0);
    EXPECT_EQ(raw[12], 0x00);
    EXPECT_EQ(raw[13], 0x03);  // 00:03:00
    EXPECT_EQ(raw[15], 2);
    // Form 2: 2,324 data bytes and the EDC over subheader and data.
    std::memcpy(block, form2, 8);
    drive::emulated::FormXaSector(block, 0, raw);
    // In a Form 2 sector the whole 2332-byte block (8 subheader bytes and 2324 data bytes) lands
    // unchanged at byte 16. Only the little-endian EDC at bytes 2348 to 2351 follows it.
    EXPECT_EQ(std::memcmp(raw + 16, block, 2332), 0);
    const std::uint32_t edc = containers::ComputeEdc(raw + 16, 2332);
    EXPECT_EQ(raw[2348] | raw[2349] << 8 | raw[2350] << 16 | std::uint32_t(raw[2351]) << 24, edc);
    // The gap: Form 2 sectors of zeros.
    drive::emulated::FormXaGapSector(10, raw);
    EXPECT_EQ(raw[18], 0x20);
    EXPECT_EQ(raw[22], 0x20);
    EXPECT_TRUE(std::all_of(raw + 24, raw + 2348, [](std::uint8_t v) { return v == 0; }));
}

TEST_F(VcdBurns, TwoTrackVideoCdIsTheImageThatCreateWrites) {
    ASSERT_TRUE(HaveTool("vcd-info"));
    // The reference: the image of the same files.
    const std::string ref = tmp.file("ref.cue");
    std::string out;
    // Makes the reference image with the command line, from the same two files and in the same
    // order as makeDoc.
    ASSERT_EQ(RunCommand(std::string(ORVANTA_CLI) + " vcd create -o " + ShellQuote(ref) + " " +
                             ShellQuote(s_files->a) + " " + ShellQuote(s_files->b) + " 2>&1",
                         &out),
              0)
        << out;

    auto doc = makeDoc();
    VcdBurnJob job;
    std::uint64_t lastPosition = 0, lastMaximum = 0;
    std::vector<std::string> statuses;
    // Records only the last position and maximum. A status is appended only when it differs from
    // the previous one, so repeated progress calls do not flood the list.
    job.progress = [&](std::uint64_t at, std::uint64_t of, const std::string& status) {
        lastPosition = at, lastMaximum = of;
        if (statuses.empty() || statuses.back() != status) statuses.push_back(status);
    };
    std::vector<std::array<std::uint8_t, 60>> pages;
    std::vector<std::uint32_t> writes;  // first LBA of every WRITE(10)
    job.verify = true;
    const std::string saved = tmp.file("disc.cue");
    ASSERT_EQ(burnAndSave("cdr,save=" + saved, *doc, job,
                          [&](drive::_CDC_SCSI_REQUEST& r, drive::CdcTransport& inner) {
                              // Records every 60-byte MODE SELECT(10) parameter list, which is the
                              // write parameters page.
                              if (r.cdb[0] == 0x55 && r.dataLength == 60) {
                                  std::array<std::uint8_t, 60> p{};
                                  std::memcpy(p.data(), r.data, 60);
                                  pages.push_back(p);
                              }
                              if (r.cdb[0] == 0x2A) {
                                  writes.push_back(lbaOf(r));
                                  // Each WRITE(10) carries exactly its block count times 2332
                                  // bytes, matching data block type 13. At most 65536 bytes go in
                                  // one request, which is 28 blocks (28 * 2332 = 65296, while 29
                                  // blocks would need 67628).
                                  EXPECT_EQ(r.dataLength, countOf(r) * 2332u);
                                  EXPECT_LE(r.dataLength, 65536u);
                              }
                              return inner.execute(r);
                          }),
              0u)
        << vcd::VcdBurnMessage(job);

    // Three tracks: the ISO part, then each source after its 152-sector gap.
    const auto tracks = vcd::VcdBurnTracks(*doc);
    // The ISO part comes first at LBA 0. Each source follows a 152-sector gap, which is 2 run-out
    // sectors and 150 pre-gap sectors. The last track ends exactly at the image's end.
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0].first, 0u);
    EXPECT_EQ(tracks[0].sectors, doc->isoSectors);
    EXPECT_EQ(tracks[1].first, doc->isoSectors + 152);
    EXPECT_EQ(tracks[2].first, tracks[1].first + tracks[1].sectors + 152);
    EXPECT_EQ(tracks[2].first + tracks[2].sectors, doc->imageSectors);
    // The final progress call reports the whole image done, as a position equal to its maximum.
    EXPECT_EQ(lastPosition, doc->imageSectors);
    EXPECT_EQ(lastMaximum, doc->imageSectors);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Preparing data"), statuses.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Closing session now, please wait ..."), statuses.end());
    EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                        "Burning VCD (" + std::to_string(doc->imageSectors) + " / " +
                            std::to_string(doc->imageSectors) + ")"),
              statuses.end());
    ASSERT_FALSE(pages.empty());
    for (const auto& p : pages) EXPECT_EQ(p, vcd::VcdWriteParametersPage(false));
    ASSERT_FALSE(writes.empty());
    // The burn starts at LBA 0 and starts a write exactly at each source track's first sector.
    EXPECT_EQ(writes.front(), 0u);
    EXPECT_NE(std::find(writes.begin(), writes.end(), tracks[1].first), writes.end());
    EXPECT_NE(std::find(writes.begin(), writes.end(), tracks[2].first), writes.end());
    // No write may start inside the 152 sectors before track 2 or track 3, because the writer
    // fills those gaps itself. `tracks[t].first` is at least the ISO part plus 152, so the
    // subtraction cannot wrap.
    for (std::uint32_t lba : writes)
        for (std::size_t t = 1; t < tracks.size(); ++t)
            EXPECT_FALSE(lba >= tracks[t].first - 152 && lba < tracks[t].first) << "the gap is the writer's: " << lba;

    // The saved disc, sector by sector, tracks and gaps (the dates of
    // the ISO part tell when each was made).
    Bytes disc = ReadFile(tmp.file("disc.bin"));
    Bytes want = ReadFile(tmp.file("ref.bin"));
    // Clears the ISO part's dates in both images, so that only the recording time may differ.
    vcdtest::ClearIsoDates(disc, doc->isoSectors);
    vcdtest::ClearIsoDates(want, doc->isoSectors);
    ASSERT_EQ(disc.size(), want.size());
    // The disc holds the whole image, gaps included, in raw 2352-byte sectors. The loop then
    // reports the first sector that differs.
    ASSERT_EQ(disc.size(), std::size_t{doc->imageSectors} * 2352);
    for (std::size_t s = 0; s < disc.size() / 2352; ++s)
        ASSERT_EQ(std::memcmp(disc.data() + s * 2352, want.data() + s * 2352, 2352), 0) << "sector " << s;
    // Only INDEX lines are compared, because the FILE lines name different BIN files.
    EXPECT_EQ(indexLines(readText(saved)), indexLines(readText(ref)));

    // vcd-info must recognise the saved disc as a Video CD and must not print "error" in lower
    // case.
    ASSERT_EQ(RunCommand("vcd-info --no-banner -c " + ShellQuote(saved) + " 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("VIDEO_CD"), std::string::npos) << out;
    EXPECT_EQ(out.find("error"), std::string::npos) << out;
}

TEST_F(VcdBurns, TestWriteSimulatesEveryTrackAndLeavesTheMediumBlank) {
    auto doc = makeDoc();
    EmulatedHandle d("cdr");
    std::vector<std::uint8_t> byte10;
    intercept(d.h(), [&](drive::_CDC_SCSI_REQUEST& r, drive::CdcTransport& inner) {
        // Records byte 10 of each write parameters page, which is the write type together with the
        // test-write bit.
        if (r.cdb[0] == 0x55 && r.dataLength == 60) byte10.push_back(static_cast<std::uint8_t*>(r.data)[10]);
        return inner.execute(r);
    });
    VcdBurnJob job;
    job.testWrite = true;
    job.verify = true;  // nothing recorded: nothing to read back
    std::uint64_t last = 0;
    job.progress = [&](std::uint64_t at, std::uint64_t, const std::string&) { last = at; };
    // A test write still runs the full progress to the image's end. The medium stays blank, no
    // session is closed, and the disc is ejected.
    EXPECT_EQ(burn(d, *doc, job), 0u) << vcd::VcdBurnMessage(job);
    EXPECT_EQ(last, doc->imageSectors);
    ASSERT_FALSE(byte10.empty());
    for (std::uint8_t b : byte10) EXPECT_EQ(b, 0x11);
    EXPECT_TRUE(d.drive->disc().blank());
    EXPECT_EQ(d.drive->disc().closedSessions, 0);
    EXPECT_TRUE(ejected(d.h()));
}

TEST_F(VcdBurns, CancelDuringThePreparationWritesNothing) {
    auto doc = makeDoc();
    EmulatedHandle d("cdr");
    bool wrote = false;
    intercept(d.h(), [&](drive::_CDC_SCSI_REQUEST& r, drive::CdcTransport& inner) {
        // Counts any WRITE(10) (0x2A) or MODE SELECT(10) (0x55) as a write, so the test also
        // catches the burn setting up the writer.
        wrote = wrote || r.cdb[0] == 0x2A || r.cdb[0] == 0x55;
        return inner.execute(r);
    });
    VcdBurnJob job;
    int mapSteps = 0;
    job.progress = [&](std::uint64_t, std::uint64_t, const std::string& status) {
        // `rfind(prefix, 0) == 0` tests whether the status starts with "Writing '". The cancel is
        // set at the first such status only; later ones leave it alone.
        if (status.rfind("Writing '", 0) == 0 && ++mapSteps == 1) job.cancel = 1;
    };
    burn(d, *doc, job);
    EXPECT_EQ(mapSteps, 1) << "the preparation stops at the next track map";
    EXPECT_TRUE(job.cancelled());
    // A cancelled burn reports no message but still returns a nonzero result.
    EXPECT_EQ(vcd::VcdBurnMessage(job), "");
    EXPECT_NE(job.result, 0u);
    EXPECT_FALSE(wrote);
    EXPECT_TRUE(d.drive->disc().blank());
    EXPECT_TRUE(ejected(d.h()));
    // The burn installs its own callback on the document and must restore it, which is null here,
    // whatever way it ends.
    EXPECT_EQ(doc->callback, nullptr) << "the document's callback is given back";
}

TEST_F(VcdBurns, ADiscTooSmallIsRefusedBeforeAnythingIsWritten) {
    auto doc = makeDoc();
    // The preparation gives the size; a first burn that is cancelled at once learns it.
    {
        // Probes the size by cancelling at the first "Writing '" status. By that point the
        // preparation has set doc->imageSectors, and this probe drive is discarded afterwards.
        EmulatedHandle probe("cdr");
        VcdBurnJob job;
        job.progress = [&](std::uint64_t, std::uint64_t, const std::string& s) {
            if (s.rfind("Writing '", 0) == 0) job.cancel = 1;
        };
        burn(probe, *doc, job);
    }
    const std::uint32_t sectors = doc->imageSectors;
    ASSERT_GT(sectors, 300u);
    struct Case {
        std::uint32_t frames;
        std::uint32_t result;
    };
    // The lead-out follows the image 150 frames on: a capacity of just the
    // image's sectors is not enough either.
    for (const Case c : {Case{400, 24}, Case{sectors, 24}, Case{sectors + 150, 24}, Case{sectors + 151, 0}}) {
        SCOPED_TRACE(c.frames);
        EmulatedHandle d("cdr,capacity=" + std::to_string(c.frames));
        ASSERT_TRUE(d.drive) << d.lastError;
        VcdBurnJob job;
        EXPECT_EQ(burn(d, *doc, job), c.result);
        // Refusal code 24 must come before any write, so the disc stays blank. Either way the disc
        // is ejected at the end.
        if (c.result == 24) {
            EXPECT_EQ(vcd::VcdBurnMessage(job), "No enough disk space!");
            EXPECT_TRUE(d.drive->disc().blank());
        } else {
            EXPECT_EQ(d.drive->disc().tracks.size(), 3u);
        }
        EXPECT_TRUE(ejected(d.h()));
    }
}

TEST_F(VcdBurns, AWriterLeavingAnotherGapStopsBeforeTheTrack) {
    auto doc = makeDoc();
    EmulatedHandle d("cdr");
    int trackInfos = 0;
    std::vector<std::uint32_t> writes;
    intercept(d.h(), [&](drive::_CDC_SCSI_REQUEST& r, drive::CdcTransport& inner) {
        if (r.cdb[0] == 0x2A) writes.push_back(lbaOf(r));
        // Passes every request on, and after the second READ TRACK INFO (0x52) adds one to byte 15
        // of its reply. That is the low byte of the big-endian next writable address in bytes 12
        // to 15.
        if (!inner.execute(r) || r.cdb[0] != 0x52 || ++trackInfos != 2) return true;
        auto* reply = static_cast<std::uint8_t*>(r.data);
        reply[15] += 1;  // the second track's next writable address, one further on
        return true;
    });
    VcdBurnJob job;
    EXPECT_EQ(burn(d, *doc, job), vcd::kVcdBurnAddressMismatch);
    // Track 2 belongs right after the ISO part and its 152-sector gap. That is the LBA the Video
    // CD tables were built for, and the drive now reports one sector more.
    const std::uint32_t expected = doc->isoSectors + 152;
    EXPECT_EQ(job.failedTrack, 2u);
    EXPECT_EQ(job.expectedAddress, expected);
    EXPECT_EQ(job.driveAddress, expected + 1);
    EXPECT_EQ(vcd::VcdBurnMessage(job), "Track 2 would start at LBA " + std::to_string(expected + 1) + " instead of " +
                                            std::to_string(expected) +
                                            ", where the Video CD tables point; the burn was stopped before writing it");
    ASSERT_FALSE(writes.empty());
    // The burn stops before writing track 2, so every write lies within the ISO part and no
    // session is closed.
    EXPECT_LT(writes.back(), doc->isoSectors) << "nothing of track 2 was written";
    EXPECT_EQ(d.drive->disc().closedSessions, 0);
    EXPECT_TRUE(ejected(d.h()));
}

TEST_F(VcdBurns, ARefusedWriteStopsWithItsSense) {
    auto doc = makeDoc();
    EmulatedHandle d("cdr");
    std::uint32_t target = 0, writesAfter = 0;
    bool refused = false;
    intercept(d.h(), [&](drive::_CDC_SCSI_REQUEST& r, drive::CdcTransport& inner) {
        // Any request other than WRITE(10) goes straight to the drive.
        if (r.cdb[0] != 0x2A) return inner.execute(r);
        // Counted before the check below, so only writes that arrive after the refusal are
        // counted.
        if (refused) ++writesAfter;
        // The target is 40 sectors past the start of the first source's track, clear of its gap.
        target = doc->isoSectors + 152 + 40;  // inside the first source's track
        // Refuses only the one write whose LBA range covers the target. All earlier writes reach
        // the drive.
        if (refused || lbaOf(r) > target || lbaOf(r) + countOf(r) <= target) return inner.execute(r);
        refused = true;
        // Fixed-format sense: response code 0x70, sense key 3, additional length 10, and ASC 0x0C
        // at byte 12, with the ASCQ left at zero.
        std::memset(r.sense, 0, r.senseLength);
        r.sense[0] = 0x70;
        r.sense[2] = 0x03;   // medium error
        r.sense[7] = 10;
        r.sense[12] = 0x0C;  // write error
        r.status = 1;
        return true;
    });
    VcdBurnJob job;
    EXPECT_EQ(burn(d, *doc, job), jobs::kBurnWriteFailed);
    ASSERT_TRUE(refused);
    EXPECT_EQ(writesAfter, 0u);
    // The failed LBA is the start of the refused write, and a write covers at most 28 sectors. For
    // example, with target 1000 and a write at 980 of 28 sectors, failedLba is 980, which is at
    // most 1000 and gives 980 + 28 > 1000.
    EXPECT_LE(job.failedLba, target);
    EXPECT_GT(job.failedLba + 28, target);
    EXPECT_EQ(job.senseKey, 3);
    EXPECT_EQ(job.asc, 0x0C);
    // The ASC and ASCQ are shown as two hex digits each, as in "ASC 0C, ASCQ 00".
    EXPECT_EQ(vcd::VcdBurnMessage(job), "The writer refused to write at LBA " + std::to_string(job.failedLba) +
                                            " (sense key 3, ASC 0C, ASCQ 00)");
    EXPECT_EQ(d.drive->disc().closedSessions, 0);
    EXPECT_TRUE(ejected(d.h()));
}

TEST_F(VcdBurns, VerifyingFindsTheFirstSectorThatDiffers) {
    auto doc = makeDoc();
    EmulatedHandle d("cdr");
    std::uint32_t bad = 0;
    intercept(d.h(), [&](drive::_CDC_SCSI_REQUEST& r, drive::CdcTransport& inner) {
        // The bad sector lies 35 sectors into the first source's track.
        bad = doc->isoSectors + 152 + 35;
        if (!inner.execute(r) || r.cdb[0] != 0xBE) return true;
        // READ CD (0xBE) gives its transfer length as 24 bits in CDB bytes 6 to 8. The reply holds
        // raw 2352-byte sectors, so flipping one bit at byte 100 of the bad sector changes only
        // that sector as read back.
        const std::uint32_t first = lbaOf(r), n = r.cdb[6] << 16 | r.cdb[7] << 8 | r.cdb[8];
        if (first <= bad && bad < first + n) static_cast<std::uint8_t*>(r.data)[(bad - first) * 2352 + 100] ^= 1;
        return true;
    });
    VcdBurnJob job;
    job.verify = true;
    EXPECT_EQ(burn(d, *doc, job), jobs::kBurnVerifyFailed);
    EXPECT_EQ(job.mismatchLba, bad);
    EXPECT_EQ(vcd::VcdBurnMessage(job), "The disc differs from the image at LBA " + std::to_string(bad));
}

TEST_F(VcdBurns, OnlyABlankCdIsBurnt) {
    auto doc = makeDoc();
    // Neither "none" nor a DVD-R is a blank CD. Each is refused with a message, and nothing is
    // written to it.
    for (const char* spec : {"none", "dvdr"}) {
        SCOPED_TRACE(spec);
        EmulatedHandle d(spec);
        VcdBurnJob job;
        EXPECT_NE(burn(d, *doc, job), 0u);
        EXPECT_NE(vcd::VcdBurnMessage(job), "");
        EXPECT_FALSE(d.drive->disc().tracks.size() > 0);
    }
    // A job that names no drive gets result 1.
    VcdBurnJob none;
    EXPECT_EQ(vcd::RunVcdBurn(*doc, none), 1u);
}

TEST_F(VcdBurns, CommandLineBurnsAnImageAndRefusesBadArguments) {
    const std::string ref = tmp.file("ref.cue");
    std::string out;
    ASSERT_EQ(RunCommand(std::string(ORVANTA_CLI) + " vcd create -o " + ShellQuote(ref) + " " +
                             ShellQuote(s_files->a) + " " + ShellQuote(s_files->b) + " 2>&1",
                         &out),
              0)
        << out;
    // The command line gets an emulated drive from this spec and addresses it as drive 0.
    const std::string cli = std::string(ORVANTA_CLI) + " --emulated-drive ";
    // The image, burnt: the saved disc is the image again.
    const std::string saved = tmp.file("disc.cue");
    EXPECT_EQ(RunCommand(cli + ShellQuote("cdr,save=" + saved) + " vcd burn 0 " + ShellQuote(ref) + " 2>&1", &out), 0)
        << out;
    Bytes disc = ReadFile(tmp.file("disc.bin")), want = ReadFile(tmp.file("ref.bin"));
    // Without a document there is no ISO size to hand, so dates are cleared over all sectors of
    // both images before the byte-for-byte compare.
    vcdtest::ClearIsoDates(disc, static_cast<std::uint32_t>(disc.size() / 2352));
    vcdtest::ClearIsoDates(want, static_cast<std::uint32_t>(want.size() / 2352));
    EXPECT_EQ(disc, want);
    // The MPEG files with a test write: nothing recorded.
    const std::string blank = tmp.file("blank.iso");
    // A test write of a plain MPEG file burns and saves nothing, so the save file stays empty.
    EXPECT_EQ(RunCommand(cli + ShellQuote("cdr,save=" + blank) + " vcd burn 0 --test " + ShellQuote(s_files->a) +
                             " 2>&1",
                         &out),
              0)
        << out;
    EXPECT_TRUE(ReadFile(blank).empty());
    struct Case {
        std::string args;
        int exit;
        const char* says;
    };
    // Usage errors exit with 2 and failures at run time exit with 1. Each message must appear in
    // the output.
    const Case cases[] = {
        {"vcd burn 0", 2, "burn expects"},
        {"vcd burn 0 --svcd " + ShellQuote(ref), 2, "--svcd is for MPEG files"},
        {"vcd burn 0 --speed 0 " + ShellQuote(s_files->a), 2, "--speed"},
        {"vcd burn 7 " + ShellQuote(s_files->a), 1, "no drive '7'"},
        {"vcd burn 0 " + ShellQuote(tmp.file("missing.mpg")), 1, "missing.mpg"},
        {"vcd burn 0 " + ShellQuote(tmp.file("missing.cue")), 1, "missing.cue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(RunCommand(cli + "cdr " + c.args + " 2>&1", &out), c.exit) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    // A capacity of 400 frames is far below the image, so the burn is refused with the size
    // message.
    EXPECT_EQ(RunCommand(cli + ShellQuote("cdr,capacity=400") + " vcd burn 0 " + ShellQuote(ref) + " 2>&1", &out), 1);
    EXPECT_NE(out.find("No enough disk space!"), std::string::npos) << out;
    // A written disc is left alone.
    EXPECT_EQ(RunCommand(cli + ShellQuote("cdr:" + ref) + " vcd burn 0 " + ShellQuote(s_files->a) + " 2>&1", &out), 1);
    EXPECT_NE(out.find("The disc is not blank"), std::string::npos) << out;
}

TEST_F(VcdBurns, SuperVideoCdBurnsAsSaveAsWritesIt) {
    // The Super Video CD streams are made here with the testsrc2 pattern and the PAL SVCD target,
    // rather than using the suite's Video CD files.
    ASSERT_TRUE(HaveTool("ffmpeg"));
    std::vector<std::string> files;
    for (const char* name : {"s1.mpg", "s2.mpg"}) {
        const std::string out = tmp.file(name);
        ASSERT_EQ(RunCommand("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=duration=1 -f lavfi -i "
                             "sine=duration=1 -target pal-svcd " +
                             ShellQuote(out)),
                  0);
        files.push_back(out);
    }
    vcd::TVeltoVCDControl doc(vcd::VcdKind::Svcd);
    for (const std::string& f : files) {
        auto s = std::make_unique<vcd::TVeltoMPEGSource>();
        ASSERT_EQ(s->OpenFile(f), vcd::MpegResult::Success);
        ASSERT_GE(doc.AddSource(s), 0) << doc.LastError();
    }
    // The reference here is written by the document's own SaveAs rather than by the command line.
    ASSERT_EQ(doc.SaveAs(tmp.file("ref.cue")), 0u) << doc.LastError();
    VcdBurnJob job;
    ASSERT_EQ(burnAndSave("cdr,save=" + tmp.file("disc.cue"), doc, job), 0u) << vcd::VcdBurnMessage(job);
    // After the dates of the ISO part are cleared, the burnt disc must match the saved image
    // sector by sector.
    Bytes disc = ReadFile(tmp.file("disc.bin")), want = ReadFile(tmp.file("ref.bin"));
    vcdtest::ClearIsoDates(disc, doc.isoSectors);
    vcdtest::ClearIsoDates(want, doc.isoSectors);
    ASSERT_EQ(disc.size(), want.size());
    for (std::size_t s = 0; s < disc.size() / 2352; ++s)
        ASSERT_EQ(std::memcmp(disc.data() + s * 2352, want.data() + s * 2352, 2352), 0) << "sector " << s;
    // The vcd-info check is optional here and runs only where the tool exists.
    if (HaveTool("vcd-info")) {
        std::string out;
        EXPECT_EQ(RunCommand("vcd-info --no-banner -c " + ShellQuote(tmp.file("disc.cue")) + " 2>&1", &out), 0) << out;
        EXPECT_NE(out.find("SUPERVCD"), std::string::npos) << out;
    }
}

TEST_F(VcdBurns, WithoutAFolderTheBurnUsesOneOfItsOwn) {
    auto doc = makeDoc();
    EmulatedHandle d("cdr");
    VcdBurnJob job;
    // No temporary folder is set, so the burn has to find one itself. It leaves the job's field
    // empty and still writes all three tracks.
    job.drive = d.h();
    EXPECT_EQ(vcd::RunVcdBurn(*doc, job), 0u) << vcd::VcdBurnMessage(job);
    EXPECT_TRUE(job.tempFolder.empty());
    EXPECT_EQ(d.drive->disc().tracks.size(), 3u);
}

TEST(VcdBurnDrive, Mode2BlocksAreTakenTrackAtOnceOnly) {
    InitLayerForTests();
    EmulatedHandle d("cdr");
    auto page = vcd::VcdWriteParametersPage(false);
    // Write type 2 (session-at-once) with Mode 2 blocks must be refused by MODE SELECT.
    page[10] = 0x02;  // session-at-once
    EXPECT_FALSE(drive::cdcModeSelect10(d.h(), true, false, page.data(), 60));
    page = vcd::VcdWriteParametersPage(false);
    ASSERT_TRUE(drive::cdcModeSelect10(d.h(), true, false, page.data(), 60));
    std::vector<std::uint8_t> blocks(10 * 2332, 0);
    // Marks each block as Form 1 data by setting submode 0x08 in both copies of its subheader, at
    // bytes 2 and 6. The other bytes stay zero.
    for (std::size_t i = 0; i < 10; ++i) blocks[i * 2332 + 2] = blocks[i * 2332 + 6] = 0x08;  // Form 1 data
    ASSERT_TRUE(drive::cdcWrite10(d.h(), 0, 10, blocks.data(), static_cast<std::uint32_t>(blocks.size())));
    // Another block type cannot continue the track.
    auto mode1 = page;
    // Data block type 8 is Mode 1 with 2048 bytes. The page itself is accepted, but a write of
    // that type cannot continue a Mode 2 track.
    mode1[12] = 8;
    ASSERT_TRUE(drive::cdcModeSelect10(d.h(), true, false, mode1.data(), 60));
    std::vector<std::uint8_t> user(2048, 0);
    EXPECT_FALSE(drive::cdcWrite10(d.h(), 10, 1, user.data(), 2048));
    // The flush ends the track: the next starts after run-out and pre-gap.
    ASSERT_TRUE(drive::cdcModeSelect10(d.h(), true, false, page.data(), 60));
    // SYNCHRONIZE CACHE closes the track. The next one starts at 10 + 152 = 162, past 2 run-out
    // and 150 pre-gap sectors.
    drive::cdcSyncCache(d.h());
    drive::_CDC_TRACK_INFO info;
    ASSERT_TRUE(drive::cdcReadTrackInfo(d.h(), info));
    EXPECT_EQ(info.nwaValid, 1);
    EXPECT_EQ(info.nextWritable, 10u + 152);
    EXPECT_EQ(info.track, 2);
    std::uint8_t mode = 0;
    drive::cdcSyncCache(d.h());
    // After the second flush the track is closed. LBA 3 is one of the ten Form 1 blocks, so its
    // header reads mode 2.
    drive::cdcCloseTrackSession(d.h(), false, false, true, 0);
    ASSERT_TRUE(drive::cdcReadHeader(d.h(), 3, mode));
    EXPECT_EQ(mode, 2);
    std::vector<std::uint8_t> back(2048);
    // READ(10) returns only the 2048 user bytes of the Form 1 sector, without the subheader, and
    // those bytes are zero like `user`.
    ASSERT_TRUE(drive::cdcRead10(d.h(), 3, 1, back.data(), 2048));
    EXPECT_EQ(back, user);
    drive::cdcShutdown();
}
