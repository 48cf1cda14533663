#pragma once

#include <cstdint>

#include "isodoc/ResultCodes.h"

namespace orv::diskimage {

// Result codes of the disk-image engine (texts in ResultCodes.cpp).
inline constexpr Result kDIOpenFailed = static_cast<Result>(0x40002);      // image file cannot be opened
inline constexpr Result kDIInvalidImage = static_cast<Result>(0x40003);    // not a FAT12/FAT16 image
inline constexpr Result kDINotFolder = static_cast<Result>(0x40004);       // entry used as folder lacks the attribute
inline constexpr Result kDIBadCluster = static_cast<Result>(0x40005);      // cluster number out of range, loop or cross
inline constexpr Result kDIFreeInChain = static_cast<Result>(0x40006);     // free entry met inside a chain
inline constexpr Result kDIChainEnded = static_cast<Result>(0x40007);      // end of chain met while seeking
inline constexpr Result kDIBadFolder = static_cast<Result>(0x40008);       // folder area unreadable or cyclic
inline constexpr Result kDINoSpace = static_cast<Result>(0x40009);         // no free clusters or slots
inline constexpr Result kDIAddFailed = static_cast<Result>(0x4000a);       // no run of free slots for a new node
inline constexpr Result kDIFileTooLarge = static_cast<Result>(0x4000b);    // local file of 4 GiB or more
inline constexpr Result kDINotFound = static_cast<Result>(0x4000c);        // local path does not exist
inline constexpr Result kDISaveNotUndone = static_cast<Result>(0x4000d);   // an interrupted save could not be undone
inline constexpr Result kDIFolderTooDeep = static_cast<Result>(0x40010);   // a folder would nest deeper than is read back

inline bool ok(Result r) { return r == Result::Success; }

}  // namespace orv::diskimage
