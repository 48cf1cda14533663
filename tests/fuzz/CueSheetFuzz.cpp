// Any bytes as a cue sheet: parsed whole and in two pieces (which must
// agree), then opened as a container, once as they are and once behind a
// FILE line naming a small BIN with volumes in Mode 1 and Mode 2 tracks.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzInput.h"
#include "FuzzVolume.h"
#include "containers/CueSheet.h"
#include "containers/VeltoCUEFile.h"

using namespace orv::containers;

namespace {

constexpr std::size_t kRaw = 2352;
constexpr std::uint32_t kBinSectors = 140;

const std::string& binPath() {
    static const std::string path = [] {
        std::vector<std::uint8_t> bin(kBinSectors * kRaw);
        for (std::size_t i = 0; i < bin.size(); ++i) bin[i] = static_cast<std::uint8_t>(i * 13);
        PutFuzzDescriptor(bin, 16, 1, 16);
        PutFuzzDescriptor(bin, 17, 255, 16);
        PutFuzzDescriptor(bin, 91, 1, 24);
        PutFuzzDescriptor(bin, 92, 2, 24);
        PutFuzzDescriptor(bin, 93, 255, 24);
        return FuzzInputFile(bin.data(), bin.size(), "-cue.bin");
    }();
    return path;
}

int chooseSession(VeltoFile*, int, orv::platform::HostFile*, std::uint32_t* session, void* ctx) {
    std::uint8_t pick = *static_cast<const std::uint8_t*>(ctx);
    if (pick == 0xFF) return 1;  // cancel
    if (pick & 0x80) *session = pick & 3;
    return 0;
}

void openAndRead(const std::string& cuePath, std::uint8_t pick) {
    VeltoCUEFile f;
    f.sessionCallback = chooseSession;
    f.sessionContext = &pick;
    bool ok = f.Open(cuePath, "rb");
    for (const auto& t : f.Tracks()) (void)IsDataTrack(t);
    if (!ok) return;
    std::vector<std::uint8_t> buf(20000);
    f.Seek(0, 0);
    for (int i = 0; i < 20 && f.Read(buf.data(), static_cast<std::uint32_t>(buf.size())) == buf.size(); ++i) {}
    f.Seek(-3000, 2);
    f.Read(buf.data(), 5000);
    f.Seek(16 * 2048 - 100, 0);
    f.Read(buf.data(), 5000);
    f.Close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    CueSheetParser whole;
    ParseCueSheet(text, whole);
    CueSheetParser pieces;
    std::size_t cut = size ? data[0] % (size + 1) : 0;
    pieces.feed(text.substr(0, cut));
    ParseCueSheet(text.substr(cut), pieces);
    if (whole.error() != pieces.error() || whole.tracks().size() != pieces.tracks().size() ||
        whole.fileName() != pieces.fileName())
        std::abort();  // the line splitting must not depend on how bytes arrive

    std::uint8_t pick = size ? data[size - 1] : 0;
    openAndRead(FuzzInputFile(data, size, ".cue"), pick);
    std::string withBin = "FILE \"" + binPath() + "\" BINARY\r\n";
    withBin.append(text);
    openAndRead(FuzzInputFile(reinterpret_cast<const std::uint8_t*>(withBin.data()), withBin.size(), "-bin.cue"),
                pick);
    return 0;
}
