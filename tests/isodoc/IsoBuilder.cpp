/*
 * Builds ISO 9660 structures byte by byte in a zero-filled in-memory image that holds a fixed
 * number of 2048-byte sectors. MakeRecord encodes one directory record from a RecordSpec.
 * Descriptor and Terminator fill volume descriptor sectors, and Directory packs encoded records
 * into a directory extent. The free helpers produce Rock Ridge System Use entries and UCS-2 names,
 * which callers place into RecordSpec fields. The builder keeps no state besides the image, so
 * calls may come in any order, and a later write over the same bytes replaces the earlier one.
 */
#include "IsoBuilder.h"

#include <cstring>

namespace orv::test {

// Writes v little-endian into p[0..3] and big-endian into p[4..7], the both-byte-order form ISO
// 9660 uses. For example, 2048 becomes 00 08 00 00 00 00 08 00.
static void both32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
        p[7 - i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

std::vector<std::uint8_t> MakeRecord(const RecordSpec& r) {
    // The fixed part is 33 bytes plus the identifier, and one pad byte keeps that even. So id
    // "ABC" gives 36 and a one-byte id gives 34, before any System Use bytes are added.
    std::size_t len = 33 + r.id.size();
    len += len & 1;
    len += r.systemUse.size();
    std::vector<std::uint8_t> rec(len, 0);
    // The length byte keeps only the low 8 bits, so callers must keep a record at 255 bytes or
    // less.
    rec[0] = static_cast<std::uint8_t>(len);
    both32(&rec[2], r.extent);
    both32(&rec[10], r.size);
    std::memcpy(&rec[18], r.date, 7);
    rec[25] = r.flags;
    // Bytes 28 and 31 set the volume sequence number to 1 in both byte orders.
    rec[28] = 1;
    rec[31] = 1;
    rec[32] = static_cast<std::uint8_t>(r.id.size());
    std::memcpy(&rec[33], r.id.data(), r.id.size());
    // System Use data starts right after the pad byte, at the same even offset that was used to
    // size the record.
    std::size_t su = 33 + r.id.size();
    su += su & 1;
    std::copy(r.systemUse.begin(), r.systemUse.end(), rec.begin() + su);
    return rec;
}

void IsoBuilder::Descriptor(std::uint32_t sector, std::uint8_t type, const RecordSpec& root,
                            const std::string& volumeId, bool joliet) {
    // The sector is widened before multiplying, so large sector numbers do not wrap in 32 bits.
    // The sector must lie inside the image.
    std::uint8_t* d = &m_image[std::size_t(sector) * 2048];
    d[0] = type;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
    std::memset(d + 8, ' ', 32);
    std::string vol = joliet ? Ucs2(volumeId) : volumeId;
    // The primary id is padded with spaces and the Joliet id with zeros. At most 32 bytes are
    // copied, so a Joliet label keeps 16 characters at most.
    std::memset(d + 40, joliet ? 0 : ' ', 32);
    std::memcpy(d + 40, vol.data(), std::min<std::size_t>(32, vol.size()));
    // The volume space size is the whole image, as set by the constructor.
    both32(d + 80, static_cast<std::uint32_t>(m_image.size() / 2048));
    if (joliet) {
        // Escape sequence bytes that mark this supplementary descriptor as Joliet.
        d[88] = 0x25;
        d[89] = 0x2F;
        d[90] = 0x45;
    }
    // Logical block size 2048 (0x0800), little-endian then big-endian.
    d[128] = 0x00;
    d[129] = 0x08;
    d[130] = 0x08;
    d[131] = 0x00;
    auto rec = MakeRecord(root);
    // The root record field holds 34 bytes, which fits a record with a one-byte id such as dot().
    std::memcpy(d + 156, rec.data(), std::min<std::size_t>(34, rec.size()));
    d[881] = 1;
}

void IsoBuilder::Terminator(std::uint32_t sector) {
    std::uint8_t* d = &m_image[std::size_t(sector) * 2048];
    // Type 255 marks the set terminator; the rest of the sector is left as it was.
    d[0] = 255;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
}

void IsoBuilder::Directory(std::uint32_t sector, const std::vector<RecordSpec>& records) {
    std::size_t pos = std::size_t(sector) * 2048;
    // Only the first sector is cleared. Records pushed into later sectors land on bytes left by
    // the constructor or by earlier writes.
    std::fill(m_image.begin() + pos, m_image.begin() + pos + 2048, 0);
    for (const auto& r : records) {
        auto rec = MakeRecord(r);
        // A record never straddles a sector end. At in-sector offset 2040, a 36-byte record would
        // end at 2076, so it starts at the next sector instead.
        if (pos % 2048 + rec.size() > 2048) pos = (pos / 2048 + 1) * 2048;
        std::memcpy(&m_image[pos], rec.data(), rec.size());
        pos += rec.size();
    }
}

void IsoBuilder::Put(std::size_t offset, const std::vector<std::uint8_t>& bytes) {
    std::memcpy(&m_image[offset], bytes.data(), bytes.size());
}

// The length byte counts the 4-byte header (signature, length, version 1), so data may be at most
// 251 bytes.
std::vector<std::uint8_t> SuspEntry(const char sig[2], const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> e = {static_cast<std::uint8_t>(sig[0]), static_cast<std::uint8_t>(sig[1]),
                                   static_cast<std::uint8_t>(4 + data.size()), 1};
    e.insert(e.end(), data.begin(), data.end());
    return e;
}

std::vector<std::uint8_t> NmEntry(const std::string& name, std::uint8_t flags) {
    std::vector<std::uint8_t> data = {flags};
    data.insert(data.end(), name.begin(), name.end());
    return SuspEntry("NM", data);
}

// Block, offset and length each take 8 bytes in both byte orders: 24 data bytes, 28 with the
// header.
std::vector<std::uint8_t> CeEntry(std::uint32_t block, std::uint32_t offset, std::uint32_t length) {
    std::vector<std::uint8_t> data(24, 0);
    both32(&data[0], block);
    both32(&data[8], offset);
    both32(&data[16], length);
    return SuspEntry("CE", data);
}

std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Each byte gets a zero high byte, giving big-endian UCS-2 for ASCII text. "TESTVOL" becomes 14
// bytes.
std::string Ucs2(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += '\0';
        out += c;
    }
    return out;
}

}  // namespace orv::test
