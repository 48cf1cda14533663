// Folder nodes: reading a directory, slots and short names, editing.
#include <algorithm>
#include <cstring>

#include "diskimage/FatLayout.h"
#include "diskimage/FatNames.h"
#include "diskimage/VeltoFATControl.h"
#include "diskimage/VeltoFATObjects.h"
#include "platform/HostDir.h"

namespace orv::diskimage {

using namespace fat;

namespace {


// readContents refuses a folder whose chain holds more bytes than this many slots, and FindSlots
// never grows a folder past it.
constexpr std::uint32_t kMaxDirectorySlots = 65536;  // FAT's limit on entries in one folder

// A long name being collected from its parts while a directory is read.
struct LongNameState {
    // Room for the longest name. Part k is stored at (k−1)·kLongNameChars, so each part lands in
    // its place whatever order it arrives in.
    std::u16string chars = std::u16string(kLongNameChars * kMaxLongNameParts, u'\0');
    // The number of UTF-16 units before the terminator, set from the first part read.
    std::size_t length = 0;
    std::uint32_t sequence = 0;  // of the last part taken, 0 when no name is in progress
    std::uint8_t checksum = 0;
    // Slots of the first part and of the latest part read. loadEntries uses lastSlot to require
    // the short entry directly after the name.
    std::int64_t firstSlot = -1;
    std::int64_t lastSlot = -1;

    // Only sequence is cleared; the other fields are overwritten by the next start.
    void drop() { sequence = 0; }
    void takePart(const std::uint8_t* e, std::uint32_t k) {
        static constexpr std::size_t kCharAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        std::span<const std::uint8_t> b(e, kEntryBytes);
        // Reads the part's 13 units from the entry positions into part k's place in chars.
        for (std::size_t i = 0; i < kLongNameChars; ++i) chars[(k - 1) * kLongNameChars + i] = le16(b, kCharAt[i]);
    }
    // First part read (the one holding the end of the name).
    void start(const std::uint8_t* e, std::int64_t slot) {
        std::span<const std::uint8_t> b(e, kEntryBytes);
        // The mask removes the last-entry flag and leaves the ordinal.
        std::uint32_t k = e[LDIR_Ord] & 0xBF;
        // An ordinal outside 1 to kMaxLongNameParts, or a nonzero cluster field, is not a valid
        // part, and any name in progress is dropped.
        if (k < 1 || k > kMaxLongNameParts || le16(b, LDIR_FstClusLO) != 0) return drop();
        takePart(e, k);
        // end defaults to the end of the part, because a name that exactly fills its parts has no
        // terminator.
        std::size_t base = (k - 1) * kLongNameChars, end = base + kLongNameChars;
        for (std::size_t i = base; i < base + kLongNameChars; ++i) {
            // A 0x0000 must be followed only by 0xFFFF, otherwise the name is dropped. For part 2
            // (base 13), a terminator at 17 gives length 17.
            if (chars[i] != 0) continue;
            for (std::size_t j = i + 1; j < base + kLongNameChars; ++j)
                if (chars[j] != 0xFFFF) return drop();
            end = i;
            break;
        }
        length = end;
        sequence = k;
        checksum = e[LDIR_Chksum];
        firstSlot = lastSlot = slot;
    }
    void next(const std::uint8_t* e, std::int64_t slot) {
        std::span<const std::uint8_t> b(e, kEntryBytes);
        std::uint32_t seq = e[LDIR_Ord];
        // Only the part whose ordinal is one below the previous one is accepted, with the same
        // checksum, no last-entry flag and a zero cluster field. Anything else drops the name.
        if (sequence == 0 || (seq & kLastLongEntry) || seq == 0 || seq + 1 != sequence ||
            e[LDIR_Chksum] != checksum || le16(b, LDIR_FstClusLO) != 0)
            return drop();
        takePart(e, seq);
        sequence = seq;
        lastSlot = slot;
    }
};

}  // namespace

VeltoFATTreeObject::VeltoFATTreeObject(VeltoFATControl* control, VeltoDIObject* parent)
    : VeltoFATDIObject(control, parent) {
    kind = DINodeKind::Directory;
}

// The root has a fixed area of rootBytes at rootOffset; any other folder is read cluster by
// cluster along its claimed chain.
Result VeltoFATTreeObject::readContents(std::vector<std::uint8_t>& data) {
    VeltoFATControl& doc = fat();
    if (!parent) {
        data.assign(doc.rootBytes, 0);
        if (doc.rawFile->ReadAt(doc.rootOffset, data.data(), data.size()) != data.size()) return kDIBadFolder;
        return Result::Success;
    }
    // A folder whose data is the root or one of its own ancestors would never end.
    int depth = 0;
    // Every ancestor but the root is compared; the root has no cluster, and a startCluster of 0 is
    // refused just below.
    for (const VeltoDIObject* p = parent; p; p = p->parent, ++depth)
        if (p->parent && p->startCluster == startCluster) return kDIBadFolder;
    // Limiting the depth also bounds the recursion LoadFromEntry → loadEntries → child
    // LoadFromEntry.
    if (startCluster == 0 || depth > kMaxFolderDepth) return kDIBadFolder;
    std::vector<std::uint32_t> chain;
    // The folder's chain is claimed like a file's, so clusters already claimed by another node are
    // refused and the code is passed up.
    Result r = doc.ClaimChain(static_cast<std::uint32_t>(startCluster), &chain);
    if (r != Result::Success) return r;
    // With 512-byte clusters the limit is 65536·32/512 = 4096 clusters.
    if (chain.size() > kMaxDirectorySlots * kEntryBytes / doc.clusterBytes) return kDIBadFolder;
    data.assign(chain.size() * static_cast<std::size_t>(doc.clusterBytes), 0);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        std::uint8_t* at = data.data() + i * doc.clusterBytes;
        if (doc.rawFile->ReadAt(doc.ClusterOffset(chain[i]), at, doc.clusterBytes) != doc.clusterBytes) {
            // An unreadable first cluster fails the folder; a later one only shortens what is
            // read.
            if (i == 0) return kDIBadFolder;
            data.resize(i * static_cast<std::size_t>(doc.clusterBytes));  // later clusters end the walk quietly
            break;
        }
    }
    return Result::Success;
}

Result VeltoFATTreeObject::LoadFromEntry(const std::uint8_t* raw, const std::string* longName) {
    Result r = VeltoFATDIObject::LoadFromEntry(raw, longName);
    if (r != Result::Success) return r;
    // The base class claims chains only for files; a folder claims its chain in readContents.
    if (!(raw[DIR_Attr] & ATTR_DIRECTORY)) return kDINotFolder;
    size = 0;
    // Children, slots and short-name bookkeeping are cleared first, so loading a node again does
    // not duplicate its contents.
    ClearChildren();
    slotMap.clear();
    m_shortNames.clear();
    m_tailMasks.clear();
    std::vector<std::uint8_t> data;
    r = readContents(data);
    if (r != Result::Success) return r;
    return loadEntries(data, 0);
}

// Walks the area one entry-sized slot at a time and records every walked slot in slotMap.
// Long-name parts are collected, and each remaining short entry becomes a child node.
Result VeltoFATTreeObject::loadEntries(const std::vector<std::uint8_t>& data, int) {
    LongNameState ln;
    std::size_t slots = data.size() / kEntryBytes;
    std::size_t walked = 0;
    for (; walked < slots; ++walked) {
        const std::uint8_t* e = data.data() + walked * kEntryBytes;
        // A first byte of 0 ends the folder; the slots after it are added as free below.
        if (e[0] == 0) break;
        // A slot with the deleted mark is free; every other slot, long-name parts included, is
        // used.
        slotMap.push_back(e[0] == kDeletedMark ? 0 : 1);
        std::uint8_t attr = e[DIR_Attr];
        if (attr == ATTR_LONG_NAME) {
            // A part carrying the last-entry flag always starts a new name and drops any name in
            // progress.
            if (e[LDIR_Ord] & kLastLongEntry) ln.start(e, static_cast<std::int64_t>(walked));
            else ln.next(e, static_cast<std::int64_t>(walked));
            continue;
        }
        ShortName packed;
        std::memcpy(packed.data(), e, packed.size());
        // The long name is used only if it is complete (sequence reached 1), its last part sits
        // directly before this entry, and its checksum matches the packed short name.
        bool takeLong = ln.sequence == 1 && ln.lastSlot + 1 == static_cast<std::int64_t>(walked) &&
                        LongNameChecksum(packed) == ln.checksum;
        std::int64_t longFirst = ln.firstSlot;
        // Dropped either way, so a long name never carries over to a later entry.
        ln.drop();
        // Deleted entries, volume labels and devices get no node, but keep the slot state already
        // recorded.
        if (e[0] == kDeletedMark || (attr & (ATTR_VOLUME_ID | ATTR_DEVICE))) continue;
        bool isDir = (attr & ATTR_DIRECTORY) != 0;
        // "." and ".." are skipped; Write creates them again in slots 0 and 1.
        if (isDir && e[0] == '.') continue;
        std::string longText;
        if (takeLong) longText = Utf8FromUtf16(ln.chars.substr(0, ln.length));
        std::unique_ptr<VeltoFATDIObject> node;
        if (isDir) node = std::make_unique<VeltoFATTreeObject>(&fat(), this);
        else node = std::make_unique<VeltoFATFileObject>(&fat(), this);
        // This is where subfolders recurse. Any failure in a child aborts loading the whole
        // folder.
        Result r = node->LoadFromEntry(e, takeLong ? &longText : nullptr);
        if (r != Result::Success) return r;
        node->entrySlot = static_cast<std::int32_t>(walked);
        // firstSlot points at the long name's first part, so SlotsHeld counts the parts as well.
        node->firstSlot = takeLong ? static_cast<std::int32_t>(longFirst) : -1;
        // Registered so that MakeShortName never hands out a short name read from the image.
        noteShortName(*node, 1);
        children.push_back(std::move(node));
    }
    slotCount = static_cast<std::uint32_t>(walked);
    // Free slots up to the end of the area the folder holds, so slot positions
    // and the clusters of its chain always match.
    std::size_t capacity = parent ? slots : fat().bpb.rootEntries;
    slotMap.resize(std::max<std::size_t>(capacity, slotMap.size()), 0);
    slotCount = static_cast<std::uint32_t>(slotMap.size());
    return Result::Success;
}

// Counts how many children use each upper-cased short name (or the name itself when there is
// none). A negative delta decrements and erases the key at zero, and an unknown key is ignored, so
// removing one of two namesakes keeps the name taken.
void VeltoFATTreeObject::noteShortName(const VeltoFATDIObject& child, int delta) {
    std::string key = UpperAscii(child.shortName.empty() ? child.name : child.shortName);
    auto it = m_shortNames.find(key);
    if (delta > 0) {
        ++m_shortNames[key];
    } else if (it != m_shortNames.end() && --it->second <= 0) {
        m_shortNames.erase(it);
    }
}

bool VeltoFATTreeObject::shortNameTaken(const std::string& upper) const { return m_shortNames.count(upper) != 0; }

// One slot when the name fits 8.3 and is not already taken. Otherwise one slot per part of the
// UTF-16 name plus the short entry, so 27 units need 3 + 1 = 4.
std::uint32_t VeltoFATTreeObject::slotsNeeded(const std::string& forName, bool& longName) const {
    longName = NeedsLongName(forName) || shortNameTaken(UpperAscii(forName));
    if (!longName) return 1;
    std::size_t chars = Utf16FromUtf8(forName).size();
    return static_cast<std::uint32_t>((chars + kLongNameChars - 1) / kLongNameChars + 1);
}

// Takes the first run of n free slots. With slotMap 1,0,0,1,0,0,0 and n = 3 it returns 4. The run
// is marked used before returning, so the caller must record it on a node or free it.
std::int64_t VeltoFATTreeObject::FindSlots(std::uint32_t n) {
    if (n == 0) return -1;
    std::int64_t start = -1;
    std::uint32_t run = 0;
    for (std::uint32_t i = 0; i < slotCount; ++i) {
        run = slotMap[i] ? 0 : run + 1;
        if (run == n) {
            start = i + 1 - n;
            break;
        }
    }
    if (start < 0) {
        if (!parent || startCluster == 0) return -1;  // the root area cannot grow
        std::uint32_t perCluster = fat().clusterBytes / kEntryBytes;
        // Grows by whole clusters: with 16 slots a cluster and n = 3, grow is 16. The new run
        // starts at the old end, even if free slots come just before it.
        std::uint32_t grow = (perCluster - n % perCluster) + n;
        if (slotCount + grow > kMaxDirectorySlots) return -1;
        if (fat().allocator->AppendClusters(static_cast<std::uint32_t>(startCluster),
                                            static_cast<std::uint64_t>(grow) * kEntryBytes) < 0)
            return -1;
        slotMap.resize(slotCount + grow, 0);
        start = slotCount;
        slotCount += grow;
        control->modified = true;
    }
    for (std::uint32_t i = 0; i < n; ++i) slotMap[static_cast<std::size_t>(start) + i] = 1;
    return start;
}

// Returns the name itself, with an empty mask, when it fits 8.3 and is free. Otherwise it builds
// prefix~digit[.ext] and hands out the digit through a mask shared by every name with the same
// prefix and extension.
std::string VeltoFATTreeObject::MakeShortName(const std::string& forName, std::shared_ptr<std::uint16_t>& mask) {
    mask.reset();
    if (FitsShortName(forName) && !shortNameTaken(UpperAscii(forName))) return forName;
    // p: the "." within the first 9 characters, or position 8.
    std::size_t p = std::min<std::size_t>(8, forName.size());
    for (std::size_t i = 0; i < forName.size() && i < 9; ++i)
        if (forName[i] == '.') {
            p = i;
            break;
        }
    // Blanks and case are kept (readers accept them); characters that
    // readers refuse in an 8.3 name are replaced.
    std::string stem = ShortNameChars(forName.substr(0, std::min<std::size_t>(p, 6)));
    std::string ext;
    // The first dot at or after p gives the extension: "averylongname.txt" gives "txt", and
    // "report.final.doc" gives "fin".
    auto dot = forName.find('.', p);
    if (dot != std::string::npos) ext = ShortNameChars(forName.substr(dot + 1, 3));
    for (std::uint32_t counter = 0; counter < 1000000; ++counter) {
        std::string prefix = stem;
        std::string tail = counter ? std::to_string(counter) : std::string();
        while (!prefix.empty() && prefix.size() + 1 + tail.size() + 1 > 8) prefix.pop_back();
        prefix += "~" + tail;
        // Keyed without regard to case: the stored name is upper case.
        auto& shared = m_tailMasks[UpperAscii(prefix + "|" + ext)];
        if (!shared) shared = std::make_shared<std::uint16_t>(0);
        for (int d = 0; d <= 9; ++d) {
            std::uint16_t bit = static_cast<std::uint16_t>(1u << d);
            if (*shared & bit) continue;
            std::string candidate = prefix + static_cast<char>('0' + d) + (ext.empty() ? "" : "." + ext);
            *shared |= bit;
            if (shortNameTaken(UpperAscii(candidate))) continue;  // held by a name read from the image
            mask = shared;
            return candidate;
        }
    }
    // Reached only when every counter's ten digits are used; this name comes without a mask.
    return stem + "~0";
}

// The digit is the character just before the dot, or the last character. "AVERY~10.TXT" clears bit
// 0, so digit 0 can be handed out again.
static void releaseDigit(const std::string& shortName, const std::shared_ptr<std::uint16_t>& mask) {
    if (!mask || shortName.empty()) return;
    auto dot = shortName.find('.');
    char digit = dot == std::string::npos ? shortName.back() : dot > 0 ? shortName[dot - 1] : 0;
    if (digit >= '0' && digit <= '9') *mask &= static_cast<std::uint16_t>(~(1u << (digit - '0')));
}

void VeltoFATTreeObject::releaseShortName(VeltoFATDIObject& child) {
    noteShortName(child, -1);
    releaseDigit(child.shortName, child.digitMask);
    child.digitMask.reset();
}

// Frees the long parts through the short entry, within the size of slotMap, and always resets the
// node's slot indices to -1.
void VeltoFATTreeObject::freeSlots(VeltoFATDIObject& child) {
    if (child.entrySlot >= 0) {
        std::int32_t from = child.firstSlot >= 0 ? child.firstSlot : child.entrySlot;
        for (std::int32_t i = from; i <= child.entrySlot && static_cast<std::size_t>(i) < slotMap.size(); ++i)
            slotMap[static_cast<std::size_t>(i)] = 0;
    }
    child.firstSlot = child.entrySlot = -1;
}

// On failure the node stays in the caller's pointer untouched. On success it is moved into
// children, so placed is the only way back to it.
Result VeltoFATTreeObject::Insert(std::unique_ptr<VeltoFATDIObject>& node, VeltoFATDIObject** placed) {
    bool longName = false;
    std::uint32_t n = slotsNeeded(node->name, longName);
    // Any slot indices the node carries are freed in this folder's map. MoveHere relies on this,
    // because it records slots it reserved here before calling Insert.
    freeSlots(*node);
    std::int64_t s = FindSlots(n);
    if (s < 0) return kDIAddFailed;
    node->firstSlot = longName ? static_cast<std::int32_t>(s) : -1;
    node->entrySlot = static_cast<std::int32_t>(s + n - 1);
    node->shortName = longName ? MakeShortName(node->name, node->digitMask) : node->name;
    node->parent = this;
    noteShortName(*node, 1);
    if (placed) *placed = node.get();
    children.push_back(std::move(node));
    control->modified = true;
    return Result::Success;
}

// Frees the child's slots and short-name count, then takes slots for the new name. When there is
// no room, the old slots, count and short name are restored exactly.
Result VeltoFATTreeObject::ReslotForName(VeltoFATDIObject& child, const std::string& newName) {
    std::int32_t oldFirst = child.firstSlot, oldEntry = child.entrySlot;
    std::shared_ptr<std::uint16_t> oldMask = child.digitMask;
    std::string oldShort = child.shortName;
    freeSlots(child);
    noteShortName(child, -1);
    bool longName = false;
    std::uint32_t n = slotsNeeded(newName, longName);
    std::int64_t s = FindSlots(n);
    if (s < 0) {
        child.firstSlot = oldFirst;
        child.entrySlot = oldEntry;
        for (std::int32_t i = oldFirst >= 0 ? oldFirst : oldEntry; i >= 0 && i <= oldEntry; ++i)
            slotMap[static_cast<std::size_t>(i)] = 1;
        noteShortName(child, 1);
        return kDINoSpace;
    }
    child.firstSlot = longName ? static_cast<std::int32_t>(s) : -1;
    child.entrySlot = static_cast<std::int32_t>(s + n - 1);
    std::shared_ptr<std::uint16_t> mask;
    child.shortName = longName ? MakeShortName(newName, mask) : newName;
    // The old tail digit is given back only now, so the name just made differs from it.
    releaseDigit(oldShort, oldMask);
    child.digitMask = mask;
    noteShortName(child, 1);
    control->modified = true;
    return Result::Success;
}

// Removes the node from children, gives back its short name, digit and slots, and hands ownership
// to the caller. Returns nullptr when the node is not a child here.
std::unique_ptr<VeltoDIObject> VeltoFATTreeObject::detach(VeltoDIObject* node) {
    auto it = std::find_if(children.begin(), children.end(), [&](const auto& c) { return c.get() == node; });
    if (it == children.end()) return nullptr;
    std::unique_ptr<VeltoDIObject> owned = std::move(*it);
    children.erase(it);
    auto& fatNode = static_cast<VeltoFATDIObject&>(*owned);
    releaseShortName(fatNode);
    freeSlots(fatNode);
    return owned;
}

Result VeltoFATTreeObject::RemoveChild(VeltoDIObject* node, bool destroy) {
    std::unique_ptr<VeltoDIObject> owned = detach(node);
    if (!owned) return Result::Failed;
    // With destroy set, the node is deleted when owned goes out of scope.
    if (!destroy) owned.release();  // the caller holds the node now
    return Result::Success;
}

// Each child's Delete frees its chain and removes it from children. Stopping at the first failure
// keeps the loop from spinning on a child that stays; the final call then removes this folder with
// whatever children remain.
Result VeltoFATTreeObject::Delete() {
    if (!parent) return Result::Failed;
    // Last child first, so each removal is cheap.
    while (!children.empty()) {
        VeltoDIObject* last = children.back().get();
        if (last->Delete() != Result::Success) break;
    }
    return VeltoFATDIObject::Delete();
}

}  // namespace orv::diskimage
