// File data: placed and copied from the opened image, a local file or a producer.
#include <cstdint>
#include "isodoc/IsoNames.h"
#include "isodoc/ResultCodes.h"
#include "platform/HostFile.h"
#include "writer/VeltoOuputControl.h"

namespace orv::writer {
namespace {

using isodoc::VeltoISONodeFile;
using isodoc::VeltoISONodeTree;

std::uint32_t copyFromDisk(VeltoOuputControl& out, platform::HostFile& src, std::uint64_t size, std::uint32_t start) {
    bool inKernel = true;  // while the output takes the bytes without a buffer
    for (std::uint64_t done = 0; done < size;) {
        if (out.Cancelled()) return code(Result::Failed);  // the kernel copy passes WriteBytes by
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, out.buffer.size()));
        const std::uint64_t at = std::uint64_t(start) * 2048 + done;
        std::size_t put = inKernel ? out.Output().WriteFromHost(src, done, at, n) : SIZE_MAX;
        if (put == SIZE_MAX) {
            inKernel = false;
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

std::uint32_t copyFromProducer(VeltoOuputControl& out, VeltoISONodeFile& f, FilePlacement& place,
                               isodoc::AllocBlock** block) {
    std::uint32_t total = 0;
    if (!f.producer || f.producer(&f, 0, nullptr, 0, &total)) return code(Result::ReadFailed);
    place.length = total;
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

std::uint32_t copyFromLocalFile(VeltoOuputControl& out, VeltoISONodeFile& f, FilePlacement& place,
                                isodoc::AllocBlock** block) {
    auto src = platform::OpenHostFile(f.sourcePath, "rb");
    const std::uint64_t size = src ? src->length() : UINT64_MAX;
    // A file that vanished since it was added would be lost from the image.
    if (!src || size == UINT64_MAX) return code(Result::CantLoadFile);
    if (size > 0xFFFFFFFFull) return code(Result::FileTooLarge);
    place.length = static_cast<std::uint32_t>(size);
    const std::string key = iso::FoldName(f.sourcePath);
    if (out.allocateOnce) {
        if (auto once = out.allocatedOnce.find(key); once != out.allocatedOnce.end()) {
            place.extent = once->second;
            return 0;
        }
    }
    if (size == 0) return 0;
    if (std::uint32_t rc = out.Allocate(SectorsFor(size), place.extent, block)) return rc;
    if (std::uint32_t rc = copyFromDisk(out, *src, size, place.extent)) return rc;
    if (out.allocateOnce) out.allocatedOnce.emplace(key, place.extent);
    return 0;
}

// "/dir/name" of a node in the tree, for messages about data of the image.
std::string treePath(const isodoc::VeltoISONodeObject& n) {
    std::string path;
    for (const isodoc::VeltoISONodeObject* p = &n; p && p->Parent(); p = p->Parent()) path.insert(0, "/" + p->name);
    return path.empty() ? "/" : path;
}

std::string failedNameOf(const VeltoISONodeFile& f) { return f.sourcePath.empty() ? treePath(f) : f.sourcePath; }

bool dataFromImage(const VeltoISONodeFile& f) {
    return !(f.sourceFlags & (isodoc::kSourceNew | isodoc::kSourceProducer)) && !f.deferredRecord;
}

std::uint32_t writeFile(VeltoOuputControl& out, VeltoISONodeFile& f) {
    if (f.name.empty()) return 22;
    FilePlacement place;
    const bool fromImage = !(f.sourceFlags & (isodoc::kSourceNew | isodoc::kSourceProducer));
    if (fromImage && !f.rawRecord.empty()) place.extAttrLength = f.rawRecord[1];
    isodoc::AllocBlock* block = nullptr;
    std::uint32_t rc = 0;
    if (f.deferredRecord) {
        // The component that owns the node fills its records in later.
    } else if (!out.rewriteAll && fromImage) {
        place.extent = f.size ? f.extentLba : 0;
        place.length = f.size;
        out.AddProgress(f.sectorCount);
    } else {
        out.Notify(kNotifyItemStarted, reinterpret_cast<std::uintptr_t>(&f));
        if (f.sourceFlags & isodoc::kSourceProducer) {
            rc = copyFromProducer(out, f, place, &block);
        } else if (fromImage) {
            place.length = f.size;
            if (f.size) {
                const std::uint32_t sectors = SectorsFor(f.size) + place.extAttrLength;
                rc = out.Allocate(sectors, place.extent, &block);
                if (rc == 0) rc = out.CopyImageSectors(f.extentLba, place.extent, sectors);
            }
        } else {
            rc = copyFromLocalFile(out, f, place, &block);
        }
    }
    if (rc) {
        out.failedName = failedNameOf(f);
        out.Notify(kNotifyNodeError, rc, reinterpret_cast<std::uintptr_t>(&f));
        if (block) out.allocator->Free(block);
        return rc;
    }
    if (place.length == 0) place.extent = 0;
    out.files[&f] = place;
    return 0;
}

}  // namespace

std::uint32_t CheckImageData(VeltoOuputControl& out, VeltoISONodeTree& dir) {
    const std::uint64_t imageBytes = out.document.container ? out.document.container->size : 0;
    for (const auto& child : dir.Children()) {
        if (child->IsDirectory()) {
            if (std::uint32_t rc = CheckImageData(out, static_cast<VeltoISONodeTree&>(*child))) return rc;
            continue;
        }
        auto& f = static_cast<VeltoISONodeFile&>(*child);
        if (!dataFromImage(f) || f.size == 0) continue;
        const std::uint8_t extAttr = f.rawRecord.empty() ? 0 : f.rawRecord[1];
        if ((std::uint64_t(f.extentLba) + extAttr) * 2048 + f.size <= imageBytes) continue;
        out.failedName = failedNameOf(f);
        out.Notify(kNotifyNodeError, code(Result::ReadFailed), reinterpret_cast<std::uintptr_t>(&f));
        return code(Result::ReadFailed);
    }
    return 0;
}

std::uint32_t WriteFileData(VeltoOuputControl& out, VeltoISONodeTree& dir) {
    for (const auto& child : dir.Children()) {
        std::uint32_t rc = child->IsDirectory() ? WriteFileData(out, static_cast<VeltoISONodeTree&>(*child))
                                                : writeFile(out, static_cast<VeltoISONodeFile&>(*child));
        if (rc) return rc;
    }
    return 0;
}

}  // namespace orv::writer
