// Any bytes opened as an image and its boot image written to a file, as
// "boot extract" does.
#include "FuzzInput.h"
#include "isodoc/VeltoISOControl.h"
#include "platform/HostFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string out = orv::platform::JoinHostPath(FuzzFolder(), "boot.img");
    orv::isodoc::VeltoISOControl doc;
    if (doc.Open(FuzzInputFile(data, size, ".iso"), false) != 0) return 0;
    doc.SaveBootImage(out);
    orv::platform::HostRemoveFile(out);
    return 0;
}
