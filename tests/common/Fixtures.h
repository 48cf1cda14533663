#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv::test {

using Bytes = std::vector<std::uint8_t>;

// A private folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A logical image of `sectors` 2048-byte sectors: zero system area, a
// primary volume descriptor at 16, a terminator at 17, and every later
// sector filled with a pattern that names its sector and byte.
Bytes MakeLogicalImage(std::uint32_t sectors);
std::uint8_t PatternByte(std::uint32_t sector, std::uint32_t offset);

// The same image laid out in raw 2352-byte sectors with the user data at
// `dataOffset` (16 for Mode 1, 24 for Mode 2 Form 1); the rest is zero.
Bytes ToRawSectors(const Bytes& logical, std::uint32_t dataOffset, std::uint32_t stride = 2352);

void WriteFile(const std::string& path, const Bytes& data);
Bytes ReadFile(const std::string& path);

// Runs a shell command; returns its exit status and collects stdout.
int RunCommand(const std::string& command, std::string* output = nullptr);
// What a shell command prints on stdout and stderr together.
std::string CommandOutput(const std::string& command);
bool HaveTool(const std::string& name);
std::string ShellQuote(const std::string& text);

// The track list libcdio's cd-info reads from an image: `option` names the
// format ("--cue-file", "--nrg-file", "--toc-file"). Empty when cd-info is
// missing or cannot read the image. The lead-out comes last, as number 170.
struct CdInfoTrack {
    std::uint32_t number = 0;
    std::uint32_t lsn = 0;
    std::string type;  // "data", "audio", "XA", "leadout", ...
};
std::vector<CdInfoTrack> CdInfoTracks(const std::string& option, const std::string& image);

}  // namespace orv::test
