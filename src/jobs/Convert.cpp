#include "jobs/Convert.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <system_error>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "containers/CueSheet.h"
#include "containers/ImageFactory.h"
#include "containers/VeltoCUEFile.h"
#include "containers/RawSector.h"
#include "isodoc/ResultCodes.h"
#include "platform/HostDir.h"
#include "platform/HostFolder.h"
#include "jobs/PendingOutput.h"

namespace orv::jobs {

using containers::kLogicalSectorSize;
using containers::kRawSectorSize;
using platform::HostFile;
using platform::HostFolder;

namespace {

constexpr std::uint32_t kNotFound = code(Result::NotImage);         // 2
constexpr std::uint32_t kNotIso = code(Result::TooSmall);           // 4
constexpr std::uint32_t kReadFailed = code(Result::ReadFailed);     // 5
constexpr std::uint32_t kNoVolume = code(Result::NoContainer);      // 26
constexpr std::uint32_t kWriteFailed = code(Result::CantWriteImage);  // 31
constexpr std::uint32_t kCancelled = code(Result::Failed);
constexpr std::uint32_t kNotImageFile = code(Result::NotImageFile);
constexpr std::size_t kDescriptorScan = kRawSectorSize - 6;  // k from 0 to 2345

// Notes which output failed and why for the message; gives `rc`.
std::uint32_t outputFailed(ConvertJob& job, const std::string& path, int error, std::uint32_t rc) {
    job.failedPath = path;
    job.hostError = error;
    return rc;
}

// Delivers up to `bytes` logical bytes; returns how many arrived.
using SectorSource = std::function<std::size_t(std::uint8_t* buffer, std::size_t bytes)>;

bool cancelled(const ConvertJob& job) { return job.cancel.load(std::memory_order_relaxed) != 0; }

void report(ConvertJob& job, std::uint64_t position, std::uint64_t maximum) {
    if (job.progress) job.progress(job.progressContext, position, maximum);
}

// Builds the raw Mode 1 sectors of a chunk whose first sector has the
// index `first`.
void encodeChunk(const std::uint8_t* data, std::uint8_t* raw, std::uint64_t first, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint8_t* s = raw + std::size_t(i) * kRawSectorSize;
        std::memcpy(s + containers::kMode1HeaderSize, data + std::size_t(i) * kLogicalSectorSize, kLogicalSectorSize);
    }
    containers::EncodeSectors(raw, count, static_cast<std::uint32_t>(first), containers::SectorMode::Mode1);
}

// Copies `logicalSize` bytes of logical sectors from `source` to `out`,
// padding the last sector with zeros, either as they are or as raw Mode 1
// sectors addressed from 00:02:00. A source that ends early gives
// `shortReadCode`.
std::uint32_t copySectors(ConvertJob& job, const SectorSource& source, std::uint64_t logicalSize, bool raw,
                          HostFile& out, std::uint32_t shortReadCode) {
    const std::uint64_t sectors = (logicalSize + kLogicalSectorSize - 1) / kLogicalSectorSize;
    std::vector<std::uint8_t> data(kConvertChunkSectors * kLogicalSectorSize);
    std::vector<std::uint8_t> rawBuf(raw ? kConvertChunkSectors * kRawSectorSize : 0);
    report(job, 0, sectors);
    for (std::uint64_t done = 0; done < sectors;) {
        if (cancelled(job)) return kCancelled;
        auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors - done, kConvertChunkSectors));
        std::size_t want = std::min<std::uint64_t>(std::uint64_t(count) * kLogicalSectorSize,
                                                   logicalSize - done * kLogicalSectorSize);
        if (source(data.data(), want) != want) return shortReadCode;
        std::fill(data.begin() + static_cast<std::ptrdiff_t>(want), data.end(), 0);
        const std::uint8_t* block = data.data();
        std::size_t blockBytes = std::size_t(count) * kLogicalSectorSize;
        if (raw) {
            encodeChunk(data.data(), rawBuf.data(), done, count);
            block = rawBuf.data();
            blockBytes = std::size_t(count) * kRawSectorSize;
        }
        if (out.write(block, blockBytes) != blockBytes) return outputFailed(job, job.output, errno, kWriteFailed);
        done += count;
        report(job, done, sectors);
    }
    return 0;
}

// Writes the BIN's cue sheet (under a part name) and puts both files in
// place so that an old cue sheet never stands beside the new BIN: one that
// reads otherwise is moved aside before the BIN takes its name (and comes
// back when it cannot), and the new cue sheet takes its name last. A signal
// in between leaves the BIN without a cue sheet, never with a wrong one.
std::uint32_t commitBinAndCue(ConvertJob& job, PendingOutput& bin, const containers::VeltoCUEFile* disc = nullptr) {
    std::string cuePath = CueSheetPathFor(job.output);
    std::string text = disc ? containers::FormatTrackCueSheet(CueSheetBinName(job.output, cuePath), disc->Tracks(),
                                                              disc->DiscText())
                            : containers::FormatCueSheet(containers::CueProducer::ConvertToBin,
                                                         CueSheetBinName(job.output, cuePath), {});
    PendingOutput cue;
    if (!cue.create(cuePath)) return outputFailed(job, cuePath, cue.error(), kNotFound);
    if (cue.file().write(text.data(), text.size()) != text.size() || !cue.close()) return kWriteFailed;
    if (!bin.close()) return kWriteFailed;
    if (!cue.setAsideUnlike(text)) return kNotFound;
    if (!bin.commit()) return kNotFound;  // the cue's discard puts the old sheet back
    if (!cue.commit()) {
        bin.removeCommitted();
        cue.endAside(false);  // its BIN is gone
        return kNotFound;
    }
    cue.endAside(false);
    job.cuePath = cuePath;
    return 0;
}

// A BIN output whose cue sheet would take its own name.
bool cueWouldReplaceBin(const ConvertJob& job) { return CueSheetPathFor(job.output) == job.output; }

std::uint32_t finish(ConvertJob& job, PendingOutput& out, bool withCue) {
    if (cancelled(job)) return kCancelled;
    if (withCue) return commitBinAndCue(job, out);
    if (!out.close()) return kWriteFailed;
    return out.commit() ? 0 : kNotFound;
}

// Turns the logical sectors of a plain image into raw Mode 1 sectors with
// a worker a core (at most four, the calling thread among them). Each
// worker takes the next chunk, reads its user data straight into place in
// the raw sectors, encodes them and writes them where they belong, so the
// chunk is still in the cache for each step and one core reads or writes
// while the other encodes. Progress is reported by whichever worker
// finishes a chunk, one at a time, and always before that worker takes
// another chunk.
std::uint32_t plainToRaw(ConvertJob& job, HostFile& src, std::uint64_t sectors, HostFile& out,
                         std::uint32_t shortReadCode) {
    const std::uint64_t chunks = (sectors + kConvertChunkSectors - 1) / kConvertChunkSectors;
    std::atomic<std::uint64_t> nextChunk {0};
    std::atomic<std::uint32_t> failure {0};
    std::mutex reporting;
    std::uint64_t done = 0;  // guarded by `reporting`
    auto fail = [&](std::uint32_t rc) {
        std::uint32_t none = 0;
        failure.compare_exchange_strong(none, rc);  // the first failure is the one reported
    };
    const unsigned cores = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    const auto workers = static_cast<unsigned>(std::clamp<std::uint64_t>(chunks, 1, cores));
    // Buffers first, on this thread: running short of memory fails here,
    // before any worker has started.
    std::vector<std::vector<std::uint8_t>> buffers(workers);
    for (auto& b : buffers) b.resize(std::size_t(kConvertChunkSectors) * kRawSectorSize);
    auto work = [&](std::vector<std::uint8_t>& raw) {
        for (;;) {
            if (failure.load(std::memory_order_relaxed)) return;
            if (cancelled(job)) return fail(kCancelled);
            const std::uint64_t chunk = nextChunk.fetch_add(1);
            if (chunk >= chunks) return;
            const std::uint64_t first = chunk * kConvertChunkSectors;
            const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors - first, kConvertChunkSectors));
            const std::size_t dataBytes = std::size_t(count) * kLogicalSectorSize;
            if (src.readScatterAt(first * kLogicalSectorSize, raw.data() + containers::kMode1HeaderSize,
                                  kLogicalSectorSize, kRawSectorSize, count) != dataBytes)
                return fail(shortReadCode);
            for (std::uint32_t i = 0; i < count; ++i) {
                std::uint8_t* sector = raw.data() + std::size_t(i) * kRawSectorSize;
                containers::WriteSectorHeader(sector, static_cast<std::uint32_t>(first + i), containers::SectorMode::Mode1);
                containers::EncodeSector(sector, containers::SectorMode::Mode1);
            }
            const std::size_t rawBytes = std::size_t(count) * kRawSectorSize;
            if (out.writeAt(first * kRawSectorSize, raw.data(), rawBytes) != rawBytes) {
                const int error = errno;
                std::lock_guard<std::mutex> lock(reporting);
                if (!failure.load()) outputFailed(job, job.output, error, 0);
                return fail(kWriteFailed);
            }
            std::lock_guard<std::mutex> lock(reporting);
            done += count;
            report(job, done, sectors);
        }
    };
    report(job, 0, sectors);
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < workers; ++i) {
        try {
            helpers.emplace_back(work, std::ref(buffers[i]));
        } catch (const std::system_error&) {
            break;  // fewer workers still finish the job
        }
    }
    work(buffers[0]);
    for (std::thread& t : helpers) t.join();
    return failure.load();
}

std::uint32_t isoToBin(ConvertJob& job) {
    auto src = platform::OpenHostImageFile(job.source, "rb");
    if (!src) return kNotFound;
    const std::uint64_t length = src->length();
    if (length == UINT64_MAX || length % kLogicalSectorSize != 0 || length <= containers::kSystemAreaSize)
        return kNotIso;
    std::uint8_t id[6];
    if (src->readAt(containers::kSystemAreaSize, id, 6) != 6 || id[0] != 1 || std::memcmp(id + 1, "CD001", 5) != 0)
        return kNotIso;
    PendingOutput out;
    if (!out.create(job.output)) return outputFailed(job, job.output, out.error(), kNotFound);
    if (std::uint32_t rc = plainToRaw(job, *src, length / kLogicalSectorSize, out.file(), kNotIso)) return rc;
    return finish(job, out, true);
}

// The file position of the primary volume descriptor's data: the first
// "CD001" in consecutive raw blocks decides. kNoDescriptor when there is none.
constexpr std::uint64_t kNoDescriptor = UINT64_MAX;

std::uint64_t findDescriptorData(HostFile& src) {
    std::vector<std::uint8_t> block(kRawSectorSize);
    for (std::uint64_t pos = 0;; pos += kRawSectorSize) {
        if (src.readAt(pos, block.data(), kRawSectorSize) != kRawSectorSize) return kNoDescriptor;
        for (std::size_t k = 0; k < kDescriptorScan; ++k) {
            if (std::memcmp(&block[k + 1], "CD001", 5) != 0) continue;
            return block[k] == 1 ? pos + k : kNoDescriptor;
        }
    }
}

std::uint32_t binToIso(ConvertJob& job) {
    auto src = platform::OpenHostImageFile(job.source, "rb");
    if (!src) return kNotFound;
    const std::uint64_t length = src->length();
    const std::uint64_t origin = findDescriptorData(*src);
    if (origin == kNoDescriptor) return kNoVolume;
    // A cut raw image: its last sector would be lost without a word.
    if (length % kRawSectorSize != 0) return kNotFound;
    const std::uint64_t sectors = length < origin + kLogicalSectorSize
                                      ? 0 : (length - origin - kLogicalSectorSize) / kRawSectorSize + 1;
    PendingOutput out;
    if (!out.create(job.output)) return outputFailed(job, job.output, out.error(), kNotFound);
    // The system area: the 16 sectors before the descriptor, as far as the
    // BIN holds them (a hybrid image keeps its boot record), else zeros.
    std::vector<std::uint8_t> system(containers::kSystemAreaSize, 0);
    constexpr std::uint64_t kSystemSectors = containers::kSystemAreaSize / kLogicalSectorSize;
    for (std::uint64_t i = 0; i < kSystemSectors; ++i) {
        const std::uint64_t back = (kSystemSectors - i) * kRawSectorSize;
        if (back > origin) continue;
        if (src->readAt(origin - back, &system[i * kLogicalSectorSize], kLogicalSectorSize) != kLogicalSectorSize)
            return kReadFailed;
    }
    if (out.file().write(system.data(), system.size()) != system.size()) return kWriteFailed;
    std::vector<std::uint8_t> raw(kConvertChunkSectors * kRawSectorSize);
    std::uint64_t next = 0;  // sector of the source to take next
    SectorSource read = [&](std::uint8_t* b, std::size_t n) -> std::size_t {
        std::size_t count = n / kLogicalSectorSize;
        std::size_t span = (count - 1) * kRawSectorSize + kLogicalSectorSize;
        if (src->readAt(origin + next * kRawSectorSize, raw.data(), span) != span) return 0;
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(b + i * kLogicalSectorSize, &raw[i * kRawSectorSize], kLogicalSectorSize);
        next += count;
        return n;
    };
    if (std::uint32_t rc = copySectors(job, read, sectors * kLogicalSectorSize, false, out.file(), kReadFailed))
        return rc;
    return finish(job, out, false);
}

// Every sector of a disc of tracks as stored on the disc, into a BIN whose
// cue sheet lists every track: audio tracks and later sessions come along.
std::uint32_t tracksToBin(ConvertJob& job, containers::VeltoCUEFile& disc) {
    PendingOutput out;
    if (!out.create(job.output)) return outputFailed(job, job.output, out.error(), kNotFound);
    const std::uint64_t sectors = disc.TotalSectors();
    std::vector<std::uint8_t> raw(std::size_t(kConvertChunkSectors) * kRawSectorSize);
    report(job, 0, sectors);
    for (std::uint64_t done = 0; done < sectors;) {
        if (cancelled(job)) return kCancelled;
        const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(sectors - done, kConvertChunkSectors));
        for (std::uint32_t i = 0; i < count; ++i)
            if (!disc.ReadRawSector(static_cast<std::uint32_t>(done + i), raw.data() + std::size_t(i) * kRawSectorSize))
                return kReadFailed;
        const std::size_t bytes = std::size_t(count) * kRawSectorSize;
        if (out.file().write(raw.data(), bytes) != bytes) return outputFailed(job, job.output, errno, kWriteFailed);
        done += count;
        report(job, done, sectors);
    }
    if (cancelled(job)) return kCancelled;
    return commitBinAndCue(job, out, &disc);
}

std::uint32_t anyToImage(ConvertJob& job, bool raw) {
    std::unique_ptr<containers::VeltoFile> image = containers::CreateImageFile(job.source, false);
    if (!image) return kNoVolume;
    auto* disc = raw ? dynamic_cast<containers::VeltoCUEFile*>(image.get()) : nullptr;
    if (disc) disc->openWithoutVolume = true;
    // Read only: converting never writes the source.
    if (!image->Open(job.source, "rb")) return kNotFound;
    if (disc) return tracksToBin(job, *disc);
    if (image->Seek(0, 2) != 0) return kNotFound;
    const std::uint64_t size = image->Tell();
    if (image->Seek(0, 0) != 0) return kNotFound;
    PendingOutput out;
    if (!out.create(job.output)) return outputFailed(job, job.output, out.error(), kNotFound);
    SectorSource read = [&](std::uint8_t* b, std::size_t n) -> std::size_t {
        return image->Read(b, static_cast<std::uint32_t>(n));
    };
    if (std::uint32_t rc = copySectors(job, read, size, raw, out.file(), kReadFailed)) return rc;
    return finish(job, out, raw);
}

}  // namespace

std::string CueSheetPathFor(const std::string& binPath) {
    std::size_t slash = binPath.rfind('/');
    std::size_t dot = binPath.rfind('.');
    // Only a dot of the file name counts, never one of a folder.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return binPath.substr(0, dot + 1) + "cue";
    return binPath + "cue";
}

std::string CueSheetBinName(const std::string& binPath, const std::string& cuePath) {
    if (platform::HostDirName(binPath) == platform::HostDirName(cuePath)) return platform::HostBaseName(binPath);
    return binPath;
}

std::uint32_t RunConversion(ConvertJob& job) {
    job.result = 1;
    job.cuePath.clear();
    job.failedPath.clear();
    job.hostError = 0;
    std::uint32_t rc = kNotFound;
    const bool binOutput = job.kind == ConvertKind::IsoToBin || job.kind == ConvertKind::AnyToBin;
    if (binOutput && cueWouldReplaceBin(job)) return job.result = rc;
    // A FIFO would block and /dev/zero never end: told before anything opens.
    if (platform::HostIsNonImageFile(job.source)) return job.result = kNotImageFile;
    try {
        switch (job.kind) {
            case ConvertKind::IsoToBin: rc = isoToBin(job); break;
            case ConvertKind::BinToIso: rc = binToIso(job); break;
            case ConvertKind::AnyToIso: rc = anyToImage(job, false); break;
            case ConvertKind::AnyToBin: rc = anyToImage(job, true); break;
        }
    } catch (const std::bad_alloc&) {
        rc = code(Result::NoMemory);  // the part files went with the unwinding
    }
    job.result = rc;
    return rc;
}

}  // namespace orv::jobs
