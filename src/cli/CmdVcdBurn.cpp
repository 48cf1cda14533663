// "vcd burn": a Video CD image or a list of MPEG files burnt on the fly.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/Command.h"
#include "drive/Cdc.h"
#include "jobs/DiscBurn.h"
#include "platform/HostDir.h"
#include "platform/HostSystem.h"
#include "vcd/VcdBurn.h"
#include "vcd/VeltoVCDControl.h"

namespace orv::cli {

namespace {

bool endsWithCue(const std::string& path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return ext == ".cue";
}

// The document: an opened image, or a new one of the MPEG files in order.
// False (and the reason on stderr) when it cannot be made.
bool buildDocument(vcd::TVeltoVCDControl& doc, const std::vector<std::string>& files) {
    // Only the last four characters are lowercased, and only ASCII capitals change, so "DISC.CUE"
    // and "disc.cue" both match. A path shorter than four characters never matches.
    if (files.size() == 1 && endsWithCue(files[0])) {
        if (doc.OpenImage(files[0]) != 0) {
            std::fprintf(stderr, "%s\n", doc.LastError().c_str());
            return false;
        }
        // Notes from opening are only warnings; the image is still used and the build counts as a
        // success.
        for (const std::string& note : doc.OpenNotes()) std::fprintf(stderr, "warning: %s\n", note.c_str());
        return true;
    }
    for (const std::string& file : files) {
        auto source = std::make_unique<vcd::TVeltoMPEGSource>();
        const vcd::MpegResult r = source->OpenFile(file);
        if (r != vcd::MpegResult::Success) {
            std::string reason = vcd::MpegResultText(r);
            // The refusal's own note is added only when the source recorded an issue, giving
            // "FILE: RESULT: NOTE" on stderr.
            if (source->Refusal().issue != vcd::MpegIssue::None) reason += ": " + vcd::MpegNoteText(source->Refusal());
            std::fprintf(stderr, "%s: %s\n", file.c_str(), reason.c_str());
            return false;
        }
        // A negative return means the document refused the source. The first failing file stops
        // the build, and sources added before it stay in the document.
        if (doc.AddSource(source) < 0) {
            std::fprintf(stderr, "%s: %s\n", file.c_str(), doc.LastError().c_str());
            return false;
        }
    }
    return true;
}

// The status line on a terminal, at most every 1,024 sectors of a counter.
jobs::BurnProgress terminalProgress() {
    // When stderr is not a terminal, an empty callback is returned, so the job draws no status at
    // all.
    if (!platform::StderrIsTerminal()) return {};
    // The counter lives behind a shared pointer so every copy of the callback shares one throttle
    // position.
    auto last = std::make_shared<std::uint64_t>(0);
    return [last](std::uint64_t position, std::uint64_t maximum, const std::string& status) {
        const bool counter = status.find(" / ") != std::string::npos;
        // Only statuses containing " / " are counters and get throttled. For example, with last at
        // 2000, position 2500 is skipped and 3024 is drawn. Position 0, reaching the maximum, or a
        // position below last are always drawn.
        if (counter && position != 0 && position < maximum && position >= *last && position - *last < 1024) return;
        *last = position;
        // A carriage return followed by the erase-line sequence makes each status overwrite the
        // previous one on the same line.
        std::fprintf(stderr, "\r\033[K%s", status.c_str());
    };
}

}  // namespace

int RunVcdBurnCommand(const std::vector<std::string>& argv) {
    Args args({"--svcd", "--test", "--verify"}, {"--speed"});
    std::string error;
    if (!args.parse(argv, error)) return UsageError("vcd", error);
    const auto& pos = args.positional();
    // pos[0] is the subcommand, pos[1] names the drive, and everything after it is the image or
    // the MPEG files.
    if (pos.size() < 3 || pos[0] != "burn") return UsageError("vcd", "burn expects DRIVE IMAGE.cue or DRIVE MPEG...");
    const std::vector<std::string> files(pos.begin() + 2, pos.end());
    const bool image = files.size() == 1 && endsWithCue(files[0]);
    if (image && args.flag("--svcd")) return UsageError("vcd", "--svcd is for MPEG files; an image keeps its kind");
    for (const std::string& f : files)
        if (f != files[0] && endsWithCue(f)) return UsageError("vcd", "burn takes one image, or MPEG files");
    // 0xFFFF is kept when --speed is absent. Because the parse refuses 65535 and above, that value
    // can only come from this default.
    std::uint16_t speed = 0xFFFF;
    if (auto text = args.option("--speed")) {
        auto n = ParseUnsigned(*text);
        if (!n || *n == 0 || *n >= 0xFFFF) return UsageError("vcd", "--speed takes kB/s from 1 to 65534");
        speed = static_cast<std::uint16_t>(*n);
    }

    vcd::TVeltoVCDControl doc(args.flag("--svcd") ? vcd::VcdKind::Svcd : vcd::VcdKind::Vcd20);
    // This check runs for images too, so an engine that cannot make a document ends with exit 1
    // before any file is read.
    if (!doc.IsOpen()) {
        std::fprintf(stderr, "vcd: %s\n", doc.LastError().c_str());
        return kExitEngine;
    }
    // For an image, a separate default-constructed document becomes the target, since the image
    // brings its own kind; `doc` is then left unused.
    std::unique_ptr<vcd::TVeltoVCDControl> opened;
    vcd::TVeltoVCDControl* target = &doc;
    if (image) {
        opened = std::make_unique<vcd::TVeltoVCDControl>();
        target = opened.get();
    }
    if (!buildDocument(*target, files)) return kExitEngine;
    // An MPEG list cannot be empty here, but an opened image may hold no track.
    if (target->SourceCount() == 0) {
        std::fprintf(stderr, "vcd: there is no track to burn\n");
        return kExitEngine;
    }

    std::vector<drive::_CDC_CDROM_INFO> drives;
    const drive::_CDC_CDROM_INFO* d = OpenDrive(drives, pos[1]);
    if (!d) return kExitEngine;
    const jobs::MediumState medium = jobs::CheckMedium(d->handle, 0, true);
    // OpenDrive leaves the drive layer up on success, so every exit from here on calls
    // StopDriveLayer first.
    if (!medium.burnEnabled) {
        std::fprintf(stderr, "orvanta-cli: vcd burn: not with this drive and medium: %s\n", medium.label.c_str());
        StopDriveLayer();
        return kExitEngine;
    }
    const std::string temp = platform::MakeHostTempFolder("orvanta-vcdburn");
    if (temp.empty()) {
        std::fprintf(stderr, "orvanta-cli: vcd burn: cannot make a temporary folder\n");
        StopDriveLayer();
        return kExitEngine;
    }
    vcd::VcdBurnJob job;
    job.drive = d->handle;
    // A drive reporting a maximum transfer of 0 gets the layer's default instead.
    job.maxTransfer = d->maxTransferLength ? d->maxTransferLength : drive::kCdcMaxTransfer;
    job.testWrite = args.flag("--test");
    job.verify = args.flag("--verify");
    job.speedKBps = speed;
    job.tempFolder = temp;
    const bool terminal = platform::StderrIsTerminal();
    job.progress = terminalProgress();
    vcd::RunVcdBurn(*target, job);
    // The temporary folder is removed whatever the burn's result, before any result is reported.
    platform::RemoveHostTree(temp);
    // Clears the last status line so the messages that follow start at the beginning of a clean
    // line.
    if (terminal) std::fputs("\r\033[K", stderr);
    // The layer is stopped before reporting so emulated discs are saved. A failed save gives exit
    // 1 even after a good burn.
    const bool saved = StopDriveLayer();
    if (std::string text = vcd::VcdBurnMessage(job); !text.empty()) {
        std::fprintf(stderr, "orvanta-cli: %s\n", text.c_str());
        return kExitEngine;
    }
    if (job.result != 0 || !saved) return kExitEngine;
    // The summary goes to stdout only when the job, its message and the save all succeeded.
    std::printf("%s: %s, %zu tracks, %u sectors%s\n", d->nameText().c_str(), target->KindName(),
                target->SourceCount(), target->imageSectors, job.testWrite ? " (test write)" : "");
    return kExitOk;
}

}  // namespace orv::cli
