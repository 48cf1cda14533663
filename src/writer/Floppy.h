#pragma once

// Boot floppies: a whole diskette read into an image file, or an image
// file written back onto a diskette.

#include <atomic>
#include <cstdint>
#include <string>

namespace orv::writer {

inline constexpr const char* kDefaultFloppyDevice = "/dev/fd0";

struct FloppyJob {
    std::string device = kDefaultFloppyDevice;  // or a regular file standing in for it
    std::string imageFile;
    // Bytes done so far and in all; called between sectors.
    void (*progress)(void* context, std::uint64_t done, std::uint64_t total) = nullptr;
    void* context = nullptr;
    const std::atomic<bool>* cancel = nullptr;
};

// The medium size of a 1.2, 1.44 or 2.88 MB diskette, else 0.
std::uint64_t FloppyMediumSize(std::uint64_t bytes);
// 0; 1 device cannot be opened; 29 no disk; 27 unknown medium; 28 the file
// cannot be made; 5 a sector cannot be read. A cancelled read removes the file.
std::uint32_t ReadFloppy(const FloppyJob& job);
// As ReadFloppy; 27 also when the image's size differs from the medium's.
std::uint32_t WriteFloppy(const FloppyJob& job);

}  // namespace orv::writer
