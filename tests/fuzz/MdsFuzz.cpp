// Any bytes as an Alcohol description: parsed on their own (an accepted
// layout must pass the common checks, a refusal must say why), then opened
// as an image whose MDF ("*.mdf" names it) holds a small volume in raw
// sectors. An opened image is read logically and as raw sectors.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "containers/VeltoMDSFile.h"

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
        std::uint8_t* d = &b[(type == 1 ? 16 : 17) * kRaw + 16];
        d[0] = type;
        std::memcpy(d + 1, "CD001", 5);
        d[6] = 1;
    }
    return b;
}

void openAndRead(const std::string& path) {
    VeltoMDSFile f;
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
    DiscLayout layout;
    std::string error;
    if (ParseMdsDescription({data, size}, "fuzz.mds", layout, error)) {
        std::string again;
        if (!ValidateDiscLayout(layout, again)) std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    // Written once: the description's "*.mdf" is this file beside it.
    static const std::string mdf = [] {
        const std::vector<std::uint8_t> bytes = sectors();
        return FuzzInputFile(bytes.data(), bytes.size(), ".mdf");
    }();
    (void)mdf;
    openAndRead(FuzzInputFile(data, size, ".mds"));
    return 0;
}
