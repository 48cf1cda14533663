// Cue sheets and other tools' images against the standard tools: volumes
// made by xorriso and genisoimage, wrapped in raw sectors here, open through
// our containers; the BIN/CUE pairs we describe are accepted by bchunk.
#include <gtest/gtest.h>

#include <cstring>

#include "common/Fixtures.h"
#include "containers/CueSheet.h"
#include "containers/ImageFactory.h"
#include "containers/RawSector.h"
#include "containers/VeltoCIFFile.h"
#include "containers/VeltoCUEFile.h"

using namespace orv::containers;
using namespace orv::test;

namespace {

void sh(const std::string& command) { ASSERT_EQ(RunCommand(command + " 2>/dev/null"), 0) << command; }

// A folder with a few files and an ISO image of it made by `tool`.
Bytes makeIso(const TempDir& dir, const std::string& tool, const std::string& name, const std::string& tree) {
    sh("mkdir -p " + ShellQuote(dir.file(tree + "/sub")) + " && head -c 200000 /dev/urandom > " +
       ShellQuote(dir.file(tree + "/big.dat")) + " && echo " + tree + " > " + ShellQuote(dir.file(tree + "/sub/a.txt")));
    std::string out = ShellQuote(dir.file(name));
    if (tool == "xorriso") sh("xorriso -as mkisofs -quiet -J -R -o " + out + " " + ShellQuote(dir.file(tree)));
    else sh("genisoimage -quiet -J -R -o " + out + " " + ShellQuote(dir.file(tree)));
    return ReadFile(dir.file(name));
}

// Logical 2048-byte sectors as finished raw sectors (sync, address, EDC, ECC).
Bytes encodeRaw(const Bytes& logical, SectorMode mode, std::uint32_t firstIndex = 0) {
    std::size_t n = logical.size() / kLogicalSectorSize;
    std::size_t header = mode == SectorMode::Mode1 ? kMode1HeaderSize : kMode2HeaderSize;
    Bytes raw(n * kRawSectorSize, 0);
    for (std::size_t s = 0; s < n; ++s) {
        std::uint8_t* sector = &raw[s * kRawSectorSize];
        WriteSectorHeader(sector, static_cast<std::uint32_t>(firstIndex + s), mode);
        std::memcpy(sector + header, &logical[s * kLogicalSectorSize], kLogicalSectorSize);
        EncodeSector(sector, mode);
    }
    return raw;
}

Bytes readLogical(VeltoFile& f) {
    Bytes out(f.size);
    f.Seek(0, 0);
    out.resize(f.Read(out.data(), static_cast<std::uint32_t>(out.size())));
    return out;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

std::string writeCue(const TempDir& dir, const std::string& name, CueProducer producer,
                     const std::vector<_CUE_TRACK_INFO>& tracks) {
    std::string cue = dir.file(name + ".cue");
    EXPECT_TRUE(WriteCueSheet(cue, producer, name + ".bin", tracks));
    return cue;
}

_CUE_TRACK_INFO track(std::uint32_t session, CueTrackMode mode, std::uint32_t start) {
    _CUE_TRACK_INFO t;
    t.sessionNumber = session;
    t.mode = mode;
    t.startSector = start;
    return t;
}

}  // namespace

TEST(CueInterop, Mode1BinCueIsAcceptedByBchunkAndOpensWhole) {
    ASSERT_TRUE(HaveTool("xorriso") && HaveTool("bchunk"));
    TempDir dir;
    Bytes iso = makeIso(dir, "xorriso", "src.iso", "tree");
    WriteFile(dir.file("one.bin"), encodeRaw(iso, SectorMode::Mode1));
    std::string cue = writeCue(dir, "one", CueProducer::ConvertToBin, {});
    sh("cd " + ShellQuote(dir.path()) + " && bchunk one.bin one.cue back >/dev/null");
    EXPECT_EQ(ReadFile(dir.file("back01.iso")), iso);

    auto f = CreateImageFile(cue, false);
    ASSERT_TRUE(f->Open(cue, "rb"));
    EXPECT_EQ(f->size, iso.size());
    EXPECT_EQ(readLogical(*f), iso) << "system area, descriptors and data alike";
}

TEST(CueInterop, Mode2DataTrackWithAudioBehind) {
    ASSERT_TRUE(HaveTool("genisoimage") && HaveTool("bchunk"));
    TempDir dir;
    Bytes iso = makeIso(dir, "genisoimage", "src.iso", "tree");
    Bytes audio(300 * kRawSectorSize);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i * 31 + (i >> 9));
    Bytes bin = encodeRaw(iso, SectorMode::Mode2Form1);
    auto audioStart = static_cast<std::uint32_t>(iso.size() / 2048);
    append(bin, audio);
    WriteFile(dir.file("two.bin"), bin);
    std::string cue = writeCue(dir, "two", CueProducer::DiscReading,
                               {track(1, CueTrackMode::Mode2, 0), track(1, CueTrackMode::Audio, audioStart)});
    sh("cd " + ShellQuote(dir.path()) + " && bchunk two.bin two.cue back >/dev/null");
    EXPECT_EQ(ReadFile(dir.file("back01.iso")), iso);
    EXPECT_EQ(ReadFile(dir.file("back02.cdr")).size(), audio.size());

    VeltoCUEFile f;
    ASSERT_TRUE(f.Open(cue, "rb"));
    ASSERT_EQ(f.Tracks().size(), 2u);
    EXPECT_TRUE(f.Tracks()[0].hasIsoVolume);
    EXPECT_EQ(f.Tracks()[1].startSector, audioStart);
    Bytes logical = readLogical(f);
    ASSERT_EQ(logical.size(), (iso.size() / 2048 + 300) * 2048);
    EXPECT_TRUE(std::equal(iso.begin(), iso.end(), logical.begin()));
    // Audio sectors are read from the start of each raw sector.
    EXPECT_TRUE(std::equal(logical.begin() + iso.size(), logical.begin() + iso.size() + 2048, audio.begin()));
}

TEST(CueInterop, MultiSessionSheetOpensEitherSession) {
    ASSERT_TRUE(HaveTool("genisoimage") && HaveTool("isoinfo"));
    TempDir dir;
    Bytes first = makeIso(dir, "genisoimage", "s1.iso", "one");
    // The second session starts a little behind the first and imports its tree.
    auto next = static_cast<std::uint32_t>(first.size() / 2048 + 40);
    sh("mkdir -p " + ShellQuote(dir.file("two")) + " && echo second > " + ShellQuote(dir.file("two/new.txt")) +
       " && genisoimage -quiet -R -C 0," + std::to_string(next) + " -M " + ShellQuote(dir.file("s1.iso")) + " -o " +
       ShellQuote(dir.file("s2.iso")) + " " + ShellQuote(dir.file("two")));
    Bytes second = ReadFile(dir.file("s2.iso"));
    Bytes logical1 = first;
    logical1.resize(std::size_t(next) * 2048);
    Bytes bin = encodeRaw(logical1, SectorMode::Mode1);
    append(bin, encodeRaw(second, SectorMode::Mode1, next));
    WriteFile(dir.file("ms.bin"), bin);
    std::string cue = writeCue(dir, "ms", CueProducer::DiscReading,
                               {track(1, CueTrackMode::Mode1, 0), track(2, CueTrackMode::Mode1, next)});
    // bchunk reads the sessions' tracks from the same sheet.
    ASSERT_TRUE(HaveTool("bchunk"));
    sh("cd " + ShellQuote(dir.path()) + " && bchunk ms.bin ms.cue back >/dev/null");
    EXPECT_EQ(ReadFile(dir.file("back01.iso")), logical1);
    EXPECT_EQ(ReadFile(dir.file("back02.iso")), second);

    struct Case { std::uint32_t session; const char* listed; const char* absent; };
    const Case cases[] = {{0, "NEW.TXT", nullptr}, {1, "BIG.DAT", "NEW.TXT"}, {2, "BIG.DAT", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session);
        VeltoCUEFile f;
        std::uint32_t want = c.session;
        if (want) {
            f.sessionCallback = [](VeltoFile*, int, orv::platform::HostFile*, std::uint32_t* s, void* ctx) {
                *s = *static_cast<std::uint32_t*>(ctx);
                return 0;
            };
            f.sessionContext = &want;
        }
        ASSERT_TRUE(f.Open(cue, "rb"));
        EXPECT_EQ(f.ProposedSession(), 2u);
        std::string flat = dir.file("flat.iso");
        WriteFile(flat, readLogical(f));
        std::string listing;
        ASSERT_EQ(RunCommand("isoinfo -l -i " + ShellQuote(flat) + " 2>&1", &listing), 0);
        EXPECT_NE(listing.find(c.listed), std::string::npos) << listing;
        if (c.absent) {
            EXPECT_EQ(listing.find(c.absent), std::string::npos) << listing;
        }
        if (f.ChosenSession() == 2) {
            std::string text;
            RunCommand("isoinfo -i " + ShellQuote(flat) + " -x '/NEW.TXT;1'", &text);
            EXPECT_EQ(text, "second\n");
            text.clear();
            RunCommand("isoinfo -i " + ShellQuote(flat) + " -x '/SUB/A.TXT;1'", &text);
            EXPECT_EQ(text, "one\n") << "session 1's file through session 2's tree";
        }
    }
}

TEST(GenericInterop, ToolImagesInOtherLayoutsOpen) {
    ASSERT_TRUE(HaveTool("xorriso") && HaveTool("genisoimage"));
    TempDir dir;
    Bytes x = makeIso(dir, "xorriso", "x.iso", "tx");
    Bytes g = makeIso(dir, "genisoimage", "g.iso", "tg");
    Bytes header(300 * 1024, 0xE5);
    Bytes withHeader = header;
    append(withHeader, x);
    // Mode 2 sectors without sync and header: 8 bytes of subheader in front.
    Bytes m2336 = encodeRaw(g, SectorMode::Mode2Form1);
    Bytes stripped;
    for (std::size_t s = 0; s < m2336.size(); s += kRawSectorSize)
        stripped.insert(stripped.end(), m2336.begin() + s + 16, m2336.begin() + s + kRawSectorSize);
    struct Case { const char* name; Bytes file; const Bytes* iso; std::uint32_t origin, stride; };
    const Case cases[] = {
        {"header.nrg", withHeader, &x, 307200 + 32768, 2048},
        {"mode1.IMG", encodeRaw(x, SectorMode::Mode1), &x, 37648, 2352},
        {"mode2.mdf", encodeRaw(g, SectorMode::Mode2Form1), &g, 37656, 2352},
        {"m2336.img", stripped, &g, 37384, 2336},
        {"raw-named.iso", encodeRaw(x, SectorMode::Mode1), &x, 37648, 2352},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(dir.file(c.name), c.file);
        // A raw image named .iso opens on the forced, generic attempt.
        bool raw = std::string(c.name) == "raw-named.iso";
        auto f = CreateImageFile(dir.file(c.name), raw);
        ASSERT_TRUE(f->Open(dir.file(c.name), "rb"));
        EXPECT_STREQ(f->ClassName(), "VeltoCIFFile");
        EXPECT_EQ(f->DataOrigin(), c.origin);
        EXPECT_EQ(f->SectorStride(), c.stride);
        Bytes logical = readLogical(*f);
        ASSERT_EQ(logical.size(), c.iso->size());
        EXPECT_TRUE(std::equal(c.iso->begin() + 32768, c.iso->end(), logical.begin() + 32768));
    }
}

// libcdio reads the same tracks from a sheet as we do: numbers, starts
// (INDEX 01, after any INDEX 00 pregap), data or audio, and the lead-out.
TEST(CueInterop, CdInfoListsTheSameTracks) {
    if (!HaveTool("cd-info")) GTEST_SKIP() << "cd-info is missing";
    TempDir dir;
    WriteFile(dir.file("d.bin"), Bytes(std::size_t(2352) * 900, 0));
    WriteFile(dir.file("d.cue"), [] {
        std::string s = "FILE \"d.bin\" BINARY\n TRACK 01 MODE1/2352\n  INDEX 01 00:00:00\n"
                        " TRACK 02 MODE2/2352\n  INDEX 01 00:03:00\n"
                        " TRACK 03 AUDIO\n  INDEX 00 00:05:00\n  INDEX 01 00:07:00\n"
                        " TRACK 04 AUDIO\n  INDEX 01 00:10:33\n";
        return Bytes(s.begin(), s.end());
    }());
    VeltoCUEFile f;
    f.openWithoutVolume = true;
    ASSERT_TRUE(f.Open(dir.file("d.cue"), "rb"));
    std::vector<CdInfoTrack> theirs = CdInfoTracks("--cue-file", dir.file("d.cue"));
    ASSERT_EQ(theirs.size(), f.Tracks().size() + 1);
    for (std::size_t i = 0; i < f.Tracks().size(); ++i) {
        const _CUE_TRACK_INFO& t = f.Tracks()[i];
        SCOPED_TRACE(t.trackNumber);
        EXPECT_EQ(theirs[i].number, t.trackNumber);
        EXPECT_EQ(theirs[i].lsn, t.startSector);
        EXPECT_EQ(theirs[i].type == "audio", t.mode == CueTrackMode::Audio) << theirs[i].type;
    }
    EXPECT_EQ(theirs.back().number, 170u);
    EXPECT_EQ(theirs.back().lsn, f.TotalSectors());
}
