// Writing one directory: its children first, then its own extents.
#include <algorithm>
#include <numeric>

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
constexpr std::uint32_t kBrokenContext = 23;

std::size_t placeRecord(Bytes& buffer, std::size_t& offset, const Bytes& record) {
    std::size_t sectorEnd = (offset / 2048 + 1) * 2048;
    if (offset + record.size() >= sectorEnd) {
        offset = sectorEnd;
        buffer.resize(offset + 2048, 0);
    }
    std::copy(record.begin(), record.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
    std::size_t at = offset;
    offset += record.size();
    return at;
}

// Sorts a directory's children (and their identifiers) in the order of
// their primary identifiers; the tree keeps that order.
void sortChildren(VeltoISONodeTree& d, std::vector<std::string>& isoIds, std::vector<std::string>& jolietIds) {
    auto& kids = d.MutableChildren();
    std::vector<std::size_t> order(kids.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return IsoIdentifierLess(isoIds[a], isoIds[b]); });
    std::vector<std::unique_ptr<VeltoISONodeObject>> sorted;
    std::vector<std::string> iso, joliet;
    for (std::size_t i : order) {
        sorted.push_back(std::move(kids[i]));
        iso.push_back(std::move(isoIds[i]));
        joliet.push_back(std::move(jolietIds[i]));
    }
    kids = std::move(sorted);
    isoIds = std::move(iso);
    jolietIds = std::move(joliet);
}

std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

}  // namespace

std::uint32_t WriteDirectory(VeltoOuputControl& out, VeltoISONodeTree& d, const std::string& isoId,
                             const std::string& jolietId, Bytes* isoSlot, Bytes* jolietSlot) {
    const bool root = out.contexts.empty() && !d.parent;
    if (!root && d.name.empty()) return kEmptyName;
    if (!root && out.contexts.empty()) return kBrokenContext;
    const int depth = static_cast<int>(out.contexts.size());
    const DirectoryContext* parentCtx = root ? nullptr : &out.contexts.back();

    // "." carries the XA entry and the Rock Ridge data; ".." copies the parent's ".".
    Bytes dotSystemUse;
    if (d.xaKind) dotSystemUse = XaEntry(true, d.xaKind, 0);
    if (out.rockRidge) {
        Bytes rr;
        if (std::uint32_t rc = BuildRockRidge(out, d, RecordKind::Dot, root, 34 + dotSystemUse.size(), rr)) return rc;
        dotSystemUse.insert(dotSystemUse.end(), rr.begin(), rr.end());
    }
    const std::size_t dotLength = 34 + dotSystemUse.size();
    const std::size_t dotDotLength = root ? dotLength : parentCtx->dotRecordLength;

    // Path-table records, before the children's: the tables go level by level.
    if (out.isoLevels.size() <= std::size_t(depth)) {
        out.isoLevels.resize(depth + 1);
        out.jolietLevels.resize(depth + 1);
    }
    PathRecord isoPath {root ? std::string(1, '\0') : isoId, 0, root ? 0 : parentCtx->isoIndex};
    PathRecord jolietPath {root ? std::string(1, '\0') : iso::Utf8ToUtf16Be(jolietId), 0,
                           root ? 0 : parentCtx->jolietIndex};
    const auto isoIndex = static_cast<std::uint32_t>(out.isoLevels[depth].size());
    const auto jolietIndex = static_cast<std::uint32_t>(out.jolietLevels[depth].size());
    out.isoLevels[depth].push_back(isoPath);
    if (out.joliet) out.jolietLevels[depth].push_back(jolietPath);

    out.contexts.push_back({dotLength, isoIndex, jolietIndex, depth, {}, {}});
    std::vector<std::string> isoIds = IsoIdentifiers(d.Children(), out.nameLevel,
                                                     MaxIsoIdentifier(out.nameLevel, false, out.rockRidge));
    std::vector<std::string> jolietIds = JolietNames(d.Children());
    sortChildren(d, isoIds, jolietIds);

    Bytes isoBuf(2048, 0), jolietBuf(2048, 0);
    std::size_t isoOff = dotLength + dotDotLength, jolietOff = 68;
    struct Noted { VeltoISONodeObject* node; std::size_t iso, joliet; };
    std::vector<Noted> noted;
    std::uint32_t rc = 0;
    for (std::size_t i = 0; i < d.Children().size() && rc == 0; ++i) {
        VeltoISONodeObject& child = *d.Children()[i];
        Bytes isoRec, jolietRec;
        rc = WriteEntry(out, child, isoIds[i], jolietIds[i], &isoRec, out.joliet ? &jolietRec : nullptr);
        if (rc) break;
        std::size_t isoAt = placeRecord(isoBuf, isoOff, isoRec);
        std::size_t jolietAt = out.joliet ? placeRecord(jolietBuf, jolietOff, jolietRec) : 0;
        if (child.deferredRecord) noted.push_back({&child, isoAt, jolietAt});
    }
    DirectoryContext mine = std::move(out.contexts.back());
    out.contexts.pop_back();
    if (rc) return rc;
    out.Notify(kNotifyItemStarted, reinterpret_cast<std::uintptr_t>(&d));

    // Now the directory's own extents, after everything below it.
    const bool ownAllocator = out.allocator == &out.document.allocator;
    if (ownAllocator && d.extentBlock) {
        if (out.allocator->Free(d.extentBlock) == 0) out.document.AddUsedSectors(-std::int64_t(d.sectorCount));
        d.extentBlock = nullptr;
    }
    const auto isoSectors = static_cast<std::uint32_t>(isoBuf.size() / 2048);
    std::uint32_t isoStart = 0, jolietStart = 0;
    isodoc::AllocBlock *isoBlock = nullptr, *jolietBlock = nullptr;
    if ((rc = out.Allocate(isoSectors, isoStart, &isoBlock))) return rc;
    const auto jolietSectors = static_cast<std::uint32_t>(jolietBuf.size() / 2048);
    if (out.joliet && (rc = out.Allocate(jolietSectors, jolietStart, &jolietBlock))) {
        out.allocator->Free(isoBlock);
        return rc;
    }
    if (ownAllocator) {
        d.extentBlock = out.joliet ? jolietBlock : isoBlock;
        d.extentLba = out.joliet ? jolietStart : isoStart;
        d.sectorCount = out.joliet ? jolietSectors : isoSectors;
    }

    RecordFields dot;
    dot.extent = isoStart;
    dot.dataLength = isoSectors * 2048;
    dot.date = d.recordDate;
    dot.flags = 2;
    dot.identifier = std::string(1, '\0');
    dot.systemUse = dotSystemUse;
    Bytes dotRecord = BuildRecord(dot);
    Bytes dotDotRecord = dotRecord;
    dotDotRecord[33] = 1;
    std::copy(dotRecord.begin(), dotRecord.end(), isoBuf.begin());
    if (root) std::copy(dotDotRecord.begin(), dotDotRecord.end(), isoBuf.begin() + static_cast<std::ptrdiff_t>(dotLength));
    else out.contexts.back().isoDotDot.push_back(std::uint64_t(isoStart) * 2048 + dotLength);
    out.isoLevels[depth][isoIndex].extent = isoStart;

    Bytes jolietDot(dotRecord.begin(), dotRecord.begin() + 34), jolietDotDot;
    if (out.joliet) {
        jolietDot[0] = 34;
        PutBoth32(&jolietDot[2], jolietStart);
        PutBoth32(&jolietDot[10], jolietSectors * 2048);
        jolietDotDot = jolietDot;
        jolietDotDot[33] = 1;
        std::copy(jolietDot.begin(), jolietDot.end(), jolietBuf.begin());
        if (root) std::copy(jolietDotDot.begin(), jolietDotDot.end(), jolietBuf.begin() + 34);
        else out.contexts.back().jolietDotDot.push_back(std::uint64_t(jolietStart) * 2048 + 34);
        out.jolietLevels[depth][jolietIndex].extent = jolietStart;
    }

    if (out.WriteBytes(std::uint64_t(isoStart) * 2048, isoBuf.data(), isoBuf.size())) return code(Result::Failed);
    out.AddProgress(isoSectors);
    if (out.joliet) {
        if (out.WriteBytes(std::uint64_t(jolietStart) * 2048, jolietBuf.data(), jolietBuf.size()))
            return code(Result::Failed);
        out.AddProgress(jolietSectors);
    }
    for (const Noted& n : noted)
        out.deferred.push_back({n.node, std::uint64_t(isoStart) * 2048 + n.iso,
                                out.joliet ? std::uint64_t(jolietStart) * 2048 + n.joliet : 0});
    // The children's ".." records point here.
    for (std::uint64_t pos : mine.isoDotDot)
        if (out.WriteBytes(pos, dotDotRecord.data(), dotDotRecord.size())) return code(Result::Failed);
    for (std::uint64_t pos : mine.jolietDotDot)
        if (out.WriteBytes(pos, jolietDotDot.data(), jolietDotDot.size())) return code(Result::Failed);

    // D's own records in its parent.
    RecordFields self;
    self.extent = isoStart;
    self.dataLength = isoSectors * 2048;
    self.date = d.recordDate;
    self.flags = static_cast<std::uint8_t>(2 | (d.fileFlags & 1));
    if (isoSlot) {
        RecordFields iso = self;
        iso.identifier = root ? std::string(1, '\0') : upperAscii(isoId);
        if (!root && d.xaKind) iso.systemUse = XaEntry(true, d.xaKind, 0);
        if (!root && out.rockRidge) {
            Bytes rr;
            if ((rc = BuildRockRidge(out, d, RecordKind::Entry, false, RecordLength(iso.identifier.size(), iso.systemUse.size()), rr)))
                return rc;
            iso.systemUse.insert(iso.systemUse.end(), rr.begin(), rr.end());
        }
        *isoSlot = BuildRecord(iso);
    }
    if (jolietSlot && out.joliet) {
        RecordFields j = self;
        j.extent = jolietStart;
        j.dataLength = jolietSectors * 2048;
        j.identifier = root ? std::string(1, '\0') : iso::Utf8ToUtf16Be(jolietId);
        *jolietSlot = BuildRecord(j);
    }
    return 0;
}

}  // namespace orv::writer
