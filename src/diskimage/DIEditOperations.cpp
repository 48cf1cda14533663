#include "diskimage/DIEditOperations.h"

#include <algorithm>

#include "platform/HostDir.h"

namespace orv::diskimage {
namespace {

// The name a local path takes in the image (the engine strips trailing "/" too).
std::string leafName(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return platform::HostBaseName(path);
}

// True when an ancestor that will be deleted (the root never is) is in the list.
bool below(const VeltoDIObject* node, const std::vector<VeltoDIObject*>& nodes) {
    for (const VeltoDIObject* p = node->parent; p && p->parent; p = p->parent)
        if (std::find(nodes.begin(), nodes.end(), p) != nodes.end()) return true;
    return false;
}

}  // namespace

DIAddResult AddLocalPaths(VeltoDIObject& dir, const std::vector<std::string>& paths, const DIAskOverwrite& ask) {
    DIAddResult result;
    std::optional<OverwriteAnswer> sticky;  // a "to all" answer
    for (const std::string& path : paths) {
        if (VeltoDIObject* existing = dir.FindChild(leafName(path))) {
            OverwriteAnswer a = sticky ? *sticky : (ask ? ask(leafName(path)) : OverwriteAnswer::No);
            if (a == OverwriteAnswer::YesToAll || a == OverwriteAnswer::NoToAll) sticky = a;
            if (a == OverwriteAnswer::Cancel) {
                result.cancelled = true;
                break;
            }
            if (a == OverwriteAnswer::No || a == OverwriteAnswer::NoToAll) continue;
            if (Result r = existing->Delete(); r != Result::Success) {
                result.code = r;
                break;
            }
        }
        VeltoDIObject* node = nullptr;
        if (Result r = dir.Command(DICommand::AddPath, &path, nullptr, &node); r != Result::Success) {
            result.code = r;
            break;
        }
        result.added.push_back(node);
    }
    return result;
}

void DeleteNodes(const std::vector<VeltoDIObject*>& nodes) {
    // Decided before anything is destroyed, so no pointer is read after its node went.
    std::vector<VeltoDIObject*> tops;
    for (VeltoDIObject* n : nodes)
        if (n && n->parent && !below(n, nodes) && std::find(tops.begin(), tops.end(), n) == tops.end())
            tops.push_back(n);
    for (VeltoDIObject* n : tops) n->Delete();
}

bool SetHidden(VeltoDIControl& doc, const std::vector<VeltoDIObject*>& nodes, std::optional<bool> hidden) {
    if (!hidden) return false;
    bool changed = false;
    for (VeltoDIObject* n : nodes) {
        if (!n || !n->parent || n->IsHidden() == *hidden) continue;  // the root has no entry to carry it
        n->attributes = *hidden ? (n->attributes | kDIHidden) : (n->attributes & ~kDIHidden);
        changed = true;
    }
    if (changed) doc.modified = true;
    return changed;
}

Result ExtractNodes(VeltoDIControl& doc, const std::vector<VeltoDIObject*>& nodes, const std::string& folder,
                    bool overwrite, DIExtractCallback callback, void* arg) {
    Result first = Result::Success;
    for (VeltoDIObject* n : nodes) {
        if (doc.cancelled) break;
        Result r = n->Extract(folder, overwrite, callback, arg);
        if (r == Result::Failed) return r;
        if (r != Result::Success && first == Result::Success) first = r;
    }
    return first;
}

}  // namespace orv::diskimage
