// What we write is read the same way by the standard tools.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "common/Fixtures.h"

using namespace orv::test;

namespace {

// Reduces a tool's output to its set of non-empty lines, so line order and the trailing newline do
// not matter, and a path listed twice still compares equal.
std::set<std::string> lines(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.insert(l);
    return out;
}

}  // namespace

TEST(WriterInterop, StandardToolsReadWhatWeWrite) {
    // Each reader must be installed; a missing tool fails the test instead of skipping it.
    for (const char* tool : {"isovfy", "isoinfo", "xorriso", "7z", "bsdtar"}) ASSERT_TRUE(HaveTool(tool)) << tool;
    TempDir tmp;
    const std::string src = tmp.file("src");
    // The tree covers a space in names, an empty directory, a zero-byte file, non-ASCII names and
    // a 4097-byte file, whose size is not a multiple of 2048.
    ASSERT_EQ(RunCommand("set -e; mkdir -p " + ShellQuote(src + "/Music/Live 2024") + " " + ShellQuote(src + "/empty dir") +
                         "; cd " + ShellQuote(src) + "; head -c 1000000 /dev/urandom > Music/track01.mp3;"
                         " echo text > 'Music/Live 2024/set list.txt'; : > zero; echo ä > 'Ünïcödé naïve.txt';"
                         " head -c 4097 /dev/urandom > odd.bin"),
              0);
    const std::string cli = ORVANTA_CLI;
    // One line per relative path, directories without a trailing slash, matching what the
    // pipelines below print.
    const std::string expected = "Music\nMusic/Live 2024\nMusic/Live 2024/set list.txt\nMusic/track01.mp3\n"
                                 "empty dir\nodd.bin\nzero\nÜnïcödé naïve.txt\n";
    // The empty flag string builds with neither option; each pass overwrites the same image.
    for (const char* flags : {"--rockridge", "--rockridge --level 2", ""}) {
        SCOPED_TRACE(flags);
        const std::string img = tmp.file("out.iso");
        // Building from inside src with the shell glob gives the image root the source's top-level
        // entries under relative names.
        ASSERT_EQ(RunCommand("cd " + ShellQuote(src) + " && " + cli + " build -o " + ShellQuote(img) + " " + flags + " *"), 0);
        std::string out;
        ASSERT_EQ(RunCommand("isovfy " + ShellQuote(img) + " 2>&1", &out), 0);
        EXPECT_NE(out.find("No errors found"), std::string::npos) << out;

        // Names as Joliet (and Rock Ridge, when written) readers see them.
        out.clear();
        // The sed strips the quote and leading slash xorriso prints around each path, and the grep
        // drops the root entry.
        ASSERT_EQ(RunCommand("xorriso -indev " + ShellQuote(img) + " -find / -type f -o -type d 2>/dev/null"
                             " | sed \"s/^'\\///; s/'$//\" | grep -v '^/*$' | sort", &out), 0);
        EXPECT_EQ(lines(out), lines(expected)) << out;
        out.clear();
        // bsdtar lists the root as "." and directories with a trailing slash; both are removed.
        ASSERT_EQ(RunCommand("bsdtar tf " + ShellQuote(img) + " | grep -v '^\\.$' | sed 's/\\/$//' | sort", &out), 0);
        EXPECT_EQ(lines(out), lines(expected)) << out;
        out.clear();
        // The first "Path = " record is the archive itself; cut -c8- drops the seven-character
        // prefix.
        ASSERT_EQ(RunCommand("7z l -slt " + ShellQuote(img) + " | grep '^Path = ' | tail -n +2 | cut -c8- | sort", &out), 0);
        EXPECT_EQ(lines(out), lines(expected)) << out;

        // Extracted by other readers, the bytes are the sources'.
        const std::string x = tmp.file("x");
        ASSERT_EQ(RunCommand("rm -rf " + ShellQuote(x) + " && mkdir " + ShellQuote(x) + " && cd " + ShellQuote(x) +
                             " && bsdtar xf " + ShellQuote(img) + " && diff -r " + ShellQuote(src) + " " + ShellQuote(x)),
                  0);
        // Extracted files can lack write permission, and the chmod lets the next pass's rm -rf
        // remove them.
        ASSERT_EQ(RunCommand("rm -rf " + ShellQuote(x) + " && xorriso -osirrox on -indev " + ShellQuote(img) +
                             " -extract / " + ShellQuote(x) + " >/dev/null 2>&1 && chmod -R u+w " + ShellQuote(x) +
                             " && diff -r " + ShellQuote(src) + " " + ShellQuote(x)),
                  0);
    }
    // The primary tree alone, as isoinfo lists it: sizes match.
    std::string out;
    ASSERT_EQ(RunCommand("cd " + ShellQuote(src) + " && " + cli + " build --no-joliet -o " + ShellQuote(tmp.file("p.iso")) + " *"), 0);
    ASSERT_EQ(RunCommand("isoinfo -l -i " + ShellQuote(tmp.file("p.iso")), &out), 0);
    // 1000000 is the byte count written to track01.mp3.
    EXPECT_NE(out.find("1000000"), std::string::npos) << out;
    EXPECT_NE(out.find("  TRACK01.MP3 "), std::string::npos) << out;
}
