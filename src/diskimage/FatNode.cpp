// The parts shared by every FAT node, and file nodes.
#include <algorithm>
#include <cstring>

#include "diskimage/FatLayout.h"
#include "diskimage/FatNames.h"
#include "diskimage/VeltoFATControl.h"
#include "diskimage/VeltoFATObjects.h"
#include "platform/HostDir.h"
#include "platform/HostFolder.h"

namespace orv::diskimage {

using namespace fat;

namespace {

constexpr std::uint64_t kMaxLocalFile = 0xFFFFFFFFull;  // 4 GiB - 1
constexpr std::size_t kMaxNameChars = 200;
constexpr std::uint32_t kExtractClusters = 64;

// Lower-case bits of DIR_NTRes for a name that differs from its 8.3 form only by case.
std::uint8_t caseBits(const std::string& name, const std::string& shortName) {
    // Returns 0 when the names are equal or differ by more than case, since the bits can only
    // express a case-only difference. For example, "readme.TXT" against "README.TXT" sets only
    // NTRES_LOWER_BASE.
    if (name == shortName || !SameNameNoCase(name, shortName)) return 0;
    // The base is the text before the first dot (the whole string if there is none), and the
    // extension is the text after it, or empty.
    auto part = [](const std::string& s, bool ext) {
        auto dot = s.find('.');
        return ext ? (dot == std::string::npos ? std::string() : s.substr(dot + 1)) : s.substr(0, dot);
    };
    // Only ASCII A to Z count as upper case. An empty part counts as all lower, so a name without
    // a dot also gets NTRES_LOWER_EXT.
    auto allLower = [](const std::string& s) {
        return std::none_of(s.begin(), s.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    };
    std::uint8_t bits = 0;
    if (allLower(part(name, false))) bits |= NTRES_LOWER_BASE;
    if (allLower(part(name, true))) bits |= NTRES_LOWER_EXT;
    return bits;
}

// Only ASCII A to Z are changed; UTF-8 bytes and other characters pass through unchanged.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The name as an NT-era reader shows an 8.3 entry with case bits.
std::string applyCaseBits(const std::string& shortName, std::uint8_t ntRes) {
    // Splits at the first dot and lowers each part its bit asks for. For example, "README.TXT"
    // with only NTRES_LOWER_BASE gives "readme.TXT". Without a dot only the base is returned, so
    // the extension bit has no effect.
    auto dot = shortName.find('.');
    std::string base = shortName.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : shortName.substr(dot + 1);
    if (ntRes & NTRES_LOWER_BASE) base = lowerAscii(base);
    if (ntRes & NTRES_LOWER_EXT) ext = lowerAscii(ext);
    return dot == std::string::npos ? base : base + "." + ext;
}

// At most kMaxNameChars characters (never splitting a UTF-8 sequence), cut at the first ";".
std::string normalizedName(const std::string& text) {
    // Everything from the first ";" is dropped before counting, so "a.txt;1" becomes "a.txt".
    std::string s = text.substr(0, text.find(';'));
    std::size_t chars = 0, i = 0;
    for (; i < s.size(); ++i) {
        // Continuation bytes (10xxxxxx) are not counted. The cut at i therefore always falls on a
        // lead byte or the end.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        // When the lead byte of the 201st character is reached, i stops there, so exactly
        // kMaxNameChars characters are kept.
        if (chars++ == kMaxNameChars) break;
    }
    return s.substr(0, i);
}

// A lone "/" is kept so the root path never becomes empty; "a/b//" becomes "a/b".
std::string stripTrailingSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Files are written under such a name and renamed into place once
// complete, so a failed or interrupted copy never leaves a truncated file
// under the real name.
constexpr const char* kPartPrefix = ".orvanta-part-";

}  // namespace

// A '/' would act as a separator and a NUL would cut the host path, so both become '_'. "", "."
// and ".." get a leading "_", so ".." becomes "_..". Any change goes to the diagnostics, with NUL
// shown as '?' so the message text is not cut.
std::string SafeLeafName(const std::string& name, VeltoDIControl& control) {
    std::string safe = name;
    for (char& c : safe)
        if (c == '/' || c == '\0') c = '_';
    if (safe.empty() || safe == "." || safe == "..") safe = "_" + safe;
    if (safe != name) {
        std::string shown = name;
        std::replace(shown.begin(), shown.end(), '\0', '?');
        control.diagnostics.push_back("unsafe name '" + shown + "' extracted as '" + safe + "'");
    }
    return safe;
}

// The name is shortened only when it is longer than the host allows and the node has a parent. The
// node's 1-based position among its siblings is passed as the distinguishing text, and the lambda
// lets ShortenHostName reject a candidate that already names a sibling.
std::string LocalLeafName(const VeltoDIObject& node) {
    std::string safe = SafeLeafName(node.name, *node.control);
    if (safe.size() <= platform::kMaxHostNameBytes || !node.parent) return safe;
    // The node's place among its siblings makes the short name its own.
    const auto& siblings = node.parent->children;
    std::size_t index = 0;
    while (index < siblings.size() && siblings[index].get() != &node) ++index;
    std::string shortened = platform::ShortenHostName(safe, std::to_string(index + 1), [&](const std::string& c) {
        return node.parent->FindChild(c) != nullptr;
    });
    node.control->diagnostics.push_back("long name '" + safe + "' extracted as '" + shortened + "'");
    return shortened;
}

// A plain Failed is left out because Extract on a folder stops at once on it. Other codes, such as
// a bad cluster or a failed read, are logged and the rest of the tree is still extracted.
bool IsExtractFailureOfItem(Result r) { return r != Result::Success && r != Result::Failed; }

// Depth-first over the subtree. Only nodes added from the local disk free their chain here,
// because their clusters were reserved when they were loaded. Every node's startCluster is zeroed,
// whether or not a chain was freed.
void ReleaseUnplaced(VeltoFATDIObject& node) {
    for (auto& c : node.children) ReleaseUnplaced(static_cast<VeltoFATDIObject&>(*c));
    if (node.startCluster != 0 && node.AddedFromDisk())
        node.fat().allocator->FreeChain(static_cast<std::uint32_t>(node.startCluster));
    node.startCluster = 0;
}

VeltoFATDIObject::VeltoFATDIObject(VeltoFATControl* control, VeltoDIObject* parent)
    : VeltoDIObject(control, parent) {}

// The constructor only accepts a VeltoFATControl, so the unchecked cast matches the pointer stored
// in the base class.
VeltoFATControl& VeltoFATDIObject::fat() const { return *static_cast<VeltoFATControl*>(control); }

// This is an unchecked cast, so the parent must be a VeltoFATTreeObject.
VeltoFATTreeObject* VeltoFATDIObject::parentTree() const { return static_cast<VeltoFATTreeObject*>(parent); }

// Returns 0 when the node has no slot yet, and 1 when it has only a short entry. Otherwise it
// counts from the first long-name part through the short entry, so firstSlot 4 and entrySlot 6
// give 3.
std::uint32_t VeltoFATDIObject::SlotsHeld() const {
    if (entrySlot < 0) return 0;
    return firstSlot < 0 ? 1 : static_cast<std::uint32_t>(entrySlot - firstSlot + 1);
}

Result VeltoFATDIObject::LoadFromEntry(const std::uint8_t* raw, const std::string* longName) {
    std::memcpy(entry.data(), raw, entry.size());
    shortName = ShortNameText(entry.data());
    // The long name is used when the directory read supplied one; otherwise the 8.3 name is shown
    // with the case bits applied.
    name = longName ? *longName : applyCaseBits(shortName, entry[DIR_NTRes]);
    std::uint8_t attr = entry[DIR_Attr];
    attributes = 0;
    if (attr & ATTR_HIDDEN) attributes |= kDIHidden;
    if (attr & ATTR_DIRECTORY) attributes |= kDIDirectory;
    if (attr & ATTR_READ_ONLY) attributes |= kDIReadOnly;
    if (attr & ATTR_SYSTEM) attributes |= kDISystem;
    // Only the low 16-bit cluster field is read, and BuildEntries likewise writes only that field.
    startCluster = le16(entry, DIR_FstClusLO);
    size = le32(entry, DIR_FileSize);
    time = TimeFromDos(le16(entry, DIR_WrtTime), le16(entry, DIR_WrtDate));
    refreshTexts();
    // Files claim their chain while the image is read, so loops and shared clusters are refused.
    if (kind == DINodeKind::File && startCluster != 0 && fat().Loading())
        return fat().ClaimChain(static_cast<std::uint32_t>(startCluster), nullptr);
    return Result::Success;
}

Result VeltoFATDIObject::LoadFromPath(const std::string& localPath) {
    // An empty path is Failed rather than kDINotFound.
    if (localPath.empty()) return Result::Failed;
    // Trailing slashes are removed so that neither sourcePath nor the base name taken from it ends
    // in "/".
    std::string path = stripTrailingSlashes(localPath);
    platform::HostDirEntry st;
    if (!platform::StatHostPath(path, st)) return kDINotFound;
    bool isDir = platform::HostIsDirectory(path);
    std::uint64_t length = isDir ? 0 : platform::HostFileSize(path);
    // HostFileSize answering UINT64_MAX is treated as the path having gone away.
    if (length == UINT64_MAX) return kDINotFound;
    if (length > kMaxLocalFile) return kDIFileTooLarge;
    // The attributes start from kDIAddedFromDisk alone, so no hidden, read-only or system state is
    // taken from the host.
    attributes = kDIAddedFromDisk;
    name = platform::HostBaseName(path);
    sourcePath = path;
    time = platform::UtcFromUnix(st.mtime);
    // A node from disk has no raw entry; BuildEntries builds one from the fields when the image is
    // saved.
    entry.fill(0);
    refreshTexts();
    if (!isDir) {
        size = length;
        startCluster = 0;
        // Clusters are reserved now, so a full image shows up as kDINoSpace while adding rather
        // than while saving. A zero-length file gets no clusters.
        if (length != 0) {
            std::int64_t first = fat().allocator->AllocateBytes(length);
            if (first < 0) return kDINoSpace;
            startCluster = static_cast<std::uint64_t>(first);
        }
    } else {
        size = 0;
        attributes |= kDIDirectory;
        startCluster = 0;
    }
    control->modified = true;
    return Result::Success;
}

// The root cannot be deleted. The chain is freed before RemoveChild, because that call destroys
// this node and nothing of it may be touched afterwards.
Result VeltoFATDIObject::Delete() {
    if (!parent) return Result::Failed;
    VeltoFATControl& doc = fat();
    if (startCluster != 0) doc.allocator->FreeChain(static_cast<std::uint32_t>(startCluster));
    startCluster = 0;
    doc.modified = true;
    return parentTree()->RemoveChild(this, true);  // destroys this node
}

// An empty name leaves the node unchanged and a leading "." is refused. Slots and the short name
// are not touched here; RenameWithSlots handles those.
Result VeltoFATDIObject::Rename(const std::string& newName) {
    if (newName.empty()) return Result::Success;
    if (newName[0] == '.') return Result::Failed;
    name = normalizedName(newName);
    refreshTexts();
    control->modified = true;
    return Result::Success;
}

Result VeltoFATDIObject::RenameWithSlots(const std::string& newName) {
    if (!parent) return Result::Failed;
    if (newName.empty()) return Result::Success;
    if (newName[0] == '.') return Result::Failed;
    // The clash check and the new slots use the normalized text, which is the name that will
    // actually be stored.
    std::string wanted = normalizedName(newName);
    VeltoDIObject* same = parent->FindChild(wanted);
    if (same && same != this) return Result::Failed;  // two children of one name
    // Reslotting comes before the name changes, so when there is no room the node keeps its old
    // name, slots and short name.
    Result r = parentTree()->ReslotForName(*this, wanted);
    if (r != Result::Success) return r;
    return VeltoFATDIObject::Rename(wanted);
}

// Fills list in disk order: long-name parts with the highest ordinal first, then the short entry
// last. Long parts are built only when withLongName is set and the node holds long-name slots
// (firstSlot not -1).
void VeltoFATDIObject::BuildEntries(std::vector<FatEntry>& list, bool withLongName) const {
    list.clear();
    FatEntry e{};
    // Falls back to the name when no short name has been assigned yet.
    ShortName packed = PackShortName(shortName.empty() ? name : shortName);
    std::memcpy(e.data(), packed.data(), packed.size());
    std::uint8_t attr = IsDirectory() ? ATTR_DIRECTORY : ATTR_ARCHIVE;
    if (attributes & kDIHidden) attr |= ATTR_HIDDEN;
    if (attributes & kDIReadOnly) attr |= ATTR_READ_ONLY;
    if (attributes & kDISystem) attr |= ATTR_SYSTEM;
    e[DIR_Attr] = attr;
    bool longEntries = withLongName && firstSlot != -1;
    // Case bits are written only without long slots, because a long name carries its own case.
    if (firstSlot == -1) e[DIR_NTRes] = caseBits(name, shortName.empty() ? name : shortName);
    std::uint16_t dosTime, dosDate;
    // Creation, access and write fields all take the node's one time. If DosTimeDate fails, all of
    // them stay zero.
    if (DosTimeDate(time, dosTime, dosDate)) {
        put16(e, DIR_CrtTime, dosTime);
        put16(e, DIR_CrtDate, dosDate);
        put16(e, DIR_LstAccDate, dosDate);
        put16(e, DIR_WrtTime, dosTime);
        put16(e, DIR_WrtDate, dosDate);
    }
    put16(e, DIR_FstClusLO, static_cast<std::uint16_t>(startCluster));
    // Only the low 16 bits of the cluster are stored, and a folder always records size 0.
    put32(e, DIR_FileSize, IsDirectory() ? 0 : static_cast<std::uint32_t>(size));
    if (longEntries) {
        std::u16string u = Utf16FromUtf8(name);
        // The number of parts is the UTF-16 length divided by the part size, rounded up. With 13
        // characters a part (the size of kCharAt), a 20-unit name needs 2 parts.
        std::size_t parts = (u.size() + kLongNameChars - 1) / kLongNameChars;
        // Each part carries the checksum of the packed short name. LongNameState drops any part
        // whose checksum differs from the first one read.
        std::uint8_t sum = LongNameChecksum(packed);
        // These are the positions within one long entry where the part's 13 UTF-16 characters go.
        static constexpr std::size_t kCharAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        // Counting down puts the part holding the end of the name first, with the last-entry flag.
        // Ordinal 1 ends up directly before the short entry.
        for (std::size_t k = parts; k >= 1; --k) {
            FatEntry l{};
            l[LDIR_Ord] = static_cast<std::uint8_t>(k | (k == parts ? kLastLongEntry : 0));
            l[LDIR_Attr] = ATTR_LONG_NAME;
            l[LDIR_Chksum] = sum;
            for (std::size_t i = 0; i < kLongNameChars; ++i) {
                std::size_t at = (k - 1) * kLongNameChars + i;
                // After the name comes one 0x0000, then 0xFFFF padding. For a 20-unit name, part 2
                // holds units 13 to 19, a 0x0000 at unit 20, and 0xFFFF for the rest. A name that
                // exactly fills its parts gets no terminator.
                std::uint16_t ch = at < u.size() ? u[at] : at == u.size() ? 0x0000 : 0xFFFF;
                put16(l, kCharAt[i], ch);
            }
            list.push_back(l);
        }
    }
    list.push_back(e);
}

VeltoFATFileObject::VeltoFATFileObject(VeltoFATControl* control, VeltoDIObject* parent)
    : VeltoFATDIObject(control, parent) {
    // Setting the kind here is what makes LoadFromEntry claim the chain for files.
    kind = DINodeKind::File;
}

Result VeltoFATFileObject::Write(VeltoDIOuputControl& out) {
    out.Notify(*this);
    // Only files added from the local disk have bytes to copy; other files are just reported to
    // out.
    if (!AddedFromDisk()) return Result::Success;
    auto src = platform::OpenHostFile(sourcePath, "rb");
    if (!src) return Result::Success;  // the reserved clusters keep whatever they held
    // The length is taken again now, because the host file may have changed size since it was
    // added; it is capped at kMaxLocalFile.
    std::uint64_t length = std::min<std::uint64_t>(src->length(), kMaxLocalFile);
    VeltoFATControl& doc = fat();
    VeltoFATMemMgr& alloc = *doc.allocator;
    const std::uint32_t cb = doc.clusterBytes;
    // Clusters needed, rounded up: 5000 bytes with 2048-byte clusters needs 3.
    std::uint64_t needed = (length + cb - 1) / cb;
    if (length == 0) {
        // The file was emptied since it was added: it keeps no clusters.
        if (startCluster) alloc.FreeChain(static_cast<std::uint32_t>(startCluster));
        startCluster = 0;
        size = 0;
        return Result::Success;
    }
    std::vector<std::uint32_t> chain;
    // A file that was empty when added but has content now gets its clusters here.
    if (startCluster == 0) {
        std::int64_t first = alloc.AllocateBytes(length);
        if (first < 0) return Result::Success;  // no room: the file stays empty
        startCluster = static_cast<std::uint64_t>(first);
    }
    // If the chain cannot be listed, nothing is copied and size keeps its earlier value.
    if (doc.ChainClusters(static_cast<std::uint32_t>(startCluster), chain) != Result::Success) return Result::Success;
    // If the file grew, the chain is extended to the needed length and listed again. If appending
    // fails, the copy fills the chain there is and size records only what fit.
    if (chain.size() < needed &&
        alloc.AppendClusters(static_cast<std::uint32_t>(startCluster), (needed - chain.size()) * cb) >= 0)
        doc.ChainClusters(static_cast<std::uint32_t>(startCluster), chain);
    // Runs of consecutive clusters move in one read and one write (up to
    // 1 MiB); a chain is mostly one run.
    const std::size_t runLimit = std::max<std::size_t>(1, (std::size_t{1} << 20) / cb);
    // The buffer holds one run, and never more than the whole chain.
    std::vector<std::uint8_t> buf(std::min<std::size_t>(runLimit, chain.size()) * cb);
    std::uint64_t written = 0;
    for (std::size_t i = 0; i < chain.size() && written < length;) {
        std::size_t run = 1;
        while (run < runLimit && i + run < chain.size() && chain[i + run] == chain[i] + run) ++run;
        const std::uint64_t room = std::uint64_t(run) * cb;
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(room, length - written));
        const std::size_t got = src->read(buf.data(), piece);
        // A read of zero bytes ends the copy; the chain is trimmed below to what was written.
        if (got == 0) break;
        // Whole clusters are written: the tail of the last is zeros.
        const std::size_t clusters = (got + cb - 1) / cb;
        // With 5000 bytes read and 2048-byte clusters, 3 clusters are written and 1144 bytes of
        // zeros are added at the end.
        std::fill(buf.begin() + static_cast<std::ptrdiff_t>(got),
                  buf.begin() + static_cast<std::ptrdiff_t>(clusters * cb), 0);
        out.WriteAt(buf.data(), doc.ClusterOffset(chain[i]), clusters * cb);
        out.Progress(got);
        written += got;
        i += run;
        // A short read means the host file ended early, so only what arrived is kept.
        if (got < piece) break;
    }
    // The entry records what was copied and the chain holds exactly that.
    std::uint64_t keep = (written + cb - 1) / cb;
    if (keep == 0) {
        alloc.FreeChain(static_cast<std::uint32_t>(startCluster));
        startCluster = 0;
    } else if (keep < chain.size()) {
        alloc.TruncateChain(static_cast<std::uint32_t>(startCluster), static_cast<std::uint32_t>(keep));
    }
    size = written;
    return Result::Success;
}

// Used when extracting a node added from disk: it copies the host file in 128 KiB blocks. The loop
// ends at the first read that returns 0, and a short write is a failure.
static Result copyLocalFile(const std::string& from, platform::HostFile& dst) {
    auto src = platform::OpenHostFile(from, "rb");
    if (!src) return Result::Failed;
    std::vector<std::uint8_t> buf(128 * 1024);
    for (;;) {
        std::size_t got = src->read(buf.data(), buf.size());
        if (got == 0) break;
        if (dst.write(buf.data(), got) != got) return Result::Failed;
    }
    return Result::Success;
}

// The file's bytes along its chain, 64 clusters a piece. A chain that
// breaks or an image that ends early is a failure of this file alone.
Result VeltoFATFileObject::copyClusters(platform::HostFile& dst, DIExtractCallback callback, void* arg) {
    VeltoFATControl& doc = fat();
    const std::uint32_t cb = doc.clusterBytes;
    std::vector<std::uint32_t> chain;
    // A size-0 file walks no chain, so the loop below writes nothing and the output file stays
    // empty.
    if (size > 0) {
        std::uint32_t clusters = static_cast<std::uint32_t>((size + cb - 1) / cb);
        Result r = doc.ChainClusters(static_cast<std::uint32_t>(startCluster), chain, clusters);
        // A Failed from the chain walk becomes kDIBadCluster. That makes it count as a failure of
        // this item, so a folder extraction carries on past it.
        if (r != Result::Success) return r == Result::Failed ? kDIBadCluster : r;
        // A chain too short for the recorded size ends with kDIChainEnded rather than writing a
        // short file.
        if (chain.size() < clusters) return kDIChainEnded;
    }
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(cb) * kExtractClusters);
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < chain.size(); i += kExtractClusters) {
        std::size_t fill = 0;
        // Collects up to kExtractClusters clusters and stops once size bytes are gathered, so the
        // last cluster is read only in part. A size of 5000 with 2048-byte clusters reads 2048,
        // 2048, then 904.
        for (std::size_t k = i; k < chain.size() && k < i + kExtractClusters && done + fill < size; ++k) {
            std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(cb, size - done - fill));
            if (doc.rawFile->ReadAt(doc.ClusterOffset(chain[k]), buf.data() + fill, piece) != piece)
                return Result::ReadFailed;
            fill += piece;
        }
        if (dst.write(buf.data(), fill) != fill) return Result::Failed;
        done += fill;
        // The callback gets the running total of bytes written so far.
        if (callback) callback(arg, this, done);
    }
    return Result::Success;
}

// The copy goes to a temporary file in the folder, which is renamed onto the leaf only after
// everything succeeded. An existing file is therefore replaced only by a complete copy.
Result VeltoFATFileObject::Extract(const std::string& folder, bool overwrite, DIExtractCallback callback,
                                   void* arg) {
    if (callback) callback(arg, this, 0);
    const std::string leaf = LocalLeafName(*this);
    auto dir = platform::HostFolder::Open(folder);
    if (!dir) return Result::Failed;
    // Whatever is there is looked at, never followed: a link is replaced as an entry.
    const platform::HostEntryKind kind = dir->kindOf(leaf);
    // A folder with the same name is never replaced by a file.
    if (kind == platform::HostEntryKind::Folder) return Result::Failed;
    const bool replace = kind != platform::HostEntryKind::None;
    // When overwriting is not allowed, an existing entry is left alone and the result is still
    // Success.
    if (replace && !overwrite) return Result::Success;
    if (AddedFromDisk()) {
        // copyLocalFile reports no progress, so for a disk-added file the callback jumps straight
        // to the full size.
        if (callback) callback(arg, this, size);
        // When the existing entry is the source file itself, nothing is copied.
        if (replace && dir->isSameFile(leaf, sourcePath)) return Result::Success;
    }
    std::string part;
    auto dst = dir->createTempFile(kPartPrefix, part);
    if (!dst) return Result::Failed;
    Result r = AddedFromDisk() ? copyLocalFile(sourcePath, *dst) : copyClusters(*dst, callback, arg);
    // A failed close counts only when nothing failed before it, so the first error is the one
    // returned.
    if (!dst->close() && r == Result::Success) r = Result::Failed;
    if (r == Result::Success && !dir->renameEntry(part, leaf, replace)) r = Result::Failed;
    if (r == Result::Success) return r;
    // On any failure the temporary file is removed, and only failures of the item itself are
    // logged with the node's path.
    dir->removeFile(part);
    if (IsExtractFailureOfItem(r)) control->diagnostics.push_back(nodePathForDiagnostics() + ": " + ErrorText(r));
    return r;
}

// Returns the node path with every backslash turned into "/".
std::string VeltoFATDIObject::nodePathForDiagnostics() const {
    std::string p = GetNodePath(false);
    for (char& c : p)
        if (c == '\\') c = '/';
    return p;
}

}  // namespace orv::diskimage
