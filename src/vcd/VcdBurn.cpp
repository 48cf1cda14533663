#include "vcd/VcdBurn.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "isodoc/Messages.h"
#include "isodoc/ResultCodes.h"
#include "platform/HostDir.h"
#include "platform/HostSystem.h"

namespace orv::vcd {

namespace {

using drive::_CDC_HANDLE1;

constexpr std::uint32_t kBlock = 2332;             // subheader and user data of a Mode 2 sector
constexpr std::uint32_t kRaw = 2352;
constexpr std::uint32_t kSubheader = 8, kForm1Data = 2048;
constexpr std::uint32_t kLeadIn = 150;             // frames before LBA 0
constexpr std::uint16_t kAnySpeed = 0xFFFF;

enum : std::uint32_t { kOk = 0, kFailed = 1, kReadFailed = 5, kNoSpace = 24 };

std::string counterText(std::uint64_t at, std::uint64_t of) { return std::to_string(at) + " / " + std::to_string(of); }
std::string burningText(std::uint64_t at, std::uint64_t of) { return "Burning VCD (" + counterText(at, of) + ")"; }

std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One burn in progress: the job, the document, the writer and the gauge.
struct Run {
    VcdBurnJob& job;
    TVeltoVCDControl& doc;
    _CDC_HANDLE1* h;
    std::uint32_t transfer;
    std::uint64_t position = 0, maximum = 0;
    bool started = false;  // the preparation's first progress came
    std::string lastStatus;

    void report(std::uint64_t at, std::uint64_t of, const std::string& status) {
        position = at;
        maximum = of;
        if (job.progress) job.progress(at, of, status);
        lastStatus = status;
    }
    void range(std::uint64_t at, std::uint64_t of) { report(at, of, lastStatus); }
    void status(const std::string& text) { report(position, maximum, text); }

    bool write(std::int32_t lba, std::uint32_t blocks, const std::uint8_t* data) {
        drive::CdcSenseCodes refused;
        if (drive::cdcWrite10(h, lba, static_cast<std::uint16_t>(blocks), data, blocks * kBlock, &refused)) return true;
        job.result = jobs::kBurnWriteFailed;
        job.failedLba = lba;
        job.senseKey = refused.key;
        job.asc = refused.asc;
        job.ascq = refused.ascq;
        return false;
    }
};

// The document's callback while it is prepared for the burn: the gauge and
// status line, and the cancel request.
int prepareAdapter(TVeltoVCDObject* object, int kind, std::uint64_t total, std::uint64_t done) {
    auto* doc = static_cast<TVeltoVCDControl*>(object);
    Run& r = *static_cast<Run*>(doc->callbackOwner);
    switch (kind) {
        case kVcdProgressIsoLayout:
            if (!r.started) {
                r.started = true;
                r.range(0, total);
            }
            r.report(done, r.maximum, "Preparing data");
            break;
        case kVcdProgressIsoWrite:
        case kVcdProgressMap: r.range(done, total); break;
        case kVcdProgressText:
            if (const char* text = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(done))) r.status(text);
            break;
        case kVcdProgressTrack:
            if (const TVeltoMPEGSource* s = doc->Source(done)) r.status("Writing '" + fileNameOf(s->name) + "' track");
            break;
        default: break;
    }
    return r.job.cancelled() ? 1 : 0;
}

bool sendWriteParameters(Run& r) {
    const auto page = VcdWriteParametersPage(r.job.testWrite);
    return drive::cdcModeSelect10(r.h, true, false, page.data(), static_cast<std::uint32_t>(page.size()));
}

// Writes one track from the writer's next writable address, which must be
// where the layout placed it. False ends the burn.
bool writeTrack(Run& r, const VcdBurnTrack& track, std::size_t index, std::vector<std::uint8_t>& buf,
                std::uint32_t chunk, std::uint64_t& progress) {
    VcdBurnJob& job = r.job;
    const std::uint32_t total = r.doc.imageSectors;
    std::uint8_t ready = 0;
    if (index > 0) drive::cdcTestUnitReady(r.h, ready);
    drive::_CDC_TRACK_INFO info;
    if (!drive::cdcReadTrackInfo(r.h, info) || !info.nwaValid) return false;
    // ENTRIES, SEARCH and the directory records point at the sectors the
    // layout gave each track: a writer leaving another gap would make
    // them wrong, so nothing of this track is written then.
    if (info.nextWritable != track.first) {
        job.result = kVcdBurnAddressMismatch;
        job.failedTrack = static_cast<std::uint32_t>(index + 1);
        job.expectedAddress = track.first;
        job.driveAddress = info.nextWritable;
        return false;
    }
    if (!sendWriteParameters(r)) return false;
    if (index > 0) {
        progress += r.doc.pregapSectors;
        r.report(progress, total, burningText(progress, total));
    }
    std::uint32_t sector = track.first, remaining = track.sectors;
    while (remaining && !job.cancelled()) {
        const std::uint32_t n = std::min(chunk, remaining);
        if (r.doc.ReadSectorsForBurn(sector, buf.data(), n) != n) {
            job.result = kReadFailed;
            break;
        }
        if (!r.write(static_cast<std::int32_t>(sector), n, buf.data())) break;
        sector += n, remaining -= n, progress += n;
        r.report(progress, total, burningText(progress, total));
    }
    drive::cdcSyncCache(r.h);
    return remaining == 0 && !job.cancelled();
}

// Reads the written tracks back raw and compares subheader and user data
// (2,048 bytes of Form 1, 2,324 of Form 2) with the document's sectors.
void verifyTracks(Run& r, const std::vector<VcdBurnTrack>& tracks) {
    VcdBurnJob& job = r.job;
    if (!job.verify || job.testWrite || job.result != kOk) return;
    const std::uint32_t chunk = std::max<std::uint32_t>(1, r.transfer / kRaw);
    std::vector<std::uint8_t> want(std::size_t{chunk} * kBlock), got(std::size_t{chunk} * kRaw);
    const std::uint32_t total = r.doc.imageSectors;
    const std::string verifying = MessageText(msg::kBurnVerifying, "Verifying %s");
    std::uint64_t done = 0;
    r.report(0, total, FormatMessage(verifying, counterText(0, total)));
    for (const VcdBurnTrack& t : tracks) {
        if (t.first > 0) done += r.doc.pregapSectors;  // the gaps count as in the burn
        for (std::uint32_t at = t.first, left = t.sectors; left && !job.cancelled();) {
            const std::uint32_t n = std::min(chunk, left);
            if (r.doc.ReadSectorsForBurn(at, want.data(), n) != n) return void(job.result = kReadFailed);
            if (!drive::cdcReadCD(r.h, static_cast<std::int32_t>(at), n, got.data(), n * kRaw)) {
                job.result = jobs::kBurnVerifyFailed;
                return void(job.mismatchLba = at);
            }
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::uint8_t* w = want.data() + std::size_t{i} * kBlock;
                const std::uint8_t* g = got.data() + std::size_t{i} * kRaw + 16;
                const std::size_t bytes = kSubheader + ((w[2] & 0x20) ? kBlock - kSubheader : kForm1Data);
                if (std::memcmp(w, g, bytes) != 0) {
                    job.result = jobs::kBurnVerifyFailed;
                    return void(job.mismatchLba = at + i);
                }
            }
            at += n, left -= n, done += n;
            r.report(done, total, FormatMessage(verifying, counterText(done, total)));
        }
    }
}

void burn(Run& r) {
    VcdBurnJob& job = r.job;
    TVeltoVCDControl& doc = r.doc;
    const std::uint32_t prepared = doc.PrepareImage(job.tempFolder);
    if (job.cancelled()) return;
    if (prepared != 0) {
        job.prepareError = doc.LastError();
        return void(job.result = kVcdBurnPrepareFailed);
    }
    drive::cdcRezeroUnit(r.h);
    drive::_CDC_DISC_INFO info;
    if (!drive::cdcReadDiscInfo(r.h, info)) return;
    const std::uint32_t capacity = drive::cdcCapacityFrames(info);
    if (capacity == 0) return void(job.result = kVcdBurnNotCd);
    // The lead-out follows the last sector, 150 frames after LBA 0 counts.
    if (std::uint64_t{doc.imageSectors} + kLeadIn >= capacity) return void(job.result = kNoSpace);
    if (!sendWriteParameters(r)) return;
    drive::cdcSetCDSpeed(r.h, kAnySpeed, job.speedKBps);

    const std::uint32_t chunk = std::max<std::uint32_t>(1, r.transfer / kBlock);
    std::vector<std::uint8_t> buf(std::size_t{chunk} * kBlock);
    const std::uint32_t total = doc.imageSectors;
    r.report(0, total, counterText(0, total));
    const std::vector<VcdBurnTrack> tracks = VcdBurnTracks(doc);
    std::uint64_t progress = 0;
    for (std::size_t i = 0; i < tracks.size() && !job.cancelled(); ++i)
        if (!writeTrack(r, tracks[i], i, buf, chunk, progress)) break;
    if (progress != total || job.cancelled() || job.result != kFailed) return;
    r.status("Closing session now, please wait ...");
    if (!sendWriteParameters(r)) return;
    drive::cdcCloseTrackSession(r.h, false, false, true, 0);
    job.result = kOk;
    verifyTracks(r, tracks);
}

std::string hex2(std::uint8_t v) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
}

}  // namespace

std::vector<VcdBurnTrack> VcdBurnTracks(const TVeltoVCDControl& doc) {
    std::vector<VcdBurnTrack> tracks{{0, doc.isoSectors}};
    for (std::size_t i = 0; i < doc.SourceCount(); ++i) {
        const TVeltoMPEGSource* s = doc.Source(i);
        tracks.push_back({s->startSector + doc.isoSectors, doc.frontMargin + s->packCount + doc.rearMargin});
    }
    return tracks;
}

std::array<std::uint8_t, 60> VcdWriteParametersPage(bool testWrite) {
    std::array<std::uint8_t, 60> p{};
    p[8] = 0x05;                      // page code
    p[9] = 0x32;                      // page length
    p[10] = testWrite ? 0x11 : 0x01;  // track-at-once
    p[11] = 0xC4;                     // next session allowed, data track
    p[12] = 13;                       // Mode 2 blocks of subheader and 2,324 bytes
    p[22] = kLeadIn >> 8;             // audio pause length
    p[23] = kLeadIn & 0xFF;
    return p;
}

std::uint32_t RunVcdBurn(TVeltoVCDControl& doc, VcdBurnJob& job) {
    job.result = kFailed;
    job.senseKey = job.asc = job.ascq = 0;
    job.failedLba = job.mismatchLba = job.expectedAddress = job.driveAddress = -1;
    job.failedTrack = 0;
    job.prepareError.clear();
    if (!job.drive) return job.result;
    // Nothing is prepared or written unless the medium check allows a burn now.
    const jobs::MediumState medium = jobs::CheckMedium(job.drive, 0, true);
    if (!medium.burnEnabled) return job.result;
    if (medium.capacityFrames == 0) return job.result = kVcdBurnNotCd;
    Run r{job, doc, job.drive,
          std::min(job.maxTransfer ? job.maxTransfer : drive::kCdcMaxTransfer, drive::kCdcMaxTransfer), 0, 0, false, {}};
    const VcdCallback oldCallback = doc.callback;
    void* const oldOwner = doc.callbackOwner;
    doc.callback = &prepareAdapter;
    doc.callbackOwner = &r;
    // Without a folder given, the ISO part goes to one of the burn's own.
    const std::string given = job.tempFolder;
    const bool ownFolder = given.empty();
    if (ownFolder) job.tempFolder = platform::MakeHostTempFolder("orvanta-vcdburn");
    try {
        if (!job.tempFolder.empty()) burn(r);
    } catch (const std::bad_alloc&) {
        job.result = kFailed;
    }
    doc.ReleaseTemp();
    if (ownFolder) {
        if (!job.tempFolder.empty()) platform::RemoveHostTree(job.tempFolder);
        job.tempFolder = given;
    }
    doc.callback = oldCallback;
    doc.callbackOwner = oldOwner;
    drive::cdcStartStopUnit(job.drive, true);  // also after a failure or a cancel
    return job.result;
}

std::string VcdBurnMessage(const VcdBurnJob& job) {
    if (job.cancelled() || job.result == kOk) return "";
    switch (job.result) {
        case jobs::kBurnWriteFailed: {
            std::string t = MessageText(msg::kBurnWriteRefused,
                                        "The writer refused to write at LBA %s (sense key %s, ASC %s, ASCQ %s)");
            for (const std::string& v : {std::to_string(job.failedLba), std::to_string(job.senseKey), hex2(job.asc),
                                         hex2(job.ascq)})
                t = FormatMessage(t, v);
            return t;
        }
        case jobs::kBurnVerifyFailed:
            return FormatMessage(MessageText(msg::kBurnVerifyMismatch, "The disc differs from the image at LBA %s"),
                                 std::to_string(job.mismatchLba));
        case kVcdBurnAddressMismatch:
            return "Track " + std::to_string(job.failedTrack) + " would start at LBA " +
                   std::to_string(job.driveAddress) + " instead of " + std::to_string(job.expectedAddress) +
                   ", where the Video CD tables point; the burn was stopped before writing it";
        case kVcdBurnNotCd: return "A Video CD is burnt on CD-R or CD-RW only; nothing was written";
        case kVcdBurnPrepareFailed:
            return job.prepareError.empty() ? "The Video CD image could not be prepared"
                                            : "The Video CD image could not be prepared: " + job.prepareError;
        default: break;
    }
    return MessageText(ResultMessageNumber(job.result), ResultMessageText(job.result).c_str());
}

}  // namespace orv::vcd
