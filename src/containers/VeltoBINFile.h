#pragma once

#include "containers/MappedFile.h"
#include "containers/RawSector.h"

namespace orv::containers {

// A host file of raw 2352-byte sectors. Written images are completed on
// Close: padded to a whole sector and every sector given sync, address,
// EDC and ECC.
class VeltoBINFile : public MappedFile {
public:
    static constexpr std::uint32_t kMode1Origin = 16 * 2352 + 16;       // 37,648
    static constexpr std::uint32_t kMode2Form1Origin = 16 * 2352 + 24;  // 37,656

    VeltoBINFile() : MappedFile(kMode2Form1Origin, 2352) {}
    ~VeltoBINFile() override { Close(); }

    bool Open(const std::string& fileName, std::string_view mode) override;
    bool Create(const std::string& fileName) override;
    bool Close() override;
    const char* ClassName() const override { return "VeltoBINFile"; }

    bool written = false;

protected:
    void onWrite() override { written = true; }
};

// Rewrites every 2352-byte sector of a raw image in place with sync, BCD
// address (from 00:02:00), mode, subheader (Mode 2 Form 1), EDC and P/Q
// parity around the user data already there. The host length must be a
// whole number of sectors. False on a read or write failure.
bool FinalizeRawSectors(platform::HostFile& host, SectorMode mode);

}  // namespace orv::containers
