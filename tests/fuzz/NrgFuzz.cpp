// Any bytes as a Nero image: parsed as they are, and opened as the chunk
// chain of an image whose sectors hold a small volume, behind a footer the
// fuzzer need not find (the first byte picks the footer kind). An opened
// image is read logically and as raw sectors.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "containers/VeltoNRGFile.h"

using namespace orv::containers;

namespace {

constexpr std::size_t kRaw = 2352;
constexpr std::uint32_t kSectors = 24;

// Raw Mode 1 sectors with a primary volume descriptor at 16 and a
// terminator at 17; the rest a pattern.
const std::vector<std::uint8_t>& sectors() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(kSectors * kRaw);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 29 + i / kRaw);
        for (std::uint8_t type : {1, 255}) {
            std::uint8_t* d = &b[(type == 1 ? 16 : 17) * kRaw + 16];
            d[0] = type;
            std::memcpy(d + 1, "CD001", 5);
            d[6] = 1;
        }
        return b;
    }();
    return bytes;
}

void openAndRead(const std::string& path) {
    VeltoNRGFile f;
    if (!f.Open(path, "rb")) return;
    std::vector<std::uint8_t> buf(16384);
    f.Seek(0, 0);
    for (int i = 0; i < 8 && f.Read(buf.data(), static_cast<std::uint32_t>(buf.size())) == buf.size(); ++i) {}
    f.Seek(-3000, 2);
    f.Read(buf.data(), 5000);
    const std::uint32_t total = f.TotalSectors();
    for (std::uint32_t s : {0u, 16u, total / 2, total ? total - 1 : 0, total}) f.ReadRawSector(s, buf.data());
    for (const auto& t : f.Tracks()) f.ReadRawSector(t.startSector, buf.data());
    f.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const LayoutReader read = [&](std::uint64_t offset, void* out, std::size_t count) -> std::size_t {
        if (offset >= size) return 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size - offset));
        std::memcpy(out, data + offset, n);
        return n;
    };
    DiscLayout layout;
    std::string error;
    if (ParseNrgLayout(read, size, layout, error) && !ValidateDiscLayout(layout, error)) std::abort();
    openAndRead(FuzzInputFile(data, size, ".nrg"));

    std::vector<std::uint8_t> image = sectors();
    const std::uint64_t chainAt = image.size();
    image.insert(image.end(), data, data + size);
    const bool wide = size == 0 || (data[0] & 1) == 0;
    const char* id = wide ? "NER5" : "NERO";
    image.insert(image.end(), id, id + 4);
    for (int i = wide ? 7 : 3; i >= 0; --i) image.push_back(static_cast<std::uint8_t>(chainAt >> (8 * i)));
    openAndRead(FuzzInputFile(image.data(), image.size(), "-chain.nrg"));
    return 0;
}
