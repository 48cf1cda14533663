#include <cinttypes>
#include <cstdio>

#include "cli/Args.h"
#include "cli/Command.h"
#include "vcd/VeltoMPEGSource.h"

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

int runVcd(const std::vector<std::string>& argv) {
    Args args({}, {});
    std::string error;
    if (!args.parse(argv, error)) return UsageError("vcd", error);
    const auto& words = args.positional();
    if (words.empty() || words[0] != "scan") return UsageError("vcd", "expected 'scan FILE...'");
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
    "vcd", "Video CD tools: scan MPEG files for Video CD tracks",
    "Usage: orvanta-cli vcd scan FILE...\n"
    "\n"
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
