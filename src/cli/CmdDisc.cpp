#include <cstdio>
#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/Command.h"
#include "drive/Cdc.h"
#include "jobs/DiscRead.h"
#include "platform/HostFolder.h"

namespace orv::cli {
namespace {

void printTrackRows(const std::vector<drive::_CDC_TOC_DESC>& tracks, std::uint32_t discEnd) {
    std::fprintf(stderr, "Track No\tLBA\tSize\tMode\n");
    for (const auto& r : jobs::DiscTrackRows(tracks, discEnd))
        std::fprintf(stderr, "%s\t%s\t%s\t%s\n", r.number.c_str(), r.lba.c_str(), r.size.c_str(), r.mode.c_str());
}

int runRead(const Args& args) {
    const auto& pos = args.positional();
    if (pos.size() != 3) return UsageError("disc", "read expects DRIVE OUT");
    const int kinds = args.flag("--iso") + args.flag("--bin") + args.flag("--boot");
    if (kinds != 1) return UsageError("disc", "read takes exactly one of --iso, --bin, --boot");
    if (args.option("--track") && args.flag("--all")) return UsageError("disc", "--track and --all exclude each other");
    std::uint32_t trackNumber = 0;
    if (auto text = args.option("--track")) {
        auto n = ParseUnsigned(*text);
        if (!n || *n == 0 || *n > 99) return UsageError("disc", "--track takes a track number from 1 to 99");
        trackNumber = static_cast<std::uint32_t>(*n);
    }
    if (!StartDriveLayer()) return kExitEngine;
    std::vector<drive::_CDC_CDROM_INFO> drives;
    drive::cdcGetDriveList(drives);
    const drive::_CDC_CDROM_INFO* d = FindDrive(drives, pos[1]);
    if (!d) {
        std::fprintf(stderr, "orvanta-cli: no drive '%s' (see 'orvanta-cli drive list')\n", pos[1].c_str());
        StopDriveLayer();
        return kExitEngine;
    }
    jobs::DiscReadJob job;
    job.kind = args.flag("--iso") ? jobs::DiscReadKind::Iso
               : args.flag("--bin") ? jobs::DiscReadKind::Bin
                                    : jobs::DiscReadKind::BootImage;
    job.drive = d->handle;
    job.transferBytes = d->maxTransferLength ? d->maxTransferLength : drive::kCdcMaxTransfer;
    job.output = pos[2];
    // A disc of several tracks needs the choice the window's chooser makes.
    bool unchosen = false, unknownTrack = false;
    const bool all = args.flag("--all");
    job.chooseTrack = [&](const std::vector<drive::_CDC_TOC_DESC>& tracks, std::uint32_t discEnd, std::size_t& chosen) {
        if (all) {
            chosen = tracks.size() - 1;
            return true;
        }
        for (std::size_t i = 0; trackNumber && i < tracks.size(); ++i)
            if (tracks[i].track == trackNumber) {
                chosen = i;
                return true;
            }
        (trackNumber ? unknownTrack : unchosen) = true;
        std::fprintf(stderr, trackNumber ? "orvanta-cli: disc read: the disc has no track %u; its tracks:\n"
                                         : "orvanta-cli: disc read: the disc has several tracks; choose one with "
                                           "--track N or --all:\n",
                     trackNumber);
        printTrackRows(tracks, discEnd);
        return false;
    };
    const bool terminal = platform::HostStderrIsTerminal();
    if (terminal)
        job.progress = [](std::uint64_t position, std::uint64_t maximum) {
            if (maximum == 0 || (position % 1024 != 0 && position != maximum)) return;
            std::fprintf(stderr, "\r\033[K%llu/%llu sectors", static_cast<unsigned long long>(position),
                         static_cast<unsigned long long>(maximum));
        };
    jobs::RunDiscRead(job);
    if (terminal) std::fputs("\r\033[K", stderr);
    const bool saved = StopDriveLayer();
    if (unchosen || unknownTrack) return kExitUsage;
    if (std::string text = jobs::DiscReadMessage(job); !text.empty()) {
        std::fprintf(stderr, "orvanta-cli: %s\n", text.c_str());
        return kExitEngine;
    }
    if (!saved) return kExitEngine;
    if (!job.cuePath.empty()) std::printf("cue: %s\n", job.cuePath.c_str());
    return kExitOk;
}

int runDisc(const std::vector<std::string>& argv) {
    Args args({"--iso", "--bin", "--boot", "--all"}, {"--track"});
    std::string error;
    if (!args.parse(argv, error)) return UsageError("disc", error);
    const auto& pos = args.positional();
    if (pos.empty()) return UsageError("disc", "expected 'read'");
    if (pos[0] == "read") return runRead(args);
    return UsageError("disc", "unknown action '" + pos[0] + "'");
}

}  // namespace

const Command kDiscCommand = {
    "disc", "read a disc in a drive into an image file",
    "Usage: orvanta-cli [--emulated-drive SPEC]... disc read DRIVE OUT (--iso | --bin | --boot)\n"
    "                                                [--track N | --all]\n"
    "\n"
    "DRIVE is an index or name of 'orvanta-cli drive list'.\n"
    "\n"
    "  --iso     the ISO 9660 volume of a data track into an ISO image: every\n"
    "            sector from the start of the disc to the end of the volume,\n"
    "            with the chosen track's volume descriptors from sector 16 on\n"
    "  --bin     every sector of the disc as raw 2352-byte sectors into OUT,\n"
    "            with a cue sheet of its sessions and tracks beside it (OUT with\n"
    "            the extension .cue); the cue sheet's path is printed\n"
    "  --boot    the El Torito default boot image\n"
    "  --track N the track whose volume --iso reads on a disc of several tracks\n"
    "  --all     the whole disc: the last track's volume\n"
    "\n"
    "On a disc of several tracks --iso needs --track or --all; without them the\n"
    "track list (number, LBA, size, mode) goes to stderr and the exit status is 2.\n"
    "OUT appears only when the read has finished. Sectors that cannot be read\n"
    "even one by one are zeros in the image; the command then says how many and\n"
    "where the first lies, and exits with 1.\n",
    runDisc};

}  // namespace orv::cli
