// Reading commands of the emulated drive: disc and track information, TOC,
// capacity, READ(10), READ CD, READ HEADER, READ FORMAT CAPACITIES.
#include <algorithm>
#include <cstring>

#include "containers/RawSector.h"
#include "drive/emulated/EmulatedInternal.h"

namespace orv::drive::emulated {

namespace {

// Control nibbles for TOC and track information: data tracks report 4 and audio tracks 0.
constexpr std::uint8_t kControlData = 4, kControlAudio = 0;
// kBlock is the user data per block, used by READ(10) and the capacity replies; kRaw is a full CD
// sector.
constexpr std::uint32_t kBlock = 2048, kRaw = 2352;

std::uint8_t controlOf(const DiscTrack& t) { return t.kind == TrackKind::Audio ? kControlAudio : kControlData; }

// The MSF form is one zero byte followed by minute, second and frame. The LBA form is the 4-byte
// big-endian value, so a negative LBA appears in two's complement.
void putAddress(std::uint8_t* p, std::int32_t lba, bool msf) {
    if (msf) {
        p[0] = 0;
        msfOf(lba, p + 1);
    } else {
        putBe32(p, static_cast<std::uint32_t>(lba));
    }
}

// Non-CD media always report 0. A CD reports 20h when any of its tracks is Mode 2, and 00h
// otherwise.
std::uint8_t discTypeOf(const EmulatedDisc& disc) {
    if (!disc.info().cd) return 0;
    for (const auto& t : disc.tracks)
        if (t.kind == TrackKind::Mode2) return 0x20;  // CD-ROM XA
    return 0x00;
}

// The track READ TRACK INFORMATION describes, or the invisible one.
struct TrackView {
    // Null marks the invisible track, the not-yet-recorded track at the next writable address.
    const DiscTrack* track = nullptr;  // null: the invisible track
    std::uint8_t number = 0, session = 0;
};

bool invisibleTrack(const EmulatedDisc& disc, TrackView& v) {
    std::int32_t nwa;
    // Only a disc with a next writable address and no overwrite support has an invisible track. It
    // takes the next track number and the session after the closed ones.
    if (!disc.nextWritable(nwa) || disc.info().overwrite) return false;
    v.number = disc.nextTrackNumber();
    v.session = static_cast<std::uint8_t>(disc.closedSessions + 1);
    return true;
}

bool selectTrack(EmulatedDisc& disc, std::uint8_t type, std::uint32_t number, TrackView& v) {
    const DiscTrack* open = disc.openTrack();
    // Address type 1 with number FFh picks the open track if there is one. Failing that, an
    // overwritable disc reports its last track as track 1 in session 1; otherwise the invisible
    // track is picked.
    if (type == 1 && number == 0xFF) {
        if (open) return v = {open, open->number, open->session}, true;
        if (disc.info().overwrite && !disc.tracks.empty()) return v = {&disc.tracks.back(), 1, 1}, true;
        return invisibleTrack(disc, v);
    }
    for (const auto& t : disc.tracks) {
        // Type 0 matches by LBA, and an open track also matches the one block past its end. For
        // example, an open track at 100 of length 50 matches LBA 150, while a closed one covers
        // only 100 to 149. Type 1 matches the track number, and type 2 matches the first track in
        // the given session.
        bool hit = type == 0 ? static_cast<std::int32_t>(number) >= t.start &&
                                   static_cast<std::int32_t>(number) < t.end() + (t.closed ? 0 : 1)
                 : type == 1 ? t.number == number
                             : t.session == number;
        if (hit) return v = {&t, t.number, t.session}, true;
    }
    std::int32_t nwa;
    // An LBA at or beyond the next writable address, or the next track number, falls through to
    // the invisible track. Anything else fails, and the caller reports byte 2.
    if (type == 0 && disc.nextWritable(nwa) && static_cast<std::int32_t>(number) >= nwa) return invisibleTrack(disc, v);
    if (type == 1 && number == disc.nextTrackNumber()) return invisibleTrack(disc, v);
    return false;
}

}  // namespace

void Handlers::readDiscInformation(EmulatedDrive& d, Context& c) {
    if (c.u8(1) & 0x07) return invalidCdbField(c, 1);  // only standard disc information
    EmulatedDisc& disc = d.m_disc;
    const MediaInfo& mi = disc.info();
    // The reply is 34 bytes and the disc information length is 32.
    std::vector<std::uint8_t> r(34, 0);
    putBe16(&r[0], 32);
    std::uint8_t status, last;
    bool appendable = mi.recordable && !disc.finalized && !mi.overwrite;
    // Status values are 0 empty, 1 incomplete and 2 complete, and the last-session state is 0
    // empty, 1 incomplete or 3 complete. Overwritable media count as complete only once formatted.
    if (mi.overwrite) {
        status = disc.formatted ? 2 : 0;
        last = disc.formatted ? 3 : 0;
        r[7] = disc.formatted && disc.kind == MediaKind::DvdPlusRw ? 3 : 0;
    } else if (!appendable) {
        status = 2, last = 3;
    } else if (disc.blank() && disc.closedSessions == 0) {
        status = 0, last = 0;
    } else {
        status = 1;
        last = disc.sessionOpen() ? 1 : 0;
    }
    // Byte 2 packs the erasable bit (10h), the last-session state in bits 2-3 and the disc status
    // in bits 0-1.
    r[2] = static_cast<std::uint8_t>((mi.erasable ? 0x10 : 0) | last << 2 | status);
    r[3] = 1;
    // Closed sessions are counted, plus one for an open session or for the empty next session of
    // an appendable disc. For example, 1 closed session on an appendable disc with nothing open
    // gives 2. At least 1 is reported.
    std::uint8_t sessions = static_cast<std::uint8_t>(disc.closedSessions + (appendable && !disc.sessionOpen() ? 1 : 0) +
                                                      (disc.sessionOpen() ? 1 : 0));
    r[4] = std::max<std::uint8_t>(sessions, 1);
    // Both values start at the next track number, which belongs to the empty session when no track
    // is in the last one. Tracks in that session then lower the first value and set the last one.
    std::uint8_t firstInLast = disc.nextTrackNumber(), lastInLast = disc.nextTrackNumber();
    for (const auto& t : disc.tracks)
        if (t.session == r[4]) {
            firstInLast = std::min(firstInLast, t.number);
            lastInLast = t.number;
        }
    if (!appendable && !disc.tracks.empty()) lastInLast = disc.tracks.back().number;
    if (disc.blank() && !mi.overwrite) firstInLast = lastInLast = 1;
    r[5] = firstInLast;
    r[6] = lastInLast;
    r[7] |= 0x20;  // unrestricted use
    r[8] = discTypeOf(disc);
    // The lead-in and last possible lead-out fields default to FFh bytes. An appendable CD sets
    // them to MSF with a zero leading byte.
    std::fill(r.begin() + 16, r.begin() + 24, 0xFF);
    if (mi.cd && appendable) {
        std::int32_t nwa = 0;
        disc.nextWritable(nwa);
        r[16] = r[20] = 0;
        // For example, a next writable address of 20000 gives 15350, which is 03:26:50. A blank
        // disc gives 97:26:66.
        msfOf(disc.blank() ? -11634 : nwa - 4650, &r[17]);  // where the lead-in of the next session starts
        msfOf(static_cast<std::int32_t>(disc.capacity), &r[21]);
    } else if (!mi.cd) {
        // Non-CD media report zeros.
        std::fill(r.begin() + 16, r.begin() + 24, 0);
        // DVD+R gives the last possible lead-out start as a block address:
        // where the lead-out begins when the disc is filled to its end.
        if (disc.kind == MediaKind::DvdPlusR && appendable) putBe32(&r[20], disc.capacity);
    }
    sendReply(c, r, c.be16(7));
}

void Handlers::readTrackInformation(EmulatedDrive& d, Context& c) {
    // The address type is in byte 1 bits 0-1, and the LBA, track or session number is in bytes
    // 2-5.
    std::uint8_t type = c.u8(1) & 3;
    if (type == 3) return invalidCdbField(c, 1);
    EmulatedDisc& disc = d.m_disc;
    TrackView v;
    if (!selectTrack(disc, type, c.be32(2), v)) return invalidCdbField(c, 2);
    std::vector<std::uint8_t> r(48, 0);
    putBe16(&r[0], 46);
    r[2] = v.number;
    r[3] = v.session;
    std::int32_t nwa = 0;
    bool writable = disc.nextWritable(nwa);
    // A test write moves only the address the drive simulates.
    if (writable && !v.track && d.m_params.testWrite && d.m_simulatedNext > nwa &&
        static_cast<std::uint32_t>(d.m_simulatedNext) < disc.capacity)
        nwa = d.m_simulatedNext;
    // The free count is the blocks from the next writable address to the capacity, and 0 when
    // nothing is writable.
    std::uint32_t free = writable ? disc.capacity - static_cast<std::uint32_t>(nwa) : 0;
    // The fixed packet size at bytes 20-23 is 16 on non-CD media and 0 on CD.
    std::uint32_t packet = disc.info().cd ? 0 : 16;
    if (!v.track) {
        r[5] = kControlData;
        // Byte 7 value 01h marks the next writable address valid. The track start, next writable
        // address, free blocks and track size all come from the next writable address.
        r[6] = 0xC0 | 0x0F;  // reserved track, blank, no data mode yet
        r[7] = 0x01;
        putBe32(&r[8], static_cast<std::uint32_t>(nwa));
        putBe32(&r[12], static_cast<std::uint32_t>(nwa));
        putBe32(&r[16], free);
        putBe32(&r[24], free);
    } else {
        const DiscTrack& t = *v.track;
        // A track counts as open only when it is unclosed on media without overwrite support. For
        // open tracks, and for writable overwritable media, the next writable address is the track
        // end.
        bool open = !t.closed && !disc.info().overwrite;
        r[5] = controlOf(t);
        r[6] = static_cast<std::uint8_t>((open ? 0x80 : 0) |
                                         (t.kind == TrackKind::Audio ? 0x0F : t.kind == TrackKind::Mode2 ? 2 : 1));
        bool nwaHere = open || (disc.info().overwrite && writable);
        // Bit 02h marks the last recorded address valid, which requires a non-empty track. Bit 01h
        // marks the next writable address valid.
        r[7] = static_cast<std::uint8_t>((t.length ? 0x02 : 0) | (nwaHere ? 0x01 : 0));
        putBe32(&r[8], static_cast<std::uint32_t>(t.start));
        putBe32(&r[12], nwaHere ? static_cast<std::uint32_t>(t.end()) : 0);
        putBe32(&r[16], nwaHere ? free : 0);
        // On overwritable media the track size is the whole capacity. An open track's size
        // includes the free blocks after it.
        std::uint32_t size = disc.info().overwrite ? disc.capacity : t.length + (open ? free : 0);
        putBe32(&r[24], size);
        putBe32(&r[28], t.length ? static_cast<std::uint32_t>(t.end() - 1) : 0);
    }
    putBe32(&r[20], packet);
    sendReply(c, r, c.be16(7));
}

namespace {

// Each descriptor is 8 bytes with ADR 1 in the high nibble, starting at track number `from`, and
// the lead-out (AAh) always closes the list. For example, tracks 1 to 3 with from 2 give
// descriptors 2, 3 and AAh: 28 bytes with 26 in the length field. From AAh returns only the
// lead-out.
std::vector<std::uint8_t> tocFormat0(const std::vector<const DiscTrack*>& toc, std::uint8_t from, bool msf,
                                     std::int32_t leadOut) {
    std::vector<std::uint8_t> r(4, 0);
    r[2] = toc.front()->number;
    r[3] = toc.back()->number;
    auto add = [&](std::uint8_t control, std::uint8_t number, std::int32_t lba) {
        std::size_t at = r.size();
        r.resize(at + 8, 0);
        r[at + 1] = static_cast<std::uint8_t>(0x10 | control);
        r[at + 2] = number;
        putAddress(&r[at + 4], lba, msf);
    };
    for (const DiscTrack* t : toc)
        if (from != 0xAA && t->number >= from) add(controlOf(*t), t->number, t->start);
    add(controlOf(*toc.back()), 0xAA, leadOut);
    putBe16(&r[0], static_cast<std::uint32_t>(r.size() - 2));
    return r;
}

// Each descriptor is 11 bytes: session, ADR/control, point, an optional MSF at bytes 4-6, and
// PMIN/PSEC/PFRAME at bytes 8-10. Only closed sessions are listed, starting at session `from`,
// with 0 read as 1.
std::vector<std::uint8_t> tocFullFormat2(EmulatedDisc& disc, const std::vector<const DiscTrack*>& toc, std::uint8_t from) {
    std::vector<std::uint8_t> r(4, 0);
    r[2] = 1;
    r[3] = disc.closedSessions;
    auto add = [&](std::uint8_t session, std::uint8_t adrControl, std::uint8_t point, const std::uint8_t* msf,
                   const std::uint8_t* pmsf) {
        std::size_t at = r.size();
        r.resize(at + 11, 0);
        r[at] = session;
        r[at + 1] = adrControl;
        r[at + 3] = point;
        if (msf) std::memcpy(&r[at + 4], msf, 3);
        std::memcpy(&r[at + 8], pmsf, 3);
    };
    for (std::uint8_t s = std::max<std::uint8_t>(from, 1); s <= disc.closedSessions; ++s) {
        std::vector<const DiscTrack*> in;
        for (const DiscTrack* t : toc)
            if (t->session == s) in.push_back(t);
        if (in.empty()) continue;
        // Each session lists A0h (first track and disc type), A1h (last track) and A2h (lead-out
        // start) before its tracks.
        std::uint8_t ctl = static_cast<std::uint8_t>(0x10 | controlOf(*in.front()));
        std::uint8_t p[3] = {in.front()->number, discTypeOf(disc), 0};
        add(s, ctl, 0xA0, nullptr, p);
        std::uint8_t q[3] = {in.back()->number, 0, 0};
        add(s, ctl, 0xA1, nullptr, q);
        std::uint8_t lo[3];
        msfOf(in.back()->end(), lo);
        add(s, ctl, 0xA2, nullptr, lo);
        for (const DiscTrack* t : in) {
            std::uint8_t m[3];
            msfOf(t->start, m);
            add(s, static_cast<std::uint8_t>(0x10 | controlOf(*t)), t->number, nullptr, m);
        }
        std::int32_t nwa;
        // The last closed session of a writable disc adds a B0h descriptor with ADR 5, giving the
        // next writable address and the capacity as MSF.
        if (s == disc.closedSessions && disc.nextWritable(nwa)) {
            std::uint8_t next[3], max[3];
            msfOf(nwa, next);
            msfOf(static_cast<std::int32_t>(disc.capacity), max);
            add(s, 0x50 | kControlData, 0xB0, next, max);
        }
    }
    putBe16(&r[0], static_cast<std::uint32_t>(r.size() - 2));
    return r;
}

}  // namespace

void Handlers::readToc(EmulatedDrive& d, Context& c) {
    EmulatedDisc& disc = d.m_disc;
    std::uint8_t format = c.u8(2) & 0x0F;
    // This fallback is why the control byte of READ TOC is allowed bits C0h.
    if (format == 0) format = c.u8(9) >> 6;  // the older place of the format field
    bool msf = c.u8(1) & 0x02;
    std::uint8_t number = c.u8(6);
    std::vector<const DiscTrack*> toc = disc.tocTracks();
    // The fabricated track is local; toc points to it, so it has to outlive every use of toc in
    // this handler.
    DiscTrack fabricated;  // an overwritable medium reports one track over the recorded area
    if (toc.empty() && disc.info().overwrite && disc.formatted) toc.push_back(&fabricated);
    // The format is checked before the empty-TOC check, so a bad format is reported first. Format
    // 2 is offered only for CD.
    if (format > 2 || (format == 2 && !disc.info().cd)) return invalidCdbField(c, 2);
    if (toc.empty()) return invalidCdbField(c, 2);  // nothing recorded: no table of contents
    std::vector<std::uint8_t> r;
    if (format == 0) {
        // A starting track beyond the last track is refused, unless it is AAh, which asks only for
        // the lead-out.
        if (number > toc.back()->number && number != 0xAA) return invalidCdbField(c, 6);
        r = tocFormat0(toc, number, msf, toc.back()->end());
    } else if (format == 1) {
        r.assign(12, 0);
        putBe16(&r[0], 10);
        r[2] = 1;
        // Format 1 reports the first track of the last closed session, using session 1 when none
        // is closed, and falls back to the first TOC track if that session has no tracks.
        r[3] = std::max<std::uint8_t>(disc.closedSessions, 1);
        const DiscTrack* first = toc.front();
        for (const DiscTrack* t : toc)
            if (t->session == r[3]) {
                first = t;
                break;
            }
        r[5] = static_cast<std::uint8_t>(0x10 | controlOf(*first));
        r[6] = first->number;
        putAddress(&r[8], first->start, msf);
    } else {
        r = tocFullFormat2(disc, toc, number);
    }
    sendReply(c, r, c.be16(7));
}

void Handlers::readCapacity(EmulatedDrive& d, Context& c) {
    std::int32_t end = 0;
    // The last block address is the highest track end minus 1, or 0 when nothing is recorded. The
    // whole 8 bytes are sent because this CDB has no allocation field.
    for (const auto& t : d.m_disc.tracks) end = std::max(end, t.end());
    std::vector<std::uint8_t> r(8, 0);
    putBe32(&r[0], end > 0 ? static_cast<std::uint32_t>(end - 1) : 0);
    putBe32(&r[4], kBlock);
    sendReply(c, r, r.size());
}

namespace {

// Range checks shared by the reads: every block recorded; audio allowed or not.
bool checkReadRange(EmulatedDisc& disc, Context& c, std::int32_t lba, std::uint32_t count, bool audioAllowed) {
    // Every block is checked before any data moves. The address is computed in 64 bits, so an LBA
    // near INT32_MAX plus the count cannot overflow; such a block reports out of range.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int64_t at = std::int64_t{lba} + i;
        const DiscTrack* t = at < 0 || at > INT32_MAX ? nullptr : disc.trackAt(static_cast<std::int32_t>(at));
        if (!t) return checkCondition(c, sense::kIllegalRequest, sense::kLbaOutOfRange), false;
        if (!audioAllowed && t->kind == TrackKind::Audio)
            return checkCondition(c, sense::kIllegalRequest, sense::kIllegalModeForTrack), false;
    }
    return true;
}

void readError(Context& c) { checkCondition(c, sense::kMediumError, 0x11, 0x00); }

}  // namespace

void Handlers::read10(EmulatedDrive& d, Context& c) {
    // The LBA is taken from bytes 2-5 as a signed value and the block count from bytes 7-8; a zero
    // count succeeds with nothing done. Audio blocks are refused.
    std::int32_t lba = static_cast<std::int32_t>(c.be32(2));
    std::uint32_t count = c.be16(7);
    if (count == 0) return;
    if (!checkReadRange(d.m_disc, c, lba, count, false)) return;
    // The host buffer must take count × 2048 bytes, for example 6144 for 3 blocks, before any
    // block is read.
    if (!hostCanTake(c, std::size_t{count} * kBlock)) return;
    for (std::uint32_t i = 0; i < count; ++i)
        if (!d.m_disc.readUserData(lba + static_cast<std::int32_t>(i), c.data.data() + std::size_t{i} * kBlock))
            return readError(c);
    c.out.transferred = std::size_t{count} * kBlock;
}

namespace {

// The byte range READ CD returns of one data sector for the byte-9 flags,
// or false when the fields asked for are not one contiguous run.
bool readCdRange(std::uint8_t flags, bool mode2, std::size_t& from, std::size_t& to) {
    // Sector offsets are: sync 0-12, header 12-16, subheader 16-24 (Mode 2 only, so a Mode 1
    // subheader has zero length and is skipped), 2048 bytes of user data, then EDC/ECC up to 2352.
    std::size_t user = mode2 ? 24 : 16;
    struct Field {
        bool on;
        std::size_t a, b;
    } fields[] = {
        {(flags & 0x80) != 0, 0, 12},
        {(flags & 0x20) != 0, 12, 16},
        {(flags & 0x40) != 0, 16, user},  // Mode 1 has no subheader
        {(flags & 0x10) != 0, user, user + 2048},
        {(flags & 0x08) != 0, user + 2048, kRaw},
    };
    from = to = 0;
    bool started = false, ended = false;
    // The selected fields must form one run. For example, Mode 1 with flags 10h gives 16 to 2064,
    // and flags B0h give 0 to 2064. Flags 90h fail because the header gap ends the run before user
    // data is turned on again.
    for (const Field& f : fields) {
        if (f.a == f.b) continue;
        if (f.on && ended) return false;
        if (f.on && !started) from = f.a, started = true;
        if (f.on) to = f.b;
        if (!f.on && started) ended = true;
    }
    return true;
}

}  // namespace

void Handlers::readCd(EmulatedDrive& d, Context& c) {
    EmulatedDisc& disc = d.m_disc;
    if (!disc.info().cd) return checkCondition(c, sense::kIllegalRequest, sense::kIncompatibleMedium, 0x02);
    // The expected sector type is taken from bits 2-4 of byte 1: 0 accepts any track, and 1, 2 and
    // 4 match audio, Mode 1 and Mode 2 tracks. The count is 24 bits from bytes 6-8.
    std::uint8_t expected = c.u8(1) >> 2 & 7, flags = c.u8(9);
    if (expected > 5) return invalidCdbField(c, 1);
    if (flags & 0x06) return invalidCdbField(c, 9);   // C2 error information is not offered
    if (c.u8(10) != 0) return invalidCdbField(c, 10);  // nor sub-channel data
    std::int32_t lba = static_cast<std::int32_t>(c.be32(2));
    std::uint32_t count = c.be24(6);
    if (count == 0) return;
    if (!checkReadRange(disc, c, lba, count, true)) return;
    std::vector<std::uint8_t> out;
    std::uint8_t raw[kRaw];
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int32_t at = lba + static_cast<std::int32_t>(i);
        const DiscTrack* t = disc.trackAt(at);
        bool audio = t->kind == TrackKind::Audio;
        bool mode2 = t->kind == TrackKind::Mode2;
        bool typeOk = expected == 0 || (audio ? expected == 1 : mode2 ? expected == 4 : expected == 2);
        if (!typeOk) return checkCondition(c, sense::kIllegalRequest, sense::kIllegalModeForTrack);
        if (!disc.readRawSector(at, raw)) return readError(c);
        std::size_t from = 0, to = 0;
        if (audio) {
            // An audio sector is returned whole when any of flag bits F8h is set, and returns
            // nothing otherwise. For data sectors, Mode 2 is decided by the mode byte in the raw
            // header (byte 15).
            to = (flags & 0xF8) ? kRaw : 0;
        } else if (!readCdRange(flags, raw[15] == 2, from, to)) {
            return invalidCdbField(c, 9);
        }
        out.insert(out.end(), raw + from, raw + to);
        // Stops reading once the output exceeds the host buffer, and hostCanTake then fails the
        // exchange. Flags that select nothing leave the output empty, which succeeds with 0 bytes.
        if (out.size() > c.data.size()) break;  // the host cannot take it: fails below
    }
    if (out.empty() || !hostCanTake(c, out.size())) return;
    std::memcpy(c.data.data(), out.data(), out.size());
    c.out.transferred = out.size();
}

void Handlers::readHeader(EmulatedDrive& d, Context& c) {
    EmulatedDisc& disc = d.m_disc;
    if (!disc.info().cd) return checkCondition(c, sense::kIllegalRequest, sense::kIncompatibleMedium, 0x02);
    std::int32_t lba = static_cast<std::int32_t>(c.be32(2));
    if (!checkReadRange(disc, c, lba, 1, false)) return;
    std::uint8_t raw[kRaw];
    if (!disc.readRawSector(lba, raw)) return readError(c);
    std::vector<std::uint8_t> r(8, 0);
    // Returns the mode byte from the raw sector header, then the address as MSF or LBA according
    // to bit 1 of byte 1. Audio blocks are refused by the range check.
    r[0] = raw[15];
    putAddress(&r[4], lba, c.u8(1) & 0x02);
    sendReply(c, r, c.be16(7));
}

void Handlers::readFormatCapacities(EmulatedDrive& d, Context& c) {
    EmulatedDisc& disc = d.m_disc;
    const MediaInfo& mi = disc.info();
    std::vector<std::uint8_t> r(4, 0);
    // Each descriptor is 8 bytes: block count, byte 4 (descriptor type or format type shifted left
    // by 2) and a 24-bit parameter. The list length in byte 3 does not count the 4-byte header.
    auto add = [&](std::uint32_t blocks, std::uint8_t byte4, std::uint32_t param) {
        std::size_t at = r.size();
        r.resize(at + 8, 0);
        putBe32(&r[at], blocks);
        r[at + 4] = byte4;
        putBe24(&r[at + 5], param);
    };
    std::uint32_t recorded = 0;
    for (const auto& t : disc.tracks) recorded = std::max(recorded, static_cast<std::uint32_t>(t.end()));
    // Overwritable media report type 2 when formatted and 1 otherwise. Other media report 1 only
    // when recordable and blank. Non-recordable discs report their highest recorded track end as
    // the block count.
    std::uint8_t type = (mi.overwrite ? disc.formatted : !(mi.recordable && disc.blank())) ? 2 : 1;
    add(mi.recordable ? disc.capacity : recorded, type, kBlock);
    // DVD+RW adds format 26h, and sequential and restricted DVD-RW add formats 00h and 15h with
    // parameter 16, each covering the whole capacity.
    if (disc.kind == MediaKind::DvdPlusRw) add(disc.capacity, 0x26 << 2, 0);
    if (disc.kind == MediaKind::DvdRwSeq || disc.kind == MediaKind::DvdRwRo) {
        add(disc.capacity, 0x00 << 2, 16);
        add(disc.capacity, 0x15 << 2, 16);
    }
    r[3] = static_cast<std::uint8_t>(r.size() - 4);
    sendReply(c, r, c.be16(7));
}

}  // namespace orv::drive::emulated
