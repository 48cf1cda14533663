#include "writer/RockRidgeWriter.h"

#include <cstring>
#include <string>

#include "isodoc/Iso9660.h"
#include "isodoc/ResultCodes.h"
#include "isodoc/RockRidge.h"

namespace orv::writer {
namespace {

constexpr std::size_t kRecordLimit = 227;  // what a record keeps before a continuation entry
constexpr std::size_t kCeSize = 28;
constexpr int kMaxPreservedAreas = 64;

bool sigIs(const Bytes& e, const char* s) { return e.size() >= 2 && e[0] == s[0] && e[1] == s[1]; }

// An ER naming one of the Rock Ridge versions: the root gets ours instead,
// so a carried-over image never names Rock Ridge twice.
bool isRockRidgeEr(const Bytes& e) {
    if (!sigIs(e, "ER") || e.size() < 8 || std::size_t(8) + e[4] > e.size()) return false;
    const std::string id(e.begin() + 8, e.begin() + 8 + e[4]);
    return id == "RRIP_1991A" || id == "IEEE_P1282" || id == "IEEE_1282";
}

// The node's own mode for PX; a type that contradicts the node's kind
// keeps only the permission bits. 0: unknown.
std::uint32_t pxMode(const isodoc::VeltoISONodeObject& node) {
    constexpr std::uint32_t kTypeMask = 0170000, kDirectory = 0040000, kRegular = 0100000;
    const std::uint32_t mode = node.posixMode;
    if (mode == 0) return 0;
    const bool dirType = (mode & kTypeMask) == kDirectory;
    if (node.IsDirectory() == dirType && (mode & kTypeMask) != 0) return mode;
    return (node.IsDirectory() ? kDirectory : kRegular) | (mode & 07777);
}

// NM entries for a name; names too long for one entry continue in the next.
std::vector<Bytes> nameEntries(const std::string& name) {
    std::vector<Bytes> out;
    std::size_t at = 0;
    do {
        std::size_t n = std::min<std::size_t>(name.size() - at, 250);
        Bytes e = NmEntry(name.substr(at, n));
        at += n;
        if (at < name.size()) e[4] = 1;  // CONTINUE
        out.push_back(std::move(e));
    } while (at < name.size());
    return out;
}

// The entries kept from the node's record in the opened image, following
// its continuation areas there. Names, relocation marks and the protocol's
// own entries are made anew.
std::vector<Bytes> preservedEntries(VeltoOuputControl& out, const isodoc::VeltoISONodeObject& node) {
    // Read once, while laying out: a save in place may write over the old
    // records before the new ones are built.
    auto cached = out.preserved.find(&node);
    if (cached != out.preserved.end()) return cached->second;
    std::vector<Bytes>& kept = out.preserved[&node];
    if (!node.FromImage() || !out.document.rockRidgeInUse) return kept;
    const Bytes record = node.ReadRecord();
    // Guarded as the reader is: a chain that loops or grows without end
    // copies at most what one record's entries may hold.
    iso::SectorReader read = [&out](std::uint32_t lba, std::uint8_t* sector) {
        return out.document.ReadSectorsInto(lba, 1, sector) == 0;
    };
    iso::ForEachSystemUseEntry(record, read, kMaxPreservedAreas, [&](std::span<const std::uint8_t> e) {
        Bytes entry(e.begin(), e.end());
        if (!sigIs(entry, "CE") && !sigIs(entry, "RR") && !sigIs(entry, "NM") && !sigIs(entry, "SP") &&
            !sigIs(entry, "ST") && !sigIs(entry, "CL") && !sigIs(entry, "PL") && !sigIs(entry, "RE") &&
            !isRockRidgeEr(entry))
            kept.push_back(std::move(entry));
        return true;
    }, out.document.suspSkip);
    return kept;
}

// Appends entries to the run's continuation areas, starting a new area
// (with a CE at the end of the full one) when an entry does not fit.
// `ceEntry` receives the CE that points at where they begin.
std::uint32_t spill(VeltoOuputControl& out, const std::vector<Bytes>& entries, Bytes& ceEntry) {
    auto newSector = [&]() -> std::uint32_t {
        std::uint32_t start = 0;
        if (std::uint32_t rc = out.Allocate(1, start, nullptr)) return rc;
        Bytes zero(2048, 0);
        if (out.WriteBytes(std::uint64_t(start) * 2048, zero.data(), zero.size())) return code(Result::Failed);
        out.ceSector = start;
        out.ceOffset = 0;
        return 0;
    };
    if (out.ceSector == 0 || out.ceOffset + entries.front().size() + kCeSize > 2048) {
        if (std::uint32_t rc = newSector()) return rc;
    }
    // The CE that points at the area being filled: the record's own, or one
    // written at the end of the previous area (then at pointerPos).
    Bytes pointer = CeEntry(out.ceSector, out.ceOffset, 0);
    std::uint64_t pointerPos = 0;
    std::uint32_t written = 0;
    auto closePointer = [&](std::uint32_t length) -> std::uint32_t {
        PutBoth32(&pointer[20], length);
        if (pointerPos == 0) {
            ceEntry = pointer;
            return 0;
        }
        return out.WriteBytes(pointerPos, pointer.data(), pointer.size()) ? code(Result::Failed) : 0;
    };
    for (const Bytes& e : entries) {
        if (out.ceOffset + e.size() + kCeSize > 2048) {
            const std::uint64_t chainPos = std::uint64_t(out.ceSector) * 2048 + out.ceOffset;
            if (std::uint32_t rc = closePointer(written + kCeSize)) return rc;
            if (std::uint32_t rc = newSector()) return rc;
            pointer = CeEntry(out.ceSector, 0, 0);
            pointerPos = chainPos;
            written = 0;
        }
        if (out.WriteBytes(std::uint64_t(out.ceSector) * 2048 + out.ceOffset, e.data(), e.size()))
            return code(Result::Failed);
        out.ceOffset += static_cast<std::uint32_t>(e.size());
        written += static_cast<std::uint32_t>(e.size());
    }
    return closePointer(written);
}

}  // namespace

std::vector<Bytes> RockRidgeEntries(VeltoOuputControl& out, const isodoc::VeltoISONodeObject& node, RecordKind kind,
                                    bool root, const std::vector<Bytes>& extra) {
    std::vector<Bytes> entries;
    if (kind == RecordKind::Entry) {
        for (Bytes& nm : nameEntries(node.name)) entries.push_back(std::move(nm));
    }
    bool havePx = false, haveTf = false;
    for (Bytes& e : preservedEntries(out, node)) {
        havePx |= sigIs(e, "PX");
        haveTf |= sigIs(e, "TF");
        entries.push_back(std::move(e));
    }
    if (!havePx) entries.push_back(PxEntry(node.IsDirectory(), pxMode(node)));
    if (!haveTf) entries.push_back(TfEntry(node.recordDate));
    entries.insert(entries.end(), extra.begin(), extra.end());
    std::uint8_t flags = 0;
    for (const Bytes& e : entries) flags |= RrFlagFor(reinterpret_cast<const char*>(e.data()));
    entries.insert(entries.begin(), RrEntry(flags));
    if (root && kind == RecordKind::Dot) {
        // Readers look for Rock Ridge only where SP opens the root's "."
        // record and an ER names the version; ER is long and last, so it is
        // what goes to a continuation area.
        entries.insert(entries.begin(), SpEntry());
        entries.push_back(ErEntry());
    }
    return entries;
}

// How many entries stay in the record; the rest go to continuation areas.
static std::size_t entriesInRecord(const std::vector<Bytes>& entries, std::size_t baseLength, std::size_t& bytes) {
    std::size_t total = 0;
    for (const Bytes& e : entries) total += e.size();
    bytes = 0;
    if (baseLength + total <= 255) {
        bytes = total;
        return entries.size();
    }
    std::size_t i = 0;
    while (i < entries.size() && baseLength + bytes + entries[i].size() <= kRecordLimit) bytes += entries[i++].size();
    bytes += kCeSize;
    return i;
}

std::size_t RockRidgeRecordSize(const std::vector<Bytes>& entries, std::size_t baseLength) {
    std::size_t bytes = 0;
    entriesInRecord(entries, baseLength, bytes);
    return bytes + (bytes & 1);
}

std::uint32_t BuildRockRidge(VeltoOuputControl& out, isodoc::VeltoISONodeObject& node, RecordKind kind, bool root,
                             std::size_t baseLength, Bytes& systemUse, const std::vector<Bytes>& extra) {
    std::vector<Bytes> entries = RockRidgeEntries(out, node, kind, root, extra);
    systemUse.clear();
    std::size_t bytes = 0;
    std::size_t kept = entriesInRecord(entries, baseLength, bytes);
    for (std::size_t i = 0; i < kept; ++i) systemUse.insert(systemUse.end(), entries[i].begin(), entries[i].end());
    if (kept < entries.size()) {
        Bytes ce;
        std::vector<Bytes> rest(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
        if (std::uint32_t rc = spill(out, rest, ce)) return rc;
        systemUse.insert(systemUse.end(), ce.begin(), ce.end());
    }
    if (systemUse.size() & 1) systemUse.push_back(0);
    // The node's old continuation areas are no longer referred to.
    if (out.allocator == &out.document.allocator && kind == RecordKind::Entry) {
        out.staleContinuations.insert(out.staleContinuations.end(), node.continuationBlocks.begin(),
                                      node.continuationBlocks.end());
        node.continuationBlocks.clear();
    }
    return 0;
}

}  // namespace orv::writer
