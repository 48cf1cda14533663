// Any bytes as a music file (our RIFF/WAVE reader, libsndfile, libmpg123),
// decoded whole to CD audio with a seek back, and as a playlist.
#include <cstdint>
#include <vector>

#include "FuzzInput.h"
#include "audio/CdAudioStream.h"
#include "audio/TVeltoAudioControl.h"

using namespace orv::audio;

namespace {
// A hostile header may announce hours; a few seconds of it are enough.
constexpr std::uint64_t kMaxFrames = 44100 * 4;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string wav = FuzzInputFile(data, size, "-audio.wav");
    WavInfo info;
    std::string reason;
    ProbeWave(wav, info, reason);
    CdAudioStream s;
    if (s.open(wav)) {
        std::vector<std::uint8_t> buf(4096 * kCdFrameBytes);
        std::uint64_t done = 0;
        while (done < kMaxFrames) {
            const std::size_t got = s.read(buf.data(), 4096);
            if (got == 0) break;
            done += got;
        }
        if (s.frames() > 1000 && s.seek(s.frames() / 2)) s.read(buf.data(), 100);
    }
    const std::string list = FuzzInputFile(data, size, "-audio.m3u");
    std::vector<std::string> files, problems;
    ReadPlaylist(list, files, problems);
    return 0;
}
