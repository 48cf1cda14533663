/*
 * Builds small RIFF WAVE images in memory for tests and reads them back. MakeWav writes a 44-byte
 * PCM header, longer when an extra chunk sits before the data chunk. MakeCdWav fills whole
 * 2352-byte sectors with a seeded pattern and wraps them with MakeWav's defaults. WavSamples walks
 * a file's chunks to its data chunk, and FilesStartingWith lists a folder's entries by name
 * prefix.
 */
#include "audio/AudioKit.h"

#include <dirent.h>

#include <cstring>

namespace orv::test {
namespace {
// Appends the low 16 bits of v, low byte first; put32 builds on it, so both write fields low byte
// first.
void put16(Bytes& b, std::uint32_t v) {
    b.push_back(v & 0xFF);
    b.push_back((v >> 8) & 0xFF);
}
void put32(Bytes& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}
void tag(Bytes& b, const char* t) { b.insert(b.end(), t, t + 4); }
}  // namespace

Bytes MakeWav(const Bytes& data, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
              const std::string& extraChunk, std::uint32_t extraSize, std::uint32_t declared) {
    Bytes b;
    tag(b, "RIFF");
    put32(b, 0);
    tag(b, "WAVE");
    tag(b, "fmt ");
    put32(b, 16);
    // Format tag 1 is integer PCM; byte rate and block align follow, e.g. 2 channels of 16 bits at
    // 44100 give 176400 and 4.
    put16(b, 1);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * channels * bits / 8);
    put16(b, channels * bits / 8);
    put16(b, bits);
    if (!extraChunk.empty()) {
        tag(b, extraChunk.c_str());
        put32(b, extraSize);
        // An odd-sized chunk gets one pad byte, so extraSize 25 writes 26 filler bytes while its
        // size field still says 25.
        b.insert(b.end(), extraSize + (extraSize & 1), 0x55);
    }
    tag(b, "data");
    put32(b, declared == UINT32_MAX ? static_cast<std::uint32_t>(data.size()) : declared);
    b.insert(b.end(), data.begin(), data.end());
    // The RIFF size counts everything after its own 8-byte header, so it can only be patched in
    // once the whole image is built.
    const std::uint32_t riff = static_cast<std::uint32_t>(b.size() - 8);
    std::memcpy(b.data() + 4, &riff, 4);
    return b;
}

Bytes MakeCdWav(std::uint32_t sectors, std::uint32_t seed) {
    Bytes data(std::size_t{sectors} * 2352);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>((i * 31 + seed * 101 + i / 2352) & 0xFF);
    return MakeWav(data);
}

std::vector<std::int16_t> WavSamples(const std::string& path) {
    const Bytes b = ReadFile(path);
    std::size_t at = 12;
    // Chunks start after the 12-byte RIFF/WAVE header; each other chunk is skipped with its pad
    // byte, e.g. a 25-byte chunk moves at by 34.
    while (at + 8 <= b.size()) {
        std::uint32_t size;
        std::memcpy(&size, b.data() + at + 4, 4);
        if (std::memcmp(b.data() + at, "data", 4) == 0) {
            // A declared size larger than the bytes present is clamped to what is there, and an
            // odd byte count drops its last byte.
            const std::size_t n = std::min<std::size_t>(size, b.size() - at - 8) / 2;
            std::vector<std::int16_t> s(n);
            std::memcpy(s.data(), b.data() + at + 8, n * 2);
            return s;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

std::vector<std::string> FilesStartingWith(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> out;
    // A folder that cannot be opened gives an empty list; an empty prefix matches every entry, "."
    // and ".." included.
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

}  // namespace orv::test
