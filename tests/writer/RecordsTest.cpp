#include <gtest/gtest.h>

#include "isodoc/VeltoISOControl.h"
#include "writer/Records.h"

using namespace orv::writer;

TEST(Records, DirectoryRecordLayout) {
    RecordFields f;
    f.extent = 0x01020304;
    f.dataLength = 2048;
    f.date = {126, 1, 16, 12, 34, 56};
    f.flags = 2;
    f.identifier = "AB";
    f.systemUse = {'X', 'Y'};
    Bytes r = BuildRecord(f);
    ASSERT_EQ(r.size(), 33u + 2 + 1 + 2);  // a pad byte after an even identifier
    EXPECT_EQ(r[0], r.size());
    EXPECT_EQ(r[2], 0x04);
    EXPECT_EQ(r[9], 0x04);  // big-endian half
    EXPECT_EQ(r[25], 2);
    EXPECT_EQ(r[28], 1);
    EXPECT_EQ(r[31], 1);
    EXPECT_EQ(r[32], 2);
    EXPECT_EQ(r[35], 0);
    EXPECT_EQ(r[36], 'X');
}

TEST(Records, IdentifierOrderOfEcma119) {
    // Name parts compare first, padded with blanks; then the extensions.
    std::vector<std::string> ids = {"B.TXT", "A1.TXT", "A.TXT", "A.B", "A", "A-B.TXT"};
    std::sort(ids.begin(), ids.end(), IsoIdentifierLess);
    EXPECT_EQ(ids, (std::vector<std::string>{"A", "A.B", "A.TXT", "A-B.TXT", "A1.TXT", "B.TXT"}));
}

TEST(Records, PathTableNumbersParents) {
    // root; A, B; A/C, B/D
    std::vector<std::vector<PathRecord>> levels = {
        {{std::string(1, '\0'), 20, 0}},
        {{"A", 21, 0}, {"B", 22, 0}},
        {{"C", 23, 0}, {"D", 24, 1}},
    };
    Bytes l = SerializePathTable(levels, false);
    Bytes m = SerializePathTable(levels, true);
    ASSERT_EQ(l.size(), 10u + 4 * 10);
    EXPECT_EQ(l[6], 1);                 // root's parent
    EXPECT_EQ(l[2], 20);
    EXPECT_EQ(l[10 + 6], 1);            // A's parent: the root
    EXPECT_EQ(l[30 + 6], 2);            // C's parent: A, directory 2
    EXPECT_EQ(l[40 + 6], 3);            // D's parent: B, directory 3
    EXPECT_EQ(m[40 + 7], 3);            // big-endian in the M table
    EXPECT_EQ(m[40 + 5], 24);
}

TEST(Records, SerialNumberAdjustmentIsWhatReadersCompute) {
    Bytes d = BuildTerminator();
    d[100] = 0x77;
    for (std::uint32_t v : {0u, 1u, 0xDEADBEEFu, 20050116u}) {
        AdjustSerialNumber(d, v);
        EXPECT_EQ(orv::isodoc::DescriptorChecksum(d), v);
    }
}
