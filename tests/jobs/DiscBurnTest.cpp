// Burning and erasing against emulated writers: every route end to end with
// the saved disc compared byte for byte, the medium check, refusals that
// write nothing, refused writes, read-back mismatches, cancels and erases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "common/Fixtures.h"
#include "containers/CueSheet.h"
#include "containers/ImageFactory.h"
#include "containers/RawSector.h"
#include "containers/VeltoCUEFile.h"
#include "drive/DriveTestKit.h"
#include "jobs/DiscBurn.h"

using namespace orv;
using namespace orv::test;
using jobs::BurnJob;
using jobs::BurnRoute;

namespace {

Bytes rawMode1(const Bytes& logical) {
    const std::size_t n = logical.size() / 2048;
    Bytes raw = ToRawSectors(logical, 16);
    containers::EncodeSectors(raw.data(), n, 0, containers::SectorMode::Mode1);
    return raw;
}

Bytes audioSectors(std::size_t n, unsigned seed) {
    Bytes b(n * 2352);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

void writeText(const std::string& path, const std::string& text) { WriteFile(path, Bytes(text.begin(), text.end())); }

std::string readText(const std::string& path) {
    const Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

std::uint32_t lbaOf(const drive::_CDC_SCSI_REQUEST& r) {
    return std::uint32_t(r.cdb[2]) << 24 | r.cdb[3] << 16 | r.cdb[4] << 8 | r.cdb[5];
}
std::uint32_t countOf(const drive::_CDC_SCSI_REQUEST& r) { return r.cdb[7] << 8 | r.cdb[8]; }
bool covers(const drive::_CDC_SCSI_REQUEST& r, std::uint32_t lba) {
    const auto first = static_cast<std::int32_t>(lbaOf(r));
    return first <= static_cast<std::int32_t>(lba) && static_cast<std::int32_t>(lba) < first + std::int32_t(countOf(r));
}

// Stands between the job and an emulated drive: sees every request first.
class Intercept final : public drive::CdcTransport {
public:
    using Hook = std::function<bool(drive::_CDC_SCSI_REQUEST&, drive::CdcTransport&)>;
    Intercept(std::unique_ptr<drive::CdcTransport> inner, Hook hook)
        : m_inner(std::move(inner)), m_hook(std::move(hook)) {}
    bool execute(drive::_CDC_SCSI_REQUEST& r) override { return m_hook(r, *m_inner); }

private:
    std::unique_ptr<drive::CdcTransport> m_inner;
    Hook m_hook;
};

void intercept(EmulatedHandle& d, Intercept::Hook hook) {
    d.handle.transport = std::make_unique<Intercept>(std::move(d.handle.transport), std::move(hook));
}

bool ejected(drive::_CDC_HANDLE1* h) {
    std::uint8_t ready = 1;
    return drive::cdcTestUnitReady(h, ready) && ready == 0;
}

struct DiscBurns : ::testing::Test {
    void SetUp() override { InitLayerForTests(); }
    void TearDown() override { drive::cdcShutdown(); }

    // An ISO of `sectors` pattern sectors; its bytes.
    Bytes iso(const std::string& name, std::uint32_t sectors) {
        Bytes b = MakeLogicalImage(sectors);
        WriteFile(tmp.file(name), b);
        return b;
    }
    // A BIN of audio sectors with its cue sheet.
    std::string audioCue(const std::string& name, std::size_t sectors) {
        WriteFile(tmp.file(name + ".bin"), audioSectors(sectors, 3));
        writeText(tmp.file(name + ".cue"),
                  "FILE \"" + name + ".bin\" BINARY\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n");
        return tmp.file(name + ".cue");
    }
    // Burns `job.image` onto the layer's emulated drive of `spec`, which
    // saves its disc when the layer goes down. `hook` sees every request first.
    std::uint32_t burnAndSave(const std::string& spec, BurnJob& job, Intercept::Hook hook = {}) {
        InitLayerForTests({spec});
        std::vector<drive::_CDC_CDROM_INFO> drives;
        drive::cdcGetDriveList(drives);
        if (drives.size() != 1) return ADD_FAILURE() << "no drive " << spec, 99u;
        job.drive = drives[0].handle;
        if (hook) job.drive->transport = std::make_unique<Intercept>(std::move(job.drive->transport), std::move(hook));
        jobs::RunBurn(job);
        drive::cdcShutdown();
        return job.result;
    }
    TempDir tmp;
};

}  // namespace

TEST(DiscBurnCueSheet, EntriesFollowTheTracks) {
    using T = jobs::CueSheetTrack;
    struct Case {
        const char* what;
        std::vector<T> tracks;
        std::uint32_t discSectors;
        Bytes entries;
    };
    T audio;
    T data{false, false, 0, 0, 0};
    T song{true, false, containers::kCueFlagDcp | containers::kCueFlagPre, 1000, 1150};
    T xa{false, true, 0, 2000, 2000};
    const Case cases[] = {
        {"one audio track of 10,000 sectors", {audio}, 10000,
         {0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0,  //
          0x01, 0x01, 0x00, 0x00, 0, 0, 0, 0,  //
          0x01, 0x01, 0x01, 0x00, 0, 0, 2, 0,  //
          0x01, 0xAA, 0x01, 0x01, 0, 2, 15, 25}},
        {"data, audio with a pregap and flags, Mode 2", {data, song, xa}, 3000,
         {0x41, 0x00, 0x00, 0x14, 0, 0, 0, 0,    //
          0x41, 0x01, 0x00, 0x11, 0, 0, 0, 0,    //
          0x41, 0x01, 0x01, 0x11, 0, 0, 2, 0,    //
          0x31, 0x02, 0x00, 0x00, 0, 0, 15, 25,  // 1000 + 150 frames
          0x31, 0x02, 0x01, 0x00, 0, 0, 17, 25,  //
          0x41, 0x03, 0x00, 0x31, 0, 0, 28, 50,  //
          0x41, 0x03, 0x01, 0x31, 0, 0, 28, 50,  //
          0x01, 0xAA, 0x01, 0x01, 0, 0, 42, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(jobs::BuildBurnCueSheet(c.tracks, c.discSectors), c.entries) << c.what;
    EXPECT_TRUE(jobs::BuildBurnCueSheet({}, 100).empty());
}

TEST_F(DiscBurns, TheMediumCheckSaysWhatMayBeDone) {
    iso("w.iso", 100);
    const std::string w = tmp.file("w.iso");
    struct Case {
        std::string spec;
        bool imageNamed;
        const char* label;
        bool red, burn, erase;
    };
    const Case cases[] = {
        {"none", true, "No CD-R/RW disc in", true, false, false},
        {"cdr", true, "CD-R disc in", false, true, false},
        {"cdr", false, "CD-R disc in", false, false, false},
        {"cdrw", true, "CD-RW disc in", false, true, true},
        {"cdr:" + w, true, "The disc is not blank", true, false, false},
        {"cdrw:" + w, true, "CD-RW disc in, but not blank", true, false, true},
        {"dvdr", true, "DVD-R disc in", false, true, false},
        {"dvdrw", true, "DVD-RW disc in", false, true, true},
        {"dvdplusr", true, "DVD+R disc in", false, true, false},
        {"dvdplusrw:" + w, true, "DVD+RW disc in", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        EmulatedHandle d(c.spec);
        ASSERT_TRUE(d.drive) << d.lastError;
        const jobs::MediumState m = jobs::CheckMedium(d.h(), 0, c.imageNamed);
        EXPECT_TRUE(m.writer);
        EXPECT_EQ(m.label, c.label);
        EXPECT_EQ(m.red, c.red);
        EXPECT_EQ(m.burnEnabled, c.burn);
        EXPECT_EQ(m.eraseEnabled, c.erase);
    }
    EmulatedHandle cd("cdr,capacity=300100");
    EXPECT_EQ(jobs::CheckMedium(cd.h(), 0, true).capacityFrames, 300100u);
    EmulatedHandle written("cdrw:" + w);
    EXPECT_EQ(jobs::CheckMedium(written.h(), 0, true).recordedSectors, 100u);
    const jobs::MediumState none = jobs::CheckMedium(nullptr, 0, true);
    EXPECT_FALSE(none.writer || none.burnEnabled || none.eraseEnabled);
}

TEST_F(DiscBurns, SpeedsComeFromTheDescriptorsOrTheMaximum) {
    EmulatedHandle d("cdr");
    const jobs::MediumState listed = jobs::CheckMedium(d.h(), 0, true);
    std::vector<std::string> texts;
    for (const auto& s : listed.speeds) texts.push_back(s.text + "=" + std::to_string(s.kBps));
    EXPECT_EQ(texts, (std::vector<std::string>{"40X=7056", "32X=5645", "24X=4234", "16X=2822", "8X=1411"}));

    // A page too short for descriptors: steps of 2X up to the maximum (7,056 kB/s).
    intercept(d, [](drive::_CDC_SCSI_REQUEST& r, drive::CdcTransport& inner) {
        if (!inner.execute(r) || r.cdb[0] != 0x5A) return true;
        auto* reply = static_cast<std::uint8_t*>(r.data);
        reply[8 + (reply[6] << 8 | reply[7]) + 1] = 20;  // the page length
        return true;
    });
    struct Case {
        int previous, selected;
        bool burn;
    };
    for (const Case& c : {Case{-1, -1, false}, Case{5, 5, true}, Case{25, 19, true}}) {
        const jobs::MediumState m = jobs::CheckMedium(d.h(), c.previous, true);
        ASSERT_EQ(m.speeds.size(), 20u);
        EXPECT_EQ(m.speeds.front().text, "2X");
        EXPECT_EQ(m.speeds.front().kBps, 352);
        EXPECT_EQ(m.speeds.back().text, "40X");
        EXPECT_EQ(m.speeds.back().kBps, 7040);
        EXPECT_EQ(m.selectedSpeed, c.selected) << c.previous;
        EXPECT_EQ(m.burnEnabled, c.burn) << c.previous;
    }
}

TEST_F(DiscBurns, OnlyWritersAreListed) {
    InitLayerForTests({"cdr"});
    EmulatedHandle reader("cdr");
    intercept(reader, [](drive::_CDC_SCSI_REQUEST& r, drive::CdcTransport& inner) {
        if (!inner.execute(r) || r.cdb[0] != 0x5A) return true;
        auto* reply = static_cast<std::uint8_t*>(r.data);
        reply[8 + (reply[6] << 8 | reply[7]) + 3] = 0;  // writes nothing
        return true;
    });
    const char name[] = "Orvanta Reader Only     ";
    ASSERT_TRUE(drive::cdcAddDrive(drive::kCdcKindEmulated, std::move(reader.handle.transport), name, 65536));
    const auto writers = jobs::ListWriters();
    ASSERT_EQ(writers.size(), 1u);
    EXPECT_EQ(writers[0].nameText().rfind("Orvanta Emulated CD-R", 0), 0u) << writers[0].nameText();
}

// Each data route writes the image (and the DVD padding) and reads it back.
TEST_F(DiscBurns, DataRoutesSaveTheImageAndVerifyIt) {
    const Bytes image = iso("image.iso", 1000);
    struct Case {
        const char* kind;
        BurnRoute route;
        std::uint32_t written;
        bool mode2;
    };
    const Case cases[] = {
        {"cdr", BurnRoute::CdData, 1000, false},   {"cdr", BurnRoute::CdData, 1000, true},
        {"dvdplusr", BurnRoute::DvdPlusR, 5088, false}, {"dvdr", BurnRoute::DvdR, 5088, false},
        {"dvdrw", BurnRoute::DvdRw, 5088, false},  {"dvdplusrw", BurnRoute::DvdPlusRw, 1000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.mode2 ? " mode 2" : ""));
        const std::string out = tmp.file(c.mode2 ? "out.cue" : "out.iso");
        BurnJob job;
        job.image = tmp.file("image.iso");
        job.verify = true;
        job.mode1 = !c.mode2;
        job.speedKBps = 2822;
        std::vector<std::string> statuses;
        job.progress = [&](std::uint64_t, std::uint64_t, const std::string& s) { statuses.push_back(s); };
        ASSERT_EQ(burnAndSave(std::string(c.kind) + ",save=" + out, job), 0u) << jobs::BurnMessage(job);
        EXPECT_EQ(job.route, c.route);
        EXPECT_TRUE(jobs::BurnMessage(job).empty());
        Bytes expected = image;
        expected.resize(std::size_t{c.written} * 2048, 0);
        if (c.mode2) {
            EXPECT_NE(readText(tmp.file("out.cue")).find("MODE2/2352"), std::string::npos);
            const Bytes raw = ReadFile(tmp.file("out.bin"));
            ASSERT_EQ(raw.size(), std::size_t{c.written} * 2352);
            Bytes user;
            for (std::size_t s = 0; s < c.written; ++s)
                user.insert(user.end(), raw.begin() + s * 2352 + 24, raw.begin() + s * 2352 + 24 + 2048);
            EXPECT_EQ(user, expected);
        } else {
            EXPECT_EQ(ReadFile(out), expected);
        }
        const std::string total = std::to_string(c.written);
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), total + " / " + total), statuses.end());
        EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Close Session ..."), statuses.end());
        EXPECT_EQ(statuses.back(), "Verifying 1000 / 1000");
    }
}

TEST_F(DiscBurns, AWrittenDvdPlusRwIsOverwrittenInPlace) {
    Bytes old = MakeLogicalImage(2000);
    std::fill(old.begin() + 1000 * 2048, old.end(), 0xEE);
    WriteFile(tmp.file("old.iso"), old);
    const Bytes image = iso("new.iso", 1000);
    BurnJob job;
    job.image = tmp.file("new.iso");
    ASSERT_EQ(burnAndSave("dvdplusrw:" + tmp.file("old.iso") + ",save=" + tmp.file("out.iso"), job), 0u);
    Bytes expected = image;
    expected.resize(2000 * 2048, 0xEE);  // no format: the old tail stays
    EXPECT_EQ(ReadFile(tmp.file("out.iso")), expected);
}

// The cue sheet the drive was sent, as the route's hook saw it.
Intercept::Hook keepCueSheet(Bytes& sheet) {
    return [&sheet](drive::_CDC_SCSI_REQUEST& r, drive::CdcTransport& inner) {
        const auto* data = static_cast<const std::uint8_t*>(r.data);
        if (r.cdb[0] == 0x5D) sheet.assign(data, data + r.dataLength);
        return inner.execute(r);
    };
}

TEST_F(DiscBurns, ACueSheetOfDataAndAudioFilesBurnsSessionAtOnce) {
    const Bytes data = rawMode1(MakeLogicalImage(300));
    const Bytes audio = concat({Bytes(150 * 2352, 0), audioSectors(200, 1)});
    WriteFile(tmp.file("data.bin"), data);
    WriteFile(tmp.file("audio.bin"), audio);
    // INDEX 00 counts in the second file: the pregap begins on the disc at 300.
    writeText(tmp.file("mix.cue"),
              "FILE \"data.bin\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n"
              "FILE \"audio.bin\" BINARY\r\n  TRACK 02 AUDIO\r\n    INDEX 00 00:00:00\r\n    INDEX 01 00:02:00\r\n");
    BurnJob job;
    job.image = tmp.file("mix.cue");
    job.maxTransfer = 40000;  // 17 raw sectors a write
    Bytes sheet;
    ASSERT_EQ(burnAndSave("cdr,save=" + tmp.file("out.cue"), job, keepCueSheet(sheet)), 0u) << jobs::BurnMessage(job);
    EXPECT_EQ(job.route, BurnRoute::CdRaw);
    EXPECT_EQ(sheet, (Bytes{0x41, 0x00, 0x00, 0x14, 0, 0, 0, 0,    //
                            0x41, 0x01, 0x00, 0x11, 0, 0, 0, 0,    //
                            0x41, 0x01, 0x01, 0x11, 0, 0, 2, 0,    //
                            0x01, 0x02, 0x00, 0x00, 0, 0, 6, 0,    // 300 + 150
                            0x01, 0x02, 0x01, 0x00, 0, 0, 8, 0,    // 450 + 150
                            0x01, 0xAA, 0x01, 0x01, 0, 0, 10, 50}));
    EXPECT_EQ(ReadFile(tmp.file("out.bin")), concat({data, audio}));
    containers::CueSheetParser saved;
    ASSERT_TRUE(containers::ParseCueSheet(readText(tmp.file("out.cue")), saved));
    ASSERT_EQ(saved.tracks().size(), 2u);
    EXPECT_EQ(saved.tracks()[0].mode, containers::CueTrackMode::Mode1);
    EXPECT_EQ(saved.tracks()[0].startSector, 0u);
    EXPECT_EQ(saved.tracks()[1].mode, containers::CueTrackMode::Audio);
    EXPECT_EQ(saved.tracks()[1].startSector, 450u);
}

TEST_F(DiscBurns, ATocImageBurnsTheSectorsItsContainerMakes) {
    iso("data.iso", 200);
    Bytes samples = audioSectors(100, 9);
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) std::swap(samples[i], samples[i + 1]);
    WriteFile(tmp.file("a.cdr"), samples);  // raw audio files hold big-endian samples
    writeText(tmp.file("disc.toc"),
              "CD_ROM\nTRACK MODE1\nDATAFILE \"data.iso\"\nTRACK AUDIO\nSILENCE 00:02:00\nSTART\nFILE \"a.cdr\" 0\n");
    BurnJob job;
    job.image = tmp.file("disc.toc");
    Bytes sheet;
    ASSERT_EQ(burnAndSave("cdr,save=" + tmp.file("out.bin"), job, keepCueSheet(sheet)), 0u) << jobs::BurnMessage(job);
    EXPECT_EQ(job.route, BurnRoute::CdRaw);
    EXPECT_EQ(sheet, (Bytes{0x41, 0x00, 0x00, 0x14, 0, 0, 0, 0,    //
                            0x41, 0x01, 0x00, 0x11, 0, 0, 0, 0,    //
                            0x41, 0x01, 0x01, 0x11, 0, 0, 2, 0,    //
                            0x01, 0x02, 0x00, 0x00, 0, 0, 4, 50,   // SILENCE from 200
                            0x01, 0x02, 0x01, 0x00, 0, 0, 6, 50,   // START at 350
                            0x01, 0xAA, 0x01, 0x01, 0, 0, 8, 0}));

    auto file = containers::CreateImageFile(tmp.file("disc.toc"), false);
    auto* toc = dynamic_cast<containers::VeltoCUEFile*>(file.get());
    ASSERT_NE(toc, nullptr);
    toc->openWithoutVolume = true;
    ASSERT_TRUE(toc->Open(tmp.file("disc.toc"), "rb"));
    ASSERT_EQ(toc->TotalSectors(), 450u);
    const Bytes saved = ReadFile(tmp.file("out.bin"));
    ASSERT_EQ(saved.size(), 450u * 2352);
    Bytes sector(2352);
    for (std::uint32_t s = 0; s < 450; ++s) {
        ASSERT_TRUE(toc->ReadRawSector(s, sector.data()));
        ASSERT_EQ(std::memcmp(saved.data() + std::size_t{s} * 2352, sector.data(), 2352), 0) << "sector " << s;
    }
    containers::CueSheetParser savedSheet;
    ASSERT_TRUE(containers::ParseCueSheet(readText(tmp.file("out.cue")), savedSheet));
    ASSERT_EQ(savedSheet.tracks().size(), 2u);
    EXPECT_EQ(savedSheet.tracks()[1].startSector, 350u) << "INDEX 01 after the pregap of silence";
}

TEST_F(DiscBurns, TestWritesRecordNothing) {
    iso("image.iso", 300);
    const std::string cue = audioCue("song", 120);
    const std::pair<const char*, std::string> cases[] = {
        {"cdr", tmp.file("image.iso")}, {"cdr", cue}, {"dvdr", tmp.file("image.iso")}};
    for (const auto& [kind, image] : cases) {
        SCOPED_TRACE(std::string(kind) + " " + image);
        EmulatedHandle d(kind);
        BurnJob job;
        job.drive = d.h();
        job.image = image;
        job.testWrite = true;
        job.verify = true;  // nothing to read back
        EXPECT_EQ(jobs::RunBurn(job), 0u) << jobs::BurnMessage(job);
        EXPECT_TRUE(d.drive->disc().blank());
        EXPECT_TRUE(d.drive->writeParameters().testWrite);
        EXPECT_TRUE(ejected(d.h()));
    }
    // DVD+R and DVD+RW have no test write: a drive would record, so nothing is sent.
    for (const char* kind : {"dvdplusr", "dvdplusrw"}) {
        SCOPED_TRACE(kind);
        EmulatedHandle d(kind);
        EXPECT_FALSE(jobs::CheckMedium(d.h(), 0, true).testWriteEnabled);
        BurnJob job;
        job.drive = d.h();
        job.image = tmp.file("image.iso");
        job.testWrite = true;
        EXPECT_EQ(jobs::RunBurn(job), jobs::kBurnNoTestWrite);
        EXPECT_FALSE(jobs::BurnMessage(job).empty());
        EXPECT_TRUE(d.drive->disc().blank() || std::string(kind) == "dvdplusrw");
    }
}

TEST_F(DiscBurns, RefusedBurnsWriteNothing) {
    const std::string big = tmp.file("big.iso");
    WriteFile(big, MakeLogicalImage(20));
    std::filesystem::resize_file(big, std::uintmax_t{300000} * 2048);
    const std::string huge = tmp.file("huge.iso");
    WriteFile(huge, MakeLogicalImage(20));
    std::filesystem::resize_file(huge, std::uintmax_t{2460058} * 2048);
    WriteFile(tmp.file("empty.iso"), {});
    iso("small.iso", 50);
    const std::string cue = audioCue("song", 100);
    writeText(tmp.file("two.cue"),
              "FILE \"song.bin\" BINARY\r\nREM SESSION 01\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
              "REM SESSION 02\r\n  TRACK 02 AUDIO\r\n    INDEX 01 00:00:50\r\n");
    struct Case {
        std::string spec, image;
        std::uint32_t result;
        BurnRoute route;
        std::string message;
    };
    const std::string failed = "ISO action is Failed", notImage = "Can't find the file or file isn't CD image file!",
                      noSpace = "No enough disk space!";
    const Case cases[] = {
        {"cdr,capacity=300100", big, 24, BurnRoute::CdData, noSpace},  // 300,000 + 150 is not below 300,100
        {"dvdr", huge, 24, BurnRoute::DvdR, noSpace},
        {"dvdplusr", cue, 1, BurnRoute::CdRaw, failed},
        {"dvdr", cue, 1, BurnRoute::CdRaw, failed},
        {"cdr", tmp.file("none.iso"), 2, BurnRoute::CdData, notImage},
        {"cdr", tmp.file("empty.iso"), 2, BurnRoute::CdData, notImage},
        {"cdr", tmp.file("two.cue"), 2, BurnRoute::CdRaw,
         "The image holds 2 sessions; a session-at-once burn writes one session, so nothing was written"},
        {"cdr,capacity=200", cue, 24, BurnRoute::CdRaw, noSpace},
        {"cdr:" + tmp.file("small.iso"), tmp.file("small.iso"), 1, BurnRoute::None, failed},  // not blank
        {"cdr", "", 1, BurnRoute::None, failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec + " " + c.image);
        EmulatedHandle d(c.spec);
        ASSERT_TRUE(d.drive) << d.lastError;
        const std::size_t tracksBefore = d.drive->disc().tracks.size();
        BurnJob job;
        job.drive = d.h();
        job.image = c.image;
        EXPECT_EQ(jobs::RunBurn(job), c.result);
        EXPECT_EQ(job.route, c.route);
        EXPECT_EQ(jobs::BurnMessage(job), c.message);
        EXPECT_EQ(d.drive->disc().tracks.size(), tracksBefore);
        EXPECT_EQ(ejected(d.h()), c.route != BurnRoute::None) << "the medium goes out after every route";
    }
}

TEST_F(DiscBurns, ARefusedWriteStopsTheRouteWithItsSense) {
    iso("image.iso", 1000);
    const std::string cue = audioCue("song", 300);
    struct Case {
        const char* kind;
        std::string image;
        std::int64_t failedAt;  // the first block of the chunk holding LBA 100
    };
    const Case cases[] = {
        {"cdr", tmp.file("image.iso"), 96}, {"dvdplusr", tmp.file("image.iso"), 96}, {"cdr", cue, 81}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.image);
        EmulatedHandle d(c.kind);
        intercept(d, [](drive::_CDC_SCSI_REQUEST& r, drive::CdcTransport& inner) {
            if (r.cdb[0] != 0x2A || !covers(r, 100)) return inner.execute(r);
            std::memset(r.sense, 0, r.senseLength);
            r.sense[0] = 0x70;
            r.sense[2] = 0x03;   // medium error
            r.sense[7] = 10;
            r.sense[12] = 0x0C;  // write error
            r.status = 1;
            return true;
        });
        BurnJob job;
        job.drive = d.h();
        job.image = c.image;
        job.verify = true;
        EXPECT_EQ(jobs::RunBurn(job), jobs::kBurnWriteFailed);
        EXPECT_EQ(job.failedLba, c.failedAt);
        EXPECT_EQ(job.senseKey, 3);
        EXPECT_EQ(job.asc, 0x0C);
        EXPECT_EQ(job.ascq, 0);
        EXPECT_EQ(jobs::BurnMessage(job), "The writer refused to write at LBA " + std::to_string(c.failedAt) +
                                              " (sense key 3, ASC 0C, ASCQ 00)");
        EXPECT_TRUE(ejected(d.h()));
        EXPECT_EQ(d.drive->disc().closedSessions, 0) << "nothing was closed";
    }
}

TEST_F(DiscBurns, VerifyingFindsTheFirstSectorThatDiffers) {
    iso("image.iso", 400);
    EmulatedHandle d("cdr");
    intercept(d, [](drive::_CDC_SCSI_REQUEST& r, drive::CdcTransport& inner) {
        if (!inner.execute(r) || r.cdb[0] != 0x28 || !covers(r, 123)) return true;
        static_cast<std::uint8_t*>(r.data)[(123 - lbaOf(r)) * 2048 + 700] ^= 0x40;
        return true;
    });
    BurnJob job;
    job.drive = d.h();
    job.image = tmp.file("image.iso");
    job.verify = true;
    EXPECT_EQ(jobs::RunBurn(job), jobs::kBurnVerifyFailed);
    EXPECT_EQ(job.mismatchLba, 123);
    EXPECT_EQ(jobs::BurnMessage(job), "The disc differs from the image at LBA 123");
    EXPECT_TRUE(ejected(d.h()));
    EXPECT_EQ(d.drive->disc().closedSessions, 1) << "the burn itself was complete";
}

TEST_F(DiscBurns, ACancelSkipsTheClosingAndEjects) {
    iso("image.iso", 1000);
    EmulatedHandle d("cdr");
    BurnJob job;
    job.drive = d.h();
    job.image = tmp.file("image.iso");
    job.verify = true;
    job.progress = [&](std::uint64_t position, std::uint64_t, const std::string&) {
        if (position >= 320) job.cancel = 1;
    };
    EXPECT_EQ(jobs::RunBurn(job), 1u);
    EXPECT_TRUE(jobs::BurnMessage(job).empty());
    const auto& disc = d.drive->disc();
    ASSERT_EQ(disc.tracks.size(), 1u);
    EXPECT_EQ(disc.tracks[0].length, 320u) << "the chunk under way was finished";
    EXPECT_FALSE(disc.tracks[0].closed);
    EXPECT_EQ(disc.closedSessions, 0);
    EXPECT_TRUE(ejected(d.h()));
}

TEST_F(DiscBurns, ErasingBlanksARewritableDisc) {
    iso("w.iso", 100);
    struct Case {
        std::string spec;
        std::uint32_t result;
        bool blank;
    };
    const Case cases[] = {
        {"cdrw:" + tmp.file("w.iso"), 0, true}, {"cdr:" + tmp.file("w.iso"), 1, false}, {"none", 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        EmulatedHandle d(c.spec);
        BurnJob job;
        job.drive = d.h();
        std::string status;
        job.progress = [&](std::uint64_t, std::uint64_t, const std::string& s) { status = s; };
        EXPECT_EQ(jobs::RunErase(job), c.result);
        EXPECT_EQ(d.drive->disc().blank(), c.blank);
        EXPECT_EQ(status, c.result == 0 ? "Erasing now ..." : "");
    }
}
