/*
 * Copies a whole diskette into an image file, or an image file onto a diskette, one 512-byte
 * sector at a time. Both directions first call openDrive, which opens the device and accepts only
 * a medium whose byte size FloppyMediumSize recognises. Each copy loop checks the job's cancel
 * flag before a sector and reports progress after it. ReadFloppy removes the image file on any
 * failure. WriteFloppy refuses an image whose length differs from the medium's.
 */
#include "writer/Floppy.h"

#include <vector>

#include "isodoc/ResultCodes.h"
#include "platform/HostFile.h"

namespace orv::writer {

static constexpr std::size_t kSector = 512;

std::uint64_t FloppyMediumSize(std::uint64_t bytes) {
    // Only the exact byte sizes of the three formats pass; e.g. 1474560 is 2880 sectors of 512 and
    // is returned as is, while 1474561 gives 0.
    return bytes == 1228800 || bytes == 1474560 || bytes == 2949120 ? bytes : 0;
}

// Opens the drive and tells its medium's size.
static std::uint32_t openDrive(const FloppyJob& job, bool write, std::unique_ptr<platform::HostFile>& drive,
                               std::uint64_t& size) {
    bool noMedium = false;
    drive = platform::OpenHostDevice(job.device, write, &noMedium);
    // noMedium lets the device layer tell an empty drive apart from a device that cannot be opened
    // at all.
    if (!drive) return noMedium ? code(Result::NoDisk) : code(Result::Failed);
    std::uint64_t bytes = platform::HostDeviceSize(*drive);
    // A size of 0 or UINT64_MAX counts as no disk rather than as an unknown format.
    if (bytes == 0 || bytes == UINT64_MAX) return code(Result::NoDisk);
    size = FloppyMediumSize(bytes);
    return size ? 0 : code(Result::InvalidDiskFormat);
}

// A null cancel pointer means the job cannot be cancelled.
static bool cancelled(const FloppyJob& job) { return job.cancel && job.cancel->load(); }

std::uint32_t ReadFloppy(const FloppyJob& job) {
    std::unique_ptr<platform::HostFile> drive;
    std::uint64_t size = 0;
    if (std::uint32_t rc = openDrive(job, false, drive, size)) return rc;
    auto out = platform::OpenHostFile(job.imageFile, "wb");
    // 28 is the code the header gives for an image file that cannot be made.
    if (!out) return 28;
    std::uint8_t sector[kSector];
    std::uint32_t rc = 0;
    // Every accepted size is a multiple of 512, so each pass moves a whole sector; the loop stops
    // at the first nonzero code.
    for (std::uint64_t at = 0; at < size && rc == 0; at += kSector) {
        if (cancelled(job)) rc = code(Result::Failed);
        else if (drive->readAt(at, sector, kSector) != kSector) rc = code(Result::ReadFailed);
        else if (out->writeAt(at, sector, kSector) != kSector) rc = 28;
        // done counts bytes, e.g. after the sector at 0 it is 512 of 1474560.
        if (rc == 0 && job.progress) job.progress(job.context, at + kSector, size);
    }
    if (rc == 0 && !out->close()) rc = 28;
    // A partial image is not a boot floppy.
    if (rc) platform::HostRemoveFile(job.imageFile);
    return rc;
}

std::uint32_t WriteFloppy(const FloppyJob& job) {
    auto in = platform::OpenHostFile(job.imageFile, "rb");
    if (!in) return code(Result::CantLoadFile);
    std::unique_ptr<platform::HostFile> drive;
    std::uint64_t size = 0;
    if (std::uint32_t rc = openDrive(job, true, drive, size)) return rc;
    // The size is checked before any sector is written, so a mismatched image leaves the diskette
    // untouched.
    if (in->length() != size) return code(Result::InvalidDiskFormat);
    std::uint8_t sector[kSector];
    for (std::uint64_t at = 0; at < size; at += kSector) {
        if (cancelled(job)) return code(Result::Failed);
        if (in->readAt(at, sector, kSector) != kSector) return code(Result::ReadFailed);
        if (drive->writeAt(at, sector, kSector) != kSector) return code(Result::Failed);
        if (job.progress) job.progress(job.context, at + kSector, size);
    }
    // Regular files standing in for a drive cannot always be synced; a
    // failed close of a real drive is what matters.
    drive->sync();
    return drive->close() ? 0 : code(Result::Failed);
}

}  // namespace orv::writer
