#include "isodoc/VeltoISONode.h"

#include <cstdio>

#include "isodoc/IsoNames.h"
#include "isodoc/ResultCodes.h"
#include "isodoc/VeltoISOControl.h"
#include "platform/HostDir.h"
#include "platform/HostFile.h"
#include "platform/HostSystem.h"

namespace orv::isodoc {

// What sector numbers reach; files over 4 GiB - 2 KiB are written in several sections.
static constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFull * 2048;

VeltoISONodeObject::VeltoISONodeObject(VeltoISOControl* doc, Kind k)
    : document(doc), kind(k), xaKind(doc && doc->rawOutput ? 1 : 0) {}

void VeltoISONodeObject::SetDirty(bool on) {
    if (sourceFlags & kSourceNew) return;
    if (on) sourceFlags |= kSourceChanged;
    else sourceFlags &= ~kSourceChanged;
}

void VeltoISONodeObject::GetRecordSizes(std::uint32_t& isoBytes, std::uint32_t& jolietBytes) const {
    // Both trees are sized by the long name: the primary identifier can be
    // as long as it at the higher interchange levels.
    auto chars = static_cast<std::uint32_t>(iso::Utf8Length(name));
    isoBytes = 33 + chars;
    jolietBytes = 33 + 2 * chars;
    isoBytes += isoBytes & 1;
    jolietBytes += jolietBytes & 1;
}

std::string VeltoISONodeObject::Extension() const {
    if (kind != kFile) return "";
    auto dot = name.find('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string VeltoISONodeObject::DateText() const {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d", recordDate[0] + 1900, recordDate[1], recordDate[2],
                  recordDate[3], recordDate[4]);
    return buf;
}

void VeltoISONodeObject::setDateFromUnix(std::int64_t seconds) {
    // Files added together mostly share their times: convert once.
    thread_local std::int64_t lastSeconds = 0;
    thread_local platform::UtcTime last = platform::UtcFromUnix(0);
    if (seconds != lastSeconds) {
        last = platform::UtcFromUnix(seconds);
        lastSeconds = seconds;
    }
    const platform::UtcTime& t = last;
    int years = t.year - 1900;
    recordDate = {static_cast<std::uint8_t>(years < 0 ? 0 : years > 255 ? 255 : years),
                  static_cast<std::uint8_t>(t.month), static_cast<std::uint8_t>(t.day),
                  static_cast<std::uint8_t>(t.hour), static_cast<std::uint8_t>(t.minute),
                  static_cast<std::uint8_t>(t.second)};
}

void VeltoISONodeObject::setDateNow() { setDateFromUnix(platform::UnixFromUtc(platform::UtcNow())); }

std::uint32_t VeltoISONodeObject::InitFromDiskPath(const std::string& path) {
    if (path.empty()) return code(Result::Failed);
    platform::HostDirEntry info;
    // Links are followed: what the user added is what they point to.
    if (!platform::StatHostPath(path, info, true)) return code(Result::CantLoadFile);
    return InitFromDiskInfo(path, info);
}

std::uint32_t VeltoISONodeObject::InitFromDiskInfo(const std::string& path, const platform::HostDirEntry& info) {
    if (path.empty()) return code(Result::Failed);
    bool isDir = info.isDirectory;
    if (!isDir && info.size > kMaxFileSize) return code(Result::FileTooLarge);
    const std::uint64_t newSize = isDir ? 2048 : info.size;
    if (std::uint32_t rc = document->AddUsedBytes(static_cast<std::int64_t>(newSize))) return rc;
    sourceFlags = kSourceNew;
    // "dir/" and "dir/." name the folder itself.
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || (trimmed.size() > 2 && trimmed.ends_with("/."))))
        trimmed.remove_suffix(trimmed.back() == '/' ? 1 : 2);
    if (trimmed.size() == path.size() && path.find('/') != std::string::npos) {
        name.assign(path, path.rfind('/') + 1);  // the common case, without copies
    } else {
        name = platform::HostBaseName(std::string(trimmed));
    }
    sourcePath = path;
    fileFlags = isDir ? 2 : 0;
    size = newSize;
    // Rock Ridge keeps the local permissions; the type follows the node's kind.
    constexpr std::uint32_t kDirectoryType = 0040000, kRegularType = 0100000;
    posixMode = info.mode ? (isDir ? kDirectoryType : kRegularType) | (info.mode & 07777) : 0;
    setDateFromUnix(info.mtime);
    ForgetRecord();
    extentBlock = nullptr;
    extentLba = 0;
    sectorCount = 0;
    document->SetModified(true);
    return 0;
}

void VeltoISONodeObject::releaseExtentAndContinuations() {
    if (extentBlock) {
        std::uint64_t firstSectors = sectorCount;
        for (const FileSection& s : moreSections) {
            const std::uint64_t sectors = (std::uint64_t(s.bytes) + 2047) / 2048;
            firstSectors -= std::min(firstSectors, sectors);
            if (s.block && document->allocator.Free(s.block) == 0)
                document->AddUsedSectors(-static_cast<std::int64_t>(sectors));
        }
        moreSections.clear();
        std::uint32_t rc = document->allocator.Free(extentBlock);
        extentBlock = nullptr;
        if (rc == 0) document->AddUsedSectors(-static_cast<std::int64_t>(firstSectors));
    } else {
        document->AddUsedBytes(-static_cast<std::int64_t>(size));
    }
    for (AllocBlock* b : continuationBlocks) document->allocator.Free(b);
    continuationBlocks.clear();
}

std::uint32_t VeltoISONodeObject::Release() {
    releaseExtentAndContinuations();
    document->SetModified(true);
    SetDirty(true);
    return 0;
}

std::uint32_t VeltoISONodeObject::CopyFrom(const VeltoISONodeObject& other) {
    if (other.kind != kind) return code(Result::Failed);
    size = other.size;
    moreSections.clear();
    name = other.name;
    sourceFlags = other.sourceFlags;
    extentBlock = nullptr;
    extentLba = 0;
    sectorCount = 0;
    recordDate = other.recordDate;
    fileFlags = other.fileFlags;
    recordPosition = other.recordPosition;
    recordLength = other.recordLength;
    extAttrLength = other.extAttrLength;
    recordGmtOffset = other.recordGmtOffset;
    posixMode = other.posixMode;
    xaKind = other.xaKind;
    document->SetModified(true);
    return 0;
}

std::uint32_t VeltoISONodeObject::Rename(const std::string& newName) {
    std::string n = newName;
    if (auto semi = n.find(';'); semi != std::string::npos) n.resize(semi);
    if (iso::Utf8Length(n) > kMaxNameLength) n = iso::Utf8Prefix(n, kMaxNameLength);
    if (parent) {
        if (std::uint32_t rc = parent->RenameChild(this, n)) return rc;
    }
    name = std::move(n);
    document->SetModified(true);
    SetDirty(true);
    return 0;
}

std::uint32_t VeltoISONodeFile::CopyFrom(const VeltoISONodeObject& other) {
    if (std::uint32_t rc = VeltoISONodeObject::CopyFrom(other)) return rc;
    const auto& src = static_cast<const VeltoISONodeFile&>(other);
    if (!(src.sourceFlags & kSourceNew) && src.size > 0 && src.extentBlock) {
        AllocBlock* block = nullptr;
        if (document->allocator.AllocateAt(&block, src.extentLba, src.extentBlock->length, false) != 0)
            return code(Result::Failed);
        extentBlock = block;
        extentLba = src.extentLba;
        sectorCount = src.sectorCount;
        // The copy shares every section's extent, as it shares the first.
        for (const FileSection& s : src.moreSections) {
            FileSection mine = s;
            if (document->allocator.AllocateAt(&mine.block, s.lba, s.block->length, false) != 0) {
                releaseExtentAndContinuations();
                return code(Result::Failed);
            }
            moreSections.push_back(mine);
        }
    } else {
        sourcePath = src.sourcePath;
        if (std::uint32_t rc = document->AddUsedBytes(size)) return rc;
    }
    producer = src.producer;
    producerContext = src.producerContext;
    producerByte = src.producerByte;
    return 0;
}

std::uint32_t VeltoISONodeFile::InitFromFindData(const std::string& findName, std::uint32_t fileSize,
                                                 std::int64_t mtime) {
    if (std::uint32_t rc = document->AddUsedBytes(fileSize)) return rc;
    sourceFlags = kSourceNew | kSourceProducer;
    auto slash = findName.find_last_of("/\\");
    name = slash == std::string::npos ? findName : findName.substr(slash + 1);
    sourcePath.clear();
    fileFlags = 0;
    size = fileSize;
    setDateFromUnix(mtime);
    ForgetRecord();
    if (parent) parent->SetDirty(true);
    document->SetModified(true);
    return 0;
}

// Bytes of the opened image from a byte position, whole sectors read straight into the buffer.
static std::uint32_t readImageBytes(VeltoISOControl* document, std::uint8_t* buffer, std::uint64_t pos,
                                    std::uint32_t count) {
    std::vector<std::uint8_t> sector(2048);
    while (count > 0) {
        auto lba = static_cast<std::uint32_t>(pos / 2048);
        auto within = static_cast<std::uint32_t>(pos % 2048);
        if (within == 0 && count >= 2048) {
            std::uint32_t whole = count / 2048;
            if (std::uint32_t rc = document->ReadSectorsInto(lba, whole, buffer)) return rc;
            buffer += whole * 2048;
            pos += whole * 2048ull;
            count -= whole * 2048;
            continue;
        }
        if (std::uint32_t rc = document->ReadSectorsInto(lba, 1, sector.data())) return rc;
        std::uint32_t piece = std::min(count, 2048 - within);
        std::copy_n(sector.data() + within, piece, buffer);
        buffer += piece;
        pos += piece;
        count -= piece;
    }
    return 0;
}

std::vector<std::uint8_t> VeltoISONodeObject::ReadRecord() const {
    std::vector<std::uint8_t> sector(2048);
    const std::uint32_t within = recordPosition % 2048;
    if (!FromImage() || within + recordLength > 2048 ||
        document->ReadSectorsInto(static_cast<std::uint32_t>(recordPosition / 2048), 1, sector.data()) != 0)
        return {};
    sector.erase(sector.begin() + within + recordLength, sector.end());
    sector.erase(sector.begin(), sector.begin() + within);
    return sector;
}

void VeltoISONodeObject::NoteRecord(std::uint64_t position, std::span<const std::uint8_t> record) {
    constexpr std::size_t kGmtOffset = 24;
    recordPosition = position;
    recordLength = static_cast<std::uint8_t>(record.size());
    extAttrLength = record.size() > 1 ? record[1] : 0;
    recordGmtOffset = record.size() > kGmtOffset ? static_cast<std::int8_t>(record[kGmtOffset]) : 0;
}

ImageDataRun VeltoISONodeObject::DataRunAt(std::uint64_t offset) const {
    const std::uint64_t extAttr = extAttrLength;
    std::uint64_t first = size;
    for (const FileSection& s : moreSections) first -= std::min<std::uint64_t>(first, s.bytes);
    if (offset < first) return {(extentLba + extAttr) * 2048 + offset, first - offset};
    std::uint64_t start = first;
    for (const FileSection& s : moreSections) {
        if (offset < start + s.bytes) return {std::uint64_t(s.lba) * 2048 + (offset - start), start + s.bytes - offset};
        start += s.bytes;
    }
    return {};
}

std::uint32_t VeltoISONodeFile::ReadData(std::uint8_t* buffer, std::uint64_t offset, std::uint32_t count) {
    const std::uint32_t kReadFailed = code(Result::ReadFailed);
    if (sourceFlags & kSourceProducer) {
        if (!producer) return kReadFailed;
        std::uint32_t total = 0;
        if (std::uint32_t rc = producer(this, 0, nullptr, 0, &total)) return rc;
        size = total;
        std::uint32_t rc = offset + count > size ? kReadFailed : producer(this, offset, buffer, count, &total);
        std::uint32_t endRc = producer(this, 1, nullptr, 0, &total);
        return rc ? rc : endRc;
    }
    if (offset + count > size) return kReadFailed;
    if (sourceFlags & kSourceNew) {
        auto f = platform::OpenHostFile(sourcePath, "rb");
        if (!f || f->readAt(offset, buffer, count) != count) return kReadFailed;
        return 0;
    }
    // From the opened image, section by section.
    while (count > 0) {
        const ImageDataRun run = DataRunAt(offset);
        if (run.bytes == 0) return kReadFailed;
        std::uint64_t pos = run.position;
        std::uint32_t part = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, run.bytes));
        offset += part;
        count -= part;
        if (std::uint32_t rc = readImageBytes(document, buffer, pos, part)) return rc;
        buffer += part;
    }
    return 0;
}

std::string GetIsoName(const VeltoISONodeObject* node) {
    switch (node->document ? node->document->interchangeLevel : 0) {
        case 0:
            // A folder read from the image names its children when first asked.
            if (node->parent) node->parent->EnsureShortNames();
            return node->shortName;
        case 1: return iso::Utf8Prefix(node->name, 31);
        default: return iso::Utf8Prefix(node->name, 207);
    }
}

std::string GetNodePath(const VeltoISONodeObject* node, bool useIsoNames) {
    std::vector<const VeltoISONodeObject*> chain;
    for (const VeltoISONodeObject* n = node; n && n->parent; n = n->parent) chain.push_back(n);
    if (chain.empty()) return "\\";
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path += "\\" + (useIsoNames ? GetIsoName(*it) : (*it)->name);
    return path;
}

}  // namespace orv::isodoc
