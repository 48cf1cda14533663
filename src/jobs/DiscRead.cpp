#include "jobs/DiscRead.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "containers/CueSheet.h"
#include "isodoc/Messages.h"
#include "jobs/PendingOutput.h"

namespace orv::jobs {

namespace {

constexpr std::uint32_t kSector = 2048;
constexpr std::uint32_t kRaw = 2352;
constexpr std::uint32_t kMaxDescriptorCopies = 16;
constexpr std::uint8_t kDataControl = 0x04;

std::uint32_t le32(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint32_t be32(const std::uint8_t* p) { return std::uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
bool isData(const drive::_CDC_TOC_DESC& t) { return t.control & kDataControl; }
bool cancelled(const DiscReadJob& job) { return job.cancel.load(std::memory_order_relaxed) != 0; }

void report(DiscReadJob& job, std::uint64_t position, std::uint64_t maximum) {
    if (job.progress) job.progress(position, maximum);
}

bool readyAndToc(DiscReadJob& job, std::vector<drive::_CDC_TOC_DESC>& tracks) {
    std::uint8_t ready = 0;
    if (!drive::cdcTestUnitReady(job.drive, ready) || !ready) return job.result = kDiscNotReady, false;
    std::uint8_t first = 1, last = 0;
    if (!drive::cdcReadTOC(job.drive, first, last, tracks) || tracks.empty())
        return job.result = kDiscNoTrackInfo, false;
    return true;
}

// Reads `count` sectors at `lba` into `out` (`size` bytes each) with one
// command, or, when that fails, sector by sector: the sectors that still
// fail are zeros and counted, so one bad spot costs only itself.
template <typename ReadFn>
void readChunk(DiscReadJob& job, ReadFn read, std::int32_t lba, std::uint32_t count, std::uint32_t size,
               std::uint8_t* out) {
    if (read(lba, count, out, count * size)) return;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t* sector = out + std::size_t(i) * size;
        if (read(lba + static_cast<std::int32_t>(i), 1, sector, size)) continue;
        std::memset(sector, 0, size);
        if (job.unreadableSectors++ == 0) job.firstUnreadable = lba + static_cast<std::int32_t>(i);
    }
}

std::uint32_t finishOutput(DiscReadJob& job, PendingOutput& out) {
    if (!out.close()) return kDiscCannotWrite;
    if (!out.commit()) return kDiscCannotCreate;
    return job.unreadableSectors ? kDiscUnreadable : kDiscReadOk;
}

// The volume of the chosen track, from LBA 0 to its end. Sectors 16 on
// hold that volume's descriptors when it is not the first, so the image
// opens on the chosen session.
std::uint32_t readIso(DiscReadJob& job) {
    std::vector<drive::_CDC_TOC_DESC> tracks;
    if (!readyAndToc(job, tracks)) return job.result;
    std::uint32_t volumeStart = 16;
    std::size_t t = 1;  // the track number whose volume is read
    if (tracks.size() > 1) {
        std::uint32_t lastLba = 0, blockLength = 0;
        if (!drive::cdcReadCapacity(job.drive, lastLba, blockLength)) lastLba = 0;
        std::size_t chosen = tracks.size() - 1;
        if (job.chooseTrack && !job.chooseTrack(tracks, lastLba, chosen)) {
            job.cancelled = true;
            return kDiscReadOk;
        }
        if (chosen >= tracks.size()) return kDiscNoTrackInfo;
        volumeStart = static_cast<std::uint32_t>(tracks[chosen].lba) + 16;
        t = chosen + 1;
    } else {
        std::vector<std::uint8_t> reply = drive::cdcReadSessionInfo(job.drive, 1);
        if (reply.size() >= 12 && (reply[0] << 8 | reply[1]) >= 10) {
            volumeStart = be32(&reply[8]) + 16;
            t = reply[6];
            if (t == 0 || t > tracks.size()) volumeStart = 16, t = 1;
        }
    }
    if (!isData(tracks[t - 1])) return kDiscAudioOnly;
    std::vector<std::uint8_t> sector(kSector);
    if (!drive::cdcRead10(job.drive, static_cast<std::int32_t>(volumeStart), 1, sector.data(), kSector) ||
        sector[0] != 1 || std::memcmp(&sector[1], "CD001", 5) != 0)
        return kDiscNoTrackInfo;
    const std::uint64_t total = std::uint64_t(volumeStart - 16) + le32(&sector[80]);

    PendingOutput out;
    if (!out.create(job.output)) return kDiscCannotCreate;
    const std::uint32_t chunk = std::max<std::uint32_t>(1, job.transferBytes / kSector);
    std::vector<std::uint8_t> buf(std::size_t(chunk) * kSector);
    std::size_t current = 0;  // index of the track being read
    auto segmentEnd = [&] {
        return current + 1 < tracks.size() ? std::min<std::uint64_t>(std::uint64_t(std::max(0, tracks[current + 1].lba)), total)
                                           : total;
    };
    std::uint64_t end = segmentEnd();
    const bool copyDescriptors = volumeStart != 16 && t > 1;
    std::uint32_t copied = 0;
    bool copying = false;
    auto read10 = [&](std::int32_t lba, std::uint32_t n, std::uint8_t* to, std::uint32_t bytes) {
        return drive::cdcRead10(job.drive, lba, n, to, bytes);
    };
    report(job, 0, total);
    for (std::uint64_t pos = 0; pos < total;) {
        if (cancelled(job)) return job.cancelled = true, kDiscReadOk;
        if (pos >= end) {  // the next track's segment
            ++current;
            end = segmentEnd();
            if (end <= pos) end = total;
            continue;
        }
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>({chunk, total - pos, end - pos}));
        const std::size_t bytes = std::size_t(n) * kSector;
        if (isData(tracks[current]))
            readChunk(job, read10, static_cast<std::int32_t>(pos), n, kSector, buf.data());
        else
            std::fill(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(bytes), 0);
        if (out.file().writeAt(pos * kSector, buf.data(), bytes) != bytes) return kDiscCannotWrite;
        // The chosen volume's descriptors also go to sectors 16 on, after
        // the chunk that may hold those sectors has been written.
        for (std::uint32_t i = 0; copyDescriptors && isData(tracks[current]) && i < n && copied < kMaxDescriptorCopies;
             ++i) {
            const std::uint8_t* s = &buf[std::size_t(i) * kSector];
            if (!copying && pos + i == volumeStart && s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0)
                copying = true;
            if (!copying) continue;
            if (out.file().writeAt(32768 + std::uint64_t(copied) * kSector, s, kSector) != kSector)
                return kDiscCannotWrite;
            ++copied;
            if (s[0] == 0xFF) copying = false, copied = kMaxDescriptorCopies;
        }
        pos += n;
        report(job, pos, total);
    }
    return finishOutput(job, out);
}

// Where each session's sectors lie: from its first track to its lead-out.
struct SessionSpan {
    std::uint32_t number = 0;
    std::uint32_t firstTrack = 0, lastTrack = 0;
    std::uint32_t leadOut = 0;  // LBA
};

std::vector<SessionSpan> sessionsOf(const std::vector<std::uint8_t>& full) {
    std::vector<SessionSpan> sessions;
    if (full.size() < 4 || (full[0] << 8 | full[1]) < 2) return sessions;
    const std::size_t end = std::min<std::size_t>(full.size(), 2 + std::size_t(full[0] << 8 | full[1]));
    for (std::uint32_t s = 1; s <= full[3]; ++s) {
        SessionSpan span;
        span.number = s;
        bool a0 = false, a1 = false;
        for (std::size_t at = 4; at + 11 <= end; at += 11) {
            const std::uint8_t* d = &full[at];
            if (d[0] != s) continue;
            if (d[3] == 0xA0) span.firstTrack = d[8], a0 = true;
            if (d[3] == 0xA1) span.lastTrack = d[8], a1 = true;
            if (d[3] == 0xA2) {
                const std::uint32_t frames = d[8] * 4500u + d[9] * 75u + d[10];
                span.leadOut = frames >= 150 ? frames - 150 : 0;
            }
        }
        if (!a0 || !a1) return {};
        sessions.push_back(span);
    }
    return sessions;
}

// Every sector of the disc raw, with a cue sheet of its sessions and tracks.
std::uint32_t readBin(DiscReadJob& job) {
    std::vector<drive::_CDC_TOC_DESC> tracks;
    if (!readyAndToc(job, tracks)) return job.result;
    std::uint32_t lastLba = 0, blockLength = 0;
    if (!drive::cdcReadCapacity(job.drive, lastLba, blockLength)) return kDiscNoTrackInfo;
    std::vector<SessionSpan> sessions = sessionsOf(drive::cdcReadFullTOC(job.drive, 1));
    if (sessions.empty()) {
        SessionSpan one;
        one.number = 1;
        one.firstTrack = 1;
        one.lastTrack = static_cast<std::uint32_t>(tracks.size());
        one.leadOut = lastLba + 1;
        sessions.push_back(one);
    }
    // The disc ends at the last lead-out; READ CAPACITY names the sector before it.
    const std::uint64_t total = std::max<std::uint64_t>(sessions.back().leadOut, std::uint64_t(lastLba) + 1);
    std::vector<containers::_CUE_TRACK_INFO> cueTracks;
    for (const SessionSpan& s : sessions) {
        if (s.firstTrack == 0 || s.lastTrack == 0 || s.lastTrack < s.firstTrack || s.lastTrack > tracks.size())
            return kDiscNoTrackInfo;
        for (std::uint32_t n = s.firstTrack; n <= s.lastTrack; ++n) {
            const drive::_CDC_TOC_DESC& d = tracks[n - 1];
            containers::_CUE_TRACK_INFO t;
            t.trackNumber = n;
            t.sessionNumber = s.number;
            t.startSector = static_cast<std::uint32_t>(std::max(0, d.lba));
            t.mode = containers::CueTrackMode::Audio;
            if (isData(d)) {
                std::uint8_t mode = 1;
                if (!drive::cdcReadHeader(job.drive, d.lba + 4, mode)) mode = 1;
                t.mode = mode == 0   ? containers::CueTrackMode::Mode0
                         : mode == 2 ? containers::CueTrackMode::Mode2
                                     : containers::CueTrackMode::Mode1;
            }
            cueTracks.push_back(t);
        }
    }
    job.cuePath = ReplaceExtension(job.output, ".cue");
    if (job.cuePath == job.output) return kDiscCannotCreate;
    PendingOutput cue, bin;
    const std::string text = containers::FormatCueSheet(containers::CueProducer::DiscReading,
                                                        platform::HostBaseName(job.output), cueTracks);
    if (!cue.create(job.cuePath)) return kDiscCannotCreate;
    if (cue.file().write(text.data(), text.size()) != text.size()) return kDiscCannotWrite;
    if (!bin.create(job.output)) return kDiscCannotCreate;

    // Between sessions lie a lead-out and a lead-in that no drive reads:
    // zeros keep later sessions at their own positions in the BIN.
    auto readable = [&](std::uint64_t lba) {
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            const std::uint64_t from = tracks[sessions[i].firstTrack - 1].lba;
            const std::uint64_t to = i + 1 < sessions.size() ? sessions[i].leadOut : total;
            if (lba >= from && lba < to) return to;
        }
        return std::uint64_t(0);
    };
    const std::uint32_t chunk = std::max<std::uint32_t>(1, job.transferBytes / kRaw);
    std::vector<std::uint8_t> buf(std::size_t(chunk) * kRaw);
    auto readCd = [&](std::int32_t lba, std::uint32_t n, std::uint8_t* to, std::uint32_t bytes) {
        return drive::cdcReadCD(job.drive, lba, n, to, bytes);
    };
    report(job, 0, total);
    for (std::uint64_t pos = 0; pos < total;) {
        if (cancelled(job)) return job.cancelled = true, kDiscReadOk;
        std::uint32_t n = static_cast<std::uint32_t>(std::min<std::uint64_t>(chunk, total - pos));
        if (std::uint64_t until = readable(pos)) {
            n = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, until - pos));
            readChunk(job, readCd, static_cast<std::int32_t>(pos), n, kRaw, buf.data());
        } else {
            std::uint64_t next = total;  // the next session's first sector
            for (const SessionSpan& s : sessions)
                if (std::uint64_t(tracks[s.firstTrack - 1].lba) > pos)
                    next = std::min<std::uint64_t>(next, tracks[s.firstTrack - 1].lba);
            n = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, next - pos));
            std::fill(buf.begin(), buf.begin() + std::ptrdiff_t(n) * kRaw, 0);
        }
        const std::size_t bytes = std::size_t(n) * kRaw;
        if (bin.file().write(buf.data(), bytes) != bytes) return kDiscCannotWrite;
        pos += n;
        report(job, pos, total);
    }
    if (!cue.close() || !bin.close()) return kDiscCannotWrite;
    if (!bin.commit() || !cue.commit()) return kDiscCannotCreate;
    return job.unreadableSectors ? kDiscUnreadable : kDiscReadOk;
}

// The El Torito default boot image, as its catalog entry sizes it.
std::uint32_t readBootImage(DiscReadJob& job) {
    std::vector<drive::_CDC_TOC_DESC> tracks;
    if (!readyAndToc(job, tracks)) return job.result;
    if (!isData(tracks.front())) return kDiscAudioOnly;
    std::vector<std::uint8_t> s(kSector);
    if (!drive::cdcRead10(job.drive, 17, 1, s.data(), kSector)) return kDiscSectorFailed;
    if (s[0] != 0 || std::memcmp(&s[1], "CD001", 5) != 0) return kDiscNotBootable;
    // The identifier field is 32 bytes, padded with zeros.
    static const char kSystem[] = "EL TORITO SPECIFICATION";
    std::string system(reinterpret_cast<const char*>(&s[7]), 32);
    system.erase(system.find_last_not_of(std::string("\0 ", 2)) + 1);
    if (::strcasecmp(system.c_str(), kSystem) != 0) return kDiscBadBootVolume;
    const std::uint32_t catalog = le32(&s[71]);
    if (!drive::cdcRead10(job.drive, static_cast<std::int32_t>(catalog), 1, s.data(), kSector))
        return kDiscSectorFailed;
    if (s[0] != 1 || (s[32] != 0x88 && s[32] != 0)) return kDiscBadBootVolume;
    const std::uint32_t load = le32(&s[40]);
    std::uint64_t size = 0;
    switch (s[33] & 0x0F) {
        case 0: {
            const std::uint32_t count = s[38] | s[39] << 8;
            size = count ? count * 512u : kSector;
            break;
        }
        case 1: size = 1228800; break;
        case 2: size = 1474560; break;
        case 3: size = 2949120; break;
        default: return kDiscBadBootVolume;
    }
    PendingOutput out;
    if (!out.create(job.output)) return kDiscCannotCreate;
    const std::uint64_t sectors = (size + kSector - 1) / kSector;
    report(job, 0, sectors);
    for (std::uint64_t i = 0; i < sectors; ++i) {
        if (!drive::cdcRead10(job.drive, static_cast<std::int32_t>(load + i), 1, s.data(), kSector))
            return kDiscSectorFailed;
        if (out.file().write(s.data(), kSector) != kSector) return kDiscCannotWrite;
        report(job, i + 1, sectors);
    }
    return finishOutput(job, out);
}

}  // namespace

std::uint32_t RunDiscRead(DiscReadJob& job) {
    job.result = kDiscFailed;
    job.cancelled = false;
    job.unreadableSectors = 0;
    job.firstUnreadable = -1;
    job.cuePath.clear();
    if (!job.drive) return job.result;
    std::uint32_t rc = kDiscFailed;
    try {
        switch (job.kind) {
            case DiscReadKind::Iso: rc = readIso(job); break;
            case DiscReadKind::Bin: rc = readBin(job); break;
            case DiscReadKind::BootImage: rc = readBootImage(job); break;
        }
    } catch (const std::bad_alloc&) {
        rc = kDiscFailed;
    }
    if (job.cancelled) rc = kDiscReadOk;
    return job.result = rc;
}

std::string DiscReadMessage(const DiscReadJob& job) {
    if (job.cancelled) return "";
    switch (job.result) {
        case kDiscReadOk: return "";
        case kDiscNotReady: return MessageText(8, "No CD in CD-ROM");
        case kDiscNoTrackInfo: return MessageText(9, "Can not read CD track information");
        case kDiscAudioOnly: return MessageText(10, "It's Audio CD");
        case kDiscSectorFailed: return MessageText(11, "Failed to Read CD Sector");
        case kDiscCannotCreate: return MessageText(12, "Can not create output file");
        case kDiscNotBootable: return MessageText(13, "Can't found boot volume,this is nonbootable CD!");
        case kDiscBadBootVolume: return MessageText(14, "Unknown or Invalid boot volume");
        case kDiscCannotWrite:
            return FormatMessage(MessageText(msg::kDiscCannotWrite, "Can not write the output file '%s' (is the disk full?)"),
                                 job.output);
        case kDiscUnreadable: {
            std::string text = MessageText(
                msg::kDiscUnreadable, "%s sectors could not be read, the first at LBA %s; the image holds zeros in their place");
            text = FormatMessage(text, std::to_string(job.unreadableSectors));
            return FormatMessage(text, std::to_string(job.firstUnreadable));
        }
        default: return MessageText(15, "Failed to make ISO!");
    }
}

std::vector<DiscTrackRow> DiscTrackRows(const std::vector<drive::_CDC_TOC_DESC>& tracks, std::uint32_t discEnd) {
    std::vector<DiscTrackRow> rows;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const std::int64_t start = tracks[i].lba;
        const std::int64_t end = i + 1 < tracks.size() ? tracks[i + 1].lba : std::int64_t(discEnd);
        DiscTrackRow row;
        row.number = std::to_string(tracks[i].track);
        row.lba = std::to_string(start);
        if (end >= start) row.size = std::to_string((end - start) / 512) + "M";
        row.mode = isData(tracks[i]) ? "Data Mode" : "Audio Mode";
        rows.push_back(row);
    }
    return rows;
}

std::string ReplaceExtension(const std::string& name, const std::string& extension) {
    if (name.empty()) return name;
    std::size_t base = name.find_last_of("/\\");
    if (base == std::string::npos) base = name.rfind(':');
    base = base == std::string::npos ? 0 : base + 1;
    std::size_t dot = name.rfind('.');
    std::string stem = dot != std::string::npos && dot >= base ? name.substr(0, dot) : name;
    return stem + extension;
}

}  // namespace orv::jobs
