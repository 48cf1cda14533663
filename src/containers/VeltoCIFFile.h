#pragma once

#include "containers/MappedFile.h"

namespace orv::containers {

// The generic container: finds the ISO 9660 volume in any file by its
// descriptors. The primary descriptor gives the data origin, the next
// descriptor signature the sector stride (at most 2352).
class VeltoCIFFile : public MappedFile {
public:
    static constexpr std::uint64_t kScanLimit = 4 << 20;  // the descriptors must start in the first 4 MiB
    static constexpr std::uint32_t kMaxStride = 2352;

    VeltoCIFFile() : MappedFile(0, 2048) {}
    ~VeltoCIFFile() override { Close(); }

    bool Open(const std::string& fileName, std::string_view mode) override;
    bool Create(const std::string& fileName) override;
    bool Close() override;
    const char* ClassName() const override { return "VeltoCIFFile"; }

    bool written = false;

protected:
    void onWrite() override { written = true; }
};

}  // namespace orv::containers
