#pragma once

#include <cstdint>
#include <string>

namespace orv {

// Result codes shared by the whole engine: 0 is success. Codes from
// 262,144 (40000h) up belong to the disk-image engine.
enum class Result : std::uint32_t {
    Success = 0,
    Failed = 1,
    NotImage = 2,
    SizeNotAligned = 3,
    TooSmall = 4,
    ReadFailed = 5,
    NoPrimaryVolume = 6,
    NoSupplementaryVolume = 7,
    NoTerminator = 8,
    CantOpenFile = 9,
    NoFileOpen = 10,
    InvalidDirectory = 11,
    InvalidFileEntry = 12,
    CantLoadFile = 13,
    FileTooLarge = 14,
    AlreadyExists = 15,
    NoSpace = 16,
    NoBootVolume = 17,
    InvalidBootImage = 20,
    BlockInUse = 25,
    NoContainer = 26,
    NoDiskSpace = 24,
    InvalidDiskFormat = 27,
    NoDisk = 29,
    CantWriteImage = 31,
    SaveNotUndone = 32,  // an interrupted save left the image mixed and it could not be restored
    NotImageFile = 33,   // a FIFO, character device, socket or folder given as an image
    NoMemory = 34,       // an allocation failed (hostile sizes, an address-space limit)
    FolderTooDeep = 40,  // a folder would nest deeper than an image is read back
    FolderNotRead = 41,  // the opened image lost a folder's contents: saving would drop them
    DiskImageBase = 0x40000,
};

inline constexpr std::uint32_t code(Result r) { return static_cast<std::uint32_t>(r); }

// Message number of the language file for a result code (79 "Unknown Error"
// for codes without their own message).
int ResultMessageNumber(std::uint32_t code);
// The language file's English text of a result code.
std::string ResultMessageText(std::uint32_t code);
// The built-in English text of a result code.
std::string ErrorText(std::uint32_t code);
inline std::string ErrorText(Result r) { return ErrorText(code(r)); }

}  // namespace orv
