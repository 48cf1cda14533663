/*
 * Runs the editing operations on a document's tree: adding files and folders from disk, creating
 * and renaming folders and files, deleting, moving or copying, and hiding nodes. Errors are shown
 * through the optional callbacks in EditCallbacks and returned as result codes. A name clash in an
 * add, move or copy goes through one ConflictResolver per operation, which asks about each clash
 * and remembers a "to all" answer for the rest of that operation. Nodes added along the way are
 * returned in EditResult, even when a later step fails or is cancelled.
 */
#include "isodoc/EditOperations.h"

#include <algorithm>
#include <unordered_set>

#include "isodoc/IsoNames.h"
#include "isodoc/Messages.h"
#include "isodoc/ResultCodes.h"
#include "platform/HostDir.h"

namespace orv::isodoc {
namespace {

void showError(const EditCallbacks& cb, const std::string& text) {
    // Without a showError callback, errors are dropped.
    if (cb.showError) cb.showError(text);
}

void showCode(const EditCallbacks& cb, std::uint32_t rc) {
    // The result code picks both the message number and its fallback text.
    showError(cb, MessageText(ResultMessageNumber(rc), ErrorText(rc).c_str()));
}

bool isAncestorOrSelf(const VeltoISONodeObject* maybeAncestor, const VeltoISONodeObject* node) {
    // Walks parent links up from `node`, so a node counts as its own ancestor.
    for (const VeltoISONodeObject* n = node; n; n = n->parent)
        if (n == maybeAncestor) return true;
    return false;
}

// A name a node may not take: it could not be written as a Joliet
// identifier or extracted as a file name.
bool isInvalidName(const std::string& name) {
    return name.find('/') != std::string::npos || name.find('\0') != std::string::npos;
}

// The overwrite question of one operation, with its "to all" answers.
class ConflictResolver {
public:
    enum class Decision { Add, Skip, Cancel };
    explicit ConflictResolver(const EditCallbacks& cb) : m_cb(cb) {}

    // `source` is the node being moved or copied, if any: what contains it
    // is never replaced by it.
    Decision resolve(VeltoISONodeTree& target, const std::string& name, const VeltoISONodeObject* source) {
        VeltoISONodeObject* existing = target.FindChild(name);
        if (!existing) return Decision::Add;
        OverwriteAnswer a = m_haveSticky ? m_sticky
                                         : (m_cb.askOverwrite ? m_cb.askOverwrite(name) : OverwriteAnswer::No);
        if (a == OverwriteAnswer::YesToAll || a == OverwriteAnswer::NoToAll) {
            m_sticky = a;
            m_haveSticky = true;
        }
        if (a == OverwriteAnswer::Cancel) return Decision::Cancel;
        if (a == OverwriteAnswer::No || a == OverwriteAnswer::NoToAll) return Decision::Skip;
        if (existing->IsSystemObject()) {
            showError(m_cb, FormatMessage(MessageText(msg::kSystemObject,
                                                      "'%s' is a system object so that it can't be replaced!"),
                                          existing->name));
            return Decision::Skip;
        }
        if (source && isAncestorOrSelf(existing, source)) {
            showError(m_cb, AlreadyExistsText(name));
            return Decision::Skip;
        }
        // The existing child is removed here, so the caller's add finds the name free.
        target.RemoveChild(existing);
        return Decision::Add;
    }

private:
    const EditCallbacks& m_cb;
    // When set, later clashes reuse m_sticky without asking.
    bool m_haveSticky = false;  // a "to all" answer was given
    OverwriteAnswer m_sticky = OverwriteAnswer::No;
};

}  // namespace

std::string AlreadyExistsText(const std::string& name) {
    return FormatMessage(MessageText(msg::kAlreadyExists, "%s has already been existed!"), name);
}

std::string OverwriteQuestionText(const std::string& name) {
    return FormatMessage(
        MessageText(msg::kOverwriteQuestion, "'%s' has already been existed. Do you want to overwrite it?"), name);
}

// Each path is added under its base name. Cancel stops the loop and Skip moves to the next path.
// The first failed add shows its message, keeps its code and stops. Files added before that stay
// in place.
EditResult AddFiles(VeltoISOControl& doc, VeltoISONodeTree& target, const std::vector<std::string>& paths,
                    const EditCallbacks& cb) {
    (void)doc;
    EditResult result;
    ConflictResolver conflicts(cb);
    for (const std::string& path : paths) {
        std::string name = platform::HostBaseName(path);
        auto decision = conflicts.resolve(target, name, nullptr);
        if (decision == ConflictResolver::Decision::Cancel) {
            result.cancelled = true;
            break;
        }
        if (decision == ConflictResolver::Decision::Skip) continue;
        VeltoISONodeObject* node = nullptr;
        if (std::uint32_t rc = target.AddFromDiskPath(path, &node)) {
            showCode(cb, rc);
            result.code = rc;
            break;
        }
        result.added.push_back(node);
    }
    return result;
}

// A folder is never replaced: an existing child with its name refuses the add with AlreadyExists.
EditResult AddDirectory(VeltoISOControl& doc, VeltoISONodeTree& target, const std::string& folder,
                        const EditCallbacks& cb) {
    (void)doc;
    EditResult result;
    std::string name = platform::HostBaseName(folder);
    if (target.ChildExists(name)) {
        showError(cb, AlreadyExistsText(name));
        result.code = code(Result::AlreadyExists);
        return result;
    }
    VeltoISONodeObject* node = nullptr;
    if (std::uint32_t rc = target.AddFromDiskPath(folder, &node)) {
        showCode(cb, rc);
        result.code = rc;
        return result;
    }
    result.added.push_back(node);
    return result;
}

VeltoISONodeTree* CreateFolder(VeltoISOControl& doc, VeltoISONodeTree& target, const EditCallbacks& cb) {
    (void)doc;
    VeltoISONodeTree* folder = nullptr;
    // Returns nullptr after showing the error when the folder cannot be made.
    if (std::uint32_t rc = target.NewFolder(&folder)) {
        showCode(cb, rc);
        return nullptr;
    }
    return folder;
}

// Returns true, after showing a message, when the name is refused. Emptiness is checked before
// characters.
static bool refuseName(const std::string& name, const EditCallbacks& cb) {
    if (name.empty()) {
        showError(cb, MessageText(msg::kNameEmpty, "Name can not be empty!"));
        return true;
    }
    if (isInvalidName(name)) {
        showError(cb, MessageText(msg::kNameInvalid, "A name can not contain \"/\" or NUL characters!"));
        return true;
    }
    return false;
}

bool RenameInList(VeltoISOControl& doc, VeltoISONodeObject& node, const std::string& newName,
                  const EditCallbacks& cb) {
    (void)doc;
    if (refuseName(newName, cb)) return false;
    // A node without a parent, the root, skips the sibling clash check.
    if (node.parent && node.parent->ChildExists(newName)) {
        showError(cb, AlreadyExistsText(newName));
        return false;
    }
    if (std::uint32_t rc = node.Rename(newName)) {
        showCode(cb, rc);
        return false;
    }
    return true;
}

bool RenameInTree(VeltoISOControl& doc, VeltoISONodeObject& node, const std::string& newName,
                  const EditCallbacks& cb) {
    // Long names are cut before use in the folder tree.
    std::string name = iso::Utf8Length(newName) >= 16 ? iso::Utf8Prefix(newName, 14) : newName;
    if (refuseName(name, cb)) return false;
    if (node.parent && node.parent->ChildExists(name)) {
        showError(cb, AlreadyExistsText(name));
        return false;
    }
    if (std::uint32_t rc = node.Rename(name)) {
        showCode(cb, rc);
        return false;
    }
    // Renaming the root also renames the volume.
    if (&node == doc.root.get()) doc.volumeLabel = node.name;
    return true;
}

void DeleteNodes(VeltoISOControl& doc, const std::vector<VeltoISONodeObject*>& nodes) {
    (void)doc;
    // Collected first; a node inside another selected directory goes with it.
    std::unordered_set<const VeltoISONodeObject*> selected(nodes.begin(), nodes.end());
    std::vector<VeltoISONodeObject*> doomed;
    for (VeltoISONodeObject* n : nodes) {
        // Null entries, the root and system objects are never removed.
        if (!n || !n->parent || n->IsSystemObject()) continue;
        bool insideAnother = false;
        // A node whose ancestor is also selected is left for that ancestor's removal. A selected
        // ancestor counts even when it is itself skipped as a system object.
        for (const VeltoISONodeObject* p = n->parent; p && !insideAnother; p = p->parent) insideAnother = selected.count(p);
        if (!insideAnother) doomed.push_back(n);
    }
    // Removal comes only after every check, so each parent walk runs on the tree as it was when
    // selected.
    for (VeltoISONodeObject* n : doomed) n->parent->RemoveChild(n);
}

bool DeleteUnreadEntry(VeltoISOControl& doc, VeltoISONodeTree& folder, const std::string& name) {
    auto& entries = folder.unreadEntries;
    auto it = std::find(entries.begin(), entries.end(), name);
    // An exact match is preferred. Failing that, the first case-insensitive match is removed.
    if (it == entries.end())
        it = std::find_if(entries.begin(), entries.end(), [&](const std::string& e) { return iso::NamesEqualNoCase(e, name); });
    if (it == entries.end()) return false;
    entries.erase(it);
    doc.SetModified(true);
    return true;
}

EditResult MoveOrCopy(VeltoISOControl& doc, const std::vector<VeltoISONodeObject*>& sources,
                      VeltoISONodeTree& target, bool move, const EditCallbacks& cb) {
    EditResult result;
    for (const VeltoISONodeObject* s : sources) {
        // Into itself or below itself: a move would delete its own copy.
        if (isAncestorOrSelf(s, &target)) {
            showError(cb, MessageText(msg::kMoveIntoItself, "A folder can not be moved or copied into itself!"));
            result.code = code(Result::Failed);
            return result;
        }
    }
    ConflictResolver conflicts(cb);
    std::vector<VeltoISONodeObject*> copied;
    for (VeltoISONodeObject* s : sources) {
        // A move skips system objects and sources already in the target. A copy into the source's
        // own folder reaches resolve, which finds the source itself and skips it.
        if (move && (s->IsSystemObject() || s->parent == &target)) continue;
        auto decision = conflicts.resolve(target, s->name, s);
        if (decision == ConflictResolver::Decision::Cancel) {
            result.cancelled = true;
            break;
        }
        if (decision == ConflictResolver::Decision::Skip) continue;
        VeltoISONodeObject* copy = nullptr;
        if (std::uint32_t rc = target.AddCopyOf(*s, &copy)) {
            showCode(cb, rc);
            result.code = rc;
            break;
        }
        result.added.push_back(copy);
        copied.push_back(s);
    }
    // Sources are removed only after every copy succeeded. A cancel or failure leaves the
    // originals, and the copies made so far stay.
    if (move && !result.cancelled && result.code == 0) DeleteNodes(doc, copied);
    return result;
}

bool SetHidden(VeltoISOControl& doc, const std::vector<VeltoISONodeObject*>& nodes, std::optional<bool> hidden) {
    // No value means no change, and the call returns false.
    if (!hidden) return false;
    bool changed = false;
    for (VeltoISONodeObject* n : nodes) {
        // Bit 0 of the file flags is the ISO 9660 hidden (existence) bit.
        std::uint8_t flags = *hidden ? (n->fileFlags | 1) : (n->fileFlags & ~1);
        if (flags != n->fileFlags) {
            n->fileFlags = flags;
            changed = true;
        }
    }
    // The document is marked modified only when some flag actually changed.
    if (changed) doc.SetModified(true);
    return changed;
}

}  // namespace orv::isodoc
