#pragma once

#include "containers/MappedFile.h"
#include "containers/RawSector.h"

#include <vector>

namespace orv::containers {

// A host file of raw 2352-byte sectors. Written images are completed on
// Close: padded to a whole sector and every sector given sync, address,
// EDC and ECC. Sectors written whole at a sector boundary are encoded on
// the way out, so Close only has to finish the others.
class VeltoBINFile : public MappedFile {
public:
    static constexpr std::uint32_t kMode1Origin = 16 * 2352 + 16;       // 37,648
    static constexpr std::uint32_t kMode2Form1Origin = 16 * 2352 + 24;  // 37,656

    VeltoBINFile() : MappedFile(kMode2Form1Origin, 2352) {}
    ~VeltoBINFile() override { Close(); }

    bool Open(const std::string& fileName, std::string_view mode) override;
    bool Create(const std::string& fileName) override;
    bool Close() override;
    std::uint32_t Write(const void* buffer, std::uint32_t count) override;
    const char* ClassName() const override { return "VeltoBINFile"; }

    bool written = false;

protected:
    void onWrite() override { written = true; }

private:
    // Mode 1 or Mode 2 Form 1 from the data origin; false for other layouts.
    bool rawMode(SectorMode& mode) const;
    void markEncoded(std::uint64_t sector, std::uint64_t count, bool encoded);

    // Host sectors whose bytes are final: written whole and encoded since
    // they were last touched. Everything else is encoded on Close.
    std::vector<bool> m_encoded;
    std::vector<std::uint8_t> m_stage;
};

// Rewrites every 2352-byte sector of a raw image in place with sync, BCD
// address (from 00:02:00), mode, subheader (Mode 2 Form 1), EDC and P/Q
// parity around the user data already there. The host length must be a
// whole number of sectors. Sectors marked in `skip` (by index) are final
// already and left alone. False on a read or write failure.
bool FinalizeRawSectors(platform::HostFile& host, SectorMode mode, const std::vector<bool>* skip = nullptr);

}  // namespace orv::containers
