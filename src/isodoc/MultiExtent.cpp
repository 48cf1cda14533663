// Files recorded in several sections (multi-extent): consecutive records
// of one name, all but the last flagged "not final", read as one file.
#include <algorithm>

#include "isodoc/Iso9660.h"
#include "isodoc/ResultCodes.h"
#include "isodoc/VeltoISOControl.h"
#include "isodoc/VeltoISONode.h"

namespace orv::isodoc {
namespace {

std::span<const std::uint8_t> identifierOf(std::span<const std::uint8_t> record) {
    const std::size_t idLen = std::min<std::size_t>(record[iso::dr::kFileIdLength], record.size() - iso::dr::kFileId);
    return record.subspan(iso::dr::kFileId, idLen);
}

}  // namespace

std::uint32_t VeltoISONodeFile::AddSection(std::span<const std::uint8_t> record) {
    using namespace iso;
    if (record.size() < dr::kMinLength) return code(Result::InvalidFileEntry);
    // Only whole sectors can be followed by more data in a row.
    if (size % 2048 != 0 || !extentBlock) return code(Result::InvalidFileEntry);
    ByteView v(record);
    bool mismatch = false;
    FileSection s;
    s.bytes = v.both32(dr::kDataLength, &mismatch);
    s.lba = v.both32(dr::kExtent, &mismatch) + record[dr::kExtAttrLength];
    const auto sectors = static_cast<std::uint32_t>((std::uint64_t(s.bytes) + 2047) / 2048);
    if (s.bytes == 0) {
        s.lba = 0;  // an empty last section ends the file and holds nothing
    } else if (document->allocator.AllocateAt(&s.block, s.lba, sectors, false) != 0) {
        return code(Result::Failed);
    }
    if (std::uint32_t rc = document->AddUsedSectors(s.block ? sectors : 0)) {
        if (s.block) document->allocator.Free(s.block);
        return rc;
    }
    if (mismatch) document->diagnostics.push_back("both-byte-order fields disagree in a section of " + name);
    size += s.bytes;
    sectorCount += s.block ? sectors : 0;
    if (s.bytes) moreSections.push_back(s);
    return 0;
}

bool HasMultiExtentFiles(const VeltoISONodeTree& folder) {
    for (const auto& child : folder.Children()) {
        if (child->IsDirectory()) {
            if (HasMultiExtentFiles(static_cast<const VeltoISONodeTree&>(*child))) return true;
        } else if (!child->moreSections.empty() || child->size > iso::dr::kMaxSectionBytes) {
            return true;
        }
    }
    return false;
}

std::uint32_t VeltoISONodeTree::loadSections(VeltoISONodeFile& file, std::span<const std::uint8_t> first,
                                             std::span<const std::uint8_t> extent, std::uint32_t pos) {
    const auto id = identifierOf(first);
    bool more = true;
    while (more && pos < extent.size()) {
        const std::uint32_t len = extent[pos];
        const std::uint32_t sectorEnd = (pos / 2048 + 1) * 2048;
        if (len == 0) {
            pos = sectorEnd;
            continue;
        }
        // Anything else is left to the folder's own reading.
        if (len < iso::dr::kMinLength || pos + len > sectorEnd || pos + len > extent.size()) break;
        auto record = extent.subspan(pos, len);
        if ((record[iso::dr::kFileFlags] & iso::dr::kFlagDirectory) || !std::ranges::equal(identifierOf(record), id))
            break;
        if (file.AddSection(record) != 0) break;
        pos += len;
        more = record[iso::dr::kFileFlags] & iso::dr::kFlagMultiExtent;
    }
    if (more) document->diagnostics.push_back("file " + file.name + " in " + name + " ends before its last section");
    file.fileFlags &= static_cast<std::uint8_t>(~iso::dr::kFlagMultiExtent);
    return pos;
}

}  // namespace orv::isodoc
