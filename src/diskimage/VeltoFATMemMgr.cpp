#include "diskimage/VeltoFATMemMgr.h"

namespace orv::diskimage {

VeltoFATMemMgr::VeltoFATMemMgr(std::vector<std::uint8_t> fatBytes, std::uint32_t fatLength,
                               std::uint32_t bits, std::uint32_t clusterBytes)
    : bits(bits), fat(std::move(fatBytes)), fatLength(fatLength), clusterBytes(clusterBytes),
      entryCount(fatLength * 8 / bits), m_chainEnd(bits == 12 ? 0xFF0 : 0xFFF0) {
    while ((1u << clusterShift) < clusterBytes) ++clusterShift;
    usedMap.assign((entryCount + 7) / 8, 0);
    for (std::uint32_t e = 0; e < entryCount; ++e) {
        if (Get(e) == 0) {
            ++freeCount;
            if (firstFree < 0) firstFree = e;
        } else {
            markUsed(e, true);
        }
    }
}

std::uint32_t VeltoFATMemMgr::Get(std::uint32_t n) const {
    if (bits == 12) {
        std::size_t at = static_cast<std::size_t>(n) * 3 / 2;
        if (at + 2 > fat.size()) return 0xFFFFFFFF;
        std::uint32_t word = fat[at] | fat[at + 1] << 8;
        return (n & 1) ? word >> 4 : word & 0xFFF;
    }
    std::size_t at = static_cast<std::size_t>(n) * 2;
    if (at + 2 > fat.size()) return 0xFFFFFFFF;
    return fat[at] | fat[at + 1] << 8;
}

void VeltoFATMemMgr::Set(std::uint32_t n, std::uint32_t value) {
    if (bits == 12) {
        std::size_t at = static_cast<std::size_t>(n) * 3 / 2;
        if (at + 2 > fat.size()) return;
        std::uint32_t word = fat[at] | fat[at + 1] << 8;
        word = (n & 1) ? (word & 0x000F) | (value & 0xFFF) << 4 : (word & 0xF000) | (value & 0xFFF);
        fat[at] = static_cast<std::uint8_t>(word);
        fat[at + 1] = static_cast<std::uint8_t>(word >> 8);
        return;
    }
    std::size_t at = static_cast<std::size_t>(n) * 2;
    if (at + 2 > fat.size()) return;
    fat[at] = static_cast<std::uint8_t>(value);
    fat[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void VeltoFATMemMgr::markUsed(std::uint32_t n, bool used) {
    if (n >= entryCount) return;
    std::uint8_t bit = static_cast<std::uint8_t>(1u << (n & 7));
    if (used) usedMap[n >> 3] |= bit;
    else usedMap[n >> 3] &= static_cast<std::uint8_t>(~bit);
}

std::int64_t VeltoFATMemMgr::NextFree(std::int64_t p) const {
    std::int64_t e = p + 1;
    if (e < 0) e = 0;
    // The rest of e's byte bit by bit, then whole bytes, skipping full ones.
    while (e < entryCount && (e & 7) != 0) {
        if (!(usedMap[e >> 3] & (1u << (e & 7)))) return e;
        ++e;
    }
    for (std::size_t byte = static_cast<std::size_t>(e >> 3); byte < usedMap.size(); ++byte) {
        if (usedMap[byte] == 0xFF) continue;
        for (int b = 0; b < 8; ++b) {
            std::int64_t n = static_cast<std::int64_t>(byte) * 8 + b;
            if (n >= entryCount) return -1;
            if (!(usedMap[byte] & (1u << b))) return n;
        }
    }
    return -1;
}

std::int64_t VeltoFATMemMgr::Allocate(std::uint32_t n) {
    if (n == 0 || freeCount < n || firstFree < 0) return -1;
    std::vector<std::uint32_t> chain;
    chain.reserve(n);
    std::int64_t c = firstFree;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (c < 0) return -1;
        chain.push_back(static_cast<std::uint32_t>(c));
        c = NextFree(c);
    }
    firstFree = c;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        Set(chain[i], i + 1 < chain.size() ? chain[i + 1] : EndValue());
        markUsed(chain[i], true);
    }
    freeCount -= n;
    return chain.front();
}

std::int64_t VeltoFATMemMgr::AllocateBytes(std::uint64_t bytes) {
    std::uint64_t clusters = (bytes + clusterBytes - 1) / clusterBytes;
    if (clusters == 0 || clusters > freeCount) return -1;
    return Allocate(static_cast<std::uint32_t>(clusters));
}

std::int64_t VeltoFATMemMgr::AppendClusters(std::uint32_t start, std::uint64_t bytes) {
    std::int64_t added = AllocateBytes(bytes);
    if (added < 0) return -1;
    std::uint32_t last = start;
    // The chain was checked at open; the step bound only guards a damaged FAT.
    for (std::uint32_t steps = 0; steps <= entryCount; ++steps) {
        std::uint32_t next = Get(last);
        if (IsEnd(next) || next < 2 || next >= entryCount + 2 || next == static_cast<std::uint32_t>(added)) break;
        last = next;
    }
    Set(last, static_cast<std::uint32_t>(added));
    return added;
}

void VeltoFATMemMgr::FreeChain(std::uint32_t first) {
    std::uint32_t c = first;
    for (std::uint32_t steps = 0; steps <= entryCount + 2 && c >= 2; ++steps) {
        std::uint32_t next = Get(c);
        if (next == 0 || next == 0xFFFFFFFF) break;  // already free: a damaged chain ends here
        // Entries at or above entryCount are not managed and keep their value.
        if (c < entryCount) {
            Set(c, 0);
            markUsed(c, false);
            ++freeCount;
            if (firstFree < 0 || c < firstFree) firstFree = c;
        }
        if (IsEnd(next)) break;
        c = next;
    }
}

void VeltoFATMemMgr::TruncateChain(std::uint32_t start, std::uint32_t keep) {
    std::uint32_t c = start;
    for (std::uint32_t i = 1; i < keep; ++i) {
        std::uint32_t next = Get(c);
        if (IsEnd(next) || next < 2 || next >= entryCount) return;
        c = next;
    }
    std::uint32_t rest = Get(c);
    if (IsEnd(rest) || rest < 2) return;
    Set(c, EndValue());
    FreeChain(rest);
}

}  // namespace orv::diskimage
