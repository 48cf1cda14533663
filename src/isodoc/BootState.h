#pragma once

// El Torito boot state of a data-image document: what the opened image's
// boot catalog holds, or a boot image file the user loaded.

#include <cstdint>
#include <string>
#include <vector>

namespace orv::isodoc {

struct AllocBlock;

enum class BootEmulation : std::uint8_t { None = 0, Floppy12 = 1, Floppy144 = 2, Floppy288 = 3, HardDisk = 4 };

// El Torito platform ids of the validation entry and section headers.
enum class BootPlatform : std::uint8_t { X86 = 0, PowerPC = 1, Mac = 2, Efi = 0xEF };

struct BootSection {
    AllocBlock* block = nullptr;
    std::uint32_t sector = 0;
    std::uint32_t size = 0;
    std::uint32_t fieldOffset = 0;  // of its start-sector field inside the catalog sector
    std::uint8_t platform = 0;      // of its section header
    BootEmulation emulation = BootEmulation::None;
    std::uint16_t loadSegment = 0;
    std::uint16_t sectorCount = 0;
};

// The text a platform id is shown with: "x86", "PowerPC", "Mac", "UEFI" or its hex value.
std::string BootPlatformText(std::uint8_t platform);

struct BootState {
    // From the opened image's catalog.
    AllocBlock* catalogBlock = nullptr;
    std::uint32_t catalogSector = 0;
    AllocBlock* defaultBlock = nullptr;
    std::uint32_t defaultSector = 0;
    std::uint32_t defaultSize = 0;
    std::vector<BootSection> sections;
    // A boot image file loaded by the user.
    std::string imageFile;
    std::uint64_t imageFileSize = 0;
    // The initial entry.
    BootEmulation emulation = BootEmulation::Floppy144;
    std::uint16_t loadSegment = 0;
    std::uint16_t sectorCount = 1;
    std::uint8_t systemType = 6;
    std::uint8_t platform = 0;  // of the validation entry
    // A UEFI no-emulation entry (a FAT image file) added in its own section.
    std::string efiImageFile;
    std::uint64_t efiImageFileSize = 0;
    // Patch the boot information table into a no-emulation image, as Linux
    // boot loaders expect.
    bool bootInfoTable = false;
};

class VeltoISOControl;
// Adds a UEFI boot image file (a FAT image) as an entry of its own section:
// 13 when it does not exist, 20 at 4 GiB or more.
std::uint32_t SetEfiBootImage(VeltoISOControl& doc, const std::string& file);

// Bytes of the image a catalog entry's media type implies (0 when invalid).
std::uint32_t BootImageSizeForMedia(std::uint8_t mediaType, std::uint16_t sectorCount);

// What the "Bootable Option" window decides from its fields.
struct BootOptionInput {
    std::string file;
    bool expert = false;
    int emulationIndex = 2;
    std::string loadSegmentText = "7C0";
    std::string sectorCountText = "1";
};
struct BootOptionDecision {
    int message = 0;  // 0, or the message number that refuses the input (51 to 54)
    BootEmulation emulation = BootEmulation::Floppy144;
    std::uint16_t loadSegment = 0;
    std::uint16_t sectorCount = 1;
};
BootOptionDecision DecideBootOptions(const BootOptionInput& in);
// The emulation and sector count a boot image file of this size gets.
void AutomaticBootOptions(std::uint64_t fileSize, BootEmulation& emulation, std::uint16_t& sectorCount);

}  // namespace orv::isodoc
