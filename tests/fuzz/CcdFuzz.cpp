// Input split at its first NUL into a CloneCD description and the bytes of
// its IMG. The text is parsed on its own against those bytes (an accepted
// layout must pass the common checks, a refusal must say why), then opened
// as an image beside an IMG of a small volume followed by the bytes. An
// opened image is read logically and as raw sectors.
#include <vector>

#include "FuzzInput.h"
#include "FuzzVolume.h"
#include "containers/VeltoCCDFile.h"

using namespace orv::containers;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FuzzParts parts = SplitFuzzInput(data, size);
    static const std::vector<std::uint8_t> volume = FuzzVolumeSectors(24, true);
    std::vector<std::uint8_t> img = volume;
    if (parts.bytes) img.insert(img.end(), parts.bytes, parts.bytes + parts.byteCount);
    DiscLayout layout;
    std::string error;
    const bool accepted =
        ParseCcdDescription(parts.text, "fuzz.img", FuzzBytesReader(img.data(), img.size()), layout, error);
    CheckParsedLayout(accepted, layout, error);
    FuzzInputFile(img.data(), img.size(), ".img");
    VeltoCCDFile f;
    if (f.Open(FuzzInputFile(reinterpret_cast<const std::uint8_t*>(parts.text.data()), parts.text.size(), ".ccd"),
               "rb"))
        ReadOpenedImage(f);
    return 0;
}
