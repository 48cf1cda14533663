#pragma once

// Search inside a data-image document: by name pattern, by text in the file
// data and by a range of recording dates, from one directory down. The walk
// runs on one worker thread; a front end gets hits and progress through
// plain callbacks and stops the walk by clearing the running flag.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "isodoc/VeltoISONode.h"

namespace orv::jobs {

class TextFinder;
class WildcardPattern;

// File data is read in chunks of this many sectors with one buffer per run.
inline constexpr std::uint32_t kSearchChunkSectors = 64;

// The options of one search, copied from the front end before it starts.
struct SearchOptions {
    std::string namePattern;        // empty: no name test
    std::string text;               // empty: no content test
    bool includeSubfolders = true;
    // Inclusive limits on NodeFileTime, as file times (FileTimeFromDate); 0: none.
    std::int64_t beforeLimit = 0;
    std::int64_t afterLimit = 0;
};

// A hit: the node and the path of the directory it was found in ("\" for
// the root, long names).
using SearchHit = void (*)(void* context, isodoc::VeltoISONodeObject* node, const std::string& location);
// A directory is about to be searched; `location` as for hits.
using SearchProgress = void (*)(void* context, const std::string& location);
// A file whose data could not be read for the content test: neither a hit
// nor a file without the text. `code` tells why.
using SearchUnreadable = void (*)(void* context, isodoc::VeltoISONodeObject* node, const std::string& location,
                                  std::uint32_t code);

// One search run: options, callbacks, the running flag and the one read
// buffer. Used by one worker thread; only the running flag may be touched
// from another thread (Start before the worker begins, Stop at any time).
// The walk reads the tree and the image without a lock: while it runs the
// caller keeps the nodes below the start directory from being changed or
// destroyed, and the image from being read elsewhere.
class SearchRun {
public:
    SearchRun();
    ~SearchRun();
    SearchRun(const SearchRun&) = delete;
    SearchRun& operator=(const SearchRun&) = delete;

    SearchOptions options;
    SearchHit hit = nullptr;
    void* hitContext = nullptr;
    SearchProgress progress = nullptr;
    void* progressContext = nullptr;
    SearchUnreadable unreadable = nullptr;
    void* unreadableContext = nullptr;
    // Sectors per read of image data and bytes per read of local data / 2048.
    std::uint32_t chunkSectors = kSearchChunkSectors;
    std::uint64_t hits = 0;
    std::uint64_t unreadableFiles = 0;
    // Why the last content test could not read the file's data; 0 when it could.
    std::uint32_t readError = 0;

    void Start() { m_running.store(1, std::memory_order_relaxed); }
    // The walk ends after the node it is testing.
    void Stop() { m_running.store(0, std::memory_order_relaxed); }
    bool Running() const { return m_running.load(std::memory_order_relaxed) != 0; }

    // Prepared forms of the options, made when first needed and again
    // when the option changes.
    const WildcardPattern& pattern();
    const TextFinder& finder(std::string_view text);
    std::vector<std::uint8_t>& buffer() { return m_buffer; }

private:
    std::atomic<std::uint8_t> m_running {0};
    std::vector<std::uint8_t> m_buffer;
    std::unique_ptr<WildcardPattern> m_pattern;
    std::string m_patternSource;
    std::unique_ptr<TextFinder> m_finder;
    std::string m_finderSource;
};

// Tests the children of `dir`, then (with includeSubfolders) searches each
// subdirectory, as long as the running flag is set. `dir` itself is never
// a hit. Every hit goes to run.hit and counts in run.hits.
void SearchDirectory(isodoc::VeltoISONodeTree& dir, SearchRun& run);
// Start, SearchDirectory, then clear the flag; the number of hits.
std::uint64_t RunSearch(isodoc::VeltoISONodeTree& start, SearchRun& run);

// A name pattern prepared once for many names. "*" matches any run of
// characters, "?" exactly one character (a UTF-8 code point), ASCII letters
// match without regard to case, every other character only itself. The
// whole name must match. A name is tested in one pass over its characters
// (a bit-parallel automaton: one machine word per 64 non-"*" characters of
// the pattern), so no input makes the test slower than that.
class WildcardPattern {
public:
    explicit WildcardPattern(std::string_view pattern);
    bool Matches(std::string_view name) const;

private:
    const std::uint64_t* literalMask(char32_t c) const;
    template <typename Chars> bool matchChars(const Chars& name) const;
    template <typename Chars> bool matchOneWord(const Chars& name) const;
    template <typename Chars> bool matchWords(const Chars& name) const;

    std::size_t m_tokens = 0;  // characters other than "*"
    std::size_t m_words = 1;
    bool m_hasStar = false;
    // Per state (bit i: i tokens matched): may stay on any character.
    std::vector<std::uint64_t> m_loop;
    // Bit i+1 set when token i is "?".
    std::vector<std::uint64_t> m_any;
    // Bit i+1 set when token i is the character; m_words words per entry.
    std::vector<std::uint64_t> m_masks;
    std::array<std::int32_t, 128> m_asciiEntry {};  // index into m_masks, -1: none
    std::vector<std::pair<char32_t, std::int32_t>> m_otherEntry;  // sorted by character
};

// Whether the whole name matches the pattern (see WildcardPattern).
bool MatchWildcard(std::string_view pattern, std::string_view name);

// Whether the file's data contains the text as bytes, ASCII letters without
// regard to case. Data in the opened image is read from the image, data of
// an added local file from its source path. False for an empty text, a
// failed or short read (run.readError then tells why), or a file shorter
// than the text.
bool FileContainsText(isodoc::VeltoISONodeFile& file, std::string_view text, SearchRun& run);
bool FileContainsText(isodoc::VeltoISONodeFile& file, std::string_view text);

// 100-ns intervals since 1601-01-01 00:00:00 for a calendar date and time,
// with no time-zone conversion.
std::int64_t FileTimeFromDate(int year, int month, int day, int hour, int minute, int second);
// The node's recording date as a file time, read as the same wall-clock
// time that its date text shows.
std::int64_t NodeFileTime(const isodoc::VeltoISONodeObject& node);

}  // namespace orv::jobs
