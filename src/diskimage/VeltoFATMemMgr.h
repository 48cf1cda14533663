#pragma once

#include <cstdint>
#include <vector>

namespace orv::diskimage {

// The in-memory FAT of an open image and the free-cluster bookkeeping over
// it. Entries 0..entryCount-1 are managed; higher ones are never handed out.
class VeltoFATMemMgr {
public:
    // fat: the whole first FAT copy as read; fatLength: bytes managed and
    // written back ((N * bits) / 8).
    VeltoFATMemMgr(std::vector<std::uint8_t> fat, std::uint32_t fatLength, std::uint32_t bits,
                   std::uint32_t clusterBytes);

    // FAT entry n, or 0xFFFFFFFF when n lies beyond the FAT buffer.
    std::uint32_t Get(std::uint32_t n) const;
    void Set(std::uint32_t n, std::uint32_t value);

    // First cluster of a new chain of n clusters, or -1.
    std::int64_t Allocate(std::uint32_t n);
    std::int64_t AllocateBytes(std::uint64_t bytes);
    // Allocates for `bytes` and links the new chain after the chain at `start`.
    std::int64_t AppendClusters(std::uint32_t start, std::uint64_t bytes);
    void FreeChain(std::uint32_t first);
    // Cuts the chain at `start` after `keep` clusters (keep >= 1), freeing the rest.
    void TruncateChain(std::uint32_t start, std::uint32_t keep);
    // Lowest free managed entry above p, or -1.
    std::int64_t NextFree(std::int64_t p) const;

    bool IsEnd(std::uint32_t value) const { return value >= m_chainEnd; }
    std::uint32_t EndValue() const { return bits == 12 ? 0xFFF : 0xFFFF; }
    const std::vector<std::uint8_t>& Bytes() const { return fat; }

    std::uint32_t bits;
    std::vector<std::uint8_t> fat;
    std::uint32_t fatLength;
    std::uint32_t clusterBytes;
    std::uint32_t clusterShift = 0;
    std::uint32_t entryCount;
    std::vector<std::uint8_t> usedMap;
    std::uint32_t freeCount = 0;
    std::int64_t firstFree = -1;

private:
    void markUsed(std::uint32_t n, bool used);
    std::uint32_t m_chainEnd;
};

}  // namespace orv::diskimage
