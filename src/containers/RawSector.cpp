#include "containers/RawSector.h"

#include <array>
#include <cstring>

namespace orv::containers {
namespace {

// Slicing-by-8 tables for the EDC: table[0] is the classic byte table.
using EdcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr EdcTables makeEdcTables() {
    EdcTables t {};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ ((c & 1) ? 0xD8018001u : 0u);
        t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
        for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    return t;
}
constexpr EdcTables kEdc = makeEdcTables();

// GF(2^8) with the primitive polynomial x^8+x^4+x^3+x^2+1 of ECMA-130.
constexpr std::uint8_t gfMul2(std::uint8_t a) {
    return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1D : 0));
}

// kDiv3[a ^ 2a] = a: division by (alpha + 1), used to close each code word.
constexpr std::array<std::uint8_t, 256> makeDiv3() {
    std::array<std::uint8_t, 256> t {};
    for (unsigned a = 0; a < 256; ++a) {
        auto x = static_cast<std::uint8_t>(a);
        t[static_cast<std::uint8_t>(x ^ gfMul2(x))] = x;
    }
    return t;
}
constexpr std::array<std::uint8_t, 256> kDiv3 = makeDiv3();

// Eight GF(2^8) lanes at once: every byte multiplied by alpha.
inline std::uint64_t mul2Lanes(std::uint64_t x) {
    const std::uint64_t hi = x & 0x8080808080808080ull;
    return ((x & 0x7F7F7F7F7F7F7F7Full) << 1) ^ ((hi >> 7) * 0x1D);
}

// One RS code family over the 2-byte-word matrix starting at sector byte 12.
// Each of `Majors` code words takes `Minors` data bytes; the bytes for one
// minor step across all majors arrive as 64-bit words of eight lanes, so
// the whole family is computed with word-wide arithmetic. The gather
// builds the words in registers: writing bytes and reading them back as
// words would stall on every load.
template <std::size_t Majors, std::size_t Minors, typename Gather>
void computeFamily(const std::uint8_t* base, std::uint8_t* out, Gather gather) {
    constexpr std::size_t kWords = (Majors + 7) / 8;
    std::uint64_t a[kWords] = {}, b[kWords] = {};
    for (std::size_t minor = 0; minor < Minors; ++minor) {
        std::uint64_t d[kWords];
        gather(base, minor, d);
        for (std::size_t w = 0; w < kWords; ++w) {
            a[w] = mul2Lanes(a[w] ^ d[w]);
            b[w] ^= d[w];
        }
    }
    std::uint8_t av[kWords * 8], bv[kWords * 8];
    for (std::size_t w = 0; w < kWords; ++w) {
        std::uint64_t fa = mul2Lanes(a[w]);
        std::memcpy(av + w * 8, &fa, 8);
        std::memcpy(bv + w * 8, &b[w], 8);
    }
    for (std::size_t m = 0; m < Majors; ++m) {
        std::uint8_t p = kDiv3[static_cast<std::uint8_t>(av[m] ^ bv[m])];
        out[m] = p;
        out[m + Majors] = static_cast<std::uint8_t>(p ^ bv[m]);
    }
}

inline std::uint64_t load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Word index (in 2-byte words from byte 12) of Q code word pair k at minor n.
struct QTable {
    std::uint16_t offset[43][28];
    constexpr QTable() : offset() {
        for (std::size_t n = 0; n < 43; ++n)
            for (std::size_t k = 0; k < 28; ++k)
                offset[n][k] = k < 26 ? static_cast<std::uint16_t>(2 * ((43 * k + 44 * n) % 1118)) : 0;
    }
};
constexpr QTable kQ;

}  // namespace

std::uint32_t ComputeEdc(const std::uint8_t* p, std::size_t n, std::uint32_t edc) {
    while (n >= 8) {
        std::uint32_t lo = edc ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                  std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
        edc = kEdc[7][lo & 0xFF] ^ kEdc[6][(lo >> 8) & 0xFF] ^ kEdc[5][(lo >> 16) & 0xFF] ^
              kEdc[4][lo >> 24] ^ kEdc[3][p[4]] ^ kEdc[2][p[5]] ^ kEdc[1][p[6]] ^ kEdc[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n--) edc = (edc >> 8) ^ kEdc[0][(edc ^ *p++) & 0xFF];
    return edc;
}

void ComputeEccPQ(std::uint8_t* sector) {
    const std::uint8_t* base = sector + kSyncSize;
    // P: 86 code words of 24 bytes; the bytes of one minor step are
    // contiguous. The last word reads two bytes past them, still inside
    // the sector; those lanes are not used.
    computeFamily<86, 24>(base, sector + kEccPOffset, [](const std::uint8_t* src, std::size_t minor, std::uint64_t* d) {
        const std::uint8_t* row = src + minor * 86;
        for (std::size_t w = 0; w < 11; ++w) std::memcpy(&d[w], row + 8 * w, 8);
    });
    // Q: 52 code words of 43 bytes along the diagonals of the 1118-word
    // matrix (P parity included).
    computeFamily<52, 43>(base, sector + kEccQOffset, [](const std::uint8_t* src, std::size_t minor, std::uint64_t* d) {
        const std::uint16_t* at = kQ.offset[minor];
        for (std::size_t w = 0; w < 7; ++w) {
            const std::uint16_t* o = at + 4 * w;
            d[w] = load16(src + o[0]) | load16(src + o[1]) << 16 | load16(src + o[2]) << 32 |
                   (w < 6 ? load16(src + o[3]) << 48 : 0);
        }
    });
}

void SectorToBcdMsf(std::uint32_t sectorIndex, std::uint8_t msf[3]) {
    std::uint32_t f = sectorIndex + kLeadInFrames;
    msf[0] = ToBcd((f / 4500) % 100);
    msf[1] = ToBcd((f / 75) % 60);
    msf[2] = ToBcd(f % 75);
}

void WriteSectorHeader(std::uint8_t* sector, std::uint32_t sectorIndex, SectorMode mode) {
    static constexpr std::uint8_t kSync[kSyncSize] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::memcpy(sector, kSync, kSyncSize);
    SectorToBcdMsf(sectorIndex, sector + 12);
    sector[15] = static_cast<std::uint8_t>(mode);
    if (mode == SectorMode::Mode2Form1) {
        static constexpr std::uint8_t kSub[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
        std::memcpy(sector + 16, kSub, 8);
    }
}

void EncodeSector(std::uint8_t* sector, SectorMode mode) {
    if (mode == SectorMode::Mode1) {
        std::uint32_t edc = ComputeEdc(sector, kEdcMode1Offset);
        for (int i = 0; i < 4; ++i) sector[kEdcMode1Offset + i] = static_cast<std::uint8_t>(edc >> (8 * i));
        std::memset(sector + kEdcMode1Offset + 4, 0, 8);
        ComputeEccPQ(sector);
        return;
    }
    std::uint32_t edc = ComputeEdc(sector + 16, kEdcMode2Form1Offset - 16);
    for (int i = 0; i < 4; ++i) sector[kEdcMode2Form1Offset + i] = static_cast<std::uint8_t>(edc >> (8 * i));
    std::uint8_t address[4];
    std::memcpy(address, sector + 12, 4);
    std::memset(sector + 12, 0, 4);
    ComputeEccPQ(sector);
    std::memcpy(sector + 12, address, 4);
}

}  // namespace orv::containers
