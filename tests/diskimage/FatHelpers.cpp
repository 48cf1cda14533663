/*
 * Sets up FAT images for the disk-image tests. It opens a new image in a temporary folder, writes
 * reproducible local files and adds them into an image folder, downcasts tree nodes, and reads or
 * patches FAT12 entries of a 1.44 MB image held in memory.
 */
#include "FatHelpers.h"

#include <gtest/gtest.h>

#include "platform/HostDir.h"

namespace orv::test {

void NewFloppy(VeltoFATControl& doc, const TempDir& dir, int format) {
    doc.tempFolder = dir.path();
    ASSERT_EQ(doc.NewImage(format), Result::Success);
}

Bytes PatternBytes(std::size_t n, std::uint8_t seed) {
    Bytes b(n);
    // Each byte mixes position and seed, and the i / 251 term shifts the sequence every 251 bytes
    // so it doesn't simply repeat every 256. With seed 1, byte 0 is 7 and byte 1 is 138.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 131 + seed * 7 + i / 251) & 0xFF);
    return b;
}

VeltoDIObject* AddLocalFile(VeltoDIObject& folder, const TempDir& dir, const std::string& name, std::size_t bytes) {
    std::string sub = dir.file("src-" + std::to_string(reinterpret_cast<std::uintptr_t>(&folder)) + "-" +
                               std::to_string(bytes));
    platform::MakeHostDirectory(sub);
    std::string path = sub + "/" + name;
    WriteFile(path, PatternBytes(bytes, static_cast<std::uint8_t>(name.size())));
    VeltoDIObject* node = nullptr;
    Result r = folder.Command(diskimage::DICommand::AddPath, &path, nullptr, &node);
    EXPECT_EQ(r, Result::Success) << name;
    return node;
}

VeltoFATTreeObject& Tree(VeltoDIObject& node) { return dynamic_cast<VeltoFATTreeObject&>(node); }
VeltoFATDIObject& FatNode(VeltoDIObject& node) { return dynamic_cast<VeltoFATDIObject&>(node); }

void SetFat12(Bytes& image, std::uint32_t n, std::uint32_t value, int copies) {
    for (int c = 0; c < copies; ++c) {
        // The first FAT starts after the 512-byte boot sector, and each copy is 9 sectors. Entry n
        // begins n*3/2 bytes in, so n=3 sits at 512+4 in copy 0 and at 512+4608+4 in copy 1.
        std::size_t at = 512 + c * 9 * 512 + n * 3 / 2;
        std::uint32_t word = image[at] | image[at + 1] << 8;
        // Odd entries take the upper 12 bits of the little-endian word and even ones the lower 12,
        // keeping the nibble that belongs to the neighbouring entry.
        word = (n & 1) ? (word & 0x000F) | (value << 4) : (word & 0xF000) | (value & 0xFFF);
        image[at] = static_cast<std::uint8_t>(word);
        image[at + 1] = static_cast<std::uint8_t>(word >> 8);
    }
}

std::uint32_t GetFat12(const Bytes& image, std::uint32_t n) {
    // Only the first FAT copy is read.
    std::size_t at = 512 + n * 3 / 2;
    std::uint32_t word = image[at] | image[at + 1] << 8;
    return (n & 1) ? word >> 4 : word & 0xFFF;
}

}  // namespace orv::test
