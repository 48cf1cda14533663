// Any bytes as a Nero image: parsed as they are, and opened as the chunk
// chain of an image whose sectors hold a small volume, behind a footer the
// fuzzer need not find (the first byte picks the footer kind). An opened
// image is read logically and as raw sectors.
#include <vector>

#include "FuzzInput.h"
#include "FuzzVolume.h"
#include "containers/VeltoNRGFile.h"

using namespace orv::containers;

namespace {

void openAndRead(const std::string& path) {
    VeltoNRGFile f;
    if (f.Open(path, "rb")) ReadOpenedImage(f, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    DiscLayout layout;
    std::string error;
    CheckParsedLayout(ParseNrgLayout(FuzzBytesReader(data, size), size, layout, error), layout, error, false);
    openAndRead(FuzzInputFile(data, size, ".nrg"));

    static const std::vector<std::uint8_t> volume = FuzzVolumeSectors(24);
    std::vector<std::uint8_t> image = volume;
    const std::uint64_t chainAt = image.size();
    image.insert(image.end(), data, data + size);
    const bool wide = size == 0 || (data[0] & 1) == 0;
    const char* id = wide ? "NER5" : "NERO";
    image.insert(image.end(), id, id + 4);
    for (int i = wide ? 7 : 3; i >= 0; --i) image.push_back(static_cast<std::uint8_t>(chainAt >> (8 * i)));
    openAndRead(FuzzInputFile(image.data(), image.size(), "-chain.nrg"));
    return 0;
}
