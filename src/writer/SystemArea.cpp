/*
 * Reads and rewrites the system area copied from an opened image, whose MBR, GPT and APM partition
 * tables may point into the ISO data. ParseSystemArea must run first, because it keeps the bytes
 * and records in `kinds` which tables are present; every later call relies on that.
 * SystemAreaReferences lists the start fields that name a 2048-byte sector, so that a new layout
 * can shift them with MoveReference. ResizeSystemArea then removes HFS partitions, stretches or
 * shrinks the partitions that reach the old image end, and, for GPT, fills `backup` with the
 * entries and the backup header for the end of the image. MBR and GPT fields count 512-byte blocks
 * (four to a sector), while APM fields use the map's own block size.
 */
#include "writer/SystemArea.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace orv::writer {
namespace {

// A partition that ends this close before the image's end (the backup GPT,
// padding) is one that covers the image, and follows its size.
constexpr std::uint64_t kEndSlackBlocks = 128;

// Little-endian read of `bytes` bytes, taken from the highest byte downward.
std::uint64_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | b[at + i];
    return v;
}
void putLe(std::vector<std::uint8_t>& b, std::size_t at, int bytes, std::uint64_t v) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint64_t be(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | b[at + i];
    return v;
}
void putBe(std::vector<std::uint8_t>& b, std::size_t at, int bytes, std::uint64_t v) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// True when `end` falls within kEndSlackBlocks blocks at or below the old end; for example, with
// oldBlocks 10000, any end from 9872 to 10000 qualifies and 10001 does not.
bool tracksEnd(std::uint64_t end, std::uint64_t oldBlocks) {
    return end <= oldBlocks && end + kEndSlackBlocks >= oldBlocks;
}

struct GptTable {
    std::uint64_t entryLba = 0;
    std::uint32_t count = 0, size = 0;
    // The table's size rounded up to whole 512-byte blocks: 128 entries of 128 bytes take 16384
    // bytes, or 32 blocks.
    std::size_t bytes() const { return std::size_t(count) * size; }
    std::uint32_t blocks() const { return static_cast<std::uint32_t>((bytes() + 511) / 512); }
};

// Besides the signature, these bounds guarantee that every entry that resizeGpt, forgetHfs and
// SystemAreaReferences index lies inside `b`.
bool gptTable(const std::vector<std::uint8_t>& b, GptTable& t) {
    if (b.size() != kSystemAreaBytes || std::memcmp(&b[gpt::kHeader], "EFI PART", 8) != 0) return false;
    t.entryLba = le(b, gpt::kHeader + gpt::kEntryLba, 8);
    t.count = static_cast<std::uint32_t>(le(b, gpt::kHeader + gpt::kEntryCount, 4));
    t.size = static_cast<std::uint32_t>(le(b, gpt::kHeader + gpt::kEntrySize, 4));
    const std::uint32_t headerSize = static_cast<std::uint32_t>(le(b, gpt::kHeader + gpt::kHeaderSize, 4));
    // Only a table that lies whole inside the system area is ours to update.
    return headerSize >= 92 && headerSize <= 512 && t.size >= 128 && t.size <= 4096 && t.count <= 4096 &&
           t.entryLba >= 2 && t.entryLba < kSystemAreaBytes / 512 && t.entryLba * 512 + t.bytes() <= kSystemAreaBytes;
}

// An APM needs "ER" at offset 0, a block size of 512 or 2048, and a "PM" entry at block 1;
// otherwise 0 is returned.
std::size_t apmBlockSize(const std::vector<std::uint8_t>& b) {
    if (b.size() != kSystemAreaBytes || b[0] != 'E' || b[1] != 'R') return 0;
    std::size_t size = be(b, apm::kBlockSize, 2);
    if (size != 512 && size != 2048) return 0;
    return b[size] == 'P' && b[size + 1] == 'M' ? size : 0;
}

// Entries of the map from block 1 that lie inside the system area.
std::vector<std::size_t> apmEntries(const std::vector<std::uint8_t>& b) {
    std::vector<std::size_t> at;
    const std::size_t size = apmBlockSize(b);
    if (!size) return at;
    const std::uint64_t count = be(b, size + apm::kMapCount, 4);
    // The count comes from the first entry's map count. The walk stops at the first block without
    // "PM" or the first entry that would run past the system area.
    for (std::uint64_t i = 1; i <= count && (i + 1) * size <= kSystemAreaBytes; ++i) {
        if (b[i * size] != 'P' || b[i * size + 1] != 'M') break;
        at.push_back(static_cast<std::size_t>(i * size));
    }
    return at;
}

// An entry counts as used only when its status byte is 0 or 0x80 and its block count is nonzero.
bool mbrEntryUsed(const std::vector<std::uint8_t>& b, std::size_t e) {
    return (b[e + mbr::kStatus] == 0 || b[e + mbr::kStatus] == 0x80) && le(b, e + mbr::kBlocks, 4) != 0;
}

// CHS of a block address under a geometry, capped as MBRs cap it.
std::array<std::uint8_t, 3> chs(std::uint64_t lba, std::uint32_t heads, std::uint32_t sectors) {
    // The sector byte is 1-based and carries the two high cylinder bits. For lba 4095 under 64
    // heads and 32 sectors: c = 1, h = 63, s = 32, giving {63, 32, 1}.
    const std::uint64_t c = lba / (heads * sectors);
    if (c > 1023) return {0xFE, 0xFF, 0xFF};
    const auto h = static_cast<std::uint8_t>((lba / sectors) % heads);
    const auto s = static_cast<std::uint8_t>(lba % sectors + 1);
    return {h, static_cast<std::uint8_t>(s | ((c >> 2) & 0xC0)), static_cast<std::uint8_t>(c)};
}

// The CHS end follows the new last block when it was written under a
// common geometry; other values are left as they were.
void updateChsEnd(std::vector<std::uint8_t>& b, std::size_t e, std::uint64_t oldLast, std::uint64_t newLast) {
    // The first geometry whose old end matches is the one used.
    for (auto [heads, sectors] : {std::pair<std::uint32_t, std::uint32_t> {64, 32}, {255, 63}}) {
        auto old = chs(oldLast, heads, sectors);
        if (std::equal(old.begin(), old.end(), &b[e + mbr::kChsEnd])) {
            auto now = chs(newLast, heads, sectors);
            std::copy(now.begin(), now.end(), &b[e + mbr::kChsEnd]);
            return;
        }
    }
}

// Each used entry that ends at the old image end grows or shrinks by `delta`. An entry that would
// drop to zero blocks or below stays as it was. The count is capped so that start plus blocks fits
// 32 bits; for example start 64, blocks 9936, delta +400 gives 10336.
void resizeMbr(std::vector<std::uint8_t>& b, std::uint64_t oldBlocks, std::int64_t delta) {
    for (int i = 0; i < 4; ++i) {
        const std::size_t e = mbr::kTable + i * mbr::kEntrySize;
        if (!mbrEntryUsed(b, e)) continue;
        const std::uint64_t start = le(b, e + mbr::kStartLba, 4), blocks = le(b, e + mbr::kBlocks, 4);
        if (!tracksEnd(start + blocks, oldBlocks)) continue;
        std::int64_t now = std::int64_t(blocks) + delta;
        if (now <= 0) continue;
        now = std::min<std::int64_t>(now, 0xFFFFFFFFll - std::int64_t(start));
        putLe(b, e + mbr::kBlocks, 4, std::uint64_t(now));
        updateChsEnd(b, e, start + blocks - 1, start + std::uint64_t(now) - 1);
    }
}

// Takes an entry out of the map: the later ones move up a block and every
// entry's map count drops by one.
void removeApmEntry(std::vector<std::uint8_t>& b, std::size_t entry) {
    // `entry` must be one of the entries apmEntries finds. Only the blocks from 1 up to the new
    // last entry get the reduced map count, because the old last block is zeroed.
    const std::vector<std::size_t> all = apmEntries(b);
    const std::size_t size = apmBlockSize(b);
    const std::size_t last = all.back();
    std::copy(b.begin() + entry + size, b.begin() + last + size, b.begin() + entry);
    std::fill(b.begin() + last, b.begin() + last + size, 0);
    for (std::size_t e = size; e < last; e += size) putBe(b, e + apm::kMapCount, 4, all.size() - 1);
}

void resizeApm(std::vector<std::uint8_t>& b, std::uint64_t oldBlocks, std::int64_t delta) {
    const std::size_t size = apmBlockSize(b);
    // A delta that is not a whole number of APM blocks changes nothing; with 2048-byte blocks, for
    // example, delta must be a multiple of 4.
    if (!size || (delta * 512) % std::int64_t(size)) return;
    const std::int64_t step = delta * 512 / std::int64_t(size);
    const std::uint64_t perBlock = size / 512;
    // The descriptor's total block count follows the size only when it ended at the old end.
    if (std::uint64_t total = be(b, apm::kBlockCount, 4); tracksEnd(total * perBlock, oldBlocks) && std::int64_t(total) + step > 0)
        putBe(b, apm::kBlockCount, 4, std::uint64_t(std::int64_t(total) + step));
    std::vector<std::size_t> entries = apmEntries(b);
    // The walk goes backward because a removal moves only the later entries, and those have
    // already been handled.
    for (std::size_t i = entries.size(); i-- > 0;) {
        const std::size_t e = entries[i];
        const std::uint64_t start = be(b, e + apm::kStart, 4), count = be(b, e + apm::kCount, 4);
        if (!tracksEnd((start + count) * perBlock, oldBlocks)) continue;
        if (std::int64_t(count) + step <= 0) {
            removeApmEntry(b, e);  // nothing of it is left
            continue;
        }
        // The data count changes only when it equalled the partition's count.
        if (be(b, e + apm::kDataCount, 4) == count) putBe(b, e + apm::kDataCount, 4, std::uint64_t(std::int64_t(count) + step));
        putBe(b, e + apm::kCount, 4, std::uint64_t(std::int64_t(count) + step));
    }
}

// An HFS+ file system beside the ISO one (as grub-mkrescue adds for Macs)
// keeps its own folders in sectors the ISO tree does not own and points at
// file data by place: neither survives a new layout, so its partitions go.
void forgetHfs(std::vector<std::uint8_t>& b) {
    static constexpr std::uint8_t kHfsType[16] = {0x00, 0x53, 0x46, 0x48, 0x00, 0x00, 0xAA, 0x11,
                                                  0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};
    // Each GPT entry whose first 16 bytes equal kHfsType is zeroed whole.
    GptTable t;
    if (gptTable(b, t)) {
        for (std::uint32_t i = 0; i < t.count; ++i) {
            const std::size_t e = t.entryLba * 512 + std::size_t(i) * t.size;
            if (std::memcmp(&b[e], kHfsType, 16) == 0) std::fill(&b[e], b.data() + e + t.size, 0);
        }
    }
    std::vector<std::size_t> entries = apmEntries(b);
    // Backward for the same reason as in resizeApm: a removal moves only entries already checked.
    for (std::size_t i = entries.size(); i-- > 0;)
        if (std::memcmp(&b[entries[i] + apm::kType], "Apple_HFS", 10) == 0) removeApmEntry(b, entries[i]);
}

// The CRC covers headerSize bytes, with the CRC field zeroed while it is computed.
void sealGptHeader(std::vector<std::uint8_t>& b, std::size_t at) {
    const auto size = static_cast<std::size_t>(le(b, at + gpt::kHeaderSize, 4));
    putLe(b, at + gpt::kHeaderCrc, 4, 0);
    putLe(b, at + gpt::kHeaderCrc, 4, Crc32(&b[at], size));
}

void resizeGpt(std::vector<std::uint8_t>& b, std::uint64_t oldBlocks, std::uint64_t newBlocks,
               std::vector<std::uint8_t>& backup) {
    GptTable t;
    if (!gptTable(b, t)) return;
    const std::int64_t delta = std::int64_t(newBlocks) - std::int64_t(oldBlocks);
    // Room is left at the end for the backup entries and the backup header; for example, newBlocks
    // 20000 with a 32-block table gives 19966.
    const std::uint64_t lastUsable = newBlocks - 2 - t.blocks();
    const std::size_t entries = t.entryLba * 512;
    for (std::uint32_t i = 0; i < t.count; ++i) {
        const std::size_t e = entries + std::size_t(i) * t.size;
        const std::uint64_t start = le(b, e + gpt::kStartLba, 8), end = le(b, e + gpt::kEndLba, 8);
        // An all-zero type GUID marks an unused entry.
        if (std::all_of(&b[e], b.data() + e + 16, [](std::uint8_t x) { return x == 0; })) continue;
        // The end LBA is inclusive, hence end + 1.
        if (!tracksEnd(end + 1, oldBlocks)) continue;
        const std::int64_t now = std::min<std::int64_t>(std::int64_t(end) + delta, std::int64_t(lastUsable));
        // The entry is cleared when capping would put its end before its start.
        if (now < std::int64_t(start)) std::fill(&b[e], b.data() + e + t.size, 0);  // nothing of it is left
        else putLe(b, e + gpt::kEndLba, 8, std::uint64_t(now));
    }
    const std::size_t h = gpt::kHeader;
    // The entries' CRC and the header fields come first, because the header CRC covers them.
    putLe(b, h + gpt::kEntriesCrc, 4, Crc32(&b[entries], t.bytes()));
    putLe(b, h + gpt::kAlternateLba, 8, newBlocks - 1);
    putLe(b, h + gpt::kLastUsable, 8, lastUsable);
    sealGptHeader(b, h);

    // The backup is the entry table followed by the header, written so that the entries start at
    // block newBlocks-1-blocks and the header sits at newBlocks-1. It has its own and alternate
    // LBAs swapped and its entry LBA moved, then gets a new header CRC.
    backup.assign(std::size_t(t.blocks()) * 512 + 512, 0);
    std::copy(&b[entries], b.data() + entries + t.bytes(), backup.begin());
    const std::size_t bh = std::size_t(t.blocks()) * 512;
    std::copy(&b[h], &b[h + 512], backup.begin() + bh);
    putLe(backup, bh + gpt::kMyLba, 8, newBlocks - 1);
    putLe(backup, bh + gpt::kAlternateLba, 8, 1);
    putLe(backup, bh + gpt::kEntryLba, 8, newBlocks - 1 - t.blocks());
    sealGptHeader(backup, bh);
}

}  // namespace

// Reflected CRC-32 with polynomial 0xEDB88320, as GPT uses; the table is built once, on the first
// call.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t {};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

SystemArea ParseSystemArea(std::vector<std::uint8_t> bytes) {
    SystemArea a;
    // An area of the wrong size, or all zeros, leaves `bytes` empty and `kinds` 0, and every later
    // call treats that as no system area.
    if (bytes.size() != kSystemAreaBytes || std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t x) { return x == 0; }))
        return a;
    a.bytes = std::move(bytes);
    const auto& b = a.bytes;
    // MBR is counted only with the 55 AA signature and at least one used entry.
    if (b[mbr::kSignature] == 0x55 && b[mbr::kSignature + 1] == 0xAA) {
        for (int i = 0; i < 4; ++i)
            if (mbrEntryUsed(b, mbr::kTable + i * mbr::kEntrySize)) a.kinds |= kSystemAreaMbr;
    }
    GptTable t;
    if (gptTable(b, t)) a.kinds |= kSystemAreaGpt;
    if (apmBlockSize(b)) a.kinds |= kSystemAreaApm;
    return a;
}

// For example "MBR+GPT"; bytes with none of the three tables give "other".
std::string SystemAreaKindText(const SystemArea& a) {
    if (a.bytes.empty()) return "none";
    std::string text;
    for (auto [bit, name] : {std::pair<unsigned, const char*> {kSystemAreaMbr, "MBR"}, {kSystemAreaGpt, "GPT"},
                             {kSystemAreaApm, "APM"}}) {
        if (a.kinds & bit) text += (text.empty() ? "" : "+") + std::string(name);
    }
    return text.empty() ? "other" : text;
}

std::vector<SystemAreaReference> SystemAreaReferences(const SystemArea& a) {
    std::vector<SystemAreaReference> refs;
    const auto& b = a.bytes;
    using F = SystemAreaReference::Field;
    auto add = [&](F field, std::size_t offset, std::uint64_t bytes) {
        // Only addresses at sector 16 or beyond that fall on a whole sector become references. For
        // example, an MBR start of 256 blocks is 131072 bytes, which is sector 64.
        if (bytes >= 16 * 2048 && bytes % 2048 == 0 && bytes / 2048 <= 0xFFFFFFFFu)
            refs.push_back({field, offset, static_cast<std::uint32_t>(bytes / 2048)});
    };
    if (a.kinds & kSystemAreaMbr) {
        // Boot code that loads the boot image keeps its block address (GRUB's plus 4).
        if (std::uint64_t v = le(b, mbr::kBootAddress, 8); v && v / 4 <= 0xFFFFFFFFu)
            refs.push_back({F::BootAddress, mbr::kBootAddress, static_cast<std::uint32_t>(v / 4)});
        for (int i = 0; i < 4; ++i) {
            const std::size_t e = mbr::kTable + i * mbr::kEntrySize;
            if (mbrEntryUsed(b, e)) add(F::MbrPartition, e + mbr::kStartLba, le(b, e + mbr::kStartLba, 4) * 512);
        }
    }
    GptTable t;
    if (a.kinds & kSystemAreaGpt && gptTable(b, t)) {
        for (std::uint32_t i = 0; i < t.count; ++i) {
            const std::size_t e = t.entryLba * 512 + std::size_t(i) * t.size;
            if (std::any_of(&b[e], b.data() + e + 16, [](std::uint8_t x) { return x != 0; }))
                add(F::GptPartition, e + gpt::kStartLba, le(b, e + gpt::kStartLba, 8) * 512);
        }
    }
    const std::size_t size = apmBlockSize(b);
    // The map's own entry is not a reference. The other APM starts are given in APM blocks, hence
    // the multiplication by `size`.
    for (std::size_t e : apmEntries(b))
        if (std::memcmp(&b[e + apm::kType], "Apple_partition_map", 19) != 0)
            add(F::ApmPartition, e + apm::kStart, be(b, e + apm::kStart, 4) * size);
    return refs;
}

void MoveReference(SystemArea& a, const SystemAreaReference& r, std::int64_t sectors) {
    auto& b = a.bytes;
    // `sectors` counts 2048-byte sectors, so fields in 512-byte blocks move by four times as much.
    const std::int64_t blocks = sectors * 4;
    using F = SystemAreaReference::Field;
    switch (r.field) {
        case F::BootAddress: putLe(b, r.offset, 8, std::uint64_t(std::int64_t(le(b, r.offset, 8)) + blocks)); break;
        case F::MbrPartition: putLe(b, r.offset, 4, std::uint64_t(std::int64_t(le(b, r.offset, 4)) + blocks)); break;
        case F::GptPartition:
            // Start and inclusive end move together; the CRCs follow in ResizeSystemArea.
            putLe(b, r.offset, 8, std::uint64_t(std::int64_t(le(b, r.offset, 8)) + blocks));
            putLe(b, r.offset + 8, 8, std::uint64_t(std::int64_t(le(b, r.offset + 8, 8)) + blocks));
            break;
        case F::ApmPartition: {
            // With 512-byte APM blocks, +3 sectors moves the start by 12.
            const std::int64_t step = sectors * 2048 / std::int64_t(apmBlockSize(b));
            putBe(b, r.offset, 4, std::uint64_t(std::int64_t(be(b, r.offset, 4)) + step));
            break;
        }
    }
}

std::uint32_t GptBackupSectors(const SystemArea& a) {
    GptTable t;
    if (!(a.kinds & kSystemAreaGpt) || !gptTable(a.bytes, t)) return 0;
    // The backup entry blocks plus one header block, rounded up to sectors: 32 + 1 = 33 blocks
    // need 9 sectors. The result is 0 when there is no GPT.
    return (t.blocks() + 1 + 3) / 4;
}

void ResizeSystemArea(SystemArea& a, std::uint64_t oldBlocks, std::uint64_t newBlocks, std::vector<std::uint8_t>& backup) {
    // Cleared first, so that `backup` stays empty unless a GPT is resized.
    backup.clear();
    if (a.bytes.empty()) return;
    const std::int64_t delta = std::int64_t(newBlocks) - std::int64_t(oldBlocks);
    // HFS partitions go first, so they are never resized. GPT comes last, and its CRCs are
    // recomputed over entries that MoveReference may already have changed.
    forgetHfs(a.bytes);
    if (a.kinds & kSystemAreaMbr) resizeMbr(a.bytes, oldBlocks, delta);
    if (a.kinds & kSystemAreaApm) resizeApm(a.bytes, oldBlocks, delta);
    if (a.kinds & kSystemAreaGpt) resizeGpt(a.bytes, oldBlocks, newBlocks, backup);
}

}  // namespace orv::writer
