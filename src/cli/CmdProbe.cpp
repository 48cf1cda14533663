#include <cinttypes>
#include <cstdio>

#include "cli/Args.h"
#include "cli/Command.h"
#include "containers/ImageFactory.h"
#include "isodoc/ResultCodes.h"

namespace orv::cli {

static int runProbe(const std::vector<std::string>& argv) {
    Args args({"--generic"}, {});
    std::string error;
    if (!args.parse(argv, error)) return UsageError("probe", error);
    if (args.positional().size() != 1) return UsageError("probe", "expected exactly one IMAGE");
    const std::string& image = args.positional()[0];

    auto file = containers::CreateImageFile(image, args.flag("--generic"));
    if (!file || !file->Open(image, "rb")) return ReportResult(code(Result::NotImage));
    std::printf("container: %s\norigin: %" PRIu32 "\nstride: %" PRIu32 "\nsize: %" PRIu64 "\n",
                file->ClassName(), file->DataOrigin(), file->SectorStride(), file->size);
    file->Close();
    return kExitOk;
}

const Command kProbeCommand = {
    "probe", "show which container opens an image and where its volume lies",
    "Usage: orvanta-cli probe [--generic] IMAGE\n"
    "\n"
    "Opens IMAGE read-only through the container chosen by its extension and\n"
    "prints one 'key: value' line each for the container class, the data\n"
    "origin (host offset of logical sector 16), the sector stride and the\n"
    "logical size in bytes.\n"
    "\n"
    "  --generic   use the generic container whatever the extension\n",
    runProbe};

}  // namespace orv::cli
