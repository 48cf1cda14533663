#include "isodoc/RockRidge.h"

#include <cstring>

#include "isodoc/Iso9660.h"

namespace orv::iso {
namespace {

constexpr std::size_t kEntryHeader = 4;  // signature, length, version
constexpr std::size_t kMaxNameBytes = 254;

bool sig(std::span<const std::uint8_t> e, const char* two) { return e[0] == two[0] && e[1] == two[1]; }

// Calls `visit` for every entry of one System Use area; stops at a zero
// length, too few bytes, or an entry that would run past the end.
template <typename Visit>
void forEachEntry(std::span<const std::uint8_t> area, Visit visit) {
    std::size_t p = 0;
    while (area.size() - p >= kEntryHeader) {
        std::size_t len = area[p + 2];
        if (len < kEntryHeader || len > area.size() - p) return;
        if (!visit(area.subspan(p, len))) return;
        p += len;
    }
}

ContinuationArea parseCe(std::span<const std::uint8_t> e) {
    ByteView v(e);
    return {v.le32(4), v.le32(12), v.le32(20)};
}

}  // namespace

std::size_t SystemUseOffset(std::span<const std::uint8_t> record) {
    if (record.size() <= dr::kFileIdLength) return record.size();
    std::size_t off = dr::kFileId + record[dr::kFileIdLength];
    return off + (off & 1);
}

bool HasRockRidgeMarker(std::span<const std::uint8_t> dot, const SectorReader& read, int maxAreas) {
    std::size_t su = SystemUseOffset(dot);
    std::size_t end = dot.empty() ? 0 : std::min<std::size_t>(dot[0], dot.size());
    if (su >= end) return false;
    std::span<const std::uint8_t> area = dot.subspan(su, end - su);
    // The area must open with a valid "SP".
    if (area.size() < 7 || !sig(area, "SP") || area[4] != 0xBE || area[5] != 0xEF) return false;
    std::size_t spLen = area[2];
    if (spLen < 7 || spLen > area.size()) return false;
    if (area.size() - spLen >= 2 && sig(area.subspan(spLen), "RR")) return true;
    std::vector<std::uint8_t> sector(kSectorSize);
    for (int areas = 0; areas <= maxAreas; ++areas) {
        bool announced = false, haveCe = false;
        ContinuationArea ce;
        forEachEntry(area, [&](std::span<const std::uint8_t> e) {
            if (sig(e, "ER") && e.size() >= 8) {
                std::size_t idLen = e[4];
                if (8 + idLen <= e.size()) {
                    std::string id(reinterpret_cast<const char*>(e.data() + 8), idLen);
                    announced = id == "RRIP_1991A" || id == "IEEE_P1282" || id == "IEEE_1282";
                }
            } else if (sig(e, "CE")) {
                ce = parseCe(e);
                haveCe = true;
            }
            return !announced;
        });
        if (announced) return true;
        if (!haveCe || ce.offset >= kSectorSize || ce.length > kSectorSize - ce.offset ||
            !read(ce.block, sector.data()))
            return false;
        area = std::span<const std::uint8_t>(sector).subspan(ce.offset, ce.length);
    }
    return false;
}

RockRidgeName ReadRockRidgeName(std::span<const std::uint8_t> record, const SectorReader& read, int maxAreas) {
    RockRidgeName out;
    std::size_t su = SystemUseOffset(record);
    std::size_t end = record.empty() ? 0 : std::min<std::size_t>(record[0], record.size());
    if (su >= end) return out;
    std::span<const std::uint8_t> area = record.subspan(su, end - su);
    std::vector<std::uint8_t> sector;  // only when there is a continuation area
    bool rejected = false, overflow = false;
    for (int areas = 0;; ++areas) {
        ContinuationArea ce;
        bool haveCe = false;
        forEachEntry(area, [&](std::span<const std::uint8_t> e) {
            if (sig(e, "RR")) {
                if (e.size() > 4 && !(e[4] & 0x08)) rejected = true;
            } else if (sig(e, "SP")) {
                if (e.size() < 6 || e[4] != 0xBE || e[5] != 0xEF) rejected = true;
            } else if (sig(e, "NM")) {
                if (e.size() >= 5 && (e[4] & ~1u) == 0 && !overflow) {
                    std::size_t n = e.size() - 5;
                    if (out.name.size() + n < kMaxNameBytes) {
                        out.name.append(reinterpret_cast<const char*>(e.data() + 5), n);
                    } else {
                        overflow = true;
                    }
                }
            } else if (sig(e, "CE")) {
                ce = parseCe(e);
                haveCe = true;
            } else if (sig(e, "RE")) {
                rejected = true;
            }
            return !rejected;
        });
        if (rejected || !haveCe) break;
        if (areas >= maxAreas) {
            out.truncatedChain = true;
            break;
        }
        sector.resize(kSectorSize);
        if (ce.offset >= kSectorSize || ce.length > kSectorSize - ce.offset || !read(ce.block, sector.data())) break;
        out.continuationBlocks.push_back(ce.block);
        area = std::span<const std::uint8_t>(sector).subspan(ce.offset, ce.length);
    }
    // A name gathered before a continuation area still counts: the name is
    // whole, and falling back to the 8.3 identifier would lose it.
    out.found = !rejected && !out.name.empty();
    return out;
}

Relocation ReadRelocation(std::span<const std::uint8_t> record) {
    Relocation out;
    std::size_t su = SystemUseOffset(record);
    std::size_t end = record.empty() ? 0 : std::min<std::size_t>(record[0], record.size());
    if (su >= end) return out;
    forEachEntry(record.subspan(su, end - su), [&](std::span<const std::uint8_t> e) {
        if (sig(e, "CL") && e.size() >= 12) {
            out.childLink = true;
            out.childLocation = ByteView(e).le32(4);
        } else if (sig(e, "RE")) {
            out.relocated = true;
        }
        return true;
    });
    return out;
}

std::vector<std::uint8_t> StripNameEntries(std::span<const std::uint8_t> record) {
    std::size_t end = record.empty() ? 0 : std::min<std::size_t>(record[0], record.size());
    std::size_t su = SystemUseOffset(record);
    if (su >= end) return std::vector<std::uint8_t>(record.begin(), record.begin() + end);
    std::vector<std::uint8_t> out(record.begin(), record.begin() + su);
    auto area = record.subspan(su, end - su);
    std::size_t walked = 0;
    forEachEntry(area, [&](std::span<const std::uint8_t> e) {
        if (!sig(e, "NM")) out.insert(out.end(), e.begin(), e.end());
        walked += e.size();
        return true;
    });
    // Bytes the walk could not read as entries are kept as they are.
    out.insert(out.end(), area.begin() + walked, area.end());
    out[0] = static_cast<std::uint8_t>(out.size());
    return out;
}

}  // namespace orv::iso
