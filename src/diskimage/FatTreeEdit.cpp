// Folder nodes: new folders, adding from the local disk, moving, writing
// and extracting.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "diskimage/FatLayout.h"
#include "diskimage/FatNames.h"
#include "diskimage/VeltoFATControl.h"
#include "diskimage/VeltoFATObjects.h"
#include "platform/HostDir.h"

namespace orv::diskimage {

using namespace fat;

namespace {

// NewFolder fails rather than counting past this.
constexpr std::uint32_t kMaxNewFolderCounter = 0x7FFFF;

// Fills slots a node holds but does not need, and the used slots of a fresh folder before the
// children are written.
FatEntry blankDeletedEntry() {
    FatEntry e{};
    e[0] = kDeletedMark;
    e[DIR_Attr] = ATTR_ARCHIVE;
    return e;
}

// A slot beyond the area is silently ignored, so nothing is written past the folder's clusters.
void putEntry(std::vector<std::uint8_t>& data, std::size_t slot, const FatEntry& e) {
    if ((slot + 1) * kEntryBytes <= data.size()) std::memcpy(&data[slot * kEntryBytes], e.data(), e.size());
}

// Uses the node's short entry (the last element when built without a long name) with the 11-byte
// name replaced. Time, attributes and cluster come from node, and the case bits are cleared.
FatEntry dotEntry(const VeltoFATDIObject& node, const char* name11) {
    std::vector<FatEntry> list;
    node.BuildEntries(list, false);
    FatEntry e = list.back();
    std::memcpy(e.data(), name11, kNameBytes);
    e[DIR_NTRes] = 0;
    return e;
}

// Folders above a node, the root included.
int folderLevel(const VeltoDIObject* node) {
    // The root gives 0 and a child of the root gives 1.
    int level = 0;
    for (const VeltoDIObject* p = node->parent; p; p = p->parent) ++level;
    return level;
}

// Levels of folders a node brings: 0 for a file, 1 for a folder without subfolders.
int folderHeight(const VeltoDIObject* node) {
    // A folder whose subfolder holds only files gives 2.
    if (!(node->attributes & kDIDirectory)) return 0;
    int below = 0;
    for (const auto& c : node->children) below = std::max(below, folderHeight(c.get()));
    return below + 1;
}

}  // namespace

// One cluster, with slots 0 and 1 reserved for "." and "..". Setting kDIAddedFromDisk makes Write
// build the area from blanks rather than reading the old bytes.
Result VeltoFATTreeObject::InitNewDirectory() {
    // What is saved must open again: the reader stops at its depth limit.
    if (folderLevel(this) > kMaxFolderDepth) return kDIFolderTooDeep;
    size = 0;
    attributes |= kDIDirectory | kDIAddedFromDisk;
    std::int64_t c = fat().allocator->Allocate(1);
    if (c < 0) return kDINoSpace;
    startCluster = static_cast<std::uint64_t>(c);
    slotMap.assign(fat().clusterBytes / kEntryBytes, 0);
    slotMap[0] = slotMap[1] = 1;  // "." and ".."
    slotCount = static_cast<std::uint32_t>(slotMap.size());
    control->modified = true;
    return Result::Success;
}

// A proposed name is used as it is, unless a child already has it or it starts with ".". Otherwise
// the first unused of "New Folder", "New Folder 1", and so on is taken. newFolderCounter lives in
// the folder, so later calls carry on from where it stopped.
Result VeltoFATTreeObject::NewFolder(const std::string* proposed, VeltoDIObject** result) {
    std::string folderName;
    if (proposed && !proposed->empty()) {
        if (ChildExists(*proposed) || (*proposed)[0] == '.') return Result::Failed;
        folderName = *proposed;
    } else {
        for (;;) {
            if (newFolderCounter > kMaxNewFolderCounter) return Result::Failed;
            char buf[32];
            if (newFolderCounter == 0) std::snprintf(buf, sizeof buf, "New Folder");
            else std::snprintf(buf, sizeof buf, "New Folder %u", newFolderCounter);
            ++newFolderCounter;
            if (!ChildExists(buf)) {
                folderName = buf;
                break;
            }
        }
    }
    auto node = std::make_unique<VeltoFATTreeObject>(&fat(), this);
    node->name = folderName;
    node->attributes = 0;
    // The depth is checked against this folder, because the new node's parent is already this. If
    // Insert fails, ReleaseUnplaced frees the cluster reserved here.
    Result r = node->InitNewDirectory();
    if (r != Result::Success) return r;
    node->time = platform::UtcNow();
    node->refreshTexts();
    std::unique_ptr<VeltoFATDIObject> owned = std::move(node);
    VeltoFATDIObject* placed = nullptr;
    r = Insert(owned, &placed);
    if (r != Result::Success) {
        ReleaseUnplaced(*owned);
        return r;
    }
    if (result) *result = placed;
    return Result::Success;
}

// The base class fills in the fields, then a cluster is reserved and each host entry is added
// through AddPath. The first failure is returned, and the caller's ReleaseUnplaced frees this
// folder's clusters and everything added below it.
Result VeltoFATTreeObject::LoadFromPath(const std::string& localPath) {
    Result r = VeltoFATDIObject::LoadFromPath(localPath);
    if (r != Result::Success) return r;
    r = InitNewDirectory();
    if (r != Result::Success) return r;
    if (!platform::HostIsDirectory(sourcePath)) return Result::Failed;
    std::vector<platform::HostDirEntry> list;
    if (!platform::ListHostDirectory(sourcePath, list)) return Result::Success;  // stays empty
    for (const auto& e : list) {
        if (e.isSymlink) continue;  // links are not followed, so a tree cannot contain itself
        r = AddPath(platform::JoinHostPath(sourcePath, e.name), nullptr);
        if (r != Result::Success) return r;
    }
    control->modified = true;
    return Result::Success;
}

// The node's type follows the host path, and it is loaded and then inserted. On any failure, the
// clusters it and its subtree reserved are freed and the node is destroyed on return.
Result VeltoFATTreeObject::AddPath(const std::string& localPath, VeltoDIObject** result) {
    std::unique_ptr<VeltoFATDIObject> node;
    if (platform::HostIsDirectory(localPath)) node = std::make_unique<VeltoFATTreeObject>(&fat(), this);
    else node = std::make_unique<VeltoFATFileObject>(&fat(), this);
    Result r = node->LoadFromPath(localPath);
    VeltoFATDIObject* placed = nullptr;
    if (r == Result::Success) r = Insert(node, &placed);
    if (r != Result::Success) {
        ReleaseUnplaced(*node);
        return r;
    }
    if (result) *result = placed;
    return Result::Success;
}

Result VeltoFATTreeObject::MoveHere(VeltoDIObject* node, VeltoDIObject** result) {
    auto* n = dynamic_cast<VeltoFATDIObject*>(node);
    // The node must belong to the same image and already hold slots in a folder.
    if (!n || !n->parent || n->control != control || n->SlotsHeld() == 0) return Result::Failed;
    // Never into itself or below itself, and never beside a namesake.
    for (const VeltoDIObject* p = this; p; p = p->parent)
        if (p == n) return Result::Failed;
    // For example, a level of 3 plus a height of 2 must not exceed kMaxFolderDepth.
    if (folderLevel(this) + folderHeight(n) > kMaxFolderDepth) return kDIFolderTooDeep;
    VeltoDIObject* same = FindChild(n->name);
    if (same && same != n) return Result::Failed;
    auto* oldParent = n->parentTree();
    // Moving a node into its own folder succeeds and changes nothing.
    if (oldParent == this) {
        if (result) *result = n;
        return Result::Success;
    }
    // Slots are reserved before detaching, so when there is no room the node stays in its old
    // folder untouched.
    std::int64_t s = FindSlots(n->SlotsHeld());
    if (s < 0) return kDINoSpace;
    // Read before detach, which resets the slot indices to -1.
    std::uint32_t held = n->SlotsHeld();
    std::unique_ptr<VeltoDIObject> owned = oldParent->detach(n);
    if (!owned) return Result::Failed;
    std::unique_ptr<VeltoFATDIObject> fatOwned(static_cast<VeltoFATDIObject*>(owned.release()));
    fatOwned->parent = this;
    // Insert frees these and takes slots again for the name as this folder needs it, making a new
    // short name here.
    fatOwned->firstSlot = held > 1 ? static_cast<std::int32_t>(s) : -1;
    fatOwned->entrySlot = static_cast<std::int32_t>(s + held - 1);
    // The old digit was already given back by detach, and the mask belongs to the old folder's
    // table.
    fatOwned->digitMask.reset();
    control->modified = true;
    VeltoFATDIObject* placed = nullptr;
    Result r = Insert(fatOwned, &placed);
    if (r != Result::Success) {
        // Back where it came from, so nothing is lost.
        fatOwned->parent = oldParent;
        // If even the old folder cannot place it, the node is still kept in its children, without
        // slots, rather than destroyed.
        if (oldParent->Insert(fatOwned, nullptr) != Result::Success) oldParent->children.push_back(std::move(fatOwned));
        return r;
    }
    if (result) *result = placed;
    return Result::Success;
}

Result VeltoFATTreeObject::Command(DICommand op, const std::string* text, VeltoDIObject* node,
                                   VeltoDIObject** result) {
    switch (op) {
        case DICommand::NewFolder: return NewFolder(text, result);
        // Failed means a child of that name exists.
        case DICommand::ChildExists: return text && ChildExists(*text) ? Result::Failed : Result::Success;
        case DICommand::AddPath: return text ? AddPath(*text, result) : Result::Failed;
        case DICommand::MoveHere: return MoveHere(node, result);
    }
    return Result::Failed;
}

// Each placed child's entries go into its recorded slots, and held slots left over get deleted
// blanks. When the node holds fewer slots than its entries, only the short entry is written, at
// its first slot. Children without a slot are skipped.
void VeltoFATTreeObject::writeChildren(VeltoDIOuputControl& out, std::vector<std::uint8_t>& data) {
    std::vector<FatEntry> list;
    for (auto& c : children) {
        auto& child = static_cast<VeltoFATDIObject&>(*c);
        child.BuildEntries(list, true);
        if (child.entrySlot < 0) continue;
        std::int32_t first = child.firstSlot >= 0 ? child.firstSlot : child.entrySlot;
        std::size_t held = static_cast<std::size_t>(child.entrySlot - first + 1);
        std::size_t slot = static_cast<std::size_t>(first);
        if (held >= list.size()) {
            for (const auto& e : list) putEntry(data, slot++, e);
        } else {
            putEntry(data, slot++, list.back());
        }
        while (slot <= static_cast<std::size_t>(child.entrySlot)) putEntry(data, slot++, blankDeletedEntry());
    }
    (void)out;
}

Result VeltoFATTreeObject::Write(VeltoDIOuputControl& out) {
    out.Notify(*this);
    // A folder with no slots has nothing to write.
    if (slotCount == 0) return Result::Failed;
    VeltoFATControl& doc = fat();
    const bool isRoot = parent == nullptr;
    const bool fresh = AddedFromDisk();
    VeltoDIRawFile* target = out.Target();
    if (!target) return Result::Failed;
    std::vector<std::uint32_t> chain;
    std::vector<std::uint8_t> data;
    if (isRoot) {
        data.assign(doc.rootBytes, 0);
        // The existing bytes are read first, so slots that are not rebuilt here (deleted entries,
        // volume labels) keep their contents.
        if (!fresh) target->ReadAt(doc.rootOffset, data.data(), data.size());
    } else {
        Result r = doc.ChainClusters(static_cast<std::uint32_t>(startCluster), chain);
        if (r != Result::Success) return r;
        data.assign(chain.size() * static_cast<std::size_t>(doc.clusterBytes), 0);
        if (!fresh)
            for (std::size_t i = 0; i < chain.size(); ++i)
                target->ReadAt(doc.ClusterOffset(chain[i]), &data[i * doc.clusterBytes], doc.clusterBytes);
    }
    std::size_t positions = std::min<std::size_t>(slotCount, data.size() / kEntryBytes);
    std::size_t last = 0;
    for (std::size_t i = 0; i < slotMap.size(); ++i)
        if (slotMap[i]) last = i;
    const FatEntry blank = blankDeletedEntry();
    const FatEntry zero{};
    for (std::size_t p = 0; p < positions; ++p) {
        if (p > last) putEntry(data, p, zero);
        else if (fresh) putEntry(data, p, blank);
        else if (!slotMap[p]) data[p * kEntryBytes] = kDeletedMark;
    }
    if (!isRoot) {
        putEntry(data, 0, dotEntry(*this, ".          "));
        auto* up = parentTree();
        // When the parent is the root, the entry is built from this node with cluster and size set
        // to 0.
        FatEntry dotdot = up->parent ? dotEntry(*up, "..         ") : dotEntry(*this, "..         ");
        if (!up->parent) {
            put16(dotdot, DIR_FstClusLO, 0);
            put32(dotdot, DIR_FileSize, 0);
        }
        putEntry(data, 1, dotdot);
    }
    Result result = Result::Success;
    // Children are written first because a file's Write can change its startCluster and size, and
    // the entries built afterwards must carry the final values.
    for (auto& c : children) {
        Result r = c->Write(out);
        // The first error is kept and later children are still written.
        if (r != Result::Success && result == Result::Success) result = r;
    }
    writeChildren(out, data);
    if (isRoot) {
        out.WriteAt(data.data(), doc.rootOffset, data.size());
        out.Progress(data.size());
    } else {
        // One write per cluster, in chain order.
        for (std::size_t i = 0; i < chain.size(); ++i) {
            out.WriteAt(&data[i * doc.clusterBytes], doc.ClusterOffset(chain[i]), doc.clusterBytes);
            out.Progress(doc.clusterBytes);
        }
    }
    return result;
}

Result VeltoFATTreeObject::Extract(const std::string& folder, bool overwrite, DIExtractCallback callback,
                                   void* arg) {
    if (callback) callback(arg, this, 0);
    // The root extracts straight into folder; any other folder goes into a subfolder named by
    // LocalLeafName, created if it is missing.
    std::string target = parent ? platform::JoinHostPath(folder, LocalLeafName(*this)) : folder;
    platform::HostDirEntry st;
    if (!platform::StatHostPath(target, st)) {
        if (!platform::MakeHostDirectory(target)) return Result::Failed;
    } else if (!st.isDirectory || st.isSymlink) {
        return Result::Failed;  // a file or a link in the way: never written through
    }
    // An item that cannot be read is passed over (it is in the diagnostics);
    // the first such code is the answer once the rest is out.
    Result first = Result::Success;
    for (auto& c : children) {
        // Cancelling is checked between children and returns the first code found so far.
        if (control->cancelled) break;
        Result r = c->Extract(target, overwrite, callback, arg);
        // A plain Failed stops at once; other codes are remembered and extraction goes on.
        if (r == Result::Failed) return r;
        if (r != Result::Success && first == Result::Success) first = r;
    }
    return first;
}

}  // namespace orv::diskimage
