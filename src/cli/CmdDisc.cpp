/*
 * Implements the 'disc' command: runDisc parses the arguments once and dispatches on the first
 * positional word to read, burn, erase or check. Each action checks its positionals and options
 * first, refusing options that belong to another action through refuseOptions. It then opens the
 * named drive with OpenDrive and fills and runs a job or a medium query. Every path past a
 * successful OpenDrive ends in StopDriveLayer, whose failure turns an otherwise successful run
 * into the engine exit code. Progress goes to stderr only when stderr is a terminal, and results
 * go to stdout.
 */
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/Command.h"
#include "drive/Cdc.h"
#include "jobs/DiscBurn.h"
#include "jobs/DiscRead.h"
#include "platform/HostFolder.h"

namespace orv::cli {
namespace {

// Options that only read accepts and options that only burn accepts. refuseOptions reports the
// first one found in array order, so this order decides which name appears in the message. --track
// and --speed take values; the rest are plain flags.
const char* const kReadFlags[] = {"--iso", "--bin", "--boot", "--all", "--track"};
const char* const kBurnFlags[] = {"--test", "--mode2", "--verify", "--speed"};

// The first of `names` given, flag or option; null when none is.
template <std::size_t N>
const char* firstGiven(const Args& args, const char* const (&names)[N]) {
    // Each name is asked as both a flag and an option because each list mixes the two kinds.
    for (const char* n : names)
        if (args.flag(n) || args.option(n)) return n;
    return nullptr;
}

// A usage error when an option of another action is given; -1 otherwise.
int refuseOptions(const Args& args, const char* action, bool readOnes, bool burnOnes) {
    // read passes readOnes false and burnOnes true, burn the reverse, and erase and check pass
    // both true. For example, 'disc erase 0 --speed 8' gives 'erase does not take --speed'.
    // Callers treat any value of 0 or more as the exit code to return, which is why -1 means go
    // on.
    const char* foreign = readOnes ? firstGiven(args, kReadFlags) : nullptr;
    if (!foreign && burnOnes) foreign = firstGiven(args, kBurnFlags);
    return foreign ? UsageError("disc", std::string(action) + " does not take " + foreign) : -1;
}

// Prints a header and then one tab-separated row for each entry that jobs::DiscTrackRows builds
// from the TOC and the disc end. All of it goes to stderr, beside the refusal message.
void printTrackRows(const std::vector<drive::_CDC_TOC_DESC>& tracks, std::uint32_t discEnd) {
    std::fprintf(stderr, "Track No\tLBA\tSize\tMode\n");
    for (const auto& r : jobs::DiscTrackRows(tracks, discEnd))
        std::fprintf(stderr, "%s\t%s\t%s\t%s\n", r.number.c_str(), r.lba.c_str(), r.size.c_str(), r.mode.c_str());
}

int runRead(const Args& args) {
    const auto& pos = args.positional();
    // The action word itself is positional 0, so 'read DRIVE OUT' makes three.
    if (pos.size() != 3) return UsageError("disc", "read expects DRIVE OUT");
    // The bools add as 0 or 1, so kinds counts how many of the three were given; 0 and 2 or more
    // are both refused.
    const int kinds = args.flag("--iso") + args.flag("--bin") + args.flag("--boot");
    if (kinds != 1) return UsageError("disc", "read takes exactly one of --iso, --bin, --boot");
    if (args.option("--track") && args.flag("--all")) return UsageError("disc", "--track and --all exclude each other");
    std::uint32_t trackNumber = 0;
    if (auto text = args.option("--track")) {
        auto n = ParseUnsigned(*text);
        // Zero is refused as well as values past 99, so a trackNumber of 0 later means no --track
        // was given.
        if (!n || *n == 0 || *n > 99) return UsageError("disc", "--track takes a track number from 1 to 99");
        trackNumber = static_cast<std::uint32_t>(*n);
    }
    if (int rc = refuseOptions(args, "read", false, true); rc >= 0) return rc;
    std::vector<drive::_CDC_CDROM_INFO> drives;
    // d points into drives, which therefore has to live as long as d is used. When the key matches
    // no drive, OpenDrive has already stopped the drive layer.
    const drive::_CDC_CDROM_INFO* d = OpenDrive(drives, pos[1]);
    if (!d) return kExitEngine;
    jobs::DiscReadJob job;
    // kinds is exactly 1 here, so the last branch means --boot.
    job.kind = args.flag("--iso") ? jobs::DiscReadKind::Iso
               : args.flag("--bin") ? jobs::DiscReadKind::Bin
                                    : jobs::DiscReadKind::BootImage;
    job.drive = d->handle;
    // A drive reporting a maximum transfer length of 0 gets drive::kCdcMaxTransfer instead.
    job.transferBytes = d->maxTransferLength ? d->maxTransferLength : drive::kCdcMaxTransfer;
    job.output = pos[2];
    // A disc of several tracks needs the choice the window's chooser makes.
    bool unchosen = false, unknownTrack = false;
    const bool all = args.flag("--all");
    // The chooser captures these locals by reference, and the flags it sets are read after
    // RunDiscRead returns to pick the exit code. It returns true with chosen set to an index into
    // tracks, or false after listing the tracks, which refuses the read.
    job.chooseTrack = [&](const std::vector<drive::_CDC_TOC_DESC>& tracks, std::uint32_t discEnd, std::size_t& chosen) {
        if (all) {
            // --all takes the last entry of the TOC.
            chosen = tracks.size() - 1;
            return true;
        }
        // The loop runs only with --track and matches the track number, not the position: with
        // tracks numbered 1, 2, 3 and --track 2, chosen becomes 1.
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
            // Draws only on multiples of 1,024 sectors and at the end: with maximum 5000,
            // positions 2048 and 5000 print and 2049 does not. A maximum of 0 prints nothing. The
            // escape sequence returns to the line start and clears it, so each count overwrites
            // the last.
            if (maximum == 0 || (position % 1024 != 0 && position != maximum)) return;
            std::fprintf(stderr, "\r\033[K%llu/%llu sectors", static_cast<unsigned long long>(position),
                         static_cast<unsigned long long>(maximum));
        };
    jobs::RunDiscRead(job);
    // Clears the progress line so the messages below start on an empty line.
    if (terminal) std::fputs("\r\033[K", stderr);
    // The drive layer is stopped before any exit decision, so every outcome below has gone through
    // it.
    const bool saved = StopDriveLayer();
    // A refused track choice wins over any job message, since the chooser has already printed the
    // track list.
    if (unchosen || unknownTrack) return kExitUsage;
    if (std::string text = jobs::DiscReadMessage(job); !text.empty()) {
        std::fprintf(stderr, "orvanta-cli: %s\n", text.c_str());
        return kExitEngine;
    }
    // Even a read with no message fails when stopping the drive layer reported save problems.
    if (!saved) return kExitEngine;
    // The cue sheet path goes to stdout, apart from the messages on stderr.
    if (!job.cuePath.empty()) std::printf("cue: %s\n", job.cuePath.c_str());
    return kExitOk;
}

// The gauge on a terminal: the status line, at most every 1,024 sectors
// of one phase.
jobs::BurnProgress terminalProgress() {
    // Without a terminal the returned progress is empty. The last shown position lives in a
    // shared_ptr, so every copy of the callable updates one counter.
    if (!platform::HostStderrIsTerminal()) return {};
    auto last = std::make_shared<std::uint64_t>(0);
    return [last](std::uint64_t position, std::uint64_t maximum, const std::string& status) {
        // Only statuses containing ' / ' are thinned out as counters; any other status line is
        // always shown.
        const bool counter = status.find(" / ") != std::string::npos;
        // A counter is skipped while it is past 0, below maximum and less than 1,024 beyond the
        // last shown position. With last at 1000, position 1500 is skipped and 2100 is shown. A
        // position below last, as when a new phase starts again at 10, is shown and resets last.
        if (counter && position != 0 && position < maximum && position >= *last && position - *last < 1024) return;
        *last = position;
        std::fprintf(stderr, "\r\033[K%s", status.c_str());
    };
}

// The medium check of the window, for a burn or an erase about to start.
bool mediumAllows(drive::_CDC_HANDLE1* h, bool burn) {
    const jobs::MediumState m = jobs::CheckMedium(h, 0, true);
    // burn picks which of the two permissions decides; the label from the same check is printed as
    // the reason for a refusal.
    if (burn ? m.burnEnabled : m.eraseEnabled) return true;
    std::fprintf(stderr, "orvanta-cli: disc %s: not with this drive and medium: %s\n", burn ? "burn" : "erase",
                 m.label.c_str());
    return false;
}

// Runs a burn or an erase and reports it; the exit code.
int finishJob(jobs::BurnJob& job, bool terminal) {
    // Called once RunBurn or RunErase has run the job: clears the progress line, then stops the
    // drive layer before reporting.
    if (terminal) std::fputs("\r\033[K", stderr);
    const bool saved = StopDriveLayer();
    // The route is printed whenever one was chosen, also when the job then fails.
    if (job.route != jobs::BurnRoute::None) std::printf("route: %s\n", jobs::BurnRouteName(job.route));
    if (std::string text = jobs::BurnMessage(job); !text.empty()) {
        std::fprintf(stderr, "orvanta-cli: %s\n", text.c_str());
        return kExitEngine;
    }
    // Success needs all three: no message, a drive layer that stopped cleanly, and a result of 0.
    return saved && job.result == 0 ? kExitOk : kExitEngine;
}

int runBurn(const Args& args) {
    const auto& pos = args.positional();
    // 'burn DRIVE IMAGE' makes three positionals with the action word. Only read's options are
    // refused, since the burn set is burn's own.
    if (pos.size() != 3) return UsageError("disc", "burn expects DRIVE IMAGE");
    if (int rc = refuseOptions(args, "burn", true, false); rc >= 0) return rc;
    // 0xFFFF is kept when --speed is absent, and the accepted range stops at 65534, so a given
    // speed never equals it.
    std::uint16_t speed = 0xFFFF;
    if (auto text = args.option("--speed")) {
        auto n = ParseUnsigned(*text);
        if (!n || *n == 0 || *n >= 0xFFFF) return UsageError("disc", "--speed takes kB/s from 1 to 65534");
        speed = static_cast<std::uint16_t>(*n);
    }
    std::vector<drive::_CDC_CDROM_INFO> drives;
    const drive::_CDC_CDROM_INFO* d = OpenDrive(drives, pos[1]);
    if (!d) return kExitEngine;
    // The comma expression stops the drive layer and then returns the engine code, since the drive
    // is already open.
    if (!mediumAllows(d->handle, true)) return StopDriveLayer(), kExitEngine;
    jobs::BurnJob job;
    job.drive = d->handle;
    job.maxTransfer = d->maxTransferLength ? d->maxTransferLength : drive::kCdcMaxTransfer;
    job.image = pos[2];
    job.testWrite = args.flag("--test");
    // Mode 1 unless --mode2 is given.
    job.mode1 = !args.flag("--mode2");
    job.verify = args.flag("--verify");
    job.speedKBps = speed;
    const bool terminal = platform::HostStderrIsTerminal();
    // Empty unless stderr is a terminal.
    job.progress = terminalProgress();
    jobs::RunBurn(job);
    return finishJob(job, terminal);
}

int runErase(const Args& args) {
    const auto& pos = args.positional();
    if (pos.size() != 2) return UsageError("disc", "erase expects DRIVE");
    // erase takes no options at all, so both sets are refused.
    if (int rc = refuseOptions(args, "erase", true, true); rc >= 0) return rc;
    std::vector<drive::_CDC_CDROM_INFO> drives;
    const drive::_CDC_CDROM_INFO* d = OpenDrive(drives, pos[1]);
    if (!d) return kExitEngine;
    if (!mediumAllows(d->handle, false)) return StopDriveLayer(), kExitEngine;
    jobs::BurnJob job;
    // An erase needs only the drive and the progress callback; the other job fields keep their
    // defaults.
    job.drive = d->handle;
    const bool terminal = platform::HostStderrIsTerminal();
    job.progress = terminalProgress();
    jobs::RunErase(job);
    return finishJob(job, terminal);
}

int runCheck(const Args& args) {
    const auto& pos = args.positional();
    if (pos.size() != 2) return UsageError("disc", "check expects DRIVE");
    if (int rc = refuseOptions(args, "check", true, true); rc >= 0) return rc;
    std::vector<drive::_CDC_CDROM_INFO> drives;
    const drive::_CDC_CDROM_INFO* d = OpenDrive(drives, pos[1]);
    if (!d) return kExitEngine;
    // The same medium state that mediumAllows consults, printed one 'key: value' line per field.
    const jobs::MediumState m = jobs::CheckMedium(d->handle, 0, true);
    std::printf("label: %s\ncolour: %s\nwriter: %s\nburn: %s\nerase: %s\ntest write: %s\n", m.label.c_str(),
                m.red ? "red" : "blue", m.writer ? "yes" : "no", m.burnEnabled ? "allowed" : "not allowed",
                m.eraseEnabled ? "allowed" : "not allowed", m.testWriteEnabled ? "yes" : "no");
    // Profile, capacity and recorded sectors are printed only when nonzero.
    if (m.profile) std::printf("profile: 0x%04X\n", m.profile);
    if (m.capacityFrames) std::printf("capacity frames: %u\n", m.capacityFrames);
    if (m.recordedSectors) std::printf("recorded sectors: %u\n", m.recordedSectors);
    std::printf("speeds:");
    for (const auto& s : m.speeds) std::printf(" %s=%u", s.text.c_str(), s.kBps);
    // After the speed pairs, the line ends with the unit, or with ' none' when the list is empty.
    std::printf("%s\n", m.speeds.empty() ? " none" : " (kB/s)");
    // The exit code here depends only on the drive layer stopping cleanly.
    return StopDriveLayer() ? kExitOk : kExitEngine;
}

int runDisc(const std::vector<std::string>& argv) {
    // The first list names the flags and the second the options taking a value. All four actions
    // share them, and each action refuses what isn't its own.
    Args args({"--iso", "--bin", "--boot", "--all", "--test", "--mode2", "--verify"}, {"--track", "--speed"});
    std::string error;
    if (!args.parse(argv, error)) return UsageError("disc", error);
    const auto& pos = args.positional();
    // The action word stays among the positionals, so each action counts it.
    if (pos.empty()) return UsageError("disc", "expected 'read', 'burn', 'erase' or 'check'");
    if (pos[0] == "read") return runRead(args);
    if (pos[0] == "burn") return runBurn(args);
    if (pos[0] == "erase") return runErase(args);
    if (pos[0] == "check") return runCheck(args);
    return UsageError("disc", "unknown action '" + pos[0] + "'");
}

}  // namespace

// The command table entry: name, one-line summary, help text and the handler runDisc.
const Command kDiscCommand = {
    "disc", "read a disc into an image file, burn an image, erase or check a disc",
    "Usage: orvanta-cli [--emulated-drive SPEC]... disc read DRIVE OUT (--iso | --bin | --boot)\n"
    "                                                [--track N | --all]\n"
    "       orvanta-cli [--emulated-drive SPEC]... disc burn DRIVE IMAGE [--speed KBPS] [--test]\n"
    "                                                [--mode2] [--verify]\n"
    "       orvanta-cli [--emulated-drive SPEC]... disc erase DRIVE\n"
    "       orvanta-cli [--emulated-drive SPEC]... disc check DRIVE\n"
    "\n"
    "DRIVE is an index or name of 'orvanta-cli drive list'.\n"
    "\n"
    "read:\n"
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
    "where the first lies, and exits with 1.\n"
    "\n"
    "burn: writes IMAGE to the blank (or DVD+RW) medium in DRIVE and ejects it,\n"
    "also after a failure. The route follows from the image and the medium and is\n"
    "printed ('route: ...'): an image of tracks (cue sheet, Nero, Alcohol,\n"
    "CloneCD, cdrdao TOC) is written raw session-at-once to a CD, the only\n"
    "session it may hold; any other image is written as 2048-byte sectors,\n"
    "track-at-once to a CD, or to a DVD+R, DVD-R, DVD-RW (quick-formatted first)\n"
    "or DVD+RW (formatted when needed). DVD+R, DVD-R and DVD-RW get at least\n"
    "4,096 zero sectors after the image.\n"
    "  --speed KBPS  the CD write speed in kB/s (176 is 1X); fastest without it\n"
    "  --test        a test write: the drive records nothing\n"
    "  --mode2       data sectors in Mode 2 Form 1 (XA) instead of Mode 1\n"
    "  --verify      after a data burn, read the sectors back and compare them\n"
    "                with the image\n"
    "A refused write names its LBA and the drive's sense; a verify names the\n"
    "first sector that differs. Both exit with 1, as does any other failure.\n"
    "\n"
    "erase: a minimal blank of the rewritable disc in DRIVE.\n"
    "\n"
    "check: what the burn window shows for DRIVE, as 'key: value' lines: the\n"
    "medium's label and its colour (red for a problem), whether a burn (of some\n"
    "image) and an erase are allowed, test writing, the current profile, a CD's\n"
    "capacity in frames, what a written medium holds, and the write speeds as\n"
    "'%dX=kB/s'.\n"
    "\n"
    "Progress goes to stderr when it is a terminal. Exit status: 0 done, 1 the\n"
    "drive, medium or image did not allow it, 2 wrong arguments.\n",
    runDisc};

}  // namespace orv::cli
