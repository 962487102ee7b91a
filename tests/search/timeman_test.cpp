#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "search/search.h"
#include "search/timeman.h"
#include "search_env.h"

namespace {

struct Budget {
    Color us;
    TimePoint clock, inc;
    int movesToGo, ply;
    int overhead, slowMover;
    bool ponder;
    TimePoint target, hard;
};

// Expected budgets worked out by hand from the formulas (mtg, timeLeft,
// scales), e.g. the first: timeLeft 60000 - 10 x 52 = 59480, optScale
// 0.0084 + sqrt(3) x 0.0042, target 932, hard min(47990, 4 x 932).
const Budget Budgets[] = {
    {White, 60000, 0, 0, 0, 10, 100, false, 932, 3728},
    {White, 10000, 0, 1, 40, 10, 100, false, 8000, 7990},
    {Black, 5000, 100, 0, 30, 10, 100, false, 305, 1982},
    {White, 300000, 3000, 0, 80, 10, 100, false, 20834, 145838},
    {Black, 50, 0, 0, 10, 10, 100, false, 0, 0},  // hopeless clock: timeLeft stays 1
    {White, 60000, 1000, 20, 20, 10, 100, false, 3766, 13934},
    {Black, 60000, 0, 60, 100, 10, 100, false, 1881, 11850},  // "movestogo" 60 plans for 50
    {White, 180000, 2000, 0, 200, 10, 100, false, 18935, 132545},
    {Black, 1000, 0, 3, 7, 10, 100, false, 270, 494},
    {White, 60000, 0, 0, 0, 10, 50, false, 466, 1864},
    {Black, 60000, 500, 0, 12, 100, 100, false, 1956, 9780},
    {White, 60000, 0, 0, 0, 10, 100, true, 1165, 3728},  // pondering adds a quarter to the target only
};

class TimeManTest : public ::testing::Test {
  protected:
    void SetUp() override {
        init_search_env();
        Time.settings = TimeSettings();
        Time.nodeBudget = 0;
    }
};

TEST_F(TimeManTest, BudgetsFollowTheClock) {
    for (const Budget& b : Budgets) {
        Time.settings.moveOverhead = b.overhead;
        Time.settings.slowMover = b.slowMover;
        Time.settings.ponder = b.ponder;

        Search::LimitsType limits;
        limits.goTime = 123456;
        limits.clock[b.us] = b.clock;
        limits.increment[b.us] = b.inc;
        // The other side's clock never matters.
        limits.clock[~b.us] = 1;
        limits.movesToGo = b.movesToGo;
        const Search::LimitsType asSent = limits;
        Time.init(limits, b.us, b.ply);

        EXPECT_EQ(Time.targetTime, b.target) << b.clock << " ply " << b.ply;
        EXPECT_EQ(Time.hardLimit, b.hard) << b.clock << " ply " << b.ply;
        EXPECT_EQ(Time.searchStart, 123456);
        EXPECT_EQ(Time.nodesPerMs, 0);
        EXPECT_EQ(Time.clock, b.clock);
        EXPECT_EQ(Time.increment, b.inc);
        EXPECT_TRUE(Time.usesClock);
        // The limits stay as the interface sent them.
        EXPECT_EQ(limits.clock[b.us], asSent.clock[b.us]);
        EXPECT_EQ(limits.increment[b.us], asSent.increment[b.us]);
    }
}

TEST_F(TimeManTest, NodesTimeCountsTheClockInNodes) {
    Time.settings.nodesTime = 100;
    Search::LimitsType limits;
    limits.clock[White] = 10000;
    limits.increment[White] = 50;
    Time.init(limits, White, 0);
    EXPECT_EQ(Time.nodeBudget, 1000000);
    EXPECT_EQ(Time.clock, 1000000);
    EXPECT_EQ(Time.increment, 5000);
    EXPECT_EQ(Time.nodesPerMs, 100);
    EXPECT_EQ(limits.clock[White], 10000);
    EXPECT_EQ(limits.increment[White], 50);
    // Same formulas, in nodes: timeLeft 1000000 + 49 x 5000 - 520.
    EXPECT_EQ(Time.targetTime, TimePoint((0.0084 + std::sqrt(3.0) * 0.0042) * 1244480));

    // The budget carries over: the next search starts from what is left,
    // whatever the clock now says.
    Time.nodeBudget = 400000;
    Search::LimitsType next;
    next.clock[White] = 99999;
    next.increment[White] = 50;
    Time.init(next, White, 2);
    EXPECT_EQ(Time.nodeBudget, 400000);
    EXPECT_EQ(Time.clock, 400000);
    EXPECT_EQ(next.clock[White], 99999);

    // After the search the unused nodes and the increment carry over.
    Time.carry_node_budget(150000);
    EXPECT_EQ(Time.nodeBudget, 400000 + 5000 - 150000);

    // A carried budget is a clock even for a search without one.
    Search::LimitsType depthOnly;
    depthOnly.depthLimit = 5;
    Time.init(depthOnly, White, 4);
    EXPECT_EQ(Time.clock, 255000);
    EXPECT_TRUE(Time.usesClock);

    // Without "nodestime" nothing carries.
    Time.settings.nodesTime = 0;
    Time.init(limits, White, 0);
    Time.carry_node_budget(150000);
    EXPECT_EQ(Time.nodeBudget, 255000);
}

TEST_F(TimeManTest, BareGoHasNoLimits) {
    Search::LimitsType limits;
    EXPECT_FALSE(limits.use_time_management());
    EXPECT_EQ(limits.depthLimit, 0);
    EXPECT_EQ(limits.nodeLimit, 0);
    EXPECT_EQ(limits.moveTime, 0);
    EXPECT_EQ(limits.mateLimit, 0);
    EXPECT_EQ(limits.infinite, 0);
    EXPECT_TRUE(limits.searchMoves.empty());
    limits.clock[Black] = 1;
    EXPECT_TRUE(limits.use_time_management());
}

TEST(RootMoveTest, OrderingIsByScoreThenPriorScoreAndStable) {
    using Search::RootMove;
    std::vector<RootMove> moves;
    const int scores[][2] = {{10, 0}, {30, 5}, {10, 20}, {30, 5}, {-InfiniteValue, 100}, {10, 20}};
    for (int i = 0; i < 6; ++i) {
        moves.emplace_back(Move(100 + i));
        moves.back().score = scores[i][0];
        moves.back().priorScore = scores[i][1];
    }
    std::stable_sort(moves.begin(), moves.end());
    std::vector<Move> order;
    for (const RootMove& rm : moves)
        order.push_back(rm.line[0]);
    EXPECT_EQ(order, (std::vector<Move>{101, 103, 102, 105, 100, 104}));

    RootMove fresh(make_move(SqE2, SqE4));
    EXPECT_EQ(fresh.score, -InfiniteValue);
    EXPECT_EQ(fresh.priorScore, -InfiniteValue);
    EXPECT_EQ(fresh.selDepthSeen, 0);
    EXPECT_EQ(fresh.tableRank, 0);
    EXPECT_EQ(fresh.tableScore, 0);
    EXPECT_TRUE(fresh == make_move(SqE2, SqE4));
    EXPECT_FALSE(fresh == make_move(SqE2, SqE3));
}

}  // namespace
