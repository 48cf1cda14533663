// Any bytes read as a UDF volume; the listing must keep its promises.
//
// An input starting with "UDFSPARSE" is a sparse image, so seeds made from
// real volumes stay small and mutations land on descriptors rather than on
// unwritten space: a little-endian 32-bit sector count, then records of a
// 32-bit sector number and up to 2048 bytes of that sector. Every other
// input is the image itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "isodoc/UdfReader.h"

namespace {

using namespace orv::isodoc::udf;

constexpr char kMagic[] = "UDFSPARSE";
constexpr std::size_t kMagicSize = sizeof kMagic - 1;
constexpr std::size_t kSector = 2048;
constexpr std::uint32_t kMaxSectors = 8192;  // 16 MiB, enough for a VAT search over an unwritten tail

std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

struct SparseImage {
    std::uint64_t bytes = 0;
    std::map<std::uint32_t, std::vector<std::uint8_t>> sectors;

    void parse(const std::uint8_t* data, std::size_t size) {
        if (size < kMagicSize + 4) return;
        std::uint32_t count = std::clamp<std::uint32_t>(Le32(data + kMagicSize), 1, kMaxSectors);
        bytes = std::uint64_t(count) * kSector;
        for (std::size_t at = kMagicSize + 4; at + 4 <= size;) {
            std::uint32_t sector = Le32(data + at) % count;
            at += 4;
            std::size_t n = std::min(kSector, size - at);
            auto& s = sectors[sector];
            s.assign(kSector, 0);
            std::memcpy(s.data(), data + at, n);
            at += n;
        }
    }
    std::size_t read(std::uint64_t offset, void* out, std::size_t count) const {
        if (offset >= bytes) return 0;
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes - offset));
        auto* dst = static_cast<std::uint8_t*>(out);
        std::memset(dst, 0, count);
        auto it = sectors.lower_bound(static_cast<std::uint32_t>(offset / kSector));
        for (; it != sectors.end() && std::uint64_t(it->first) * kSector < offset + count; ++it) {
            std::uint64_t start = std::uint64_t(it->first) * kSector;
            std::uint64_t from = std::max(start, offset), to = std::min(start + kSector, offset + count);
            std::memcpy(dst + (from - offset), it->second.data() + (from - start), to - from);
        }
        return count;
    }
};

void Check(bool promise) {
    if (!promise) __builtin_trap();
}

void CheckVolume(const Volume& v, std::uint64_t imageBytes) {
    Check(!v.entries.empty() && v.entries[0].directory && v.entries[0].parent == 0);
    for (std::size_t i = 0; i < v.entries.size(); ++i) {
        const Entry& e = v.entries[i];
        Check(i == 0 || (e.parent < i && v.entries[e.parent].directory && !e.name.empty()));
        if (e.extents.empty()) {
            Check(e.embedded.size() == e.size);
            continue;
        }
        Check(e.embedded.empty());
        std::uint64_t total = 0;
        for (const Extent& x : e.extents) {
            Check(!x.recorded || (x.position <= imageBytes && x.bytes <= imageBytes - x.position));
            total += x.bytes;
        }
        Check(total == e.size);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t imageBytes = size;
    Reader read;
    SparseImage sparse;
    if (size >= kMagicSize && std::memcmp(data, kMagic, kMagicSize) == 0) {
        sparse.parse(data, size);
        imageBytes = sparse.bytes;
        read = [&sparse](std::uint64_t offset, void* out, std::size_t count) {
            return sparse.read(offset, out, count);
        };
    } else {
        read = [data, size](std::uint64_t offset, void* out, std::size_t count) -> std::size_t {
            if (offset >= size) return 0;
            count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
            std::memcpy(out, data + offset, count);
            return count;
        };
    }
    (void)HasUdfSignature(read, imageBytes);
    Volume v;
    std::string error;
    if (ReadVolume(read, imageBytes, v, error)) CheckVolume(v, imageBytes);
    else Check(!error.empty() && v.entries.empty());
    return 0;
}
