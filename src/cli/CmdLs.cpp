#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/Args.h"
#include "cli/Command.h"
#include "cli/OpenImage.h"
#include "jobs/Extract.h"

namespace orv::cli {
namespace {

struct LsOptions {
    bool recursive = false;
    bool tsv = false;
};

// The letter `ls -l` shows for a Rock Ridge link, device, FIFO or socket; 0
// for plain files and folders.
char specialLetter(const isodoc::VeltoISONodeObject& n) {
    if (n.IsDirectory()) return 0;
    switch (jobs::PosixType(n)) {
        case jobs::kPosixLink: return 'l';
        case jobs::kPosixCharDevice: return 'c';
        case jobs::kPosixBlockDevice: return 'b';
        case jobs::kPosixFifo: return 'p';
        case jobs::kPosixSocket: return 's';
        default: return 0;
    }
}

// "YYYY-MM-DD HH:MM" without printf.
void formatDate(const std::array<std::uint8_t, 6>& d, char* out, std::size_t size) {
    if (d[1] > 99 || d[2] > 99 || d[3] > 99 || d[4] > 99) {  // a damaged record: printf shows it whole
        std::snprintf(out, size, "%04d-%02d-%02d %02d:%02d", d[0] + 1900, d[1], d[2], d[3], d[4]);
        return;
    }
    auto two = [](char* p, unsigned v) {
        p[0] = static_cast<char>('0' + v / 10);
        p[1] = static_cast<char>('0' + v % 10);
    };
    const unsigned year = d[0] + 1900u;
    out[0] = static_cast<char>('0' + year / 1000);
    out[1] = static_cast<char>('0' + year / 100 % 10);
    two(out + 2, year % 100);
    out[4] = '-';
    two(out + 5, d[1]);
    out[7] = '-';
    two(out + 8, d[2]);
    out[10] = ' ';
    two(out + 11, d[3]);
    out[13] = ':';
    two(out + 14, d[4]);
    out[16] = 0;
}

// One listing line, formatted without printf: large listings are mostly this.
void printNode(const isodoc::VeltoISONodeObject& n, const std::string& path, const LsOptions& opt) {
    char ymd[32];
    formatDate(n.recordDate, ymd, sizeof ymd);
    const char kind = n.IsDirectory() ? 'D' : 'F';
    const char hidden = n.IsHidden() ? 'h' : '-';
    const char special = specialLetter(n);
    const std::string target = special == 'l' ? jobs::LinkTarget(n) : std::string();
    if (!opt.tsv) {
        std::printf("%c %12llu %10u  %s  %c  %s%s%s%s\n", special ? special : n.IsDirectory() ? 'd' : '-',
                    static_cast<unsigned long long>(n.size),
                    n.extentLba, ymd, n.IsHidden() ? 'h' : ' ', path.c_str(), n.IsDirectory() ? "/" : "",
                    special == 'l' ? " -> " : "", target.c_str());
        return;
    }
    static std::string line;  // one buffer for every line
    line.clear();
    line += kind;
    line += '\t';
    line += std::to_string(n.size);
    line += '\t';
    line += std::to_string(n.extentLba);
    line += '\t';
    line += ymd;
    line += '\t';
    line += hidden;
    line += '\t';
    line += path;
    if (n.IsDirectory()) line += '/';
    // Links, devices, FIFOs and sockets add columns; other lines keep six.
    if (special) {
        line += '\t';
        line += special;
    }
    if (special == 'l') {
        line += '\t';
        line += target;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// `path` is the folder's path on entry and on return; each child's is built in it.
void listDirectory(const isodoc::VeltoISONodeTree& dir, std::string& path, const LsOptions& opt) {
    const std::size_t base = path.size();
    for (const auto& child : dir.Children()) {
        path.resize(base);
        path += '/';
        path += child->name;
        printNode(*child, path, opt);
        if (opt.recursive && child->IsDirectory())
            listDirectory(static_cast<const isodoc::VeltoISONodeTree&>(*child), path, opt);
    }
    path.resize(base);
}

}  // namespace

static int runLs(const std::vector<std::string>& argv) {
    Args args({"-R", "--tsv", "--generic"}, {"--session"});
    std::string error;
    std::optional<std::uint32_t> session;
    if (!args.parse(argv, error) || !ParseSessionOption(args, session, error)) return UsageError("ls", error);
    const auto& pos = args.positional();
    if (pos.empty() || pos.size() > 2) return UsageError("ls", "expected IMAGE and at most one PATH");

    auto owned = std::make_unique<isodoc::VeltoISOControl>();
    isodoc::VeltoISOControl& doc = *owned;
    if (std::uint32_t rc = OpenImageDocument(doc, pos[0], args.flag("--generic"), session))
        return ReportFileResult(rc, pos[0]);
    std::string where = pos.size() > 1 ? pos[1] : "/";
    isodoc::VeltoISONodeObject* node = FindNodeByPath(doc, where);
    if (!node) {
        std::fprintf(stderr, "orvanta-cli ls: no such path in the image: %s\n", where.c_str());
        return kExitEngine;
    }
    LsOptions opt {args.flag("-R"), args.flag("--tsv")};
    static char outBuffer[1 << 16];
    std::setvbuf(stdout, outBuffer, _IOFBF, sizeof outBuffer);
    // Paths are shown from the root, whichever directory is listed.
    std::string prefix;
    if (node != doc.root.get()) {
        prefix = isodoc::GetNodePath(node, false);
        for (char& c : prefix)
            if (c == '\\') c = '/';
    }
    if (node->IsDirectory()) listDirectory(static_cast<isodoc::VeltoISONodeTree&>(*node), prefix, opt);
    else printNode(*node, prefix, opt);
    std::fflush(stdout);
    // What the image lost there is named, and the listing is not whole.
    const bool lost = node->IsDirectory() && ReportUnreadEntries(doc, "ls", prefix, opt.recursive);
    KeepUntilExit(std::move(owned));
    return lost ? kExitEngine : kExitOk;
}

const Command kLsCommand = {
    "ls", "list the directories and files inside an image",
    "Usage: orvanta-cli ls [-R] [--tsv] [--generic] [--session N] IMAGE [PATH]\n"
    "\n"
    "Lists the directory PATH inside IMAGE (\"/\"-separated, default the root);\n"
    "-R lists the whole subtree. With --tsv one tab-separated line per node:\n"
    "D or F, size in bytes, extent LBA, date as YYYY-MM-DD HH:MM, h (hidden)\n"
    "or -, and the path from the root (directories end in \"/\"), children in\n"
    "the order of the image. Rock Ridge links, devices, FIFOs and sockets add\n"
    "a seventh column, l, c, b, p or s, and links an eighth, their target;\n"
    "without --tsv they show that letter first and links \"PATH -> TARGET\".\n"
    "Entries the image lost there because they could not be read are named\n"
    "on stderr, and the exit status is then 1.\n"
    "\n"
    "  --generic     open through the generic container whatever the extension\n"
    "  --session N   open session N of a multi-session cue sheet (default: the proposed one)\n",
    runLs};

}  // namespace orv::cli
