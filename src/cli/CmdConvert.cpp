#include <cstdio>
#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/Command.h"
#include "jobs/Convert.h"
#include "platform/HostFolder.h"

namespace orv::cli {
namespace {

struct KindName {
    const char* name;
    jobs::ConvertKind kind;
};
constexpr KindName kKinds[] = {
    {"iso2bin", jobs::ConvertKind::IsoToBin},
    {"bin2iso", jobs::ConvertKind::BinToIso},
    {"any2iso", jobs::ConvertKind::AnyToIso},
    {"any2bin", jobs::ConvertKind::AnyToBin},
};

void showProgress(void*, std::uint64_t position, std::uint64_t maximum) {
    if (maximum == 0 || (position % 1024 != 0 && position != maximum)) return;
    std::fprintf(stderr, "\r\033[K%llu/%llu sectors", static_cast<unsigned long long>(position),
                 static_cast<unsigned long long>(maximum));
}

}  // namespace

static int runConvert(const std::vector<std::string>& argv) {
    Args args({}, {});
    std::string error;
    if (!args.parse(argv, error)) return UsageError("convert", error);
    const auto& pos = args.positional();
    if (pos.size() != 3) return UsageError("convert", "expected KIND SRC DST");
    const KindName* kind = nullptr;
    for (const auto& k : kKinds)
        if (pos[0] == k.name) kind = &k;
    if (!kind) return UsageError("convert", "KIND is one of iso2bin, bin2iso, any2iso, any2bin");

    jobs::ConvertJob job;
    job.kind = kind->kind;
    job.source = pos[1];
    job.output = pos[2];
    const bool terminal = platform::HostStderrIsTerminal();
    if (terminal) job.progress = showProgress;
    std::uint32_t rc = jobs::RunConversion(job);
    if (terminal) std::fputs("\r\033[K", stderr);
    if (rc && job.hostError) return ReportHostError(job.failedPath, job.hostError);
    if (rc) return ReportFileResult(rc, job.failedPath.empty() ? job.source : job.failedPath);
    return kExitOk;
}

const Command kConvertCommand = {
    "convert", "convert an image file between ISO and BIN/CUE",
    "Usage: orvanta-cli convert iso2bin|bin2iso|any2iso|any2bin SRC DST\n"
    "\n"
    "  iso2bin   a 2048-byte-sector ISO image to raw Mode 1 sectors (BIN)\n"
    "  bin2iso   a raw BIN image (Mode 1 or Mode 2) to an ISO image\n"
    "  any2iso   any image this program reads to an ISO image\n"
    "  any2bin   any image this program reads to a raw BIN image: an image of\n"
    "            tracks (cue sheet, .nrg, .mds, .ccd, .toc) keeps every track,\n"
    "            session and gap, audio included; others become one Mode 1 track\n"
    "\n"
    "BIN outputs get a cue sheet beside them: DST up to the last dot of its\n"
    "file name, then \"cue\". DST (and the cue sheet) appear only when the\n"
    "conversion has finished; a file already there is replaced then.\n",
    runConvert};

}  // namespace orv::cli
