#include "jobs/Search.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <unordered_map>

#include "isodoc/IsoNames.h"
#include "isodoc/ResultCodes.h"
#include "isodoc/VeltoISOControl.h"
#include "platform/HostFile.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace orv::jobs {

using isodoc::VeltoISONodeFile;
using isodoc::VeltoISONodeObject;
using isodoc::VeltoISONodeTree;

namespace {

constexpr std::uint32_t kSectorBytes = 2048;

constexpr std::array<std::uint8_t, 256> makeFoldTable() {
    std::array<std::uint8_t, 256> t {};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i >= 'A' && i <= 'Z' ? i + 32 : i);
    return t;
}
// ASCII letters to lower case; every other byte stays.
constexpr std::array<std::uint8_t, 256> kFold = makeFoldTable();

char32_t foldChar(char32_t c) { return c >= U'A' && c <= U'Z' ? c + 32 : c; }

void setBit(std::uint64_t* words, std::size_t bit) { words[bit / 64] |= std::uint64_t(1) << (bit % 64); }

}  // namespace

// ---------------------------------------------------------------------------
// Name patterns

WildcardPattern::WildcardPattern(std::string_view pattern) {
    m_asciiEntry.fill(-1);
    std::u32string tokens;
    std::vector<bool> loops;  // per state: a "*" stands right before the next token
    bool star = false;
    for (char32_t c : iso::Utf8ToU32(pattern)) {
        if (c == U'*') {
            star = m_hasStar = true;
            continue;
        }
        loops.push_back(star);
        star = false;
        tokens.push_back(foldChar(c));
    }
    loops.push_back(star);
    m_tokens = tokens.size();
    m_words = (m_tokens + 1 + 63) / 64;
    m_loop.assign(m_words, 0);
    m_any.assign(m_words, 0);
    for (std::size_t i = 0; i < loops.size(); ++i)
        if (loops[i]) setBit(m_loop.data(), i);
    std::unordered_map<char32_t, std::int32_t> others;
    for (std::size_t i = 0; i < m_tokens; ++i) {
        const char32_t c = tokens[i];
        if (c == U'?') {
            setBit(m_any.data(), i + 1);
            continue;
        }
        std::int32_t* slot = c < 128 ? &m_asciiEntry[c] : nullptr;
        std::int32_t entry = slot ? *slot : (others.count(c) ? others[c] : -1);
        if (entry < 0) {
            entry = static_cast<std::int32_t>(m_masks.size() / m_words);
            m_masks.resize(m_masks.size() + m_words, 0);
            if (slot) *slot = entry;
            else others[c] = entry;
        }
        setBit(&m_masks[std::size_t(entry) * m_words], i + 1);
    }
    m_otherEntry.assign(others.begin(), others.end());
    std::sort(m_otherEntry.begin(), m_otherEntry.end());
}

const std::uint64_t* WildcardPattern::literalMask(char32_t c) const {
    std::int32_t entry = -1;
    if (c < 128) {
        entry = m_asciiEntry[c];
    } else {
        auto it = std::lower_bound(m_otherEntry.begin(), m_otherEntry.end(), std::make_pair(c, std::int32_t(-1)));
        if (it != m_otherEntry.end() && it->first == c) entry = it->second;
    }
    return entry < 0 ? nullptr : &m_masks[std::size_t(entry) * m_words];
}

// State i is "the first i tokens matched"; every character moves each state
// one token on where the token accepts it, and keeps the states that sit
// after a "*".
template <typename Chars>
bool WildcardPattern::matchOneWord(const Chars& name) const {
    std::uint64_t states = 1;
    for (auto ch : name) {
        const std::uint64_t* lit = literalMask(foldChar(static_cast<char32_t>(ch)));
        states = ((states << 1) & (m_any[0] | (lit ? *lit : 0))) | (states & m_loop[0]);
        if (!states) return false;
    }
    return (states >> m_tokens) & 1;
}

template <typename Chars>
bool WildcardPattern::matchWords(const Chars& name) const {
    std::vector<std::uint64_t> states(m_words, 0), next(m_words);
    states[0] = 1;
    for (auto ch : name) {
        const std::uint64_t* lit = literalMask(foldChar(static_cast<char32_t>(ch)));
        std::uint64_t carry = 0, alive = 0;
        for (std::size_t w = 0; w < m_words; ++w) {
            const std::uint64_t shifted = (states[w] << 1) | carry;
            carry = states[w] >> 63;
            next[w] = (shifted & (m_any[w] | (lit ? lit[w] : 0))) | (states[w] & m_loop[w]);
            alive |= next[w];
        }
        if (!alive) return false;
        states.swap(next);
    }
    return (states[m_tokens / 64] >> (m_tokens % 64)) & 1;
}

template <typename Chars>
bool WildcardPattern::matchChars(const Chars& name) const {
    if (name.size() < m_tokens || (!m_hasStar && name.size() != m_tokens)) return false;
    return m_words == 1 ? matchOneWord(name) : matchWords(name);
}

bool WildcardPattern::Matches(std::string_view name) const {
    // Most names are ASCII: their bytes are their characters.
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    if (std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b < 0x80; })) return matchChars(bytes);
    return matchChars(iso::Utf8ToU32(name));
}

bool MatchWildcard(std::string_view pattern, std::string_view name) { return WildcardPattern(pattern).Matches(name); }

// ---------------------------------------------------------------------------
// Text in file data

// Finds a folded text in byte blocks. Candidates are the positions whose
// first and last bytes fit the text, 16 positions per step where SSE2 is
// there; each is checked byte by byte within a budget of compared bytes.
// Past the budget (highly repetitive data) the rest of the block is scanned
// with the Knuth-Morris-Pratt automaton, so no block costs more than linear
// time.
class TextFinder {
public:
    explicit TextFinder(std::string_view text);
    std::size_t size() const { return m_text.size(); }
    bool FindIn(const std::uint8_t* data, std::size_t count) const;

private:
    bool filterScan(const std::uint8_t* data, std::size_t count, std::size_t& resumeAt) const;
    bool kmp(const std::uint8_t* data, std::size_t count, std::size_t from) const;

    std::string m_text;  // folded
    std::vector<std::size_t> m_failure;
};

TextFinder::TextFinder(std::string_view text) : m_text(text) {
    for (char& c : m_text) c = static_cast<char>(kFold[static_cast<std::uint8_t>(c)]);
    const std::size_t m = m_text.size();
    m_failure.assign(m + 1, 0);
    for (std::size_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && m_text[i] != m_text[k]) k = m_failure[k];
        if (m_text[i] == m_text[k]) ++k;
        m_failure[i + 1] = k;
    }
}

bool TextFinder::filterScan(const std::uint8_t* data, std::size_t count, std::size_t& resumeAt) const {
    const std::size_t m = m_text.size();
    const auto* text = reinterpret_cast<const std::uint8_t*>(m_text.data());
    const std::size_t positions = count - m + 1;
    std::size_t budget = 4 * count + 4096;
    // 1: a hit at pos; 0: none; -1: out of budget.
    auto check = [&](std::size_t pos) {
        std::size_t i = 1;
        while (i + 1 < m && kFold[data[pos + i]] == text[i]) ++i;
        if (i + 1 >= m) return 1;
        if (i > budget) {
            resumeAt = pos;
            return -1;
        }
        budget -= i;
        return 0;
    };
    std::size_t pos = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // A folded letter also accepts its upper case: compare the byte with 0x20 set.
    auto caseBit = [](std::uint8_t c) { return _mm_set1_epi8(c >= 'a' && c <= 'z' ? 0x20 : 0); };
    const __m128i first = _mm_set1_epi8(static_cast<char>(text[0])), firstCase = caseBit(text[0]);
    const __m128i last = _mm_set1_epi8(static_cast<char>(text[m - 1])), lastCase = caseBit(text[m - 1]);
    for (; pos + 16 <= positions; pos += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos + m - 1));
        const __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, firstCase), first),
                                           _mm_cmpeq_epi8(_mm_or_si128(b, lastCase), last));
        for (auto mask = static_cast<std::uint32_t>(_mm_movemask_epi8(hits)); mask; mask &= mask - 1)
            if (int r = check(pos + std::countr_zero(mask))) return r > 0;
    }
#endif
    for (; pos < positions; ++pos)
        if (kFold[data[pos]] == text[0] && kFold[data[pos + m - 1]] == text[m - 1])
            if (int r = check(pos)) return r > 0;
    resumeAt = count;
    return false;
}

bool TextFinder::kmp(const std::uint8_t* data, std::size_t count, std::size_t from) const {
    const std::size_t m = m_text.size();
    std::size_t k = 0;
    for (std::size_t i = from; i < count; ++i) {
        const char c = static_cast<char>(kFold[data[i]]);
        while (k > 0 && c != m_text[k]) k = m_failure[k];
        if (c == m_text[k] && ++k == m) return true;
    }
    return false;
}

bool TextFinder::FindIn(const std::uint8_t* data, std::size_t count) const {
    if (m_text.empty() || count < m_text.size()) return false;
    std::size_t resumeAt = count;
    if (filterScan(data, count, resumeAt)) return true;
    return resumeAt < count && kmp(data, count, resumeAt);
}

namespace {

// Feeds a file's data block by block behind the last size-1 bytes of the
// block before, so that a text across a block border is seen whole.
class OverlapScan {
public:
    OverlapScan(const TextFinder& finder, std::vector<std::uint8_t>& buffer, std::size_t blockBytes)
        : m_finder(finder), m_buffer(buffer), m_keep(finder.size() - 1) {
        m_buffer.resize(blockBytes + m_keep);
    }
    // Where the next block goes.
    std::uint8_t* next() { return m_buffer.data() + m_held; }
    // The block at next() holds `count` bytes of data: true on a hit.
    bool scan(std::size_t count) {
        const std::size_t total = m_held + count;
        if (m_finder.FindIn(m_buffer.data(), total)) return true;
        m_held = std::min(m_keep, total);
        std::memmove(m_buffer.data(), m_buffer.data() + total - m_held, m_held);
        return false;
    }

private:
    const TextFinder& m_finder;
    std::vector<std::uint8_t>& m_buffer;
    std::size_t m_keep;
    std::size_t m_held = 0;
};

// Data in the opened image, after any extended attribute record; only the
// file's own bytes count, not the rest of its last sector.
bool imageContains(VeltoISONodeFile& file, const TextFinder& finder, SearchRun& run) {
    isodoc::VeltoISOControl* doc = file.document;
    if (!doc || file.size < finder.size()) return false;
    const std::uint32_t chunkSectors = std::max<std::uint32_t>(run.chunkSectors, 1);
    OverlapScan scan(finder, run.buffer(), std::size_t(chunkSectors) * kSectorBytes);
    for (std::uint64_t left = file.size; left > 0;) {
        // A file of several sections is read a section at a time.
        const isodoc::ImageDataRun inRow = file.DataRunAt(file.size - left);
        const std::uint64_t lba = inRow.position / kSectorBytes;
        const auto bytes = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(inRow.bytes, std::uint64_t(chunkSectors) * kSectorBytes));
        if (bytes == 0) {
            run.readError = code(Result::ReadFailed);
            return false;
        }
        const std::uint32_t sectors = (bytes + kSectorBytes - 1) / kSectorBytes;
        if (lba + sectors > UINT32_MAX) {
            run.readError = code(Result::ReadFailed);
            return false;
        }
        if (std::uint32_t rc = doc->ReadSectorsInto(static_cast<std::uint32_t>(lba), sectors, scan.next())) {
            run.readError = rc;
            return false;
        }
        if (scan.scan(bytes)) return true;
        left -= bytes;
    }
    return false;
}

// Data of an added local file, as the file is now.
bool localContains(VeltoISONodeFile& file, const TextFinder& finder, SearchRun& run) {
    auto in = platform::OpenHostFile(file.sourcePath, "rb");
    if (!in) {
        run.readError = code(Result::CantLoadFile);
        return false;
    }
    const std::uint64_t size = in->length();
    if (size == UINT64_MAX) run.readError = code(Result::CantLoadFile);
    if (size == UINT64_MAX || size < finder.size()) return false;
    const std::size_t block = std::size_t(std::max<std::uint32_t>(run.chunkSectors, 1)) * kSectorBytes;
    OverlapScan scan(finder, run.buffer(), block);
    for (std::uint64_t left = size; left > 0;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, block));
        if (in->read(scan.next(), want) != want) {
            run.readError = code(Result::ReadFailed);
            return false;
        }
        if (scan.scan(want)) return true;
        left -= want;
    }
    return false;
}

}  // namespace

bool FileContainsText(VeltoISONodeFile& file, std::string_view text, SearchRun& run) {
    run.readError = 0;
    if (text.empty()) return false;
    const TextFinder& finder = run.finder(text);
    if (file.sourceFlags & isodoc::kSourceNew) return localContains(file, finder, run);
    return imageContains(file, finder, run);
}

bool FileContainsText(VeltoISONodeFile& file, std::string_view text) {
    SearchRun run;
    return FileContainsText(file, text, run);
}

// ---------------------------------------------------------------------------
// Dates

std::int64_t FileTimeFromDate(int year, int month, int day, int hour, int minute, int second) {
    // Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
    auto daysFromCivil = [](std::int64_t y, std::int64_t m, std::int64_t d) {
        y -= m <= 2;
        const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
        const std::int64_t yoe = y - era * 400;
        const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy - 719468;
    };
    constexpr std::int64_t kDaysFrom1601To1970 = 134774;
    const std::int64_t days = daysFromCivil(year, month, day) + kDaysFrom1601To1970;
    const std::int64_t seconds = days * 86400 + std::int64_t(hour) * 3600 + std::int64_t(minute) * 60 + second;
    return seconds * 10'000'000;
}

std::int64_t NodeFileTime(const VeltoISONodeObject& node) {
    const auto& d = node.recordDate;
    return FileTimeFromDate(1900 + d[0], d[1], d[2], d[3], d[4], d[5]);
}

// ---------------------------------------------------------------------------
// The walk

SearchRun::SearchRun() = default;
SearchRun::~SearchRun() = default;

const WildcardPattern& SearchRun::pattern() {
    if (!m_pattern || m_patternSource != options.namePattern) {
        m_pattern = std::make_unique<WildcardPattern>(options.namePattern);
        m_patternSource = options.namePattern;
    }
    return *m_pattern;
}

const TextFinder& SearchRun::finder(std::string_view text) {
    if (!m_finder || m_finderSource != text) {
        m_finder = std::make_unique<TextFinder>(text);
        m_finderSource = std::string(text);
    }
    return *m_finder;
}

namespace {

bool passesDates(const VeltoISONodeObject& node, const SearchOptions& o) {
    if (!o.beforeLimit && !o.afterLimit) return true;
    const std::int64_t t = NodeFileTime(node);
    if (o.beforeLimit && t > o.beforeLimit) return false;
    if (o.afterLimit && t < o.afterLimit) return false;
    return true;
}

bool isHit(VeltoISONodeObject& node, SearchRun& run) {
    const SearchOptions& o = run.options;
    if (!passesDates(node, o)) return false;
    if (!o.namePattern.empty() && !run.pattern().Matches(node.name)) return false;
    if (!o.text.empty())
        return !node.IsDirectory() && FileContainsText(static_cast<VeltoISONodeFile&>(node), o.text, run);
    return true;
}

}  // namespace

void SearchDirectory(VeltoISONodeTree& dir, SearchRun& run) {
    const std::string location = isodoc::GetNodePath(&dir, false);
    if (run.progress) run.progress(run.progressContext, location);
    for (const auto& child : dir.Children()) {
        if (!run.Running()) return;
        if (!isHit(*child, run)) {
            // Data that could not be read is no "no match": it is reported.
            if (run.readError) {
                ++run.unreadableFiles;
                if (run.unreadable) run.unreadable(run.unreadableContext, child.get(), location, run.readError);
                run.readError = 0;
            }
            continue;
        }
        ++run.hits;
        if (run.hit) run.hit(run.hitContext, child.get(), location);
    }
    if (!run.options.includeSubfolders) return;
    for (const auto& child : dir.Children()) {
        if (!run.Running()) return;
        if (child->IsDirectory()) SearchDirectory(static_cast<VeltoISONodeTree&>(*child), run);
    }
}

std::uint64_t RunSearch(VeltoISONodeTree& start, SearchRun& run) {
    run.hits = 0;
    run.unreadableFiles = 0;
    run.readError = 0;
    run.Start();
    SearchDirectory(start, run);
    run.Stop();
    return run.hits;
}

}  // namespace orv::jobs
