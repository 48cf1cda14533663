#include "common/Fixtures.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <sys/wait.h>

#include "platform/HostDir.h"
#include "platform/HostSystem.h"

namespace orv::test {

TempDir::TempDir() : m_path(platform::MakeHostTempFolder("orvanta-test-")) {
    if (m_path.empty()) throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() { platform::RemoveHostTree(m_path); }

std::uint8_t PatternByte(std::uint32_t sector, std::uint32_t offset) {
    return static_cast<std::uint8_t>((sector * 7 + offset * 13 + (offset >> 8)) & 0xFF);
}

Bytes MakeLogicalImage(std::uint32_t sectors) {
    Bytes img(std::size_t(sectors) * 2048, 0);
    for (std::uint32_t s = 18; s < sectors; ++s)
        for (std::uint32_t i = 0; i < 2048; ++i) img[std::size_t(s) * 2048 + i] = PatternByte(s, i);
    auto descriptor = [&](std::uint32_t sector, std::uint8_t type) {
        std::uint8_t* d = &img[std::size_t(sector) * 2048];
        d[0] = type;
        std::memcpy(d + 1, "CD001", 5);
        d[6] = 1;
    };
    if (sectors > 16) descriptor(16, 1);
    if (sectors > 17) descriptor(17, 255);
    return img;
}

Bytes ToRawSectors(const Bytes& logical, std::uint32_t dataOffset, std::uint32_t stride) {
    std::size_t n = logical.size() / 2048;
    Bytes raw(n * stride, 0);
    for (std::size_t s = 0; s < n; ++s)
        std::memcpy(&raw[s * stride + dataOffset], &logical[s * 2048], 2048);
    return raw;
}

void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

int RunCommand(const std::string& command, std::string* output) {
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        if (output) output->append(buf, n);
    int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveTool(const std::string& name) {
    return RunCommand("command -v " + ShellQuote(name) + " >/dev/null 2>&1") == 0;
}

std::string ShellQuote(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

std::string CommandOutput(const std::string& command) {
    std::string out;
    RunCommand(command + " 2>&1", &out);
    return out;
}

std::vector<CdInfoTrack> CdInfoTracks(const std::string& option, const std::string& image) {
    std::vector<CdInfoTrack> tracks;
    if (!HaveTool("cd-info")) return tracks;
    std::string out;
    // cd-info looks for the files an image names in its working folder.
    const std::size_t slash = image.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : image.substr(0, slash + 1);
    RunCommand("cd " + ShellQuote(folder) + " && cd-info --no-cddb --no-device-info --no-analyze " + option + "=" +
                   ShellQuote(image) + " 2>&1",
               &out);
    // Lines like "  2: 00:05:00  000225 audio  false  no    2        no".
    std::size_t at = out.find("CD-ROM Track List");
    if (at != std::string::npos) at = out.find('\n', at);  // then the column heads
    if (at != std::string::npos) ++at;
    while (at != std::string::npos) {
        at = out.find('\n', at);
        if (at == std::string::npos) break;
        ++at;
        unsigned number = 0, minute = 0, second = 0, frame = 0, lsn = 0;
        char type[32] = {};
        if (std::sscanf(out.c_str() + at, " %u: %u:%u:%u %u %31s", &number, &minute, &second, &frame, &lsn, type) != 6)
            break;
        tracks.push_back({number, lsn, type});
    }
    return tracks;
}

}  // namespace orv::test
