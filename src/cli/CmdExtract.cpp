#include <cstdio>
#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/Command.h"
#include "cli/OpenImage.h"
#include "jobs/Extract.h"
#include "platform/HostDir.h"
#include "platform/HostFolder.h"

namespace orv::cli {
namespace {

// One progress line on a terminal, rewritten in place.
void showProgress(void*, const isodoc::VeltoISONodeObject* node, std::uint64_t done) {
    std::fprintf(stderr, "\r\033[K%s  %llu/%llu", node->name.c_str(), static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(node->size));
}

// Node paths as the command line gives them: "/" separated.
std::string slashPath(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

}  // namespace

static int runExtract(const std::vector<std::string>& argv) {
    Args args({"--overwrite", "--generic"}, {"-d", "--session"});
    std::string error;
    std::optional<std::uint32_t> session;
    if (!args.parse(argv, error) || !ParseSessionOption(args, session, error)) return UsageError("extract", error);
    const auto& pos = args.positional();
    auto dest = args.option("-d");
    if (pos.empty()) return UsageError("extract", "expected IMAGE");
    if (!dest || dest->empty()) return UsageError("extract", "expected -d DEST");

    isodoc::VeltoISOControl doc;
    if (std::uint32_t rc = OpenImageDocument(doc, pos[0], args.flag("--generic"), session))
        return ReportFileResult(rc, pos[0]);
    std::vector<isodoc::VeltoISONodeObject*> nodes;
    if (pos.size() == 1) nodes.push_back(doc.root.get());  // "All files"
    for (std::size_t i = 1; i < pos.size(); ++i) {
        isodoc::VeltoISONodeObject* node = FindNodeByPath(doc, pos[i]);
        if (!node) {
            std::fprintf(stderr, "orvanta-cli extract: no such path in the image: %s\n", pos[i].c_str());
            return kExitEngine;
        }
        nodes.push_back(node);
    }
    if (!platform::HostIsDirectory(*dest)) platform::MakeHostDirectory(*dest);

    jobs::ExtractRun run(args.flag("--overwrite"));
    const bool terminal = platform::HostStderrIsTerminal();
    if (terminal) run.progress = showProgress;
    std::uint32_t rc = jobs::RunExtraction(nodes, *dest, run);
    if (terminal) std::fputs("\r\033[K", stderr);
    for (const auto& r : run.renamed)
        std::fprintf(stderr, "orvanta-cli extract: %s written as '%s'\n", slashPath(r.imagePath).c_str(),
                     r.usedName.c_str());
    for (const auto& d : run.diagnostics)
        std::fprintf(stderr, "orvanta-cli extract: %s: %s\n", slashPath(d.imagePath).c_str(), d.reason.c_str());
    if (rc) return ReportOutputResult(rc, *dest + "/");  // a full or read-only destination is named as such
    // Folders the image lost below what was extracted: the copy is not whole.
    std::size_t lost = 0;
    for (const isodoc::VeltoISONodeObject* node : nodes) {
        if (!node->IsDirectory()) continue;
        std::string folder = node == doc.root.get() ? std::string() : slashPath(isodoc::GetNodePath(node, false));
        lost += ReportUnreadEntries(doc, "extract", folder, true);
    }
    return lost ? kExitEngine : kExitOk;
}

const Command kExtractCommand = {
    "extract", "copy files and folders out of an image",
    "Usage: orvanta-cli extract [--overwrite] [--generic] [--session N] IMAGE [PATH...] -d DEST\n"
    "\n"
    "Copies the nodes PATH inside IMAGE (\"/\"-separated) into the folder DEST,\n"
    "folders with everything below them; without PATH the whole image, its\n"
    "root's contents straight into DEST. DEST is made when it is missing.\n"
    "Existing files are kept unless --overwrite is given. Extracted files get\n"
    "the recorded date of the image and, on Rock Ridge images, its permission\n"
    "bits (less the umask); symbolic links are made as links. Devices, FIFOs\n"
    "and sockets are left out. Names that cannot be used as they are (\"..\",\n"
    "a \"/\" inside, longer than 255 bytes) are written under a replacement.\n"
    "A file that cannot be read is passed over and the rest extracted; the\n"
    "exit status is then 1. Every file appears under its name only once it\n"
    "is complete. Replacements and failures are reported on stderr.\n"
    "\n"
    "  --overwrite   replace files that exist in DEST\n"
    "  --generic     open through the generic container whatever the extension\n"
    "  --session N   open session N of a multi-session cue sheet\n",
    runExtract};

}  // namespace orv::cli
