#include "isodoc/UdfTree.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "isodoc/ResultCodes.h"
#include "isodoc/VeltoISOControl.h"
#include "isodoc/VeltoISONode.h"

namespace orv::isodoc {

namespace {

constexpr std::uint64_t kSector = 2048;

// Whether the extents can be a node's sections: recorded, each starting on
// a sector, all but the last whole sectors.
bool plainSections(const udf::Entry& e) {
    if (!e.embedded.empty() && e.size) return false;
    for (std::size_t i = 0; i < e.extents.size(); ++i) {
        const udf::Extent& x = e.extents[i];
        if (!x.recorded || x.position % kSector || x.position / kSector > UINT32_MAX) return false;
        if (i + 1 < e.extents.size() && (x.bytes % kSector || x.bytes > UINT32_MAX)) return false;
        if (x.bytes > UINT32_MAX) return false;
    }
    return true;
}

// Data of a file that is no plain run of sectors: embedded bytes, zeros
// for unrecorded extents, and recorded ones read from the image.
std::uint32_t produceUdfData(VeltoISONodeFile* node, std::uint64_t offset, std::uint8_t* buffer,
                             std::uint32_t count, std::uint32_t* value) {
    const auto* data = static_cast<const UdfFileData*>(node->producerContext);
    if (!data) return code(Result::ReadFailed);
    if (!buffer) {
        if (offset == 0 && value) *value = static_cast<std::uint32_t>(std::min<std::uint64_t>(node->size, UINT32_MAX));
        return 0;
    }
    if (!data->embedded.empty()) {
        if (offset + count > data->embedded.size()) return code(Result::ReadFailed);
        std::memcpy(buffer, data->embedded.data() + offset, count);
        return 0;
    }
    std::uint64_t start = 0;
    for (const udf::Extent& x : data->extents) {
        if (count == 0) break;
        if (offset >= start + x.bytes) {
            start += x.bytes;
            continue;
        }
        const std::uint64_t within = offset - start;
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, x.bytes - within));
        if (!x.recorded) {
            std::memset(buffer, 0, n);
        } else {
            // Whole sectors around the bytes wanted.
            const std::uint64_t at = x.position + within;
            const auto first = static_cast<std::uint32_t>(at / kSector);
            const auto sectors = static_cast<std::uint32_t>((at % kSector + n + kSector - 1) / kSector);
            std::vector<std::uint8_t> tmp(std::size_t(sectors) * kSector);
            if (std::uint32_t rc = node->document->ReadSectorsInto(first, sectors, tmp.data())) return rc;
            std::memcpy(buffer, tmp.data() + at % kSector, n);
        }
        buffer += n, offset += n, count -= n;
        start += x.bytes;
    }
    return count ? code(Result::ReadFailed) : 0;
}

}  // namespace

std::uint32_t VeltoISONodeObject::LoadFromUdf(const udf::Entry& e) {
    name = e.name;
    sourceFlags = 0;
    fileFlags = static_cast<std::uint8_t>((e.hidden ? 1 : 0) | (e.directory ? 2 : 0));
    const std::uint32_t type = e.directory ? S_IFDIR : e.fileType == 12 ? S_IFLNK : S_IFREG;
    posixMode = e.permissions ? (e.permissions | type) : 0;
    // The recording date as the volume wrote it: local time with its offset.
    setDateFromUnix(e.mtime + std::int64_t(e.gmtOffsetMinutes) * 60);
    recordGmtOffset = static_cast<std::int8_t>(std::clamp(e.gmtOffsetMinutes / 15, -48, 52));
    if (e.directory) return 0;
    auto& file = static_cast<VeltoISONodeFile&>(*this);
    size = e.size;
    sectorCount = (size + kSector - 1) / kSector;
    extentLba = 0;
    if (size && plainSections(e)) {
        extentLba = static_cast<std::uint32_t>(e.extents.front().position / kSector);
        for (std::size_t i = 1; i < e.extents.size(); ++i)
            moreSections.push_back({static_cast<std::uint32_t>(e.extents[i].position / kSector),
                                    static_cast<std::uint32_t>(e.extents[i].bytes), nullptr});
    } else if (size) {
        auto data = std::make_unique<UdfFileData>();
        data->extents = e.extents;
        data->embedded = e.embedded;
        file.producer = produceUdfData;
        file.producerContext = data.get();
        sourceFlags |= kSourceProducer;
        document->udfFiles.push_back(std::move(data));
    }
    return document->AddUsedSectors(static_cast<std::int64_t>(sectorCount));
}

std::uint32_t VeltoISONodeTree::loadUdfChildren(const udf::Volume& volume,
                                                const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ranges,
                                                std::uint32_t directory, int depth) {
    if (depth > VeltoISOControl::kMaxDirectoryDepth) {
        document->diagnostics.push_back("UDF directory nesting too deep at " + name);
        return 0;
    }
    const auto [first, end] = ranges[directory];
    for (std::uint32_t i = first; i < end; ++i) {
        const udf::Entry& e = volume.entries[i];
        std::unique_ptr<VeltoISONodeObject> child;
        if (e.directory) child = std::make_unique<VeltoISONodeTree>(document);
        else child = std::make_unique<VeltoISONodeFile>(document);
        std::uint32_t rc = 0;
        if (e.directory) rc = static_cast<VeltoISONodeTree&>(*child).InitNewDirectory();
        if (rc == 0) rc = child->LoadFromUdf(e);
        if (rc == 0 && e.directory) {
            child->sourceFlags = 0;
            rc = static_cast<VeltoISONodeTree&>(*child).loadUdfChildren(volume, ranges, i, depth + 1);
        }
        if (rc == 0) rc = addChild(child, nullptr, true);
        if (rc) {
            child->Release();
            if (rc == code(Result::NoSpace)) return rc;
            document->diagnostics.push_back("UDF entry " + e.name + " could not be added");
        }
    }
    resolveTakenNames();
    return 0;
}

bool VeltoISOControl::readUdfVolume(std::uint64_t size, udf::Volume& volume) {
    const udf::Reader read = [this](std::uint64_t offset, void* out, std::size_t count) -> std::size_t {
        if (container->Seek(static_cast<std::int64_t>(offset), 0) != 0) return 0;
        return container->Read(out, static_cast<std::uint32_t>(std::min<std::size_t>(count, UINT32_MAX)));
    };
    if (!udf::HasUdfSignature(read, size)) return false;
    std::string error;
    if (!udf::ReadVolume(read, size, volume, error)) {
        diagnostics.push_back("UDF volume not read: " + error);
        return false;
    }
    for (const std::string& d : volume.diagnostics) diagnostics.push_back("UDF: " + d);
    return true;
}

std::uint32_t VeltoISOControl::loadUdfTree(const udf::Volume& volume) {
    if (root) {
        root->ClearChildren();
        root.reset();
    }
    udfFiles.clear();
    // Every directory's children lie together in the list.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges(volume.entries.size(), {0, 0});
    for (std::uint32_t i = 1; i < volume.entries.size(); ++i) {
        auto& r = ranges[volume.entries[i].parent];
        if (r.second == 0) r.first = i;
        r.second = i + 1;
    }
    root = std::make_unique<VeltoISONodeTree>(this);
    if (std::uint32_t rc = root->InitNewDirectory()) return rc;
    if (!volume.entries.empty()) {
        if (std::uint32_t rc = root->LoadFromUdf(volume.entries.front())) return rc;
    }
    root->sourceFlags = 0;
    if (std::uint32_t rc = root->loadUdfChildren(volume, ranges, 0, 0)) return rc;
    if (!volume.volumeId.empty()) volumeLabel = volume.volumeId;
    root->name = volumeLabel;
    udfRevision = volume.revision ? volume.revision : 0x0102;
    return 0;
}

}  // namespace orv::isodoc
