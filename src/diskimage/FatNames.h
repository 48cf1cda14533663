#pragma once

// Names and times as FAT stores them: 8.3 names, VFAT long names in UTF-16,
// DOS dates. Texts inside the engine are UTF-8.
#include <array>
#include <cstdint>
#include <string>

#include "platform/HostSystem.h"

namespace orv::diskimage::fat {

using ShortName = std::array<std::uint8_t, 11>;

std::u16string Utf16FromUtf8(const std::string& text);
std::string Utf8FromUtf16(const std::u16string& text);

std::string UpperAscii(std::string text);
bool SameNameNoCase(const std::string& a, const std::string& b);

// A name needs long-name entries when its stored 8.3 form would differ:
// lower case, a base over 8 or an extension over 3 characters, or
// characters that are not valid in an 8.3 name.
bool NeedsLongName(const std::string& name);
// True when the upper-cased name is a valid 8.3 name by itself.
bool FitsShortName(const std::string& name);
// Replaces the characters that readers refuse in an 8.3 name with "_".
std::string ShortNameChars(const std::string& text);

// "BASE.EXT" text -> the 11 stored bytes (upper case, blank padded, E5 -> 05).
ShortName PackShortName(const std::string& shortName);
// The 11 stored bytes -> "BASE.EXT" text.
std::string ShortNameText(const std::uint8_t* name11);
std::uint8_t LongNameChecksum(const ShortName& name);

// DOS time and date of a calendar time; false outside the years 1980-2107.
bool DosTimeDate(const platform::UtcTime& t, std::uint16_t& dosTime, std::uint16_t& dosDate);
platform::UtcTime TimeFromDos(std::uint16_t dosTime, std::uint16_t dosDate);

}  // namespace orv::diskimage::fat
