// Reading directory records of an opened image into nodes.
#include <algorithm>

#include "isodoc/Iso9660.h"
#include "isodoc/IsoNames.h"
#include "isodoc/ResultCodes.h"
#include "isodoc/RockRidge.h"
#include "isodoc/VeltoISOControl.h"
#include "isodoc/VeltoISONode.h"

namespace orv::isodoc {
namespace {

// A file identifier as text: UCS-2 in the Joliet tree, bytes otherwise,
// ending at a NUL; a version suffix (";" and digits at the end) is dropped.
// Any other ";" belongs to the name ("report;v1.txt").
std::string decodeIdentifier(std::span<const std::uint8_t> id, bool joliet) {
    std::string name;
    if (joliet) {
        name = iso::Ucs2BeToUtf8(id);
    } else {
        name.assign(id.begin(), id.end());
    }
    if (auto nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
    auto semi = name.rfind(';');
    if (semi != std::string::npos && semi + 1 < name.size() &&
        std::all_of(name.begin() + semi + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        name.resize(semi);
    return name;
}

// A name no folder can hold as it is: empty, "." or "..", or with a "/" or
// NUL inside (it would name another path when extracted).
bool unusableName(const std::string& name) {
    return name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\0", 2)) != std::string::npos;
}

// Names from another tool's image may be empty, unusable or taken in the
// folder (versions of one ISO identifier, names that differ only in case,
// while names here compare without regard to case). Such a node is shown
// under a name of its own, "stem~N.ext", so that every later edit can tell
// it from its siblings. Unusable names are mended as the node is read;
// taken ones once the whole folder is read (see resolveTakenNames).
void mendUnusableName(const VeltoISONodeTree& folder, VeltoISONodeObject& node) {
    if (!unusableName(node.name)) return;
    const std::string wanted = node.name;
    std::string fixed;
    for (char c : wanted) fixed += (c == '/' || c == '\0') ? '_' : c;
    if (fixed.empty() || fixed == "." || fixed == "..") fixed = "unnamed";
    node.document->diagnostics.push_back("unusable name \"" + wanted + "\" in " + GetNodePath(&folder, false) +
                                         " shown as \"" + fixed + "\"");
    node.name = fixed;
}

// A name's hash as lookups compare names (case folded), without copying
// the common ASCII name.
std::uint64_t foldedHash(const std::string& name) {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&h](unsigned char c) { h = (h ^ c) * 1099511628211ull; };
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        for (char c : name) mix(static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    } else {
        for (char c : iso::FoldName(name)) mix(static_cast<unsigned char>(c));
    }
    return h;
}

// A folder that refers to one of its ancestors (or to a folder already
// read): not lost, its contents are shown where they were first met.
constexpr std::uint32_t kLoopRc = code(Result::AlreadyExists);

// "/A/B" of a folder that is being loaded (its parents are linked).
std::string treePath(const VeltoISONodeObject& n) {
    std::string path;
    for (const VeltoISONodeObject* p = &n; p && p->Parent(); p = p->Parent()) path.insert(0, "/" + p->name);
    return path;
}

// Notes an entry the folder lost: the diagnostics tell, and saves refuse.
void noteUnread(VeltoISONodeTree& folder, const std::string& entry, std::uint32_t rc) {
    folder.unreadEntries.push_back(entry);
    ++folder.document->unreadCount;
    folder.document->diagnostics.push_back(treePath(folder) + "/" + entry + ": could not be read: " + ErrorText(rc));
}

void collectUnread(const VeltoISONodeTree& dir, std::vector<std::string>& out) {
    for (const std::string& e : dir.unreadEntries) out.push_back(treePath(dir) + "/" + e);
    for (const auto& c : dir.Children())
        if (c->IsDirectory()) collectUnread(static_cast<const VeltoISONodeTree&>(*c), out);
}

iso::SectorReader sectorReader(VeltoISOControl* doc) {
    return [doc](std::uint32_t lba, std::uint8_t* sector) { return doc->ReadSectorsInto(lba, 1, sector) == 0; };
}

}  // namespace

std::uint32_t VeltoISONodeObject::LoadFromRecord(std::span<const std::uint8_t> record, int /*depth*/) {
    using namespace iso;
    if (record.size() < dr::kMinLength || record[dr::kLength] < dr::kMinLength) return code(Result::InvalidFileEntry);
    record = record.first(std::min<std::size_t>(record[dr::kLength], record.size()));
    ByteView v(record);
    bool mismatch = false;
    size = v.both32(dr::kDataLength, &mismatch);
    extentLba = v.both32(dr::kExtent, &mismatch);
    sectorCount = (size + 2047) / 2048;
    std::size_t idLen = std::min<std::size_t>(v.u8(dr::kFileIdLength), record.size() - dr::kFileId);
    auto id = record.subspan(dr::kFileId, idLen);

    bool haveRrName = false;
    if (document->rockRidgeInUse) {
        const std::size_t skip = document->suspSkip;
        iso::SectorReader read = sectorReader(document);
        iso::RockRidgeName rr = iso::ReadRockRidgeName(record, read, VeltoISOControl::kMaxContinuationAreas, skip);
        if (rr.found) {
            name = std::move(rr.name);  // whole: ";" is an ordinary character here
            haveRrName = true;
        }
        for (std::uint32_t block : rr.continuationBlocks) {
            AllocBlock* b = nullptr;
            if (document->allocator.AllocateAt(&b, block, 1, false) == 0) continuationBlocks.push_back(b);
        }
        iso::RockRidgeAttributes attrs =
            iso::ReadRockRidgeAttributes(record, read, VeltoISOControl::kMaxContinuationAreas, skip);
        if (attrs.hasMode) posixMode = attrs.mode;
    }
    if (!haveRrName) name = decodeIdentifier(id, document->jolietFlag && !document->rockRidgeInUse);

    if (!document->jolietFlag && document->interchangeLevel < 2) {
        std::size_t chars = iso::Utf8Length(name);
        if (chars >= 31) document->interchangeLevel = 2;
        else if (chars > 12) document->interchangeLevel = 1;
    }
    sourceFlags = 0;
    // The CD-XA entry opens the System Use area (after the padded identifier).
    const std::size_t su = dr::kFileId + idLen + (idLen % 2 == 0 ? 1 : 0);
    if (!IsDirectory() && record.size() >= su + 14 && record[su + 6] == 'X' && record[su + 7] == 'A' &&
        (record[su + 4] & 0x10))
        sourceFlags |= kSourceForm2;
    // On failure nothing stays claimed or counted: the caller just drops the node.
    auto undo = [this](std::uint32_t rc) {
        if (extentBlock) document->allocator.Free(extentBlock);
        extentBlock = nullptr;
        for (AllocBlock* b : continuationBlocks) document->allocator.Free(b);
        continuationBlocks.clear();
        return rc;
    };
    if (size == 0) {
        extentLba = 0;
        sectorCount = 0;
    } else if (document->allocator.AllocateAt(&extentBlock, extentLba, static_cast<std::uint32_t>(sectorCount), false) != 0) {
        return undo(code(Result::Failed));
    }
    if (std::uint32_t rc = document->AddUsedSectors(sectorCount)) return undo(rc);
    std::copy_n(record.begin() + dr::kRecordingDate, 6, recordDate.begin());
    fileFlags = record[dr::kFileFlags];
    NoteRecord(recordPosition, record);
    if (mismatch) document->diagnostics.push_back("both-byte-order fields disagree in the record of " + name);
    return 0;
}

std::uint32_t VeltoISONodeTree::LoadFromRecord(std::span<const std::uint8_t> record, int depth) {
    if (std::uint32_t rc = VeltoISONodeObject::LoadFromRecord(record, depth)) return rc;
    m_children.clear();
    // Directories are laid out anew when saved: their sectors are free.
    if (extentBlock) {
        document->allocator.Free(extentBlock);
        extentBlock = nullptr;
    }
    std::uint32_t rc = 0;
    std::span<const std::uint8_t> extent;
    // No extent, not even "." and "..": an empty folder, as other readers
    // show it. It gets the sector a saved folder needs.
    const bool noExtent = size == 0 && parent != nullptr;
    if (noExtent) {
        document->diagnostics.push_back("directory " + name + " has no extent: shown empty");
        rc = recomputeSize();
    } else if (depth > VeltoISOControl::kMaxDirectoryDepth) {
        document->diagnostics.push_back("directory nesting too deep at " + name);
        rc = code(Result::InvalidDirectory);
    } else if (std::uint64_t(extentLba) + sectorCount > document->imageSectors()) {
        document->diagnostics.push_back("directory " + name + " lies beyond the end of the image");
        rc = code(Result::ReadFailed);
    } else if (!document->enterDirectory(extentLba)) {
        document->diagnostics.push_back("directory loop at sector " + std::to_string(extentLba));
        rc = parent ? kLoopRc : code(Result::InvalidDirectory);
    } else {
        rc = document->ReadExtent(extentLba, static_cast<std::uint32_t>(sectorCount), depth, extent);
    }
    if (rc == 0 && !noExtent) {
        std::uint32_t start = extAttrLength;
        rc = loadChildren(extent, start, depth);
    }
    if (rc && parent != nullptr) {
        // Give back what this directory and its children took.
        ClearChildren();
        VeltoISONodeObject::Release();
    }
    return rc;
}

// The placeholder record of a relocated directory with the extent, size
// and directory flag of the directory it stands for (taken from that
// directory's "." record).
std::vector<std::uint8_t> VeltoISONodeTree::relocatedDirectoryRecord(std::span<const std::uint8_t> placeholder,
                                                                     std::uint32_t location) {
    std::vector<std::uint8_t> sector;
    if (location >= document->imageSectors() || document->ReadSectors(location, 1, sector)) return {};
    if (sector[0] < iso::dr::kMinLength) return {};
    std::vector<std::uint8_t> rec(placeholder.begin(), placeholder.end());
    std::copy_n(sector.begin() + iso::dr::kExtent, 16, rec.begin() + iso::dr::kExtent);
    rec[iso::dr::kFileFlags] |= iso::dr::kFlagDirectory;
    return rec;
}

std::uint32_t VeltoISONodeTree::loadChildren(std::span<const std::uint8_t> extent, std::uint32_t pos, int depth) {
    int seen = 0;
    while (pos < extent.size()) {
        std::uint32_t len = extent[pos];
        std::uint32_t sectorEnd = (pos / 2048 + 1) * 2048;
        if (len == 0) {
            pos = sectorEnd;
            continue;
        }
        // A record that runs past its sector is as broken as a short one.
        if (pos + len > sectorEnd || pos + len > extent.size()) {
            document->diagnostics.push_back("directory record crosses a sector end in " + name);
            noteUnread(*this, "(a damaged record at byte " + std::to_string(pos) + ")", code(Result::InvalidFileEntry));
            pos = sectorEnd;
            continue;
        }
        std::span<const std::uint8_t> record = extent.subspan(pos, len);
        const std::uint64_t recordPosition = std::uint64_t(extentLba) * 2048 + pos;
        pos += len;
        if (++seen <= 2 || len < iso::dr::kMinLength) continue;
        std::vector<std::uint8_t> moved;
        if (document->rockRidgeInUse) {
            // Deep trees relocated by Rock Ridge are shown where they belong.
            iso::Relocation rel = iso::ReadRelocation(record, sectorReader(document),
                                                      VeltoISOControl::kMaxContinuationAreas, document->suspSkip);
            if (rel.relocated) {
                ++document->relocationsSkipped;
                continue;
            }
            if (rel.childLink) {
                moved = relocatedDirectoryRecord(record, rel.childLocation);
                if (moved.empty()) {
                    std::size_t idLen = std::min<std::size_t>(record[iso::dr::kFileIdLength], len - iso::dr::kFileId);
                    noteUnread(*this, decodeIdentifier(record.subspan(iso::dr::kFileId, idLen), false),
                               code(Result::ReadFailed));
                    continue;
                }
                record = moved;
            }
        }
        std::unique_ptr<VeltoISONodeObject> child;
        if (record[iso::dr::kFileFlags] & iso::dr::kFlagDirectory) child = std::make_unique<VeltoISONodeTree>(document);
        else child = std::make_unique<VeltoISONodeFile>(document);
        // Linked to its parent while it loads, so a failure can be undone.
        child->parent = this;
        child->recordPosition = recordPosition;
        const std::uint32_t skippedBefore = document->relocationsSkipped;
        std::uint32_t rc = child->LoadFromRecord(record, depth + 1);
        child->parent = nullptr;
        // The root's relocation folder ("rr_moved") holds nothing of its
        // own once its folders are shown where they belong; like
        // libarchive, we leave it out, and a save makes it anew when needed.
        if (rc == 0 && depth == 0 && child->IsDirectory() && document->relocationsSkipped > skippedBefore &&
            static_cast<VeltoISONodeTree&>(*child).Children().empty()) {
            child->Release();
            continue;
        }
        // A file recorded in several sections is one file.
        if (rc == 0 && !child->IsDirectory() && (record[iso::dr::kFileFlags] & iso::dr::kFlagMultiExtent))
            pos = loadSections(static_cast<VeltoISONodeFile&>(*child), record, extent, pos);
        if (rc == 0) {
            mendUnusableName(*this, *child);
            rc = addChild(child, nullptr, true);
            if (rc) child->Release();
        }
        if (rc == code(Result::NoSpace)) return rc;
        if (rc && rc != kLoopRc) noteUnread(*this, child->name.empty() ? "(a damaged record)" : child->name, rc);
    }
    if (seen < 2) return code(Result::InvalidDirectory);
    resolveTakenNames();
    return 0;
}

// Entries whose name an earlier entry of the folder has get "stem~N.ext".
// Found by sorting name hashes, so that reading a large folder needs no
// name index.
void VeltoISONodeTree::resolveTakenNames() {
    const std::size_t n = m_children.size();
    if (n < 2) return;
    std::vector<std::pair<std::uint64_t, std::size_t>> keys(n);
    for (std::size_t i = 0; i < n; ++i) keys[i] = {foldedHash(m_children[i]->name), i};
    std::sort(keys.begin(), keys.end());
    std::vector<std::size_t> taken;
    for (std::size_t g = 0; g < n;) {
        std::size_t end = g + 1;
        while (end < n && keys[end].first == keys[g].first) ++end;
        for (std::size_t j = g + 1; j < end; ++j) {
            for (std::size_t k = g; k < j; ++k) {
                if (iso::NamesEqualNoCase(m_children[keys[k].second]->name, m_children[keys[j].second]->name)) {
                    taken.push_back(keys[j].second);
                    break;
                }
            }
        }
        g = end;
    }
    std::sort(taken.begin(), taken.end());
    for (std::size_t i : taken) {
        VeltoISONodeObject& node = *m_children[i];
        const std::string wanted = node.name;
        std::size_t dot = node.IsDirectory() ? std::string::npos : wanted.rfind('.');
        if (dot == 0) dot = std::string::npos;  // ".profile" has no extension
        const std::string stem = wanted.substr(0, dot);
        const std::string ext = dot == std::string::npos ? std::string() : wanted.substr(dot);
        for (std::uint32_t k = 1;; ++k) {
            std::string candidate = stem + "~" + std::to_string(k) + ext;
            if (FindChild(candidate)) continue;
            // Read as it is, not an edit: the folder keeps its state.
            const std::uint32_t flags = sourceFlags;
            if (RenameChild(&node, candidate) != 0) break;
            sourceFlags = flags;
            document->diagnostics.push_back("name \"" + wanted + "\" taken in " + GetNodePath(this, false) +
                                            ": shown as \"" + candidate + "\"");
            break;
        }
    }
}

std::vector<std::string> VeltoISOControl::UnreadEntries() const {
    std::vector<std::string> out;
    if (unreadCount && root) collectUnread(*root, out);
    return out;
}

}  // namespace orv::isodoc
