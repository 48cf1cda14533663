// search from the command line, on images made by xorriso and genisoimage.
#include <gtest/gtest.h>

#include <sstream>

#include "common/Fixtures.h"

using namespace orv::test;

namespace {

// With withStderr false, stderr goes to /dev/null, so out holds only the hit lines that paths()
// parses.
int cli(const std::string& args, std::string* out = nullptr, bool withStderr = true) {
    return RunCommand(std::string(ORVANTA_CLI) + " " + args + (withStderr ? " 2>&1" : " 2>/dev/null"), out);
}

// The last field (the path) of every line.
std::string paths(const std::string& tsv) {
    // For a line with no tab, rfind returns npos, npos + 1 wraps to 0, and the whole line is kept.
    std::istringstream in(tsv);
    std::string out;
    for (std::string line; std::getline(in, line);) out += line.substr(line.rfind('\t') + 1) + " ";
    return out;
}

// tmp must stay declared before tree and image: members are built in declaration order, and both
// paths are computed from tmp.
struct Sample {
    TempDir tmp;
    std::string tree = tmp.file("tree"), image = tmp.file("img.iso");
    explicit Sample(const std::string& maker = "xorriso -as mkisofs") {
        const std::string t = ShellQuote(tree);
        // Fixed touch times give the date cases known values, and big.bin is 300000 zero bytes
        // plus "needle", 300006 bytes in all. The text is placed far into the file.
        RunCommand("set -e; cd " + ShellQuote(tmp.path()) + "; mkdir -p tree/Docs/Old tree/Pics" +
                   "; printf 'xxABCxx' > tree/Docs/notes.txt; printf hello > tree/readme.txt" +
                   "; head -c 300000 /dev/zero > tree/Docs/Old/big.bin; printf 'needle' >> tree/Docs/Old/big.bin" +
                   "; printf q > tree/x.y; printf q > tree/x.y.z; printf 'abc' > tree/Pics/A.B.TXT" +
                   "; find tree -exec touch -d '2021-01-01 10:00:00' {} +" +
                   "; touch -d '2020-05-06 07:08:09' tree/readme.txt tree/Docs/Old/big.bin");
        // -R and -J add Rock Ridge and Joliet records; the maker's output is discarded and its
        // status is not checked.
        RunCommand("TZ=UTC " + maker + " -quiet -R -J -o " + ShellQuote(image) + " " + t + " >/dev/null 2>&1");
    }
};

// Each folder's entries are listed before the test moves into its subfolders (root, then /Docs,
// then /Docs/Old, then /Pics), and folders end in a slash. Name and text matches ignore case, so
// '*.TXT' finds readme.txt and "abc" finds xxABCxx. A date without a time covers the whole day. An
// --after and --before equal to the same second still find the file stamped at that second.
TEST(CliSearch, HitsInListingOrder) {
    for (const char* maker : {"xorriso -as mkisofs", "genisoimage"}) {
        Sample s(maker);
        const std::string img = ShellQuote(s.image);
        struct Case {
            std::string args, expected;
        } cases[] = {
            {"", "/Docs/ /Pics/ /readme.txt /x.y /x.y.z /Docs/notes.txt /Docs/Old/ /Docs/Old/big.bin /Pics/A.B.TXT "},
            {"--name '*.TXT'", "/readme.txt /Docs/notes.txt /Pics/A.B.TXT "},
            {"--name '*.?'", "/x.y /x.y.z "},
            {"--name '?.txt'", ""},
            {"--name '*s' --no-subdirs", "/Docs/ /Pics/ "},
            {"--text abc", "/Docs/notes.txt /Pics/A.B.TXT "},
            {"--text NEEDLE --from /Docs", "/Docs/Old/big.bin "},
            {"--text abc --from Docs --no-subdirs", "/Docs/notes.txt "},
            {"--before 2020-05-06", "/readme.txt /Docs/Old/big.bin "},
            {"--before '2020-05-06 07:07'", ""},
            {"--after '2020-05-06 07:09' --name '*.*'", "/x.y /x.y.z /Docs/notes.txt /Pics/A.B.TXT "},
            {"--after '2020-05-06 07:08:09' --before '2020-05-06T07:08:09' --text needle", "/Docs/Old/big.bin "},
        };
        for (const auto& c : cases) {
            std::string out;
            // The exit status is 0 even when nothing matches, as in the '?.txt' case.
            EXPECT_EQ(cli("search " + c.args + " " + img, &out, false), 0) << maker << " " << c.args;
            EXPECT_EQ(paths(out), c.expected) << maker << " " << c.args << "\n" << out;
        }
    }
}

// A search hit is printed exactly as ls --tsv prints that entry; /Docs/Old holds only big.bin, so
// the two outputs can be compared whole.
TEST(CliSearch, LinesHaveTheFormOfTheTabSeparatedListing) {
    Sample s;
    std::string found, listed;
    ASSERT_EQ(cli("search --name 'big.*' " + ShellQuote(s.image), &found, false), 0);
    ASSERT_EQ(cli("ls --tsv " + ShellQuote(s.image) + " /Docs/Old", &listed, false), 0);
    EXPECT_EQ(found, listed);
    // The text up to the second tab is the type and size fields: F and 300006.
    EXPECT_EQ(found.substr(0, found.find('\t', 2)), "F\t300006");
    // The time is shown to the minute, followed by a "-" field and then the full path.
    EXPECT_NE(found.find("\t2020-05-06 07:08\t-\t/Docs/Old/big.bin\n"), std::string::npos) << found;
}

// Usage errors end with status 2, and problems with the image or a path end with 1. An empty
// message always matches, because find("") returns 0. The 10000-character pattern is accepted and
// runs to status 0.
TEST(CliSearch, BadArgumentsAndPaths) {
    Sample s;
    const std::string img = ShellQuote(s.image);
    struct Case {
        std::string args;
        int status;
        std::string message;
    } cases[] = {
        {"search " + img + " --before 2020-02-30", 2, "--before expects a date as YYYY-MM-DD[ HH:MM[:SS]]"},
        {"search " + img + " --after '2020-01-01 24:00'", 2, "--after expects a date"},
        {"search " + img + " --after yesterday", 2, "--after expects a date"},
        {"search", 2, "expected exactly one IMAGE"},
        {"search " + img + " " + img, 2, "expected exactly one IMAGE"},
        {"search " + img + " --session x", 2, ""},
        {"search " + img + " --from /missing", 1, "no such path in the image: /missing"},
        {"search " + img + " --from /readme.txt", 1, "not a directory in the image: /readme.txt"},
        {"search " + ShellQuote(s.tmp.file("nothing.iso")), 1, ""},
        {"search --name '" + std::string(10000, '?') + "' " + img, 0, ""},
    };
    for (const auto& c : cases) {
        std::string out;
        // The arguments are cut to 80 characters so the long-pattern case keeps the failure
        // message short.
        EXPECT_EQ(cli(c.args, &out), c.status) << c.args.substr(0, 80);
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
    }
}

}  // namespace
