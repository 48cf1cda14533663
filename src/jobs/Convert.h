#pragma once

// Format conversion between image files: ISO to BIN with its cue sheet,
// BIN to ISO, and any readable container to ISO or to BIN/CUE. Each runs
// as one job on a worker thread; the output appears under its name only
// when the conversion finished, so a failed or cancelled run leaves nothing
// that looks like a finished image.

#include <atomic>
#include <cstdint>
#include <string>

namespace orv::jobs {

enum class ConvertKind { IsoToBin, BinToIso, AnyToIso, AnyToBin };

// Sectors per chunk read and written: about 1 MiB of raw sectors, so each
// chunk is one large transfer and worth another core.
inline constexpr std::uint32_t kConvertChunkSectors = 448;

// The gauge: position and maximum in sectors. It may be called from any of
// the job's worker threads, but never from two at once.
using ConvertProgress = void (*)(void* context, std::uint64_t position, std::uint64_t maximum);

struct ConvertJob {
    ConvertKind kind = ConvertKind::IsoToBin;
    std::string source;
    std::string output;  // as the user entered it
    ConvertProgress progress = nullptr;
    void* progressContext = nullptr;
    // Set by "Cancel"; read by the worker before each chunk.
    std::atomic<std::uint8_t> cancel {0};
    // 1 until the job succeeds.
    std::uint32_t result = 1;
    // The cue sheet written beside a BIN output ("" for ISO outputs).
    std::string cuePath;
    // The output a failure is about and the system's error number, when
    // the host told one (0 otherwise), so the message can name both.
    std::string failedPath;
    int hostError = 0;
};

// Runs the job on the calling thread; stores and returns its result.
std::uint32_t RunConversion(ConvertJob& job);

// The cue sheet's path for a BIN path: the path cut after the last dot of
// its file name, with "cue" appended ("cue" appended directly when the file
// name has no dot).
std::string CueSheetPathFor(const std::string& binPath);

// The name the FILE line of a cue sheet at `cuePath` gives for the BIN: the
// bare file name when both lie in one folder (a reader looks it up beside
// the cue sheet, so the pair can be moved together), else the path as
// entered.
std::string CueSheetBinName(const std::string& binPath, const std::string& cuePath);
inline std::string CueSheetBinName(const std::string& binPath) {
    return CueSheetBinName(binPath, CueSheetPathFor(binPath));
}

}  // namespace orv::jobs
