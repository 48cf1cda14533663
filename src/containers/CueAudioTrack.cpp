/*
 * Describes the tracks of a cue sheet and copies audio tracks into WAV files. A track's length
 * runs from its start to the next track's start, or to the end of the bin for the last one.
 * CueTrackText builds the line shown for a track from that length, its start, its size and its
 * kind. ExtractAudioTrackToWav writes a 16-bit stereo 44100 Hz PCM header sized for the whole
 * track, then copies raw sectors one by one. The overload taking a HostFile wraps it in a reader
 * that reads sector number times kCueSectorSize bytes in.
 */
#include "containers/CueAudioTrack.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/HostFile.h"

namespace orv::containers {
namespace {

void putLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void putLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

struct Msf {
    long long minute, second, frame;
};
// Minutes are not reduced modulo 60, so a long span shows more than 59 minutes.
Msf toMsf(long long sectors) {
    return {sectors / kFramesPerMinute, (sectors / kFramesPerSecond) % 60, sectors % kFramesPerSecond};
}

// Kind and mode texts of a track.
std::pair<const char*, const char*> kindAndMode(const _CUE_TRACK_INFO& t) {
    switch (t.mode) {
        case CueTrackMode::Audio: return {"Audio", "RAW"};
        case CueTrackMode::Mode0: return {"Data", "Mode 0"};
        case CueTrackMode::Mode1: return {t.hasIsoVolume ? "ISO 9660" : "Data", "Mode 1"};
        case CueTrackMode::Mode2: return {t.hasIsoVolume ? "ISO 9660" : "Data", "Mode 2"};
    }
    // This is reached only for a mode value outside the listed cases.
    return {"Data", ""};
}

}  // namespace

std::array<std::uint8_t, kWavHeaderSize> WavHeader(std::uint32_t dataBytes) {
    std::array<std::uint8_t, kWavHeaderSize> h {};
    std::memcpy(&h[0], "RIFF", 4);
    // The RIFF size counts the bytes after this field: the data plus the 36 header bytes that
    // follow.
    putLe32(&h[4], dataBytes + 36);
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    putLe32(&h[16], 16);
    putLe16(&h[20], 1);       // PCM
    putLe16(&h[22], 2);       // channels
    putLe32(&h[24], 44100);   // samples per second
    // 44100 samples × 2 channels × 2 bytes gives 176400 bytes a second and a 4-byte block.
    putLe32(&h[28], 176400);  // bytes per second
    putLe16(&h[32], 4);       // block alignment
    putLe16(&h[34], 16);      // bits per sample
    std::memcpy(&h[36], "data", 4);
    putLe32(&h[40], dataBytes);
    return h;
}

std::int64_t CueTrackLength(const std::vector<_CUE_TRACK_INFO>& tracks, std::size_t i, std::uint32_t binSectors) {
    const std::int64_t start = tracks[i].startSector;
    // The last track ends at `binSectors`. A start past the end gives a negative length, which the
    // callers handle.
    const std::int64_t end = i + 1 < tracks.size() ? std::int64_t(tracks[i + 1].startSector) : binSectors;
    return end - start;
}

std::string CueSessionText(std::uint32_t session) { return "Session " + std::to_string(session); }

std::string CueTrackText(const std::vector<_CUE_TRACK_INFO>& tracks, std::size_t i, std::uint32_t binSectors) {
    const _CUE_TRACK_INFO& t = tracks[i];
    // A track of no length shows as zero rather than as negative times.
    const long long length = std::max<std::int64_t>(0, CueTrackLength(tracks, i, binSectors));
    const bool raw = t.mode == CueTrackMode::Audio || t.mode == CueTrackMode::Mode0;
    // Audio and Mode 0 count 2352 bytes a sector, other modes 2048, and the result is truncated.
    // For example, 1000 audio sectors are 2,352,000 bytes, shown as 2 MB.
    const long long mb = length * (raw ? 2352 : 2048) / 1048576;
    const Msf s = toMsf(t.startSector), l = toMsf(length);
    const auto [kind, mode] = kindAndMode(t);
    char text[160];
    // Tracks are numbered from 1. snprintf cuts the text to fit the 160-byte buffer.
    std::snprintf(text, sizeof text, "Track %zu: %02lld:%02lld:%02lld %02lld:%02lld:%02lld (%lld MB) %s(%s)", i + 1,
                  s.minute, s.second, s.frame, l.minute, l.second, l.frame, mb, kind, mode);
    return text;
}

WavResult ExtractAudioTrackToWav(platform::HostFile& bin, std::uint32_t startSector, std::int64_t sectors,
                                 const std::string& wavPath, WavProgress progress, void* context) {
    RawSectorReader read = [&bin](std::uint32_t sector, std::uint8_t* out) {
        // A read counts only when the whole sector arrives, so a short read at the end of the bin
        // fails.
        return bin.readAt(std::uint64_t(sector) * kCueSectorSize, out, kCueSectorSize) == kCueSectorSize;
    };
    return ExtractAudioTrackToWav(read, startSector, sectors, wavPath, progress, context);
}

WavResult ExtractAudioTrackToWav(const RawSectorReader& read, std::uint32_t startSector, std::int64_t sectors,
                                 const std::string& wavPath, WavProgress progress, void* context) {
    // A zero or negative length returns before any file is created.
    if (sectors <= 0) return WavResult::NothingToExtract;
    auto wav = platform::OpenHostFile(wavPath, "wb");
    if (!wav) return WavResult::CannotCreate;
    const auto header = WavHeader(static_cast<std::uint32_t>(sectors * kCueSectorSize));
    if (wav->write(header.data(), header.size()) != header.size()) return WavResult::WriteFailed;
    std::vector<std::uint8_t> sector(kCueSectorSize);
    for (std::int64_t n = 0; n < sectors; ++n) {
        const std::uint64_t at = std::uint64_t(startSector) + std::uint64_t(n);
        // A sector number past the 32-bit range is reported as a read failure instead of wrapping
        // around.
        if (at > UINT32_MAX || !read(static_cast<std::uint32_t>(at), sector.data())) return WavResult::ReadFailed;
        if (wav->write(sector.data(), sector.size()) != sector.size()) return WavResult::WriteFailed;
        // Progress is reported every kWavProgressStep sectors and after the last one, as (n + 1) ×
        // 100 / sectors. A false answer stops with Cancelled, leaving the file as written so far.
        const bool stepDone = (n + 1) % kWavProgressStep == 0 || n + 1 == sectors;
        if (progress && stepDone && !progress(static_cast<int>((n + 1) * 100 / sectors), context))
            return WavResult::Cancelled;
    }
    // A failed close is reported as a write failure.
    return wav->close() ? WavResult::Ok : WavResult::WriteFailed;
}

}  // namespace orv::containers
