#include "vcd/RiffCdxa.h"

#include <algorithm>
#include <strings.h>

#include "vcd/MpegPack.h"

namespace orv::vcd {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

void putLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// RIFF identifiers of these files are matched without regard to case.
bool isId(const std::uint8_t* p, const char* id) { return ::strncasecmp(reinterpret_cast<const char*>(p), id, 4) == 0; }

// RIFF keeps every chunk at an even offset.
std::uint64_t paddedChunk(std::uint64_t size) { return cdxa::kChunkHeaderSize + size + (size & 1); }

}  // namespace

CdxaProblem ReadCdxaLayout(platform::HostFile& host, CdxaLayout& layout) {
    using namespace cdxa;
    const std::uint64_t length = host.length();
    std::uint8_t head[kRiffHeaderSize + kChunkHeaderSize];
    const std::size_t got = host.readAt(0, head, sizeof head);
    if (got < 4 || !isId(head, "RIFF")) return CdxaProblem::NotRiff;
    if (got < kRiffHeaderSize) return CdxaProblem::ShortHeader;
    if (!isId(head + 8, "CDXA")) return CdxaProblem::NotCdxa;
    if (got < sizeof head) return CdxaProblem::ShortHeader;
    if (!isId(head + 12, "fmt ")) return CdxaProblem::NoFormatChunk;
    const std::uint32_t formatSize = le32(head + 16);
    if (formatSize < kFormatMinSize) return CdxaProblem::FormatTooShort;
    if (kRiffHeaderSize + paddedChunk(formatSize) > length) return CdxaProblem::ChunkPastEnd;
    std::uint8_t entry[kFormatMinSize];
    if (host.readAt(sizeof head, entry, sizeof entry) < sizeof entry) return CdxaProblem::ShortHeader;
    if (!(entry[kAttributesOffset] & kForm2Attribute)) return CdxaProblem::NotForm2;
    if (entry[kSignatureOffset] != 'X' || entry[kSignatureOffset + 1] != 'A') return CdxaProblem::NoXaSignature;

    // Each step moves at least a chunk header on, so the walk ends with the file.
    std::uint64_t at = kRiffHeaderSize + paddedChunk(formatSize);
    while (at < length) {
        std::uint8_t chunk[kChunkHeaderSize];
        if (host.readAt(at, chunk, sizeof chunk) < sizeof chunk) break;
        const std::uint32_t size = le32(chunk + 4);
        if (isId(chunk, "data")) {
            layout.dataStart = at + kChunkHeaderSize;
            layout.declaredSize = size;
            layout.presentSize = std::min<std::uint64_t>(size, length - layout.dataStart);
            layout.sectors = static_cast<std::uint32_t>(layout.presentSize / kRawSectorSize);
            return layout.sectors ? CdxaProblem::None : CdxaProblem::NoWholeSector;
        }
        at += paddedChunk(size);
        if (at > length) return CdxaProblem::ChunkPastEnd;
    }
    return CdxaProblem::NoDataChunk;
}

std::array<std::uint8_t, cdxa::kHeaderSize> MakeCdxaHeader(std::uint32_t sectors, std::uint8_t fileNumber) {
    using namespace cdxa;
    std::array<std::uint8_t, kHeaderSize> h{};
    const std::uint32_t dataSize = sectors * kRawSectorSize;
    std::copy_n("RIFF", 4, h.begin());
    putLe32(&h[4], static_cast<std::uint32_t>(kHeaderSize - 8 + dataSize));
    std::copy_n("CDXAfmt ", 8, h.begin() + 8);
    putLe32(&h[16], kFormatSize);
    std::uint8_t* format = &h[kRiffHeaderSize + kChunkHeaderSize];
    format[kAttributesOffset] = static_cast<std::uint8_t>(kForm2FileAttributes >> 8);
    format[kAttributesOffset + 1] = static_cast<std::uint8_t>(kForm2FileAttributes);
    format[kSignatureOffset] = 'X';
    format[kSignatureOffset + 1] = 'A';
    format[kFileNumberOffset] = fileNumber;
    std::copy_n("data", 4, h.begin() + kHeaderSize - kChunkHeaderSize);
    putLe32(&h[kHeaderSize - 4], dataSize);
    return h;
}

}  // namespace orv::vcd
