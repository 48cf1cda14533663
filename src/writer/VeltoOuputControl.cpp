/*
 * Holds the state of one save run and the basic operations its passes share. Writes go to a byte
 * position of the output, which is the document's own container unless `output` is set. Progress
 * is reported through the callback, and sectors of the opened image are copied through the run's
 * one buffer. The constructor takes the Joliet, Rock Ridge and allocate-once settings, the name
 * level and the sector total from the document, and reads its system-area plan. CommitRecordMoves
 * hands each queued record position to its node and then empties the queue.
 */
#include "writer/VeltoOuputControl.h"

#include "isodoc/ResultCodes.h"
#include "writer/SystemArea.h"

namespace orv::writer {

VeltoOuputControl::VeltoOuputControl(isodoc::VeltoISOControl& doc, NotifyCallback cb, void* user)
    : document(doc), allocator(&doc.allocator), callback(cb), userData(user), buffer(kCopyChunk) {
    joliet = doc.jolietForSaving != 0;
    rockRidge = doc.saveSettings.rockRidge;
    allocateOnce = doc.saveSettings.allocateOnce;
    // Interchange level 3 is capped at 2, so names are built by level 2 rules.
    nameLevel = std::min<std::uint32_t>(doc.interchangeLevel, 2);
    total = doc.UsedSectors();
    systemArea = ReadSystemAreaPlan(doc);
}

std::uint32_t VeltoOuputControl::WriteBytes(std::uint64_t position, const void* data, std::size_t count) {
    if (Cancelled()) return 1;
    containers::VeltoFile& f = Output();
    if (f.Seek(static_cast<std::int64_t>(position), 0) != 0) return 1;
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (count > 0) {
        // Each Write gets a 32-bit count of at most 1 GiB, so a 3 GiB write takes three calls.
        auto piece = static_cast<std::uint32_t>(std::min<std::size_t>(count, 1u << 30));
        if (f.Write(p, piece) != piece) return 1;
        p += piece;
        count -= piece;
    }
    return 0;
}

void VeltoOuputControl::AddProgress(std::uint64_t sectors) {
    // Clamped so a total that was estimated too low never shows more than 100 percent.
    progress = std::min(progress + sectors, total);
    Notify(kNotifyProgress, static_cast<std::uintptr_t>(progress), static_cast<std::uintptr_t>(total));
}

int VeltoOuputControl::Notify(int code, std::uintptr_t first, std::uintptr_t second) {
    return callback ? callback(this, userData, code, first, second) : 0;
}

std::uint32_t VeltoOuputControl::CopyImageSectors(std::uint32_t from, std::uint32_t to, std::uint32_t sectors) {
    for (std::uint32_t done = 0; done < sectors;) {
        // With the 1 MiB buffer this is 512 sectors per round, fewer for the last one.
        std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(buffer.size() / 2048), sectors - done);
        if (std::uint32_t rc = document.ReadSectorsInto(from + done, n, buffer.data())) return rc;
        if (WriteBytes(std::uint64_t(to + done) * 2048, buffer.data(), std::size_t(n) * 2048)) return code(Result::Failed);
        done += n;
        AddProgress(n);
    }
    return 0;
}

void VeltoOuputControl::CommitRecordMoves() {
    for (RecordMove& m : recordMoves) {
        // The fixed part is cut to, or zero-padded to, the record's recorded length.
        m.head.resize(m.length);
        m.node->NoteRecord(m.position, m.head);
    }
    recordMoves.clear();
}

std::uint32_t VeltoOuputControl::Allocate(std::uint32_t sectors, std::uint32_t& start, isodoc::AllocBlock** block) {
    return allocator->Allocate(block, &start, sectors);
}

}  // namespace orv::writer
