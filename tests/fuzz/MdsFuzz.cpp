// Any bytes as an Alcohol description: parsed on their own (an accepted
// layout must pass the common checks, a refusal must say why), then opened
// as an image whose MDF ("*.mdf" names it) holds a small volume in raw
// sectors. An opened image is read logically and as raw sectors.
#include <vector>

#include "FuzzInput.h"
#include "FuzzVolume.h"
#include "containers/VeltoMDSFile.h"

using namespace orv::containers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DiscLayout layout;
    std::string error;
    CheckParsedLayout(ParseMdsDescription({data, size}, "fuzz.mds", layout, error), layout, error);
    // Written once: the description's "*.mdf" is this file beside it.
    static const std::string mdf = [] {
        const std::vector<std::uint8_t> bytes = FuzzVolumeSectors(24);
        return FuzzInputFile(bytes.data(), bytes.size(), ".mdf");
    }();
    (void)mdf;
    VeltoMDSFile f;
    if (f.Open(FuzzInputFile(data, size, ".mds"), "rb")) ReadOpenedImage(f);
    return 0;
}
