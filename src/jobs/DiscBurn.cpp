#include "jobs/DiscBurn.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <thread>

#include "containers/ImageFactory.h"
#include "containers/VeltoCUEFile.h"
#include "isodoc/Messages.h"
#include "isodoc/ResultCodes.h"

namespace orv::jobs {

namespace {

using drive::_CDC_HANDLE1;

constexpr std::uint32_t kSector = 2048, kRaw = 2352;
constexpr std::uint32_t kPregapFrames = 150;       // the pre-gap before LBA 0
constexpr std::uint32_t kDvdPadding = 4096;        // zero sectors at least after an image on DVD±R and DVD-RW
constexpr std::uint32_t kEccBlock = 16;            // sectors of one DVD ECC block
constexpr std::uint32_t kDvdDashLimit = 0x259999;  // 2,464,153: image and padding on a DVD-R or DVD-RW
constexpr std::uint32_t kDvdStatusEvery = 64;      // sectors between status texts on DVD±R and DVD-RW
constexpr std::uint32_t kMaxImageSectors = 0x7FFF0000;  // LBAs are signed 32-bit
constexpr std::size_t kMaxCueTracks = 63;          // what the 1,536-byte sheet buffer was sized for
constexpr std::uint16_t kAnySpeed = 0xFFFF;
constexpr std::uint32_t kStreamingWriteLimit = 1760;
constexpr std::uint32_t kStreamingTime = 1000;

enum : std::uint32_t { kOk = 0, kFailed = 1, kNotImage = 2, kReadFailed = 5, kNoSpace = 24, kNoContainer = 26 };

namespace profile {
constexpr std::uint16_t kDvdMinusR = 0x11, kDvdRwOverwrite = 0x13, kDvdRwSequential = 0x14, kDvdPlusRw = 0x1A,
                        kDvdPlusR = 0x1B;
}  // namespace profile

// Message numbers of the window's texts, and of this program's own texts
// beyond the numbered table.
namespace text {
constexpr int kNoDisc = 36, kCdR = 37, kCdRw = 38, kNotBlank = 39, kCdRwNotBlank = 40, kCloseSession = 43,
              kErasing = 44;
constexpr int kWriteRefused = msg::kBurnWriteRefused, kVerifyMismatch = msg::kBurnVerifyMismatch,
              kSessions = msg::kBurnSessions, kVerifying = msg::kBurnVerifying;
}  // namespace text

bool isDvdProfile(std::uint16_t p) { return p >= 0x10 && p < 0x40; }
bool isDvdRw(std::uint16_t p) { return p == profile::kDvdRwOverwrite || p == profile::kDvdRwSequential; }

std::uint16_t currentProfile(_CDC_HANDLE1* h) {
    std::vector<drive::_CDC_DEVICE_PROFILE> profiles;
    std::uint16_t current = 0;
    return drive::cdcGetConfiguration(h, profiles, current) ? current : 0;
}

std::string counterText(std::uint64_t position, std::uint64_t total) {
    return std::to_string(position) + " / " + std::to_string(total);
}

// One burn in progress: the job, the writer and the gauge.
struct Run {
    BurnJob& job;
    _CDC_HANDLE1* h;
    std::uint32_t transfer;  // bytes of one write, at most 64 KiB
    std::uint64_t position = 0, maximum = 0;

    void report(std::uint64_t at, std::uint64_t of, const std::string& status) {
        position = at;
        maximum = of;
        if (job.progress) job.progress(at, of, status);
    }
    void counter(std::uint64_t at, std::uint64_t of) { report(at, of, counterText(at, of)); }
    void status(const std::string& text) { report(position, maximum, text); }

    // A refused write ends the route; the job keeps where and why.
    bool write(std::int32_t lba, std::uint32_t blocks, const std::uint8_t* data, std::uint32_t bytes) {
        drive::CdcSenseCodes refused;
        if (drive::cdcWrite10(h, lba, static_cast<std::uint16_t>(blocks), data, bytes, &refused)) return true;
        job.result = kBurnWriteFailed;
        job.failedLba = lba;
        job.senseKey = refused.key;
        job.asc = refused.asc;
        job.ascq = refused.ascq;
        return false;
    }
};

// The MODE SELECT(10) list: an empty header and the write parameters page.
std::array<std::uint8_t, 60> writeParametersPage(BurnRoute route, const BurnJob& job) {
    std::array<std::uint8_t, 60> p{};
    p[8] = 0x05;  // page code
    p[9] = 0x32;  // page length
    switch (route) {
    case BurnRoute::CdData: p[10] = 0x01, p[11] = 0xC4; break;  // track-at-once; next session allowed, data
    case BurnRoute::CdRaw: p[10] = 0x42, p[11] = 0x04; break;   // BUFE, session-at-once; the only session
    case BurnRoute::DvdR:
    case BurnRoute::DvdRw:
        p[10] = 0x60, p[11] = 0xC5;  // BUFE, LS_V, incremental; data written incrementally
        p[13] = 0x10;                 // link size
        break;
    default: p[10] = 0x02, p[11] = 0xC4; break;
    }
    if (job.testWrite) p[10] |= 0x10;
    if (route != BurnRoute::CdRaw) {
        p[12] = job.mode1 ? 8 : 10;    // data block type: Mode 1, or Mode 2 Form 1
        if (!job.mode1) p[58] = 0x08;  // sub-header: data
    }
    p[22] = kPregapFrames >> 8;  // audio pause length
    p[23] = kPregapFrames & 0xFF;
    return p;
}

bool sendWriteParameters(Run& r, BurnRoute route) {
    const auto page = writeParametersPage(route, r.job);
    return drive::cdcModeSelect10(r.h, true, false, page.data(), static_cast<std::uint32_t>(page.size()));
}

void setStreaming(_CDC_HANDLE1* h) {
    drive::_CDC_PERFORMANCE perf;
    if (!drive::cdcGetPerformance(h, perf)) return;
    drive::_CDC_STREAMING_DESC d;
    d.endLba = perf.endLba;
    d.readSize = perf.readSpeed;
    d.readTime = kStreamingTime;
    d.writeSize = std::min(perf.writeSpeed, kStreamingWriteLimit);
    d.writeTime = kStreamingTime;
    drive::cdcSetStreaming(h, d);
}

// Chunks of whole ECC blocks, and the image padded to at least 4,096 more
// sectors ending on an ECC block.
std::uint32_t dvdChunk(std::uint32_t transfer) {
    const std::uint32_t c = transfer / kSector / kEccBlock * kEccBlock;
    return c ? c : kEccBlock;
}
std::uint32_t paddedTotal(std::uint32_t sectors) { return (sectors + kDvdPadding) / kEccBlock * kEccBlock; }

std::string closeSessionText() { return MessageText(text::kCloseSession, "Close Session ..."); }

// ---- images of 2048-byte sectors ----

struct DataImage {
    std::unique_ptr<containers::VeltoFile> file;
    std::uint32_t sectors = 0;
};

bool openDataImage(BurnJob& job, DataImage& img) {
    img.file = containers::CreateImageFile(job.image, false);
    if (!img.file) return job.result = kNoContainer, false;
    if (!img.file->Open(job.image, "rb") || img.file->Seek(0, 2) != 0) return job.result = kNotImage, false;
    const std::uint64_t sectors = img.file->Tell() / kSector;
    // An image without a whole sector would make a disc of padding only.
    if (sectors == 0 || img.file->Seek(0, 0) != 0) return job.result = kNotImage, false;
    img.sectors = static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors, kMaxImageSectors));
    return true;
}

// Writes `total` sectors from LBA 0: the image's, then zeros. The status
// follows every chunk, or (sparse) only multiples of 64 sectors and the
// end. True when all was written and no cancel came.
bool writeImage(Run& r, DataImage& img, std::uint32_t chunk, std::uint32_t total, bool sparse) {
    std::vector<std::uint8_t> buf(std::size_t{chunk} * kSector);
    r.counter(0, total);
    std::uint32_t written = 0;
    while (written < total && !r.job.cancelled()) {
        const std::uint32_t n = std::min(chunk, total - written);
        const std::uint32_t fromImage = written < img.sectors ? std::min(n, img.sectors - written) : 0;
        const std::uint32_t bytes = fromImage * kSector;
        if (bytes && img.file->Read(buf.data(), bytes) != bytes) {
            r.job.result = kReadFailed;
            break;
        }
        std::memset(buf.data() + bytes, 0, std::size_t{n - fromImage} * kSector);
        if (!r.write(static_cast<std::int32_t>(written), n, buf.data(), n * kSector)) break;
        written += n;
        if (!sparse || written % kDvdStatusEvery == 0 || written == total) r.counter(written, total);
    }
    drive::cdcSyncCache(r.h);
    return written == total && !r.job.cancelled();
}

void verifyFailed(BurnJob& job, std::uint32_t lba) {
    job.result = kBurnVerifyFailed;
    job.mismatchLba = lba;
}

// Reads the image's sectors back from the disc and compares them. A test
// write recorded nothing to compare.
void verifyImage(Run& r, DataImage& img) {
    if (!r.job.verify || r.job.testWrite || r.job.result != kOk) return;
    const std::uint32_t chunk = std::max<std::uint32_t>(1, r.transfer / kSector);
    std::vector<std::uint8_t> want(std::size_t{chunk} * kSector), got(want.size());
    if (img.file->Seek(0, 0) != 0) return void(r.job.result = kReadFailed);
    const std::string verifying = MessageText(text::kVerifying, "Verifying %s");
    auto report = [&](std::uint32_t done) {
        r.report(done, img.sectors, FormatMessage(verifying, counterText(done, img.sectors)));
    };
    report(0);
    for (std::uint32_t done = 0; done < img.sectors && !r.job.cancelled();) {
        const std::uint32_t n = std::min(chunk, img.sectors - done);
        const std::uint32_t bytes = n * kSector;
        if (img.file->Read(want.data(), bytes) != bytes) return void(r.job.result = kReadFailed);
        if (!drive::cdcRead10(r.h, static_cast<std::int32_t>(done), n, got.data(), bytes))
            return verifyFailed(r.job, done);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::size_t at = std::size_t{i} * kSector;
            if (std::memcmp(want.data() + at, got.data() + at, kSector) != 0) return verifyFailed(r.job, done + i);
        }
        done += n;
        report(done);
    }
}

// ---- the data routes ----

void burnCdData(Run& r, DataImage& img, std::uint32_t capacity) {
    if (std::uint64_t{img.sectors} + kPregapFrames >= capacity) return void(r.job.result = kNoSpace);
    if (!sendWriteParameters(r, BurnRoute::CdData)) return;
    drive::cdcSetCDSpeed(r.h, kAnySpeed, r.job.speedKBps);
    if (!writeImage(r, img, std::max<std::uint32_t>(1, r.transfer / kSector), img.sectors, false)) return;
    r.status(closeSessionText());
    if (!sendWriteParameters(r, BurnRoute::CdData)) return;
    drive::cdcCloseTrackSession(r.h, false, false, true, 0);
    r.job.result = kOk;
    verifyImage(r, img);
}

void burnDvdPlusR(Run& r, DataImage& img) {
    drive::_CDC_DISC_INFO info;
    if (!drive::cdcReadDiscInfo(r.h, info)) return;
    // On DVD the last possible lead-out start is a block address.
    const std::uint32_t capacity = std::uint32_t{info.leadOutMsf[0]} << 24 | info.leadOutMsf[1] << 16 |
                                   info.leadOutMsf[2] << 8 | info.leadOutMsf[3];
    if (capacity < std::uint64_t{img.sectors} + kPregapFrames) return void(r.job.result = kNoSpace);
    if (!sendWriteParameters(r, BurnRoute::DvdPlusR)) return;
    setStreaming(r.h);
    if (!writeImage(r, img, dvdChunk(r.transfer), paddedTotal(img.sectors), true)) return;
    r.status(closeSessionText());
    drive::cdcCloseTrackSession(r.h, false, true, false, 1);
    drive::cdcCloseTrackSession(r.h, false, false, true, 0xFF);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // drives answer slowly right after closing a DVD+R
    r.job.result = kOk;
    verifyImage(r, img);
}

void burnDvdMinusR(Run& r, DataImage& img) {
    if (std::uint64_t{img.sectors} + kDvdPadding > kDvdDashLimit) return void(r.job.result = kNoSpace);
    if (!sendWriteParameters(r, BurnRoute::DvdR)) return;
    setStreaming(r.h);
    if (!writeImage(r, img, dvdChunk(r.transfer), paddedTotal(img.sectors), true)) return;
    r.status(closeSessionText());
    drive::cdcCloseTrackSession(r.h, false, true, false, 1);
    drive::cdcCloseTrackSession(r.h, false, false, true, 0xFF);
    r.job.result = kOk;
    verifyImage(r, img);
}

// A blank DVD-RW is quick-formatted to restricted overwrite first.
void burnDvdRw(Run& r, DataImage& img) {
    drive::_CDC_DISC_INFO info;
    if (!drive::cdcReadDiscInfo(r.h, info) || info.discStatus != 0 || info.lastSessionState != 0) return;
    const std::uint32_t total = paddedTotal(img.sectors);
    r.counter(0, total);
    std::vector<drive::_CDC_FORMAT_CAPACITY_DESCRIPTOR> caps;
    drive::cdcReadFormatCapacities(r.h, caps);
    const auto quick = std::find_if(caps.begin() + (caps.empty() ? 0 : 1), caps.end(),
                                    [](const auto& d) { return d.formatType == 0x15; });
    const std::uint64_t room = quick == caps.end() ? kDvdDashLimit : quick->blocks;
    if (std::uint64_t{img.sectors} + kDvdPadding > room) return void(r.job.result = kNoSpace);
    r.status("Formatting ... ");
    drive::_CDC_FORMAT_CAPACITY_DESCRIPTOR f;
    f.formatType = 0x15;
    f.parameter = kEccBlock;
    if (!drive::cdcFormatUnit(r.h, std::span(&f, 1))) return;
    drive::cdcSyncCache(r.h);
    if (!sendWriteParameters(r, BurnRoute::DvdRw)) return;
    setStreaming(r.h);
    if (!writeImage(r, img, dvdChunk(r.transfer), total, true)) return;
    r.status(closeSessionText());
    drive::cdcCloseTrackSession(r.h, false, false, true, 0);
    r.job.result = kOk;
    verifyImage(r, img);
}

// Whether a DVD+RW needs formatting for `needed` blocks; false with the
// route stopped when the capacities cannot be read.
bool dvdPlusRwNeedsFormat(_CDC_HANDLE1* h, std::uint8_t background, std::uint64_t needed, bool& stop) {
    std::vector<drive::_CDC_FORMAT_CAPACITY_DESCRIPTOR> caps;
    stop = !drive::cdcReadFormatCapacities(h, caps) || caps.empty();
    if (stop) return false;
    switch (caps[0].descriptorType) {
    case 1: return true;  // unformatted
    case 2: return background == 0 || caps[0].blocks < needed;
    default: return stop = true, false;
    }
}

// A DVD+RW is overwritten in place, formatted first when needed.
void burnDvdPlusRw(Run& r, DataImage& img) {
    drive::_CDC_DISC_INFO info;
    if (!drive::cdcReadDiscInfo(r.h, info)) return;
    const std::uint8_t background = info.byte7 & 3;
    const std::uint64_t needed = std::uint64_t{img.sectors} + kPregapFrames;
    bool stop = false;
    const bool format = dvdPlusRwNeedsFormat(r.h, background, needed, stop);
    if (stop) return;
    if (format) {
        std::vector<drive::_CDC_FORMAT_CAPACITY_DESCRIPTOR> caps;
        drive::cdcReadFormatCapacities(r.h, caps);
        const auto full = std::find_if(caps.begin() + (caps.empty() ? 0 : 1), caps.end(),
                                       [](const auto& d) { return d.formatType == 0x26; });
        if (full == caps.end()) return;
        if (full->blocks < needed) return void(r.job.result = kNoSpace);
        drive::_CDC_FORMAT_CAPACITY_DESCRIPTOR f = *full;
        f.parameter = background == 0 ? 0 : 1;  // 1: restart a format that was stopped
        if (!drive::cdcFormatUnit(r.h, std::span(&f, 1))) return;
        drive::cdcSyncCache(r.h);
    }
    if (!sendWriteParameters(r, BurnRoute::DvdPlusRw)) return;
    setStreaming(r.h);
    if (!writeImage(r, img, std::max<std::uint32_t>(1, r.transfer / kSector), img.sectors, false)) return;
    r.status(closeSessionText());
    if (!sendWriteParameters(r, BurnRoute::DvdPlusRw)) return;
    if (format) drive::cdcCloseTrackSession(r.h, false, false, true, 0);
    r.job.result = kOk;
    verifyImage(r, img);
}

// ---- the raw route ----

std::vector<CueSheetTrack> sheetTracks(const containers::VeltoCUEFile& image) {
    std::vector<CueSheetTrack> out;
    for (const auto& t : image.Tracks()) {
        if (out.size() == kMaxCueTracks) break;
        CueSheetTrack c;
        c.audio = t.mode == containers::CueTrackMode::Audio;
        c.mode2 = t.mode == containers::CueTrackMode::Mode2;
        c.flags = t.flags;
        c.index1 = t.startSector;
        c.index0 = t.hasIndex0 ? t.index0 : t.startSector;
        // An INDEX 00 lies between the previous track's INDEX 01 and this one's.
        if (c.index0 > c.index1 || (!out.empty() && c.index0 <= out.back().index1)) c.index0 = c.index1;
        out.push_back(c);
    }
    return out;
}

// Writes every sector of the image's disc, from the pre-gap at LBA -150.
bool writeRawSectors(Run& r, containers::VeltoCUEFile& image) {
    const std::uint32_t total = image.TotalSectors();
    const std::uint32_t chunk = std::max<std::uint32_t>(1, r.transfer / kRaw);
    std::vector<std::uint8_t> buf(std::size_t{chunk} * kRaw, 0);
    for (std::int32_t lba = -static_cast<std::int32_t>(kPregapFrames); lba < 0;) {
        const std::uint32_t n = std::min(chunk, static_cast<std::uint32_t>(-lba));
        if (!r.write(lba, n, buf.data(), n * kRaw)) return false;
        lba += static_cast<std::int32_t>(n);
    }
    r.counter(0, total);
    std::uint32_t written = 0;
    while (written < total && !r.job.cancelled()) {
        const std::uint32_t n = std::min(chunk, total - written);
        for (std::uint32_t i = 0; i < n; ++i)
            if (!image.ReadRawSector(written + i, buf.data() + std::size_t{i} * kRaw)) {
                r.job.result = kReadFailed;
                drive::cdcSyncCache(r.h);
                return false;
            }
        if (!r.write(static_cast<std::int32_t>(written), n, buf.data(), n * kRaw)) break;
        written += n;
        r.counter(written, total);
    }
    drive::cdcSyncCache(r.h);
    return written == total && !r.job.cancelled();
}

void burnCdRaw(Run& r, containers::VeltoCUEFile& image) {
    BurnJob& job = r.job;
    drive::cdcRezeroUnit(r.h);
    drive::_CDC_DISC_INFO info;
    if (!drive::cdcReadDiscInfo(r.h, info)) return;
    const std::uint32_t capacity = drive::cdcCapacityFrames(info);
    if (currentProfile(r.h) == profile::kDvdPlusR || capacity == 0) return;  // not a CD
    image.openWithoutVolume = true;  // an audio CD has no volume
    if (!image.Open(job.image, "rb") || image.Tracks().empty() || image.TotalSectors() == 0)
        return void(job.result = kNotImage);
    for (const auto& t : image.Tracks()) job.imageSessions = std::max(job.imageSessions, t.sessionNumber);
    if (job.imageSessions > 1) return void(job.result = kNotImage);  // session-at-once writes one session
    const std::uint32_t total = image.TotalSectors();
    if (std::uint64_t{total} + kPregapFrames >= capacity) return void(job.result = kNoSpace);
    if (!sendWriteParameters(r, BurnRoute::CdRaw)) return;
    drive::cdcSetCDSpeed(r.h, kAnySpeed, job.speedKBps);
    const std::vector<std::uint8_t> sheet = BuildBurnCueSheet(sheetTracks(image), total);
    if (!drive::cdcSendCueSheet(r.h, sheet.data(), static_cast<std::uint32_t>(sheet.size()))) return;
    if (!writeRawSectors(r, image)) return;
    r.status(closeSessionText());
    // No close command: the drive closes a session-at-once session itself.
    if (sendWriteParameters(r, BurnRoute::CdRaw)) job.result = kOk;
}

// ---- the dispatcher ----

BurnRoute dataRoute(std::uint32_t capacity, std::uint16_t current) {
    if (capacity > 0) return current == profile::kDvdPlusR ? BurnRoute::DvdPlusR : BurnRoute::CdData;
    switch (current) {
    case profile::kDvdPlusRw: return BurnRoute::DvdPlusRw;
    case profile::kDvdRwOverwrite:
    case profile::kDvdRwSequential: return BurnRoute::DvdRw;
    case profile::kDvdMinusR: return BurnRoute::DvdR;
    case profile::kDvdPlusR: return BurnRoute::DvdPlusR;
    default: return BurnRoute::None;
    }
}

void dispatch(Run& r) {
    BurnJob& job = r.job;
    std::unique_ptr<containers::VeltoFile> file = containers::CreateImageFile(job.image, false);
    if (!file) return void(job.result = kNoContainer);
    if (auto* tracks = dynamic_cast<containers::VeltoCUEFile*>(file.get())) {
        job.route = BurnRoute::CdRaw;
        return burnCdRaw(r, *tracks);
    }
    file.reset();
    drive::cdcRezeroUnit(r.h);
    drive::_CDC_DISC_INFO info;
    if (!drive::cdcReadDiscInfo(r.h, info)) return;
    const std::uint32_t capacity = drive::cdcCapacityFrames(info);
    const BurnRoute route = dataRoute(capacity, currentProfile(r.h));
    if (route == BurnRoute::None) return;
    job.route = route;
    DataImage img;
    if (!openDataImage(job, img)) return;
    switch (route) {
    case BurnRoute::CdData: return burnCdData(r, img, capacity);
    case BurnRoute::DvdPlusR: return burnDvdPlusR(r, img);
    case BurnRoute::DvdR: return burnDvdMinusR(r, img);
    case BurnRoute::DvdRw: return burnDvdRw(r, img);
    case BurnRoute::DvdPlusRw: return burnDvdPlusRw(r, img);
    default: return;
    }
}

// ---- the medium check ----

std::vector<BurnSpeed> speedList(const drive::_CDC_CAPABILITY& cap,
                                 const std::vector<drive::_CDC_WRITE_SPEED_DESC>& descriptors) {
    std::vector<BurnSpeed> out;
    for (const auto& d : descriptors) out.push_back({std::to_string(d.writeSpeed / 176) + "X", d.writeSpeed});
    if (!descriptors.empty()) return out;
    for (int k = 2; k <= cap.maxWriteSpeed / 176; k += 2)
        out.push_back({std::to_string(k) + "X", static_cast<std::uint16_t>(k * 176)});
    return out;
}

// Label and actions by what the medium is and whether it is blank.
void describeMedium(MediumState& m, const drive::_CDC_DISC_INFO& info) {
    const std::uint16_t p = m.profile;
    m.red = false;
    if (!info.erasable) {
        m.eraseEnabled = false;
        m.label = p == profile::kDvdPlusR    ? "DVD+R disc in"
                  : p == profile::kDvdMinusR ? "DVD-R disc in"
                                             : MessageText(text::kCdR, "CD-R disc in");
    } else {
        m.label = isDvdRw(p)                 ? "DVD-RW disc in"
                  : p == profile::kDvdPlusRw ? "DVD+RW disc in"
                                             : MessageText(text::kCdRw, "CD-RW disc in");
    }
    if (info.discStatus == 0 && info.lastSessionState == 0) return;
    m.burnEnabled = false;
    m.red = true;
    if (!info.erasable)
        m.label = MessageText(text::kNotBlank, "The disc is not blank");
    else
        m.label = isDvdRw(p) ? "DVD-RW disc in, but not blank"
                             : MessageText(text::kCdRwNotBlank, "CD-RW disc in, but not blank");
    if (p == profile::kDvdPlusRw) {  // overwritten in place
        m.label = "DVD+RW disc in";
        m.red = false;
        m.burnEnabled = m.selectedSpeed >= 0;
    }
}

}  // namespace

MediumState CheckMedium(drive::_CDC_HANDLE1* drive, int previousSpeed, bool imageNamed) {
    MediumState m;
    m.label = MessageText(text::kNoDisc, "No CD-R/RW disc in");
    drive::_CDC_CAPABILITY cap;
    std::vector<drive::_CDC_WRITE_SPEED_DESC> descriptors;
    if (!drive || !drive::cdcGetCapabilityAndSpeeds(drive, cap, descriptors) || !(cap.writeCdR || cap.writeCdRw))
        return m;
    m.writer = true;
    m.burnEnabled = m.proofEnabled = m.speedEnabled = true;
    m.eraseEnabled = cap.writeCdRw;
    m.testWriteEnabled = cap.testWrite;
    m.speeds = speedList(cap, descriptors);
    const int count = static_cast<int>(m.speeds.size());
    m.selectedSpeed = count == 0 || previousSpeed < 0 ? -1 : previousSpeed < count ? previousSpeed : count - 1;
    if (m.selectedSpeed < 0) m.burnEnabled = false;
    std::uint8_t ready = 0;
    drive::_CDC_DISC_INFO info;
    if (!drive::cdcTestUnitReady(drive, ready) || !ready || !drive::cdcReadDiscInfo(drive, info)) {
        m.burnEnabled = m.eraseEnabled = false;
        return m;
    }
    m.profile = currentProfile(drive);
    // DVD+R and DVD+RW know no test write: a drive would record for real.
    if (m.profile == 0x1A || m.profile == 0x1B) m.testWriteEnabled = false;
    // A closed CD reports no lead-out left; DVDs give no CD capacity.
    if (!isDvdProfile(m.profile) && info.leadOutMsf[1] != 0xFF) m.capacityFrames = drive::cdcCapacityFrames(info);
    describeMedium(m, info);
    std::uint32_t lastLba = 0, blockLength = 0;
    if ((info.discStatus != 0 || info.lastSessionState != 0) && drive::cdcReadCapacity(drive, lastLba, blockLength))
        m.recordedSectors = lastLba + 1;
    if (!imageNamed) m.burnEnabled = false;
    return m;
}

std::vector<drive::_CDC_CDROM_INFO> ListWriters() {
    std::vector<drive::_CDC_CDROM_INFO> drives, writers;
    drive::cdcGetDriveList(drives);
    for (const auto& d : drives) {
        drive::_CDC_CAPABILITY cap;
        if (drive::cdcGetCapability(d.handle, cap) && (cap.writeCdR || cap.writeCdRw)) writers.push_back(d);
    }
    return writers;
}

const char* BurnRouteName(BurnRoute route) {
    switch (route) {
    case BurnRoute::CdData: return "CD data track-at-once";
    case BurnRoute::CdRaw: return "CD raw session-at-once";
    case BurnRoute::DvdPlusR: return "DVD+R";
    case BurnRoute::DvdR: return "DVD-R";
    case BurnRoute::DvdRw: return "DVD-RW";
    case BurnRoute::DvdPlusRw: return "DVD+RW";
    case BurnRoute::None: break;
    }
    return "none";
}

std::uint32_t RunBurn(BurnJob& job) {
    job.result = kFailed;
    job.route = BurnRoute::None;
    job.senseKey = job.asc = job.ascq = 0;
    job.mismatchLba = job.failedLba = -1;
    job.imageSessions = 0;
    // Nothing is written unless the medium check allows a burn now.
    if (!job.drive) return job.result;
    const MediumState medium = CheckMedium(job.drive, 0, !job.image.empty());
    if (!medium.burnEnabled) return job.result;
    if (job.testWrite && (medium.profile == 0x1A || medium.profile == 0x1B)) return job.result = kBurnNoTestWrite;
    Run r{job, job.drive, std::min(job.maxTransfer ? job.maxTransfer : drive::kCdcMaxTransfer, drive::kCdcMaxTransfer)};
    try {
        dispatch(r);
    } catch (const std::bad_alloc&) {
        job.result = kFailed;
    }
    if (job.route != BurnRoute::None) drive::cdcStartStopUnit(job.drive, true);  // also after a failure
    return job.result;
}

std::uint32_t RunErase(BurnJob& job) {
    job.result = kFailed;
    job.route = BurnRoute::None;
    if (!job.drive || !CheckMedium(job.drive, 0, false).eraseEnabled) return job.result;
    if (job.progress) job.progress(0, 100, MessageText(text::kErasing, "Erasing now ..."));
    drive::cdcBlank(job.drive, false);
    drive::_CDC_DISC_INFO info;
    if (drive::cdcReadDiscInfo(job.drive, info) && info.discStatus == 0) job.result = kOk;
    return job.result;
}

std::string BurnMessage(const BurnJob& job) {
    if (job.cancelled() || job.result == kOk) return "";
    auto hex = [](std::uint8_t v) {
        const char digits[] = "0123456789ABCDEF";
        return std::string{digits[v >> 4], digits[v & 15]};
    };
    switch (job.result) {
    case kBurnWriteFailed: {
        std::string t = MessageText(text::kWriteRefused,
                                    "The writer refused to write at LBA %s (sense key %s, ASC %s, ASCQ %s)");
        const std::string values[] = {std::to_string(job.failedLba), std::to_string(job.senseKey), hex(job.asc),
                                      hex(job.ascq)};
        for (const std::string& v : values) t = FormatMessage(t, v);
        return t;
    }
    case kBurnNoTestWrite:
        return MessageText(msg::kBurnNoTestWrite,
                           "DVD+R and DVD+RW discs cannot be test-written (a drive would record for real); nothing "
                           "was written");
    case kBurnVerifyFailed:
        return FormatMessage(MessageText(text::kVerifyMismatch, "The disc differs from the image at LBA %s"),
                             std::to_string(job.mismatchLba));
    case kNotImage:
        if (job.imageSessions > 1)
            return FormatMessage(MessageText(text::kSessions, "The image holds %s sessions; a session-at-once burn "
                                                              "writes one session, so nothing was written"),
                                 std::to_string(job.imageSessions));
        break;
    default: break;
    }
    return MessageText(ResultMessageNumber(job.result), ResultMessageText(job.result).c_str());
}

std::vector<std::uint8_t> BuildBurnCueSheet(const std::vector<CueSheetTrack>& tracks, std::uint32_t discSectors) {
    std::vector<std::uint8_t> sheet;
    if (tracks.empty()) return sheet;
    auto entry = [&](std::uint8_t ctlAdr, std::uint8_t track, std::uint8_t index, std::uint8_t form,
                     std::uint32_t frames) {
        std::array<std::uint8_t, 4> msf{};
        drive::cdcLBAToMSF(msf, frames);
        sheet.insert(sheet.end(), {ctlAdr, track, index, form, 0, msf[1], msf[2], msf[3]});
    };
    const bool audioFirst = tracks.front().audio;
    entry(audioFirst ? 0x01 : 0x41, 0, 0, audioFirst ? 0x01 : 0x14, 0);  // lead-in
    const std::size_t count = std::min(tracks.size(), kMaxCueTracks);
    for (std::size_t i = 0; i < count; ++i) {
        const CueSheetTrack& t = tracks[i];
        const auto ctl = static_cast<std::uint8_t>((t.audio ? 0x01 : 0x41) | (t.flags & 0xF0));
        const std::uint8_t form = t.audio ? 0x00 : t.mode2 ? 0x31 : 0x11;  // raw 2352-byte sectors
        const auto number = static_cast<std::uint8_t>(i + 1);
        entry(ctl, number, 0, form, i == 0 ? 0 : t.index0 + kPregapFrames);
        entry(ctl, number, 1, form, t.index1 + kPregapFrames);
    }
    entry(0x01, 0xAA, 1, 0x01, discSectors + kPregapFrames);  // lead-out
    return sheet;
}

}  // namespace orv::jobs
