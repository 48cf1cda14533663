#include "diskimage/FatFormats.h"

#include <cstring>

#include "diskimage/FatLayout.h"

namespace orv::diskimage::fat {

// Generated at build time from resources/boot/fatboot.asm.
extern const std::uint8_t kFatBootCode[];
extern const std::size_t kFatBootCodeSize;

namespace {

constexpr FatFormat kFormats[kFatFormatCount] = {
    {"1.44 MB", "1.44M", 1474560, 512, 1, 1, 2, 224, 2880, 0xF0, 9, 18, 2, 16896, 5120, 0x40C94BCC},
    {"2.88 MB", "2.88M", 2949120, 512, 2, 1, 2, 240, 5760, 0xF0, 9, 36, 2, 17408, 5120, 0x3FD728D6},
    {"1.2 MB", "1.2M", 1228800, 512, 1, 1, 2, 224, 2400, 0xF9, 7, 15, 2, 14848, 4096, 0x41043F8C},
    {"720 KB", "720K", 737280, 512, 2, 1, 2, 112, 1440, 0xF9, 3, 9, 2, 7168, 2048, 0x433C491A},
    {"360 KB", "360K", 368640, 512, 2, 1, 2, 112, 720, 0xFD, 2, 9, 2, 6144, 1536, 0x4BA707D7},
};

constexpr char kOemName[] = "ORVANTA ";
static_assert(sizeof kOemName == 9);

}  // namespace

const FatFormat& FatFormatAt(int index) { return kFormats[index]; }

int FatFormatByName(const std::string& name) {
    for (int i = 0; i < kFatFormatCount; ++i)
        if (name == kFormats[i].cliName) return i;
    return -1;
}

std::array<std::uint8_t, 512> FatBootSector(int index) {
    const FatFormat& f = kFormats[index];
    std::array<std::uint8_t, 512> s{};
    std::span<std::uint8_t> b(s);
    s[0] = 0xEB;
    s[1] = 0x3C;  // to offset 62, where the boot code starts
    s[2] = 0x90;
    std::memcpy(&s[BS_OEMName], kOemName, 8);
    put16(b, BPB_BytsPerSec, f.bytesPerSector);
    s[BPB_SecPerClus] = f.sectorsPerCluster;
    put16(b, BPB_RsvdSecCnt, f.reservedSectors);
    s[BPB_NumFATs] = f.fatCount;
    put16(b, BPB_RootEntCnt, f.rootEntries);
    put16(b, BPB_TotSec16, f.totalSectors);
    s[BPB_Media] = f.media;
    put16(b, BPB_FATSz16, f.sectorsPerFat);
    put16(b, BPB_SecPerTrk, f.sectorsPerTrack);
    put16(b, BPB_NumHeads, f.heads);
    s[BS_DrvNum] = 0x00;
    s[BS_BootSig] = 0x29;
    put32(b, BS_VolID, f.volumeSerial);
    std::memcpy(&s[BS_VolLab], "NO NAME    ", 11);  // what fsck.fat expects of a volume without a label
    std::memcpy(&s[BS_FilSysType], "FAT12   ", 8);
    std::memcpy(&s[BS_BootCode], kFatBootCode, kFatBootCodeSize < kBootCodeBytes ? kFatBootCodeSize : kBootCodeBytes);
    s[BS_Signature] = 0x55;
    s[BS_Signature + 1] = 0xAA;
    return s;
}

std::vector<std::uint8_t> BlankFatImage(int index) {
    const FatFormat& f = kFormats[index];
    std::vector<std::uint8_t> image(f.imageBytes, 0xF6);
    std::memset(image.data(), 0, f.zeroedHead);
    auto boot = FatBootSector(index);
    std::memcpy(image.data(), boot.data(), boot.size());
    for (std::uint32_t at : {static_cast<std::uint32_t>(512), f.secondFatAt}) {
        image[at] = f.media;
        image[at + 1] = 0xFF;
        image[at + 2] = 0xFF;
        image[at + 3] = 0x00;
    }
    return image;
}

}  // namespace orv::diskimage::fat
