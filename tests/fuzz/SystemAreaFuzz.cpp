// System areas: any 32 KiB before the descriptors, with any old and new
// image size, is parsed, its references moved and its tables resized
// without reading or writing outside the area or the backup GPT.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "writer/SystemArea.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orv::writer;
    if (size < 8) return 0;
    std::uint32_t oldBlocks = 0, newBlocks = 0;
    std::memcpy(&oldBlocks, data, 4);
    std::memcpy(&newBlocks, data + 4, 4);
    std::vector<std::uint8_t> bytes(kSystemAreaBytes, 0);
    std::memcpy(bytes.data(), data + 8, std::min(size - 8, bytes.size()));
    SystemArea area = ParseSystemArea(bytes);
    for (const SystemAreaReference& r : SystemAreaReferences(area))
        MoveReference(area, r, std::int64_t(oldBlocks % 1000) - 500);
    // A written image always holds at least its system area and descriptors.
    std::vector<std::uint8_t> backup;
    ResizeSystemArea(area, oldBlocks % 400000, 17 * 4 + newBlocks % 400000, backup);
    GptBackupSectors(area);
    SystemAreaKindText(area);
    return 0;
}
