// Name patterns: any pattern against any name must answer without a crash
// or a hang; on short inputs the answer is checked against a plain
// recursive matcher of "*" and "?".
#include <cstdint>
#include <cstdlib>
#include <string>

#include "isodoc/IsoNames.h"
#include "jobs/Search.h"

namespace {

char32_t fold(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

bool reference(const char32_t* p, const char32_t* pEnd, const char32_t* n, const char32_t* nEnd) {
    if (p == pEnd) return n == nEnd;
    if (*p == U'*') {
        while (p + 1 != pEnd && p[1] == U'*') ++p;  // a run of stars is one star
        for (const char32_t* k = n;; ++k) {
            if (reference(p + 1, pEnd, k, nEnd)) return true;
            if (k == nEnd) return false;
        }
    }
    if (n == nEnd) return false;
    if (*p != U'?' && fold(*p) != fold(*n)) return false;
    return reference(p + 1, pEnd, n + 1, nEnd);
}

}  // namespace

// The input is the pattern and the name, split at the first NUL byte.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\0');
    const std::string pattern = input.substr(0, split);
    const std::string name = split == std::string::npos ? std::string() : input.substr(split + 1);
    const bool got = orv::jobs::MatchWildcard(pattern, name);
    const std::u32string p = orv::iso::Utf8ToU32(pattern), n = orv::iso::Utf8ToU32(name);
    if (p.size() <= 12 && n.size() <= 24 && got != reference(p.data(), p.data() + p.size(), n.data(), n.data() + n.size()))
        std::abort();
    return 0;
}
