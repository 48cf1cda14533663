// File data: placed and copied from the opened image, a local file or a producer.
#include <algorithm>
#include <cstdint>
#include "isodoc/Iso9660.h"
#include "isodoc/IsoNames.h"
#include "isodoc/ResultCodes.h"
#include "platform/HostFile.h"
#include "writer/VeltoOuputControl.h"

namespace orv::writer {
namespace {

using isodoc::VeltoISONodeFile;
using isodoc::VeltoISONodeTree;

// Copies `size` bytes of a host file to sector `start` of the output, one buffer-sized chunk at a
// time. Each chunk is first offered to WriteFromHost. Once that answers SIZE_MAX, every later
// chunk is read into the buffer and goes through WriteBytes. Progress counts whole sectors per
// chunk, so a 3,000-byte tail adds 2.
std::uint32_t copyFromDisk(VeltoOuputControl& out, platform::HostFile& src, std::uint64_t size, std::uint32_t start) {
    bool inKernel = true;  // while the output takes the bytes without a buffer
    for (std::uint64_t done = 0; done < size;) {
        if (out.Cancelled()) return code(Result::Failed);  // the kernel copy passes WriteBytes by
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, out.buffer.size()));
        const std::uint64_t at = std::uint64_t(start) * 2048 + done;
        std::size_t put = inKernel ? out.Output().WriteFromHost(src, done, at, n) : SIZE_MAX;
        if (put == SIZE_MAX) {
            inKernel = false;
            // A short read of the source is a read failure, not an output failure.
            if (src.readAt(done, out.buffer.data(), n) != n) return code(Result::ReadFailed);
            if (out.WriteBytes(at, out.buffer.data(), n)) return code(Result::Failed);
        } else if (put != n) {
            // Short: the source ended early, or the output is full.
            return src.length() < done + n ? code(Result::ReadFailed) : code(Result::Failed);
        }
        done += n;
        out.AddProgress(SectorsFor(n));
    }
    return 0;
}

// The producer is called with 0 and no buffer to learn the length, then with 0 for each chunk of
// at most 64 sectors at rising offsets. At the end it is called with 1 whatever happened, even for
// an empty file or after a failure. The length is 32-bit, so produced data stays below 4 GiB.
std::uint32_t copyFromProducer(VeltoOuputControl& out, VeltoISONodeFile& f, FilePlacement& place,
                               isodoc::AllocBlock** block) {
    std::uint32_t total = 0;
    if (!f.producer || f.producer(&f, 0, nullptr, 0, &total)) return code(Result::ReadFailed);
    place.length = total;
    // An empty result allocates nothing; writeFile then sets its extent to 0.
    std::uint32_t rc = total ? out.Allocate(SectorsFor(total), place.extent, block) : 0;
    for (std::uint64_t done = 0; rc == 0 && done < total;) {
        auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(total - done, VeltoOuputControl::kProducerChunk));
        if (f.producer(&f, done, out.buffer.data(), n, &total)) rc = code(Result::ReadFailed);
        else if (out.WriteBytes(std::uint64_t(place.extent) * 2048 + done, out.buffer.data(), n)) rc = code(Result::Failed);
        done += n;
        out.AddProgress(SectorsFor(n));
    }
    f.producer(&f, 1, nullptr, 0, &total);
    return rc;
}

// The sections of a file in the opened image, one after another from `to`
// (each but the last holds whole sectors, so the data stays in a row).
std::uint32_t copyImageSections(VeltoOuputControl& out, const VeltoISONodeFile& f, std::uint32_t to,
                                std::uint32_t sectors) {
    // The first section gets what is left after every further section's sectors, never below 0.
    // The count includes any extended attribute sectors. Example: 10 sectors with further sections
    // of 4,096 and 1,000 bytes give 7 sectors from extentLba, then 2 at to+7 and 1 at to+9.
    std::uint32_t first = sectors;
    for (const isodoc::FileSection& s : f.moreSections) first -= std::min(first, SectorsFor(s.bytes));
    if (std::uint32_t rc = out.CopyImageSectors(f.extentLba, to, first)) return rc;
    to += first;
    for (const isodoc::FileSection& s : f.moreSections) {
        if (std::uint32_t rc = out.CopyImageSectors(s.lba, to, SectorsFor(s.bytes))) return rc;
        to += SectorsFor(s.bytes);
    }
    return 0;
}

std::uint32_t copyFromLocalFile(VeltoOuputControl& out, VeltoISONodeFile& f, FilePlacement& place,
                                isodoc::AllocBlock** block) {
    auto src = platform::OpenHostFile(f.sourcePath, "rb");
    const std::uint64_t size = src ? src->length() : UINT64_MAX;
    // A file that vanished since it was added would be lost from the image.
    if (!src || size == UINT64_MAX) return code(Result::CantLoadFile);
    // Beyond what sector numbers reach; larger files go in several sections.
    if ((size + 2047) / 2048 > 0xFFFFFFFFull) return code(Result::FileTooLarge);
    place.length = size;
    // With allocateOnce, files of the same folded source path share one extent. The first copy
    // records its start, and later ones point at it without copying.
    const std::string key = iso::FoldName(f.sourcePath.str());
    if (out.allocateOnce) {
        if (auto once = out.allocatedOnce.find(key); once != out.allocatedOnce.end()) {
            place.extent = once->second;
            return 0;
        }
    }
    // Empty files are never recorded in allocatedOnce, so each goes through this test again.
    if (size == 0) return 0;
    if (std::uint32_t rc = out.Allocate(SectorsFor(size), place.extent, block)) return rc;
    if (std::uint32_t rc = copyFromDisk(out, *src, size, place.extent)) return rc;
    // Recorded only after a successful copy, so a failed copy is never shared.
    if (out.allocateOnce) out.allocatedOnce.emplace(key, place.extent);
    return 0;
}

// "/dir/name" of a node in the tree, for messages about data of the image.
std::string treePath(const isodoc::VeltoISONodeObject& n) {
    std::string path;
    // Each name is prepended while walking up. The root, having no parent, adds nothing, so file b
    // in folder a gives "/a/b" and the root itself gives "/".
    for (const isodoc::VeltoISONodeObject* p = &n; p && p->Parent(); p = p->Parent()) path.insert(0, "/" + p->name);
    return path.empty() ? "/" : path;
}

// Local files are named by their source path, and other files by their place in the tree.
std::string failedNameOf(const VeltoISONodeFile& f) { return f.sourcePath.empty() ? treePath(f) : f.sourcePath.str(); }

bool dataFromImage(const VeltoISONodeFile& f) {
    return !(f.sourceFlags & (isodoc::kSourceNew | isodoc::kSourceProducer)) && !f.deferredRecord;
}

std::uint32_t writeFile(VeltoOuputControl& out, VeltoISONodeFile& f) {
    if (f.name.empty()) return 22;
    FilePlacement place;
    // Only nodes that FromImage also accepts bring their extended attribute length along.
    const bool fromImage = !(f.sourceFlags & (isodoc::kSourceNew | isodoc::kSourceProducer));
    if (fromImage && f.FromImage()) place.extAttrLength = f.extAttrLength;
    isodoc::AllocBlock* block = nullptr;
    std::uint32_t rc = 0;
    if (f.deferredRecord) {
        // The component that owns the node fills its records in later.
    } else if (!out.rewriteAll && fromImage) {
        // Save in place: the data keeps its sectors. A multi-section file lists each section, the
        // first with its first data run's length. Progress still counts the sectors that were left
        // in place.
        place.extent = f.size ? f.extentLba : 0;
        place.length = f.size;
        if (!f.moreSections.empty()) {
            place.sections.emplace_back(f.extentLba, static_cast<std::uint32_t>(f.DataRunAt(0).bytes));
            for (const isodoc::FileSection& s : f.moreSections) place.sections.emplace_back(s.lba, s.bytes);
        }
        out.AddProgress(f.sectorCount);
    } else {
        // Copying a node happens only when its data is copied.
        out.Notify(kNotifyItemStarted, reinterpret_cast<std::uintptr_t>(&f));
        if (f.sourceFlags & isodoc::kSourceProducer) {
            rc = copyFromProducer(out, f, place, &block);
        } else if (fromImage) {
            place.length = f.size;
            if (f.size) {
                // The extended attribute sectors are part of the count, so they are copied along
                // with the data.
                const std::uint32_t sectors = SectorsFor(f.size) + place.extAttrLength;
                // The system area points at it: it keeps its place, held before the layout.
                if (auto pin = out.pinned.find(f.extentLba);
                    pin != out.pinned.end() && sectors <= pin->second && f.moreSections.empty())
                    place.extent = f.extentLba;
                else rc = out.Allocate(sectors, place.extent, &block);
                if (rc == 0) rc = copyImageSections(out, f, place.extent, sectors);
            }
        } else {
            rc = copyFromLocalFile(out, f, place, &block);
        }
    }
    // failedName is set before the notification so the callback can read it. The freed block lets
    // a later file reuse the sectors.
    if (rc) {
        out.failedName = failedNameOf(f);
        out.Notify(kNotifyNodeError, rc, reinterpret_cast<std::uintptr_t>(&f));
        if (block) out.allocator->Free(block);
        return rc;
    }
    // An empty file always gets extent 0, whatever was allocated or kept.
    if (place.length == 0) place.extent = 0;
    out.files[&f] = place;
    return 0;
}

}  // namespace

// Walks the tree depth first and checks that every data run of each file kept in the image lies
// within the container. Example: with 1,000,000 bytes, a run at 999,000 of 2,048 bytes ends at
// 1,001,048 and fails. A run of 0 bytes also fails, which ends the walk over that file. Without a
// container the size is 0, so any such file with data fails.
std::uint32_t CheckImageData(VeltoOuputControl& out, VeltoISONodeTree& dir) {
    const std::uint64_t imageBytes = out.document.container ? out.document.container->size : 0;
    for (const auto& child : dir.Children()) {
        if (child->IsDirectory()) {
            if (std::uint32_t rc = CheckImageData(out, static_cast<VeltoISONodeTree&>(*child))) return rc;
            continue;
        }
        auto& f = static_cast<VeltoISONodeFile&>(*child);
        if (!dataFromImage(f) || f.size == 0) continue;
        bool whole = true;
        for (std::uint64_t at = 0; whole && at < f.size;) {
            const isodoc::ImageDataRun run = f.DataRunAt(at);
            whole = run.bytes > 0 && run.position + run.bytes <= imageBytes;
            at += run.bytes;
        }
        if (whole) continue;
        out.failedName = failedNameOf(f);
        out.Notify(kNotifyNodeError, code(Result::ReadFailed), reinterpret_cast<std::uintptr_t>(&f));
        return code(Result::ReadFailed);
    }
    return 0;
}

// Only the first unread entry is named, and the notification carries no node.
std::uint32_t CheckNothingUnread(VeltoOuputControl& out) {
    const std::vector<std::string> unread = out.document.UnreadEntries();
    if (unread.empty()) return 0;
    out.failedName = unread.front();
    out.Notify(kNotifyNodeError, code(Result::FolderNotRead), 0);
    return code(Result::FolderNotRead);
}

// Explicit sections come first: only the first carries the extended attribute length, and all but
// the last are marked notFinal. Otherwise a file over the largest section is split into parts of
// kMaxSectionBytes. Each part starts where the previous one's sectors end, after the first part's
// attribute sectors; for extent 100, attribute length 1 and 2.5 sections this gives 100,
// 101+M/2048 and 101+2M/2048 with M the section size.
std::vector<RecordPart> FileRecordParts(const FilePlacement& place) {
    std::vector<RecordPart> parts;
    for (std::size_t i = 0; i < place.sections.size(); ++i)
        parts.push_back({place.sections[i].first, place.sections[i].second, i == 0 ? place.extAttrLength : std::uint8_t(0),
                         i + 1 < place.sections.size()});
    if (!parts.empty()) return parts;
    if (place.length <= iso::dr::kMaxSectionBytes)
        return {{place.extent, static_cast<std::uint32_t>(place.length), place.extAttrLength, false}};
    // The data lies in a row after any extended attribute record of the first.
    std::uint64_t at = std::uint64_t(place.extent) + place.extAttrLength;
    for (std::uint64_t left = place.length; left > 0;) {
        const auto bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, iso::dr::kMaxSectionBytes));
        if (parts.empty()) parts.push_back({place.extent, bytes, place.extAttrLength, false});
        else parts.push_back({static_cast<std::uint32_t>(at), bytes, 0, false});
        at += bytes / 2048;
        left -= bytes;
        parts.back().notFinal = left > 0;
    }
    return parts;
}

// Gives the same count FileRecordParts gives for the placement writeFile makes: one per kept
// section in place, else one per started kMaxSectionBytes.
std::size_t RecordCountOf(const VeltoOuputControl& out, const isodoc::VeltoISONodeObject& n) {
    if (n.IsDirectory() || n.deferredRecord) return 1;
    const bool fromImage = !(n.sourceFlags & (isodoc::kSourceNew | isodoc::kSourceProducer));
    if (!out.rewriteAll && fromImage && !n.moreSections.empty()) return 1 + n.moreSections.size();
    return n.size > iso::dr::kMaxSectionBytes ? (n.size + iso::dr::kMaxSectionBytes - 1) / iso::dr::kMaxSectionBytes : 1;
}

// Children are handled in their stored order, descending into folders as they come. The first
// failure stops the pass and leaves the files placed before it in `files`.
std::uint32_t WriteFileData(VeltoOuputControl& out, VeltoISONodeTree& dir) {
    for (const auto& child : dir.Children()) {
        std::uint32_t rc = child->IsDirectory() ? WriteFileData(out, static_cast<VeltoISONodeTree&>(*child))
                                                : writeFile(out, static_cast<VeltoISONodeFile&>(*child));
        if (rc) return rc;
    }
    return 0;
}

}  // namespace orv::writer
