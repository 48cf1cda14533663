/*
 * Opens disc images into ISO documents for the commands, resolves paths in the loaded tree, names
 * entries that could not be read, and parks finished documents until exit. ParseSessionOption
 * yields the optional session. OpenImageDocument hands that session to the engine through
 * chooseSession's context pointer and retries through the generic container. FindNodeByPath walks
 * from the document's root one path part at a time. ReportUnreadEntries filters the document's
 * list of unread paths by folder prefix, and KeepUntilExit parks up to four documents in a static
 * array.
 */
#include "cli/OpenImage.h"

#include <cstdio>

#include "isodoc/IsoNames.h"
#include "platform/HostFile.h"
#include "isodoc/Messages.h"
#include "isodoc/ResultCodes.h"

namespace orv::cli {

// The container, index and file arguments are ignored. The callback answers with the session
// number behind `context`, which OpenImageDocument points at its local `wanted`, and returns 0.
static int chooseSession(containers::VeltoFile*, int, platform::HostFile*, std::uint32_t* session, void* context) {
    *session = *static_cast<std::uint32_t*>(context);
    return 0;
}

bool ParseSessionOption(const Args& args, std::optional<std::uint32_t>& session, std::string& error) {
    session.reset();
    if (auto text = args.option("--session")) {
        auto n = ParseUnsigned(*text);
        // Zero, values above 99, and text that is not a number all give the same message.
        if (!n || *n == 0 || *n > 99) {
            error = "--session takes a session number from 1 to 99";
            return false;
        }
        session = static_cast<std::uint32_t>(*n);
    }
    return true;
}

std::uint32_t OpenImageDocument(isodoc::VeltoISOControl& doc, const std::string& image, bool generic,
                                std::optional<std::uint32_t> session) {
    // Told before opening: a FIFO would wait for a writer, a device never end.
    if (platform::HostIsNonImageFile(image)) return code(Result::NotImageFile);
    std::uint32_t wanted = session.value_or(0);
    // Without --session no callback is passed, so `wanted` stays 0 and is never read by
    // chooseSession.
    containers::SessionCallback cb = session ? chooseSession : nullptr;
    std::uint32_t rc = doc.Open(image, generic, cb, &wanted);
    // A failed open by extension is retried once through the generic container. With `generic`
    // already set there is no retry, and the last result is what is returned.
    if (rc != 0 && !generic) rc = doc.Open(image, true, cb, &wanted);
    // This extra line is printed, but the code is still returned so the caller reports it as
    // usual.
    if (rc == code(Result::SaveNotUndone)) std::fprintf(stderr, "orvanta-cli: %s\n", SaveNotUndoneText(image).c_str());
    return rc;
}

// The child named exactly `part`, else the one child whose name matches it
// without regard to case; none when that is ambiguous.
static isodoc::VeltoISONodeObject* findPathChild(const isodoc::VeltoISONodeTree& dir, const std::string& part) {
    isodoc::VeltoISONodeObject* folded = nullptr;
    int matches = 0;
    for (const auto& c : dir.Children()) {
        // An exact match returns at once, even after case-folded matches. With children "ab" and
        // "AB", "AB" finds the second one, while "Ab" matches both and gives null.
        if (c->name == part) return c.get();
        if (iso::NamesEqualNoCase(c->name, part)) {
            folded = c.get();
            ++matches;
        }
    }
    return matches == 1 ? folded : nullptr;
}

isodoc::VeltoISONodeObject* FindNodeByPath(isodoc::VeltoISOControl& doc, const std::string& path) {
    isodoc::VeltoISONodeObject* node = doc.root.get();
    std::size_t pos = 0;
    while (node && pos < path.size()) {
        std::size_t slash = path.find('/', pos);
        std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        pos = slash == std::string::npos ? path.size() : slash + 1;
        // Empty parts from leading, doubled or trailing slashes are skipped, so "/A//B/" resolves
        // like "A/B", and "" or "/" gives the root.
        if (part.empty()) continue;
        // A file can end a path but not be passed through; "F/x" with F a file gives null.
        if (!node->IsDirectory()) return nullptr;
        node = findPathChild(*static_cast<isodoc::VeltoISONodeTree*>(node), part);
    }
    return node;
}

std::size_t ReportUnreadEntries(const isodoc::VeltoISOControl& doc, const char* command, const std::string& folder,
                                bool below) {
    std::string base = folder == "/" ? std::string() : folder;
    std::size_t named = 0;
    for (const std::string& path : doc.UnreadEntries()) {
        // For folder "/A" the prefix is "/A/": "/A/x" is kept and "/AB/x" is not. For the root the
        // prefix is just "/".
        if (path.compare(0, base.size() + 1, base + "/") != 0) continue;
        // Without `below`, only the folder's own entries are named: "/A/x" is shown, "/A/x/y" is
        // not.
        if (!below && path.find('/', base.size() + 1) != std::string::npos) continue;
        std::fprintf(stderr, "orvanta-cli %s: %s: could not be read from the image\n", command, path.c_str());
        ++named;
    }
    return named;
}

namespace {
// Plain pointers, so that nothing frees them at exit and leak checkers see
// them reachable.
isodoc::VeltoISOControl* g_keptDocuments[4];
}  // namespace

void KeepUntilExit(std::unique_ptr<isodoc::VeltoISOControl> doc) {
    if (!doc) return;
    doc->WaitForReleases();
    // When all four slots are taken, the document is not parked and is freed when `doc` goes out
    // of scope.
    for (auto*& slot : g_keptDocuments) {
        if (!slot) {
            slot = doc.release();
            return;
        }
    }
}

}  // namespace orv::cli
