/*
 * Writes the document's ISO 9660 image, either as a new file (SaveAs) or over its own image in
 * place (Save). Both first reserve the system area and the descriptor sectors. They then lay out
 * and write the tree and file data, and then the path tables, boot catalog and UDF structures.
 * Last, finishImage builds the volume descriptors from the allocator's high-water mark and writes
 * them from sector 16. SaveAs builds a temporary file beside the target and renames it only on
 * success. Save journals the bytes it replaces, moves files out of a growing descriptor area, and
 * reopens the image read-only at the end.
 */
#include "writer/ImageWriter.h"

#include "writer/ElTorito.h"
#include "writer/SystemArea.h"
#include "writer/UdfWriter.h"

#include <strings.h>

#include "containers/VeltoBINFile.h"
#include "containers/VeltoISOFile.h"
#include "isodoc/IsoNames.h"
#include "isodoc/ResultCodes.h"
#include "platform/HostDir.h"
#include "platform/HostFile.h"
#include "platform/HostSystem.h"
#include "platform/UndoJournal.h"

namespace orv::writer {

namespace {

std::string folderOf(const std::string& path) {
    // An empty folder becomes ".", so the free-space and temp-file calls get a usable path.
    std::string dir = platform::HostDirName(path);
    return dir.empty() ? "." : dir;
}

bool isIsoName(const std::string& name) {
    auto dot = name.rfind('.');
    // A name with no dot, or ending in ".", never matches.
    return dot != std::string::npos && ::strcasecmp(name.c_str() + dot + 1, "iso") == 0;
}

// Directories first (each before what it holds), then the file data, then
// the directories' records with every extent known.
std::uint32_t writeTree(VeltoOuputControl& out, Bytes& isoRoot, Bytes& jolietRoot) {
    isodoc::VeltoISONodeTree& root = *out.document.root;
    if (std::uint32_t rc = LayOutDirectories(out, root)) return rc;
    if (std::uint32_t rc = WriteFileData(out, root)) return rc;
    // The calls stop at the first nonzero code; the root records come back in isoRoot and
    // jolietRoot for the primary and Joliet descriptors.
    return WriteDirectories(out, root, isoRoot, jolietRoot);
}

// Writes one table in new sectors; returns its start.
std::uint32_t writeTable(VeltoOuputControl& out, const Bytes& table, std::uint32_t& start) {
    // The table is rounded up to 2048-byte sectors, and an empty table still gets one; e.g. 10
    // bytes take 1 sector and 2049 take 2.
    std::uint32_t sectors = static_cast<std::uint32_t>((table.size() + 2047) / 2048);
    if (std::uint32_t rc = out.Allocate(sectors ? sectors : 1, start, nullptr)) return rc;
    Bytes padded = table;
    padded.resize(std::size_t(sectors ? sectors : 1) * 2048, 0);
    // The table is zero-padded to whole sectors; a nonzero WriteBytes result becomes Failed.
    return out.WriteBytes(std::uint64_t(start) * 2048, padded.data(), padded.size()) ? code(Result::Failed) : 0;
}

// Start sectors of the L and M tables of each tree; the size kept is the L table's.
struct Tables {
    std::uint32_t isoL = 0, isoM = 0, isoSize = 0, jolietL = 0, jolietM = 0, jolietSize = 0;
};

std::uint32_t writePathTables(VeltoOuputControl& out, Tables& t) {
    out.Notify(kNotifyItemStarted, 0);
    // The flag is false for the L table and true for the M table.
    Bytes l = SerializePathTable(out.isoLevels, false), m = SerializePathTable(out.isoLevels, true);
    t.isoSize = static_cast<std::uint32_t>(l.size());
    if (std::uint32_t rc = writeTable(out, l, t.isoL)) return rc;
    if (std::uint32_t rc = writeTable(out, m, t.isoM)) return rc;
    out.AddProgress((l.size() + 2047) / 2048);
    // Without Joliet, its table fields stay 0.
    if (!out.joliet) return 0;
    l = SerializePathTable(out.jolietLevels, false);
    m = SerializePathTable(out.jolietLevels, true);
    t.jolietSize = static_cast<std::uint32_t>(l.size());
    if (std::uint32_t rc = writeTable(out, l, t.jolietL)) return rc;
    if (std::uint32_t rc = writeTable(out, m, t.jolietM)) return rc;
    out.AddProgress((l.size() + 2047) / 2048);
    return 0;
}

// The descriptor set from sector 16 on: primary, boot record, Joliet, terminator.
std::vector<Bytes> buildDescriptors(VeltoOuputControl& out, const Tables& t, const Bytes& isoRoot,
                                    const Bytes& jolietRoot, const Bytes* bootRecord, bool adjustSerials,
                                    std::uint32_t volumeSpaceSize) {
    isodoc::VeltoISOControl& doc = out.document;
    DescriptorFields p;
    p.type = 1;
    // The primary volume id is cut to 32 bytes.
    p.volumeId = doc.volumeLabel.substr(0, 32);
    p.texts = &doc.primaryTexts;
    p.volumeSpaceSize = volumeSpaceSize;
    p.pathTableSize = t.isoSize;
    p.lPathTable = t.isoL;
    p.mPathTable = t.isoM;
    p.rootRecord = isoRoot;
    std::vector<Bytes> set {BuildVolumeDescriptor(p)};
    const isodoc::SaveSettings& s = doc.saveSettings;
    // Serials are touched only when adjustSerials is set. With keep, the stored serial is used,
    // and a stored 0 leaves the descriptor as built.
    if (adjustSerials && s.correctPrimarySerial) {
        std::uint32_t v = s.keepPrimarySerial ? doc.primarySerial : s.primarySerialValue;
        if (!s.keepPrimarySerial || v != 0) AdjustSerialNumber(set.back(), v);
    }
    if (bootRecord) set.push_back(*bootRecord);
    if (out.joliet) {
        // The Joliet descriptor starts as a copy of the primary fields, then overrides its own.
        DescriptorFields j = p;
        j.type = 2;
        j.joliet = true;
        std::string ucs = iso::Utf8ToUtf16Be(doc.volumeLabel);
        // The label is converted to UTF-16BE first, so the 32-byte cut holds 16 units.
        j.volumeId = ucs.substr(0, 32);
        j.texts = &doc.jolietTexts;
        j.pathTableSize = t.jolietSize;
        j.lPathTable = t.jolietL;
        j.mPathTable = t.jolietM;
        j.rootRecord = jolietRoot;
        set.push_back(BuildVolumeDescriptor(j));
        if (adjustSerials && s.correctJolietSerial) {
            std::uint32_t v = s.keepJolietSerial ? doc.jolietSerial : s.jolietSerialValue;
            if (!s.keepJolietSerial || v != 0) AdjustSerialNumber(set.back(), v);
        }
    }
    // The order is primary, optional boot record, optional Joliet, terminator, which matches
    // descriptorCount.
    set.push_back(BuildTerminator());
    return set;
}

// Everything after the tree walk: path tables, boot, descriptors.
std::uint32_t finishImage(VeltoOuputControl& out, BootLayout* boot, const Bytes& isoRoot, const Bytes& jolietRoot,
                          bool adjustSerials, std::uint32_t& volumeSpaceSize) {
    Tables t;
    if (std::uint32_t rc = writePathTables(out, t)) return rc;
    Bytes bootRecord;
    // A boot record is built only for a bootable layout; otherwise buildDescriptors gets null.
    const bool bootable = boot && boot->IsBootable();
    if (bootable) {
        if (std::uint32_t rc = boot->LayOut(out, bootRecord)) return rc;
    }
    if (out.udf) {
        if (std::uint32_t rc = WriteUdfTree(out)) return rc;
        if (std::uint32_t rc = ReserveUdfEndAnchor(out)) return rc;
    }
    if (std::uint32_t rc = ReserveSystemAreaTail(out)) return rc;
    // The mark is read after the UDF end anchor and system area tail are reserved, so the volume
    // space size covers them.
    volumeSpaceSize = out.allocator->HighWaterMark();
    // Descriptors come last because only now are the volume size and the table places known.
    std::vector<Bytes> set = buildDescriptors(out, t, isoRoot, jolietRoot, bootable ? &bootRecord : nullptr,
                                              adjustSerials, volumeSpaceSize);
    for (std::size_t i = 0; i < set.size(); ++i)
        if (out.WriteBytes((16 + i) * 2048, set[i].data(), set[i].size())) return code(Result::Failed);
    if (out.udf) {
        if (std::uint32_t rc = WriteUdfDescriptors(out)) return rc;
    }
    return WriteSystemArea(out, volumeSpaceSize);
}

std::uint32_t descriptorCount(const VeltoOuputControl& out, BootLayout* boot) {
    // Primary plus terminator make 2, and Joliet and a boot record add one each; e.g. bootable
    // with Joliet gives 4.
    return 2 + (out.joliet ? 1 : 0) + (boot && boot->IsBootable() ? 1 : 0);
}

// A byte-for-byte copy of an unchanged .iso source.
std::uint32_t plainCopy(const std::string& from, const std::string& to, const VeltoOuputControl& out) {
    auto src = platform::OpenHostFile(from, "rb");
    auto dst = platform::OpenHostFile(to, "wb");
    if (!src || !dst) return code(Result::NoFileOpen);
    // The copy runs in 1 MiB chunks, with cancellation checked between them; a read of 0 bytes
    // ends it.
    std::vector<std::uint8_t> buf(1 << 20);
    for (std::uint64_t at = 0;;) {
        if (out.Cancelled()) return code(Result::Failed);
        std::size_t n = src->readAt(at, buf.data(), buf.size());
        if (n == 0) break;
        if (dst->writeAt(at, buf.data(), n) != n) return code(Result::NoFileOpen);
        at += n;
    }
    return dst->close() ? 0 : code(Result::NoFileOpen);
}

}  // namespace

bool CanSaveInPlace(const isodoc::VeltoISOControl& doc) {
    // In place only for a writable container, and only when UDF is neither written nor present in
    // the image.
    return doc.container && !doc.container->readOnly && !doc.saveSettings.udf && !doc.imageHasUdf;
}

std::uint32_t SaveAs(isodoc::VeltoISOControl& doc, const std::string& fileName, NotifyCallback callback,
                     void* userData, BootLayout* boot, const std::atomic<bool>* cancel) {
    if (!doc.IsOpen() || fileName.empty()) return code(Result::NoFileOpen);
    doc.WaitForReleases();
    DocumentBootLayout documentBoot(doc);
    // Without a layout from the caller, the document's own boot state is used.
    if (!boot) boot = &documentBoot;
    VeltoOuputControl out(doc, callback, userData);
    out.cancel = cancel;
    const std::string folder = folderOf(fileName);
    // The free-space check uses out.total sectors of 2048 bytes.
    if (platform::HostFreeSpace(folder) < out.total * 2048) return code(Result::NoDiskSpace);
    // The temp file lies in the target's folder, so the final rename stays within one folder.
    const std::string temp = platform::MakeHostTempFileIn(folder, ".orvanta-save-");
    if (temp.empty()) return code(Result::NoFileOpen);

    std::uint32_t rc = 0;
    // An unmodified document opened from a .iso file is copied byte for byte, and progress is set
    // to the total at once.
    if (!doc.modified && !doc.imageFileName.empty() && isIsoName(doc.imageFileName)) {
        out.progress = out.total;
        rc = plainCopy(doc.imageFileName, temp, out);
    } else {
        // A byte copy keeps what the tree lost; a rewrite must not drop it.
        rc = CheckNothingUnread(out);
        std::unique_ptr<containers::VeltoFile> file;
        // rawOutput selects the BIN container; otherwise a plain ISO file is written.
        if (doc.rawOutput) file = std::make_unique<containers::VeltoBINFile>();
        else file = std::make_unique<containers::VeltoISOFile>();
        if (!file->Create(temp)) rc = code(Result::NoFileOpen);
        out.output = file.get();
        // A fresh allocator of the same capacity, so no sector of the old layout is reused.
        out.freshAllocator = std::make_unique<isodoc::VeltoISOMemMgr>(doc.allocator.Capacity());
        out.allocator = out.freshAllocator.get();
        // Sectors 0-15, the system area, are reserved first.
        out.allocator->AllocateAt(nullptr, 0, 16, true);
        out.AddProgress(16);
        // The UDF recognition sequence follows the ISO 9660 descriptors at once.
        if (doc.saveSettings.udf) {
            // With UDF exactly descriptorCount sectors are held, so ReserveUdfArea can start right
            // after; without UDF 4 are held, the most descriptorCount gives.
            out.allocator->AllocateAt(nullptr, 16, descriptorCount(out, boot), true);
            if (rc == 0) rc = ReserveUdfArea(out, doc.saveSettings.udfRevision, descriptorCount(out, boot));
        } else {
            out.allocator->AllocateAt(nullptr, 16, 4, true);
        }
        if (rc == 0) rc = PinSystemAreaTargets(out);
        Bytes isoRoot, jolietRoot;
        if (rc == 0) rc = writeTree(out, isoRoot, jolietRoot);
        std::uint32_t vss = 0;
        // adjustSerials is false here, so no serial is adjusted on a new file.
        if (rc == 0) rc = finishImage(out, boot, isoRoot, jolietRoot, false, vss);
        if (rc == 0) {
            out.Notify(kNotifyLayoutFinished, reinterpret_cast<std::uintptr_t>(&out));
            out.Notify(kNotifyFinalizing);
            // An ISO file is cut to vss sectors; raw output is not truncated.
            if (!doc.rawOutput && !file->Host()->truncate(std::uint64_t(vss) * 2048)) rc = code(Result::Failed);
            doc.savedSize = vss;
        }
        // A close failure is reported only when nothing failed before it.
        if (!file->Close() && rc == 0) rc = code(Result::CantWriteImage);
    }
    if (rc == 0 && !platform::HostRenameFile(temp, fileName)) rc = code(Result::CantWriteImage);
    // Any failure removes the temp file, so the target is never replaced by a partial image.
    if (rc) platform::HostRemoveFile(temp);
    return rc;
}

}  // namespace orv::writer

namespace orv::writer {
namespace {

// A file of the image moved out of the descriptor area, with its old place.
struct MovedFile {
    isodoc::VeltoISONodeFile* file;
    std::uint32_t oldLba;
};

// Makes room for `needed` descriptors from sector 16 on: the sectors after
// the old terminator are claimed, and files of the image lying there are
// moved elsewhere first (listed in `moved`).
std::uint32_t growDescriptorArea(VeltoOuputControl& out, std::uint32_t needed, std::vector<MovedFile>& moved) {
    isodoc::VeltoISOControl& doc = out.document;
    // E.g. old terminator at 17 and 4 descriptors needed: first is 18 and end is 20, so sectors 18
    // and 19 are claimed.
    const std::uint32_t first = doc.terminatorSector + 1, end = 16 + needed;
    if (end <= first) return 0;
    // A file in several sections moves its first one only; the others keep their records.
    auto firstSectors = [](const isodoc::VeltoISONodeObject& n) {
        std::uint64_t sectors = n.sectorCount;
        for (const isodoc::FileSection& s : n.moreSections)
            sectors -= std::min<std::uint64_t>(sectors, (s.bytes + 2047ull) / 2048);
        return static_cast<std::uint32_t>(sectors);
    };
    std::vector<isodoc::VeltoISONodeFile*> occupants;
    // The whole tree is walked with an explicit stack.
    std::vector<isodoc::VeltoISONodeObject*> stack {doc.root.get()};
    while (!stack.empty()) {
        isodoc::VeltoISONodeObject* n = stack.back();
        stack.pop_back();
        if (n->IsDirectory()) {
            for (const auto& c : static_cast<isodoc::VeltoISONodeTree*>(n)->Children()) stack.push_back(c.get());
        } else if (n->extentBlock && n->extentLba < end && std::uint64_t(n->extentLba) + firstSectors(*n) > first) {
            occupants.push_back(static_cast<isodoc::VeltoISONodeFile*>(n));
        }
    }
    for (isodoc::VeltoISONodeFile* f : occupants) {
        std::uint32_t start = 0;
        isodoc::AllocBlock* block = nullptr;
        // Claim the target range first so the new place lies outside it.
        const std::uint32_t sectors = firstSectors(*f);
        if (std::uint32_t rc = out.Allocate(sectors, start, &block)) return rc;
        for (std::uint32_t done = 0; done < sectors;) {
            // Data is copied through out.buffer in chunks of at most 64 sectors.
            std::uint32_t n = std::min<std::uint32_t>(sectors - done, 64);
            if (std::uint32_t rc = doc.ReadSectorsInto(f->extentLba + done, n, out.buffer.data())) return rc;
            if (out.WriteBytes(std::uint64_t(start + done) * 2048, out.buffer.data(), std::size_t(n) * 2048))
                return code(Result::Failed);
            done += n;
        }
        // The old block is freed only after the whole copy succeeds; moved keeps the old LBA for a
        // rollback.
        doc.allocator.Free(f->extentBlock);
        moved.push_back({f, f->extentLba});
        f->extentBlock = block;
        f->extentLba = start;
    }
    for (std::uint32_t s = first; s < end; ++s) {
        // Each sector is reserved singly once the occupants have left.
        if (std::uint32_t rc = doc.allocator.AllocateAt(nullptr, s, 1, true)) return rc;
    }
    return 0;
}

}  // namespace

std::uint32_t Save(isodoc::VeltoISOControl& doc, NotifyCallback callback, void* userData, BootLayout* boot) {
    if (!doc.IsOpen()) return code(Result::NoFileOpen);
    if (doc.imageFileName.empty() || !doc.container) return code(Result::Failed);
    // An unmodified document needs no write and succeeds.
    if (!doc.modified) return 0;
    if (!CanSaveInPlace(doc)) return code(Result::CantWriteImage);
    doc.WaitForReleases();
    DocumentBootLayout documentBoot(doc);
    if (!boot) boot = &documentBoot;
    VeltoOuputControl out(doc, callback, userData);
    out.rewriteAll = false;
    const std::uint64_t current = platform::HostFileSize(doc.imageFileName);
    const std::uint64_t need = out.total * 2048;
    // The check applies only when need plus 32768 exceeds the current size; e.g. current 100 MB
    // and need 120 MB require 20 MB plus 32768 bytes free.
    if (current != UINT64_MAX && need + 32768 > current &&
        platform::HostFreeSpace(folderOf(doc.imageFileName)) < need - current + 32768)
        return code(Result::NoDiskSpace);
    // Nothing is written over an image that no longer holds its files' data.
    if (std::uint32_t rc = CheckNothingUnread(out)) return rc;
    if (std::uint32_t rc = CheckImageData(out, *doc.root)) return rc;
    // If read-write fails, the image is reopened read-only so the document can still read it.
    if (!doc.container->Open(doc.imageFileName, "rb+")) {
        doc.container->Open(doc.imageFileName, "rb");
        return code(Result::CantWriteImage);
    }
    // Every byte this save replaces is kept beside the image first, so a
    // kill or power loss leaves the old image or the new one, never a mix.
    auto journal = platform::UndoJournal::Begin(doc.imageFileName, *doc.container->Host(), nullptr);
    if (!journal) {
        doc.container->Open(doc.imageFileName, "rb");
        return code(Result::CantWriteImage);
    }
    std::vector<MovedFile> moved;
    // A failure here skips the later steps, which are guarded by rc, but it still reaches close
    // and rollback.
    std::uint32_t rc = growDescriptorArea(out, descriptorCount(out, boot), moved);
    out.AddProgress(16);
    Bytes isoRoot, jolietRoot;
    if (rc == 0) rc = writeTree(out, isoRoot, jolietRoot);
    std::uint32_t vss = 0;
    if (rc == 0) rc = finishImage(out, boot, isoRoot, jolietRoot, true, vss);
    if (rc == 0) {
        out.Notify(kNotifyLayoutFinished, reinterpret_cast<std::uintptr_t>(&out));
        out.Notify(kNotifyFinalizing);
        platform::HostFile* host = doc.container->Host();
        if (auto* iso = dynamic_cast<containers::VeltoISOFile*>(doc.container.get())) {
            // E.g. a DataOrigin of 32768 gives an end of exactly vss * 2048.
            std::uint64_t end = std::uint64_t(iso->DataOrigin()) - 32768 + std::uint64_t(vss) * 2048;
            if (!host->truncate(end)) rc = code(Result::Failed);
        } else if (std::uint64_t len = host->length(); len != UINT64_MAX && len % 2048) {
            if (!host->truncate(len + 2048 - len % 2048)) rc = code(Result::Failed);
        }
        doc.savedSize = vss;
    }
    if (!doc.container->Close() && rc == 0) rc = code(Result::CantWriteImage);
    // The journal is committed only after a clean close.
    if (rc == 0 && !journal->Commit()) rc = code(Result::CantWriteImage);
    // The records now lie where this save wrote them.
    if (rc == 0) out.CommitRecordMoves();
    // A failed save puts the old bytes back before the image is read again.
    if (rc != 0 && !journal->RollBack()) rc = code(Result::SaveNotUndone);
    journal.reset();
    // The old image is back, so moved files are read from their old place
    // again; the new one stays reserved and the old one stays claimed.
    if (rc != 0 && rc != code(Result::SaveNotUndone))
        for (const MovedFile& m : moved) m.file->extentLba = m.oldLba;
    // Reopened read-only whatever the outcome.
    doc.container->Open(doc.imageFileName, "rb");
    if (rc == 0) doc.modified = false;
    return rc;
}

}  // namespace orv::writer
