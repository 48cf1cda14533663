#include "isodoc/VeltoISOMemMgr.h"

#include "isodoc/ResultCodes.h"

namespace orv::isodoc {

static constexpr std::uint32_t kNoSpace = code(Result::NoSpace);

static std::uint32_t sectorsFor(std::uint64_t bytes) {
    std::uint64_t n = (bytes + 2047) / 2048;
    return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

void VeltoISOMemMgr::Reset() {
    std::lock_guard lock(m_lock);
    m_used.clear();
    m_free.clear();
    m_freeBySize.clear();
    m_usedTotal = m_freeTotal = 0;
    if (m_capacity) insertFree(0, m_capacity);
}

void VeltoISOMemMgr::Clear() {
    std::lock_guard lock(m_lock);
    m_used.clear();
    m_free.clear();
    m_freeBySize.clear();
    m_usedTotal = m_freeTotal = 0;
}

void VeltoISOMemMgr::insertFree(std::uint32_t start, std::uint32_t length) {
    m_free.emplace(start, length);
    m_freeBySize.emplace(length, start);
    m_freeTotal += length;
}

void VeltoISOMemMgr::eraseFree(FreeMap::iterator it) {
    m_freeBySize.erase({it->second, it->first});
    m_freeTotal -= it->second;
    m_free.erase(it);
}

AllocBlock* VeltoISOMemMgr::takeFromFree(FreeMap::iterator it,
                                         std::uint32_t start, std::uint32_t count) {
    const std::uint32_t runStart = it->first, runLength = it->second;
    const std::uint32_t end = start + count, runEnd = runStart + runLength;
    // What is left of the run keeps the run's own map and set nodes, so
    // claiming from the start of a run, as loading an image does run after
    // run, allocates and frees nothing here.
    auto byAddress = m_free.extract(it);
    auto bySize = m_freeBySize.extract({runLength, runStart});
    m_freeTotal -= runLength;
    auto reuse = [&](std::uint32_t at, std::uint32_t length) {
        byAddress.key() = at;
        byAddress.mapped() = length;
        bySize.value() = {length, at};
        m_free.insert(std::move(byAddress));
        m_freeBySize.insert(std::move(bySize));
        m_freeTotal += length;
    };
    if (start > runStart) {
        reuse(runStart, start - runStart);
        if (end < runEnd) insertFree(end, runEnd - end);
    } else if (end < runEnd) {
        reuse(end, runEnd - end);
    }
    // Loading claims extents mostly in ascending order: the hint makes that cheap.
    auto at = m_used.empty() || m_used.rbegin()->first < start ? m_used.end() : m_used.lower_bound(start);
    AllocBlock& b = m_used.emplace_hint(at, start, AllocBlock {})->second;
    b = {start, count, 1};
    m_usedTotal += count;
    return &b;
}

std::uint32_t VeltoISOMemMgr::AllocateAt(AllocBlock** outBlock, std::uint32_t start, std::uint32_t count,
                                         bool mustBeFree) {
    std::lock_guard lock(m_lock);
    if (outBlock) *outBlock = nullptr;
    if (count == 0 || count > m_freeTotal) {
        // A shared extent may still be claimed when the space is full.
        if (count == 0 || mustBeFree) return kNoSpace;
    }
    auto it = m_free.upper_bound(start);
    if (it != m_free.begin()) {
        --it;
        if (start - it->first < it->second) {
            if (count > m_freeTotal) return kNoSpace;
            std::uint32_t room = it->second - (start - it->first);
            AllocBlock* b = takeFromFree(it, start, count < room ? count : room);
            if (outBlock) *outBlock = b;
            return 0;
        }
    }
    if (mustBeFree) return kNoSpace;
    auto used = m_used.upper_bound(start);
    if (used == m_used.begin()) return kNoSpace;
    --used;
    if (start - used->first >= used->second.length) return kNoSpace;
    ++used->second.references;
    if (outBlock) *outBlock = &used->second;
    return 0;
}

std::uint32_t VeltoISOMemMgr::AllocateAtBytes(AllocBlock** outBlock, std::uint32_t start, std::uint64_t bytes) {
    return AllocateAt(outBlock, start, sectorsFor(bytes), false);
}

std::uint32_t VeltoISOMemMgr::Allocate(AllocBlock** outBlock, std::uint32_t* outStart, std::uint32_t count) {
    std::lock_guard lock(m_lock);
    if (outBlock) *outBlock = nullptr;
    if (count == 0 || count > m_freeTotal || m_free.empty()) return kNoSpace;
    const std::uint32_t lastStart = m_free.rbegin()->first;
    // Smallest run that fits, lowest address first; the open space at the
    // end only when nothing else is large enough.
    auto fit = m_freeBySize.lower_bound({count, 0});
    while (fit != m_freeBySize.end() && fit->second == lastStart) ++fit;
    std::uint32_t start;
    if (fit != m_freeBySize.end()) {
        start = fit->second;
    } else if (m_free.rbegin()->second >= count) {
        start = lastStart;
    } else {
        return kNoSpace;
    }
    AllocBlock* b = takeFromFree(m_free.find(start), start, count);
    if (outBlock) *outBlock = b;
    if (outStart) *outStart = start;
    return 0;
}

std::uint32_t VeltoISOMemMgr::AllocateBytes(AllocBlock** outBlock, std::uint32_t* outStart, std::uint64_t bytes) {
    return Allocate(outBlock, outStart, sectorsFor(bytes));
}

std::uint32_t VeltoISOMemMgr::Free(AllocBlock* block) {
    std::lock_guard lock(m_lock);
    if (!block) return code(Result::Failed);
    auto it = m_used.find(block->start);
    if (it == m_used.end() || &it->second != block) return code(Result::Failed);
    if (block->references > 1) {
        --block->references;
        return code(Result::BlockInUse);
    }
    std::uint32_t start = block->start, length = block->length;
    m_usedTotal -= length;
    m_used.erase(it);
    // Merge with free neighbours on both sides.
    auto next = m_free.find(start + length);
    if (next != m_free.end()) {
        length += next->second;
        eraseFree(next);
    }
    auto prev = m_free.lower_bound(start);
    if (prev != m_free.begin()) {
        --prev;
        if (prev->first + prev->second == start) {
            start = prev->first;
            length += prev->second;
            eraseFree(prev);
        }
    }
    insertFree(start, length);
    return 0;
}

std::uint32_t VeltoISOMemMgr::HighWaterMark() {
    std::lock_guard lock(m_lock);
    if (m_used.empty()) return 0;
    const AllocBlock& last = m_used.rbegin()->second;
    return last.start + last.length;
}

std::uint32_t VeltoISOMemMgr::UsedTotal() {
    std::lock_guard lock(m_lock);
    return m_usedTotal;
}

std::uint32_t VeltoISOMemMgr::FreeTotal() {
    std::lock_guard lock(m_lock);
    return m_freeTotal;
}

bool VeltoISOMemMgr::IsUsed(std::uint32_t sector) {
    std::lock_guard lock(m_lock);
    auto it = m_used.upper_bound(sector);
    if (it == m_used.begin()) return false;
    --it;
    return sector - it->first < it->second.length;
}

}  // namespace orv::isodoc
