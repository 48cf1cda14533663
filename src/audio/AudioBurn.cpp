/*
 * Burns the audio document in one session-at-once pass. RunAudioBurn resets the job's outputs,
 * derives the sectors per write from the transfer limit and calls burn. burn checks the medium,
 * track count and capacity, then sends the write parameters page, the speed and the cue sheet.
 * writeDisc then writes the silent pre-gap and the document's sectors chunk by chunk. Run ties the
 * job to the chunk size and copies a refused write's sense data into the job. The unit is stopped
 * at the end whatever the outcome, and AudioBurnMessage turns the job's outcome into text.
 */
#include "audio/AudioBurn.h"

#include <algorithm>
#include <array>
#include <new>

#include "audio/CdAudioStream.h"
#include "audio/TVeltoAudioControl.h"
#include "isodoc/Messages.h"
#include "isodoc/ResultCodes.h"

namespace orv::audio {
namespace {

enum : std::uint32_t { kOk = 0, kFailed = 1, kReadFailed = 5, kNoSpace = 24 };
constexpr std::uint16_t kAnySpeed = 0xFFFF;
constexpr int kCloseSessionText = 43;

// The MODE SELECT(10) list: an empty header and the write parameters page
// for raw 2,352-byte blocks, session-at-once, with buffer-underrun protection.
std::array<std::uint8_t, 60> writeParameters(bool testWrite) {
    // The 8-byte header stays zero and the page starts at byte 8; page code 05h with length 0x32 =
    // 50 gives 8 + 2 + 50 = 60 bytes. Byte 10 holds buffer-underrun protection (0x40), the
    // session-at-once write type (0x02) and the test-write bit (0x10). The pre-gap length goes
    // big-endian into page bytes 14-15.
    std::array<std::uint8_t, 60> p{};
    p[8] = 0x05;
    p[9] = 0x32;
    p[10] = 0x42 | (testWrite ? 0x10 : 0x00);
    p[11] = 0x04;
    p[12] = 0;
    p[22] = kAudioPregap >> 8;
    p[23] = kAudioPregap & 0xFF;
    return p;
}

struct Run {
    AudioBurnJob& job;
    std::uint32_t chunk;  // sectors a write

    void report(std::uint64_t at, std::uint64_t of, const std::string& status) {
        if (job.progress) job.progress(at, of, status);
    }
    bool sendPage() {
        const auto page = writeParameters(job.testWrite);
        return drive::cdcModeSelect10(job.drive, true, false, page.data(), static_cast<std::uint32_t>(page.size()));
    }
    // A refused write ends the burn with the drive's reason.
    bool write(std::int32_t lba, std::uint32_t sectors, const std::uint8_t* data) {
        drive::CdcSenseCodes refused;
        // The 16-bit count stays in range because the chunk is derived from the drive's maximum
        // transfer; on a refusal the sense codes are kept in the job for AudioBurnMessage.
        if (drive::cdcWrite10(job.drive, lba, static_cast<std::uint16_t>(sectors), data, sectors * kSectorBytes, &refused))
            return true;
        job.result = jobs::kBurnWriteFailed;
        job.failedLba = lba;
        job.senseKey = refused.key;
        job.asc = refused.asc;
        job.ascq = refused.ascq;
        return false;
    }
};

// Writes the pre-gap and every sector of the document; true when all was
// written and no cancel came.
bool writeDisc(Run& r, TVeltoAudioControl& doc) {
    const std::uint32_t total = doc.TotalSectors();
    std::vector<std::uint8_t> buf(std::size_t{r.chunk} * kSectorBytes, 0);
    // The pre-gap is written from LBA -150 up to -1 out of the zero-filled buffer, before any
    // track is read into it, so it is silence; with a 27-sector chunk that is five writes of 27
    // and one of 15.
    for (std::int32_t lba = -static_cast<std::int32_t>(kAudioPregap); lba < 0;) {
        const std::uint32_t n = std::min(r.chunk, static_cast<std::uint32_t>(-lba));
        if (!r.write(lba, n, buf.data())) return false;
        lba += static_cast<std::int32_t>(n);
    }
    r.report(0, total, "0 / " + std::to_string(total));
    std::uint32_t done = 0;
    while (done < total && !r.job.cancelled()) {
        const std::uint32_t n = std::min(r.chunk, total - done);
        // A source that fails stops the burn: its sectors would be stale bytes.
        if (doc.ReadImageSectors(done, buf.data(), n) != n) {
            r.job.result = kReadFailed;
            r.job.problem = doc.ErrorText();
            break;
        }
        if (!r.write(static_cast<std::int32_t>(done), n, buf.data())) break;
        done += n;
        r.report(done, total, std::to_string(done) + " / " + std::to_string(total));
    }
    // The cache is synchronised, and the track sources are closed, after a failure or a cancel as
    // well.
    drive::cdcSyncCache(r.job.drive);
    for (std::size_t i = 0; i < doc.TrackCount(); ++i) doc.Track(i)->Close();
    return done == total && !r.job.cancelled();
}

void burn(Run& r, TVeltoAudioControl& doc) {
    AudioBurnJob& job = r.job;
    if (job.cancelled()) return;
    const jobs::MediumState medium = jobs::CheckMedium(job.drive, 0, true);
    if (!medium.burnEnabled) return;
    if (doc.TrackCount() > kMaxAudioTracks) {
        job.problem = "the image has " + std::to_string(doc.TrackCount()) + " tracks; a disc is written with 63 at most";
        return;
    }
    drive::cdcRezeroUnit(job.drive);
    drive::_CDC_DISC_INFO info;
    if (!drive::cdcReadDiscInfo(job.drive, info)) return;
    const std::uint32_t capacity = drive::cdcCapacityFrames(info);
    if (capacity == 0) {
        job.problem = "the medium is not a CD; audio is written to CD-R and CD-RW only";
        return;
    }
    // Without unsigned wrap-around: a document shorter than 150 sectors fits.
    if (std::int64_t{doc.TotalSectors()} - kAudioPregap >= std::int64_t{capacity}) return void(job.result = kNoSpace);
    if (!r.sendPage()) return;
    drive::cdcSetCDSpeed(job.drive, kAnySpeed, job.speedKBps);
    const std::vector<std::uint8_t> sheet = AudioBurnCueSheet(doc);
    if (!drive::cdcSendCueSheet(job.drive, sheet.data(), static_cast<std::uint32_t>(sheet.size()))) return;
    if (!writeDisc(r, doc)) return;
    r.report(doc.TotalSectors(), doc.TotalSectors(), MessageText(kCloseSessionText, "Close Session ..."));
    // No close command: the drive closes a session-at-once session itself.
    if (r.sendPage()) job.result = kOk;
}

}  // namespace

std::vector<std::uint8_t> AudioBurnCueSheet(const TVeltoAudioControl& doc) {
    std::vector<jobs::CueSheetTrack> tracks;
    std::uint32_t start = 0;
    for (std::size_t i = 0; i < doc.TrackCount() && i < kMaxAudioTracks; ++i) {
        jobs::CueSheetTrack t;
        t.audio = true;
        // Each track's index 0 and 1 share its start, summed from the lengths before it: lengths
        // 1000 and 2000 give starts 0 and 1000. Tracks past kMaxAudioTracks are left out.
        t.index0 = t.index1 = start;
        tracks.push_back(t);
        start += doc.Track(i)->Length();
    }
    return jobs::BuildBurnCueSheet(tracks, doc.TotalSectors());
}

std::uint32_t RunAudioBurn(AudioBurnJob& job) {
    // Every output is reset so a reused job carries nothing over; the result starts as failed so
    // any early return reports failure.
    job.result = kFailed;
    job.touchedDrive = false;
    job.senseKey = job.asc = job.ascq = 0;
    job.failedLba = -1;
    job.problem.clear();
    TVeltoAudioControl* doc = job.document;
    if (!doc || doc->TrackCount() == 0 || doc->TotalSectors() == 0 || !job.drive) return job.result;
    job.touchedDrive = true;
    const std::uint32_t transfer = std::min(job.maxTransfer ? job.maxTransfer : drive::kCdcMaxTransfer, drive::kCdcMaxTransfer);
    // A maxTransfer of 0 means the driver's maximum; the value is capped at that maximum and at
    // least one sector is written at a time. With 2,352-byte sectors, 65536 bytes give 27.
    Run r{job, std::max<std::uint32_t>(1, transfer / kSectorBytes)};
    try {
        burn(r, *doc);
    } catch (const std::bad_alloc&) {
        job.result = kFailed;
    }
    drive::cdcStartStopUnit(job.drive, true);  // also after a failure or a cancel
    return job.result;
}

std::string AudioBurnMessage(const AudioBurnJob& job) {
    if (job.cancelled() || job.result == kOk) return "";
    if (!job.problem.empty()) return job.problem;
    jobs::BurnJob same;
    same.result = job.result;
    same.failedLba = job.failedLba;
    same.senseKey = job.senseKey;
    same.asc = job.asc;
    same.ascq = job.ascq;
    return jobs::BurnMessage(same);
}

}  // namespace orv::audio
