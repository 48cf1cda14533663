#include <cstdio>

#include "cli/Args.h"
#include "cli/BootOptions.h"
#include "cli/Command.h"
#include "cli/SaveSupport.h"
#include "writer/ImageWriter.h"

namespace orv::cli {

static int runBuild(const std::vector<std::string>& all) {
    BootOptions boot;
    std::vector<std::string> argv;
    std::string error;
    for (std::size_t i = 0; i < all.size(); ++i) {
        bool taken = false;
        if (!TakeBootOption(all, i, boot, error, taken)) return UsageError("build", error);
        if (!taken) argv.push_back(all[i]);
    }
    if (boot.clear) return UsageError("build", "--boot-clear belongs to edit");
    Args args({"--no-joliet", "--rockridge", "--udf", "--allocate-once", "--overwrite"},
              {"-o", "--label", "--level", "--udf-revision"});
    if (!args.parse(argv, error)) return UsageError("build", error);
    auto out = args.option("-o");
    if (!out || out->empty()) return UsageError("build", "-o OUT.iso is required");
    if (args.positional().empty()) return UsageError("build", "expected at least one SRC");
    std::optional<std::uint32_t> level = 0;
    if (auto l = args.option("--level")) level = ParseLevel(*l);
    if (!level) return UsageError("build", "--level takes 0, 1 or 2");
    std::optional<std::uint16_t> udfRevision = std::uint16_t(0x0102);
    if (auto r = args.option("--udf-revision")) udfRevision = ParseUdfRevision(*r);
    if (!udfRevision) return UsageError("build", "--udf-revision takes 1.02 or 2.01");

    isodoc::VeltoISOControl doc;
    if (std::uint32_t rc = doc.New()) return ReportResult(rc);
    if (auto label = args.option("--label")) {
        doc.volumeLabel = *label;
        doc.root->name = *label;
    }
    doc.jolietForSaving = args.flag("--no-joliet") ? 0 : 1;
    doc.saveSettings.rockRidge = args.flag("--rockridge");
    doc.saveSettings.allocateOnce = args.flag("--allocate-once");
    doc.saveSettings.udf = args.flag("--udf") || args.option("--udf-revision");
    doc.saveSettings.udfRevision = *udfRevision;
    doc.interchangeLevel = *level;
    if (std::uint32_t rc = ApplyBootOptions(doc, boot, error)) {
        if (!error.empty()) return UsageError("build", error);
        return ReportResult(rc);
    }
    isodoc::EditResult added =
        isodoc::AddFiles(doc, *doc.root, args.positional(), CommandLineEditCallbacks(args.flag("--overwrite")));
    if (added.code) return kExitEngine;
    std::uint32_t rc = writer::SaveAs(doc, *out, SaveProgress, nullptr);
    return rc ? ReportOutputResult(rc, *out) : kExitOk;
}

const Command kBuildCommand = {
    "build", "make a new ISO 9660 image from local files and folders",
    "Usage: orvanta-cli build -o OUT.iso [--label TEXT] [--no-joliet] [--rockridge]\n"
    "                         [--udf] [--udf-revision 1.02|2.01]\n"
    "                         [--level 0|1|2] [--allocate-once] SRC...\n"
    "\n"
    "Makes a new image, adds every SRC to its root as \"Add Files\" does (folders\n"
    "with everything below them) and saves it to OUT.iso.\n"
    "\n"
    "  --label TEXT      volume label (default: the date and time, UTC)\n"
    "  --no-joliet       no Joliet tree\n"
    "  --rockridge       add Rock Ridge entries\n"
    "  --udf             add a UDF tree over the same files (an ISO 9660 + UDF\n"
    "                    bridge image; files over 4 GiB stay whole in it)\n"
    "  --udf-revision R  UDF 1.02 (the default) or 2.01; implies --udf\n"
    "  --level N         primary names: 0 8.3 short names, 1 up to 31 characters,\n"
    "                    2 up to 207 characters\n"
    "  --allocate-once   the same local file added twice is stored once\n"
    "  --overwrite       a SRC whose name is taken replaces the earlier one\n"
    "\n"
    "El Torito boot:\n"
    ORVANTA_BOOT_OPTIONS_HELP,
    runBuild};

}  // namespace orv::cli
