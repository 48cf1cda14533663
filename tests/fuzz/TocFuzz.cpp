// Any bytes as a cdrdao TOC file: parsed against made-up file lengths (an
// accepted layout must pass the common checks, a refusal must say why),
// then opened as a container beside a small BIN holding a volume and a WAV
// file, once as they are and once after a first track that reads the BIN.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "FuzzVolume.h"
#include "containers/CueAudioTrack.h"
#include "containers/VeltoTOCFile.h"

using namespace orv::containers;

namespace {

constexpr std::size_t kRaw = 2352;
constexpr std::uint32_t kBinSectors = 60;

void writeBytes(const std::string& path, const void* data, std::size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

// The folder of the sheets, with d.bin (raw Mode 1 sectors with a volume's
// descriptors) and s.wav (two sectors of samples) in it.
const std::string& folder() {
    static const std::string path = [] {
        const std::string& dir = FuzzFolder();
        std::vector<std::uint8_t> bin(kBinSectors * kRaw);
        for (std::size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<std::uint8_t>(i * 13);
        PutFuzzDescriptor(bin, 16, 1);
        PutFuzzDescriptor(bin, 17, 255);
        writeBytes(dir + "/d.bin", bin.data(), bin.size());
        std::vector<std::uint8_t> wav(2 * kRaw, 0x5A);
        const auto header = WavHeader(static_cast<std::uint32_t>(wav.size()));
        wav.insert(wav.begin(), header.begin(), header.end());
        writeBytes(dir + "/s.wav", wav.data(), wav.size());
        return dir;
    }();
    return path;
}

// Lengths that depend on the name; names with an x are missing.
std::optional<std::uint64_t> madeUpLength(const std::string& name, bool, std::string& why) {
    if (name.find('x') != std::string::npos) {
        why = "missing";
        return std::nullopt;
    }
    std::uint64_t h = 0;
    for (char c : name) h = h * 31 + static_cast<std::uint8_t>(c);
    return h % 200000;
}

void openAndRead(const std::string& tocPath) {
    VeltoTOCFile f;
    if (!f.Open(tocPath, "rb")) {
        if (f.Tracks().empty() && f.LayoutError().empty()) std::abort();  // a refusal says why
        return;
    }
    ReadOpenedImage(f, false, 20000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    DiscLayout layout;
    std::string error;
    CheckParsedLayout(ParseTocSheet(text, madeUpLength, layout, error), layout, error);
    const std::string& dir = folder();
    writeBytes(dir + "/f.toc", data, size);
    openAndRead(dir + "/f.toc");
    std::string behind = "CD_ROM\nTRACK MODE1_RAW\nDATAFILE \"d.bin\"\n";
    behind.append(text);
    writeBytes(dir + "/g.toc", behind.data(), behind.size());
    openAndRead(dir + "/g.toc");
    return 0;
}
