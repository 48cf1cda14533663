#pragma once

// What the targets for images of tracks share: a small volume in raw
// sectors for their data files, a reader over bytes, the checks on what the
// parser makes of an input, and the reads done on an opened image.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "containers/DiscLayout.h"
#include "containers/VeltoCUEFile.h"

inline constexpr std::size_t kFuzzRawSector = 2352;

// An ISO 9660 volume descriptor of `type` in raw sector `sector`, its user
// data at `offset` (16 in Mode 1, 24 in Mode 2 Form 1).
inline void PutFuzzDescriptor(std::vector<std::uint8_t>& raw, std::uint32_t sector, std::uint8_t type,
                              std::uint32_t offset = 16) {
    std::uint8_t* d = &raw[sector * kFuzzRawSector + offset];
    d[0] = type;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
}

// `count` raw Mode 1 sectors with a primary volume descriptor at 16 and a
// terminator at 17; the rest a pattern. `modeHeaders` sets their header's
// mode byte, for readers that tell a track's mode from its sectors.
inline std::vector<std::uint8_t> FuzzVolumeSectors(std::uint32_t count, bool modeHeaders = false) {
    std::vector<std::uint8_t> b(count * kFuzzRawSector);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 29 + i / kFuzzRawSector);
    for (std::uint8_t type : {1, 255}) {
        const std::uint32_t sector = type == 1 ? 16 : 17;
        PutFuzzDescriptor(b, sector, type);
        if (modeHeaders) b[sector * kFuzzRawSector + 15] = 1;
    }
    return b;
}

// A reader of the bytes as a parser's data file; they must outlive it.
inline orv::containers::LayoutReader FuzzBytesReader(const std::uint8_t* data, std::size_t size) {
    return [data, size](std::uint64_t offset, void* out, std::size_t count) -> std::size_t {
        if (offset >= size) return 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
        std::memcpy(out, data + offset, n);
        return n;
    };
}

// A layout the parser accepts must pass the common checks; when
// `refusalSaysWhy`, a refusal must give a reason.
inline void CheckParsedLayout(bool accepted, const orv::containers::DiscLayout& layout, const std::string& error,
                              bool refusalSaysWhy = true) {
    if (accepted) {
        std::string again;
        if (!orv::containers::ValidateDiscLayout(layout, again)) std::abort();
    } else if (refusalSaysWhy && error.empty()) {
        std::abort();
    }
}

// Reads an opened image as a reader would: the logical image from its start
// and across its end, raw sectors at its edges and middle and where each
// track starts (and its index 0 when `index0`).
inline void ReadOpenedImage(orv::containers::VeltoCUEFile& f, bool index0 = true, std::size_t bufferBytes = 16384) {
    std::vector<std::uint8_t> buf(std::max<std::size_t>(bufferBytes, 5000));
    f.Seek(0, 0);
    for (int i = 0; i < 8 && f.Read(buf.data(), static_cast<std::uint32_t>(bufferBytes)) == bufferBytes; ++i) {}
    f.Seek(-3000, 2);
    f.Read(buf.data(), 5000);
    const std::uint32_t total = f.TotalSectors();
    for (std::uint32_t s : {0u, 16u, total / 2, total ? total - 1 : 0, total}) f.ReadRawSector(s, buf.data());
    for (const auto& t : f.Tracks()) {
        f.ReadRawSector(t.startSector, buf.data());
        if (index0 && t.hasIndex0) f.ReadRawSector(t.index0, buf.data());
    }
    f.Close();
}
