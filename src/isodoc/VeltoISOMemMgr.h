#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "isodoc/NodePool.h"

namespace orv::isodoc {

// One allocated run of sectors. Stable in memory while it is in use, so
// nodes may hold a pointer to it; shared extents count their owners.
struct AllocBlock {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint32_t references = 0;
};

// The sector space of one image: which sectors are taken and which are
// free. Free runs are kept by address and by size, so claiming the
// extents of a loaded image and finding room stay logarithmic.
// Every operation takes the lock: directories deleted in the background
// give their sectors back from another thread.
class VeltoISOMemMgr {
public:
    static constexpr std::uint32_t kDefaultCapacity = 52429500;

    explicit VeltoISOMemMgr(std::uint32_t capacity = kDefaultCapacity) : m_capacity(capacity) { Reset(); }

    // One free run over every sector.
    void Reset();
    // No runs at all.
    void Clear();

    // Claims `count` sectors at `start` (cut at the end of the free run
    // holding it). A start inside a used run adds a reference to that run
    // unless mustBeFree. Codes: 0, or 16 when nothing can be claimed.
    std::uint32_t AllocateAt(AllocBlock** outBlock, std::uint32_t start, std::uint32_t count, bool mustBeFree);
    std::uint32_t AllocateAtBytes(AllocBlock** outBlock, std::uint32_t start, std::uint64_t bytes);
    // Claims `count` sectors anywhere: an exact fit, else the least surplus;
    // the open space behind everything only when nothing else fits.
    std::uint32_t Allocate(AllocBlock** outBlock, std::uint32_t* outStart, std::uint32_t count);
    std::uint32_t AllocateBytes(AllocBlock** outBlock, std::uint32_t* outStart, std::uint64_t bytes);
    // Drops one reference: 0 when the sectors became free, 25 when other
    // owners remain, 1 for a block that is not in use.
    std::uint32_t Free(AllocBlock* block);
    // End of the last used run, 0 when nothing is used.
    std::uint32_t HighWaterMark();

    std::uint32_t Capacity() const { return m_capacity; }
    std::uint32_t UsedTotal();
    std::uint32_t FreeTotal();
    bool IsUsed(std::uint32_t sector);

private:
    void insertFree(std::uint32_t start, std::uint32_t length);
    template <typename K, typename V>
    using Map = std::map<K, V, std::less<K>, PoolAllocator<std::pair<const K, V>>>;
    using FreeMap = Map<std::uint32_t, std::uint32_t>;
    void eraseFree(FreeMap::iterator it);
    AllocBlock* takeFromFree(FreeMap::iterator it, std::uint32_t start, std::uint32_t count);

    std::mutex m_lock;
    std::uint32_t m_capacity;
    Map<std::uint32_t, AllocBlock> m_used;  // by start
    FreeMap m_free;                         // start -> length
    std::set<std::pair<std::uint32_t, std::uint32_t>, std::less<>, PoolAllocator<std::pair<std::uint32_t, std::uint32_t>>>
        m_freeBySize;  // (length, start)
    std::uint32_t m_usedTotal = 0;
    std::uint32_t m_freeTotal = 0;
};

}  // namespace orv::isodoc
