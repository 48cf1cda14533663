// orvanta-cli: the scriptable front end of the Orvanta engine.
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "isodoc/ResultCodes.h"
#include "orvanta/Version.h"
#include "platform/HostCleanup.h"
#include "platform/HostSystem.h"

namespace orv::cli {

static const Command* const kCommands[] = {
    &kProbeCommand,
    &kFatCommand,
    &kInfoCommand,
    &kLsCommand,
    &kBuildCommand,
    &kEditCommand,
    &kBootCommand,
    &kFloppyCommand,
    &kDriveCommand,
    &kDiscCommand,
    &kExtractCommand,
    &kConvertCommand,
    &kSearchCommand,
    &kVcdCommand,
    &kAudioCommand,
    &kMultiBootCommand,
};

static void printMainHelp(std::FILE* out) {
    std::fprintf(out, "Usage: orvanta-cli [--emulated-drive SPEC]... COMMAND [ARGS...]\n       orvanta-cli --version\n\nCommands:\n");
    for (const Command* c : kCommands) std::fprintf(out, "  %-10s %s\n", c->name, c->summary);
    std::fprintf(out, "\n'orvanta-cli COMMAND --help' describes one command.\n"
                      "Exit status: 0 success, 1 the engine reported an error, 2 usage error.\n");
}

}  // namespace orv::cli

int main(int argc, char** argv) {
    using namespace orv::cli;
    // Under a file-size limit a write then fails and is reported like a full disk.
    orv::platform::IgnoreFileSizeSignal();
    // Ctrl+C or a kill leaves no part or save file behind.
    orv::platform::InstallCleanupHandlers();
    if (int rc = TakeGlobalOptions(argc, argv); rc >= 0) return rc;
    if (argc < 2) {
        printMainHelp(stderr);
        return kExitUsage;
    }
    std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        printMainHelp(stdout);
        return kExitOk;
    }
    if (first == "--version") {
        std::printf("%s %s\n", orv::kProductName, orv::kVersion);
        return kExitOk;
    }
    for (const Command* c : kCommands) {
        if (first != c->name) continue;
        std::vector<std::string> rest(argv + 2, argv + argc);
        for (const auto& a : rest)
            if (a == "--help" || a == "-h") {
                std::fputs(c->help, stdout);
                return kExitOk;
            }
        try {
            return c->run(rest);
        } catch (const std::bad_alloc&) {
            // The last resort: an allocation failure no engine call caught
            // still ends with a message and exit status 1, not an abort, and
            // leaves no half-written temporary file.
            orv::platform::RemoveCleanupPaths();
            return ReportResult(orv::code(orv::Result::NoMemory));
        }
    }
    std::fprintf(stderr, "orvanta-cli: unknown command '%s'\n", first.c_str());
    printMainHelp(stderr);
    return kExitUsage;
}
