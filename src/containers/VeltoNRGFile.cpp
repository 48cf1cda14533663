#include "containers/VeltoNRGFile.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

#include "platform/HostFile.h"

namespace orv::containers {

namespace {

constexpr std::uint32_t fourCc(const char* s) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint8_t(s[3]);
}

constexpr std::uint32_t kIdNero = fourCc("NERO");  // footer with a 32-bit offset
constexpr std::uint32_t kIdNer5 = fourCc("NER5");  // footer with a 64-bit offset
constexpr std::uint32_t kIdCues = fourCc("CUES");  // cue points as BCD MSF
constexpr std::uint32_t kIdCuex = fourCc("CUEX");  // cue points as 32-bit LBA
constexpr std::uint32_t kIdDaoi = fourCc("DAOI");  // disc-at-once tracks, 32-bit offsets
constexpr std::uint32_t kIdDaox = fourCc("DAOX");  // the same, 64-bit offsets
constexpr std::uint32_t kIdEtnf = fourCc("ETNF");  // track-at-once tracks, 32-bit offsets
constexpr std::uint32_t kIdEtn2 = fourCc("ETN2");  // the same, 64-bit offsets
constexpr std::uint32_t kIdSinf = fourCc("SINF");  // tracks in a session
constexpr std::uint32_t kIdCdtx = fourCc("CDTX");  // CD-TEXT packs
constexpr std::uint32_t kIdEnd = fourCc("END!");

constexpr std::size_t kOldFooterSize = 8;   // "NERO", offset (32)
constexpr std::size_t kNewFooterSize = 12;  // "NER5", offset (64)
constexpr std::size_t kChunkHeaderSize = 8;  // id, length of the body

// A cue point: ADR/control, track (BCD, AA the lead-out), index (BCD), a
// zero byte, then the position: a signed 32-bit LBA (CUEX) or 00 M S F in
// BCD counted from the lead-in's 150 frames (CUES).
constexpr std::size_t kCuePointSize = 8;
constexpr std::size_t kCueControl = 0;
constexpr std::size_t kCueTrack = 1;
constexpr std::size_t kCueIndex = 2;
constexpr std::size_t kCuePosition = 4;
constexpr std::uint8_t kLeadOutTrack = 0xAA;
constexpr std::int64_t kMsfLeadIn = 150;

// A disc-at-once table: a header (its size little-endian, the catalog
// number, TOC type, first and last track), then one entry per track.
constexpr std::size_t kDaoHeaderSize = 22;
constexpr std::size_t kDaoCatalog = 4;
constexpr std::size_t kDaoCatalogSize = 13;
constexpr std::size_t kDaoiEntrySize = 30;
constexpr std::size_t kDaoxEntrySize = 42;
constexpr std::size_t kDaoIsrc = 0;
constexpr std::size_t kDaoIsrcSize = 12;
constexpr std::size_t kDaoSectorSize = 12;  // 16 bits: bytes per sector in the file
constexpr std::size_t kDaoMode = 14;        // 8 bits: the mode code
constexpr std::size_t kDaoOffsets = 18;     // pregap (index 0), start (index 1), end: 32 or 64 bits each

// A track-at-once entry: offset, length in bytes, mode, start LBA (then
// fields we do not need). ETNF has 32-bit offsets, ETN2 64-bit ones.
constexpr std::size_t kEtnfEntrySize = 20;
constexpr std::size_t kEtn2EntrySize = 32;
constexpr std::uint64_t kTaoPregap = 150;

// CD-TEXT packs: type, track, sequence, block and character position, 12
// bytes of text, CRC.
constexpr std::size_t kCdTextPackSize = 18;
constexpr std::size_t kCdTextPayload = 4;
constexpr std::size_t kCdTextPayloadSize = 12;
constexpr std::size_t kMaxCdTextItem = 160;  // longer items are cut
constexpr std::uint8_t kCdTextTitle = 0x80;
constexpr std::uint8_t kCdTextPerformer = 0x81;
constexpr std::uint8_t kCdTextSongwriter = 0x82;

// Bounds-checked big-endian reads; outside the bytes they give zero.
class ByteView {
public:
    explicit ByteView(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}
    std::size_t size() const { return m_bytes.size(); }
    bool has(std::size_t at, std::size_t n) const { return at <= m_bytes.size() && n <= m_bytes.size() - at; }
    std::uint8_t u8(std::size_t at) const { return has(at, 1) ? m_bytes[at] : 0; }
    std::uint16_t be16(std::size_t at) const { return static_cast<std::uint16_t>(u8(at) << 8 | u8(at + 1)); }
    std::uint32_t be32(std::size_t at) const { return std::uint32_t(be16(at)) << 16 | be16(at + 2); }
    std::uint64_t be64(std::size_t at) const { return std::uint64_t(be32(at)) << 32 | be32(at + 4); }
    ByteView sub(std::size_t at, std::size_t n) const {
        return has(at, n) ? ByteView(m_bytes.subspan(at, n)) : ByteView({});
    }

private:
    std::span<const std::uint8_t> m_bytes;
};

// The mode codes of DAO and ETN entries: what the track is and how its
// sectors are stored.
struct NrgMode {
    std::uint32_t code;
    CueTrackMode mode;
    std::uint32_t sectorSize;  // the sector as stored, without subchannel
    std::uint32_t stride;      // with the 96 bytes of subchannel, when stored
};
constexpr NrgMode kModes[] = {
    {0x00, CueTrackMode::Mode1, 2048, 2048},  // Mode 1, user data
    {0x02, CueTrackMode::Mode2, 2048, 2048},  // Mode 2 Form 1, user data
    {0x03, CueTrackMode::Mode2, 2336, 2336},  // Mode 2 without sync and header
    {0x05, CueTrackMode::Mode1, 2352, 2352},  // Mode 1, raw
    {0x06, CueTrackMode::Mode2, 2352, 2352},  // Mode 2, raw
    {0x07, CueTrackMode::Audio, 2352, 2352},
    {0x0F, CueTrackMode::Mode1, 2352, 2448},  // raw with subchannel
    {0x10, CueTrackMode::Audio, 2352, 2448},
    {0x11, CueTrackMode::Mode2, 2352, 2448},
};

const NrgMode* findMode(std::uint32_t code) {
    for (const NrgMode& m : kModes)
        if (m.code == code) return &m;
    return nullptr;
}

bool fromBcd(std::uint8_t b, std::uint32_t& value) {
    if ((b >> 4) > 9 || (b & 15) > 9) return false;
    value = (b >> 4) * 10u + (b & 15u);
    return true;
}

std::string hexCode(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", code);
    return text;
}

// Printable characters only: an ISRC or catalog number of other bytes is
// an empty field, not text.
std::string fieldText(ByteView bytes, std::size_t at, std::size_t size, bool digitsOnly) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(bytes.u8(at + i));
        const bool digit = c >= '0' && c <= '9';
        if (c == 0) break;
        if (!digit && (digitsOnly || !(c >= 'A' && c <= 'Z'))) return "";
        text += c;
    }
    if (digitsOnly && text.find_first_not_of('0') == std::string::npos) return "";
    return text;
}

struct CuePoint {
    std::uint32_t track = 0;  // 0 the lead-in, 0xAA the lead-out
    std::uint32_t index = 0;
    std::uint8_t control = 0;
    std::int64_t lba = 0;
};

// One track as a DAO or ETN table stores it.
struct StoredTrack {
    const NrgMode* mode = nullptr;
    std::uint64_t pregapOffset = 0;  // file offsets: index 0, index 1, end
    std::uint64_t startOffset = 0;
    std::uint64_t endOffset = 0;
    std::int64_t index0 = -1;  // disc positions; a negative index 0 is none
    std::int64_t index1 = 0;
    std::uint32_t number = 0;
    std::uint32_t session = 1;
    std::uint32_t flags = 0;
    std::string isrc;
    bool trackAtOnce = false;
};

// The tracks of one DAO or ETN table; each is one session unless SINF says otherwise.
struct TrackGroup {
    bool dao = false;
    std::size_t cueChunk = 0;  // which cue points place a DAO group
    std::vector<StoredTrack> tracks;
};

class NrgChain {
public:
    NrgChain(std::uint64_t dataEnd, std::string& error) : m_dataEnd(dataEnd), m_error(error) {}

    bool chunk(std::uint32_t id, ByteView body) {
        switch (id) {
            case kIdCues: return cuePoints(body, true);
            case kIdCuex: return cuePoints(body, false);
            case kIdDaoi: return daoTable(body, false);
            case kIdDaox: return daoTable(body, true);
            case kIdEtnf: return etnTable(body, false);
            case kIdEtn2: return etnTable(body, true);
            case kIdSinf:
                if (body.size() < 4) return fail("a session record is cut short");
                m_sessionTracks.push_back(body.be32(0));
                return true;
            case kIdCdtx: m_cdText = body; return true;
            default: return true;  // media type, disc information and the rest: nothing to place
        }
    }

    bool finish(DiscLayout& layout);

private:
    bool fail(std::string why) {
        m_error = std::move(why);
        return false;
    }
    bool cuePoints(ByteView body, bool msf);
    bool daoTable(ByteView body, bool wide);
    bool etnTable(ByteView body, bool wide);
    bool addTracks(std::size_t n) {
        m_trackCount += n;
        return m_trackCount <= kMaxLayoutTracks || fail("the image lists more than 99 tracks");
    }
    bool placeDao(TrackGroup& group);
    bool assignSessions(std::vector<StoredTrack*>& tracks);
    bool addRuns(const StoredTrack& t, DiscLayout& layout, std::uint64_t& storedEnd);
    void readCdText(DiscLayout& layout) const;

    std::uint64_t m_dataEnd;
    std::string& m_error;
    std::vector<std::vector<CuePoint>> m_cues;
    std::vector<TrackGroup> m_groups;
    std::vector<std::uint32_t> m_sessionTracks;
    std::size_t m_daoTables = 0;
    std::size_t m_trackCount = 0;
    std::size_t m_cuePointCount = 0;
    std::int64_t m_leadOut = 0;
    std::string m_catalog;
    ByteView m_cdText{{}};
};

bool NrgChain::cuePoints(ByteView body, bool msf) {
    if (body.size() % kCuePointSize) return fail("the cue points are cut short");
    const std::size_t n = body.size() / kCuePointSize;
    m_cuePointCount += n;
    if (m_cuePointCount > kMaxNrgCuePoints) return fail("the image has too many cue points");
    std::vector<CuePoint> points;
    for (std::size_t i = 0; i < n; ++i) {
        const ByteView e = body.sub(i * kCuePointSize, kCuePointSize);
        CuePoint p;
        p.control = e.u8(kCueControl);
        if (e.u8(kCueTrack) == kLeadOutTrack) p.track = kLeadOutTrack;
        else if (!fromBcd(e.u8(kCueTrack), p.track)) return fail("a cue point has a malformed track number");
        if (!fromBcd(e.u8(kCueIndex), p.index)) return fail("a cue point has a malformed index number");
        if (msf) {
            std::uint32_t m = 0, s = 0, f = 0;
            if (!fromBcd(e.u8(kCuePosition + 1), m) || !fromBcd(e.u8(kCuePosition + 2), s) ||
                !fromBcd(e.u8(kCuePosition + 3), f) || s >= 60 || f >= kFramesPerSecond)
                return fail("a cue point has a malformed position");
            p.lba = std::int64_t(m) * kFramesPerMinute + s * kFramesPerSecond + f - kMsfLeadIn;
        } else {
            p.lba = static_cast<std::int32_t>(e.be32(kCuePosition));
        }
        points.push_back(p);
    }
    m_cues.push_back(std::move(points));
    return true;
}

bool NrgChain::daoTable(ByteView body, bool wide) {
    if (body.size() < kDaoHeaderSize) return fail("the disc-at-once table is cut short");
    if (std::string mcn = fieldText(body, kDaoCatalog, kDaoCatalogSize, true); mcn.size() == kDaoCatalogSize)
        m_catalog = mcn;
    const std::size_t entrySize = wide ? kDaoxEntrySize : kDaoiEntrySize;
    const std::size_t n = (body.size() - kDaoHeaderSize) / entrySize;
    if (!addTracks(n)) return false;
    TrackGroup group;
    group.dao = true;
    group.cueChunk = m_daoTables++;
    for (std::size_t i = 0; i < n; ++i) {
        const ByteView e = body.sub(kDaoHeaderSize + i * entrySize, entrySize);
        StoredTrack t;
        std::uint32_t code = e.u8(kDaoMode);
        const std::uint16_t sectorSize = e.be16(kDaoSectorSize);
        // Some writers give raw sectors the codes of user data; the size tells.
        if (sectorSize == kCueSectorSize && (code == 0x00 || code == 0x02 || code == 0x03)) code = code ? 0x06 : 0x05;
        t.mode = findMode(code);
        if (!t.mode) return fail("a track has an unknown mode (" + hexCode(code) + ")");
        if (sectorSize != t.mode->stride) return fail("a track's sector size does not fit its mode");
        const std::size_t w = wide ? 8 : 4;
        auto offset = [&](std::size_t k) { return wide ? e.be64(kDaoOffsets + k * w) : e.be32(kDaoOffsets + k * w); };
        t.pregapOffset = offset(0);
        t.startOffset = offset(1);
        t.endOffset = offset(2);
        t.isrc = fieldText(e, kDaoIsrc, kDaoIsrcSize, false);
        if (t.isrc.size() != kDaoIsrcSize) t.isrc.clear();
        group.tracks.push_back(std::move(t));
    }
    m_groups.push_back(std::move(group));
    return true;
}

bool NrgChain::etnTable(ByteView body, bool wide) {
    const std::size_t entrySize = wide ? kEtn2EntrySize : kEtnfEntrySize;
    if (body.size() % entrySize) return fail("the track-at-once table is cut short");
    const std::size_t n = body.size() / entrySize;
    if (!addTracks(n)) return false;
    TrackGroup group;
    for (std::size_t i = 0; i < n; ++i) {
        const ByteView e = body.sub(i * entrySize, entrySize);
        StoredTrack t;
        const std::uint64_t offset = wide ? e.be64(0) : e.be32(0);
        const std::uint64_t length = wide ? e.be64(8) : e.be32(4);
        const std::uint32_t code = wide ? e.be32(16) : e.be32(8);
        t.mode = findMode(code);
        if (!t.mode) return fail("a track has an unknown mode (" + hexCode(code) + ")");
        if (length > UINT64_MAX - offset) return fail("a track lies outside the image");
        t.pregapOffset = t.startOffset = offset;
        t.endOffset = offset + length;
        t.trackAtOnce = true;
        t.index1 = wide ? e.be32(20) : e.be32(12);
        group.tracks.push_back(std::move(t));
    }
    m_groups.push_back(std::move(group));
    return true;
}

// A DAO table says where the tracks lie in the file, its cue points where
// they lie on the disc; the n-th track of the table is the n-th track the
// cue points name.
bool NrgChain::placeDao(TrackGroup& group) {
    if (group.cueChunk >= m_cues.size()) return fail("a disc-at-once session has no cue points");
    const std::vector<CuePoint>& points = m_cues[group.cueChunk];
    std::vector<std::uint32_t> numbers;
    for (const CuePoint& p : points) {
        if (p.track == kLeadOutTrack) m_leadOut = std::max(m_leadOut, p.lba);
        if (p.track == 0 || p.track == kLeadOutTrack || (!numbers.empty() && numbers.back() == p.track)) continue;
        if (!numbers.empty() && p.track < numbers.back()) return fail("the cue points are out of order");
        numbers.push_back(p.track);
    }
    if (numbers.size() != group.tracks.size())
        return fail("the cue points name " + std::to_string(numbers.size()) + " tracks, the track table lists " +
                    std::to_string(group.tracks.size()));
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        StoredTrack& t = group.tracks[i];
        t.number = numbers[i];
        bool started = false;
        for (const CuePoint& p : points) {
            if (p.track != t.number) continue;
            if (p.index == 0) t.index0 = p.lba;
            if (p.index != 1 || started) continue;
            started = true;
            t.index1 = p.lba;
            t.flags = p.control & (kCueFlagPre | kCueFlagDcp | kCueFlag4ch);
        }
        if (!started) return fail("track " + std::to_string(t.number) + " has no start among the cue points");
    }
    return true;
}

// SINF records give the tracks of each session in order; without them
// each table is a session.
bool NrgChain::assignSessions(std::vector<StoredTrack*>& tracks) {
    if (m_sessionTracks.empty()) return true;
    std::size_t next = 0;
    for (std::size_t s = 0; s < m_sessionTracks.size(); ++s) {
        const std::uint32_t count = m_sessionTracks[s];
        if (count == 0 || count > tracks.size() - next) return fail("the sessions do not match the tracks");
        for (std::uint32_t k = 0; k < count; ++k) tracks[next++]->session = static_cast<std::uint32_t>(s + 1);
    }
    return next == tracks.size() || fail("the sessions do not match the tracks");
}

bool NrgChain::addRuns(const StoredTrack& t, DiscLayout& layout, std::uint64_t& storedEnd) {
    const std::string name = "track " + std::to_string(t.number);
    if (t.index1 < 0) return fail(name + " starts before the disc");
    if (t.index1 >= std::int64_t(kMaxDiscSectors)) return fail(name + " starts beyond any disc");
    if (t.pregapOffset > t.startOffset || t.startOffset > t.endOffset)
        return fail(name + " has its file offsets out of order");
    if (t.endOffset > m_dataEnd) return fail(name + " lies beyond the sectors the image holds");
    _CUE_TRACK_INFO info;
    info.trackNumber = t.number;
    info.sessionNumber = t.session;
    info.mode = t.mode->mode;
    info.sectorSize = t.mode->sectorSize;
    info.flags = t.flags;
    info.isrc = t.isrc;
    info.startSector = static_cast<std::uint32_t>(t.index1);
    const std::uint32_t stride = t.mode->stride;
    DiscRun run;
    run.stride = stride;
    run.sectorSize = t.mode->sectorSize;
    // A stored pregap lies just before the start, but never before the
    // disc's sector 0 (track 1's pregap is the lead-in gap) nor over the
    // track before.
    const std::uint64_t storedPregap = (t.startOffset - t.pregapOffset) / stride;
    const std::uint64_t start = info.startSector;
    const std::uint64_t pregap = start > storedEnd ? std::min(storedPregap, start - storedEnd) : 0;
    if (pregap) {
        run.discSector = static_cast<std::uint32_t>(start - pregap);
        run.sectors = static_cast<std::uint32_t>(pregap);
        run.offset = t.startOffset - pregap * stride;
        layout.runs.push_back(run);
        info.hasIndex0 = true;
        info.index0 = run.discSector;
    }
    if (t.index0 >= 0 && t.index0 < t.index1) {
        info.hasIndex0 = true;
        info.index0 = static_cast<std::uint32_t>(t.index0);
    } else if (t.trackAtOnce && start >= storedEnd + kTaoPregap) {
        // A track written on its own has the two seconds of pregap a
        // burner writes before it; the file leaves them out.
        info.hasIndex0 = true;
        info.index0 = static_cast<std::uint32_t>(start - kTaoPregap);
    }
    const std::uint64_t sectors = (t.endOffset - t.startOffset) / stride;
    if (sectors > kMaxDiscSectors) return fail(name + " is larger than any disc");
    if (sectors) {
        run.discSector = info.startSector;
        run.sectors = static_cast<std::uint32_t>(sectors);
        run.offset = t.startOffset;
        layout.runs.push_back(run);
    }
    storedEnd = std::max(storedEnd, start + sectors);
    layout.tracks.push_back(std::move(info));
    return true;
}

bool NrgChain::finish(DiscLayout& layout) {
    if (m_groups.empty()) return fail("the image lists no track");
    std::vector<StoredTrack*> tracks;
    std::uint32_t number = 0;
    for (std::size_t g = 0; g < m_groups.size(); ++g) {
        TrackGroup& group = m_groups[g];
        if (group.dao && !placeDao(group)) return false;
        for (StoredTrack& t : group.tracks) {
            // Track-at-once tables number their tracks on from the tracks before.
            if (!group.dao) t.number = number + 1;
            number = t.number;
            t.session = static_cast<std::uint32_t>(g + 1);
            tracks.push_back(&t);
        }
    }
    if (!assignSessions(tracks)) return false;
    layout = {};
    layout.files.push_back({"", false});
    layout.text.catalog = m_catalog;
    std::uint64_t storedEnd = 0;
    for (const StoredTrack* t : tracks)
        if (!addRuns(*t, layout, storedEnd)) return false;
    // The disc ends where its last stored sector or its lead-out says.
    const std::uint64_t end = std::max<std::uint64_t>(storedEnd, static_cast<std::uint64_t>(m_leadOut));
    layout.totalSectors = static_cast<std::uint32_t>(std::min<std::uint64_t>(end, std::uint64_t(kMaxDiscSectors) + 1));
    readCdText(layout);
    return ValidateDiscLayout(layout, m_error);
}

// Titles, performers and songwriters of the first block of single-byte
// CD-TEXT: each item ends with a zero byte and belongs to the track after
// the one before; a tab repeats the item before. Other packs are ignored.
void NrgChain::readCdText(DiscLayout& layout) const {
    auto field = [&](std::uint8_t type, std::uint32_t track) -> std::string* {
        if (track == 0)
            return type == kCdTextTitle ? &layout.text.title
                                        : type == kCdTextPerformer ? &layout.text.performer : &layout.text.songwriter;
        for (auto& t : layout.tracks)
            if (t.trackNumber == track)
                return type == kCdTextTitle ? &t.title : type == kCdTextPerformer ? &t.performer : &t.songwriter;
        return nullptr;
    };
    const std::size_t packs = m_cdText.size() / kCdTextPackSize;
    for (std::uint8_t type : {kCdTextTitle, kCdTextPerformer, kCdTextSongwriter}) {
        std::int32_t track = -1;
        std::string item, previous;
        for (std::size_t i = 0; i < packs && track <= 99; ++i) {
            const ByteView pack = m_cdText.sub(i * kCdTextPackSize, kCdTextPackSize);
            const std::uint8_t info = pack.u8(3);
            if (pack.u8(0) != type || (info & 0x80) || (info & 0x70)) continue;  // double-byte, later blocks
            if (track < 0) track = pack.u8(1) & 0x7F;
            for (std::size_t b = 0; b < kCdTextPayloadSize && track <= 99; ++b) {
                const std::uint8_t c = pack.u8(kCdTextPayload + b);
                if (c) {
                    if (item.size() >= kMaxCdTextItem) continue;
                    if (c < 0x80) item += static_cast<char>(c);
                    else item += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
                    continue;
                }
                if (item == "\t") item = previous;
                if (std::string* f = field(type, static_cast<std::uint32_t>(track)); f && !item.empty()) *f = item;
                previous = std::move(item);
                item.clear();
                ++track;
            }
        }
    }
}

}  // namespace

bool ParseNrgLayout(const LayoutReader& read, std::uint64_t fileSize, DiscLayout& layout, std::string& error) {
    if (fileSize < kNewFooterSize) return error = "the image is too small to hold a Nero footer", false;
    std::uint8_t tailBytes[kNewFooterSize] = {};
    if (read(fileSize - kNewFooterSize, tailBytes, sizeof tailBytes) != sizeof tailBytes)
        return error = "the image's footer cannot be read", false;
    const ByteView tail({tailBytes, sizeof tailBytes});
    std::uint64_t chainStart = 0, chainEnd = 0;
    if (tail.be32(0) == kIdNer5) {
        chainStart = tail.be64(4);
        chainEnd = fileSize - kNewFooterSize;
    } else if (tail.be32(kNewFooterSize - kOldFooterSize) == kIdNero) {
        chainStart = tail.be32(kNewFooterSize - kOldFooterSize + 4);
        chainEnd = fileSize - kOldFooterSize;
    } else {
        return error = "the image has no Nero footer", false;
    }
    if (chainStart >= chainEnd) return error = "the footer points outside the image", false;
    if (chainEnd - chainStart > kMaxNrgChainBytes) return error = "the image's description is too large", false;
    std::vector<std::uint8_t> chainBytes(static_cast<std::size_t>(chainEnd - chainStart));
    if (read(chainStart, chainBytes.data(), chainBytes.size()) != chainBytes.size())
        return error = "the image's description cannot be read", false;

    // Each chunk's length leads strictly forward, so the walk cannot loop;
    // the count bounds it all the same.
    const ByteView chain(chainBytes);
    NrgChain parser(chainStart, error);
    std::size_t at = 0;
    for (std::size_t chunks = 0; at < chain.size(); ++chunks) {
        if (chunks == kMaxNrgChunks) return error = "the image's description has too many chunks", false;
        if (!chain.has(at, kChunkHeaderSize)) return error = "a chunk of the description is cut short", false;
        const std::uint32_t id = chain.be32(at), length = chain.be32(at + 4);
        if (id == kIdEnd) break;
        if (!chain.has(at + kChunkHeaderSize, length)) return error = "a chunk runs past the description", false;
        if (!parser.chunk(id, chain.sub(at + kChunkHeaderSize, length))) return false;
        at += kChunkHeaderSize + length;
    }
    return parser.finish(layout);
}

bool VeltoNRGFile::describe(const std::string& fileName) {
    auto file = platform::OpenHostImageFile(fileName, "rb");
    if (!file) return failLayout("the image cannot be opened");
    const std::uint64_t size = file->length();
    if (size == UINT64_MAX) return failLayout("the image cannot be read");
    DiscLayout layout;
    std::string error;
    const LayoutReader read = [&](std::uint64_t offset, void* out, std::size_t count) {
        return file->readAt(offset, out, count);
    };
    if (!ParseNrgLayout(read, size, layout, error)) return failLayout(error);
    file.reset();
    return adoptLayout(fileName, layout);
}

}  // namespace orv::containers
