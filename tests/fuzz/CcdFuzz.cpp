// Input split at its first NUL into a CloneCD description and the bytes of
// its IMG. The text is parsed on its own against those bytes (an accepted
// layout must pass the common checks, a refusal must say why), then opened
// as an image beside an IMG of a small volume followed by the bytes. An
// opened image is read logically and as raw sectors.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "containers/VeltoCCDFile.h"

using namespace orv::containers;

namespace {

constexpr std::size_t kRaw = 2352;
constexpr std::uint32_t kSectors = 24;

// Raw Mode 1 sectors with a primary volume descriptor at 16 and a
// terminator at 17; the rest a pattern.
std::vector<std::uint8_t> sectors() {
    std::vector<std::uint8_t> b(kSectors * kRaw);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 29 + i / kRaw);
    for (std::uint8_t type : {1, 255}) {
        std::uint8_t* d = &b[(type == 1 ? 16 : 17) * kRaw];
        d[15] = 1;
        d[16] = type;
        std::memcpy(d + 17, "CD001", 5);
        d[22] = 1;
    }
    return b;
}

void openAndRead(const std::string& path) {
    VeltoCCDFile f;
    if (!f.Open(path, "rb")) return;
    std::vector<std::uint8_t> buf(16384);
    f.Seek(0, 0);
    for (int i = 0; i < 8 && f.Read(buf.data(), static_cast<std::uint32_t>(buf.size())) == buf.size(); ++i) {}
    f.Seek(-3000, 2);
    f.Read(buf.data(), 5000);
    const std::uint32_t total = f.TotalSectors();
    for (std::uint32_t s : {0u, 16u, total / 2, total ? total - 1 : 0, total}) f.ReadRawSector(s, buf.data());
    for (const auto& t : f.Tracks()) {
        f.ReadRawSector(t.startSector, buf.data());
        if (t.hasIndex0) f.ReadRawSector(t.index0, buf.data());
    }
    f.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FuzzParts parts = SplitFuzzInput(data, size);
    static const std::vector<std::uint8_t> volume = sectors();
    std::vector<std::uint8_t> img = volume;
    if (parts.bytes) img.insert(img.end(), parts.bytes, parts.bytes + parts.byteCount);
    const LayoutReader read = [&](std::uint64_t offset, void* out, std::size_t count) -> std::size_t {
        if (offset >= img.size()) return 0;
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, img.size() - offset));
        std::memcpy(out, img.data() + offset, n);
        return n;
    };
    DiscLayout layout;
    std::string error;
    if (ParseCcdDescription(parts.text, "fuzz.img", read, layout, error)) {
        std::string again;
        if (!ValidateDiscLayout(layout, again)) std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    FuzzInputFile(img.data(), img.size(), ".img");
    openAndRead(FuzzInputFile(reinterpret_cast<const std::uint8_t*>(parts.text.data()), parts.text.size(), ".ccd"));
    return 0;
}
