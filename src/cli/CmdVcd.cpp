#include <cinttypes>
#include <cstdio>

#include "cli/Args.h"
#include "cli/Command.h"
#include "isodoc/ResultCodes.h"
#include "platform/HostSystem.h"
#include "vcd/VeltoMPEGSource.h"
#include "vcd/VeltoVCDControl.h"

namespace orv::cli {

namespace {

const char* videoFormatName(std::uint8_t code) {
    switch (code) {
        case 1: return "Video CD, PAL";
        case 2: return "Video CD, NTSC";
        case 3: return "Video CD, film";
        case 4: return "Super Video CD, PAL";
        case 5: return "Super Video CD, NTSC";
        default: return "no Video CD format";
    }
}

const char* audioLayoutName(const vcd::TVeltoMPEGSource& s) {
    switch (s.audioLayout) {
        case 1: return "stream C0h";
        case 2: return "streams C0h and C1h";
        case 3: return "streams C0h and C2h";
        default: return (s.audio0 || s.audio1 || s.audio2) ? "another combination" : "none";
    }
}

void printScan(const std::string& path, const vcd::TVeltoMPEGSource& s) {
    std::printf("file: %s\n", path.c_str());
    if (s.IsTrack()) std::printf("source: RIFF/CDXA, %" PRIu32 " sectors\n", s.trackSectors);
    else std::printf("source: plain\n");
    std::printf("mpeg version: %u\n", s.mpegVersion);
    std::printf("picture size: %" PRIu32 "x%" PRIu32 "\n", s.width, s.height);
    std::printf("frame rate: %g\n", s.frameRate);
    std::printf("aspect ratio: %g\n", s.aspectRatio);
    std::printf("bit rate: %" PRIu32 "\n", s.bitRate);
    std::printf("audio layout: %u (%s)\n", s.audioLayout, audioLayoutName(s));
    std::printf("video format: %u (%s)\n", s.videoFormat, videoFormatName(s.videoFormat));
    std::printf("packs: %" PRIu32 "\n", s.packCount);
    std::printf("duration: %s\n", s.FormatDuration().c_str());
    std::printf("entry points: %zu\n", s.entryPoints.size());
    for (const vcd::EntryPoint& e : s.entryPoints) std::printf("entry point: pack %" PRIu32 " at %.3f s\n", e.pack, e.time);
    for (const vcd::MpegNote& n : s.Warnings()) std::printf("warning: %s\n", vcd::MpegNoteText(n).c_str());
}

// Scans one file; false (and the reason on stderr) when it is no usable MPEG.
bool scanOne(const std::string& path) {
    vcd::TVeltoMPEGSource source;
    vcd::MpegResult r = source.OpenFile(path);
    if (r == vcd::MpegResult::Success) r = source.Scan();
    if (r == vcd::MpegResult::Success) {
        printScan(path, source);
        return true;
    }
    std::fflush(stdout);  // earlier files first when both streams go to one place
    std::string reason = vcd::MpegResultText(r);
    if (source.Refusal().issue != vcd::MpegIssue::None) reason += ": " + vcd::MpegNoteText(source.Refusal());
    std::fprintf(stderr, "%s: %s\n", path.c_str(), reason.c_str());
    return false;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Progress lines on a terminal only, so that scripts read clean output.
int saveProgress(writer::VeltoOuputControl*, void*, int code, std::uintptr_t first, std::uintptr_t second) {
    if (code == writer::kNotifyProgress && second && platform::StderrIsTerminal())
        std::fprintf(stderr, "\r%3u%%", static_cast<unsigned>(100.0 * static_cast<double>(first) / static_cast<double>(second)));
    return 0;
}

int runCreate(const Args& args) {
    const auto& words = args.positional();
    const auto out = args.option("-o");
    if (!out) return UsageError("vcd", "create needs -o OUT.cue");
    if (words.size() < 2) return UsageError("vcd", "create needs at least one MPEG file");
    vcd::TVeltoVCDControl doc(args.flag("--svcd") ? vcd::VcdKind::Svcd : vcd::VcdKind::Vcd20);
    if (!doc.IsOpen()) {
        std::fprintf(stderr, "vcd: %s\n", doc.LastError().c_str());
        return kExitEngine;
    }
    for (std::size_t i = 1; i < words.size(); ++i) {
        auto source = std::make_unique<vcd::TVeltoMPEGSource>();
        const vcd::MpegResult r = source->OpenFile(words[i]);
        if (r != vcd::MpegResult::Success) {
            std::string reason = vcd::MpegResultText(r);
            if (source->Refusal().issue != vcd::MpegIssue::None) reason += ": " + vcd::MpegNoteText(source->Refusal());
            std::fprintf(stderr, "%s: %s\n", words[i].c_str(), reason.c_str());
            return kExitEngine;
        }
        if (doc.AddSource(source) < 0) {
            std::fprintf(stderr, "%s\n", doc.LastError().c_str());
            return kExitEngine;
        }
    }
    const std::uint32_t rc = doc.SaveAs(*out, &saveProgress, nullptr);
    if (platform::StderrIsTerminal()) std::fprintf(stderr, "\r");
    if (rc) {
        std::fprintf(stderr, "%s\n", doc.LastError().empty() ? ErrorText(rc).c_str() : doc.LastError().c_str());
        return kExitEngine;
    }
    std::printf("%s: %s, %zu tracks, %u sectors\n", out->c_str(), doc.KindName(), doc.SourceCount(),
                doc.imageSectors);
    return kExitOk;
}

// Opens IMAGE as a Video CD; false (and the reason on stderr) when it is none.
bool openVcd(vcd::TVeltoVCDControl& doc, const std::string& image) {
    if (doc.OpenImage(image) != 0) {
        std::fprintf(stderr, "%s\n", doc.LastError().c_str());
        return false;
    }
    for (const std::string& note : doc.OpenNotes()) std::fprintf(stderr, "warning: %s\n", note.c_str());
    return true;
}

int runLs(const Args& args) {
    const auto& words = args.positional();
    if (words.size() != 2) return UsageError("vcd", "ls needs one IMAGE");
    vcd::TVeltoVCDControl doc;
    if (!openVcd(doc, words[1])) return kExitEngine;
    std::printf("kind: %s\n", doc.KindName());
    std::printf("tracks: %zu\n", doc.SourceCount());
    for (std::size_t i = 0; i < doc.SourceCount(); ++i) {
        const vcd::TVeltoMPEGSource& s = *doc.Source(i);
        vcd::VeltoISOVCDNodeFile* node = doc.TrackNode(i);
        std::printf("track %zu: %s, %s, %" PRIu32 "x%" PRIu32 ", %s, %" PRIu32 " packs\n", i + 1,
                    node ? node->name.c_str() : baseName(s.name).c_str(), s.FormatDuration().c_str(), s.width,
                    s.height, videoFormatName(s.videoFormat), s.packCount);
    }
    return kExitOk;
}

int runExtract(const Args& args) {
    const auto& words = args.positional();
    if (words.size() != 4) return UsageError("vcd", "extract needs IMAGE TRACK OUT");
    const auto track = ParseUnsigned(words[2]);
    if (!track || *track == 0) return UsageError("vcd", "TRACK is a number from 1: " + words[2]);
    vcd::TVeltoVCDControl doc;
    if (!openVcd(doc, words[1])) return kExitEngine;
    if (*track > doc.SourceCount()) {
        std::fprintf(stderr, "%s: no track %llu (the image has %zu)\n", words[1].c_str(), *track, doc.SourceCount());
        return kExitEngine;
    }
    const std::uint32_t rc = doc.ExtractTrack(static_cast<std::size_t>(*track - 1), words[3], args.flag("--overwrite"));
    if (rc) {
        std::fprintf(stderr, "%s\n", doc.LastError().empty() ? ErrorText(rc).c_str() : doc.LastError().c_str());
        return kExitEngine;
    }
    return kExitOk;
}

}  // namespace

int RunVcdBurnCommand(const std::vector<std::string>& argv);  // CmdVcdBurn.cpp

namespace {

int runVcd(const std::vector<std::string>& argv) {
    if (!argv.empty() && argv[0] == "burn") return RunVcdBurnCommand(argv);  // options of its own
    Args args({"--svcd", "--overwrite"}, {"-o"});
    std::string error;
    if (!args.parse(argv, error)) return UsageError("vcd", error);
    const auto& words = args.positional();
    if (words.empty()) return UsageError("vcd", "expected scan, create, ls, extract or burn");
    if (words[0] == "create") return runCreate(args);
    if (words[0] == "ls") return runLs(args);
    if (words[0] == "extract") return runExtract(args);
    if (words[0] != "scan") return UsageError("vcd", "expected scan, create, ls, extract or burn, not '" + words[0] + "'");
    if (words.size() < 2) return UsageError("vcd", "scan needs at least one FILE");
    bool allGood = true;
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (i > 1) std::printf("\n");
        allGood = scanOne(words[i]) && allGood;
    }
    return allGood ? kExitOk : kExitEngine;
}

}  // namespace

const Command kVcdCommand = {
    "vcd", "Video CD tools: scan MPEG files, create, list, extract and burn Video CD images",
    "Usage: orvanta-cli vcd scan FILE...\n"
    "       orvanta-cli vcd create [--svcd] -o OUT.cue MPEG...\n"
    "       orvanta-cli vcd ls IMAGE\n"
    "       orvanta-cli vcd extract [--overwrite] IMAGE TRACK OUT\n"
    "       orvanta-cli vcd burn DRIVE IMAGE.cue|MPEG... [--svcd] [--speed KBPS] [--test] [--verify]\n"
    "\n"
    "burn writes a Video CD image, or a new Video CD 2.0 (--svcd: Super Video\n"
    "CD) of the MPEG files, onto the blank CD-R/RW in DRIVE track-at-once,\n"
    "without a BIN file; --test simulates, --verify reads the tracks back.\n"
    "\n"
    "create writes a Video CD 2.0 (or with --svcd a Super Video CD) image as\n"
    "OUT.cue and a BIN file of the same name, one MPEG track per file in the\n"
    "order given (at most 98). Both files are written under temporary names\n"
    "and appear only when complete.\n"
    "\n"
    "ls prints the kind of a Video CD image (BIN or cue sheet) and a line per\n"
    "track: number, track file, duration, picture size, format and packs.\n"
    "\n"
    "extract writes track TRACK (from 1) of a Video CD image to OUT as a\n"
    "RIFF/CDXA file of its raw sectors, from the first one holding data, as a\n"
    "copy from the disc would be. An existing OUT is kept unless --overwrite.\n"
    "\n"
    "scan:\n"
    "Scans each FILE as the MPEG source of a Video CD track: an MPEG-1 or\n"
    "MPEG-2 program stream whose packs each fit a 2,324-byte Mode 2 Form 2\n"
    "sector, or a RIFF/CDXA \".dat\" file copied from a Video CD (read sector\n"
    "by sector). For each file it prints 'key: value' lines, and a blank line\n"
    "between files:\n"
    "  file: PATH\n"
    "  source: plain | RIFF/CDXA, N sectors\n"
    "  mpeg version: 1 or 2, from the first pack header\n"
    "  picture size: WIDTHxHEIGHT, frame rate: FPS, aspect ratio: PEL RATIO and\n"
    "  bit rate: BITS PER SECOND, all from the first sequence header\n"
    "  audio layout: 0 none, 1 stream C0h, 2 streams C0h and C1h,\n"
    "                3 streams C0h and C2h (0 for any other combination)\n"
    "  video format: 1 Video CD PAL (352x288, 25), 2 Video CD NTSC (352x240,\n"
    "                29.97), 3 film (352x240, 23.976), 4 Super Video CD PAL\n"
    "                (480x576, 25), 5 Super Video CD NTSC (480x480, 29.97),\n"
    "                0 anything else\n"
    "  packs: N, one sector each on the disc\n"
    "  duration: MM:SS.FF from the first GOP to the last picture (FF is the\n"
    "            frame within the second)\n"
    "  entry points: N, then 'entry point: pack P at T s' for each pack where\n"
    "            a sequence header, a GOP header and an I picture follow each\n"
    "            other in one video packet (T from the first GOP)\n"
    "  warning: TEXT for what the scan worked around (a last pack cut short\n"
    "            is left out; a \".dat\" shorter than its data chunk is read\n"
    "            as far as it goes)\n"
    "\n"
    "A file that is no usable MPEG (an elementary stream, a pack longer than a\n"
    "sector, bytes between packs that belong to no pack, a RIFF file that is\n"
    "no CDXA Form 2 file) gets 'PATH: REASON' on standard error; the other\n"
    "files are still scanned and the exit code is 1.\n",
    runVcd};

}  // namespace orv::cli
