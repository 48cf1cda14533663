// Writing the tree: directories after their contents, files with their data.
#include <algorithm>
#include <numeric>

#include "isodoc/IsoNames.h"
#include "isodoc/ResultCodes.h"
#include "platform/HostFile.h"
#include "writer/Identifiers.h"
#include "writer/RockRidgeWriter.h"
#include "writer/VeltoOuputControl.h"

namespace orv::writer {
namespace {

using isodoc::VeltoISONodeFile;
using isodoc::VeltoISONodeObject;
using isodoc::VeltoISONodeTree;

constexpr std::uint32_t kEmptyName = 22;

std::uint32_t sectorsFor(std::uint64_t bytes) { return static_cast<std::uint32_t>((bytes + 2047) / 2048); }

std::string ucs2(const std::string& utf8) { return iso::Utf8ToUtf16Be(utf8); }

RecordFields baseFields(const VeltoISONodeObject& node, std::uint32_t extent, std::uint32_t length) {
    RecordFields f;
    f.extent = extent;
    f.dataLength = length;
    f.date = node.recordDate;
    f.flags = static_cast<std::uint8_t>((node.IsDirectory() ? 2 : 0) | (node.fileFlags & 1));
    return f;
}

// The two records of a node for its parent's directories.
std::uint32_t fillSlots(VeltoOuputControl& out, VeltoISONodeObject& node, RecordFields f, const std::string& isoId,
                        const std::string& jolietId, Bytes* isoSlot, Bytes* jolietSlot, bool root) {
    if (isoSlot) {
        RecordFields iso = f;
        iso.identifier = root ? std::string(1, '\0') : isoId;
        if (!root) {
            if (node.xaKind) iso.systemUse = XaEntry(node.IsDirectory(), node.xaKind, 0);
            if (out.rockRidge) {
                Bytes rr;
                std::size_t base = RecordLength(iso.identifier.size(), iso.systemUse.size());
                if (std::uint32_t rc = BuildRockRidge(out, node, RecordKind::Entry, false, base, rr)) return rc;
                iso.systemUse.insert(iso.systemUse.end(), rr.begin(), rr.end());
            }
        }
        *isoSlot = BuildRecord(iso);
    }
    if (jolietSlot) {
        f.identifier = root ? std::string(1, '\0') : ucs2(jolietId);
        f.systemUse.clear();
        *jolietSlot = BuildRecord(f);
    }
    return 0;
}

std::uint32_t copyFromImage(VeltoOuputControl& out, VeltoISONodeFile& f, std::uint32_t start) {
    const std::uint32_t xar = f.rawRecord.size() > 1 ? f.rawRecord[1] : 0;
    std::uint32_t remaining = sectorsFor(f.size) + xar;
    std::uint32_t from = f.extentLba, to = start;
    while (remaining > 0) {
        std::uint32_t n = std::min<std::uint32_t>(remaining, 64);
        if (std::uint32_t rc = out.document.ReadSectorsInto(from, n, out.buffer.data())) return rc;
        if (out.WriteBytes(std::uint64_t(to) * 2048, out.buffer.data(), std::size_t(n) * 2048)) return code(Result::Failed);
        from += n;
        to += n;
        remaining -= n;
        out.AddProgress(n);
    }
    return 0;
}

std::uint32_t copyFromDisk(VeltoOuputControl& out, platform::HostFile& src, std::uint64_t size, std::uint32_t start) {
    std::uint64_t done = 0;
    while (done < size) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, out.buffer.size()));
        if (src.readAt(done, out.buffer.data(), n) != n) return code(Result::ReadFailed);
        if (out.WriteBytes(std::uint64_t(start) * 2048 + done, out.buffer.data(), n)) return code(Result::Failed);
        done += n;
        out.AddProgress(sectorsFor(n));
    }
    return 0;
}

std::uint32_t copyFromProducer(VeltoOuputControl& out, VeltoISONodeFile& f, std::uint32_t& start, std::uint32_t& size,
                               isodoc::AllocBlock** block) {
    std::uint32_t total = 0;
    if (!f.producer || f.producer(&f, 0, nullptr, 0, &total)) return code(Result::ReadFailed);
    size = total;
    std::uint32_t rc = 0;
    if (size > 0) rc = out.Allocate(sectorsFor(size), start, block);
    for (std::uint64_t done = 0; rc == 0 && done < size;) {
        auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - done, out.buffer.size()));
        if (f.producer(&f, done, out.buffer.data(), n, &total)) rc = code(Result::ReadFailed);
        else if (out.WriteBytes(std::uint64_t(start) * 2048 + done, out.buffer.data(), n)) rc = code(Result::Failed);
        done += n;
        out.AddProgress(sectorsFor(n));
    }
    f.producer(&f, 1, nullptr, 0, &total);
    return rc;
}

std::uint32_t writeFile(VeltoOuputControl& out, VeltoISONodeFile& f, const std::string& isoId,
                        const std::string& jolietId, Bytes* isoSlot, Bytes* jolietSlot) {
    if (f.name.empty()) return kEmptyName;
    std::uint32_t extent = 0, length = 0;
    isodoc::AllocBlock* block = nullptr;
    std::uint32_t rc = 0;
    const bool fromImage = !(f.sourceFlags & isodoc::kSourceNew) && !(f.sourceFlags & isodoc::kSourceProducer);
    if (f.deferredRecord) {
        // Filled in by the component that owns the node.
    } else if (!out.rewriteAll && fromImage) {
        extent = f.size ? f.extentLba : 0;
        length = f.size;
        out.AddProgress(f.sectorCount);
    } else {
        out.Notify(kNotifyItemStarted, reinterpret_cast<std::uintptr_t>(&f));
        if (f.sourceFlags & isodoc::kSourceProducer) {
            rc = copyFromProducer(out, f, extent, length, &block);
        } else if (fromImage) {
            length = f.size;
            if (length) {
                rc = out.Allocate(sectorsFor(length) + (f.rawRecord.size() > 1 ? f.rawRecord[1] : 0), extent, &block);
                if (rc == 0) rc = copyFromImage(out, f, extent);
            }
        } else {
            auto src = platform::OpenHostFile(f.sourcePath, "rb");
            std::uint64_t size = src ? src->length() : UINT64_MAX;
            std::string key = iso::FoldName(f.sourcePath);
            if (!src || size == UINT64_MAX) {
                // A file that vanished since it was added: the image would lose it.
                rc = code(Result::CantLoadFile);
            } else if (size > 0xFFFFFFFFull) {
                rc = code(Result::FileTooLarge);
            } else if (auto once = out.allocatedOnce.find(key); out.allocateOnce && once != out.allocatedOnce.end()) {
                extent = once->second;
                length = static_cast<std::uint32_t>(size);
            } else {
                length = static_cast<std::uint32_t>(size);
                if (length) {
                    rc = out.Allocate(sectorsFor(length), extent, &block);
                    if (rc == 0) rc = copyFromDisk(out, *src, length, extent);
                    if (rc == 0 && out.allocateOnce) out.allocatedOnce.emplace(key, extent);
                }
            }
        }
    }
    if (rc == 0) {
        RecordFields fields = baseFields(f, length ? extent : 0, length);
        if (fromImage && !f.rawRecord.empty()) fields.extAttrLength = f.rawRecord[1];
        rc = fillSlots(out, f, fields, isoId, jolietId, isoSlot, jolietSlot, false);
    }
    if (rc) {
        out.failedName = f.sourcePath.empty() ? f.name : f.sourcePath;
        out.Notify(kNotifyNodeError, rc, reinterpret_cast<std::uintptr_t>(&f));
        if (block) out.allocator->Free(block);
    }
    return rc;
}

}  // namespace

std::uint32_t WriteDirectory(VeltoOuputControl& out, VeltoISONodeTree& d, const std::string& isoId,
                             const std::string& jolietId, Bytes* isoSlot, Bytes* jolietSlot);

std::uint32_t WriteEntry(VeltoOuputControl& out, VeltoISONodeObject& node, const std::string& isoId,
                         const std::string& jolietId, Bytes* isoRecord, Bytes* jolietRecord) {
    if (node.IsDirectory())
        return WriteDirectory(out, static_cast<VeltoISONodeTree&>(node), isoId, jolietId, isoRecord, jolietRecord);
    return writeFile(out, static_cast<VeltoISONodeFile&>(node), isoId, jolietId, isoRecord, jolietRecord);
}

}  // namespace orv::writer
