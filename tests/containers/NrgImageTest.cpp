// Nero images made here from the public description of the format: tracks
// in every stored mode, disc-at-once and track-at-once tables, both footers,
// sessions, CD-TEXT; the ISO volumes in them open at their disc addresses,
// gaps the file leaves out included; damaged descriptions are refused with a
// reason; cd-info reads the same track list.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "ConvertBack.h"
#include "TrackImageKit.h"
#include "common/Fixtures.h"
#include "containers/ImageFactory.h"
#include "containers/RawSector.h"
#include "containers/VeltoNRGFile.h"
#include "isodoc/VeltoISOControl.h"

using namespace orv::containers;
using namespace orv::test;

namespace {

constexpr std::size_t kSub = 96;

// ---- A small writer of Nero images ----

void put(Bytes& b, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void putText(Bytes& b, const std::string& text, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) b.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
}
void chunk(Bytes& chain, const char* id, const Bytes& body) {
    putText(chain, id, 4);
    put(chain, body.size(), 4);
    Append(chain, body);
}
std::uint8_t bcd(unsigned v) { return ToBcd(v); }

struct NrgTrack {
    std::uint32_t code = 0x00;  // the mode code
    Bytes pregap;               // stored sectors before index 1
    Bytes data;                 // stored sectors from index 1 on
    std::int32_t index0 = -1;   // disc LBAs; index 0 defaults to index 1
    std::int32_t index1 = 0;
    std::uint32_t stride = 2048;  // bytes per stored sector
    std::uint8_t control = 0x41;  // data; 0x01 audio
    std::string isrc;
};
struct NrgSession {
    std::vector<NrgTrack> tracks;
    std::int32_t leadOut = 0;
};
struct NrgImage {
    bool newFormat = true;  // NER5 with CUEX, DAOX, ETN2; else NERO with CUES, DAOI, ETNF
    bool tao = false;
    bool sessionInfo = true;
    std::string catalog;
    std::vector<NrgSession> sessions;
    Bytes cdText;  // CDTX packs
    // Changes the chain (ids, lengths, bodies) before the footer goes on.
    std::function<void(Bytes& chain)> damage;
};

Bytes cuePoint(bool msf, std::uint8_t control, std::uint8_t track, unsigned index, std::int32_t lba) {
    Bytes e = {control, track, bcd(index), 0};
    if (!msf) {
        put(e, static_cast<std::uint32_t>(lba), 4);
        return e;
    }
    const unsigned f = static_cast<unsigned>(lba + 150);
    e.insert(e.end(), {0, bcd(f / 4500), bcd(f / 75 % 60), bcd(f % 75)});
    return e;
}

Bytes buildNrg(const NrgImage& image) {
    Bytes file, chain;
    const bool wide = image.newFormat;
    unsigned number = 1;
    for (const NrgSession& s : image.sessions) {
        Bytes cues, table;
        if (!image.tao) {
            const NrgTrack& first = s.tracks.front();
            Append(cues, cuePoint(!wide, first.control, 0, 0, (first.index0 >= 0 ? first.index0 : first.index1) - 150));
            table.resize(4);
            putText(table, image.catalog, 14);
            table.insert(table.end(), {0, 0, static_cast<std::uint8_t>(number),
                                       static_cast<std::uint8_t>(number + s.tracks.size() - 1)});
        }
        for (const NrgTrack& t : s.tracks) {
            const std::uint64_t pregapAt = file.size();
            Append(file, t.pregap);
            const std::uint64_t startAt = file.size();
            Append(file, t.data);
            if (image.tao) {
                put(table, startAt, wide ? 8 : 4);
                put(table, t.data.size(), wide ? 8 : 4);
                put(table, t.code, 4);
                put(table, static_cast<std::uint32_t>(t.index1), 4);
                put(table, 0, 4);
                if (wide) put(table, t.data.size() / t.stride, 4);
                ++number;
                continue;
            }
            const std::uint8_t track = bcd(number++);
            Append(cues, cuePoint(!wide, t.control, track, 0, t.index0 >= 0 ? t.index0 : t.index1));
            Append(cues, cuePoint(!wide, t.control, track, 1, t.index1));
            putText(table, t.isrc, 12);
            put(table, t.stride, 2);
            table.insert(table.end(), {static_cast<std::uint8_t>(t.code), 0, 0, 0});
            for (std::uint64_t offset : {pregapAt, startAt, std::uint64_t(file.size())}) put(table, offset, wide ? 8 : 4);
        }
        if (image.tao) {
            chunk(chain, wide ? "ETN2" : "ETNF", table);
        } else {
            Append(cues, cuePoint(!wide, s.tracks.back().control, 0xAA, 1, s.leadOut));
            chunk(chain, wide ? "CUEX" : "CUES", cues);
            for (int i = 0; i < 4; ++i) table[i] = static_cast<std::uint8_t>(table.size() >> (8 * i));
            chunk(chain, wide ? "DAOX" : "DAOI", table);
        }
        if (image.sessionInfo) {
            Bytes count;
            put(count, s.tracks.size(), 4);
            chunk(chain, "SINF", count);
        }
    }
    if (!image.cdText.empty()) chunk(chain, "CDTX", image.cdText);
    chunk(chain, "MTYP", {0, 0, 0, 1});
    chunk(chain, "END!", {});
    if (image.damage) image.damage(chain);
    const std::uint64_t chainAt = file.size();
    Append(file, chain);
    putText(file, wide ? "NER5" : "NERO", 4);
    put(file, chainAt, wide ? 8 : 4);
    return file;
}

// CD-TEXT packs of one type for items of the disc (track 0) and its tracks.
Bytes cdTextPacks(std::uint8_t type, const std::vector<std::string>& items) {
    std::string text;
    std::vector<std::uint8_t> owner;  // which item each byte belongs to
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += items[i] + '\0';
        owner.resize(text.size(), static_cast<std::uint8_t>(i));
    }
    Bytes packs;
    for (std::size_t at = 0, seq = 0; at < text.size(); at += 12, ++seq) {
        packs.insert(packs.end(), {type, owner[at], static_cast<std::uint8_t>(seq), 0});
        putText(packs, text.substr(at, 12), 12);
        packs.insert(packs.end(), {0, 0});  // CRC, not checked
    }
    return packs;
}

// ---- Sectors ----

// A volume of three files in two folders, made from the folder `name` at <name>.iso.
Bytes makeIso(const TempDir& dir, const std::string& name, const std::string& options = "") {
    return MakeIso(dir.file(name), dir.file(name + ".iso"),
                   {{"sub/data.bin", 300000, ""}, {"sub/deep/small.dat", 5000, ""}, {"a.txt", 0, name}}, options);
}

NrgTrack dataTrack(const Bytes& iso, std::int32_t lba) {
    NrgTrack t;
    t.data = iso;
    t.index1 = lba;
    return t;
}
NrgTrack audioTrack(const Bytes& samples, std::int32_t lba, std::uint32_t code = 0x07) {
    NrgTrack t;
    t.code = code;
    t.control = 0x01;
    t.stride = code == 0x10 ? kRaw + kSub : kRaw;
    t.data = code == 0x10 ? StoredSectors(samples, 0, kRaw, kSub) : samples;
    t.index1 = lba;
    return t;
}

// ---- Reading back ----


// Every file of the folder the volume was made from reads back through the
// document opened on the image.
void expectEveryFile(const std::string& image, const std::string& source, SessionCallback callback = nullptr,
                     void* context = nullptr) {
    orv::isodoc::VeltoISOControl doc;
    ASSERT_EQ(doc.Open(image, false, callback, context), 0u) << image;
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
        if (!entry.is_regular_file()) continue;
        const auto relative = std::filesystem::relative(entry.path(), source);
        SCOPED_TRACE(relative.string());
        orv::isodoc::VeltoISONodeObject* node = doc.root.get();
        for (const auto& part : relative) {
            auto* tree = dynamic_cast<orv::isodoc::VeltoISONodeTree*>(node);
            ASSERT_NE(tree, nullptr);
            node = tree->FindChild(part.string());
        }
        auto* file = dynamic_cast<orv::isodoc::VeltoISONodeFile*>(node);
        ASSERT_NE(file, nullptr);
        Bytes data(file->size);
        ASSERT_EQ(file->ReadData(data.data(), 0, static_cast<std::uint32_t>(data.size())), 0u);
        EXPECT_EQ(data, ReadFile(entry.path().string()));
        ++files;
    }
    EXPECT_EQ(files, 3);
}

}  // namespace

// A data track and an audio track whose 150-sector pregap the file leaves
// out, in both footers, disc-at-once and track-at-once.
TEST(NrgImage, DataAndAudioTracksLieAtTheirDiscAddresses) {
    TempDir dir;
    const Bytes iso = makeIso(dir, "src");
    const std::uint32_t n = SectorsOf(iso);
    const Bytes audio = AudioSectors(200);
    const Bytes raw = RawSectors(iso, SectorMode::Mode1, 0);
    struct Case {
        const char* what;
        bool newFormat, tao;
    };
    for (const Case c : {Case{"NER5 disc-at-once", true, false}, Case{"NERO disc-at-once", false, false},
                         Case{"NER5 track-at-once", true, true}, Case{"NERO track-at-once", false, true}}) {
        SCOPED_TRACE(c.what);
        NrgImage image;
        image.newFormat = c.newFormat;
        image.tao = c.tao;
        image.catalog = "0123456789012";
        NrgSession s;
        s.tracks = {dataTrack(iso, 0), audioTrack(audio, static_cast<std::int32_t>(n + 150))};
        if (!c.tao) s.tracks[0].pregap = Bytes(150 * 2048, 0);  // Nero stores track 1's pregap, before sector 0
        s.tracks[1].index0 = static_cast<std::int32_t>(n);
        s.tracks[1].isrc = "USXYZ0912345";
        s.leadOut = static_cast<std::int32_t>(n + 150 + 200);
        image.sessions = {s};
        image.cdText = cdTextPacks(0x80, {"Disc title", "Data", "A song"});
        Append(image.cdText, cdTextPacks(0x81, {"Band", "Band", "Singer"}));
        const std::string path = dir.file("disc.nrg");
        WriteFile(path, buildNrg(image));

        auto o = OpenImage<VeltoNRGFile>(path);
        ASSERT_NE(o, nullptr) << "the factory knows the footer";
        EXPECT_STREQ(o->ClassName(), "VeltoNRGFile");
        const auto& tracks = o->Tracks();
        ASSERT_EQ(tracks.size(), 2u);
        EXPECT_EQ(tracks[0].trackNumber, 1u);
        EXPECT_EQ(tracks[0].mode, CueTrackMode::Mode1);
        EXPECT_EQ(tracks[0].sectorSize, 2048u);
        EXPECT_EQ(tracks[0].startSector, 0u);
        EXPECT_FALSE(tracks[0].hasIndex0) << "track 1's pregap is the lead-in gap";
        EXPECT_EQ(tracks[1].trackNumber, 2u);
        EXPECT_EQ(tracks[1].mode, CueTrackMode::Audio);
        EXPECT_EQ(tracks[1].startSector, n + 150);
        EXPECT_EQ(tracks[1].sessionNumber, 1u);
        EXPECT_EQ(o->TotalSectors(), n + 150 + 200);
        EXPECT_TRUE(tracks[1].hasIndex0) << "the pregap before the audio track";
        EXPECT_EQ(tracks[1].index0, n);
        if (!c.tao) {
            EXPECT_EQ(tracks[1].isrc, "USXYZ0912345");
            EXPECT_EQ(o->DiscText().catalog, "0123456789012");
        }
        EXPECT_EQ(o->DiscText().title, "Disc title");
        EXPECT_EQ(tracks[1].title, "A song");
        EXPECT_EQ(tracks[1].performer, "Singer");

        EXPECT_EQ(ReadLogical(*o, 16 * 2048, iso.size() - 16 * 2048), Bytes(iso.begin() + 16 * 2048, iso.end()));
        for (std::uint32_t s : {0u, 16u, n - 1}) EXPECT_EQ(RawAt(*o, s), SectorOf(raw, s)) << s;
        EXPECT_EQ(RawAt(*o, n + 20), Bytes(kRaw, 0)) << "the pregap the file leaves out is silence";
        EXPECT_EQ(RawAt(*o, n + 150 + 7), SectorOf(audio, 7));
        o->Close();
        expectEveryFile(path, dir.file("src"));
        ExpectConvertsToTheSameSectors(path);
    }
}

// Each mode code stores its sectors its own way; the logical image and the
// raw sectors come back the same.
TEST(NrgImage, EveryModeCodeReadsItsSectors) {
    TempDir dir;
    const Bytes iso = makeIso(dir, "src");
    const std::uint32_t n = SectorsOf(iso);
    const Bytes mode1 = RawSectors(iso, SectorMode::Mode1, 0), mode2 = RawSectors(iso, SectorMode::Mode2Form1, 0);
    const Bytes audio = AudioSectors(40);
    struct Case {
        std::uint32_t code;
        CueTrackMode mode;
        const Bytes* raw;  // null: an audio track after a data track
        std::size_t from, size, sub;
        bool rawBack;  // whether the raw sector comes back whole
    };
    const Case cases[] = {
        {0x00, CueTrackMode::Mode1, &mode1, 16, 2048, 0, true},
        {0x00, CueTrackMode::Mode1, &mode1, 0, kRaw, 0, true},  // raw sectors under the user-data code: the size tells
        {0x02, CueTrackMode::Mode2, &mode2, 24, 2048, 0, true},
        {0x03, CueTrackMode::Mode2, &mode2, 16, 2336, 0, true},
        {0x05, CueTrackMode::Mode1, &mode1, 0, kRaw, 0, true},
        {0x06, CueTrackMode::Mode2, &mode2, 0, kRaw, 0, true},
        {0x0F, CueTrackMode::Mode1, &mode1, 0, kRaw, kSub, true},
        {0x11, CueTrackMode::Mode2, &mode2, 0, kRaw, kSub, true},
        {0x07, CueTrackMode::Audio, nullptr, 0, kRaw, 0, true},
        {0x10, CueTrackMode::Audio, nullptr, 0, kRaw, kSub, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode code " << c.code);
        NrgSession s;
        if (c.raw) {
            NrgTrack t = dataTrack(StoredSectors(*c.raw, c.from, c.size, c.sub), 0);
            t.code = c.code;
            t.stride = static_cast<std::uint32_t>(c.size + c.sub);
            s.tracks = {t};
        } else {
            s.tracks = {dataTrack(iso, 0), audioTrack(audio, static_cast<std::int32_t>(n), c.code)};
        }
        NrgImage image;
        image.sessions = {s};
        WriteFile(dir.file("mode.nrg"), buildNrg(image));
        auto o = OpenImage<VeltoNRGFile>(dir.file("mode.nrg"));
        ASSERT_NE(o, nullptr);
        ASSERT_TRUE(o->IsOpen());
        const _CUE_TRACK_INFO& t = o->Tracks().back();
        EXPECT_EQ(t.mode, c.mode);
        EXPECT_EQ(t.sectorSize, c.raw ? c.size : kRaw);
        EXPECT_EQ(o->Spans().back().stride, c.size + c.sub);
        EXPECT_EQ(ReadLogical(*o, 0, iso.size()), iso);
        if (!c.raw) {
            EXPECT_EQ(RawAt(*o, n + 39), SectorOf(audio, 39));
        } else if (c.rawBack) {
            for (std::uint32_t k : {0u, 16u, n - 1}) EXPECT_EQ(RawAt(*o, k), SectorOf(*c.raw, k)) << k;
        }
    }
}

namespace {

struct SessionLog {
    std::uint32_t proposed = 0, answer = 0;
};
int chooseSession(VeltoFile*, int, orv::platform::HostFile*, std::uint32_t* session, void* context) {
    auto* log = static_cast<SessionLog*>(context);
    log->proposed = *session;
    if (log->answer) *session = log->answer;
    return 0;
}

}  // namespace

// Two sessions, each with its own cue points, track table and SINF record;
// the second volume lies after the gap between the sessions, which the
// file does not hold, and its files are found at their disc addresses.
TEST(NrgImage, SecondSessionOpensAtItsDiscAddress) {
    TempDir dir;
    const Bytes first = makeIso(dir, "one");
    const std::uint32_t n1 = SectorsOf(first), start2 = n1 + 11400;
    const Bytes second = makeIso(dir, "two", "-C 0," + std::to_string(start2));
    const std::uint32_t n2 = SectorsOf(second);
    for (const bool tao : {false, true}) {
        SCOPED_TRACE(tao ? "track-at-once" : "disc-at-once");
        NrgImage image;
        image.tao = tao;
        NrgSession s1, s2;
        s1.tracks = {dataTrack(first, 0)};
        s1.leadOut = static_cast<std::int32_t>(n1);
        NrgTrack t2 = dataTrack(RawSectors(second, SectorMode::Mode1, start2), start2);
        t2.code = 0x05;
        t2.stride = kRaw;
        s2.tracks = {t2};
        s2.leadOut = static_cast<std::int32_t>(start2 + n2);
        image.sessions = {s1, s2};
        const std::string path = dir.file("multi.nrg");
        WriteFile(path, buildNrg(image));

        SessionLog log;
        auto o = OpenImage<VeltoNRGFile>(path, nullptr, chooseSession, &log);
        ASSERT_NE(o, nullptr);
        const auto& tracks = o->Tracks();
        ASSERT_EQ(tracks.size(), 2u);
        EXPECT_EQ(tracks[1].sessionNumber, 2u);
        EXPECT_EQ(tracks[1].startSector, start2);
        EXPECT_EQ(log.proposed, 2u) << "the last data session";
        EXPECT_EQ(o->ChosenSession(), 2u);
        EXPECT_EQ(ReadLogical(*o, 16 * 2048, 2048), Bytes(second.begin() + 16 * 2048, second.begin() + 17 * 2048));
        EXPECT_EQ(ReadLogical(*o, (start2 + 20) * std::uint64_t(2048), 2048),
                  Bytes(second.begin() + 20 * 2048, second.begin() + 21 * 2048));
        o->Close();
        expectEveryFile(path, dir.file("two"));

        log.answer = 1;
        auto one = OpenImage<VeltoNRGFile>(path, nullptr, chooseSession, &log);
        ASSERT_NE(one, nullptr);
        EXPECT_EQ(ReadLogical(*one, 0, first.size()), first);
        one->Close();
        expectEveryFile(path, dir.file("one"), chooseSession, &log);
        ExpectConvertsToTheSameSectors(path);
    }
}

TEST(NrgImage, DamagedDescriptionsAreRefused) {
    TempDir dir;
    Bytes iso(40 * 2048, 0);
    NrgSession good;
    good.tracks = {dataTrack(iso, 0), audioTrack(AudioSectors(10), 190)};
    good.leadOut = 200;
    // Byte offsets in the chain the writer makes for `good` (new format):
    // CUEX at 0 (6 points), DAOX at 56, SINF at 170.
    constexpr std::size_t kCuex = 8, kDaox = 56 + 8, kDaoxEntry = kDaox + 22, kSinf = 170 + 8;
    auto setByte = [](std::size_t at, std::uint8_t v) { return [=](Bytes& c) { c.at(at) = v; }; };
    auto setBe32 = [](std::size_t at, std::uint32_t v) {
        return [=](Bytes& c) {
            for (int i = 0; i < 4; ++i) c.at(at + i) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
        };
    };
    struct Case {
        const char* what;
        std::function<void(NrgImage&)> change;
        std::function<void(Bytes&)> damage;
        const char* reason;
    };
    const Case cases[] = {
        {"a chunk longer than the chain", nullptr, setBe32(kDaox - 4, 100000), "runs past"},
        {"a chunk header cut short", nullptr, [](Bytes& c) { c.resize(c.size() - 4); }, "cut short"},
        {"too many chunks",
         nullptr,
         [](Bytes& c) {
             Bytes many;
             for (int i = 0; i < 1100; ++i) chunk(many, "DINF", {});
             c.insert(c.begin(), many.begin(), many.end());
         },
         "too many chunks"},
        {"an unknown mode code", nullptr, setByte(kDaoxEntry + 14, 0x42), "unknown mode (0x42)"},
        {"a sector size that does not fit the mode", nullptr, setByte(kDaoxEntry + 13, 0x30), "sector size"},
        {"a malformed track number", nullptr, setByte(kCuex + 8 + 1, 0x1A), "malformed track"},
        {"a cue point out of order", nullptr, setByte(kCuex + 24 + 1, 0x03), "out of order"},
        {"a track without its start", nullptr, setByte(kCuex + 32 + 2, 0x02), "no start"},
        {"cue points for fewer tracks", nullptr,
         [](Bytes& c) { c.at(kCuex + 24 + 1) = c.at(kCuex + 32 + 1) = 0x01; }, "track table lists"},
        {"a track table without cue points", nullptr, setByte(2, 'X'), "no cue points"},
        {"file offsets out of order", nullptr, setByte(kDaoxEntry + 18 + 6, 0xFF), "out of order"},
        {"a track beyond the stored sectors", nullptr, setByte(kDaoxEntry + 42 + 34 + 4, 0x10), "beyond the sectors"},
        {"a track starting inside the one before", nullptr, setBe32(kCuex + 36, 30), "overlap"},
        {"a first track that does not start the disc", nullptr, setBe32(kCuex + 20, 5), "first track"},
        {"a lead-out beyond any disc", nullptr, setBe32(kCuex + 44, 0x7FFFFFFF), "larger than any disc"},
        {"sessions that do not match the tracks", nullptr, setBe32(kSinf, 3), "sessions"},
        {"a session of no track", nullptr, setBe32(kSinf, 0), "sessions"},
        {"no track at all", [](NrgImage& i) { i.sessions.clear(); }, nullptr, "no track"},
        {"more than 99 tracks",
         [](NrgImage& i) {
             i.tao = true;
             i.sessions[0].tracks.resize(100, i.sessions[0].tracks[1]);
         },
         nullptr, "more than 99"},
        {"a track-at-once length beyond the file",
         [](NrgImage& i) { i.tao = true; },
         [](Bytes& c) {
             for (int k = 8; k < 16; ++k) c.at(8 + 32 + k) = 0xFF;
         },
         "outside the image"},
        {"an old-style position that is no BCD", [](NrgImage& i) { i.newFormat = false; },
         setByte(8 + 8 + 6, 0x7A), "malformed position"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NrgImage image;
        image.sessions = {good};
        if (c.change) c.change(image);
        image.damage = c.damage;
        WriteFile(dir.file("bad.nrg"), buildNrg(image));
        VeltoNRGFile f;
        ExpectRefused(f, dir.file("bad.nrg"), c.reason);
        EXPECT_EQ(f.Host(), nullptr) << "nothing left open";
    }

    // Footers that lead nowhere.
    NrgImage image;
    image.sessions = {good};
    const Bytes whole = buildNrg(image);
    struct Footer {
        const char* what;
        Bytes bytes;
        const char* reason;
    };
    Bytes pastEnd = whole, atEnd = whole, huge(5u << 20, 0);
    for (int i = 0; i < 4; ++i) pastEnd[pastEnd.size() - 8 + i] = 0x7F;
    putText(huge, "NERO", 4);
    put(huge, 0, 4);
    atEnd.resize(atEnd.size() - 8);
    put(atEnd, atEnd.size() - 4, 8);
    const Footer footers[] = {
        {"no footer", Bytes(whole.begin(), whole.end() - 12), "no Nero footer"},
        {"a footer pointing past the end", pastEnd, "outside the image"},
        {"a footer pointing at itself", atEnd, "outside the image"},
        {"a description of several MiB", huge, "too large"},
        {"a file smaller than a footer", Bytes{'N', 'E', 'R', '5'}, "too small"},
    };
    for (const Footer& c : footers) {
        SCOPED_TRACE(c.what);
        WriteFile(dir.file("bad.nrg"), c.bytes);
        VeltoNRGFile f;
        ExpectRefused(f, dir.file("bad.nrg"), c.reason);
    }
}

// libcdio reads Nero images too: its track list (numbers, start LBAs, data
// or audio) is ours.
TEST(NrgImage, CdInfoListsTheSameTracks) {
    if (!HaveTool("cd-info")) GTEST_SKIP() << "cd-info is not installed";
    TempDir dir;
    const Bytes iso = makeIso(dir, "src");
    const std::uint32_t n = SectorsOf(iso);
    NrgImage image;
    NrgSession s;
    s.tracks = {dataTrack(iso, 0), audioTrack(AudioSectors(300), static_cast<std::int32_t>(n + 150)),
                audioTrack(AudioSectors(100), static_cast<std::int32_t>(n + 450))};
    s.tracks[0].pregap = Bytes(150 * 2048, 0);
    s.tracks[1].index0 = static_cast<std::int32_t>(n);
    s.leadOut = static_cast<std::int32_t>(n + 550);
    image.sessions = {s};
    const std::string path = dir.file("disc.nrg");
    WriteFile(path, buildNrg(image));

    auto o = OpenImage<VeltoNRGFile>(path);
    ASSERT_NE(o, nullptr);
    std::ostringstream ours;
    for (const auto& t : o->Tracks()) ours << t.trackNumber << ' ' << t.startSector << '\n';
    ours << "170 " << o->TotalSectors() << '\n';

    // Lines like "  2: 00:08:28  000478 audio  false  no": number, MSF, LBA, type.
    const std::string out = CommandOutput("cd-info --no-cddb --no-device-info --no-header --quiet --no-analyze -N " +
                                          ShellQuote(path));
    std::ostringstream theirs;
    std::vector<std::string> types;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned number = 0, lba = 0;
        char msf[16] = {}, type[16] = {};
        if (std::sscanf(line.c_str(), " %u: %15s %u %15s", &number, msf, &lba, type) != 4) continue;
        theirs << number << ' ' << lba << '\n';
        types.push_back(type);
    }
    EXPECT_EQ(theirs.str(), ours.str()) << out;
    // libcdio gives every track of a disc-at-once image the first track's
    // type, so only the first one tells.
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), "data");
}
