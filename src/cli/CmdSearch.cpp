#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cli/Args.h"
#include "cli/Command.h"
#include "cli/OpenImage.h"
#include "isodoc/ResultCodes.h"
#include "jobs/Search.h"

namespace orv::cli {
namespace {

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// "YYYY-MM-DD[ HH:MM[:SS]]" ("T" may stand for the blank) as a file time.
// The limit covers the whole of what is named: a before limit is the last
// second of the named day or minute, an after limit its first second.
std::optional<std::int64_t> parseDate(const std::string& text, bool endOfUnit) {
    static const std::regex form(R"((\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?)?)");
    std::smatch m;
    if (!std::regex_match(text, m, form)) return std::nullopt;
    const int y = std::stoi(m[1]), mo = std::stoi(m[2]), d = std::stoi(m[3]);
    if (y < 1601 || mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo)) return std::nullopt;
    int h = endOfUnit ? 23 : 0, mi = endOfUnit ? 59 : 0, s = endOfUnit ? 59 : 0;
    if (m[4].matched) {
        h = std::stoi(m[4]);
        mi = std::stoi(m[5]);
        s = m[6].matched ? std::stoi(m[6]) : s;
    }
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    return jobs::FileTimeFromDate(y, mo, d, h, mi, s);
}

// The node's path from the root, "/"-separated as ls shows it.
std::string slashPath(const isodoc::VeltoISONodeObject& node) {
    std::vector<const std::string*> names;
    for (const isodoc::VeltoISONodeObject* n = &node; n && n->parent; n = n->parent) names.push_back(&n->name);
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) path += "/" + **it;
    return path;
}

// A file whose data could not be read: the search cannot tell whether it holds the text.
void printUnreadable(void*, isodoc::VeltoISONodeObject* node, const std::string&, std::uint32_t rc) {
    std::fflush(stdout);
    std::fprintf(stderr, "orvanta-cli search: %s: could not be read: %s\n", slashPath(*node).c_str(),
                 ErrorText(rc).c_str());
}

// One line in the tab-separated form of "ls --tsv".
void printHit(void*, isodoc::VeltoISONodeObject* node, const std::string&) {
    const isodoc::VeltoISONodeObject& n = *node;
    char ymd[32];
    std::snprintf(ymd, sizeof ymd, "%04d-%02d-%02d %02d:%02d", n.recordDate[0] + 1900, n.recordDate[1],
                  n.recordDate[2], n.recordDate[3], n.recordDate[4]);
    const std::string path = slashPath(n) + (n.IsDirectory() ? "/" : "");
    std::printf("%c\t%llu\t%u\t%s\t%c\t%s\n", n.IsDirectory() ? 'D' : 'F', static_cast<unsigned long long>(n.size), n.extentLba, ymd,
                n.IsHidden() ? 'h' : '-', path.c_str());
}

bool readOptions(const Args& args, jobs::SearchOptions& o, std::string& error) {
    o.namePattern = args.option("--name").value_or("");
    o.text = args.option("--text").value_or("");
    o.includeSubfolders = !args.flag("--no-subdirs");
    for (const char* name : {"--before", "--after"}) {
        const auto text = args.option(name);
        if (!text) continue;
        const bool before = std::string(name) == "--before";
        const auto limit = parseDate(*text, before);
        if (!limit) {
            error = std::string(name) + " expects a date as YYYY-MM-DD[ HH:MM[:SS]], got '" + *text + "'";
            return false;
        }
        (before ? o.beforeLimit : o.afterLimit) = *limit;
    }
    return true;
}

}  // namespace

static int runSearch(const std::vector<std::string>& argv) {
    Args args({"--no-subdirs", "--generic"}, {"--from", "--name", "--text", "--before", "--after", "--session"});
    std::string error;
    std::optional<std::uint32_t> session;
    if (!args.parse(argv, error) || !ParseSessionOption(args, session, error)) return UsageError("search", error);
    if (args.positional().size() != 1) return UsageError("search", "expected exactly one IMAGE");
    jobs::SearchRun run;
    if (!readOptions(args, run.options, error)) return UsageError("search", error);

    isodoc::VeltoISOControl doc;
    if (std::uint32_t rc = OpenImageDocument(doc, args.positional()[0], args.flag("--generic"), session))
        return ReportFileResult(rc, args.positional()[0]);
    const std::string from = args.option("--from").value_or("/");
    isodoc::VeltoISONodeObject* start = FindNodeByPath(doc, from);
    if (!start) {
        std::fprintf(stderr, "orvanta-cli search: no such path in the image: %s\n", from.c_str());
        return kExitEngine;
    }
    if (!start->IsDirectory()) {
        std::fprintf(stderr, "orvanta-cli search: not a directory in the image: %s\n", from.c_str());
        return kExitEngine;
    }
    run.hit = printHit;
    run.unreadable = printUnreadable;
    jobs::RunSearch(static_cast<isodoc::VeltoISONodeTree&>(*start), run);
    std::fflush(stdout);
    const std::string folder = start == doc.root.get() ? std::string() : slashPath(*start);
    const std::size_t lost = ReportUnreadEntries(doc, "search", folder, run.options.includeSubfolders);
    return lost || run.unreadableFiles ? kExitEngine : kExitOk;
}

const Command kSearchCommand = {
    "search", "find files and directories inside an image by name, content and date",
    "Usage: orvanta-cli search [--from PATH] [--name PATTERN] [--text TEXT]\n"
    "                          [--before DATE] [--after DATE] [--no-subdirs]\n"
    "                          [--generic] [--session N] IMAGE\n"
    "\n"
    "Searches the directory PATH inside IMAGE (\"/\"-separated, default the root)\n"
    "and all its subdirectories, and prints every node that passes all the tests\n"
    "given, one line each in the form of 'ls --tsv': D or F, size in bytes,\n"
    "extent LBA, date as YYYY-MM-DD HH:MM, h (hidden) or -, and the path from\n"
    "the root (directories end in \"/\"). The children of a directory come\n"
    "before the contents of its subdirectories; PATH itself is never listed.\n"
    "Finding nothing is not an error. A file whose data cannot be read for\n"
    "--text, and what the image lost because it could not be read, are named\n"
    "on stderr; the exit status is then 1.\n"
    "\n"
    "  --name PATTERN  the whole name matches PATTERN: '*' any run of characters,\n"
    "                  '?' one character, ASCII letters in any case\n"
    "  --text TEXT     files whose data contains TEXT (bytes, ASCII letters in any\n"
    "                  case); directories never match\n"
    "  --before DATE   recorded no later than DATE\n"
    "  --after DATE    recorded no earlier than DATE\n"
    "                  DATE is YYYY-MM-DD[ HH:MM[:SS]], compared with the date the\n"
    "                  listing shows; a limit takes in the whole day or minute\n"
    "                  named (--before 2020-05-06 includes all of that day)\n"
    "  --no-subdirs    test only the children of PATH\n"
    "  --generic       open through the generic container whatever the extension\n"
    "  --session N     open session N of a multi-session cue sheet (default: the proposed one)\n",
    runSearch};

}  // namespace orv::cli
