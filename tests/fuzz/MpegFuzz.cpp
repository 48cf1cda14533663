// Any bytes as the MPEG source of a Video CD track: a file (plain or RIFF/
// CDXA) scanned and its packs located, and the same bytes as the user data
// of a track's sectors. The first byte may put a pack header before every
// sector's worth of bytes so the fuzzer starts inside packs and packets.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzInput.h"
#include "vcd/VeltoMPEGSource.h"

using namespace orv::vcd;

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kPackHeader[12] = {0, 0, 1, 0xBA, 0x21, 0, 1, 0, 1, 0x80, 0, 1};

// Sectors held in memory, as a Video CD document hands them over.
class MemoryTrack : public TrackSectorReader {
public:
    explicit MemoryTrack(Bytes raw) : m_raw(std::move(raw)) {}
    std::uint32_t SectorCount() const override { return static_cast<std::uint32_t>(m_raw.size() / kRawSectorSize); }
    std::uint32_t ReadRawSectors(std::uint32_t first, std::uint32_t count, std::uint8_t* out) override {
        count = first < SectorCount() ? std::min(count, SectorCount() - first) : 0;
        std::memcpy(out, m_raw.data() + std::size_t{first} * kRawSectorSize, std::size_t{count} * kRawSectorSize);
        return count;
    }
    std::uint64_t SectorOffset(std::uint32_t index) const override { return std::uint64_t{index} * kRawSectorSize; }

private:
    Bytes m_raw;
};

// The input as a file. A new file each time: truncating one that has bytes
// makes ext4 flush it on close, which would slow every run to disk speed.
std::string inputFile(const Bytes& bytes) {
    const std::string path = FuzzFolder() + "/input.mpg";
    std::remove(path.c_str());
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

Bytes withPackHeaders(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kBody = kPackSectorPayload - sizeof kPackHeader;
    Bytes out;
    for (std::size_t at = 0; at < size; at += kBody) {
        out.insert(out.end(), kPackHeader, kPackHeader + sizeof kPackHeader);
        out.insert(out.end(), data + at, data + std::min(size, at + kBody));
    }
    return out;
}

Bytes asSectors(const Bytes& stream) {
    Bytes raw;
    for (std::size_t at = 0; at < stream.size(); at += kPackSectorPayload) {
        Bytes s(kRawSectorSize, 0);
        s[kSubheaderOffset + 2] = 0x62;
        std::memcpy(s.data() + kForm2DataOffset, stream.data() + at,
                    std::min<std::size_t>(kPackSectorPayload, stream.size() - at));
        raw.insert(raw.end(), s.begin(), s.end());
    }
    return raw;
}

void useScanned(TVeltoMPEGSource& s) {
    (void)s.FormatDuration();
    for (const MpegNote& n : s.Warnings()) (void)MpegNoteText(n);
    std::uint64_t offset;
    std::uint32_t size;
    PackInfo info;
    std::uint8_t subheader[kSubheaderSize];
    for (std::uint32_t i : {0u, 5u, 2u, s.packCount - 1, s.packCount}) {
        if (s.LocatePack(i, offset, size, info) == 0 && size > kPackSectorPayload) __builtin_trap();
        (void)s.LocateSector(i, offset, size, subheader);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (std::size_t{1} << 20)) return 0;
    const bool packed = size > 0 && (data[0] & 1);
    const Bytes stream = packed ? withPackHeaders(data + 1, size - 1) : Bytes(data, data + size);

    TVeltoMPEGSource file;
    if (file.OpenFile(inputFile(stream)) == MpegResult::Success) {
        if (file.Scan() == MpegResult::Success) useScanned(file);
        else (void)MpegNoteText(file.Refusal());
    }

    TVeltoMPEGSource track;
    if (track.OpenTrack(std::make_unique<MemoryTrack>(asSectors(stream)), "fuzz", 0) == MpegResult::Success &&
        track.Scan() == MpegResult::Success)
        useScanned(track);

    ScanState state;
    const std::span<const std::uint8_t> bytes(data, size);
    for (std::uint32_t limit : {std::uint32_t{0}, std::uint32_t{3}, kPackSectorPayload})
        (void)ParsePack(bytes.first(std::min<std::size_t>(size, limit + 3)), limit, true, state);
    return 0;
}
