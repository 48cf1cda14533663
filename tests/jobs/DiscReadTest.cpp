// Reading discs into images against the emulated drive: the three outputs,
// the track choice on discs of several sessions, sectors that stay
// unreadable, and outputs that never appear half written.
#include <gtest/gtest.h>

#include <cstring>

#include "common/Fixtures.h"
#include "containers/CueSheet.h"
#include "containers/RawSector.h"
#include "drive/DriveTestKit.h"
#include "jobs/DiscRead.h"
#include "platform/HostDir.h"

using namespace orv;
using namespace orv::test;
using jobs::DiscReadJob;
using jobs::DiscReadKind;

namespace {

void sh(const std::string& command) { ASSERT_EQ(RunCommand(command + " >/dev/null 2>&1"), 0) << command; }

Bytes rawMode1(const Bytes& logical, std::uint32_t first = 0) {
    const std::size_t n = logical.size() / 2048;
    Bytes raw(n * 2352, 0);
    for (std::size_t s = 0; s < n; ++s) std::memcpy(&raw[s * 2352 + 16], &logical[s * 2048], 2048);
    containers::EncodeSectors(raw.data(), n, first, containers::SectorMode::Mode1);
    return raw;
}

Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

// A logical image whose primary descriptor gives its size.
Bytes sizedImage(std::uint32_t sectors) {
    Bytes b = MakeLogicalImage(sectors);
    for (int i = 0; i < 4; ++i) {
        b[0x8000 + 80 + i] = static_cast<std::uint8_t>(sectors >> (8 * i));
        b[0x8000 + 87 - i] = static_cast<std::uint8_t>(sectors >> (8 * i));
    }
    return b;
}

std::string text(const std::string& path) {
    Bytes b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

// Fails READ(10) and READ CD over a range of LBAs with a medium error, as
// a scratched disc does; everything else goes to the emulated drive.
class ScratchedTransport final : public drive::CdcTransport {
public:
    ScratchedTransport(std::unique_ptr<drive::CdcTransport> inner, std::uint32_t from, std::uint32_t to)
        : m_inner(std::move(inner)), m_from(from), m_to(to) {}
    bool execute(drive::_CDC_SCSI_REQUEST& r) override {
        const std::uint8_t op = r.cdb[0];
        if (op == 0x28 || op == 0xBE) {
            const std::uint32_t lba = std::uint32_t(r.cdb[2]) << 24 | r.cdb[3] << 16 | r.cdb[4] << 8 | r.cdb[5];
            const std::uint32_t count = op == 0x28 ? (r.cdb[7] << 8 | r.cdb[8]) : (r.cdb[6] << 16 | r.cdb[7] << 8 | r.cdb[8]);
            if (lba < m_to && lba + count > m_from) {
                r.status = 1;
                if (r.sense && r.senseLength >= 14) {
                    std::memset(r.sense, 0, r.senseLength);
                    r.sense[0] = 0x70;
                    r.sense[2] = 0x03;   // medium error
                    r.sense[7] = 10;
                    r.sense[12] = 0x11;  // unrecovered read error
                }
                return true;
            }
        }
        return m_inner->execute(r);
    }

private:
    std::unique_ptr<drive::CdcTransport> m_inner;
    std::uint32_t m_from, m_to;
};

struct DiscReads : ::testing::Test {
    void SetUp() override { InitLayerForTests(); }
    void TearDown() override { drive::cdcShutdown(); }

    std::uint32_t run(EmulatedHandle& d, DiscReadKind kind, const std::string& out, DiscReadJob* keep = nullptr) {
        DiscReadJob local;
        DiscReadJob& job = keep ? *keep : local;
        job.kind = kind;
        job.drive = d.h();
        job.output = out;
        return jobs::RunDiscRead(job);
    }
    // Nothing but the files named: no part file is left behind.
    void expectOnly(const std::vector<std::string>& names) {
        std::vector<platform::HostDirEntry> entries;
        ASSERT_TRUE(platform::ListHostDirectory(tmp.path(), entries));
        std::vector<std::string> found;
        for (const auto& e : entries) found.push_back(e.name);
        std::sort(found.begin(), found.end());
        std::vector<std::string> want = names;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(found, want);
    }
    TempDir tmp;
};

}  // namespace

TEST_F(DiscReads, APressedDataDiscReadsBackAsItsImage) {
    sh("mkdir -p " + ShellQuote(tmp.file("src")) + " && head -c 300000 /dev/urandom > " +
       ShellQuote(tmp.file("src/a.dat")) + " && head -c 2048 /dev/urandom > " + ShellQuote(tmp.file("src/boot.img")) +
       " && genisoimage -quiet -R -no-emul-boot -boot-load-size 4 -b boot.img -o " + ShellQuote(tmp.file("s.iso")) +
       " " + ShellQuote(tmp.file("src")));
    sh("rm -r " + ShellQuote(tmp.file("src")));
    const Bytes iso = ReadFile(tmp.file("s.iso"));
    EmulatedHandle d("cdrom:" + tmp.file("s.iso"));
    ASSERT_TRUE(d.drive) << d.lastError;

    ASSERT_EQ(run(d, DiscReadKind::Iso, tmp.file("o.iso")), 0u);
    EXPECT_EQ(ReadFile(tmp.file("o.iso")), iso);

    DiscReadJob bin;
    ASSERT_EQ(run(d, DiscReadKind::Bin, tmp.file("o.bin"), &bin), 0u);
    EXPECT_EQ(bin.cuePath, tmp.file("o.cue"));
    // Every sector, the last one included.
    EXPECT_EQ(ReadFile(tmp.file("o.bin")), rawMode1(iso));
    EXPECT_EQ(text(tmp.file("o.cue")), "FILE \"o.bin\" BINARY\r\n   TRACK 01 MODE1/2352\r\n      INDEX 01 00:00:00\r\n");
    sh("cd " + ShellQuote(tmp.path()) + " && bchunk o.bin o.cue back");
    EXPECT_EQ(ReadFile(tmp.file("back01.iso")), iso);

    // A no-emulation entry of four 512-byte sectors is one 2048-byte sector.
    ASSERT_EQ(run(d, DiscReadKind::BootImage, tmp.file("b.bif")), 0u);
    Bytes boot = ReadFile(tmp.file("b.bif"));
    ASSERT_EQ(boot.size(), 2048u);
    std::uint32_t load = iso[0x8800 + 71] | iso[0x8800 + 72] << 8;  // the catalog, then its default entry
    load = iso[load * 2048 + 40] | iso[load * 2048 + 41] << 8;
    EXPECT_EQ(boot, slice(iso, std::size_t(load) * 2048, 2048));
}

TEST_F(DiscReads, DiscsWithoutWhatTheJobNeedsAreRefusedWithoutOutput) {
    sh("mkdir -p " + ShellQuote(tmp.file("src")) + " && echo x > " + ShellQuote(tmp.file("src/x")) +
       " && genisoimage -quiet -o " + ShellQuote(tmp.file("plain.iso")) + " " + ShellQuote(tmp.file("src")) +
       " && rm -r " + ShellQuote(tmp.file("src")));
    WriteFile(tmp.file("a.bin"), Bytes(2352 * 300, 0));
    const std::string sheet = "FILE \"a.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n";
    WriteFile(tmp.file("a.cue"), Bytes(sheet.begin(), sheet.end()));
    struct Case {
        std::string spec;
        DiscReadKind kind;
        std::uint32_t result;
    };
    const Case cases[] = {
        {"cdrom:" + tmp.file("a.cue"), DiscReadKind::Iso, jobs::kDiscAudioOnly},
        {"cdrom:" + tmp.file("a.cue"), DiscReadKind::BootImage, jobs::kDiscAudioOnly},
        {"cdrom:" + tmp.file("plain.iso"), DiscReadKind::BootImage, jobs::kDiscNotBootable},
        {"cdr", DiscReadKind::Iso, jobs::kDiscNoTrackInfo},
        {"none", DiscReadKind::Bin, jobs::kDiscNotReady},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        EmulatedHandle d(c.spec);
        ASSERT_TRUE(d.drive) << d.lastError;
        DiscReadJob job;
        EXPECT_EQ(run(d, c.kind, tmp.file("out.img"), &job), c.result);
        EXPECT_FALSE(jobs::DiscReadMessage(job).empty());
    }
    EmulatedHandle d("cdrom:" + tmp.file("plain.iso"));
    EXPECT_EQ(run(d, DiscReadKind::Iso, tmp.file("no/such/folder/o.iso")), jobs::kDiscCannotCreate);
    expectOnly({"plain.iso", "a.bin", "a.cue"});
}

TEST_F(DiscReads, TheChosenSessionsDescriptorsComeFirst) {
    sh("mkdir -p " + ShellQuote(tmp.file("one")) + " && head -c 100000 /dev/urandom > " +
       ShellQuote(tmp.file("one/a.dat")) + " && genisoimage -quiet -R -o " + ShellQuote(tmp.file("s1.iso")) + " " +
       ShellQuote(tmp.file("one")));
    const Bytes first = ReadFile(tmp.file("s1.iso"));
    const auto next = static_cast<std::uint32_t>(first.size() / 2048 + 40);
    sh("mkdir -p " + ShellQuote(tmp.file("two")) + " && echo second > " + ShellQuote(tmp.file("two/new.txt")) +
       " && genisoimage -quiet -R -C 0," + std::to_string(next) + " -M " + ShellQuote(tmp.file("s1.iso")) + " -o " +
       ShellQuote(tmp.file("s2.iso")) + " " + ShellQuote(tmp.file("two")));
    const Bytes second = ReadFile(tmp.file("s2.iso"));
    Bytes logical1 = first;
    logical1.resize(std::size_t(next) * 2048);
    Bytes bin = rawMode1(logical1);
    const Bytes bin2 = rawMode1(second, next);
    bin.insert(bin.end(), bin2.begin(), bin2.end());
    WriteFile(tmp.file("ms.bin"), bin);
    containers::_CUE_TRACK_INFO t1, t2;
    t1.mode = t2.mode = containers::CueTrackMode::Mode1;
    t2.sessionNumber = 2;
    t2.startSector = next;
    const std::vector<containers::_CUE_TRACK_INFO> sheetTracks = {t1, t2};
    ASSERT_TRUE(containers::WriteCueSheet(tmp.file("ms.cue"), containers::CueProducer::DiscReading, "ms.bin",
                                          sheetTracks));
    EmulatedHandle d("cdrom:" + tmp.file("ms.cue"));
    ASSERT_TRUE(d.drive) << d.lastError;

    // The chooser sees both tracks; taking the second gives its volume.
    std::vector<jobs::DiscTrackRow> rows;
    DiscReadJob job;
    job.chooseTrack = [&](const std::vector<drive::_CDC_TOC_DESC>& tracks, std::uint32_t end, std::size_t& chosen) {
        rows = jobs::DiscTrackRows(tracks, end);
        chosen = 1;
        return true;
    };
    ASSERT_EQ(run(d, DiscReadKind::Iso, tmp.file("t2.iso"), &job), 0u);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].number, "1");
    EXPECT_EQ(rows[0].lba, "0");
    EXPECT_EQ(rows[0].size, std::to_string(next / 512) + "M");
    EXPECT_EQ(rows[1].lba, std::to_string(next));
    EXPECT_EQ(rows[1].mode, "Data Mode");
    const Bytes image = ReadFile(tmp.file("t2.iso"));
    std::uint32_t volume = second[0x8000 + 80] | second[0x8000 + 81] << 8 | second[0x8000 + 82] << 16;
    ASSERT_EQ(image.size(), std::size_t(next + volume) * 2048);
    std::size_t descriptors = 1;
    while (second[0x8000 + (descriptors - 1) * 2048] != 0xFF) ++descriptors;
    EXPECT_EQ(slice(image, 0x8000, descriptors * 2048), slice(second, 0x8000, descriptors * 2048));
    EXPECT_EQ(slice(image, std::size_t(next) * 2048, second.size()), second);
    // Without a chooser the whole disc is the last track's volume.
    ASSERT_EQ(run(d, DiscReadKind::Iso, tmp.file("all.iso")), 0u);
    EXPECT_EQ(ReadFile(tmp.file("all.iso")), image);

    // The BIN keeps both sessions, and its sheet says so.
    ASSERT_EQ(run(d, DiscReadKind::Bin, tmp.file("copy.bin")), 0u);
    EXPECT_EQ(ReadFile(tmp.file("copy.bin")), bin);
    EXPECT_NE(text(tmp.file("copy.cue")).find("REM SESSION 02"), std::string::npos);

    // Declining the choice ends the job with no output and no message.
    DiscReadJob declined;
    declined.chooseTrack = [](const std::vector<drive::_CDC_TOC_DESC>&, std::uint32_t, std::size_t&) { return false; };
    EXPECT_EQ(run(d, DiscReadKind::Iso, tmp.file("none.iso"), &declined), 0u);
    EXPECT_TRUE(declined.cancelled);
    EXPECT_TRUE(jobs::DiscReadMessage(declined).empty());
    EXPECT_FALSE(platform::HostFileExists(tmp.file("none.iso")));
}

TEST_F(DiscReads, UnreadableSectorsAreZerosAndTheJobSaysWhere) {
    const Bytes iso = [&] {
        Bytes b = sizedImage(400);
        WriteFile(tmp.file("s.iso"), b);
        return b;
    }();
    for (DiscReadKind kind : {DiscReadKind::Iso, DiscReadKind::Bin}) {
        const bool raw = kind == DiscReadKind::Bin;
        SCOPED_TRACE(raw ? "bin" : "iso");
        EmulatedHandle d("cdrom:" + tmp.file("s.iso"));
        ASSERT_TRUE(d.drive) << d.lastError;
        d.handle.transport = std::make_unique<ScratchedTransport>(std::move(d.handle.transport), 100, 103);
        DiscReadJob job;
        const std::string out = tmp.file(raw ? "o.bin" : "o.iso");
        EXPECT_EQ(run(d, kind, out, &job), jobs::kDiscUnreadable);
        EXPECT_EQ(job.unreadableSectors, 3u);
        EXPECT_EQ(job.firstUnreadable, 100);
        EXPECT_NE(jobs::DiscReadMessage(job).find("100"), std::string::npos);
        // The image is finished and usable: only the three sectors are zeros.
        Bytes expect = raw ? rawMode1(iso) : iso;
        const std::size_t size = raw ? 2352 : 2048;
        std::fill(expect.begin() + 100 * size, expect.begin() + 103 * size, 0);
        EXPECT_EQ(ReadFile(out), expect);
    }
}

TEST_F(DiscReads, ACancelledReadLeavesNothing) {
    WriteFile(tmp.file("s.iso"), sizedImage(2000));
    for (DiscReadKind kind : {DiscReadKind::Iso, DiscReadKind::Bin}) {
        EmulatedHandle d("cdrom:" + tmp.file("s.iso"));
        DiscReadJob job;
        job.transferBytes = 16 * 2048;
        job.progress = [&](std::uint64_t position, std::uint64_t) {
            if (position > 500) job.cancel = 1;
        };
        EXPECT_EQ(run(d, kind, tmp.file("o.bin"), &job), 0u);
        EXPECT_TRUE(job.cancelled);
        EXPECT_TRUE(jobs::DiscReadMessage(job).empty());
    }
    expectOnly({"s.iso"});
}

TEST(DiscReadNames, ExtensionsAreReplacedInTheFileNameOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"disc.iso", "disc.bin"}, {"/a.b/disc", "/a.b/disc.bin"}, {"C:disc.x.iso", "C:disc.x.bin"},
        {"dir\\disc.iso", "dir\\disc.bin"}, {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(jobs::ReplaceExtension(in, ".bin"), out) << in;
}
