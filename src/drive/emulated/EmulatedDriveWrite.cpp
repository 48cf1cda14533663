// Recording commands of the emulated drive: WRITE(10), SEND CUE SHEET,
// CLOSE TRACK/SESSION, BLANK, FORMAT UNIT and SYNCHRONIZE CACHE.
#include <algorithm>

#include "drive/emulated/EmulatedInternal.h"

namespace orv::drive::emulated {

namespace {

// Bytes per block: user data, a full raw sector, and the block the host sends for an XA sector
// that the drive completes to a raw one.
constexpr std::uint32_t kBlock = 2048, kRaw = 2352, kXaBlock = 2332;
// The data block type in the write parameters that sends write10 down the XA path: 2332-byte
// blocks in, 2352-byte sectors kept.
constexpr std::uint8_t kXaBlockType = 13;

// Shorthands that end the command with CHECK CONDITION, ILLEGAL REQUEST and the named additional
// sense.
void cannotWrite(Context& c) { checkCondition(c, sense::kIllegalRequest, sense::kIncompatibleMedium, 0x05); }
void invalidWriteAddress(Context& c) { checkCondition(c, sense::kIllegalRequest, sense::kLbaOutOfRange, 0x02); }
void sequenceError(Context& c) { checkCondition(c, sense::kIllegalRequest, sense::kCommandSequence); }

// Block size and track kind of a cue sheet data form (the forms this drive
// records); false for any other form.
bool cueDataForm(std::uint8_t form, std::uint32_t& size, TrackKind& kind) {
    // On false, size and kind are left as they were, so a caller that ignores the result keeps its
    // own default; writeSessionAtOnce relies on this with kRaw. For example, form 0x10 gives
    // 2048-byte Mode1 blocks and form 0x11 gives 2352-byte Mode1 blocks.
    switch (form) {
    case 0x00:
    case 0x01: size = kRaw, kind = TrackKind::Audio; return true;
    case 0x10: size = kBlock, kind = TrackKind::Mode1; return true;
    case 0x11: size = kRaw, kind = TrackKind::Mode1; return true;
    case 0x21:
    case 0x31: size = kRaw, kind = TrackKind::Mode2; return true;
    default: return false;
    }
}

// Random-access writing: any address inside the capacity is accepted, unlike the sequential checks
// in write10.
void writeOverwritable(EmulatedDisc& disc, Context& c, std::int32_t lba, std::uint32_t count,
                       bool testWrite) {
    if (!disc.formatted) return checkCondition(c, sense::kIllegalRequest, sense::kIncompatibleMedium, 0x10);
    // The sum is taken in 64 bits, so a large lba plus count cannot wrap around and pass the
    // check.
    if (lba < 0 || std::uint64_t(lba) + count > disc.capacity)
        return checkCondition(c, sense::kIllegalRequest, sense::kLbaOutOfRange);
    // The host's data is taken even for a test write, so the transfer completes; it is only
    // discarded afterwards.
    auto data = takeParameters(c, std::size_t{count} * kBlock);
    if (!c.out.delivered || testWrite) return;
    disc.overwriteBlocks(lba, data.data(), count);
}

// Session-at-once: blocks follow the cue sheet from its first address,
// each the size its region's data form gives.
void writeSessionAtOnce(EmulatedDisc& disc, Context& c, std::vector<CueRegion>& cue, std::int32_t& next,
                        std::int32_t leadOut, bool testWrite, std::int32_t lba, std::uint32_t count) {
    // Writes must continue exactly where the previous one ended. next starts at the first cue
    // address after the lead-in.
    if (lba != next) return invalidWriteAddress(c);
    if (std::int64_t{lba} + count > leadOut) return checkCondition(c, sense::kIllegalRequest, sense::kLbaOutOfRange);
    // Each block's size comes from the last region whose start is at or before it; sendCueSheet
    // keeps the starts in ascending order. With regions starting at 0 (form 0x10) and 300 (form
    // 0x00), blocks 298 to 301 need 2048+2048+2352+2352 = 8800 bytes.
    std::vector<std::uint32_t> sizes(count, kRaw);
    std::size_t bytes = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int32_t at = lba + static_cast<std::int32_t>(i);
        const CueRegion* region = &cue.front();
        for (const auto& r : cue)
            if (r.start <= at) region = &r;
        TrackKind kind;
        cueDataForm(region->dataForm, sizes[i], kind);
        bytes += sizes[i];
    }
    // All blocks arrive in one transfer; the second pass walks it with a running offset.
    auto data = takeParameters(c, bytes);
    if (!c.out.delivered) return;
    std::size_t offset = 0;
    // Each block goes to the last unclosed track that starts at or before it. A block whose size
    // differs from that track's block size is not stored, but its bytes are still skipped.
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int32_t at = lba + static_cast<std::int32_t>(i);
        DiscTrack* target = nullptr;
        for (auto& t : disc.tracks)
            if (!t.closed && t.start <= at) target = &t;
        // Blocks before the first track's start (its pre-gap) are not kept.
        if (target && !testWrite && target->blockSize == sizes[i]) disc.appendBlocks(*target, data.data() + offset, 1);
        offset += sizes[i];
    }
    // next advances in test writes too, so a simulated session reaches the lead-out and write10
    // then calls finishSao.
    next = lba + static_cast<std::int32_t>(count);
}

// The returned reference points into disc.tracks, so a later push_back to that vector invalidates
// it.
DiscTrack& openNewTrack(EmulatedDisc& disc, const WriteParameters& w, std::int32_t lba, std::uint32_t blockSize) {
    DiscTrack t;
    t.number = disc.nextTrackNumber();
    // A new track belongs to the session after the closed ones.
    t.session = static_cast<std::uint8_t>(disc.closedSessions + 1);
    t.start = lba;
    t.blockSize = blockSize;
    t.closed = false;
    // The track is audio only on a CD, with raw blocks, and with bit 0x04 of the track mode clear.
    // Otherwise data block type 10 or the XA type gives Mode2, and anything else gives Mode1.
    bool audio = disc.info().cd && blockSize == kRaw && (w.trackMode & 0x04) == 0;
    const bool xa = w.dataBlockType == kXaBlockType;
    t.kind = audio ? TrackKind::Audio : w.dataBlockType == 10 || xa ? TrackKind::Mode2 : TrackKind::Mode1;
    t.formedXa = xa;
    // The run-out of the track before and this track's pre-gap: formed by the drive.
    if (xa && !disc.tracks.empty() && disc.tracks.back().session == t.session && lba > disc.tracks.back().end())
        t.formedGap = static_cast<std::uint32_t>(lba - disc.tracks.back().end());
    disc.tracks.push_back(std::move(t));
    return disc.tracks.back();
}

}  // namespace

void Handlers::write10(EmulatedDrive& d, Context& c) {
    EmulatedDisc& disc = d.m_disc;
    const MediaInfo& mi = disc.info();
    // The LBA is read from CDB bytes 2 to 5 as a signed value; the block count is read from bytes
    // 7 and 8.
    std::int32_t lba = static_cast<std::int32_t>(c.be32(2));
    std::uint32_t count = c.be16(7);
    if (!mi.recordable) return cannotWrite(c);
    // A zero count succeeds with no transfer.
    if (count == 0) return;
    const WriteParameters& w = d.m_params;
    if (mi.overwrite) return writeOverwritable(disc, c, lba, count, w.testWrite);
    // A pending cue sheet sends every write through session-at-once. Once the last block before
    // the lead-out is written, the session is finished.
    if (!d.m_cue.empty()) {
        writeSessionAtOnce(disc, c, d.m_cue, d.m_saoNext, d.m_saoLeadOut, w.testWrite, lba, count);
        if (!c.failed() && d.m_saoNext == d.m_saoLeadOut) finishSao(d);
        return;
    }
    // Session-at-once needs a cue sheet first. DVD+R recording takes no
    // write type from the write parameters page: it always appends.
    if (w.writeType == 2 && disc.kind != MediaKind::DvdPlusR) return sequenceError(c);
    std::int32_t nwa = 0;
    if (!disc.nextWritable(nwa)) return invalidWriteAddress(c);
    // Test writes store nothing, so the address they have reached is kept in m_simulatedNext; -1
    // means no simulated write is under way.
    std::int32_t expected = w.testWrite && d.m_simulatedNext >= 0 ? d.m_simulatedNext : nwa;
    if (lba != expected) return invalidWriteAddress(c);
    if (std::uint64_t(lba) + count > disc.capacity) return checkCondition(c, sense::kIllegalRequest, sense::kLbaOutOfRange);
    const bool xa = mi.cd && w.dataBlockType == kXaBlockType;
    // XA blocks are accepted only with write type 1 (track-at-once).
    if (xa && w.writeType != 1) return sequenceError(c);
    // Blocks sent and blocks kept: the drive forms raw sectors of Mode 2 blocks.
    const std::uint32_t sent = xa ? kXaBlock : mi.cd && w.dataBlockType == 0 ? kRaw : kBlock;
    const std::uint32_t blockSize = xa ? kRaw : sent;
    DiscTrack* open = disc.openTrack();
    // Data appended to an open track must match its block size and whether its sectors are
    // XA-formed.
    if (open && (open->blockSize != blockSize || open->formedXa != xa))
        return checkCondition(c, sense::kIllegalRequest, sense::kIllegalModeForTrack);
    auto data = takeParameters(c, std::size_t{count} * sent);
    if (!c.out.delivered) return;
    // A test write records the position and the kind of track that synchronizeCache reads later.
    if (w.testWrite) {
        d.m_simulatedNext = lba + static_cast<std::int32_t>(count);
        d.m_simulatedTrack = true;
        d.m_simulatedXa = xa;
        return;
    }
    // The first write after a track is closed opens a new track at this address.
    if (!open) open = &openNewTrack(disc, w, lba, blockSize);
    if (!xa) return disc.appendBlocks(*open, data.data(), count);
    // Each 2332-byte block is formed into a 2352-byte raw sector for its own address.
    std::vector<std::uint8_t> raw(std::size_t{count} * kRaw);
    for (std::uint32_t i = 0; i < count; ++i)
        FormXaSector(data.data() + std::size_t{i} * kXaBlock, lba + static_cast<std::int32_t>(i),
                     raw.data() + std::size_t{i} * kRaw);
    disc.appendBlocks(*open, raw.data(), count);
}

void Handlers::sendCueSheet(EmulatedDrive& d, Context& c) {
    EmulatedDisc& disc = d.m_disc;
    // The parameter list length comes from CDB bytes 6 to 8.
    std::size_t length = c.be24(6);
    if (!disc.info().cd || !disc.info().recordable) return cannotWrite(c);
    // A cue sheet is accepted only with write type 2, on a disc that is not finalized and has no
    // open session.
    if (d.m_params.writeType != 2 || disc.finalized || disc.sessionOpen()) return sequenceError(c);
    // Entries are 8 bytes each, and there must be at least two.
    if (length < 16 || length % 8) return checkCondition(c, sense::kIllegalRequest, sense::kParameterListLength);
    auto sheet = takeParameters(c, length);
    if (!c.out.delivered) return;
    std::vector<CueRegion> regions;
    for (std::size_t at = 0; at < length; at += 8) {
        const std::uint8_t* e = sheet.data() + at;
        if ((e[0] & 0x0F) != 1) continue;  // catalogue and ISRC entries carry no address
        // Seconds must be at most 59 and frames at most 74; the minute is not checked.
        if (e[6] > 59 || e[7] > 74) return invalidParameter(c, static_cast<int>(at + 6));
        // The start is the entry's MSF minus 150 frames. For example, 00:02:00 gives 2*75-150 = 0,
        // and 01:00:00 gives 4500-150 = 4350.
        CueRegion r{static_cast<std::uint8_t>(e[0] >> 4), e[1], e[2], e[3], e[5] * 4500 + e[6] * 75 + e[7] - 150};
        bool leadIn = r.track == 0, leadOut = r.track == 0xAA;
        std::uint32_t size;
        TrackKind kind;
        // Except for the lead-in (track 0) and the lead-out (0xAA), a track must be at most 99 and
        // have a data form this drive records.
        if (!leadIn && !leadOut && (r.track > 99 || !cueDataForm(r.dataForm, size, kind)))
            return invalidParameter(c, static_cast<int>(at + (r.track > 99 ? 1 : 3)));
        // Starts may not go backwards, and nothing may follow the lead-out.
        if (!regions.empty() && (r.start < regions.back().start || (regions.back().track == 0xAA)))
            return invalidParameter(c, static_cast<int>(at + 5));
        // The lead-in must come first, and only first.
        if (regions.empty() != leadIn) return invalidParameter(c, static_cast<int>(at + 1));
        regions.push_back(r);
    }
    // The sheet needs a lead-in, at least one track entry, and the lead-out as its last entry.
    if (regions.size() < 3 || regions.back().track != 0xAA) return invalidParameter(c, static_cast<int>(length - 7));
    std::int32_t nwa = 0;
    disc.nextWritable(nwa);
    // The first written region may begin up to 150 blocks before the next writable address; the
    // lead-out must fit within the capacity.
    if (regions[1].start < nwa - 150 || regions.back().start > static_cast<std::int32_t>(disc.capacity))
        return invalidParameter(c, 5);
    std::vector<DiscTrack> tracks;
    // Each index-1 entry opens a track at that address. Index-0 entries, the pre-gaps, create
    // none.
    for (std::size_t i = 1; i + 1 < regions.size(); ++i) {
        const CueRegion& r = regions[i];
        if (r.index != 1) continue;
        DiscTrack t;
        t.number = r.track;
        t.session = static_cast<std::uint8_t>(disc.closedSessions + 1);
        cueDataForm(r.dataForm, t.blockSize, t.kind);
        t.start = r.start;
        t.closed = false;
        tracks.push_back(std::move(t));
    }
    if (tracks.empty()) return invalidParameter(c, 1);
    for (auto& t : tracks) disc.tracks.push_back(std::move(t));
    // Writing starts at the first region after the lead-in, which may lie before the first track's
    // start.
    d.m_saoNext = regions[1].start;
    d.m_saoLeadOut = regions.back().start;
    regions.erase(regions.begin());  // the lead-in is not written by the host
    d.m_cue = std::move(regions);
}

void Handlers::finishSao(EmulatedDrive& d) {
    // In a test write, the unclosed tracks that the cue sheet added are removed again.
    if (d.m_params.testWrite) {
        // A simulated session leaves the medium as it was.
        auto& tracks = d.m_disc.tracks;
        tracks.erase(std::remove_if(tracks.begin(), tracks.end(), [](const DiscTrack& t) { return !t.closed; }),
                     tracks.end());
    } else {
        for (auto& t : d.m_disc.tracks) t.closed = true;
        // The closed session count rises only once, and only when the last track belongs to a
        // session not yet counted.
        if (!d.m_disc.tracks.empty() && d.m_disc.tracks.back().session > d.m_disc.closedSessions)
            ++d.m_disc.closedSessions;
        // The disc is finalized unless multiSession is 3.
        if (d.m_params.multiSession != 3) d.m_disc.finalized = true;
    }
    // Clearing the cue sheet ends session-at-once mode for later writes.
    d.m_cue.clear();
}

void Handlers::closeTrackSession(EmulatedDrive& d, Context& c) {
    EmulatedDisc& disc = d.m_disc;
    // The function comes from the low three bits of CDB byte 2; the track number comes from bytes
    // 4 and 5.
    std::uint8_t fn = c.u8(2) & 7;
    std::uint16_t number = c.be16(4);
    bool plusR = disc.kind == MediaKind::DvdPlusR;
    // Any close discards the simulated write position, even when the close itself fails later.
    d.m_simulatedNext = -1;
    d.m_simulatedTrack = false;
    if (!disc.info().recordable) return cannotWrite(c);
    switch (fn) {
    case 0: if (disc.kind != MediaKind::DvdPlusRw) return invalidCdbField(c, 2); return;
    // With no open track, closing one succeeds and does nothing.
    case 1:
        if (DiscTrack* open = disc.openTrack()) {
            if (number != open->number) return invalidCdbField(c, 4);
            if (!d.m_cue.empty()) return sequenceError(c);
            disc.closeTrack();
        }
        return;
    // During session-at-once, the session can close only after every block up to the lead-out has
    // been written.
    case 2:
        if (!d.m_cue.empty()) {
            if (d.m_saoNext != d.m_saoLeadOut) return sequenceError(c);
            return finishSao(d);
        }
        if (disc.info().overwrite) return;
        // Passes true on DVD+R or when multiSession is 3.
        disc.closeSession(plusR || d.m_params.multiSession == 3);
        return;
    // Accepted only on DVD-R and DVD+R.
    case 5:
    case 6:
        if (!plusR && disc.kind != MediaKind::DvdR) return invalidCdbField(c, 2);
        disc.closeSession(false);
        return;
    default: return invalidCdbField(c, 2);
    }
}

void Handlers::blank(EmulatedDrive& d, Context& c) {
    EmulatedDisc& disc = d.m_disc;
    // The blanking type is the low three bits of CDB byte 1; only types 0 and 1 are accepted.
    std::uint8_t type = c.u8(1) & 7;
    bool erasable = disc.kind == MediaKind::CdRw || disc.kind == MediaKind::DvdRwSeq || disc.kind == MediaKind::DvdRwRo;
    if (!erasable) return cannotWrite(c);
    if (type > 1) return invalidCdbField(c, 1);  // full and minimal blanking only
    disc.erase();
    // Blanking a restricted-overwrite DVD-RW returns it to sequential recording. Any cue sheet and
    // simulated state are dropped as well.
    if (disc.kind == MediaKind::DvdRwRo) disc.kind = MediaKind::DvdRwSeq;
    d.m_cue.clear();
    d.m_simulatedNext = -1;
    d.m_simulatedTrack = false;
}

void Handlers::formatUnit(EmulatedDrive& d, Context& c) {
    EmulatedDisc& disc = d.m_disc;
    std::uint8_t b1 = c.u8(1);
    // Requires bit 0x10 set, bit 0x08 clear and format code 1 in CDB byte 1.
    if (!(b1 & 0x10) || (b1 & 7) != 1 || (b1 & 0x08)) return invalidCdbField(c, 1);
    auto header = takeParameters(c, 4);
    if (!c.out.delivered) return;
    // Header byte 0 must be zero, and byte 1 may use only the bits in 0xA6.
    if (header[0] != 0 || (header[1] & ~0xA6)) return invalidParameter(c, header[0] ? 0 : 1);
    if (WireReader(header).be16(2) != 8) return checkCondition(c, sense::kIllegalRequest, sense::kParameterListLength);
    auto list = takeParameters(c, 12);
    if (!c.out.delivered) return;
    // Offsets count from the start of the header: bytes 4 to 7 hold the block count, and the upper
    // six bits of byte 8 hold the format type.
    WireReader r(list);
    std::uint32_t blocks = r.be32(4);
    std::uint8_t type = r.u8(8) >> 2;
    if (blocks > disc.capacity) return invalidParameter(c, 4);
    // On DVD+RW, the first format erases the disc; formatting again keeps its data.
    if (disc.kind == MediaKind::DvdPlusRw && type == 0x26) {
        if (!disc.formatted) disc.erase();
        disc.formatted = true;
        return;
    }
    // A DVD-RW formatted with type 0x00 or 0x15 is erased and becomes restricted-overwrite.
    if ((disc.kind == MediaKind::DvdRwSeq || disc.kind == MediaKind::DvdRwRo) && (type == 0x00 || type == 0x15)) {
        disc.erase();
        disc.kind = MediaKind::DvdRwRo;
        disc.formatted = true;
        return;
    }
    // Other types are refused: with an incompatible-medium error on media that cannot be recorded,
    // and otherwise with an invalid field at byte 8.
    if (!disc.info().recordable) return cannotWrite(c);
    invalidParameter(c, 8);
}

void Handlers::synchronizeCache(EmulatedDrive& d, Context&) {
    // A flush also completes a session-at-once write whose blocks have all arrived.
    if (!d.m_cue.empty() && d.m_saoNext == d.m_saoLeadOut) finishSao(d);
    // A track-at-once CD-ROM XA track ends when it is flushed (with its
    // run-out); the next one starts after the gap. Other tracks stay open
    // until CLOSE TRACK.
    const bool trackAtOnce = d.m_params.writeType == 1 && d.m_disc.info().cd && d.m_cue.empty();
    if (d.m_params.testWrite) {
        // The next simulated address moves past the gap and run-out only for a simulated XA
        // track-at-once track; any other test write forgets the position.
        if (trackAtOnce && d.m_simulatedTrack && d.m_simulatedXa && d.m_simulatedNext >= 0)
            d.m_simulatedNext += kCdTrackGap + kCdRunOut;
        else
            d.m_simulatedNext = -1;
        d.m_simulatedTrack = false;
        return;
    }
    DiscTrack* open = d.m_disc.openTrack();
    if (trackAtOnce && open && open->formedXa) d.m_disc.closeTrack();
}

}  // namespace orv::drive::emulated
