#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diskimage/VeltoDIControl.h"
#include "diskimage/VeltoFATMemMgr.h"

namespace orv::diskimage {

// The BPB fields in their on-disk order.
struct FatBpb {
    std::uint16_t bytesPerSector = 0;
    std::uint8_t sectorsPerCluster = 0;
    std::uint16_t reservedSectors = 0;
    std::uint8_t fatCount = 0;
    std::uint16_t rootEntries = 0;
    std::uint16_t totalSectors16 = 0;
    std::uint8_t media = 0;
    std::uint16_t sectorsPerFat = 0;
    std::uint16_t sectorsPerTrack = 0;
    std::uint16_t heads = 0;
    std::uint32_t hiddenSectors = 0;
    std::uint32_t totalSectors32 = 0;
};

// A FAT12/FAT16 disk image document.
class VeltoFATControl : public VeltoDIControl {
public:
    VeltoFATControl();
    ~VeltoFATControl() override;

    Result NewImage(int formatIndex) override;
    Result Open(const std::string& fileName) override;
    Result SaveAs(const std::string& fileName, DISaveCallback callback, void* arg) override;
    Result Save(DISaveCallback callback, void* arg) override;
    void Reset() override;
    Result GetSpace(std::uint64_t& used, std::uint64_t& total) const override;

    // Sets the volume label and shows it as the root's name.
    void SetLabel(const std::string& text);

    bool ValidCluster(std::uint32_t x) const { return x >= 2 && x <= clusterCount + 1; }
    std::uint64_t ClusterOffset(std::uint32_t x) const {
        return dataOffset + static_cast<std::uint64_t>(x - 2) * clusterBytes;
    }
    // Follows a chain with the checks of every chain walk; `out` gets its
    // clusters. maxClusters bounds the walk (0: the whole chain).
    Result ChainClusters(std::uint32_t start, std::vector<std::uint32_t>& out, std::uint32_t maxClusters = 0) const;
    // Open-time ownership of clusters, so loops and crossed chains are refused.
    Result ClaimChain(std::uint32_t start, std::vector<std::uint32_t>* clusters);
    bool Loading() const { return m_loading; }

    std::array<std::uint8_t, 62> bootBytes{};
    FatBpb bpb;
    std::uint32_t sectorSize = 512;
    std::uint32_t clusterBytes = 512;
    std::uint32_t clusterCount = 1;
    std::uint32_t dataOffset = 0, rootOffset = 0, rootBytes = 0;
    std::uint32_t fatBits = 12;
    std::uint8_t sectorShift = 0, clusterShift = 0;
    std::int32_t labelSlot = -1;
    std::uint32_t chainEnd = 0xFF0;
    std::unique_ptr<VeltoFATMemMgr> allocator;
    // Where NewImage creates its files (the program's temporary folder).
    std::string tempFolder;

private:
    Result checkBoot();
    Result readFats(std::vector<std::uint8_t>& firstFat);
    void findLabel();
    Result loadRoot();
    Result writeAll(VeltoDIOuputControl& out);
    Result writeLabel(VeltoDIOuputControl& out);
    std::uint32_t fatCopyOffset(std::uint32_t i) const {
        return (bpb.reservedSectors + i * bpb.sectorsPerFat) * sectorSize;
    }

    std::vector<std::uint8_t> m_claimed;  // one byte per cluster while loading
    bool m_loading = false;
};

}  // namespace orv::diskimage
