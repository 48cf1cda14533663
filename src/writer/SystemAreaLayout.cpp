// The system area during a save: read with the run, targets pinned, the
// backup GPT's room reserved, and written last.
#include <optional>

#include "isodoc/ResultCodes.h"
#include "writer/SystemArea.h"
#include "writer/VeltoOuputControl.h"

namespace orv::writer {
namespace {

using isodoc::VeltoISONodeFile;
using isodoc::VeltoISONodeObject;

// What a reference points at in the opened image: a file of the tree with
// its data unchanged, or an El Torito image carried over.
struct Target {
    std::uint32_t start = 0;
    std::uint32_t sectors = 0;
    const VeltoISONodeObject* node = nullptr;
};

bool hits(const SystemAreaReference& r, std::uint32_t start, std::uint32_t sectors) {
    // Boot code may name a block inside its image; a partition starts where its file does.
    if (r.field == SystemAreaReference::Field::BootAddress) return r.sector >= start && r.sector - start < sectors;
    return r.sector == start;
}

std::optional<Target> findTarget(isodoc::VeltoISOControl& doc, const SystemAreaReference& r) {
    std::vector<const VeltoISONodeObject*> stack {doc.root.get()};
    while (!stack.empty()) {
        const VeltoISONodeObject* n = stack.back();
        stack.pop_back();
        if (n->IsDirectory()) {
            for (const auto& c : static_cast<const isodoc::VeltoISONodeTree*>(n)->Children()) stack.push_back(c.get());
            continue;
        }
        const auto* f = static_cast<const VeltoISONodeFile*>(n);
        if (!f->size || f->deferredRecord || (f->sourceFlags & (isodoc::kSourceNew | isodoc::kSourceProducer))) continue;
        const std::uint32_t sectors = SectorsFor(f->size) + f->extAttrLength;
        if (hits(r, f->extentLba, sectors)) return Target {f->extentLba, sectors, f};
    }
    const isodoc::BootState& b = doc.boot;
    if (b.defaultBlock && hits(r, b.defaultSector, SectorsFor(b.defaultSize)))
        return Target {b.defaultSector, SectorsFor(b.defaultSize), nullptr};
    for (const isodoc::BootSection& s : b.sections)
        if (s.block && hits(r, s.sector, SectorsFor(s.size))) return Target {s.sector, SectorsFor(s.size), nullptr};
    return std::nullopt;
}

// Where the target lies in the image being written (nullopt: not written).
std::optional<std::uint32_t> newStart(VeltoOuputControl& out, const Target& t) {
    if (t.node) {
        if (auto it = out.files.find(t.node); it != out.files.end() && it->second.length) return it->second.extent;
        return std::nullopt;
    }
    if (auto it = out.bootMoves.find(t.start); it != out.bootMoves.end()) return it->second;
    // Saved in place without a new boot image, the catalog's images stay.
    if (out.allocator == &out.document.allocator && out.document.boot.imageFile.empty()) return t.start;
    return std::nullopt;
}

}  // namespace

std::shared_ptr<SystemAreaPlan> ReadSystemAreaPlan(isodoc::VeltoISOControl& doc) {
    auto plan = std::make_shared<SystemAreaPlan>();
    if (!doc.container || doc.imageSectors() < 16) return plan;
    std::vector<std::uint8_t> bytes(kSystemAreaBytes);
    if (doc.ReadSectorsInto(0, 16, bytes.data())) return plan;
    plan->area = ParseSystemArea(std::move(bytes));
    plan->refs = SystemAreaReferences(plan->area);
    plan->oldBlocks = doc.imageSectors() * 4;
    return plan;
}

std::uint32_t PinSystemAreaTargets(VeltoOuputControl& out) {
    if (!out.systemArea) return 0;
    for (const SystemAreaReference& r : out.systemArea->refs) {
        std::optional<Target> t = findTarget(out.document, r);
        if (!t || out.pinned.count(t->start)) continue;
        // A place the new layout cannot give is left: the target moves and
        // the reference follows it.
        if (out.allocator->AllocateAt(nullptr, t->start, t->sectors, true) == 0) out.pinned[t->start] = t->sectors;
    }
    return 0;
}

std::uint32_t ReserveSystemAreaTail(VeltoOuputControl& out) {
    const std::uint32_t sectors = out.systemArea ? GptBackupSectors(out.systemArea->area) : 0;
    if (!sectors) return 0;
    return out.allocator->AllocateAt(&out.systemAreaTail, out.allocator->HighWaterMark(), sectors, true);
}

std::uint32_t WriteSystemArea(VeltoOuputControl& out, std::uint32_t volumeSpaceSize) {
    if (!out.systemArea || out.systemArea->area.bytes.empty()) return 0;
    SystemAreaPlan& plan = *out.systemArea;
    // Resolved before any reference moves: moving changes what the next one reads.
    std::vector<std::pair<SystemAreaReference, std::int64_t>> moves;
    for (const SystemAreaReference& r : plan.refs) {
        std::optional<Target> t = findTarget(out.document, r);
        if (!t) continue;
        if (std::optional<std::uint32_t> now = newStart(out, *t); now && *now != t->start)
            moves.emplace_back(r, std::int64_t(*now) - std::int64_t(t->start));
    }
    for (const auto& [r, delta] : moves) MoveReference(plan.area, r, delta);
    std::vector<std::uint8_t> backup;
    const std::uint64_t newBlocks = std::uint64_t(volumeSpaceSize) * 4;
    ResizeSystemArea(plan.area, plan.oldBlocks, newBlocks, backup);
    if (out.WriteBytes(0, plan.area.bytes.data(), plan.area.bytes.size())) return code(Result::Failed);
    if (!backup.empty() && backup.size() <= newBlocks * 512 &&
        out.WriteBytes(newBlocks * 512 - backup.size(), backup.data(), backup.size()))
        return code(Result::Failed);
    // Saved in place, the room is free again for the next save's data.
    if (out.systemAreaTail && out.allocator == &out.document.allocator) out.allocator->Free(out.systemAreaTail);
    out.systemAreaTail = nullptr;
    return 0;
}

}  // namespace orv::writer
