#include <cinttypes>
#include <cstdio>

#include "cli/Args.h"
#include "cli/Command.h"
#include "containers/ImageFactory.h"
#include "containers/VeltoCUEFile.h"
#include "isodoc/ResultCodes.h"

namespace orv::cli {

// Answers the container's session question with the session asked for on
// the command line.
static int chooseSession(containers::VeltoFile*, int, platform::HostFile*, std::uint32_t* session,
                         void* context) {
    *session = *static_cast<const std::uint32_t*>(context);
    return 0;
}

// Tracks with their start on the disc; a sheet of several files also lists
// the files and where each begins, and tracks stored in another size than
// 2,352 bytes say so.
static void printTracks(const containers::VeltoCUEFile& cue) {
    // The sheet's catalog number and CD-TEXT, disc first, then per track.
    auto field = [](const char* key, const std::string& value) {
        if (!value.empty()) std::printf("%s: \"%s\"\n", key, value.c_str());
    };
    const containers::CueDiscText& disc = cue.DiscText();
    field("catalog", disc.catalog);
    field("title", disc.title);
    field("performer", disc.performer);
    field("songwriter", disc.songwriter);
    if (cue.Parts().size() > 1)
        for (const auto& p : cue.Parts())
            std::printf("file \"%s\" start %" PRIu32 " sectors %" PRIu32 " size %" PRIu32 "\n", p.named.c_str(),
                        p.firstSector, p.sectors, p.sectorSize);
    for (const auto& t : cue.Tracks()) {
        std::printf("track %" PRIu32 " session %" PRIu32 " mode %s start %" PRIu32 " iso %s", t.trackNumber,
                    t.sessionNumber, containers::CueModeName(t.mode), t.startSector,
                    t.hasIsoVolume ? "yes" : "no");
        if (t.sectorSize != containers::kCueSectorSize) std::printf(" size %" PRIu32, t.sectorSize);
        std::printf("\n");
        field("  isrc", t.isrc);
        field("  title", t.title);
        field("  performer", t.performer);
        field("  songwriter", t.songwriter);
    }
}

// Says which file stands for a BIN name that only matched without regard to case.
static void printBinSubstitute(const containers::VeltoCUEFile& cue) {
    if (!cue.BinMatchedByCase()) return;
    std::printf("bin: using \"%s\" for \"%s\" (the names differ in case)\n", cue.BinFileName().c_str(),
                cue.NamedBinFile().c_str());
}

static int runProbe(const std::vector<std::string>& argv) {
    Args args({"--generic"}, {"--session"});
    std::string error;
    if (!args.parse(argv, error)) return UsageError("probe", error);
    if (args.positional().size() != 1) return UsageError("probe", "expected exactly one IMAGE");
    const std::string& image = args.positional()[0];
    std::uint32_t session = 0;
    if (auto text = args.option("--session")) {
        auto n = ParseUnsigned(*text);
        if (!n || *n == 0 || *n > 99) return UsageError("probe", "--session takes a session number from 1 to 99");
        session = static_cast<std::uint32_t>(*n);
    }

    auto file = containers::CreateImageFile(image, args.flag("--generic"));
    if (!file) return ReportResult(code(Result::NotImage));
    if (session) {
        file->sessionCallback = chooseSession;
        file->sessionContext = &session;
    }
    auto* cue = dynamic_cast<containers::VeltoCUEFile*>(file.get());
    if (!file->Open(image, "rb")) {
        // An audio-only sheet has no session to open but its tracks are known.
        if (cue) {
            printBinSubstitute(*cue);
            printTracks(*cue);
        }
        std::fflush(stdout);  // the tracks before the message when both go to one place
        if (cue && !cue->LayoutError().empty()) std::fprintf(stderr, "probe: %s\n", cue->LayoutError().c_str());
        return ReportResult(code(Result::NotImage));
    }
    std::printf("container: %s\norigin: %" PRIu32 "\nstride: %" PRIu32 "\nsize: %" PRIu64 "\n",
                file->ClassName(), file->DataOrigin(), file->SectorStride(), file->size);
    if (cue) {
        std::printf("session: %" PRIu32 "\n", cue->ChosenSession());
        printBinSubstitute(*cue);
        printTracks(*cue);
    }
    file->Close();
    return kExitOk;
}

const Command kProbeCommand = {
    "probe", "show which container opens an image and where its volume lies",
    "Usage: orvanta-cli probe [--generic] [--session N] IMAGE\n"
    "\n"
    "Opens IMAGE read-only through the container chosen by its extension and\n"
    "prints one 'key: value' line each for the container class, the data\n"
    "origin (host offset of logical sector 16), the sector stride and the\n"
    "logical size in bytes.\n"
    "\n"
    "For an image of tracks (a cue sheet, Nero .nrg, Alcohol .mds, CloneCD\n"
    ".ccd, cdrdao .toc) it also prints the session opened ('session: N') and\n"
    "one line per track:\n"
    "  track N session S mode MODE start SECTOR iso yes|no [size BYTES]\n"
    "where MODE is AUDIO, MODE0, MODE1 or MODE2, SECTOR the track's start on\n"
    "the disc (INDEX 01; 0 is the first track's), 'iso' whether the track\n"
    "holds an ISO 9660 volume and BYTES the stored sector size when it is not\n"
    "2352. The catalog number and CD-TEXT come first, and each track's ISRC\n"
    "and CD-TEXT follow its line. An image of several data files lists them:\n"
    "  file \"NAME\" start SECTOR sectors COUNT size BYTES\n"
    "The origin is where the session's volume descriptors lie in the first\n"
    "data file. When the image is read but no session opens (an audio CD),\n"
    "the track lines are printed before the error. When the BIN file the sheet\n"
    "names does not exist and the one file beside the sheet whose name differs\n"
    "only in case is used instead, a line says so:\n"
    "  bin: using \"PATH\" for \"NAME\" (the names differ in case)\n"
    "\n"
    "  --generic     use the generic container whatever the extension\n"
    "  --session N   open session N of an image of tracks instead of the proposed\n"
    "                one (the session of the last data track); other\n"
    "                containers have a single session and ignore it\n",
    runProbe};

}  // namespace orv::cli
