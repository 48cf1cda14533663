#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>

#include "common/Fixtures.h"
#include "containers/RawSector.h"

using namespace orv::containers;
using orv::test::Bytes;

namespace {

// GF(2^8) of ECMA-130 by log tables, independent of the encoder's lane math.
struct Gf {
    std::array<std::uint8_t, 512> exp {};
    Gf() {
        unsigned x = 1;
        for (int i = 0; i < 255; ++i) {
            exp[i] = exp[i + 255] = static_cast<std::uint8_t>(x);
            x <<= 1;
            if (x & 0x100) x ^= 0x11D;
        }
    }
    std::uint8_t alphaPow(unsigned k) const { return exp[k % 255]; }
    std::uint8_t mul(std::uint8_t a, std::uint8_t b) const {
        if (!a || !b) return 0;
        int la = 0, lb = 0;
        while (exp[la] != a) ++la;
        while (exp[lb] != b) ++lb;
        return exp[la + lb];
    }
};

// Both syndromes of one code word c[0..n-1] must vanish: sum c_i = 0 and
// sum c_i * alpha^(n-1-i) = 0 (the parity-check matrix of ECMA-130 Annex A).
bool syndromesVanish(const Gf& gf, const std::vector<std::uint8_t>& c) {
    std::uint8_t s0 = 0, s1 = 0;
    for (std::size_t i = 0; i < c.size(); ++i) {
        s0 ^= c[i];
        s1 ^= gf.mul(c[i], gf.alphaPow(static_cast<unsigned>(c.size() - 1 - i)));
    }
    return s0 == 0 && s1 == 0;
}

// Checks every P and Q code word of a sector (address bytes counted as
// zero for Mode 2 Form 1).
void expectValidParity(std::uint8_t* sector, SectorMode mode) {
    static const Gf gf;
    std::uint8_t saved[4];
    std::memcpy(saved, sector + 12, 4);
    if (mode == SectorMode::Mode2Form1) std::memset(sector + 12, 0, 4);
    const std::uint8_t* b = sector + 12;
    for (int major = 0; major < 86; ++major) {
        std::vector<std::uint8_t> word;
        for (int i = 0; i < 26; ++i) word.push_back(b[major + 86 * i]);
        ASSERT_TRUE(syndromesVanish(gf, word)) << "P word " << major;
    }
    for (int major = 0; major < 52; ++major) {
        std::vector<std::uint8_t> word;
        int pair = major / 2, byte = major % 2;
        for (int i = 0; i < 43; ++i) word.push_back(b[2 * ((43 * pair + 44 * i) % 1118) + byte]);
        word.push_back(b[2236 + major]);
        word.push_back(b[2236 + 52 + major]);
        ASSERT_TRUE(syndromesVanish(gf, word)) << "Q word " << major;
    }
    std::memcpy(sector + 12, saved, 4);
}

std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace

TEST(Edc, MatchesPublishedCheckValue) {
    // CRC-32/CD-ROM-EDC of "123456789".
    const char* text = "123456789";
    EXPECT_EQ(ComputeEdc(reinterpret_cast<const std::uint8_t*>(text), 9), 0x6EC2EDC4u);
}

// The EDC one bit at a time, straight from the polynomial.
std::uint32_t edcBitwise(const std::uint8_t* p, std::size_t n, std::uint32_t edc) {
    for (std::size_t i = 0; i < n; ++i) {
        edc ^= p[i];
        for (int k = 0; k < 8; ++k) edc = (edc >> 1) ^ ((edc & 1) ? 0xD8018001u : 0u);
    }
    return edc;
}

TEST(Edc, FastPathsEqualTheBitwiseDefinition) {
    std::mt19937 rng(11);
    std::vector<std::uint8_t> data(4200);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    // Lengths around the folding steps, both sector spans, an odd start.
    for (std::size_t size : {0u, 1u, 15u, 63u, 64u, 127u, 128u, 129u, 143u, 191u, 192u, 255u, 1000u, 2056u, 2064u, 4199u}) {
        for (std::uint32_t start : {0u, 0xFFFFFFFFu, 0x12345678u}) {
            const std::uint8_t* p = data.data() + (size < 4199 ? 1 : 0);
            const std::uint32_t want = edcBitwise(p, size, start);
            EXPECT_EQ(ComputeEdc(p, size, start), want) << size << " " << start;
            EXPECT_EQ(ComputeEdcPortable(p, size, start), want) << size << " " << start;
        }
    }
}

TEST(RawSector, VectorParityEqualsPortableParity) {
    std::mt19937 rng(12);
    std::array<std::uint8_t, kRawSectorSize> a {}, b {};
    for (int round = 0; round < 200; ++round) {
        // Random bytes, and sectors of all-zero or all-FF runs that stress
        // single lanes.
        for (std::size_t i = 0; i < a.size(); ++i)
            a[i] = static_cast<std::uint8_t>(round % 3 == 0 ? rng() : (i % (round + 7) == 0 ? 0xFF : 0));
        b = a;
        ComputeEccPQ(a.data());
        ComputeEccPQPortable(b.data());
        ASSERT_EQ(a, b) << "round " << round;
        expectValidParity(a.data(), SectorMode::Mode1);
    }
}

TEST(Edc, ChunkedEqualsOneShot) {
    Bytes data(2064);
    std::mt19937 rng(7);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    std::uint32_t whole = ComputeEdc(data.data(), data.size());
    for (std::size_t cut : {1u, 7u, 8u, 13u, 1000u, 2063u}) {
        std::uint32_t part = ComputeEdc(data.data(), cut);
        EXPECT_EQ(ComputeEdc(data.data() + cut, data.size() - cut, part), whole) << cut;
    }
}

TEST(RawSector, HeaderAddressesAndSubheader) {
    std::uint8_t s[kRawSectorSize] = {};
    WriteSectorHeader(s, 0, SectorMode::Mode1);
    const std::uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_EQ(std::memcmp(s, sync, 12), 0);
    EXPECT_EQ(s[12], 0x00);
    EXPECT_EQ(s[13], 0x02);
    EXPECT_EQ(s[14], 0x00);
    EXPECT_EQ(s[15], 1);

    struct { std::uint32_t index; std::uint8_t m, sec, f; } cases[] = {
        {75, 0x00, 0x03, 0x00}, {74, 0x00, 0x02, 0x74}, {4350, 0x01, 0x00, 0x00},
        {99 * 4500 + 59 * 75 + 74 - 150, 0x99, 0x59, 0x74}, {100 * 4500 - 150, 0x00, 0x00, 0x00},
    };
    for (const auto& c : cases) {
        std::uint8_t msf[3];
        SectorToBcdMsf(c.index, msf);
        EXPECT_EQ(msf[0], c.m) << c.index;
        EXPECT_EQ(msf[1], c.sec) << c.index;
        EXPECT_EQ(msf[2], c.f) << c.index;
    }

    WriteSectorHeader(s, 0, SectorMode::Mode2Form1);
    const std::uint8_t sub[8] = {0, 0, 8, 0, 0, 0, 8, 0};
    EXPECT_EQ(s[15], 2);
    EXPECT_EQ(std::memcmp(s + 16, sub, 8), 0);
}

TEST(RawSector, EncodedSectorsSatisfyTheParityChecks) {
    std::mt19937 rng(42);
    for (SectorMode mode : {SectorMode::Mode1, SectorMode::Mode2Form1}) {
        for (int round = 0; round < 4; ++round) {
            std::uint8_t s[kRawSectorSize];
            for (auto& b : s) b = static_cast<std::uint8_t>(rng());
            WriteSectorHeader(s, static_cast<std::uint32_t>(rng() % 300000), mode);
            EncodeSector(s, mode);
            if (mode == SectorMode::Mode1) {
                EXPECT_EQ(le32(s + 2064), ComputeEdc(s, 2064));
                for (int i = 2068; i < 2076; ++i) EXPECT_EQ(s[i], 0) << i;
            } else {
                EXPECT_EQ(le32(s + 2072), ComputeEdc(s + 16, 2056));
            }
            expectValidParity(s, mode);
        }
    }
}

// Mode 2 Form 1 sectors written by vcdimager, an independent encoder, must
// come out byte for byte the same when their EDC and parity are rebuilt.
TEST(RawSector, MatchesVcdimagerMode2Form1Sectors) {
    ASSERT_TRUE(orv::test::HaveTool("ffmpeg") && orv::test::HaveTool("vcdimager"))
        << "ffmpeg and vcdimager are installed by the test command";
    orv::test::TempDir dir;
    std::string cmd = "cd " + orv::test::ShellQuote(dir.path()) +
                      " && ffmpeg -loglevel error -f lavfi -i testsrc=duration=1:size=352x240:rate=29.97"
                      " -target ntsc-vcd -an t.mpg && vcdimager -t vcd2 -c v.cue -b v.bin t.mpg >/dev/null 2>&1";
    ASSERT_EQ(orv::test::RunCommand(cmd), 0);
    Bytes bin = orv::test::ReadFile(dir.file("v.bin"));
    ASSERT_GT(bin.size(), 200 * kRawSectorSize);
    int checked = 0;
    for (std::size_t s = 0; s < 225 && (s + 1) * kRawSectorSize <= bin.size(); ++s) {
        const std::uint8_t* original = &bin[s * kRawSectorSize];
        if (original[15] != 2 || (original[18] & 0x20)) continue;  // Form 1 only
        std::uint8_t copy[kRawSectorSize];
        std::memcpy(copy, original, kRawSectorSize);
        std::memset(copy + 2072, 0, kRawSectorSize - 2072);
        EncodeSector(copy, SectorMode::Mode2Form1);
        ASSERT_EQ(std::memcmp(copy, original, kRawSectorSize), 0) << "sector " << s;
        ++checked;
    }
    EXPECT_GT(checked, 100);
}
