/*
 * Checks the name helpers: NamesEqualNoCase and FoldName must agree on every case-insensitive
 * comparison, and the Joliet conversions must round-trip, including surrogate pairs.
 */
#include <gtest/gtest.h>

#include "isodoc/IsoNames.h"

using namespace orv::iso;

TEST(IsoNames, CaseInsensitiveComparisonIsOneFunction) {
    struct Case { const char* a; const char* b; bool equal; };
    // Folding is one character to one: ß does not match SS. A byte such as 0xff that is not valid
    // UTF-8 compares as it is, while the ASCII around it still folds.
    const Case cases[] = {
        {"README.TXT", "readme.txt", true}, {"Grüße", "GRÜSSE", false}, {"Grüße", "GRÜßE", true},
        {"Ελλάδα", "ΕΛΛΆΔΑ", false},        {"москва", "МОСКВА", true}, {"abc", "abcd", false},
        {"a\xff", "A\xff", true},           {"a\xff", "a\xfe", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NamesEqualNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(FoldName(c.a) == FoldName(c.b), c.equal) << c.a << " / " << c.b;
    }
}

TEST(IsoNames, JolietConversionKeepsEveryCharacter) {
    // "a", U+00E9, U+65E5, U+1F600 as a surrogate pair, a lone high surrogate.
    const std::uint8_t ucs[] = {0x00, 'a', 0x00, 0xE9, 0x65, 0xE5, 0xD8, 0x3D, 0xDE, 0x00, 0xD8, 0x00};
    std::string utf8 = Ucs2BeToUtf8(ucs);
    // The lone high surrogate becomes U+FFFD (EF BF BD).
    EXPECT_EQ(utf8, "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80\xEF\xBF\xBD");
    std::string back = Utf8ToUtf16Be("a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80");
    // Converting back gives the first 10 bytes, without the lone surrogate.
    EXPECT_EQ(back, std::string(reinterpret_cast<const char*>(ucs), 10));
    EXPECT_EQ(Utf8Length(utf8), 5u);
    EXPECT_EQ(Utf8Prefix(utf8, 3), "a\xC3\xA9\xE6\x97\xA5");
}
