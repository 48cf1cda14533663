#include <gtest/gtest.h>

#include "isodoc/ResultCodes.h"
#include "isodoc/VeltoISOMemMgr.h"

using namespace orv::isodoc;
using orv::Result;
using orv::code;

TEST(VeltoISOMemMgr, ClaimsSplitAndMergeBack) {
    VeltoISOMemMgr m(1000);
    AllocBlock* a = nullptr;
    ASSERT_EQ(m.AllocateAt(&a, 0, 16, true), 0u);
    AllocBlock* b = nullptr;
    ASSERT_EQ(m.AllocateAt(&b, 100, 50, true), 0u);
    EXPECT_EQ(b->start, 100u);
    EXPECT_EQ(b->length, 50u);
    EXPECT_EQ(m.UsedTotal(), 66u);
    EXPECT_EQ(m.FreeTotal(), 934u);
    EXPECT_EQ(m.HighWaterMark(), 150u);

    // A claim is cut at the end of its free run.
    AllocBlock* c = nullptr;
    ASSERT_EQ(m.AllocateAt(&c, 90, 40, true), 0u);
    EXPECT_EQ(c->length, 10u);

    // Best fit: the exact 74-sector hole between 16 and 90, not the open end.
    AllocBlock* d = nullptr;
    std::uint32_t start = 0;
    ASSERT_EQ(m.Allocate(&d, &start, 74), 0u);
    EXPECT_EQ(start, 16u);
    AllocBlock* e = nullptr;
    ASSERT_EQ(m.Allocate(&e, &start, 5), 0u);
    EXPECT_EQ(start, 150u) << "only the open space is left";

    EXPECT_EQ(m.Free(b), 0u);
    EXPECT_EQ(m.Free(c), 0u);
    EXPECT_EQ(m.Free(d), 0u);
    EXPECT_FALSE(m.IsUsed(50));
    // 16..149 is one free run again: a 134-sector claim fits at 16.
    AllocBlock* f = nullptr;
    ASSERT_EQ(m.AllocateAt(&f, 16, 134, true), 0u);
    EXPECT_EQ(f->length, 134u);
}

TEST(VeltoISOMemMgr, SharedExtentsCountTheirOwners) {
    VeltoISOMemMgr m(1000);
    AllocBlock *first = nullptr, *second = nullptr;
    ASSERT_EQ(m.AllocateAt(&first, 40, 4, false), 0u);
    ASSERT_EQ(m.AllocateAt(&second, 41, 1, false), 0u) << "inside a used run: shared";
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->references, 2u);
    EXPECT_EQ(m.AllocateAt(nullptr, 40, 4, true), code(Result::NoSpace)) << "must be free";
    EXPECT_EQ(m.Free(first), code(Result::BlockInUse));
    EXPECT_TRUE(m.IsUsed(42));
    EXPECT_EQ(m.Free(second), 0u);
    EXPECT_FALSE(m.IsUsed(42));
    EXPECT_EQ(m.UsedTotal(), 0u);
}

TEST(VeltoISOMemMgr, RefusesWhatCannotBeClaimed) {
    VeltoISOMemMgr m(100);
    std::uint32_t start;
    EXPECT_EQ(m.AllocateAt(nullptr, 10, 0, false), code(Result::NoSpace));
    EXPECT_EQ(m.Allocate(nullptr, &start, 101), code(Result::NoSpace));
    EXPECT_EQ(m.AllocateAt(nullptr, 100, 1, false), code(Result::NoSpace)) << "past the capacity";
    AllocBlock* all = nullptr;
    ASSERT_EQ(m.Allocate(&all, &start, 100), 0u);
    EXPECT_EQ(m.Allocate(nullptr, &start, 1), code(Result::NoSpace));
    AllocBlock bogus {5, 1, 1};
    EXPECT_EQ(m.Free(&bogus), code(Result::Failed));
    EXPECT_EQ(m.Free(nullptr), code(Result::Failed));
}

TEST(VeltoISOMemMgr, AscendingClaimsOfALargeImage) {
    // The shape of loading an image: many extents in ascending order with
    // holes between them, then freeing every other one.
    VeltoISOMemMgr m;
    std::vector<AllocBlock*> blocks;
    std::uint32_t at = 20;
    for (int i = 0; i < 200000; ++i) {
        AllocBlock* b = nullptr;
        ASSERT_EQ(m.AllocateAt(&b, at, 3, false), 0u);
        blocks.push_back(b);
        at += 4;
    }
    EXPECT_EQ(m.UsedTotal(), 600000u);
    for (std::size_t i = 0; i < blocks.size(); i += 2) ASSERT_EQ(m.Free(blocks[i]), 0u);
    EXPECT_EQ(m.UsedTotal(), 300000u);
    EXPECT_EQ(m.HighWaterMark(), at - 1);
}
