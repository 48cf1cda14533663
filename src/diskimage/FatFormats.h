#pragma once

// The five blank floppy formats and their boot sectors.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::diskimage::fat {

struct FatFormat {
    const char* menuText;       // "1.44 MB"
    const char* cliName;        // "1.44M"
    std::uint32_t imageBytes;
    std::uint16_t bytesPerSector;
    std::uint8_t sectorsPerCluster;
    std::uint16_t reservedSectors;
    std::uint8_t fatCount;
    std::uint16_t rootEntries;
    std::uint16_t totalSectors;
    std::uint8_t media;
    std::uint16_t sectorsPerFat;
    std::uint16_t sectorsPerTrack;
    std::uint16_t heads;
    std::uint32_t zeroedHead;   // boot sector, FATs and root directory
    std::uint32_t secondFatAt;
    std::uint32_t volumeSerial;
};

inline constexpr int kFatFormatCount = 5;
const FatFormat& FatFormatAt(int index);
// Index of a format by its command-line name ("1.44M", "720K", ...), or -1.
int FatFormatByName(const std::string& name);

// The 512-byte boot sector of a format: jump, OEM name, BPB, boot code, 55 AA.
std::array<std::uint8_t, 512> FatBootSector(int index);
// The whole blank image of a format.
std::vector<std::uint8_t> BlankFatImage(int index);

}  // namespace orv::diskimage::fat
