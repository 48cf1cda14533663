#include "isodoc/ResultCodes.h"

#include <array>

namespace orv {
namespace {

struct CodeText {
    std::uint32_t code;
    int message;
    const char* text;      // as in the language file
    const char* builtIn;   // where the built-in text differs, else null
};

constexpr std::array<CodeText, 28> kCodes = {{
    {0, 55, "ISO action is succeed", nullptr},
    {1, 56, "ISO action is Failed", nullptr},
    {2, 57, "Can't find the file or file isn't CD image file!", nullptr},
    {3, 58, "The ISO file size doesn't align with 2048", nullptr},
    {4, 59, "The ISO file size must be large 32K", nullptr},
    {5, 60, "Fail to read the ISO file", nullptr},
    {6, 61, "Missing primary volume in the ISO file", "Missing primary volumn in the ISO file"},
    {7, 62, "Missing supplement volume in the ISO file", "Missing supplement volumn in the ISO file"},
    {8, 63, "Missing terminate volume in the ISO file", "Missing terminate volumn in the ISO file"},
    {9, 64, "Can't open file", nullptr},
    {10, 65, "No file has been opened!", nullptr},
    {11, 66, "Found an invalid directory in the ISO file!", nullptr},
    {12, 67, "Found an invalid file entry in the ISO file!", nullptr},
    {13, 68, "Can't load the specified file", nullptr},
    {14, 69, "Added file is too large", nullptr},
    {15, 70, "Added file has already been existed", nullptr},
    {16, 71, "No enough space to add file or directory!", nullptr},
    {17, 74, "Not found bootable volume!", nullptr},
    {20, 73, "Invalid boot image file!", nullptr},
    {24, 72, "No enough disk space!", nullptr},
    {27, 78, "Invalid disk format!", nullptr},
    {29, 75, "No disk in driver", nullptr},
    {31, 77, "Can't write CD image file!", nullptr},
    {32, 1004, "An interrupted save of the image could not be undone", nullptr},
    {33, 1006, "Not a regular file or block device", nullptr},
    {34, 1007, "No enough memory for this image", nullptr},
    {40, 1040, "The folder nesting is too deep", nullptr},
    {41, 1041, "A folder of the image could not be read, so saving would lose it", nullptr},
}};

constexpr int kUnknownMessage = 79;
constexpr const char* kUnknownText = "Unknown Error";

const CodeText* find(std::uint32_t c) {
    for (const auto& e : kCodes)
        if (e.text && e.code == c) return &e;
    return nullptr;
}

const char* diskImageText(std::uint32_t c) {
    switch (c) {
        case 262146: return "Failed to open disk image file!";
        case 262147:
            return "Invalid the disk image file(At present,Orvanta only supports disk image with "
                   "FAT12/FAT16 format)!";
        case 262148:
        case 262152: return "Found the invalid folder in disk image file.";
        case 262149:
        case 262150:
        case 262151: return "Found an invalid clust number.";
        case 262153: return "No enough space to add files and folders.";
        case 262154: return "Failed to add files or folders into the specified folders.";
        case 262155: return "The files you added is too large.";
        case 262156: return "Can't found the specified file.";
        case 262157: return "An interrupted save of the disk image could not be undone.";
        case 262160: return "The folder nesting is too deep.";
        default: return nullptr;
    }
}

}  // namespace

int ResultMessageNumber(std::uint32_t c) {
    const CodeText* e = find(c);
    return e ? e->message : kUnknownMessage;
}

std::string ResultMessageText(std::uint32_t c) {
    if (c >= code(Result::DiskImageBase)) {
        const char* t = diskImageText(c);
        return t ? t : kUnknownText;
    }
    const CodeText* e = find(c);
    return e ? e->text : kUnknownText;
}

std::string ErrorText(std::uint32_t c) {
    if (c >= code(Result::DiskImageBase)) return ResultMessageText(c);
    const CodeText* e = find(c);
    if (!e) return kUnknownText;
    return e->builtIn ? e->builtIn : e->text;
}

}  // namespace orv
