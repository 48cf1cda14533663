#pragma once

#include <string>
#include <vector>

#include "isodoc/VeltoISOControl.h"

namespace orv::cli {

// The boot options build and edit share. Returns false with a message when
// an option's value is malformed; `used` tells whether any was given.
struct BootOptions {
    std::string file;
    std::string efiFile;
    std::string emulation, loadSegment, sectorCount;
    bool infoTable = false;
    bool clear = false;
};

// Takes argv[i] (and its value) when it is a boot option; advances i.
bool TakeBootOption(const std::vector<std::string>& argv, std::size_t& i, BootOptions& opts, std::string& error,
                    bool& taken);
// Applies them to a document: 0 or a result code; error set for bad values.
std::uint32_t ApplyBootOptions(isodoc::VeltoISOControl& doc, const BootOptions& opts, std::string& error);

// A literal, so that command help texts can be put together at compile time.
#define ORVANTA_BOOT_OPTIONS_HELP \
    "  --boot FILE              make the image bootable with this boot image\n" \
    "  --boot-emulation MODE    none, 1.2, 1.44, 2.88 or hd (default: from the file's size)\n" \
    "  --boot-load-segment HEX  load segment, 1 to 4 hex digits (default 0)\n" \
    "  --boot-sector-count N    512-byte sectors the BIOS loads (default: from the file's size)\n" \
    "  --boot-info-table        patch the boot information table into a no-emulation image\n" \
    "  --boot-efi FILE          add a UEFI no-emulation entry (section platform EFh) for this FAT image\n"

}  // namespace orv::cli
