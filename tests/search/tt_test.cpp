#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "search/search.h"
#include "search/settings.h"
#include "search/tt.h"
#include "sanitizers.h"
#include "search_env.h"

namespace {

class TTTest : public ::testing::Test {
  protected:
    void SetUp() override {
        init_search_env();
        Search::settings.threads = 1;
        TT.resize(1);
    }

    // Keys sharing one cluster of a power-of-two table.
    static Key same_cluster(Key base, int i) { return base + Key(i) * TT.cluster_count(); }

    // Advances the age by n ordinary searches.
    static void age_searches(int n) {
        for (int i = 0; i < n; ++i)
            TT.advance_age();
    }
};

TEST_F(TTTest, SizesFollowTheHashOption) {
    EXPECT_EQ(TT.cluster_count(), 32768u);
    TT.resize(16);
    EXPECT_EQ(TT.cluster_count(), 524288u);
    // A size that is not a power of two keeps the count and maps through the mask.
    TT.resize(100);
    EXPECT_EQ(TT.cluster_count(), 3276800u);
    for (Key k : {Key(0), Key(1), Key(0x123456789ABCDEFull), ~Key(0)})
        EXPECT_EQ(TT.cluster_start(k), TT.cluster_start(0) + 2 * (k & (3276800 - 1)));
}

TEST_F(TTTest, FreshTableMissesIntoEntryZero) {
    for (Key k : {Key(0), Key(7), Key(0xDEADBEEFCAFEull), ~Key(0)}) {
        bool found = true;
        TTEntry* tte = TT.probe(k, found);
        EXPECT_FALSE(found);
        EXPECT_EQ(tte, TT.cluster_start(k));
    }
}

TEST_F(TTTest, StoreAndProbeRoundTrip) {
    const Key k = 0x9E3779B97F4A7C15ull;
    bool found;
    TTEntry* tte = TT.probe(k, found);
    ASSERT_FALSE(found);
    tte->save(k, -31700, true, BoundLower, 12, make_move(SqE2, SqE4), -45);

    TTEntry* again = TT.probe(k, found);
    ASSERT_TRUE(found);
    EXPECT_EQ(again, tte);
    EXPECT_EQ(again->key(), k);
    EXPECT_EQ(again->value(), -31700);
    EXPECT_EQ(again->eval(), -45);
    EXPECT_EQ(again->depth(), 12);
    EXPECT_TRUE(again->is_pv());
    EXPECT_EQ(again->bound(), BoundLower);
    EXPECT_EQ(again->move(), make_move(SqE2, SqE4));

    // The deepest quiescence store still reads as a non-empty entry.
    const Key k2 = k ^ 0x5555;
    TT.probe(k2, found)->save(k2, NoneValue, false, BoundNone, -6, MoveNone, 17);
    TTEntry* q = TT.probe(k2, found);
    EXPECT_TRUE(found);
    EXPECT_EQ(q->depth(), -6);
    EXPECT_EQ(q->value(), NoneValue);
    EXPECT_FALSE(q->is_pv());
}

// The search lets a table score stand in for the static evaluation; a mate
// score kept unconverted in the evaluation slot would mean a different
// distance at the next ply that reads it, and stored again and again it grew
// past the whole score range, so that a depth-6 search never ended.
TEST_F(TTTest, EvaluationSlotKeepsTheEvaluationsRange) {
    const Value limit = EvalLimit;
    const struct {
        Value stored, expected;
    } cases[] = {{-45, -45},   {limit, limit},   {-limit, -limit},         {mate_in(9), limit},
                 {mated_in(9), -limit}, {InfiniteValue, limit}, {NoneValue, NoneValue}};
    Key k = 0x2545F4914F6CDD1Dull;
    for (const auto& c : cases) {
        k += 0x9E3779B97F4A7C15ull;
        bool found;
        TT.probe(k, found)->save(k, 0, false, BoundExact, 5, MoveNone, c.stored);
        TTEntry* tte = TT.probe(k, found);
        ASSERT_TRUE(found);
        EXPECT_EQ(tte->eval(), c.expected) << "stored " << c.stored;
    }
}

TEST_F(TTTest, SecondStoreOfSamePositionFollowsTheDepthRule) {
    const Move first = make_move(SqG1, SqF3);
    struct Case {
        Depth depth;
        Bound bound;
        Move move;
        bool replaced;
    };
    // First store: depth 10 (byte 17). Replaced when exact or depth + 7 > 13.
    const Case cases[] = {
        {6, BoundLower, MoveNone, false},
        {6, BoundUpper, make_move(SqD2, SqD4), false},
        {7, BoundUpper, MoveNone, true},
        {2, BoundExact, MoveNone, true},
        {30, BoundLower, make_move(SqB1, SqC3), true},
    };
    for (const Case& c : cases) {
        TT.clear();
        const Key k = 0x1234567890ull;
        bool found;
        TT.probe(k, found)->save(k, 100, false, BoundLower, 10, first, 50);
        TT.probe(k, found)->save(k, -200, true, c.bound, c.depth, c.move, -60);

        TTEntry* tte = TT.probe(k, found);
        ASSERT_TRUE(found);
        // The move follows its own rule: a store without one keeps the old.
        EXPECT_EQ(tte->move(), c.move ? c.move : first) << c.depth;
        EXPECT_EQ(tte->value(), c.replaced ? -200 : 100) << c.depth;
        EXPECT_EQ(tte->depth(), c.replaced ? c.depth : 10) << c.depth;
        EXPECT_EQ(tte->bound(), c.replaced ? c.bound : BoundLower) << c.depth;
        EXPECT_EQ(tte->eval(), c.replaced ? -60 : 50) << c.depth;
        EXPECT_EQ(tte->is_pv(), c.replaced) << c.depth;
    }
}

TEST_F(TTTest, StoreForAnotherKeyOverwritesEverything) {
    const Key a = 0xAAAA0000ull, b = 0xBBBB0000ull;
    bool found;
    TTEntry* tte = TT.probe(a, found);
    tte->save(a, 300, true, BoundExact, 40, make_move(SqA2, SqA4), 10);
    // Even a shallow store without a move takes the slot of another key.
    tte->save(b, -5, false, BoundUpper, 1, MoveNone, 3);
    EXPECT_EQ(tte->key(), b);
    EXPECT_EQ(tte->move(), MoveNone);
    EXPECT_EQ(tte->depth(), 1);
    EXPECT_EQ(tte->bound(), BoundUpper);
}

TEST_F(TTTest, ReplacementPicksTheEntryWorthLess) {
    const Key base = 0x77;
    bool found;

    // Entry 0 deeper than entry 1: entry 1 goes.
    TT.probe(same_cluster(base, 0), found)->save(same_cluster(base, 0), 1, false, BoundLower, 10, MoveNone, 0);
    TT.probe(same_cluster(base, 1), found)->save(same_cluster(base, 1), 1, false, BoundLower, 5, MoveNone, 0);
    TTEntry* victim = TT.probe(same_cluster(base, 2), found);
    EXPECT_FALSE(found);
    EXPECT_EQ(victim, TT.cluster_start(base) + 1);

    // Equal worth: entry 0 goes.
    TT.clear();
    TT.probe(same_cluster(base, 0), found)->save(same_cluster(base, 0), 1, false, BoundLower, 8, MoveNone, 0);
    TT.probe(same_cluster(base, 1), found)->save(same_cluster(base, 1), 1, false, BoundLower, 8, MoveNone, 0);
    EXPECT_EQ(TT.probe(same_cluster(base, 2), found), TT.cluster_start(base));

    // An entry written 3 searches ago loses 24: depth 30 then is worth less
    // than a current depth 7 (37 - 24 = 13 < 14) but more than a current 5.
    for (Depth current : {7, 5}) {
        TT.clear();
        TT.probe(same_cluster(base, 0), found)->save(same_cluster(base, 0), 1, false, BoundLower, 30, MoveNone, 0);
        age_searches(3);
        TT.probe(same_cluster(base, 1), found)
            ->save(same_cluster(base, 1), 1, false, BoundLower, current, MoveNone, 0);
        TTEntry* v = TT.probe(same_cluster(base, 2), found);
        EXPECT_FALSE(found);
        EXPECT_EQ(v, TT.cluster_start(base) + (current == 7 ? 0 : 1)) << current;
    }
}

TEST_F(TTTest, ProbePrefersAMatchingKeyOverAnEmptyEntryBehindIt) {
    const Key base = 0x1001;
    bool found;
    TTEntry* e0 = TT.probe(same_cluster(base, 0), found);
    e0->save(same_cluster(base, 0), 1, false, BoundLower, 3, MoveNone, 0);
    TTEntry* e1 = TT.probe(same_cluster(base, 1), found);
    EXPECT_EQ(e1, e0 + 1);
    EXPECT_FALSE(found);
    e1->save(same_cluster(base, 1), 2, false, BoundLower, 3, MoveNone, 0);
    EXPECT_EQ(TT.probe(same_cluster(base, 1), found), e1);
    EXPECT_TRUE(found);
    // A key of zero meets an empty entry and is not found.
    TT.clear();
    EXPECT_EQ(TT.probe(0, found), TT.cluster_start(0));
    EXPECT_FALSE(found);
}

TEST_F(TTTest, AgeAdvancesByEightAndInfiniteSearchesUseEight) {
    const uint8_t before = TT.age();
    TT.advance_age();
    EXPECT_EQ(uint8_t(TT.age() - before), 8);
    for (int i = 0; i < 40; ++i) {
        TT.advance_age();
        EXPECT_EQ(TT.age() % 8, 0);
    }
    TT.advance_age(true);
    EXPECT_EQ(TT.age(), 8);
    TT.advance_age(true);
    EXPECT_EQ(TT.age(), 8);
}

TEST_F(TTTest, HashfullCountsCurrentEntriesOfTheFirstThousandClusters) {
    age_searches(1);
    bool found;
    // 500 entries in the sample, and some outside it that do not count.
    for (Key i = 0; i < 500; ++i)
        TT.probe(i, found)->save(i, 0, false, BoundLower, 1, MoveNone, 0);
    for (Key i = 1000; i < 1300; ++i)
        TT.probe(i, found)->save(i, 0, false, BoundLower, 1, MoveNone, 0);
    EXPECT_EQ(TT.hashfull(), 250);

    // After a new search none of them is current ...
    age_searches(1);
    EXPECT_EQ(TT.hashfull(), 0);
    // ... until a hit stamps an entry with the new age.
    for (Key i = 0; i < 100; ++i) {
        TT.probe(i, found);
        EXPECT_TRUE(found);
    }
    EXPECT_EQ(TT.hashfull(), 50);

    // Two infinite searches in a row share age 8.
    TT.advance_age(true);
    for (Key i = 0; i < 2000; ++i) {
        const Key k = i % 1000 + i / 1000 * TT.cluster_count();
        TT.probe(k, found)->save(k, 0, false, BoundLower, 1, MoveNone, 0);
    }
    TT.advance_age(true);
    EXPECT_EQ(TT.hashfull(), 1000);
}

TEST_F(TTTest, ParallelClearZeroesEveryByte) {
    for (size_t threads : {1, 3, 7, 512}) {
        Search::settings.threads = threads;
        TT.resize(3);  // 98304 clusters: not a multiple of 7, so the last worker takes more
        const uint64_t n = TT.cluster_count();
        // Write into every cluster, then clear.
        for (uint64_t i = 0; i < n; ++i)
            TT.cluster_start(i)[1].save(i | (Key(1) << 40), 9, true, BoundExact, 20, 77, 5);
        TT.clear();

        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(TT.cluster_start(0));
        size_t nonZero = 0;
        for (size_t b = 0; b < n * 32; ++b)
            nonZero += bytes[b] != 0;
        EXPECT_EQ(nonZero, 0u) << threads << " threads";
    }
}

TEST_F(TTTest, ResizeClearsTheTable) {
    bool found;
    TT.probe(42, found)->save(42, 1, false, BoundExact, 5, MoveNone, 0);
    TT.resize(2);
    TT.probe(42, found);
    EXPECT_FALSE(found);
}

// A size within the option's range that the machine cannot hold keeps the
// table of the size before, says so, and the engine goes on.
TEST(TTAllocation, FailedAllocationKeepsTheOldSize) {
#ifdef VOREL_ASAN
    GTEST_SKIP() << "the address sanitizer aborts on impossible allocations instead of failing them";
#endif
    init_search_env();
    TT.resize(2);
    std::ostringstream out;
    std::streambuf* saved = std::cout.rdbuf(out.rdbuf());
    TT.resize(size_t(1) << 30);
    std::cout.rdbuf(saved);
    EXPECT_EQ(out.str(), "info string Failed to allocate 1073741824MB for transposition table, using 2MB\n");
    EXPECT_EQ(TT.cluster_count(), 2u * 32768);
    bool found;
    TT.probe(0x1234, found)->save(0x1234, 5, false, BoundExact, 10, MoveNone, 5);  // the memory is there
    TT.probe(0x1234, found);
    EXPECT_TRUE(found);
}

}  // namespace
