#include "jobs/Extract.h"

#include <algorithm>
#include <new>

#include "isodoc/ResultCodes.h"
#include "isodoc/RockRidge.h"
#include "isodoc/VeltoISOControl.h"
#include "platform/HostFolder.h"
#include "platform/HostSystem.h"
#include "vcd/RiffCdxa.h"

namespace orv::jobs {

using isodoc::VeltoISONodeFile;
using isodoc::VeltoISONodeObject;
using isodoc::VeltoISONodeTree;
using platform::HostEntryKind;
using platform::HostFile;
using platform::HostFolder;

namespace {

// Every file is written under such a name first, so that a failed, cancelled
// or killed copy never leaves a truncated file under the real name.
constexpr const char* kPartPrefix = ".orvanta-part-";
constexpr std::uint32_t kFailed = code(Result::Failed);
// Offset of the GMT offset byte in a directory record (ECMA-119 9.1.5).

void notify(ExtractRun& run, const VeltoISONodeObject& node, std::uint64_t done) {
    if (run.progress) run.progress(run.progressContext, &node, done);
}

std::string entryName(const VeltoISONodeObject& node, ExtractRun& run) {
    std::string local = LocalEntryName(node);
    if (local != node.name) run.renamed.push_back({isodoc::GetNodePath(&node, false), local});
    return local;
}

// Notes a node that failed (code != 0) or was left out (code 0).
std::uint32_t report(ExtractRun& run, const VeltoISONodeObject& node, std::uint32_t rc, std::string reason) {
    run.diagnostics.push_back({isodoc::GetNodePath(&node, false), std::move(reason), rc});
    return rc;
}

// A failure of the destination: reported, and the run ends.
std::uint32_t destinationFailed(ExtractRun& run, const VeltoISONodeObject& node, const std::string& why) {
    run.stopped = true;
    return report(run, node, kFailed, why);
}

enum class Existing { Replace, Skip };

// What to do with a file that exists at the destination.
Existing decideExisting(const VeltoISONodeObject& node, HostFolder& folder, const std::string& name,
                        ExtractRun& run) {
    if (!run.askOverwrite) return run.overwrite ? Existing::Replace : Existing::Skip;
    if (run.sticky == ExtractRun::Sticky::AllYes) return Existing::Replace;
    if (run.sticky == ExtractRun::Sticky::AllNo) return Existing::Skip;
    switch (run.askOverwrite(run.askContext, &node, folder.pathOf(name))) {
        case OverwriteAnswer::Yes: return Existing::Replace;
        case OverwriteAnswer::YesToAll: run.sticky = ExtractRun::Sticky::AllYes; return Existing::Replace;
        case OverwriteAnswer::NoToAll: run.sticky = ExtractRun::Sticky::AllNo; return Existing::Skip;
        case OverwriteAnswer::Cancel: run.Cancel(); return Existing::Skip;
        case OverwriteAnswer::No: break;
    }
    return Existing::Skip;
}

std::uint32_t writeAll(HostFile& out, const std::uint8_t* data, std::size_t count, ExtractRun& run) {
    if (out.write(data, count) == count) return 0;
    run.writeFailed = true;
    return kFailed;
}

// One chunk of image data: whole sectors read through the container, only
// the file's bytes written.
std::uint32_t copyImageChunk(isodoc::VeltoISOControl& doc, std::uint32_t lba, std::uint32_t bytes, HostFile& out,
                             std::uint64_t at, ExtractRun& run) {
    std::vector<std::uint8_t>& buf = run.buffer();
    if (std::uint32_t rc = doc.ReadSectorsInto(lba, (bytes + 2047) / 2048, buf.data())) return rc;
    if (out.writeAt(at, buf.data(), bytes) == bytes) return 0;
    run.writeFailed = true;
    return kFailed;
}

// Data in the opened image: inside the kernel where the container stores
// logical bytes as they are, else whole sectors from the extent with only
// the file's bytes written. The data starts after an extended attribute
// record.
std::uint32_t copyFromImage(VeltoISONodeFile& file, HostFile& out, ExtractRun& run) {
    isodoc::VeltoISOControl* doc = file.document;
    if (!doc) return code(Result::NoFileOpen);
    if (!doc->container) return code(Result::CantOpenFile);
    bool inKernel = true;  // until the container says it cannot
    std::uint64_t done = 0;
    while (done < file.size) {
        if (run.Cancelled()) return 0;
        // A file of several sections is copied a section at a time.
        const isodoc::ImageDataRun inRow = file.DataRunAt(done);
        if (inRow.bytes == 0 || inRow.position / 2048 > UINT32_MAX) return code(Result::ReadFailed);
        const auto lba = static_cast<std::uint32_t>(inRow.position / 2048);
        auto bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(inRow.bytes, kExtractChunkBytes));
        std::size_t put = inKernel ? doc->container->CopyToHost(std::uint64_t(lba) * 2048, out, done, bytes) : SIZE_MAX;
        if (put == SIZE_MAX) {
            inKernel = false;
            if (std::uint32_t rc = copyImageChunk(*doc, lba, bytes, out, done, run)) return rc;
        } else if (put != bytes) {
            // Short: the image ended early (its length now tells), or the
            // destination is full.
            containers::VeltoFile& image = *doc->container;
            const std::uint64_t end = std::uint64_t(lba) * 2048 + bytes;
            if (image.Seek(0, 2) == 0 && image.Tell() < end) return code(Result::ReadFailed);
            run.writeFailed = true;
            return kFailed;
        }
        done += bytes;
        notify(run, file, done);
    }
    return 0;
}

// A Mode 2 Form 2 file (a Video CD's MPEG track, CD-i data) holds 2,324
// bytes a sector of which the 2,048-byte view gives only a cut: where the
// image keeps whole sectors it is written as the RIFF/CDXA file that carries
// them, as players and other tools read such files. Returns false when the
// image keeps no raw sectors; the file is then copied as it is.
bool copyForm2FromImage(VeltoISONodeFile& file, HostFile& out, ExtractRun& run, std::uint32_t& rc) {
    constexpr std::uint32_t kRaw = 2352;
    isodoc::VeltoISOControl* doc = file.document;
    containers::VeltoFile* image = doc ? doc->container.get() : nullptr;
    const isodoc::ImageDataRun head = file.DataRunAt(0);
    std::uint8_t first[kRaw];
    if (!image || file.size == 0 || head.bytes == 0 || head.position / 2048 > UINT32_MAX ||
        file.sectorCount > vcd::kMaxCdxaSectors || !image->ReadRawSector(std::uint32_t(head.position / 2048), first))
        return false;
    const auto sectors = static_cast<std::uint32_t>(file.sectorCount);
    const auto header = vcd::MakeCdxaHeader(sectors, first[16] ? first[16] : 1);
    rc = out.writeAt(0, header.data(), header.size()) == header.size() ? 0 : kFailed;
    std::vector<std::uint8_t>& buf = run.buffer();
    const std::uint32_t perChunk = static_cast<std::uint32_t>(buf.size() / kRaw);
    std::uint32_t n = 0;
    for (std::uint32_t s = 0; rc == 0 && s < sectors && !run.Cancelled(); ++s) {
        const isodoc::ImageDataRun at = file.DataRunAt(std::uint64_t(s) * 2048);
        if (at.bytes == 0 || !image->ReadRawSector(std::uint32_t(at.position / 2048), buf.data() + std::size_t(n) * kRaw))
            rc = code(Result::ReadFailed);
        else if (++n == perChunk || s + 1 == sectors) {
            const std::uint64_t to = header.size() + std::uint64_t(s + 1 - n) * kRaw;
            if (out.writeAt(to, buf.data(), std::size_t(n) * kRaw) != std::size_t(n) * kRaw) {
                run.writeFailed = true;
                rc = kFailed;
            }
            n = 0;
            notify(run, file, std::uint64_t(s + 1) * 2048);
        }
    }
    if (rc == 0 && run.writeFailed) rc = kFailed;
    return true;
}

// A local file added to the document: copied as it is now.
std::uint32_t copyFromLocal(VeltoISONodeFile& file, HostFile& out, ExtractRun& run) {
    auto in = platform::OpenHostFile(file.sourcePath, "rb");
    if (!in) return kFailed;
    std::vector<std::uint8_t>& buf = run.buffer();
    std::uint64_t done = 0;
    for (;;) {
        if (run.Cancelled()) return 0;
        std::size_t n = in->read(buf.data(), buf.size());
        if (std::uint32_t rc = writeAll(out, buf.data(), n, run)) return rc;
        done += n;
        notify(run, file, done);
        if (n < buf.size()) break;
    }
    return in->length() == done ? 0 : kFailed;  // a read error ends early
}

// Data a producer generates: start, chunks, end.
std::uint32_t copyFromProducer(VeltoISONodeFile& file, HostFile& out, ExtractRun& run) {
    if (!file.producer) return kFailed;
    std::uint32_t total = 0, value = 0;
    if (std::uint32_t rc = file.producer(&file, 0, nullptr, 0, &total)) return rc;
    std::vector<std::uint8_t>& buf = run.buffer();
    std::uint32_t rc = 0;
    for (std::uint64_t done = 0; done < total && rc == 0 && !run.Cancelled();) {
        auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(total - done, kProducerChunkBytes));
        rc = file.producer(&file, done, buf.data(), n, &value);
        if (rc == 0) rc = writeAll(out, buf.data(), n, run);
        done += n;
        if (rc == 0) notify(run, file, done);
    }
    std::uint32_t endRc = file.producer(&file, 1, nullptr, 0, &value);
    return rc ? rc : endRc;
}

std::uint32_t copyData(VeltoISONodeFile& file, HostFile& out, ExtractRun& run) {
    if (file.sourceFlags & isodoc::kSourceProducer) return copyFromProducer(file, out, run);
    if (file.sourceFlags & isodoc::kSourceNew) return copyFromLocal(file, out, run);
    std::uint32_t rc = 0;
    if ((file.sourceFlags & isodoc::kSourceForm2) && copyForm2FromImage(file, out, run, rc)) return rc;
    return copyFromImage(file, out, run);
}

// Why a file's data did not arrive, for the diagnostics.
std::string dataFailure(std::uint32_t rc, const ExtractRun& run) {
    if (run.writeFailed) return "cannot be written (disk full?)";
    return "cannot be read: " + ErrorText(rc);
}

// Puts a finished part file (or link) under its real name: over an entry
// there only when it is to be replaced, never over one that appeared
// meanwhile.
bool commitPart(HostFolder& folder, const std::string& partName, const std::string& name, bool replace) {
    if (folder.renameEntry(partName, name, replace)) return true;
    folder.removeFile(partName);
    return false;
}

// Writes the file's data into a part file and renames it to `name`.
// Anything not finished is removed again.
std::uint32_t writeFile(VeltoISONodeFile& file, HostFolder& folder, const std::string& name, bool replace,
                        ExtractRun& run) {
    std::string partName;
    std::unique_ptr<HostFile> out = folder.createTempFile(kPartPrefix, partName);
    if (!out) return destinationFailed(run, file, "cannot be created in " + folder.path());
    run.writeFailed = false;
    std::uint32_t rc = copyData(file, *out, run);
    if (rc == 0 && !run.Cancelled()) {
        // Dates and permissions go on through the handle once the data is in.
        const std::int64_t t = NodeTimeUtc(file);
        if (t != INT64_MIN) out->setTimes(t, t);
        if (file.posixMode != 0) out->setMode(file.posixMode & 0777 & ~run.umask());
    }
    bool closed = out->close();
    if (rc == 0 && !closed) {
        rc = kFailed;
        run.writeFailed = true;
    }
    if (rc != 0 || run.Cancelled()) {
        folder.removeFile(partName);
        if (rc == 0) return 0;
        // A file that cannot be read does not end the run; a destination that fails does.
        if (run.writeFailed) run.stopped = true;
        return report(run, file, rc, dataFailure(rc, run));
    }
    if (!commitPart(folder, partName, name, replace))
        return destinationFailed(run, file, "cannot be put in place in " + folder.path());
    ++run.filesWritten;
    return 0;
}

// A Rock Ridge symbolic link: made as a link holding its target, never
// resolved.
std::uint32_t writeLink(VeltoISONodeFile& file, HostFolder& folder, const std::string& name, bool replace,
                        ExtractRun& run) {
    const std::string target = LinkTarget(file);
    if (target.empty())
        return report(run, file, code(Result::InvalidFileEntry), "symbolic link without a readable target");
    std::string partName;
    if (!folder.createTempLink(kPartPrefix, target, partName))
        return destinationFailed(run, file, "cannot be created in " + folder.path());
    if (!commitPart(folder, partName, name, replace))
        return destinationFailed(run, file, "cannot be put in place in " + folder.path());
    ++run.linksWritten;
    return 0;
}

// Devices, FIFOs and sockets are never made: their description is data of
// the image, not something to create on this host.
const char* specialKind(const VeltoISONodeObject& node) {
    switch (PosixType(node)) {
        case kPosixCharDevice: return "character device";
        case kPosixBlockDevice: return "block device";
        case kPosixFifo: return "FIFO";
        case kPosixSocket: return "socket";
        default: return nullptr;
    }
}

bool isImageLink(const VeltoISONodeObject& node) {
    return PosixType(node) == kPosixLink && !(node.sourceFlags & isodoc::kSourceNew);
}

std::uint32_t extractFile(VeltoISONodeFile& file, HostFolder& folder, ExtractRun& run) {
    notify(run, file, 0);
    if (const char* kind = specialKind(file)) {
        ++run.filesSkipped;
        return report(run, file, 0, std::string("left out: a ") + kind);
    }
    const std::string name = entryName(file, run);
    HostEntryKind kind = folder.kindOf(name);
    if (kind == HostEntryKind::Folder)
        return destinationFailed(run, file, "a folder of that name exists in " + folder.path());
    bool replace = false;
    if (kind != HostEntryKind::None) {
        if (decideExisting(file, folder, name, run) == Existing::Skip) {
            ++run.filesSkipped;
            return 0;
        }
        // A local file extracted onto itself: nothing to copy.
        if ((file.sourceFlags & isodoc::kSourceNew) && !(file.sourceFlags & isodoc::kSourceProducer) &&
            folder.isSameFile(name, file.sourcePath)) {
            notify(run, file, file.size);
            return 0;
        }
        replace = true;
    }
    if (isImageLink(file)) return writeLink(file, folder, name, replace, run);
    return writeFile(file, folder, name, replace, run);
}

// Extracts the children in order. A child that failed on its own is passed
// over; the first failure code is the answer once all are done.
std::uint32_t extractChildren(VeltoISONodeTree& dir, HostFolder& target, ExtractRun& run) {
    std::uint32_t first = 0;
    for (const auto& child : dir.Children()) {
        if (run.Cancelled()) return 0;
        std::uint32_t rc = Extract(*child, target, run);
        if (rc && run.stopped) return rc;
        if (rc && !first) first = rc;
    }
    return first;
}

}  // namespace

std::vector<std::uint8_t>& ExtractRun::buffer() {
    if (m_buffer.size() != kExtractChunkBytes) m_buffer.resize(kExtractChunkBytes);
    return m_buffer;
}

std::uint32_t ExtractRun::umask() {
    if (m_umask == UINT32_MAX) m_umask = platform::HostUmask();
    return m_umask;
}

std::string LocalEntryName(const VeltoISONodeObject& node) {
    std::string safe = SafeEntryName(node.name);
    if (safe.size() <= platform::kMaxHostNameBytes || !node.parent) return safe;
    // The node's place among its siblings makes the short name its own;
    // a sibling that happens to be called so moves it on.
    const auto& siblings = node.parent->Children();
    std::size_t index = 0;
    while (index < siblings.size() && siblings[index].get() != &node) ++index;
    return platform::ShortenHostName(safe, std::to_string(index + 1), [&](const std::string& candidate) {
        return node.parent->FindChild(candidate) != nullptr;
    });
}

std::string LinkTarget(const VeltoISONodeObject& node) {
    if (PosixType(node) != kPosixLink || !node.FromImage() || !node.document) return {};
    isodoc::VeltoISOControl* doc = node.document;
    iso::SectorReader read = [doc](std::uint32_t lba, std::uint8_t* sector) {
        return doc->ReadSectorsInto(lba, 1, sector) == 0;
    };
    iso::RockRidgeAttributes rr =
        iso::ReadRockRidgeAttributes(node.ReadRecord(), read, isodoc::VeltoISOControl::kMaxContinuationAreas,
                                     doc->suspSkip);
    if (!rr.hasLink || rr.linkTarget.find('\0') != std::string::npos) return {};
    return rr.linkTarget;
}

std::string SafeEntryName(const std::string& name) {
    if (name.empty()) return "_";
    if (name == "." || name == "..") return "_" + name;
    std::string safe = name;
    for (char& c : safe)
        if (c == '/' || c == '\0') c = '_';
    return safe;
}

std::int64_t NodeTimeUtc(const VeltoISONodeObject& node) {
    const auto& d = node.recordDate;
    if (d[1] < 1 || d[1] > 12 || d[2] < 1 || d[2] > 31 || d[3] > 23 || d[4] > 59 || d[5] > 59) return INT64_MIN;
    platform::UtcTime t {d[0] + 1900, d[1], d[2], d[3], d[4], d[5]};
    std::int64_t seconds = platform::UnixFromUtc(t);
    // Dates of nodes read from an image are local to the recorder; new
    // nodes are dated in UTC.
    if (node.FromImage()) {
        const std::int8_t quarters = node.recordGmtOffset;
        if (quarters >= -48 && quarters <= 52) seconds -= std::int64_t(quarters) * 15 * 60;
    }
    return seconds;
}

std::uint32_t Extract(VeltoISONodeObject& node, HostFolder& destination, ExtractRun& run) {
    if (!node.IsDirectory()) return extractFile(static_cast<VeltoISONodeFile&>(node), destination, run);
    auto& dir = static_cast<VeltoISONodeTree&>(node);
    notify(run, dir, 0);
    if (!dir.parent) return extractChildren(dir, destination, run);
    const std::string name = entryName(dir, run);
    HostEntryKind kind = destination.kindOf(name);
    if (kind != HostEntryKind::None && kind != HostEntryKind::Folder)
        return destinationFailed(run, dir, "a file or link of that name exists in " + destination.path());
    bool created = false;
    std::unique_ptr<HostFolder> target = destination.openChildFolder(name, true, &created);
    if (!target) return destinationFailed(run, dir, "cannot be created in " + destination.path());
    std::uint32_t rc = extractChildren(dir, *target, run);
    // Permissions last, so that a read-only folder still receives its
    // contents; a folder that was there already keeps its own.
    if (created && dir.posixMode != 0 && !run.Cancelled()) target->setMode(dir.posixMode & 0777 & ~run.umask());
    return rc;
}

std::uint32_t Extract(VeltoISONodeObject& node, const std::string& destination, ExtractRun& run) {
    std::unique_ptr<HostFolder> folder = HostFolder::Open(destination);
    if (!folder) return kFailed;
    return Extract(node, *folder, run);
}

std::uint32_t RunExtraction(std::span<VeltoISONodeObject* const> nodes, const std::string& destination,
                            ExtractRun& run) {
    run.cancel->store(0);
    if (nodes.empty()) return 0;
    std::unique_ptr<HostFolder> folder = HostFolder::Open(destination);
    if (!folder) return kFailed;
    run.stopped = false;
    std::uint32_t first = 0;
    for (VeltoISONodeObject* node : nodes) {
        if (run.Cancelled()) return 0;
        if (!node) continue;
        std::uint32_t rc;
        try {
            rc = Extract(*node, *folder, run);
        } catch (const std::bad_alloc&) {
            rc = code(Result::NoMemory);
            run.stopped = true;
        }
        if (run.Cancelled()) return 0;
        if (rc && run.stopped) return rc;
        if (rc && !first) first = rc;
    }
    return first;
}

}  // namespace orv::jobs
