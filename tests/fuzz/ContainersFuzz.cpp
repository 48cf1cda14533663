// Any bytes opened as an image through every container and read in full.
#include <vector>

#include "FuzzInput.h"
#include "containers/ImageFactory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const kExtensions[] = {".iso", ".bin", ".img", ".cue"};
    std::vector<std::uint8_t> buf(65536);
    for (const char* ext : kExtensions) {
        std::string path = FuzzInputFile(data, size, ext);
        auto f = orv::containers::CreateImageFile(path, false);
        if (!f || !f->Open(path, "rb")) continue;
        f->Seek(0, 0);
        while (f->Read(buf.data(), static_cast<std::uint32_t>(buf.size())) == buf.size()) {}
        f->Seek(-3000, 2);
        f->Read(buf.data(), 5000);
        f->Close();
    }
    return 0;
}
