#include <atomic>
#include <cstdio>

#include "cli/Args.h"
#include "cli/Command.h"
#include "cli/OpenImage.h"
#include "platform/HostDir.h"
#include "platform/HostFile.h"
#include "platform/HostSystem.h"
#include "writer/Floppy.h"

namespace orv::cli {
namespace {

// The code the engine gives when a boot image file cannot be written.
constexpr std::uint32_t kBootImageNotWritten = 21;

int runBootExtract(const std::vector<std::string>& argv) {
    Args args({"--generic"}, {"--session"});
    std::string error;
    std::optional<std::uint32_t> session;
    if (!args.parse(argv, error) || !ParseSessionOption(args, session, error)) return UsageError("boot", error);
    if (args.positional().size() != 3 || args.positional()[0] != "extract")
        return UsageError("boot", "expected: boot extract IMAGE OUT");
    isodoc::VeltoISOControl doc;
    if (std::uint32_t rc = OpenImageDocument(doc, args.positional()[1], args.flag("--generic"), session))
        return ReportFileResult(rc, args.positional()[1]);
    // Written beside OUT under a part name and renamed once whole, so a full
    // disk never leaves a truncated boot image under OUT.
    const std::string& out = args.positional()[2];
    std::string folder = platform::HostDirName(out);
    const std::string part = platform::MakeHostTempFileIn(folder.empty() ? "." : folder, ".orvanta-part-");
    if (part.empty()) return ReportOutputResult(kBootImageNotWritten, out);
    std::uint32_t rc = doc.SaveBootImage(part);
    if (rc == 0 && !platform::HostRenameFile(part, out)) rc = kBootImageNotWritten;
    if (rc) platform::HostRemoveFile(part);
    return rc ? ReportOutputResult(rc, out) : kExitOk;
}

void floppyProgress(void*, std::uint64_t done, std::uint64_t total) {
    if (platform::StderrIsTerminal()) std::fprintf(stderr, "\r%3d%%%s", int(done * 100 / total), done == total ? "\n" : "");
}

int runFloppy(const std::vector<std::string>& argv) {
    Args args({}, {});
    std::string error;
    if (!args.parse(argv, error)) return UsageError("floppy", error);
    const auto& p = args.positional();
    if (p.size() != 3 || (p[0] != "read" && p[0] != "write"))
        return UsageError("floppy", "expected: floppy read DEVICE OUT, or floppy write IMAGE DEVICE");
    writer::FloppyJob job;
    job.progress = floppyProgress;
    const bool reading = p[0] == "read";
    job.device = reading ? p[1] : p[2];
    job.imageFile = reading ? p[2] : p[1];
    std::uint32_t rc = reading ? writer::ReadFloppy(job) : writer::WriteFloppy(job);
    return rc ? ReportResult(rc) : kExitOk;
}

}  // namespace

const Command kBootCommand = {
    "boot", "save the El Torito boot image of an image to a file",
    "Usage: orvanta-cli boot extract [--generic] [--session N] IMAGE OUT\n"
    "\n"
    "Writes the boot image of a bootable IMAGE (the one its boot catalog's\n"
    "initial entry names) to OUT.\n",
    runBootExtract};

const Command kFloppyCommand = {
    "floppy", "read a boot floppy into an image file, or write one back",
    "Usage: orvanta-cli floppy read DEVICE OUT\n"
    "       orvanta-cli floppy write IMAGE DEVICE\n"
    "\n"
    "DEVICE is the floppy drive (usually /dev/fd0) or a file standing in for\n"
    "it. Diskettes of 1.2 MB, 1.44 MB and 2.88 MB are supported; an image must\n"
    "be the medium's size to be written.\n",
    runFloppy};

}  // namespace orv::cli
