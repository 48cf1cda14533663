#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "isodoc/IsoNames.h"
#include "isodoc/ResultCodes.h"
#include "isodoc/VeltoISOControl.h"
#include "isodoc/VeltoISONode.h"
#include "platform/HostDir.h"

namespace orv::isodoc {
namespace {

constexpr std::size_t kIndexThreshold = 16;

// Adding a local folder spends much of its time listing folders and reading
// each entry's information. While one folder's nodes are made, two workers
// list the subfolders that come next: the kernel serves both at once.
class ListingPrefetcher {
public:
    ListingPrefetcher() {
        m_workers[0] = std::thread([this] { run(); });
        try {
            m_workers[1] = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // One worker does the same work, only slower.
        }
    }
    ~ListingPrefetcher() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        for (std::thread& w : m_workers)
            if (w.joinable()) w.join();
    }

    // Asks for a folder's listing ahead of time; ignored when enough are
    // waiting already or it is asked for already.
    void request(const std::string& path) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!wanted(path)) return;
            m_queue.push_back(path);
        }
        m_changed.notify_all();
    }

    // The listing of `path`: the worker's, or made here when it has not
    // started on it.
    bool take(const std::string& path, std::vector<platform::HostDirEntry>& out) {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (auto it = std::find(m_queue.begin(), m_queue.end(), path); it != m_queue.end()) m_queue.erase(it);
        m_changed.wait(lock, [&] { return !busy(path); });
        if (auto it = m_done.find(path); it != m_done.end()) {
            bool ok = it->second.ok;
            out = std::move(it->second.entries);
            m_done.erase(it);
            return ok;
        }
        lock.unlock();
        return platform::ListHostDirectory(path, out);
    }

private:
    static constexpr std::size_t kMaxAhead = 64;

    bool wanted(const std::string& path) const {
        return m_queue.size() + m_done.size() < kMaxAhead && !busy(path) && !m_done.count(path) &&
               std::find(m_queue.begin(), m_queue.end(), path) == m_queue.end();
    }
    bool busy(const std::string& path) const {
        return std::find(m_busy.begin(), m_busy.end(), path) != m_busy.end();
    }
    struct Listing {
        bool ok = false;
        std::vector<platform::HostDirEntry> entries;
    };

    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            if (m_stop) return;
            const std::string path = std::move(m_queue.front());
            m_queue.pop_front();
            m_busy.push_back(path);
            lock.unlock();
            // Run ahead: the subfolders come next, in the order the nodes
            // are made (depth first), before anything queued earlier. The
            // folder's own listing names them before the entries' information
            // is read, so the other worker starts on them meanwhile. While
            // it has work, this listing keeps to one thread.
            auto ahead = [&](const std::vector<std::string>& names) {
                std::vector<std::string> next;
                next.reserve(names.size());
                for (const auto& n : names) next.push_back(platform::JoinHostPath(path, n));
                bool othersBusy;
                {
                    std::lock_guard<std::mutex> guard(m_mutex);
                    for (auto it = next.rbegin(); it != next.rend(); ++it)
                        if (wanted(*it)) m_queue.push_front(*it);
                    othersBusy = !m_queue.empty() || m_busy.size() > 1;
                }
                m_changed.notify_all();
                return othersBusy;
            };
            Listing listing;
            listing.ok = platform::ListHostDirectory(path, listing.entries, ahead);
            // Folders the listing did not mark (some file systems leave the
            // type out) are known now.
            std::vector<std::string> late;
            for (const auto& e : listing.entries)
                if (e.isDirectory && !e.isSymlink) late.push_back(e.name);
            ahead(late);
            lock.lock();
            m_done[path] = std::move(listing);
            m_busy.erase(std::find(m_busy.begin(), m_busy.end(), path));
            m_changed.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_queue;
    std::unordered_map<std::string, Listing> m_done;
    std::vector<std::string> m_busy;  // being listed by a worker
    bool m_stop = false;
    std::thread m_workers[2];  // last: they start once the rest is built
};

// The prefetcher of the folder being added on this thread, if any.
thread_local ListingPrefetcher* t_prefetch = nullptr;

// Adds a record of r bytes to a directory byte count: records never cross
// a sector boundary.
std::uint32_t addRecord(std::uint32_t count, std::uint32_t r) {
    if (count % 2048 + r > 2048) return (count + 2047) / 2048 * 2048 + r;
    return count + r;
}

std::uint32_t subtractRecord(std::uint32_t count, std::uint32_t r) {
    return count > r ? count - r : 0;
}

// The stem of a generated short name: everything before its digit.
std::string stemOf(const std::string& shortName) {
    auto dot = shortName.find('.');
    std::string base = dot == std::string::npos ? shortName : shortName.substr(0, dot);
    return base.empty() ? base : base.substr(0, base.size() - 1);
}

// The digit a generated short name holds, or -1.
int digitOf(const std::string& shortName) {
    auto dot = shortName.find('.');
    std::size_t at = dot == std::string::npos ? shortName.size() : dot;
    if (at == 0) return -1;
    char c = shortName[at - 1];
    return c >= '0' && c <= '9' ? c - '0' : -1;
}

}  // namespace

VeltoISONodeTree::~VeltoISONodeTree() = default;

namespace {

// Levels of folders a node brings: 0 for a file, 1 for a folder without
// subfolders.
int folderHeight(const VeltoISONodeObject& node) {
    if (!node.IsDirectory()) return 0;
    int below = 0;
    for (const auto& c : static_cast<const VeltoISONodeTree&>(node).Children())
        if (c->IsDirectory()) below = std::max(below, folderHeight(*c));
    return below + 1;
}

int folderDepth(const VeltoISONodeTree* dir) {
    int depth = 0;
    for (const VeltoISONodeObject* p = dir->Parent(); p; p = p->Parent()) ++depth;
    return depth;
}

}  // namespace

std::uint32_t VeltoISONodeTree::recomputeSize() {
    std::uint32_t bytes = document->jolietFlag ? jolietBytes : isoBytes;
    std::uint32_t newSize = (bytes + 2047) / 2048 * 2048;
    if (newSize == size) return 0;
    std::int64_t delta = (std::int64_t(newSize) - std::int64_t(size)) / 2048;
    if (std::uint32_t rc = document->AddUsedSectors(delta)) return rc;
    size = newSize;
    return 0;
}

// The index is built on the first lookup in a large folder, not while a
// tree loads: most folders of an opened image are only listed.
void VeltoISONodeTree::indexAdd(VeltoISONodeObject* node) {
    if (m_indexed) m_nameIndex[iso::FoldName(node->name)].push_back(node);
}

void VeltoISONodeTree::buildIndex() const {
    m_indexed = true;
    m_nameIndex.reserve(m_children.size());
    for (const auto& c : m_children) m_nameIndex[iso::FoldName(c->name)].push_back(c.get());
}

void VeltoISONodeTree::indexRemove(VeltoISONodeObject* node) {
    if (!m_indexed) return;
    auto it = m_nameIndex.find(iso::FoldName(node->name));
    if (it == m_nameIndex.end()) return;
    auto& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), node), v.end());
    if (v.empty()) m_nameIndex.erase(it);
}

VeltoISONodeObject* VeltoISONodeTree::FindChild(const std::string& childName) const {
    if (!m_indexed && m_children.size() >= kIndexThreshold) buildIndex();
    if (m_indexed) {
        auto it = m_nameIndex.find(iso::FoldName(childName));
        return it == m_nameIndex.end() || it->second.empty() ? nullptr : it->second.front();
    }
    for (const auto& c : m_children)
        if (iso::NamesEqualNoCase(c->name, childName)) return c.get();
    return nullptr;
}

void VeltoISONodeTree::stemAdd(VeltoISONodeObject* node) {
    if (node->digitMask) m_stemIndex[iso::FoldName(stemOf(node->shortName))].push_back(node);
}

void VeltoISONodeTree::stemRemove(VeltoISONodeObject* node) {
    if (!node->digitMask) return;
    auto it = m_stemIndex.find(iso::FoldName(stemOf(node->shortName)));
    if (it == m_stemIndex.end()) return;
    auto& v = it->second;
    v.erase(std::remove(v.begin(), v.end(), node), v.end());
    if (v.empty()) m_stemIndex.erase(it);
}

void VeltoISONodeTree::clearShortNameDigit(VeltoISONodeObject* node) {
    if (!node->digitMask) return;
    stemRemove(node);
    int d = digitOf(node->shortName);
    if (d >= 0) node->digitMask->bits &= static_cast<std::uint16_t>(~(1u << d));
    // A counter stem ("ABCDE~1") may have room again: search from the first
    // counter next time.
    std::string stem = stemOf(node->shortName);
    if (!stem.empty() && stem.back() != '~') m_counterHint.clear();
    node->digitMask.reset();
}

VeltoISONodeObject* VeltoISONodeTree::findMaskHolder(const std::string& foldedStem,
                                                      const std::string& foldedExt) const {
    auto it = m_stemIndex.find(foldedStem);
    if (it == m_stemIndex.end()) return nullptr;
    for (VeltoISONodeObject* n : it->second) {
        if (foldedExt.empty()) return n;
        const auto dot = n->shortName.find('.');
        if (dot == std::string::npos) continue;
        const std::string_view ext = std::string_view(n->shortName).substr(dot + 1);
        // Compare without building a folded copy when both sides are ASCII.
        bool ascii = true;
        for (char c : ext) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii) {
            if (ext.size() < foldedExt.size()) continue;
            bool same = true;
            for (std::size_t i = 0; same && i < foldedExt.size(); ++i) {
                char c = ext[i];
                same = ((c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c) == foldedExt[i];
            }
            if (same) return n;
            continue;
        }
        if (iso::FoldName(ext).compare(0, foldedExt.size(), foldedExt) == 0) return n;
    }
    return nullptr;
}

namespace {

// Names as sequences of characters: bytes for ASCII names (the common
// case, no conversions), code points otherwise.
std::string toUtf8(const std::string& s) { return s; }
std::string toUtf8(const std::u32string& s) { return iso::U32ToUtf8(s); }

}  // namespace

template <typename Text>
std::string VeltoISONodeTree::makeShortName(const Text& s, const std::string& longName,
                                            std::shared_ptr<DigitMask>& mask) {
    using Char = typename Text::value_type;
    // Already in 8.3 form: used as it is.
    std::size_t stop = 0;
    for (; stop <= 8; ++stop) {
        if (stop == s.size()) return longName;
        if (s[stop] == Char('.')) {
            if (s.size() - stop - 1 <= 3) return longName;
            break;
        }
    }
    std::size_t dot = s.find(Char('.'), stop);
    Text ext = dot == Text::npos ? Text() : s.substr(dot + 1, 3);
    Text base = s.substr(0, std::min<std::size_t>({dot, 8, 6}));
    const std::string extText = toUtf8(ext);
    const std::string foldedExt = iso::FoldName(extText);
    const std::string hintKey = iso::FoldName(toUtf8(base)) + "." + foldedExt;
    std::uint32_t k = 0;
    if (auto h = m_counterHint.find(hintKey); h != m_counterHint.end()) k = h->second;
    for (;; ++k) {
        // Counter stems keep the whole name within 8 characters: ABCDE~1x, ABCD~10x.
        Text stem = base;
        if (k > 0) {
            const std::string ascii = std::to_string(k);
            const Text digits(ascii.begin(), ascii.end());
            std::size_t keep = digits.size() < 6 ? 6 - digits.size() : 1;
            stem = base.substr(0, std::min(base.size(), keep));
            stem += Char('~');
            stem += digits;
        } else {
            stem += Char('~');
        }
        const std::string stemText = toUtf8(stem);
        int digit = 0;
        if (VeltoISONodeObject* holder = findMaskHolder(iso::FoldName(stemText), foldedExt)) {
            std::uint16_t bits = holder->digitMask->bits;
            while (digit < 10 && (bits & (1u << digit))) ++digit;
            if (digit == 10) continue;
            mask = holder->digitMask;
        } else {
            mask = std::make_shared<DigitMask>();
        }
        mask->bits |= static_cast<std::uint16_t>(1u << digit);
        if (k > 0) m_counterHint[hintKey] = k;
        std::string out = stemText + static_cast<char>('0' + digit);
        if (!ext.empty()) out += "." + extText;
        return out;
    }
}

std::string VeltoISONodeTree::MakeShortName(const std::string& longName, std::shared_ptr<DigitMask>& mask) {
    mask.reset();
    bool ascii = true;
    for (char c : longName) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (ascii) return makeShortName(longName, longName, mask);
    return makeShortName(iso::Utf8ToU32(longName), longName, mask);
}

std::uint32_t VeltoISONodeTree::AddChild(std::unique_ptr<VeltoISONodeObject>& node, VeltoISONodeObject** outNode) {
    return addChild(node, outNode, false);
}

// Short names of a folder read from an image are made when first wanted,
// all at once and in the folder's order, which gives them as making each
// on adding would; most folders of an opened image are only listed.
void VeltoISONodeTree::EnsureShortNames() {
    if (!m_shortNamesPending) return;
    m_shortNamesPending = false;
    for (const auto& c : m_children) {
        if (!c->shortName.empty()) continue;
        c->shortName = MakeShortName(c->name, c->digitMask);
        stemAdd(c.get());
    }
}

std::uint32_t VeltoISONodeTree::addChild(std::unique_ptr<VeltoISONodeObject>& node, VeltoISONodeObject** outNode,
                                         bool loading) {
    if (outNode) *outNode = nullptr;
    if (!node) return code(Result::Failed);
    // What is saved must open again: the reader stops at its depth limit.
    // (Nodes read from the image are within it already.)
    if (node->IsDirectory() && (node->sourceFlags & kSourceNew) &&
        folderDepth(this) + folderHeight(*node) > VeltoISOControl::kMaxDirectoryDepth)
        return code(Result::FolderTooDeep);
    std::uint32_t isoRec, jolietRec;
    node->GetRecordSizes(isoRec, jolietRec);
    const std::uint32_t oldIso = isoBytes, oldJoliet = jolietBytes;
    isoBytes = addRecord(isoBytes, isoRec);
    jolietBytes = addRecord(jolietBytes, jolietRec);
    if (std::uint32_t rc = recomputeSize()) {
        isoBytes = oldIso;
        jolietBytes = oldJoliet;
        return rc;
    }
    if (loading) {
        m_shortNamesPending = true;
    } else {
        EnsureShortNames();
        node->shortName = MakeShortName(node->name, node->digitMask);
    }
    node->parent = this;
    VeltoISONodeObject* raw = node.get();
    m_children.push_back(std::move(node));
    indexAdd(raw);
    if (!loading) stemAdd(raw);
    totalBytes += raw->size;
    if (outNode) *outNode = raw;
    return 0;
}

std::unique_ptr<VeltoISONodeObject> VeltoISONodeTree::DetachChild(VeltoISONodeObject* node) {
    EnsureShortNames();
    auto it = std::find_if(m_children.begin(), m_children.end(), [&](const auto& c) { return c.get() == node; });
    if (it == m_children.end()) return nullptr;
    clearShortNameDigit(node);
    indexRemove(node);
    std::uint32_t isoRec, jolietRec;
    node->GetRecordSizes(isoRec, jolietRec);
    isoBytes = std::max(subtractRecord(isoBytes, isoRec), kEmptyDirectoryBytes);
    jolietBytes = std::max(subtractRecord(jolietBytes, jolietRec), kEmptyDirectoryBytes);
    recomputeSize();  // shrinking never exceeds the capacity
    totalBytes = totalBytes > node->size ? totalBytes - node->size : 0;
    std::unique_ptr<VeltoISONodeObject> owned = std::move(*it);
    m_children.erase(it);
    owned->parent = nullptr;
    SetDirty(true);
    return owned;
}

std::uint32_t VeltoISONodeTree::RemoveChild(VeltoISONodeObject* node) {
    std::unique_ptr<VeltoISONodeObject> owned = DetachChild(node);
    if (!owned) return code(Result::Failed);
    if (owned->IsDirectory()) {
        document->ReleaseInBackground(std::move(owned));
    } else {
        owned->Release();
    }
    return 0;
}

std::uint32_t VeltoISONodeTree::RenameChild(VeltoISONodeObject* node, const std::string& newName) {
    EnsureShortNames();
    std::uint32_t oldIsoRec, oldJolietRec, newIsoRec, newJolietRec;
    node->GetRecordSizes(oldIsoRec, oldJolietRec);
    const std::string oldNodeName = node->name;
    node->name = newName;
    node->GetRecordSizes(newIsoRec, newJolietRec);
    node->name = oldNodeName;
    const std::uint32_t oldIso = isoBytes, oldJoliet = jolietBytes;
    isoBytes = addRecord(std::max(subtractRecord(isoBytes, oldIsoRec), kEmptyDirectoryBytes), newIsoRec);
    jolietBytes = addRecord(std::max(subtractRecord(jolietBytes, oldJolietRec), kEmptyDirectoryBytes), newJolietRec);
    if (std::uint32_t rc = recomputeSize()) {
        isoBytes = oldIso;
        jolietBytes = oldJoliet;
        return rc;
    }
    indexRemove(node);
    clearShortNameDigit(node);
    node->shortName = MakeShortName(newName, node->digitMask);
    stemAdd(node);
    node->name = newName;
    indexAdd(node);
    SetDirty(true);
    return 0;
}

void VeltoISONodeTree::ClearChildren() {
    for (auto& c : m_children) c->Release();
    m_children.clear();
    m_nameIndex.clear();
    m_indexed = false;
    m_shortNamesPending = false;
    m_stemIndex.clear();
    m_counterHint.clear();
    totalBytes = 0;
    isoBytes = jolietBytes = kEmptyDirectoryBytes;
    recomputeSize();
}

std::uint32_t VeltoISONodeTree::Release() {
    if (!parent && document->root.get() == this) return code(Result::Failed);
    ClearChildren();
    return VeltoISONodeObject::Release();
}

std::uint32_t VeltoISONodeTree::InitNewDirectory() {
    if (std::uint32_t rc = document->AddUsedBytes(2048)) return rc;
    size = 2048;
    fileFlags = 2;
    sourceFlags |= kSourceNew;
    setDateNow();
    ForgetRecord();
    extentBlock = nullptr;
    extentLba = 0;
    sectorCount = 0;
    document->SetModified(true);
    return 0;
}

std::uint32_t VeltoISONodeTree::NewFolder(VeltoISONodeTree** outNode, const std::string* wanted) {
    if (outNode) *outNode = nullptr;
    std::string folderName;
    if (wanted) {
        if (ChildExists(*wanted)) return code(Result::Failed);
        folderName = *wanted;
    } else {
        for (;;) {
            if (newFolderCounter > kMaxNewFolderCounter) return code(Result::Failed);
            folderName = newFolderCounter == 0 ? std::string("New Folder")
                                               : "New Folder " + std::to_string(newFolderCounter);
            ++newFolderCounter;
            if (!ChildExists(folderName)) break;
        }
    }
    std::unique_ptr<VeltoISONodeObject> dir = std::make_unique<VeltoISONodeTree>(document);
    dir->name = folderName;
    auto* raw = static_cast<VeltoISONodeTree*>(dir.get());
    if (std::uint32_t rc = raw->InitNewDirectory()) return rc;
    if (std::uint32_t rc = AddChild(dir)) {
        document->AddUsedBytes(-2048);
        return rc;
    }
    SetDirty(true);
    if (outNode) *outNode = raw;
    return 0;
}

std::uint32_t VeltoISONodeTree::InitFromDiskInfo(const std::string& path, const platform::HostDirEntry& info) {
    if (!info.isDirectory) return code(Result::Failed);
    if (std::uint32_t rc = VeltoISONodeObject::InitFromDiskInfo(path, info)) return rc;
    // The outermost folder of an add owns the prefetcher for everything below.
    std::unique_ptr<ListingPrefetcher> own;
    if (!t_prefetch && std::thread::hardware_concurrency() > 1) {
        try {
            own = std::make_unique<ListingPrefetcher>();
            t_prefetch = own.get();
        } catch (const std::system_error&) {
        }
    }
    struct Release {
        ListingPrefetcher* own;
        ~Release() {
            if (own) t_prefetch = nullptr;
        }
    } release{own.get()};
    std::vector<platform::HostDirEntry> entries;
    if (t_prefetch) {
        t_prefetch->take(path, entries);
        // Files first, then folders (the host's order is arbitrary anyway):
        // the subfolders are listed while the files are added.
        std::stable_partition(entries.begin(), entries.end(),
                              [](const platform::HostDirEntry& e) { return !e.isDirectory || e.isSymlink; });
        for (const auto& e : entries)
            if (e.isDirectory && !e.isSymlink) t_prefetch->request(platform::JoinHostPath(path, e.name));
    } else {
        platform::ListHostDirectory(path, entries);
    }
    const std::string folder = platform::JoinHostPath(path, "");
    std::string child;
    for (const auto& e : entries) {
        // The listing's own information serves, except for links: a link to
        // a file adds the file; a link to a folder is left out, as it could
        // lead back into the tree being added.
        child.assign(folder);  // one buffer for all the entries' paths
        child += e.name;
        if (!e.isSymlink) {
            // A tree too deep fails as a whole rather than arrive cut.
            if (addFromDiskInfo(child, e, nullptr, true) == code(Result::FolderTooDeep))
                return code(Result::FolderTooDeep);
            continue;
        }
        platform::HostDirEntry target;
        if (platform::StatHostPath(child, target, true) && !target.isDirectory)
            addFromDiskInfo(child, target, nullptr, true);
    }
    if (parent) parent->SetDirty(true);
    SetDirty(true);
    return 0;
}

std::uint32_t VeltoISONodeTree::AddFromDiskPath(const std::string& path, VeltoISONodeObject** outNode) {
    if (outNode) *outNode = nullptr;
    if (path.empty()) return code(Result::Failed);
    platform::HostDirEntry info;
    if (!platform::StatHostPath(path, info, true)) return code(Result::CantLoadFile);
    return AddFromDiskInfo(path, info, outNode);
}

std::uint32_t VeltoISONodeTree::AddFromDiskInfo(const std::string& path, const platform::HostDirEntry& info,
                                                VeltoISONodeObject** outNode) {
    return addFromDiskInfo(path, info, outNode, false);
}

// `filling`: this folder is new and being filled from the disk, so its
// short names can wait as those of a folder read from an image do.
std::uint32_t VeltoISONodeTree::addFromDiskInfo(const std::string& path, const platform::HostDirEntry& info,
                                                VeltoISONodeObject** outNode, bool filling) {
    if (outNode) *outNode = nullptr;
    std::unique_ptr<VeltoISONodeObject> node;
    if (info.isDirectory) node = std::make_unique<VeltoISONodeTree>(document);
    else node = std::make_unique<VeltoISONodeFile>(document);
    if (std::uint32_t rc = node->InitFromDiskInfo(path, info)) {
        node->Release();
        return rc;
    }
    if (std::uint32_t rc = addChild(node, outNode, filling)) {
        node->Release();
        return rc;
    }
    SetDirty(true);
    return 0;
}

std::uint32_t VeltoISONodeTree::CopyFrom(const VeltoISONodeObject& other) {
    if (other.kind != kind) return code(Result::Failed);
    if (std::uint32_t rc = VeltoISONodeObject::CopyFrom(other)) return rc;
    if (std::uint32_t rc = document->AddUsedBytes(2048)) return rc;
    size = 2048;
    sourceFlags = kSourceNew;
    const auto& src = static_cast<const VeltoISONodeTree&>(other);
    for (const auto& c : src.Children())
        if (std::uint32_t rc = AddCopyOf(*c)) return rc;
    if (parent) parent->SetDirty(true);
    SetDirty(true);
    return 0;
}

std::uint32_t VeltoISONodeTree::AddCopyOf(const VeltoISONodeObject& node, VeltoISONodeObject** outNode) {
    if (outNode) *outNode = nullptr;
    std::unique_ptr<VeltoISONodeObject> copy;
    if (node.IsDirectory()) copy = std::make_unique<VeltoISONodeTree>(document);
    else copy = std::make_unique<VeltoISONodeFile>(document);
    copy->name = node.name;
    std::uint32_t rc = copy->CopyFrom(node);
    if (rc == 0) rc = AddChild(copy, outNode);
    if (rc) copy->Release();
    return rc;
}

}  // namespace orv::isodoc
