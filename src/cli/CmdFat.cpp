// "fat": create, list, edit and extract FAT12/FAT16 floppy images.
#include <charconv>
#include <cinttypes>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>

#include "cli/Args.h"
#include "cli/Command.h"
#include "diskimage/DIEditOperations.h"
#include "diskimage/FatFormats.h"
#include "diskimage/VeltoFATControl.h"
#include "diskimage/VeltoFATObjects.h"
#include "isodoc/Messages.h"
#include "isodoc/ResultCodes.h"
#include "platform/HostDir.h"
#include "platform/HostFile.h"
#include "platform/HostSystem.h"

namespace orv::cli {

using diskimage::VeltoDIObject;
using diskimage::VeltoFATControl;

namespace {

int report(Result r) { return ReportResult(code(r)); }

// A node by its path from the root ("/" separators, names compared without regard to case).
VeltoDIObject* resolve(VeltoFATControl& doc, const std::string& path) {
    VeltoDIObject* node = doc.root.get();
    std::size_t at = 0;
    while (node && at <= path.size()) {
        std::size_t slash = path.find('/', at);
        std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (!part.empty()) node = node->IsDirectory() ? node->FindChild(part) : nullptr;
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    return node;
}

std::string nodePath(const VeltoDIObject& n) {
    std::string p = n.GetNodePath(false);
    for (char& c : p)
        if (c == '\\') c = '/';
    if (n.IsDirectory() && p != "/") p += "/";
    return p;
}

// Listing lines gathered and written in large blocks: a listing of tens of
// thousands of items is otherwise mostly formatting calls.
class Listing {
public:
    explicit Listing(bool tsv) : m_tsv(tsv) { m_out.reserve(kFlushAt + 4096); }
    ~Listing() { flush(); }

    // `path` is the item's path from the root, "/" separated, folders with a
    // trailing "/".
    void add(const VeltoDIObject& n, const std::string& path) {
        if (m_tsv) {
            m_out += n.IsDirectory() ? "D\t" : "F\t";
            number(n.size);
            m_out += '\t';
            number(n.startCluster);
            m_out += '\t';
            m_out += n.dateText;
            m_out += n.IsHidden() ? "\th\t" : "\t-\t";
            m_out += path;
            m_out += '\n';
        } else {
            char line[64];
            std::snprintf(line, sizeof line, "%-4s %12" PRIu64 "  %-16s %s ", n.IsDirectory() ? "DIR" : "", n.size,
                          n.dateText.c_str(), n.IsHidden() ? "h" : " ");
            m_out += line;
            m_out += path;
            m_out += '\n';
        }
        if (m_out.size() >= kFlushAt) flush();
    }

    // Everything below `dir`, whose own path is `prefix`.
    void addTree(const VeltoDIObject& dir, const std::string& prefix, bool recursive) {
        std::string path;
        for (const auto& c : dir.children) {
            path.assign(prefix);
            path += c->name;
            if (c->IsDirectory()) path += '/';
            add(*c, path);
            if (recursive && c->IsDirectory()) addTree(*c, path, recursive);
        }
    }

private:
    static constexpr std::size_t kFlushAt = 1 << 20;
    void number(std::uint64_t v) {
        char digits[24];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
        (void)ec;
        m_out.append(digits, end);
    }
    void flush() {
        if (!m_out.empty()) std::fwrite(m_out.data(), 1, m_out.size(), stdout);
        m_out.clear();
    }

    bool m_tsv;
    std::string m_out;
};

int openImage(VeltoFATControl& doc, const std::string& image) {
    // Told before opening: a FIFO would wait for a writer, a device never end.
    if (platform::HostIsNonImageFile(image)) return ReportFileResult(code(orv::Result::NotImageFile), image);
    Result r = doc.Open(image);
    if (r == diskimage::kDISaveNotUndone) std::fprintf(stderr, "orvanta-cli: %s\n", SaveNotUndoneText(image).c_str());
    return r == Result::Success ? kExitOk : report(r);
}

int runCreate(const std::vector<std::string>& argv) {
    if (argv.size() != 2) return UsageError("fat", "create needs SIZE and OUT.img");
    int index = diskimage::fat::FatFormatByName(argv[0]);
    if (index < 0) return UsageError("fat", "SIZE must be one of 1.44M, 2.88M, 1.2M, 720K, 360K");
    VeltoFATControl doc;
    doc.tempFolder = platform::MakeHostTempFolder("orvanta-fat-");
    if (doc.tempFolder.empty()) return report(Result::Failed);
    Result r = doc.NewImage(index);
    if (r == Result::Success) r = doc.SaveAs(argv[1], nullptr, nullptr);
    doc.Close();
    platform::RemoveHostTree(doc.tempFolder);
    return r == Result::Success ? kExitOk : ReportOutputResult(code(r), argv[1]);
}

int runLs(const std::vector<std::string>& argv) {
    Args args({"-R", "--tsv"}, {});
    std::string error;
    if (!args.parse(argv, error)) return UsageError("fat", error);
    const auto& pos = args.positional();
    if (pos.empty() || pos.size() > 2) return UsageError("fat", "ls needs IMAGE and at most one PATH");
    VeltoFATControl doc;
    if (int rc = openImage(doc, pos[0])) return rc;
    VeltoDIObject* node = resolve(doc, pos.size() > 1 ? pos[1] : "/");
    if (!node) return report(diskimage::kDINotFound);
    Listing listing(args.flag("--tsv"));
    if (!node->IsDirectory()) listing.add(*node, nodePath(*node));
    else listing.addTree(*node, nodePath(*node), args.flag("-R"));
    return kExitOk;
}

struct EditStep {
    std::string op;
    std::vector<std::string> values;
};

// "--add LOCAL=DIR" and "--add LOCAL" (into the root) take one value, like
// the ISO editor's; the older "--add LOCAL DIR" is read when IMAGE came
// before it and the next argument is no option.
int addValueCount(const std::vector<std::string>& argv, std::size_t i, bool imageSeen) {
    if (i + 1 >= argv.size()) return 1;
    const std::string& local = argv[i + 1];
    if (local.find('=') != std::string::npos && !platform::HostFileExists(local)) return 1;
    if (imageSeen && i + 2 < argv.size() && !argv[i + 2].empty() && argv[i + 2][0] != '-') return 2;
    return 1;
}

// LOCAL=DIR as LOCAL and DIR (the root without "="); a local path that
// itself holds "=" stays whole.
std::vector<std::string> splitAddValue(const std::string& value) {
    const std::size_t eq = value.find('=');
    if (eq == std::string::npos || platform::HostFileExists(value)) return {value, "/"};
    std::string dir = value.substr(eq + 1);
    return {value.substr(0, eq), dir.empty() ? "/" : dir};
}

int valueCount(const std::string& op) {
    if (op == "--add") return 1;
    if (op == "--rename" || op == "--move") return 2;
    if (op == "--mkdir" || op == "--rm" || op == "--label" || op == "--hide" || op == "--unhide" || op == "-o")
        return 1;
    return -1;
}

Result applyStep(VeltoFATControl& doc, const EditStep& s, std::string& why) {
    using diskimage::DICommand;
    auto find = [&](const std::string& p) {
        VeltoDIObject* n = resolve(doc, p);
        if (!n) why = "no such item in the image: " + p;
        return n;
    };
    if (s.op == "--label") {
        doc.SetLabel(s.values[0]);
        return Result::Success;
    }
    if (s.op == "--add" || s.op == "--move") {
        VeltoDIObject* dir = find(s.values[1]);
        if (!dir) return Result::Failed;
        if (!dir->IsDirectory()) return why = "not a folder: " + s.values[1], Result::Failed;
        if (s.op == "--move") {
            VeltoDIObject* node = find(s.values[0]);
            if (!node || !node->parent) return Result::Failed;
            return dir->Command(DICommand::MoveHere, nullptr, node, nullptr);
        }
        std::string leaf = platform::HostBaseName(s.values[0]);
        if (dir->ChildExists(leaf)) return why = "'" + leaf + "' already exists in " + s.values[1], Result::Failed;
        return dir->Command(DICommand::AddPath, &s.values[0], nullptr, nullptr);
    }
    if (s.op == "--mkdir") {
        std::string parentPath = platform::HostDirName(s.values[0]);
        VeltoDIObject* dir = find(parentPath.empty() ? "/" : parentPath);
        if (!dir) return Result::Failed;
        std::string leaf = platform::HostBaseName(s.values[0]);
        return dir->Command(DICommand::NewFolder, &leaf, nullptr, nullptr);
    }
    VeltoDIObject* node = find(s.values[0]);
    if (!node) return Result::Failed;
    if (s.op == "--rm") return node->Delete();
    if (s.op == "--rename") return node->Rename(s.values[1]);
    if (s.op == "--hide") node->attributes |= diskimage::kDIHidden;
    else node->attributes &= ~diskimage::kDIHidden;
    doc.modified = true;
    return Result::Success;
}

int runEdit(const std::vector<std::string>& argv) {
    std::string image, out;
    bool inPlace = false;
    std::vector<EditStep> steps;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (a == "--in-place") { inPlace = true; continue; }
        int n = a == "--add" ? addValueCount(argv, i, !image.empty()) : valueCount(a);
        if (n < 0) {
            if (!a.empty() && a[0] == '-') return UsageError("fat", "unknown edit option '" + a + "'");
            if (!image.empty()) return UsageError("fat", "more than one IMAGE");
            image = a;
            continue;
        }
        if (i + n >= argv.size()) return UsageError("fat", a + " needs " + std::to_string(n) + " value(s)");
        EditStep s{a, std::vector<std::string>(argv.begin() + i + 1, argv.begin() + i + 1 + n)};
        i += n;
        if (a == "--add" && n == 1) s.values = splitAddValue(s.values[0]);
        if (a == "-o") out = s.values[0];
        else steps.push_back(std::move(s));
    }
    if (image.empty()) return UsageError("fat", "edit needs IMAGE");
    if (inPlace == !out.empty()) return UsageError("fat", "give exactly one of -o OUT and --in-place");
    VeltoFATControl doc;
    if (int rc = openImage(doc, image)) return rc;
    for (const auto& s : steps) {
        std::string why;
        Result r = applyStep(doc, s, why);
        if (r == Result::Success) continue;
        if (!why.empty()) std::fprintf(stderr, "orvanta-cli fat: %s %s: %s\n", s.op.c_str(), s.values[0].c_str(), why.c_str());
        else std::fprintf(stderr, "orvanta-cli fat: %s %s failed\n", s.op.c_str(), s.values[0].c_str());
        return r == Result::Failed ? kExitEngine : report(r);
    }
    Result r = inPlace ? doc.Save(nullptr, nullptr) : doc.SaveAs(out, nullptr, nullptr);
    return r == Result::Success ? kExitOk : ReportOutputResult(code(r), inPlace ? image : out);
}

int runExtract(const std::vector<std::string>& argv) {
    Args args({"--overwrite"}, {"-d"});
    std::string error;
    if (!args.parse(argv, error)) return UsageError("fat", error);
    const auto& pos = args.positional();
    auto dest = args.option("-d");
    if (pos.empty() || !dest) return UsageError("fat", "extract needs IMAGE and -d DEST");
    VeltoFATControl doc;
    if (int rc = openImage(doc, pos[0])) return rc;
    std::vector<VeltoDIObject*> nodes;
    if (pos.size() == 1) nodes.push_back(doc.root.get());
    for (std::size_t i = 1; i < pos.size(); ++i) {
        VeltoDIObject* n = resolve(doc, pos[i]);
        if (!n) {
            std::fprintf(stderr, "orvanta-cli fat: no such item in the image: %s\n", pos[i].c_str());
            return kExitEngine;
        }
        nodes.push_back(n);
    }
    if (!platform::HostIsDirectory(*dest) && !platform::MakeHostDirectory(*dest))
        return platform::HostFileExists(*dest) ? ReportHostError(*dest, ENOTDIR)
                                               : ReportOutputResult(code(Result::Failed), *dest);
    Result r = diskimage::ExtractNodes(doc, nodes, *dest, args.flag("--overwrite"), nullptr, nullptr);
    for (const auto& d : doc.diagnostics) std::fprintf(stderr, "orvanta-cli fat: %s\n", d.c_str());
    // A failure of the destination (full, read-only) is told as such.
    if (r == Result::Failed) return ReportOutputResult(code(r), *dest + "/");
    return r == Result::Success ? kExitOk : report(r);
}

int runFat(const std::vector<std::string>& argv) {
    if (argv.empty()) return UsageError("fat", "expected create, ls, edit or extract");
    std::vector<std::string> rest(argv.begin() + 1, argv.end());
    if (argv[0] == "create") return runCreate(rest);
    if (argv[0] == "ls") return runLs(rest);
    if (argv[0] == "edit") return runEdit(rest);
    if (argv[0] == "extract") return runExtract(rest);
    return UsageError("fat", "unknown action '" + argv[0] + "'");
}

}  // namespace

const Command kFatCommand = {
    "fat", "create, list, edit and extract FAT12/FAT16 floppy images",
    "Usage: orvanta-cli fat create SIZE OUT.img\n"
    "       orvanta-cli fat ls [-R] [--tsv] IMAGE [PATH]\n"
    "       orvanta-cli fat edit IMAGE OP... (-o OUT | --in-place)\n"
    "       orvanta-cli fat extract [--overwrite] IMAGE [PATH...] -d DEST\n"
    "\n"
    "create: a blank image; SIZE is 1.44M, 2.88M, 1.2M, 720K or 360K.\n"
    "ls: the folder PATH (default: the root), -R with everything below it.\n"
    "  --tsv prints tab-separated columns: D or F, size in bytes, first\n"
    "  cluster, date YYYY-MM-DD HH:MM, h (hidden) or -, path from the root\n"
    "  with '/' separators (folders end in '/').\n"
    "edit: operations run in the order given, then the image is saved:\n"
    "  --add LOCAL[=DIR]    add a local file or folder into folder DIR (default\n"
    "                       the root); \"--add LOCAL DIR\" after IMAGE works too\n"
    "  --mkdir PATH         create a folder\n"
    "  --rm PATH            delete a file or folder\n"
    "  --rename PATH NAME   give an item a new name\n"
    "  --move PATH DIR      move an item into folder DIR\n"
    "  --label TEXT         set the volume label (empty: none)\n"
    "  --hide PATH, --unhide PATH   set or clear the hidden attribute\n"
    "  -o OUT               save under another name; --in-place saves IMAGE\n"
    "extract: copy PATHs (default: everything) into DEST; existing files are\n"
    "  kept unless --overwrite. Unsafe names are replaced and reported.\n",
    runFat};

}  // namespace orv::cli
