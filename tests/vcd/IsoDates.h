#pragma once

// Two images of one Video CD made at different times differ only in the
// dates of their ISO 9660 part: the volume descriptors carry the time of
// each preparation and the directory records the time their nodes were
// made. ClearIsoDates zeroes those dates, and the EDC and ECC that cover
// them, in a BIN of raw Mode 2 sectors, so two such images compare equal.

#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace orv::vcdtest {

inline void ClearIsoDates(std::vector<std::uint8_t>& bin, std::uint32_t isoSectors) {
    constexpr std::size_t kRaw = 2352, kUser = 24, kEdc = 2072;
    const std::size_t sectors = bin.size() / kRaw;
    auto user = [&](std::uint32_t s) { return bin.data() + s * kRaw + kUser; };
    auto le32 = [](const std::uint8_t* p) {
        return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    };
    std::set<std::uint32_t> touched;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> folders;  // extent, bytes
    for (std::uint32_t s = 16; s < isoSectors && s < sectors; ++s) {
        std::uint8_t* d = user(s);
        if (d[0] == 255 || std::memcmp(d + 1, "CD001", 5) != 0) break;
        if (d[0] == 1 || d[0] == 2) {
            std::memset(d + 813, 0, 4 * 17);  // creation, modification, expiration, effective
            std::memset(d + 156 + 18, 0, 7);  // the root's record
            folders.emplace_back(le32(d + 156 + 2), le32(d + 156 + 10));
        }
        touched.insert(s);
    }
    std::set<std::uint32_t> seen;
    while (!folders.empty()) {
        const auto [extent, bytes] = folders.back();
        folders.pop_back();
        if (!seen.insert(extent).second) continue;
        for (std::uint32_t s = extent; s < extent + (bytes + 2047) / 2048 && s < isoSectors && s < sectors; ++s) {
            std::uint8_t* d = user(s);
            for (std::size_t at = 0; at < 2048 && d[at] >= 34 && at + d[at] <= 2048; at += d[at]) {
                std::uint8_t* r = d + at;
                std::memset(r + 18, 0, 7);
                const bool self = r[32] == 1 && (r[33] == 0 || r[33] == 1);
                if ((r[25] & 2) && !self) folders.emplace_back(le32(r + 2), le32(r + 10));
            }
            touched.insert(s);
        }
    }
    for (std::uint32_t s : touched) std::memset(bin.data() + s * kRaw + kEdc, 0, kRaw - kEdc);
}

}  // namespace orv::vcdtest
