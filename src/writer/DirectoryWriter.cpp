// Directories: placed before their contents, written once every extent is known.
#include <algorithm>
#include <numeric>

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

std::size_t isoRecordSize(VeltoOuputControl& out, const VeltoISONodeObject& n, const std::string& id) {
    std::size_t xa = n.xaKind ? 14 : 0;
    std::size_t base = RecordLength(id.size(), xa);
    if (!out.rockRidge) return base;
    return base + RockRidgeRecordSize(RockRidgeEntries(out, n, RecordKind::Entry, false), base);
}

std::size_t jolietRecordSize(const std::string& name) {
    return RecordLength(iso::Utf8ToUtf16Be(name).size(), 0);
}

std::uint32_t layOut(VeltoOuputControl& out, VeltoISONodeTree& d, const DirectoryPlan* parent,
                     const std::string& isoId, const std::string& jolietId) {
    const bool root = parent == nullptr;
    if (!root && d.name.empty()) return kEmptyName;
    DirectoryPlan& plan = out.plans[&d];
    plan.depth = root ? 0 : parent->depth + 1;
    plan.isoIds = IsoIdentifiers(d.Children(), out.nameLevel, MaxIsoIdentifier(out.nameLevel, false, out.rockRidge));
    plan.jolietIds = JolietNames(d.Children());
    sortChildren(d, plan);

    std::size_t dotSu = d.xaKind ? 14 : 0;
    if (out.rockRidge)
        dotSu += RockRidgeRecordSize(RockRidgeEntries(out, d, RecordKind::Dot, root), 34 + dotSu);
    plan.dotLength = 34 + dotSu;
    std::size_t isoOff = plan.dotLength + (root ? plan.dotLength : parent->dotLength), jolietOff = 68;
    for (std::size_t i = 0; i < d.Children().size(); ++i) {
        const VeltoISONodeObject& c = *d.Children()[i];
        placeRecord(isoOff, isoRecordSize(out, c, plan.isoIds[i]));
        placeRecord(jolietOff, jolietRecordSize(plan.jolietIds[i]));
        // Further sections of a large file: the same record with its own extent.
        for (std::size_t more = RecordCountOf(out, c); more > 1; --more) {
            placeRecord(isoOff, isoRecordSize(out, c, plan.isoIds[i]));
            placeRecord(jolietOff, jolietRecordSize(plan.jolietIds[i]));
        }
    }
    plan.isoSectors = static_cast<std::uint32_t>(bufferBytes(isoOff) / 2048);
    plan.jolietSectors = static_cast<std::uint32_t>(bufferBytes(jolietOff) / 2048);

    const bool ownAllocator = out.allocator == &out.document.allocator;
    if (ownAllocator && d.extentBlock) {
        if (out.allocator->Free(d.extentBlock) == 0) out.document.AddUsedSectors(-std::int64_t(d.sectorCount));
        d.extentBlock = nullptr;
    }
    if (std::uint32_t rc = out.Allocate(plan.isoSectors, plan.isoStart, &plan.isoBlock)) return rc;
    if (out.joliet) {
        if (std::uint32_t rc = out.Allocate(plan.jolietSectors, plan.jolietStart, &plan.jolietBlock)) return rc;
    }
    if (ownAllocator) {
        d.extentBlock = out.joliet ? plan.jolietBlock : plan.isoBlock;
        d.extentLba = out.joliet ? plan.jolietStart : plan.isoStart;
        d.sectorCount = out.joliet ? plan.jolietSectors : plan.isoSectors;
    }

    // Path-table records go level by level, each level in this walk's order.
    if (out.isoLevels.size() <= std::size_t(plan.depth)) {
        out.isoLevels.resize(plan.depth + 1);
        out.jolietLevels.resize(plan.depth + 1);
    }
    plan.isoPathIndex = static_cast<std::uint32_t>(out.isoLevels[plan.depth].size());
    out.isoLevels[plan.depth].push_back(
        {root ? std::string(1, '\0') : isoId, plan.isoStart, root ? 0 : parent->isoPathIndex});
    if (out.joliet) {
        plan.jolietPathIndex = static_cast<std::uint32_t>(out.jolietLevels[plan.depth].size());
        out.jolietLevels[plan.depth].push_back({root ? std::string(1, '\0') : iso::Utf8ToUtf16Be(jolietId),
                                                plan.jolietStart, root ? 0 : parent->jolietPathIndex});
    }
    for (std::size_t i = 0; i < d.Children().size(); ++i) {
        VeltoISONodeObject& c = *d.Children()[i];
        if (!c.IsDirectory()) continue;
        if (std::uint32_t rc = layOut(out, static_cast<VeltoISONodeTree&>(c), &plan, plan.isoIds[i], plan.jolietIds[i]))
            return rc;
    }
    return 0;
}

// The record of a child in its parent's ISO or Joliet directory.
// `part`: one section of a file in several. Every section carries the Rock
// Ridge data: readers such as libarchive refuse a record of a Rock Ridge
// tree without it.
std::uint32_t childRecord(VeltoOuputControl& out, VeltoISONodeObject& c, const std::string& id, bool joliet,
                          Bytes& record, const RecordPart* part = nullptr) {
    RecordFields f;
    f.date = c.recordDate;
    f.flags = static_cast<std::uint8_t>((c.IsDirectory() ? 2 : 0) | (c.fileFlags & 1));
    if (c.IsDirectory()) {
        const DirectoryPlan& p = out.plans.at(&c);
        f.extent = joliet ? p.jolietStart : p.isoStart;
        f.dataLength = (joliet ? p.jolietSectors : p.isoSectors) * 2048;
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
    f.systemUse = xaFor(c);
    if (out.rockRidge) {
        Bytes rr;
        if (std::uint32_t rc = BuildRockRidge(out, c, RecordKind::Entry, false,
                                              RecordLength(f.identifier.size(), f.systemUse.size()), rr))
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

std::uint32_t writeOne(VeltoOuputControl& out, VeltoISONodeTree& d, DirectoryPlan* parent) {
    const bool root = parent == nullptr;
    DirectoryPlan& plan = out.plans.at(&d);
    RecordFields dot;
    dot.extent = plan.isoStart;
    dot.dataLength = plan.isoSectors * 2048;
    dot.date = d.recordDate;
    dot.flags = 2;
    dot.identifier = std::string(1, '\0');
    dot.systemUse = xaFor(d);
    if (out.rockRidge) {
        Bytes rr;
        if (std::uint32_t rc = BuildRockRidge(out, d, RecordKind::Dot, root, 34 + dot.systemUse.size(), rr)) return rc;
        dot.systemUse.insert(dot.systemUse.end(), rr.begin(), rr.end());
    }
    plan.dotRecord = BuildRecord(dot);
    if (plan.dotRecord.size() != plan.dotLength) return kBrokenLayout;
    Bytes dotDot = root ? plan.dotRecord : parent->dotRecord;
    dotDot[33] = 1;

    out.Notify(kNotifyItemStarted, reinterpret_cast<std::uintptr_t>(&d));
    Bytes isoBuf(std::size_t(plan.isoSectors) * 2048, 0), jolietBuf(std::size_t(plan.jolietSectors) * 2048, 0);
    std::size_t isoOff = 0, jolietOff = 0;
    std::uint32_t rc = fill(isoBuf, isoOff, plan.dotRecord);
    if (rc == 0) rc = fill(isoBuf, isoOff, dotDot);
    if (out.joliet && rc == 0) {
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
    for (std::size_t i = 0; rc == 0 && i < d.Children().size(); ++i) {
        VeltoISONodeObject& c = *d.Children()[i];
        Bytes rec;
        std::size_t isoAt = 0, jolietAt = 0;
        rc = childRecord(out, c, plan.isoIds[i], false, rec);
        if (rc == 0) rc = fill(isoBuf, isoOff, rec, &isoAt);
        if (rc == 0 && out.joliet) {
            childRecord(out, c, plan.jolietIds[i], true, rec);
            rc = fill(jolietBuf, jolietOff, rec, &jolietAt);
        }
        if (rc == 0 && c.deferredRecord)
            out.deferred.push_back({&c, std::uint64_t(plan.isoStart) * 2048 + isoAt,
                                    out.joliet ? std::uint64_t(plan.jolietStart) * 2048 + jolietAt : 0});
        if (rc == 0 && !c.IsDirectory())
            rc = writeSections(out, c, plan, i, isoBuf, isoOff, isoAt, jolietBuf, jolietOff, jolietAt);
    }
    if (rc) return rc;
    if (out.WriteBytes(std::uint64_t(plan.isoStart) * 2048, isoBuf.data(), isoBuf.size())) return code(Result::Failed);
    out.AddProgress(plan.isoSectors);
    if (out.joliet) {
        if (out.WriteBytes(std::uint64_t(plan.jolietStart) * 2048, jolietBuf.data(), jolietBuf.size()))
            return code(Result::Failed);
        out.AddProgress(plan.jolietSectors);
    }
    for (const auto& c : d.Children()) {
        if (!c->IsDirectory()) continue;
        if (std::uint32_t r = writeOne(out, static_cast<VeltoISONodeTree&>(*c), &plan)) return r;
    }
    return 0;
}

}  // namespace

std::uint32_t LayOutDirectories(VeltoOuputControl& out, VeltoISONodeTree& root) {
    return layOut(out, root, nullptr, "", "");
}

std::uint32_t WriteDirectories(VeltoOuputControl& out, VeltoISONodeTree& root, Bytes& isoRoot, Bytes& jolietRoot) {
    if (std::uint32_t rc = writeOne(out, root, nullptr)) return rc;
    const DirectoryPlan& plan = out.plans.at(&root);
    isoRoot.assign(plan.dotRecord.begin(), plan.dotRecord.begin() + 34);
    isoRoot[0] = 34;
    jolietRoot = isoRoot;
    PutBoth32(&jolietRoot[2], plan.jolietStart);
    PutBoth32(&jolietRoot[10], plan.jolietSectors * 2048);
    return 0;
}

}  // namespace orv::writer
