#include "containers/RawSector.h"

#include <array>
#include <cstring>
#include <system_error>
#include <thread>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ORV_RAWSECTOR_X86 1
#endif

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

std::uint32_t edcTable(const std::uint8_t* p, std::size_t n, std::uint32_t edc) {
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

void eccPPortable(std::uint8_t* sector) {
    // P: 86 code words of 24 bytes; the bytes of one minor step are
    // contiguous. The last word reads two bytes past them, still inside
    // the sector; those lanes are not used.
    computeFamily<86, 24>(sector + kSyncSize, sector + kEccPOffset,
                          [](const std::uint8_t* src, std::size_t minor, std::uint64_t* d) {
                              const std::uint8_t* row = src + minor * 86;
                              for (std::size_t w = 0; w < 11; ++w) std::memcpy(&d[w], row + 8 * w, 8);
                          });
}

void eccQPortable(std::uint8_t* sector) {
    // Q: 52 code words of 43 bytes along the diagonals of the 1118-word
    // matrix (P parity included).
    computeFamily<52, 43>(sector + kSyncSize, sector + kEccQOffset,
                          [](const std::uint8_t* src, std::size_t minor, std::uint64_t* d) {
                              const std::uint16_t* at = kQ.offset[minor];
                              for (std::size_t w = 0; w < 7; ++w) {
                                  const std::uint16_t* o = at + 4 * w;
                                  d[w] = load16(src + o[0]) | load16(src + o[1]) << 16 | load16(src + o[2]) << 32 |
                                         (w < 6 ? load16(src + o[3]) << 48 : 0);
                              }
                          });
}

#ifdef ORV_RAWSECTOR_X86

// x^e modulo the EDC polynomial, bit d holding the coefficient of x^d.
constexpr std::uint64_t edcPowMod(unsigned e) {
    std::uint64_t r = 1;
    for (unsigned i = 0; i < e; ++i) {
        r <<= 1;
        if (r & (1ull << 32)) r ^= 0x18001801Bull;  // D8018001h bit-reversed, with x^32
    }
    return r;
}

// The same remainder in the reflected order of the data: x^d at bit 63-d.
constexpr std::uint64_t reflected64(std::uint64_t poly) {
    std::uint64_t v = 0;
    for (int d = 0; d < 32; ++d)
        if ((poly >> d) & 1) v |= 1ull << (63 - d);
    return v;
}

// Folding 128 bits of remainder across 128*blocks further bits of data. A
// register holds the earlier 64 bits in its low half; a carry-less product
// of two reflected operands comes out one power short, hence the -1.
struct FoldConstant {
    std::uint64_t low, high;
};
constexpr FoldConstant foldBy(unsigned blocks) {
    return {reflected64(edcPowMod(128 * blocks + 63)), reflected64(edcPowMod(128 * blocks - 1))};
}
constexpr FoldConstant kFold1 = foldBy(1), kFold2 = foldBy(2), kFold3 = foldBy(3), kFold4 = foldBy(4);

// Below this the tables are as fast as setting up the folding.
constexpr std::size_t kClmulMinimum = 128;

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, FoldConstant k, __m128i data) {
    const __m128i c = _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, c, 0x00), _mm_clmulepi64_si128(x, c, 0x11)), data);
}

// The EDC by carry-less multiplication: four 128-bit lanes folded in
// parallel, then one lane, and the last 16-byte remainder through the
// tables (which also reduce it to 32 bits). Needs at least 64 bytes.
__attribute__((target("pclmul,sse2"))) std::uint32_t edcClmul(const std::uint8_t* p, std::size_t n,
                                                                 std::uint32_t edc) {
    auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(edc)));
    __m128i x1 = load(p + 16), x2 = load(p + 32), x3 = load(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; p += 64, n -= 64) {
        x0 = fold(x0, kFold4, load(p));
        x1 = fold(x1, kFold4, load(p + 16));
        x2 = fold(x2, kFold4, load(p + 32));
        x3 = fold(x3, kFold4, load(p + 48));
    }
    __m128i x = fold(x0, kFold3, fold(x1, kFold2, fold(x2, kFold1, x3)));
    for (; n >= 16; p += 16, n -= 16) x = fold(x, kFold1, load(p));
    alignas(16) std::uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
    return edcTable(p, n, edcTable(rest, 16, 0));
}

// Multiplication of every byte by one constant: two 16-entry tables
// looked up by nibble.
struct NibbleTables {
    alignas(32) std::uint8_t low[32], high[32];
};
constexpr NibbleTables nibbleTablesOf(const std::array<std::uint8_t, 256>& map) {
    NibbleTables t {};
    for (int i = 0; i < 16; ++i) {
        t.low[i] = t.low[i + 16] = map[static_cast<std::size_t>(i)];
        t.high[i] = t.high[i + 16] = map[static_cast<std::size_t>(i << 4)];
    }
    return t;
}
constexpr NibbleTables kDiv3Nibbles = nibbleTablesOf(kDiv3);

__attribute__((target("avx2"))) inline __m256i load(const std::uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

__attribute__((target("avx2"))) inline __m256i mul2x32(__m256i x) {
    const __m256i carry = _mm256_and_si256(_mm256_cmpgt_epi8(_mm256_setzero_si256(), x), _mm256_set1_epi8(0x1D));
    return _mm256_xor_si256(_mm256_add_epi8(x, x), carry);
}

__attribute__((target("avx2"))) inline __m256i mulConst32(__m256i x, const NibbleTables& t) {
    const __m256i mask = _mm256_set1_epi8(0x0F);
    const __m256i lo = _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(t.low)),
                                           _mm256_and_si256(x, mask));
    const __m256i hi = _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(t.high)),
                                           _mm256_and_si256(_mm256_srli_epi16(x, 4), mask));
    return _mm256_xor_si256(lo, hi);
}

// P parity with 32 code words a register: the 86 bytes of one minor step
// are contiguous, read as 96 (the last row's extra bytes are still inside
// the sector and their lanes are dropped).
__attribute__((target("avx2"))) void eccPAvx2(std::uint8_t* sector) {
    const std::uint8_t* base = sector + kSyncSize;
    __m256i a[3], b[3];
    for (int w = 0; w < 3; ++w) a[w] = b[w] = _mm256_setzero_si256();
    for (std::size_t minor = 0; minor < 24; ++minor) {
        const std::uint8_t* row = base + minor * 86;
        // Unrolled so that the accumulators stay in registers.
#pragma GCC unroll 3
        for (int w = 0; w < 3; ++w) {
            const __m256i d = load(row + 32 * w);
            a[w] = mul2x32(_mm256_xor_si256(a[w], d));
            b[w] = _mm256_xor_si256(b[w], d);
        }
    }
    alignas(32) std::uint8_t p[96], q[96];
    for (int w = 0; w < 3; ++w) {
        const __m256i pw = mulConst32(_mm256_xor_si256(mul2x32(a[w]), b[w]), kDiv3Nibbles);
        _mm256_store_si256(reinterpret_cast<__m256i*>(p + 32 * w), pw);
        _mm256_store_si256(reinterpret_cast<__m256i*>(q + 32 * w), _mm256_xor_si256(pw, b[w]));
    }
    std::memcpy(sector + kEccPOffset, p, 86);
    std::memcpy(sector + kEccPOffset + 86, q, 86);
}

// GF(2^8) logarithms, for constant factors given as powers of alpha.
struct GfLog {
    std::uint8_t exp[255] {};
    std::uint8_t log[256] {};
    constexpr GfLog() {
        std::uint8_t x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = x;
            log[x] = static_cast<std::uint8_t>(i);
            x = gfMul2(x);
        }
    }
    constexpr std::uint8_t mulPow(std::uint8_t v, int e) const {
        return v ? exp[((log[v] + e) % 255 + 255) % 255] : 0;
    }
};
constexpr GfLog kGf;

constexpr std::array<std::uint8_t, 256> powerMap(int e) {
    std::array<std::uint8_t, 256> m {};
    for (int v = 0; v < 256; ++v) m[static_cast<std::size_t>(v)] = kGf.mulPow(static_cast<std::uint8_t>(v), e);
    return m;
}
constexpr NibbleTables kAlphaPlus26 = nibbleTablesOf(powerMap(26));
constexpr NibbleTables kAlphaMinus26 = nibbleTablesOf(powerMap(-26));

// Byte masks of the skewed Q rows below, per row, read and register half:
// which 16-bit lanes hold a word of the matrix. Lane l of row r reads
// column l + r ("same"), l + r + 26 ("late") or l + r - 26 ("early").
struct QRowMasks {
    enum { kSame, kLate, kEarly };
    alignas(32) std::uint8_t m[26][3][2][32] {};
    constexpr QRowMasks() {
        for (int r = 0; r < 26; ++r)
            for (int i = 0; i < 64; ++i) {
                const int lane = i / 2;
                m[r][kSame][i / 32][i % 32] = lane < 43 - r ? 0xFF : 0;
                m[r][kLate][i / 32][i % 32] = lane < 17 - r ? 0xFF : 0;
                m[r][kEarly][i / 32][i % 32] = lane > 25 - r && lane < 26 ? 0xFF : 0;
            }
    }
};
constexpr QRowMasks kQRowMasks;

// The factor alpha^(19 - lane) that completes each lane's skewed Q sum, as
// masks of its bits: the product is the sum of x * alpha^j over its set bits j.
struct QLaneFactorBits {
    alignas(32) std::uint8_t m[2][8][32] {};
    constexpr QLaneFactorBits() {
        for (int i = 0; i < 64; ++i) {
            const int lane = i / 2;
            const std::uint8_t factor = lane < 26 ? kGf.mulPow(1, 19 - lane) : 0;
            for (int j = 0; j < 8; ++j) m[i / 32][j][i % 32] = (factor >> j) & 1 ? 0xFF : 0;
        }
    }
};
constexpr QLaneFactorBits kQLaneFactorBits;

__attribute__((target("avx2"))) inline __m256i loadMask(const std::uint8_t (&m)[32]) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
}

__attribute__((target("avx2"))) inline __m256i mulLaneFactors(__m256i x, int half) {
    __m256i product = _mm256_and_si256(x, loadMask(kQLaneFactorBits.m[half][0]));
    for (int j = 1; j < 8; ++j) {
        x = mul2x32(x);
        product = _mm256_xor_si256(product, _mm256_and_si256(x, loadMask(kQLaneFactorBits.m[half][j])));
    }
    return product;
}

// Q parity without gathering the diagonals. Word (r, c) of the 26 x 43
// matrix belongs to Q code word pair (r - c) mod 26 with weight
// alpha^(44 - c). Reading row r from its word r puts column l + r into
// lane l, so every lane holds one code word pair (26 - l) mod 26 for all
// rows; the columns that wrap around are read 26 words earlier or later.
// Horner over the rows supplies alpha^(25 - r); the rest of each weight is
// alpha^(19 - l), times alpha^26 for the early reads and alpha^-26 for the
// late ones, which stay in accumulators of their own until the end.
__attribute__((target("avx2"))) void eccQAvx2(std::uint8_t* sector) {
    const std::uint8_t* base = sector + kSyncSize;
    __m256i same0 = _mm256_setzero_si256(), same1 = same0, early0 = same0, early1 = same0;
    __m256i late0 = same0, late1 = same0, sum0 = same0, sum1 = same0;
    for (int r = 0; r < 26; ++r) {
        const std::uint8_t* row = base + 88 * r;  // word r of row r
        const auto& mask = kQRowMasks.m[r];
        // Lanes past the row's last column, or past a wrap, are masked;
        // lanes 26 to 31 carry nothing that is used.
        const __m256i v0 = _mm256_and_si256(load(row), loadMask(mask[QRowMasks::kSame][0]));
        const __m256i v1 = _mm256_and_si256(load(row + 32), loadMask(mask[QRowMasks::kSame][1]));
        const __m256i w0 = _mm256_and_si256(load(row + 52), loadMask(mask[QRowMasks::kLate][0]));
        const __m256i w1 = _mm256_and_si256(load(row + 84), loadMask(mask[QRowMasks::kLate][1]));
        same0 = _mm256_xor_si256(mul2x32(same0), v0);
        same1 = _mm256_xor_si256(mul2x32(same1), v1);
        late0 = _mm256_xor_si256(mul2x32(late0), w0);
        late1 = _mm256_xor_si256(mul2x32(late1), w1);
        __m256i all0 = _mm256_xor_si256(v0, w0), all1 = _mm256_xor_si256(v1, w1);
        early0 = mul2x32(early0);
        early1 = mul2x32(early1);
        if (r > 0) {  // row 0 has no early columns, and its read would start before the sector
            const __m256i e0 = _mm256_and_si256(load(row - 52), loadMask(mask[QRowMasks::kEarly][0]));
            const __m256i e1 = _mm256_and_si256(load(row - 20), loadMask(mask[QRowMasks::kEarly][1]));
            early0 = _mm256_xor_si256(early0, e0);
            early1 = _mm256_xor_si256(early1, e1);
            all0 = _mm256_xor_si256(all0, e0);
            all1 = _mm256_xor_si256(all1, e1);
        }
        sum0 = _mm256_xor_si256(sum0, all0);
        sum1 = _mm256_xor_si256(sum1, all1);
    }
    // Each code word: P = (alpha * a + b) / (alpha + 1) and Q = P + b,
    // with a = the weighted sum (Horner's last step included) and b the
    // plain sum.
    alignas(32) std::uint8_t p[64], q[64];
    const __m256i weighted[2] = {
        _mm256_xor_si256(same0, _mm256_xor_si256(mulConst32(early0, kAlphaPlus26), mulConst32(late0, kAlphaMinus26))),
        _mm256_xor_si256(same1, _mm256_xor_si256(mulConst32(early1, kAlphaPlus26), mulConst32(late1, kAlphaMinus26)))};
    const __m256i sums[2] = {sum0, sum1};
    for (int h = 0; h < 2; ++h) {
        const __m256i pv = mulConst32(_mm256_xor_si256(mulLaneFactors(weighted[h], h), sums[h]), kDiv3Nibbles);
        _mm256_store_si256(reinterpret_cast<__m256i*>(p + 32 * h), pv);
        _mm256_store_si256(reinterpret_cast<__m256i*>(q + 32 * h), _mm256_xor_si256(pv, sums[h]));
    }
    std::uint8_t* out = sector + kEccQOffset;
    for (int lane = 0; lane < 26; ++lane) {
        const int k = lane ? 26 - lane : 0;
        std::memcpy(out + 2 * k, p + 2 * lane, 2);
        std::memcpy(out + 2 * k + 52, q + 2 * lane, 2);
    }
}

const bool kHaveClmul = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

#endif

}  // namespace

std::uint32_t ComputeEdcPortable(const std::uint8_t* data, std::size_t size, std::uint32_t edc) {
    return edcTable(data, size, edc);
}

void ComputeEccPQPortable(std::uint8_t* sector) {
    eccPPortable(sector);
    eccQPortable(sector);
}

std::uint32_t ComputeEdc(const std::uint8_t* data, std::size_t size, std::uint32_t edc) {
#ifdef ORV_RAWSECTOR_X86
    if (size >= kClmulMinimum && kHaveClmul) return edcClmul(data, size, edc);
#endif
    return edcTable(data, size, edc);
}

void ComputeEccPQ(std::uint8_t* sector) {
#ifdef ORV_RAWSECTOR_X86
    if (kHaveAvx2) {
        eccPAvx2(sector);
        eccQAvx2(sector);
        return;
    }
#endif
    eccPPortable(sector);
    eccQPortable(sector);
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

void EncodeSectors(std::uint8_t* sectors, std::size_t count, std::uint32_t firstIndex, SectorMode mode) {
    auto encode = [=](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            std::uint8_t* sector = sectors + i * kRawSectorSize;
            WriteSectorHeader(sector, static_cast<std::uint32_t>(firstIndex + i), mode);
            EncodeSector(sector, mode);
        }
    };
    static const bool twoCores = std::thread::hardware_concurrency() > 1;
    // Below this a thread costs more than it saves.
    constexpr std::size_t kSplitAt = 64;
    std::size_t half = count;
    std::thread helper;
    if (twoCores && count >= kSplitAt) {
        half = count / 2;
        try {
            helper = std::thread(encode, half, count);
        } catch (const std::system_error&) {
            half = count;
        }
    }
    encode(0, half);
    if (helper.joinable()) helper.join();
}

}  // namespace orv::containers
