#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/Fixtures.h"
#include "diskimage/VeltoFATControl.h"
#include "diskimage/VeltoFATObjects.h"

namespace orv::test {

using diskimage::VeltoDIObject;
using diskimage::VeltoFATControl;
using diskimage::VeltoFATDIObject;
using diskimage::VeltoFATTreeObject;

// A new 1.44 MB image created in `dir` and opened in `doc`.
void NewFloppy(VeltoFATControl& doc, const TempDir& dir, int format = 0);
// Adds a local file of `bytes` pattern bytes named `name` into `folder`.
VeltoDIObject* AddLocalFile(VeltoDIObject& folder, const TempDir& dir, const std::string& name, std::size_t bytes);
Bytes PatternBytes(std::size_t n, std::uint8_t seed = 1);
VeltoFATTreeObject& Tree(VeltoDIObject& node);
VeltoFATDIObject& FatNode(VeltoDIObject& node);
// FAT12 entry n in every FAT copy of a 1.44 MB image held in memory.
void SetFat12(Bytes& image, std::uint32_t n, std::uint32_t value, int copies = 2);
std::uint32_t GetFat12(const Bytes& image, std::uint32_t n);

}  // namespace orv::test
