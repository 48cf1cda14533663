// Directories: placed before their contents, written once every extent is known.
#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "isodoc/Iso9660.h"
#include "isodoc/IsoNames.h"
#include "isodoc/ResultCodes.h"
#include "writer/Identifiers.h"
#include "writer/RockRidgeWriter.h"
#include "writer/VeltoOuputControl.h"

namespace orv::writer {

using isodoc::VeltoISONodeObject;
using isodoc::VeltoISONodeTree;

namespace {

constexpr std::uint32_t kEmptyName = 22;
constexpr std::uint32_t kBrokenLayout = 23;

// Where the next record goes: a record never ends on or crosses a sector
// end; it then starts the next sector.
std::size_t placeRecord(std::size_t& offset, std::size_t length) {
    std::size_t sectorEnd = (offset / 2048 + 1) * 2048;
    if (offset + length >= sectorEnd) offset = sectorEnd;
    std::size_t at = offset;
    offset += length;
    return at;
}

std::size_t bufferBytes(std::size_t offset) { return (offset + 2047) / 2048 * 2048; }

std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

// Sorts the children in the order of their primary identifiers; the tree
// keeps that order.
void sortChildren(VeltoISONodeTree& d, DirectoryPlan& plan) {
    auto& kids = d.MutableChildren();
    std::vector<std::size_t> order(kids.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return IsoIdentifierLess(plan.isoIds[a], plan.isoIds[b]);
    });
    std::vector<std::unique_ptr<VeltoISONodeObject>> sorted;
    std::vector<std::string> iso, joliet;
    for (std::size_t i : order) {
        sorted.push_back(std::move(kids[i]));
        iso.push_back(std::move(plan.isoIds[i]));
        joliet.push_back(std::move(plan.jolietIds[i]));
    }
    kids = std::move(sorted);
    plan.isoIds = std::move(iso);
    plan.jolietIds = std::move(joliet);
}

Bytes xaFor(const VeltoISONodeObject& n) {
    return n.xaKind ? XaEntry(n.IsDirectory(), n.xaKind, 0) : Bytes();
}

// What a child's primary record stands for.
enum class Role {
    Plain,
    Placeholder,  // where a relocated folder belongs: a file record with CL
    Moved,        // a relocated folder in the relocation folder: marked RE
};

// Deepest primary-tree level a folder may lie at (the root at 0): eight
// levels in all.
constexpr int kMaxPrimaryDepth = 7;
// The relocation folder sits in the root, so what it holds starts at this depth.
constexpr int kMovedDepth = 2;

std::vector<Bytes> roleEntries(Role role, std::uint32_t location) {
    if (role == Role::Placeholder) return {ClEntry(location)};
    if (role == Role::Moved) return {ReEntry()};
    return {};
}

std::size_t isoRecordSize(VeltoOuputControl& out, const VeltoISONodeObject& n, const std::string& id,
                          Role role = Role::Plain) {
    std::size_t xa = n.xaKind ? 14 : 0;
    std::size_t base = RecordLength(id.size(), xa);
    if (!out.rockRidge) return base;
    return base + RockRidgeRecordSize(RockRidgeEntries(out, n, RecordKind::Entry, false, roleEntries(role, 0)), base);
}

std::size_t jolietRecordSize(const std::string& name) {
    return RecordLength(iso::Utf8ToUtf16Be(name).size(), 0);
}

// One record of a primary directory, in the order they are laid.
struct PrimaryEntry {
    VeltoISONodeObject* node;
    const std::string* id;
    Role role;
    std::size_t child;  // index among the folder's own children; npos for the others
};

// The folder's own children and those of the primary tree only, merged in
// identifier order.
std::vector<PrimaryEntry> primaryOrder(const VeltoOuputControl& out, VeltoISONodeTree& d, const DirectoryPlan& plan) {
    std::vector<PrimaryEntry> order;
    const auto& kids = d.Children();
    order.reserve(kids.size() + plan.movedIn.size());
    auto own = [&](std::size_t i) {
        VeltoISONodeObject* c = kids[i].get();
        Role role = Role::Plain;
        if (c->IsDirectory() && out.plans.at(c).relocated) role = Role::Placeholder;
        order.push_back({c, &plan.isoIds[i], role, i});
    };
    std::size_t i = 0;
    for (std::size_t m = 0; m < plan.movedIn.size(); ++m) {
        while (i < kids.size() && !IsoIdentifierLess(plan.movedIds[m], plan.isoIds[i])) own(i++);
        VeltoISONodeTree* moved = plan.movedIn[m];
        order.push_back({moved, &plan.movedIds[m], out.plans.at(moved).relocated ? Role::Moved : Role::Plain,
                         std::string::npos});
    }
    while (i < kids.size()) own(i++);
    return order;
}

// The relocated folders in the order of their new identifiers.
void nameMovedIn(VeltoOuputControl& out, DirectoryPlan& plan) {
    if (plan.movedIn.empty()) return;
    std::unordered_set<std::string> used(plan.isoIds.begin(), plan.isoIds.end());
    std::vector<const VeltoISONodeObject*> nodes(plan.movedIn.begin(), plan.movedIn.end());
    for (VeltoISONodeTree* m : plan.movedIn)
        if (m->parent) m->parent->EnsureShortNames();
    std::vector<std::string> ids =
        IsoIdentifiers(nodes, out.nameLevel, MaxIsoIdentifier(out.nameLevel, false, out.rockRidge), used);
    std::vector<std::size_t> order(ids.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return IsoIdentifierLess(ids[a], ids[b]); });
    plan.movedIds.clear();
    std::vector<VeltoISONodeTree*> moved;
    for (std::size_t k : order) {
        moved.push_back(plan.movedIn[k]);
        plan.movedIds.push_back(std::move(ids[k]));
    }
    plan.movedIn = std::move(moved);
}

// Primary-tree depths; with Rock Ridge, a folder that would lie deeper
// than strict readers go moves to the relocation folder, and what it holds
// counts from there.
void findRelocations(VeltoOuputControl& out, VeltoISONodeTree& d, int depth, std::vector<VeltoISONodeTree*>& moved) {
    out.plans[&d].depth = depth;
    for (const auto& c : d.Children()) {
        if (!c->IsDirectory()) continue;
        auto& sub = static_cast<VeltoISONodeTree&>(*c);
        int subDepth = depth + 1;
        if (out.rockRidge && subDepth > kMaxPrimaryDepth) {
            out.plans[&sub].relocated = true;
            moved.push_back(&sub);
            subDepth = kMovedDepth;
        }
        findRelocations(out, sub, subDepth, moved);
    }
}

// The root's "rr_moved" folder takes the relocated folders, as other
// mastering tools do; without one, a folder of that name is made for the
// primary tree only.
void planRelocation(VeltoOuputControl& out, VeltoISONodeTree& root) {
    std::vector<VeltoISONodeTree*> moved;
    findRelocations(out, root, 0, moved);
    if (moved.empty()) return;
    static const std::string kName = "rr_moved";
    auto taken = [&](const std::string& name) {
        for (const auto& c : root.Children())
            if (c->name == name) return c.get();
        return static_cast<VeltoISONodeObject*>(nullptr);
    };
    VeltoISONodeObject* existing = taken(kName);
    if (existing && existing->IsDirectory()) {
        out.relocationDir = static_cast<VeltoISONodeTree*>(existing);
    } else {
        std::string name = kName;
        for (int n = 2; taken(name); ++n) name = kName + "_" + std::to_string(n);
        out.ownRelocationDir = std::make_unique<VeltoISONodeTree>(&out.document);
        VeltoISONodeTree& own = *out.ownRelocationDir;
        own.name = name;
        own.shortName = "RR_MOVED";
        own.recordDate = root.recordDate;
        own.posixMode = 040555;
        own.xaKind = root.xaKind;
        out.relocationDir = &own;
        DirectoryPlan& ownPlan = out.plans[&own];
        ownPlan.depth = 1;
        ownPlan.primaryOnly = true;
        out.plans[&root].movedIn.push_back(&own);
    }
    out.plans[out.relocationDir].movedIn = std::move(moved);
}

// The entries a relocated folder's ".." record carries besides its parent's own.
std::vector<Bytes> dotDotEntries(std::uint32_t realParent) { return {PlEntry(realParent)}; }

std::size_t relocatedDotDotLength(VeltoOuputControl& out) {
    const VeltoISONodeTree& r = *out.relocationDir;
    std::size_t base = 34 + (r.xaKind ? 14 : 0);
    return base + RockRidgeRecordSize(RockRidgeEntries(out, r, RecordKind::Dot, false, dotDotEntries(0)), base);
}

std::uint32_t layOut(VeltoOuputControl& out, VeltoISONodeTree& d, const DirectoryPlan* parent) {
    const bool root = parent == nullptr;
    if (!root && d.name.empty()) return kEmptyName;
    DirectoryPlan& plan = out.plans[&d];
    d.EnsureShortNames();
    plan.isoIds = IsoIdentifiers(d.Children(), out.nameLevel, MaxIsoIdentifier(out.nameLevel, false, out.rockRidge));
    plan.jolietIds = JolietNames(d.Children());
    sortChildren(d, plan);
    nameMovedIn(out, plan);

    std::size_t dotSu = d.xaKind ? 14 : 0;
    if (out.rockRidge)
        dotSu += RockRidgeRecordSize(RockRidgeEntries(out, d, RecordKind::Dot, root), 34 + dotSu);
    plan.dotLength = 34 + dotSu;
    if (plan.relocated) plan.dotDotLength = relocatedDotDotLength(out);
    const std::size_t dotDot = root ? plan.dotLength : plan.relocated ? plan.dotDotLength : parent->dotLength;
    std::size_t isoOff = plan.dotLength + dotDot, jolietOff = 68;
    for (const PrimaryEntry& e : primaryOrder(out, d, plan)) {
        const std::size_t size = isoRecordSize(out, *e.node, *e.id, e.role);
        if (e.child == std::string::npos) {
            placeRecord(isoOff, size);
            continue;
        }
        placeRecord(isoOff, size);
        placeRecord(jolietOff, jolietRecordSize(plan.jolietIds[e.child]));
        // Further sections of a large file: the same record with its own extent.
        for (std::size_t more = RecordCountOf(out, *e.node); more > 1; --more) {
            placeRecord(isoOff, size);
            placeRecord(jolietOff, jolietRecordSize(plan.jolietIds[e.child]));
        }
    }
    plan.isoSectors = static_cast<std::uint32_t>(bufferBytes(isoOff) / 2048);
    plan.jolietSectors = plan.primaryOnly ? 0 : static_cast<std::uint32_t>(bufferBytes(jolietOff) / 2048);

    const bool ownAllocator = out.allocator == &out.document.allocator && !plan.primaryOnly;
    if (ownAllocator && d.extentBlock) {
        if (out.allocator->Free(d.extentBlock) == 0) out.document.AddUsedSectors(-std::int64_t(d.sectorCount));
        d.extentBlock = nullptr;
    }
    if (std::uint32_t rc = out.Allocate(plan.isoSectors, plan.isoStart, &plan.isoBlock)) return rc;
    if (out.joliet && !plan.primaryOnly) {
        if (std::uint32_t rc = out.Allocate(plan.jolietSectors, plan.jolietStart, &plan.jolietBlock)) return rc;
    }
    if (ownAllocator) {
        d.extentBlock = out.joliet ? plan.jolietBlock : plan.isoBlock;
        d.extentLba = out.joliet ? plan.jolietStart : plan.isoStart;
        d.sectorCount = out.joliet ? plan.jolietSectors : plan.isoSectors;
    }
    // Pre-order over the primary tree, the relocation folder first, as
    // genisoimage lays it out: readers that stream the image (libarchive)
    // read folders in sector order and join a nested relocation to its
    // place only while the folder that holds it waits for its own link,
    // which lies in the rest of the tree.
    if (root && out.relocationDir) {
        if (std::uint32_t rc = layOut(out, *out.relocationDir, &plan)) return rc;
    }
    for (const PrimaryEntry& e : primaryOrder(out, d, plan)) {
        if (!e.node->IsDirectory() || e.role == Role::Placeholder || e.node == out.relocationDir) continue;
        if (std::uint32_t rc = layOut(out, static_cast<VeltoISONodeTree&>(*e.node), &plan)) return rc;
    }
    return 0;
}

// Path tables list the folders level by level, each level by parent and
// then in directory order; the primary one follows the relocated tree.
void buildPathTables(VeltoOuputControl& out, VeltoISONodeTree& root) {
    const DirectoryPlan& rootPlan = out.plans.at(&root);
    out.isoLevels.assign(1, {{std::string(1, '\0'), rootPlan.isoStart, 0}});
    std::vector<VeltoISONodeTree*> level {&root};
    while (true) {
        std::vector<VeltoISONodeTree*> next;
        std::vector<PathRecord> records;
        for (std::size_t i = 0; i < level.size(); ++i) {
            const DirectoryPlan& plan = out.plans.at(level[i]);
            for (const PrimaryEntry& e : primaryOrder(out, *level[i], plan)) {
                if (!e.node->IsDirectory() || e.role == Role::Placeholder) continue;
                auto* sub = static_cast<VeltoISONodeTree*>(e.node);
                next.push_back(sub);
                records.push_back({*e.id, out.plans.at(sub).isoStart, static_cast<std::uint32_t>(i)});
            }
        }
        if (next.empty()) break;
        out.isoLevels.push_back(std::move(records));
        level = std::move(next);
    }
    out.jolietLevels.clear();
    if (!out.joliet) return;
    out.jolietLevels.assign(1, {{std::string(1, '\0'), rootPlan.jolietStart, 0}});
    level.assign(1, &root);
    while (true) {
        std::vector<VeltoISONodeTree*> next;
        std::vector<PathRecord> records;
        for (std::size_t i = 0; i < level.size(); ++i) {
            const DirectoryPlan& plan = out.plans.at(level[i]);
            const auto& kids = level[i]->Children();
            for (std::size_t k = 0; k < kids.size(); ++k) {
                if (!kids[k]->IsDirectory()) continue;
                auto* sub = static_cast<VeltoISONodeTree*>(kids[k].get());
                next.push_back(sub);
                records.push_back({iso::Utf8ToUtf16Be(plan.jolietIds[k]), out.plans.at(sub).jolietStart,
                                   static_cast<std::uint32_t>(i)});
            }
        }
        if (next.empty()) break;
        out.jolietLevels.push_back(std::move(records));
        level = std::move(next);
    }
}

// The record of a child in its parent's ISO or Joliet directory.
// `part`: one section of a file in several. Every section carries the Rock
// Ridge data: readers such as libarchive refuse a record of a Rock Ridge
// tree without it.
std::uint32_t childRecord(VeltoOuputControl& out, VeltoISONodeObject& c, const std::string& id, bool joliet,
                          Bytes& record, const RecordPart* part = nullptr, Role role = Role::Plain) {
    if (joliet) role = Role::Plain;
    RecordFields f;
    f.date = c.recordDate;
    f.flags = static_cast<std::uint8_t>((c.IsDirectory() ? 2 : 0) | (c.fileFlags & 1));
    if (c.IsDirectory()) {
        const DirectoryPlan& p = out.plans.at(&c);
        f.extent = joliet ? p.jolietStart : p.isoStart;
        f.dataLength = (joliet ? p.jolietSectors : p.isoSectors) * 2048;
        if (role == Role::Placeholder) {
            // Strict readers see an empty file; Rock Ridge readers follow CL.
            f.flags &= static_cast<std::uint8_t>(~2);
            f.dataLength = 0;
        }
    } else {
        auto it = out.files.find(&c);
        if (it != out.files.end()) {
            f.extent = it->second.extent;
            f.dataLength = static_cast<std::uint32_t>(it->second.length);
            f.extAttrLength = it->second.extAttrLength;
        }
        if (part) {
            f.extent = part->extent;
            f.dataLength = part->length;
            f.extAttrLength = part->extAttrLength;
            if (part->notFinal) f.flags |= iso::dr::kFlagMultiExtent;
        }
    }
    if (joliet) {
        f.identifier = iso::Utf8ToUtf16Be(id);
        record = BuildRecord(f);
        return 0;
    }
    f.identifier = upperAscii(id);
    f.systemUse = role == Role::Placeholder && c.xaKind ? XaEntry(false, c.xaKind, 0) : xaFor(c);
    if (out.rockRidge) {
        Bytes rr;
        if (std::uint32_t rc = BuildRockRidge(out, c, RecordKind::Entry, false,
                                              RecordLength(f.identifier.size(), f.systemUse.size()), rr,
                                              roleEntries(role, c.IsDirectory() ? out.plans.at(&c).isoStart : 0)))
            return rc;
        f.systemUse.insert(f.systemUse.end(), rr.begin(), rr.end());
    }
    record = BuildRecord(f);
    return 0;
}

// Lays records into a directory buffer by the placement rule.
std::uint32_t fill(Bytes& buffer, std::size_t& offset, const Bytes& record, std::size_t* at = nullptr) {
    std::size_t pos = placeRecord(offset, record.size());
    if (pos + record.size() > buffer.size()) return kBrokenLayout;
    std::copy(record.begin(), record.end(), buffer.begin() + static_cast<std::ptrdiff_t>(pos));
    if (at) *at = pos;
    return 0;
}

// A file over the largest section: its first record, already laid, is
// rewritten as the first section and the others follow it in both trees.
std::uint32_t writeSections(VeltoOuputControl& out, VeltoISONodeObject& c, const DirectoryPlan& plan, std::size_t i,
                            Bytes& isoBuf, std::size_t& isoOff, std::size_t isoAt, Bytes& jolietBuf,
                            std::size_t& jolietOff, std::size_t jolietAt) {
    auto it = out.files.find(&c);
    if (it == out.files.end()) return 0;
    const std::vector<RecordPart> parts = FileRecordParts(it->second);
    if (parts.size() < 2) return 0;
    // The first record is laid already; only its section changes.
    auto patchFirst = [&](Bytes& buffer, std::size_t at) {
        buffer[at + 1] = parts[0].extAttrLength;
        PutBoth32(&buffer[at + 2], parts[0].extent);
        PutBoth32(&buffer[at + 10], parts[0].length);
        buffer[at + 25] |= iso::dr::kFlagMultiExtent;
    };
    patchFirst(isoBuf, isoAt);
    if (out.joliet) patchFirst(jolietBuf, jolietAt);
    Bytes rec;
    for (std::size_t k = 1; k < parts.size(); ++k) {
        if (std::uint32_t rc = childRecord(out, c, plan.isoIds[i], false, rec, &parts[k])) return rc;
        if (std::uint32_t rc = fill(isoBuf, isoOff, rec)) return rc;
        if (!out.joliet) continue;
        childRecord(out, c, plan.jolietIds[i], true, rec, &parts[k]);
        if (std::uint32_t rc = fill(jolietBuf, jolietOff, rec)) return rc;
    }
    return 0;
}

// A record that names folder `d` as laid out: its "." (id 0) or a ".."
// (id 1), with its Rock Ridge data and `extra` entries when the save
// writes Rock Ridge.
std::uint32_t folderRecord(VeltoOuputControl& out, VeltoISONodeTree& d, std::uint8_t id, bool root,
                           const std::vector<Bytes>& extra, Bytes& record) {
    const DirectoryPlan& p = out.plans.at(&d);
    RecordFields f;
    f.extent = p.isoStart;
    f.dataLength = p.isoSectors * 2048;
    f.date = d.recordDate;
    f.flags = 2;
    f.identifier = std::string(1, static_cast<char>(id));
    f.systemUse = xaFor(d);
    if (out.rockRidge) {
        Bytes rr;
        if (std::uint32_t rc = BuildRockRidge(out, d, RecordKind::Dot, root, 34 + f.systemUse.size(), rr, extra))
            return rc;
        f.systemUse.insert(f.systemUse.end(), rr.begin(), rr.end());
    }
    record = BuildRecord(f);
    return 0;
}

std::uint32_t writeOne(VeltoOuputControl& out, VeltoISONodeTree& d, DirectoryPlan* parent) {
    const bool root = parent == nullptr;
    DirectoryPlan& plan = out.plans.at(&d);
    const bool joliet = out.joliet && !plan.primaryOnly;
    if (std::uint32_t rc = folderRecord(out, d, 0, root, {}, plan.dotRecord)) return rc;
    if (plan.dotRecord.size() != plan.dotLength) return kBrokenLayout;
    Bytes dotDot;
    if (plan.relocated) {
        // The relocation folder, its primary parent, with PL naming the real one.
        if (std::uint32_t rc = folderRecord(out, *out.relocationDir, 1, false, dotDotEntries(parent->isoStart), dotDot))
            return rc;
        if (dotDot.size() != plan.dotDotLength) return kBrokenLayout;
    } else {
        dotDot = root ? plan.dotRecord : parent->dotRecord;
        dotDot[33] = 1;
    }

    // The relocation folder made for the run is no node of the document.
    if (!plan.primaryOnly) out.Notify(kNotifyItemStarted, reinterpret_cast<std::uintptr_t>(&d));
    Bytes isoBuf(std::size_t(plan.isoSectors) * 2048, 0), jolietBuf(std::size_t(plan.jolietSectors) * 2048, 0);
    std::size_t isoOff = 0, jolietOff = 0;
    std::uint32_t rc = fill(isoBuf, isoOff, plan.dotRecord);
    if (rc == 0) rc = fill(isoBuf, isoOff, dotDot);
    if (joliet && rc == 0) {
        auto jolietDot = [&](const DirectoryPlan& p, std::uint8_t id) {
            Bytes r(p.dotRecord.begin(), p.dotRecord.begin() + 34);
            r[0] = 34;
            PutBoth32(&r[2], p.jolietStart);
            PutBoth32(&r[10], p.jolietSectors * 2048);
            r[33] = id;
            return r;
        };
        rc = fill(jolietBuf, jolietOff, jolietDot(plan, 0));
        if (rc == 0) rc = fill(jolietBuf, jolietOff, jolietDot(root ? plan : *parent, 1));
    }
    for (const PrimaryEntry& e : primaryOrder(out, d, plan)) {
        if (rc) break;
        VeltoISONodeObject& c = *e.node;
        Bytes rec;
        std::size_t isoAt = 0, jolietAt = 0;
        rc = childRecord(out, c, *e.id, false, rec, nullptr, e.role);
        if (rc == 0) rc = fill(isoBuf, isoOff, rec, &isoAt);
        if (e.child == std::string::npos) continue;
        if (rc == 0 && c.FromImage() && out.allocator == &out.document.allocator)
            out.recordMoves.push_back({&c, std::uint64_t(plan.isoStart) * 2048 + isoAt,
                                       Bytes(rec.begin(), rec.begin() + std::min<std::size_t>(rec.size(), 33)),
                                       rec.size()});
        if (rc == 0 && joliet) {
            childRecord(out, c, plan.jolietIds[e.child], true, rec);
            rc = fill(jolietBuf, jolietOff, rec, &jolietAt);
        }
        if (rc == 0 && c.deferredRecord)
            out.deferred.push_back({&c, std::uint64_t(plan.isoStart) * 2048 + isoAt,
                                    joliet ? std::uint64_t(plan.jolietStart) * 2048 + jolietAt : 0});
        if (rc == 0 && !c.IsDirectory())
            rc = writeSections(out, c, plan, e.child, isoBuf, isoOff, isoAt, jolietBuf, jolietOff, jolietAt);
    }
    if (rc) return rc;
    if (out.WriteBytes(std::uint64_t(plan.isoStart) * 2048, isoBuf.data(), isoBuf.size())) return code(Result::Failed);
    out.AddProgress(plan.isoSectors);
    if (joliet) {
        if (out.WriteBytes(std::uint64_t(plan.jolietStart) * 2048, jolietBuf.data(), jolietBuf.size()))
            return code(Result::Failed);
        out.AddProgress(plan.jolietSectors);
    }
    for (VeltoISONodeTree* moved : plan.movedIn) {
        if (!out.plans.at(moved).primaryOnly) continue;
        if (std::uint32_t r = writeOne(out, *moved, &plan)) return r;
    }
    for (const auto& c : d.Children()) {
        if (!c->IsDirectory()) continue;
        if (std::uint32_t r = writeOne(out, static_cast<VeltoISONodeTree&>(*c), &plan)) return r;
    }
    return 0;
}

}  // namespace

std::uint32_t LayOutDirectories(VeltoOuputControl& out, VeltoISONodeTree& root) {
    planRelocation(out, root);
    if (std::uint32_t rc = layOut(out, root, nullptr)) return rc;
    buildPathTables(out, root);
    return 0;
}

std::uint32_t WriteDirectories(VeltoOuputControl& out, VeltoISONodeTree& root, Bytes& isoRoot, Bytes& jolietRoot) {
    if (std::uint32_t rc = writeOne(out, root, nullptr)) return rc;
    for (isodoc::AllocBlock* b : out.staleContinuations) out.allocator->Free(b);
    out.staleContinuations.clear();
    const DirectoryPlan& plan = out.plans.at(&root);
    isoRoot.assign(plan.dotRecord.begin(), plan.dotRecord.begin() + 34);
    isoRoot[0] = 34;
    jolietRoot = isoRoot;
    PutBoth32(&jolietRoot[2], plan.jolietStart);
    PutBoth32(&jolietRoot[10], plan.jolietSectors * 2048);
    return 0;
}

}  // namespace orv::writer
