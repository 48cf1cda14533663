#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "vcd/VeltoMPEGSource.h"

namespace orv::vcd {

namespace {

std::string format(const char* pattern, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, values...);
    return text;
}

std::string placeOf(const MpegNote& n) {
    return n.inTrack ? format("sector %" PRIu64 ", byte %" PRIu32, n.where, n.at) : format("byte %" PRIu64, n.where + n.at);
}

}  // namespace

std::string MpegResultText(MpegResult result) {
    switch (result) {
        case MpegResult::Success: return "success";
        case MpegResult::NothingToScan: return "no MPEG file or track is open";
        case MpegResult::CantOpen: return "cannot be opened or read as an MPEG source";
        case MpegResult::NotMpeg: return "not an MPEG program stream a Video CD track can hold";
        case MpegResult::Cancelled: return "cancelled";
    }
    return "unknown result";
}

std::string CdxaProblemText(CdxaProblem problem) {
    switch (problem) {
        case CdxaProblem::None: return "none";
        case CdxaProblem::NotRiff: return "not a RIFF file";
        case CdxaProblem::ShortHeader: return "the file ends inside its RIFF header";
        case CdxaProblem::NotCdxa: return "the RIFF form is not CDXA";
        case CdxaProblem::NoFormatChunk: return "no \"fmt \" chunk follows the form type";
        case CdxaProblem::FormatTooShort: return "the format chunk is shorter than an XA entry (14 bytes)";
        case CdxaProblem::NotForm2: return "the attributes lack the Mode 2 Form 2 bit";
        case CdxaProblem::NoXaSignature: return "the format chunk lacks the \"XA\" signature";
        case CdxaProblem::ChunkPastEnd: return "a chunk before the data reaches past the end of the file";
        case CdxaProblem::NoDataChunk: return "there is no \"data\" chunk";
        case CdxaProblem::NoWholeSector: return "the data chunk holds no whole 2,352-byte sector";
    }
    return "unknown problem";
}

std::string MpegNoteText(const MpegNote& n) {
    switch (n.issue) {
        case MpegIssue::None: return "";
        case MpegIssue::EmptyFile: return "there are no bytes to scan";
        case MpegIssue::TrackPastEnd: return "the track's sectors reach past the end of the image file";
        case MpegIssue::ElementaryVideo:
            return "it is an MPEG video elementary stream without packs; a Video CD needs a program stream";
        case MpegIssue::NoPackHeader: return "it does not begin with an MPEG pack header";
        case MpegIssue::NoPacks: return "it holds zero bytes only, no MPEG pack";
        case MpegIssue::BadPackHeader: return "the pack header at " + placeOf(n) + " is neither MPEG-1 nor MPEG-2";
        case MpegIssue::PackTooLarge:
            if (n.inTrack)
                return "the pack in sector " + std::to_string(n.where) + " does not end inside it: what begins at " +
                       placeOf(n) + " reaches past it";
            return format("pack %" PRIu32 " (from byte %" PRIu64 ") is longer than a 2,324-byte sector: what begins at ",
                          n.pack, n.where) +
                   placeOf(n) + " reaches past it";
        case MpegIssue::FillPastSector:
            return format("the zero bytes after pack %" PRIu32 " (from byte %" PRIu64
                          ") run past its 2,324-byte sector into byte ",
                          n.pack, n.where) +
                   std::to_string(n.where + n.at);
        case MpegIssue::StrayBytes: return "stray bytes at " + placeOf(n) + " begin no pack, packet or end code";
        case MpegIssue::TwoPacksInSector:
            return format("sector %" PRIu64 " holds a second pack from byte %" PRIu32, n.where, n.at);
        case MpegIssue::NotAFile: return "it is not a file";
        case MpegIssue::OpenFailed: return std::string("it cannot be opened: ") + std::strerror(n.error);
        case MpegIssue::ReadFailed: return "reading failed at " + placeOf(n);
        case MpegIssue::BrokenRiff: return "it begins with \"RIFF\" but is no CDXA Form 2 file: " + CdxaProblemText(n.riff);
        case MpegIssue::CutLastPack:
            return format("the stream ends inside pack %" PRIu32 " (from byte %" PRIu64 "); that pack is left out",
                          n.pack, n.where);
        case MpegIssue::ShortDataChunk:
            return format("the data chunk states %" PRIu64 " bytes but the file holds %" PRIu64
                          "; its whole sectors are used",
                          n.stated, n.present);
    }
    return "unknown issue";
}

std::string FormatMpegDuration(double seconds, double frameRate) {
    if (!(seconds > 0)) seconds = 0;
    if (seconds > 1e12) seconds = 1e12;
    const auto whole = static_cast<std::uint64_t>(seconds);
    std::uint64_t frame = 0;
    if (frameRate > 0) {
        // A hair over the product: 2.96 s is 74 frames at 25, not 73.99.
        frame = static_cast<std::uint64_t>((seconds - static_cast<double>(whole)) * frameRate + 1e-6);
        frame = std::min(frame, static_cast<std::uint64_t>(std::ceil(frameRate)) - 1);
    }
    return format("%02" PRIu64 ":%02" PRIu64 ".%02" PRIu64, whole / 60, whole % 60, frame);
}

}  // namespace orv::vcd
