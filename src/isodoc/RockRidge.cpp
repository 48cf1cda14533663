#include "isodoc/RockRidge.h"

#include <algorithm>
#include <cstring>

#include "isodoc/Iso9660.h"

namespace orv::iso {
namespace {

constexpr std::size_t kEntryHeader = 4;  // signature, length, version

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

// The System Use bytes of a record after the skip; empty when there are none.
std::span<const std::uint8_t> systemUseArea(std::span<const std::uint8_t> record, std::size_t skip) {
    std::size_t end = record.empty() ? 0 : std::min<std::size_t>(record[0], record.size());
    std::size_t su = SystemUseOffset(record, skip);
    if (su >= end) return {};
    return record.subspan(su, end - su);
}

// Walks the entries of `area` and of the continuation areas its "CE"
// entries chain to, within the limits of ForEachSystemUseEntry; `visit`
// returns false to stop. The blocks read are appended to `blocks`. True
// when the chain was cut at a limit.
template <typename Visit>
bool walkAreas(std::span<const std::uint8_t> area, const SectorReader& read, int maxAreas, Visit visit,
               std::vector<std::uint32_t>* blocks) {
    std::vector<std::uint8_t> sector;  // only when there is a continuation area
    std::vector<std::uint64_t> seen;   // block and offset of every area read
    std::size_t total = area.size();
    for (int areas = 0;; ++areas) {
        ContinuationArea ce;
        bool haveCe = false, stopped = false;
        forEachEntry(area, [&](std::span<const std::uint8_t> e) {
            if (sig(e, "CE")) {
                ce = parseCe(e);
                haveCe = true;
            }
            stopped = !visit(e);
            return !stopped;
        });
        if (stopped || !haveCe) return false;
        const std::uint64_t where = std::uint64_t(ce.block) << 32 | ce.offset;
        if (areas >= maxAreas || std::find(seen.begin(), seen.end(), where) != seen.end() ||
            ce.length > kMaxSystemUseBytes - std::min(total, kMaxSystemUseBytes))
            return true;
        seen.push_back(where);
        total += ce.length;
        sector.resize(kSectorSize);
        if (ce.offset >= kSectorSize || ce.length > kSectorSize - ce.offset || !read(ce.block, sector.data()))
            return false;
        if (blocks) blocks->push_back(ce.block);
        area = std::span<const std::uint8_t>(sector).subspan(ce.offset, ce.length);
    }
}

// Where the root's "SP" entry lies in its System Use area: at the start,
// or after a field it tells to skip (its own skip length); npos if none.
std::size_t findSp(std::span<const std::uint8_t> area) {
    auto isSp = [&](std::size_t at) {
        return area.size() - at >= 7 && sig(area.subspan(at), "SP") && area[at + 2] >= 7 &&
               area[at + 2] <= area.size() - at && area[at + 4] == 0xBE && area[at + 5] == 0xEF;
    };
    if (area.size() < 7) return std::string::npos;
    if (isSp(0)) return 0;
    for (std::size_t at = 1; at + 7 <= area.size() && at <= 255; ++at)
        if (isSp(at) && area[at + 6] == at) return at;
    return std::string::npos;
}

// Appends the component records of one "SL" entry to a link target; each
// finished component is followed by "/", which the caller trims at the end.
void appendLinkComponents(std::span<const std::uint8_t> e, std::string& target) {
    std::size_t p = 5;
    while (e.size() - p >= 2) {
        std::uint8_t flags = e[p];
        std::size_t len = e[p + 1];
        if (len > e.size() - p - 2) return;
        if (flags & 0x08) {  // ROOT
            target.assign(1, '/');
        } else {
            if (flags & 0x02) target += ".";
            else if (flags & 0x04) target += "..";
            else target.append(reinterpret_cast<const char*>(e.data() + p + 2), len);
            if (!(flags & 0x01)) target += '/';  // not CONTINUE: the component ends here
        }
        p += 2 + len;
    }
}

}  // namespace

std::size_t SystemUseOffset(std::span<const std::uint8_t> record, std::size_t skip) {
    if (record.size() <= dr::kFileIdLength) return record.size();
    std::size_t off = dr::kFileId + record[dr::kFileIdLength];
    return off + (off & 1) + skip;
}

bool ForEachSystemUseEntry(std::span<const std::uint8_t> record, const SectorReader& read, int maxAreas,
                           const std::function<bool(std::span<const std::uint8_t>)>& visit, std::size_t skip,
                           std::vector<std::uint32_t>* blocks) {
    return walkAreas(systemUseArea(record, skip), read, maxAreas, visit, blocks);
}

bool HasRockRidgeMarker(std::span<const std::uint8_t> dot, const SectorReader& read, int maxAreas,
                        std::size_t* skip) {
    std::span<const std::uint8_t> area = systemUseArea(dot, 0);
    // The area must hold a valid "SP".
    std::size_t at = findSp(area);
    if (at == std::string::npos) return false;
    if (skip) *skip = area[at + 6];
    area = area.subspan(at + area[at + 2]);
    if (area.size() >= 2 && sig(area, "RR")) return true;
    bool announced = false;
    walkAreas(area, read, maxAreas, [&](std::span<const std::uint8_t> e) {
        if (sig(e, "ER") && e.size() >= 8) {
            std::size_t idLen = e[4];
            if (8 + idLen <= e.size()) {
                std::string id(reinterpret_cast<const char*>(e.data() + 8), idLen);
                announced = id == "RRIP_1991A" || id == "IEEE_P1282" || id == "IEEE_1282";
            }
        }
        return !announced;
    }, nullptr);
    return announced;
}

RockRidgeName ReadRockRidgeName(std::span<const std::uint8_t> record, const SectorReader& read, int maxAreas,
                                std::size_t skip) {
    RockRidgeName out;
    std::span<const std::uint8_t> area = systemUseArea(record, skip);
    if (area.empty()) return out;
    bool rejected = false, overflow = false;
    out.truncatedChain = walkAreas(area, read, maxAreas, [&](std::span<const std::uint8_t> e) {
        if (sig(e, "RR")) {
            if (e.size() > 4 && !(e[4] & 0x08)) rejected = true;
        } else if (sig(e, "SP")) {
            if (e.size() < 6 || e[4] != 0xBE || e[5] != 0xEF) rejected = true;
        } else if (sig(e, "NM")) {
            if (e.size() >= 5 && (e[4] & ~1u) == 0 && !overflow) {
                std::size_t n = e.size() - 5;
                if (out.name.size() + n <= kMaxRockRidgeName) {
                    out.name.append(reinterpret_cast<const char*>(e.data() + 5), n);
                } else {
                    overflow = true;
                }
            }
        } else if (sig(e, "RE")) {
            rejected = true;
        }
        return !rejected;
    }, &out.continuationBlocks);
    // A name gathered before a continuation area still counts: the name is
    // whole, and falling back to the 8.3 identifier would lose it.
    out.found = !rejected && !out.name.empty();
    return out;
}

RockRidgeAttributes ReadRockRidgeAttributes(std::span<const std::uint8_t> record, const SectorReader& read,
                                            int maxAreas, std::size_t skip) {
    RockRidgeAttributes out;
    std::span<const std::uint8_t> area = systemUseArea(record, skip);
    if (area.empty()) return out;
    bool linkOpen = false;  // the last "SL" asked for another to follow
    walkAreas(area, read, maxAreas, [&](std::span<const std::uint8_t> e) {
        ByteView v(e);
        if (sig(e, "PX") && e.size() >= 12) {
            out.hasMode = true;
            out.mode = v.le32(4);
        } else if (sig(e, "PN") && e.size() >= 20) {
            out.hasDevice = true;
            out.device = std::uint64_t(v.le32(4)) << 32 | v.le32(12);
        } else if (sig(e, "SL") && e.size() >= 5 && (!out.hasLink || linkOpen)) {
            out.hasLink = true;
            appendLinkComponents(e, out.linkTarget);
            linkOpen = e[4] & 0x01;
        }
        return true;
    }, nullptr);
    if (out.linkTarget.size() > 1 && out.linkTarget.back() == '/') out.linkTarget.pop_back();
    return out;
}

Relocation ReadRelocation(std::span<const std::uint8_t> record, const SectorReader& read, int maxAreas,
                          std::size_t skip) {
    Relocation out;
    walkAreas(systemUseArea(record, skip), read, maxAreas, [&](std::span<const std::uint8_t> e) {
        if (sig(e, "CL") && e.size() >= 12) {
            out.childLink = true;
            out.childLocation = ByteView(e).le32(4);
        } else if (sig(e, "RE")) {
            out.relocated = true;
        }
        return true;
    }, nullptr);
    return out;
}

std::vector<std::uint8_t> StripNameEntries(std::span<const std::uint8_t> record, std::size_t skip) {
    std::size_t end = record.empty() ? 0 : std::min<std::size_t>(record[0], record.size());
    std::size_t su = SystemUseOffset(record);
    if (su >= end) return std::vector<std::uint8_t>(record.begin(), record.begin() + end);
    std::vector<std::uint8_t> out(record.begin(), record.begin() + su);
    auto area = systemUseArea(record, skip);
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
