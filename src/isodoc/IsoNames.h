#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orv::iso {

// The one comparison "without regard to case" used for every name: simple
// Unicode case folding of UTF-8 text (ASCII, Latin-1, Latin Extended-A,
// Greek and Cyrillic letters); other bytes compare as they are.
bool NamesEqualNoCase(std::string_view a, std::string_view b);
// The folded form of a name, for hashing and prefix tests.
std::string FoldName(std::string_view name);

// Joliet UCS-2 big-endian (surrogate pairs joined) to UTF-8; an unpaired
// surrogate becomes U+FFFD. A trailing odd byte is ignored.
std::string Ucs2BeToUtf8(std::span<const std::uint8_t> bytes);
// UTF-8 to UTF-16 big-endian (characters above U+FFFF as surrogate pairs;
// invalid bytes as U+FFFD).
std::string Utf8ToUtf16Be(std::string_view text);
// UTF-8 to code points and back; undecodable bytes survive the round trip.
std::u32string Utf8ToU32(std::string_view text);
std::string U32ToUtf8(std::u32string_view text);
// Number of characters (code points) in UTF-8 text.
std::size_t Utf8Length(std::string_view text);
// The first `count` characters of UTF-8 text.
std::string Utf8Prefix(std::string_view text, std::size_t count);

}  // namespace orv::iso
