#include "jobs/Extract.h"

#include <algorithm>

#include "isodoc/ResultCodes.h"
#include "isodoc/VeltoISOControl.h"
#include "platform/HostFolder.h"
#include "platform/HostSystem.h"

namespace orv::jobs {

using isodoc::VeltoISONodeFile;
using isodoc::VeltoISONodeObject;
using isodoc::VeltoISONodeTree;
using platform::HostEntryKind;
using platform::HostFile;
using platform::HostFolder;

namespace {

// Files being replaced are written under such a name first, so that a
// failed or cancelled copy never leaves a truncated file under the real name.
constexpr const char* kPartPrefix = ".orvanta-part-";
constexpr std::uint32_t kFailed = code(Result::Failed);
// Offset of the GMT offset byte in a directory record (ECMA-119 9.1.5).
constexpr std::size_t kRecordGmtOffset = 24;

void notify(ExtractRun& run, const VeltoISONodeObject& node, std::uint64_t done) {
    if (run.progress) run.progress(run.progressContext, &node, done);
}

std::string entryName(const VeltoISONodeObject& node, ExtractRun& run) {
    std::string safe = SafeEntryName(node.name);
    if (safe != node.name) run.renamed.push_back({isodoc::GetNodePath(&node, false), safe});
    return safe;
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

std::uint32_t writeAll(HostFile& out, const std::uint8_t* data, std::size_t count) {
    return out.write(data, count) == count ? 0 : kFailed;
}

// One chunk of image data: whole sectors read through the container, only
// the file's bytes written.
std::uint32_t copyImageChunk(isodoc::VeltoISOControl& doc, std::uint32_t lba, std::uint32_t bytes, HostFile& out,
                             std::uint64_t at, ExtractRun& run) {
    std::vector<std::uint8_t>& buf = run.buffer();
    if (std::uint32_t rc = doc.ReadSectorsInto(lba, (bytes + 2047) / 2048, buf.data())) return rc;
    return out.writeAt(at, buf.data(), bytes) == bytes ? 0 : kFailed;
}

// Data in the opened image: inside the kernel where the container stores
// logical bytes as they are, else whole sectors from the extent with only
// the file's bytes written. The data starts after an extended attribute
// record.
std::uint32_t copyFromImage(VeltoISONodeFile& file, HostFile& out, ExtractRun& run) {
    isodoc::VeltoISOControl* doc = file.document;
    if (!doc) return code(Result::NoFileOpen);
    if (!doc->container) return code(Result::CantOpenFile);
    std::uint32_t lba = file.extentLba + (file.rawRecord.size() > 1 ? file.rawRecord[1] : 0);
    bool inKernel = true;  // until the container says it cannot
    std::uint64_t done = 0;
    while (done < file.size) {
        if (run.Cancelled()) return 0;
        auto bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(file.size - done, kExtractChunkBytes));
        std::uint32_t sectors = (bytes + 2047) / 2048;
        std::size_t put = inKernel ? doc->container->CopyToHost(std::uint64_t(lba) * 2048, out, done, bytes) : SIZE_MAX;
        if (put == SIZE_MAX) {
            inKernel = false;
            if (std::uint32_t rc = copyImageChunk(*doc, lba, bytes, out, done, run)) return rc;
        } else if (put != bytes) {
            // Short: the image ended early (its length now tells), or the
            // destination is full.
            containers::VeltoFile& image = *doc->container;
            const std::uint64_t end = std::uint64_t(lba) * 2048 + bytes;
            return image.Seek(0, 2) == 0 && image.Tell() < end ? code(Result::ReadFailed) : kFailed;
        }
        lba += sectors;
        done += bytes;
        notify(run, file, done);
    }
    return 0;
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
        if (std::uint32_t rc = writeAll(out, buf.data(), n)) return rc;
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
        if (rc == 0) rc = writeAll(out, buf.data(), n);
        done += n;
        if (rc == 0) notify(run, file, done);
    }
    std::uint32_t endRc = file.producer(&file, 1, nullptr, 0, &value);
    return rc ? rc : endRc;
}

std::uint32_t copyData(VeltoISONodeFile& file, HostFile& out, ExtractRun& run) {
    if (file.sourceFlags & isodoc::kSourceProducer) return copyFromProducer(file, out, run);
    if (file.sourceFlags & isodoc::kSourceNew) return copyFromLocal(file, out, run);
    return copyFromImage(file, out, run);
}

// Writes the file's data into `out`, created as `writeName`: the target
// itself, or a part file that then replaces `name`. Anything not finished
// is removed again.
std::uint32_t writeFile(VeltoISONodeFile& file, HostFolder& folder, const std::string& name,
                        std::unique_ptr<HostFile> out, const std::string& writeName, ExtractRun& run) {
    std::uint32_t rc = copyData(file, *out, run);
    // The recorded date goes on through the handle once the data is in.
    const std::int64_t t = NodeTimeUtc(file);
    if (rc == 0 && !run.Cancelled() && t != INT64_MIN) out->setTimes(t, t);
    bool closed = out->close();
    if (rc == 0 && !closed) rc = kFailed;
    if (rc != 0 || run.Cancelled()) {
        folder.removeFile(writeName);
        return rc;
    }
    if (writeName != name && !folder.renameEntry(writeName, name)) {
        folder.removeFile(writeName);
        return kFailed;
    }
    ++run.filesWritten;
    return 0;
}

std::uint32_t extractFile(VeltoISONodeFile& file, HostFolder& folder, ExtractRun& run) {
    notify(run, file, 0);
    const std::string name = entryName(file, run);
    // Most names are new at the destination: creating the file exclusively
    // finds that out without a lookup of its own.
    bool taken = false;
    if (auto out = folder.createFile(name, &taken)) return writeFile(file, folder, name, std::move(out), name, run);
    if (!taken) return kFailed;
    HostEntryKind kind = folder.kindOf(name);
    if (kind == HostEntryKind::Folder) return kFailed;
    if (kind == HostEntryKind::None) {  // gone again meanwhile
        auto out = folder.createFile(name);
        return out ? writeFile(file, folder, name, std::move(out), name, run) : kFailed;
    }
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
    std::string partName;
    auto out = folder.createTempFile(kPartPrefix, partName);
    if (!out) return kFailed;
    return writeFile(file, folder, name, std::move(out), partName, run);
}

std::uint32_t extractChildren(VeltoISONodeTree& dir, HostFolder& target, ExtractRun& run) {
    for (const auto& child : dir.Children()) {
        if (run.Cancelled()) return 0;
        if (std::uint32_t rc = Extract(*child, target, run)) return rc;
    }
    return 0;
}

}  // namespace

std::vector<std::uint8_t>& ExtractRun::buffer() {
    if (m_buffer.size() != kExtractChunkBytes) m_buffer.resize(kExtractChunkBytes);
    return m_buffer;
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
    if (node.rawRecord.size() > kRecordGmtOffset) {
        auto quarters = static_cast<std::int8_t>(node.rawRecord[kRecordGmtOffset]);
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
    if (kind != HostEntryKind::None && kind != HostEntryKind::Folder) return kFailed;
    std::unique_ptr<HostFolder> target = destination.openChildFolder(name, true);
    if (!target) return kFailed;
    return extractChildren(dir, *target, run);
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
    for (VeltoISONodeObject* node : nodes) {
        if (run.Cancelled()) return 0;
        if (!node) continue;
        std::uint32_t rc = Extract(*node, *folder, run);
        if (run.Cancelled()) return 0;
        if (rc) return rc;
    }
    return 0;
}

}  // namespace orv::jobs
