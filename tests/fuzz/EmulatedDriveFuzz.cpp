// Input split at its first NUL into emulated drive specs
// ("KIND[:IMAGE][,save=FILE][,capacity=FRAMES]", ";" between them) and the
// image the drive holds. The spec's IMAGE and FILE are replaced by private files of the
// same extension; the drive answers a few commands through the layer and
// saves its disc when it goes away.
#include <vector>

#include "FuzzInput.h"
#include "drive/Cdc.h"
#include "drive/emulated/EmulatedSetup.h"
#include "platform/HostFile.h"

namespace {

using namespace orv::drive;

// Where a spec names a file: one of ours, keeping the extension that
// decides how the file is read or written.
std::string privateFile(const std::string& named, const char* stem) {
    for (const char* ext : {".bin", ".cue", ".img"}) {
        const std::string e(ext);
        if (named.size() >= e.size() && named.compare(named.size() - e.size(), e.size(), e) == 0)
            return orv::platform::JoinHostPath(FuzzFolder(), stem + e);
    }
    return orv::platform::JoinHostPath(FuzzFolder(), std::string(stem) + ".iso");
}

void commands(_CDC_HANDLE1& h, const std::uint8_t* data, std::size_t size) {
    std::uint8_t ready = 0;
    cdcTestUnitReady(&h, ready);
    _CDC_DISC_INFO disc;
    cdcReadDiscInfo(&h, disc);
    std::uint8_t first = 1, last = 0;
    std::vector<_CDC_TOC_DESC> toc;
    cdcReadTOC(&h, first, last, toc);
    std::uint32_t lastLba = 0, blockLength = 0;
    cdcReadCapacity(&h, lastLba, blockLength);
    _CDC_TRACK_INFO track;
    track.track = 1;
    cdcReadTrackInfo(&h, track);
    std::vector<_CDC_DEVICE_PROFILE> profiles;
    std::uint16_t current = 0;
    cdcGetConfiguration(&h, profiles, current);
    std::vector<_CDC_FORMAT_CAPACITY_DESCRIPTOR> capacities;
    cdcReadFormatCapacities(&h, capacities);
    // A few blocks where the input's first bytes point, and the last one.
    std::vector<std::uint8_t> buffer(4 * 2352);
    const std::int32_t lba = size ? data[0] % 40 : 16;
    std::uint8_t mode = 0;
    cdcReadHeader(&h, lba, mode);
    cdcRead10(&h, lba, 2, buffer.data(), 2 * 2048);
    cdcReadCD(&h, lba, 2, buffer.data(), 2 * 2352);
    cdcRead10(&h, static_cast<std::int32_t>(lastLba), 1, buffer.data(), 2048);
    if (ready == 0 && size > 1 && (data[1] & 1)) cdcWrite10(&h, lba, 1, buffer.data(), 2048);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FuzzParts parts = SplitFuzzInput(data, size);
    // The text as ORVANTA_EMULATED_DRIVES lists specs: the first that parses.
    emulated::EmulatedSpec spec;
    std::string error;
    bool parsed = false;
    for (const std::string& piece : cdcSplitEmulatedSpecs(parts.text))
        if (!parsed) parsed = emulated::ParseEmulatedSpec(piece, spec, error);
    if (!parsed) return 0;
    if (!spec.image.empty()) {
        spec.image = privateFile(spec.image, "disc");
        // A cue sheet of the input could name any file of the host: the
        // image is never read as one.
        if (spec.image.ends_with(".cue")) spec.image.replace(spec.image.size() - 4, 4, ".iso");
        if (auto f = orv::platform::OpenHostFile(spec.image, "wb")) f->write(parts.bytes, parts.byteCount);
    }
    if (!spec.save.empty()) spec.save = privateFile(spec.save, "saved");
    auto drive = emulated::MakeEmulatedDrive(spec, error);
    if (!drive) return 0;
    {
        _CDC_HANDLE1 h;
        h.kind = kCdcKindEmulated;
        h.transport = std::make_unique<emulated::EmulatedTransport>(drive, spec.save);
        commands(h, parts.bytes, parts.byteCount);
    }
    emulated::TakeEmulatedSaveProblems();
    for (const char* stem : {"disc", "saved"})
        for (const char* ext : {".iso", ".bin", ".cue", ".img"})
            orv::platform::HostRemoveFile(orv::platform::JoinHostPath(FuzzFolder(), std::string(stem) + ext));
    return 0;
}
