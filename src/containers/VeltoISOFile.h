#pragma once

#include "containers/MappedFile.h"

namespace orv::containers {

// A host file of 2048-byte sectors, possibly behind a header of any kind.
class VeltoISOFile : public MappedFile {
public:
    VeltoISOFile() : MappedFile(static_cast<std::uint32_t>(kSystemAreaSize), 2048) { m_isoLayout = true; }
    ~VeltoISOFile() override { Close(); }

    bool Open(const std::string& fileName, std::string_view mode) override;
    bool Create(const std::string& fileName) override;
    const char* ClassName() const override { return "VeltoISOFile"; }

    static constexpr std::uint64_t kScanLimit = 1 << 20;  // the PVD must start in the first 1 MiB
};

}  // namespace orv::containers
