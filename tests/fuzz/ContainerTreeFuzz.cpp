// Input split at its first NUL into a cue sheet and an image. The image is
// converted ISO to BIN, the pair BIN to ISO and any to BIN and ISO, and its
// tree read through the BIN, cue sheet and generic containers. An ISO that
// opens must open again from the BIN/CUE made of it, with the same names.
#include <cstdlib>

#include "FuzzInput.h"
#include "FuzzTree.h"
#include "isodoc/VeltoISOControl.h"
#include "jobs/Convert.h"
#include "platform/HostFile.h"

namespace {

using orv::isodoc::VeltoISOControl;

// The names of the image's tree; empty when it does not open.
std::vector<std::string> openTree(const std::string& path, bool generic, bool& opened) {
    VeltoISOControl doc;
    opened = doc.Open(path, generic) == 0;
    return opened ? TreePaths(*doc.root) : std::vector<std::string>();
}

bool convert(orv::jobs::ConvertKind kind, const std::string& source, const std::string& output) {
    orv::jobs::ConvertJob job;
    job.kind = kind;
    job.source = source;
    job.output = output;
    return orv::jobs::RunConversion(job) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using orv::jobs::ConvertKind;
    const FuzzParts parts = SplitFuzzInput(data, size);
    const std::string iso = FuzzInputFile(parts.bytes, parts.byteCount, ".iso");
    const std::string bin = FuzzInputFile(parts.bytes, parts.byteCount, ".bin");
    // The cue sheet names the BIN beside it, then goes on as the input says.
    const std::string sheet = "FILE \"" + orv::platform::HostBaseName(bin) + "\" BINARY\n" + parts.text;
    const std::string cue = FuzzInputFile(reinterpret_cast<const std::uint8_t*>(sheet.data()), sheet.size(), ".cue");

    bool opened = false, reopened = false;
    const std::vector<std::string> names = openTree(iso, false, opened);
    openTree(iso, true, reopened);
    openTree(bin, false, reopened);
    openTree(cue, false, reopened);

    const std::string out = orv::platform::JoinHostPath(FuzzFolder(), "out");
    if (convert(ConvertKind::IsoToBin, iso, out + ".bin")) {
        const std::vector<std::string> again = openTree(out + ".cue", false, reopened);
        if (opened && (!reopened || again != names)) std::abort();
    }
    convert(ConvertKind::AnyToBin, cue, out + "-any.bin");
    convert(ConvertKind::BinToIso, bin, out + "-bin.iso");
    convert(ConvertKind::AnyToIso, cue, out + "-any.iso");
    for (const char* name : {".bin", ".cue", "-any.bin", "-any.cue", "-bin.iso", "-any.iso"})
        orv::platform::HostRemoveFile(out + name);
    return 0;
}
