/*
 * Builds the ISO 9660 byte structures a save writes: both-endian number fields, directory records,
 * CD-XA and Rock Ridge system-use entries, path tables and volume descriptors. Each builder starts
 * from a zero-filled Bytes vector and sets only the fields it knows, so every other byte stays
 * zero. The caller joins the pieces: Rock Ridge and XA entries go into RecordFields::systemUse,
 * and BuildRecord places them after the identifier's pad byte. AdjustSerialNumber has to run last
 * on a descriptor, because it sums every byte before the last four.
 */
#include "writer/Records.h"

#include <algorithm>
#include <cstring>

#include "platform/HostSystem.h"

namespace orv::writer {

// Little-endian copy in p[0..1], then big-endian in p[2..3]; for example 0x0800 is stored as 00 08
// 08 00.
void PutBoth16(std::uint8_t* p, std::uint16_t v) {
    p[0] = p[3] = static_cast<std::uint8_t>(v);
    p[1] = p[2] = static_cast<std::uint8_t>(v >> 8);
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutBe32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void PutBoth32(std::uint8_t* p, std::uint32_t v) {
    PutLe32(p, v);
    PutBe32(p + 4, v);
}

// A 33-byte fixed part, then the identifier, then a pad byte whenever that sum is odd; for example
// idLen 8 gives 41, padded to 42, plus suLen. The root's one-byte identifier gives 34.
std::size_t RecordLength(std::size_t idLen, std::size_t suLen) {
    std::size_t n = 33 + idLen;
    return n + (n & 1) + suLen;
}

Bytes BuildRecord(const RecordFields& f) {
    // The length byte keeps only the low eight bits, so callers keep the total at most 255.
    Bytes r(RecordLength(f.identifier.size(), f.systemUse.size()), 0);
    r[0] = static_cast<std::uint8_t>(r.size());
    r[1] = f.extAttrLength;
    PutBoth32(&r[2], f.extent);
    PutBoth32(&r[10], f.dataLength);
    // Six date bytes go to offsets 18..23, and offset 24 holds the time zone.
    std::copy(f.date.begin(), f.date.end(), r.begin() + 18);
    r[24] = 0;  // GMT offset
    r[25] = f.flags;
    // Volume sequence number 1 in both byte orders.
    PutBoth16(&r[28], 1);
    r[32] = static_cast<std::uint8_t>(f.identifier.size());
    std::memcpy(&r[33], f.identifier.data(), f.identifier.size());
    // The same even offset that RecordLength counted, so systemUse fills the record exactly to its
    // end.
    std::size_t su = 33 + f.identifier.size();
    su += su & 1;
    std::copy(f.systemUse.begin(), f.systemUse.end(), r.begin() + su);
    return r;
}

// Fourteen bytes: the first four stay zero, then the big-endian attribute word chosen by
// directory, xaKind 1 or any other kind, then the signature and the file number. A directory
// always gets file number 0.
Bytes XaEntry(bool directory, std::uint8_t xaKind, std::uint8_t fileNumber) {
    Bytes e(14, 0);
    std::uint16_t attributes = directory ? 0x8D55 : xaKind == 1 ? 0x0D55 : 0x1555;
    e[4] = static_cast<std::uint8_t>(attributes >> 8);
    e[5] = static_cast<std::uint8_t>(attributes);
    e[6] = 'X';
    e[7] = 'A';
    e[8] = directory ? 0 : fileNumber;
    return e;
}

// The common SUSP header: two signature bytes, a one-byte length (so length must be below 256) and
// version 1.
static Bytes entry(const char sig[2], std::size_t length) {
    Bytes e(length, 0);
    e[0] = static_cast<std::uint8_t>(sig[0]);
    e[1] = static_cast<std::uint8_t>(sig[1]);
    e[2] = static_cast<std::uint8_t>(length);
    e[3] = 1;
    return e;
}

Bytes SpEntry() {
    Bytes e = entry("SP", 7);
    e[4] = 0xBE;
    e[5] = 0xEF;
    return e;
}

Bytes RrEntry(std::uint8_t flags) {
    Bytes e = entry("RR", 5);
    e[4] = flags;
    return e;
}

// Byte 4, the flags, stays zero here. Any name bytes past 250 are dropped so that 5 + 250 still
// fits the length byte; nameEntries splits longer names before they reach this.
Bytes NmEntry(const std::string& name) {
    std::size_t n = std::min<std::size_t>(name.size(), 250);
    Bytes e = entry("NM", 5 + n);
    std::memcpy(&e[5], name.data(), n);
    return e;
}

// A mode of 0 picks the default for the node's kind. The link count at offset 12 is 1, and the
// remaining fields of the 36 bytes stay zero.
Bytes PxEntry(bool directory, std::uint32_t mode) {
    Bytes e = entry("PX", 36);
    PutBoth32(&e[4], mode ? mode : directory ? 0x416D : 0x816D);
    PutBoth32(&e[12], 1);
    return e;
}

Bytes ErEntry() {
    // PX without a serial number is RRIP 1.10, whose texts these are.
    static constexpr char kId[] = "RRIP_1991A";
    static constexpr char kDescriptor[] =
        "THE ROCK RIDGE INTERCHANGE PROTOCOL PROVIDES SUPPORT FOR POSIX FILE SYSTEM SEMANTICS";
    static constexpr char kSource[] =
        "PLEASE CONTACT DISC PUBLISHER FOR SPECIFICATION SOURCE.  SEE PUBLISHER IDENTIFIER IN PRIMARY VOLUME "
        "DESCRIPTOR FOR CONTACT INFORMATION.";
    // sizeof minus one leaves out each string's terminating zero; the three lengths are stored in
    // bytes 4..6.
    constexpr std::size_t id = sizeof kId - 1, des = sizeof kDescriptor - 1, src = sizeof kSource - 1;
    Bytes e = entry("ER", 8 + id + des + src);
    e[4] = static_cast<std::uint8_t>(id);
    e[5] = static_cast<std::uint8_t>(des);
    e[6] = static_cast<std::uint8_t>(src);
    e[7] = 1;  // extension version
    std::memcpy(&e[8], kId, id);
    std::memcpy(&e[8 + id], kDescriptor, des);
    std::memcpy(&e[8 + id + des], kSource, src);
    return e;
}

// Three 7-byte stamps after the flags byte (5 + 3 × 7 = 26). Each stamp is the six date bytes,
// with its seventh byte, the offset, left at 0.
Bytes TfEntry(const std::array<std::uint8_t, 6>& date) {
    Bytes e = entry("TF", 26);
    e[4] = 0x0E;
    for (int i = 0; i < 3; ++i) std::copy(date.begin(), date.end(), e.begin() + 5 + 7 * i);
    return e;
}

Bytes ClEntry(std::uint32_t location) {
    Bytes e = entry("CL", 12);
    PutBoth32(&e[4], location);
    return e;
}

Bytes PlEntry(std::uint32_t location) {
    Bytes e = entry("PL", 12);
    PutBoth32(&e[4], location);
    return e;
}

Bytes ReEntry() { return entry("RE", 4); }

Bytes CeEntry(std::uint32_t block, std::uint32_t offset, std::uint32_t length) {
    Bytes e = entry("CE", 28);
    PutBoth32(&e[4], block);
    PutBoth32(&e[12], offset);
    PutBoth32(&e[20], length);
    return e;
}

// Bit i stands for kOrder[i], so PX gives 0x01, NM 0x08 and TF 0x80. SP, ER and any other
// signature give 0 and set no bit.
std::uint8_t RrFlagFor(const char sig[2]) {
    static constexpr const char* kOrder[] = {"PX", "PN", "SL", "NM", "CL", "PL", "RE", "TF"};
    for (int i = 0; i < 8; ++i)
        if (sig[0] == kOrder[i][0] && sig[1] == kOrder[i][1]) return static_cast<std::uint8_t>(1u << i);
    return 0;
}

// Any ";version" is cut off first, and the name part ends at the first dot. For example, "A.TXT;1"
// sorts before "AB.TXT;1" because "A " is compared with "AB" and a blank is lower than 'B'.
bool IsoIdentifierLess(const std::string& a, const std::string& b) {
    auto split = [](const std::string& s) {
        std::string base = s.substr(0, s.find(';'));
        auto dot = base.find('.');
        if (dot == std::string::npos) return std::pair<std::string, std::string>(base, "");
        return std::pair<std::string, std::string>(base.substr(0, dot), base.substr(dot + 1));
    };
    auto cmpPadded = [](const std::string& x, const std::string& y) {
        std::size_t n = std::max(x.size(), y.size());
        for (std::size_t i = 0; i < n; ++i) {
            auto cx = static_cast<unsigned char>(i < x.size() ? x[i] : ' ');
            auto cy = static_cast<unsigned char>(i < y.size() ? y[i] : ' ');
            if (cx != cy) return cx < cy ? -1 : 1;
        }
        return 0;
    };
    auto [an, ae] = split(a);
    auto [bn, be] = split(b);
    if (int c = cmpPadded(an, bn)) return c < 0;
    if (int c = cmpPadded(ae, be)) return c < 0;
    // When both parts tie, as with "A.B;1" and "A.B;2", the whole strings decide, so the order
    // stays strict.
    return a < b;
}

// Records are numbered from 1 in output order, depth by depth, while parentIndex counts within the
// level above. `before` therefore adds up the sizes of levels 0..depth-2. With level sizes 1, 3,
// …, a depth-2 record with parentIndex 2 gets parent 2 + 1 + 1 = 4, the third record at depth 1.
Bytes SerializePathTable(const std::vector<std::vector<PathRecord>>& levels, bool bigEndian) {
    Bytes out;
    std::uint32_t before = 0;  // records of depths 0 .. L-2
    for (std::size_t depth = 0; depth < levels.size(); ++depth) {
        if (depth >= 2) before += static_cast<std::uint32_t>(levels[depth - 2].size());
        for (const PathRecord& r : levels[depth]) {
            // An 8-byte header plus the identifier, padded to even; the extended-attribute byte
            // p[1] stays 0.
            std::size_t len = 8 + r.identifier.size() + (r.identifier.size() & 1);
            std::size_t at = out.size();
            out.resize(at + len, 0);
            std::uint8_t* p = &out[at];
            p[0] = static_cast<std::uint8_t>(r.identifier.size());
            if (bigEndian) PutBe32(p + 2, r.extent);
            else PutLe32(p + 2, r.extent);
            // The root is its own parent, number 1.
            std::uint32_t parent = depth == 0 ? 1 : r.parentIndex + 1 + before;
            // Parent numbers above 65535 keep only their low 16 bits.
            auto parent16 = static_cast<std::uint16_t>(parent);
            p[bigEndian ? 6 : 7] = static_cast<std::uint8_t>(parent16 >> 8);
            p[bigEndian ? 7 : 6] = static_cast<std::uint8_t>(parent16);
            std::memcpy(p + 8, r.identifier.data(), r.identifier.size());
        }
    }
    return out;
}

// Fourteen ASCII digits of the current UTC time. snprintf's terminating zero at index 14 stays in
// the 20-byte buffer, because only 14 bytes are copied.
static void putDate17(std::uint8_t* p) {
    platform::UtcTime t = platform::UtcNow();
    char digits[20];
    std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    std::memcpy(p, digits, 14);
    // The hundredths: two zero bytes, then GMT offset 0.
    p[14] = p[15] = p[16] = 0;
}

Bytes BuildVolumeDescriptor(const DescriptorFields& f) {
    Bytes d(2048, 0);
    d[0] = f.type;
    std::memcpy(&d[1], "CD001", 5);
    d[6] = 1;
    if (f.texts) {
        for (std::size_t i = 0; i < isodoc::kVolumeFields.size(); ++i) {
            const auto& field = isodoc::kVolumeFields[i];
            // The volume identifier is skipped here because it is written from f.volumeId at
            // offset 40, which may be UCS-2.
            if (static_cast<isodoc::VolumeField>(i) == isodoc::VolumeField::Volume) continue;
            const std::string& text = (*f.texts)[i];
            // A text longer than its field is cut off; a shorter one leaves the field's remaining
            // bytes zero.
            std::memcpy(&d[field.offset], text.data(), std::min(text.size(), field.length));
        }
    }
    std::memcpy(&d[40], f.volumeId.data(), std::min<std::size_t>(32, f.volumeId.size()));
    PutBoth32(&d[80], f.volumeSpaceSize);
    // The Joliet escape sequence goes in the escape-sequence field of the supplementary descriptor
    // only.
    if (f.joliet) {
        d[88] = 0x25;
        d[89] = 0x2F;
        d[90] = 0x45;
    }
    // Volume set size 1, volume sequence number 1 and a logical block size of 2048.
    PutBoth16(&d[120], 1);
    PutBoth16(&d[124], 1);
    PutBoth16(&d[128], 2048);
    PutBoth32(&d[132], f.pathTableSize);
    PutLe32(&d[140], f.lPathTable);
    PutBe32(&d[148], f.mPathTable);
    std::memcpy(&d[156], f.rootRecord.data(), std::min<std::size_t>(34, f.rootRecord.size()));
    // Creation and modification dates are set; the expiration and effective dates stay zero.
    putDate17(&d[813]);
    putDate17(&d[830]);
    // File structure version.
    d[881] = 1;
    return d;
}

// Type 255 marks the end of the descriptor set.
Bytes BuildTerminator() {
    Bytes d(2048, 0);
    d[0] = 255;
    std::memcpy(&d[1], "CD001", 5);
    d[6] = 1;
    return d;
}

// acc[i] sums, mod 256, the bytes at positions p with p % 4 == 3 - i. Writing d[2047 - i] = byte i
// of value minus acc[i] makes each such group, with its last byte included, total byte i of value;
// for example, d[2047] completes group 0.
void AdjustSerialNumber(Bytes& d, std::uint32_t value) {
    std::uint8_t acc[4] = {};
    for (std::size_t p = 0; p < 2044; ++p) acc[3 - (p % 4)] = static_cast<std::uint8_t>(acc[3 - (p % 4)] + d[p]);
    for (int i = 0; i < 4; ++i) d[2047 - i] = static_cast<std::uint8_t>(static_cast<std::uint8_t>(value >> (8 * i)) - acc[i]);
}

}  // namespace orv::writer
