#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "search/search.h"
#include "search/timeman.h"
#include "search_env.h"

namespace {

// One row is the input of a single Time.init call plus the two results it must give exactly.
struct Budget {
    Color us;
    TimePoint clock, inc;
    // A movesToGo of 0 means none was given and plans for 50 moves, hence the 52 = 50 + 2
    // overheads in the worked example below.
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

// After-iteration decisions with a target of 1000 ms. With steady scores the
// falling-evaluation factor is at its floor 0.5 and a best move that changed
// five plies ago gives the reduction 2.47 / (2.32 x 0.95): about 560 ms in
// all, of which 58% (325 ms) stops the deepening.
struct IterationCase {
    const char* what;
    Value bestValue;
    Depth lastBestMoveDepth;
    bool singleMove, pondering, deepeningAllowed;
    TimePoint used;
    IterationVerdict verdict;
};

const IterationCase IterationCases[] = {
    {"within the first share", 0, 5, false, false, true, 300, IterationVerdict::Deepen},
    {"past the share", 0, 5, false, false, true, 400, IterationVerdict::KeepDepth},
    {"past the share, already kept", 0, 5, false, false, false, 400, IterationVerdict::Deepen},
    {"past the share, pondering", 0, 5, false, true, true, 400, IterationVerdict::Deepen},
    {"past the time", 0, 5, false, false, true, 600, IterationVerdict::Stop},
    {"past the time, pondering", 0, 5, false, true, true, 600, IterationVerdict::StopAfterPonderhit},
    {"falling score: up to 1681 ms", -100, 5, false, false, true, 900, IterationVerdict::Deepen},
    {"stable move: 1.92 for 0.95", 0, 0, false, false, true, 400, IterationVerdict::Stop},
    {"single move, a 16th of the target", 0, 5, true, false, true, 63, IterationVerdict::Stop},
    {"single move, not yet", 0, 5, true, false, true, 62, IterationVerdict::Deepen},
};

TEST_F(TimeManTest, IterationVerdictsWeighScoreStabilityAndTime) {
    Time.targetTime = 1000;
    for (const IterationCase& c : IterationCases) {
        IterationResult r;
        r.bestValue = c.bestValue;
        r.lastSearchScore = 0;
        r.earlierScore = 0;
        r.finishedDepth = 10;
        r.lastBestMoveDepth = c.lastBestMoveDepth;
        r.lastTimeReduction = 1.0;
        r.bestMoveSwitches = 0;
        r.threadCount = 1;
        r.singleMove = c.singleMove;
        r.pondering = c.pondering;
        r.deepeningAllowed = c.deepeningAllowed;
        r.used = c.used;
        IterationTimeState state;
        EXPECT_EQ(Time.after_iteration(r, state), c.verdict) << c.what;
        EXPECT_EQ(state.timeReduction, c.lastBestMoveDepth == 0 ? 1.92 : 0.95) << c.what;
    }
}

TEST_F(TimeManTest, BestMoveSwitchesDecayAndBuyTime) {
    Time.targetTime = 1000;
    IterationResult r;
    r.bestValue = r.lastSearchScore = r.earlierScore = 0;
    r.finishedDepth = 10;
    r.lastBestMoveDepth = 5;
    r.lastTimeReduction = 1.0;
    r.bestMoveSwitches = 3;
    r.threadCount = 2;
    r.singleMove = r.pondering = false;
    r.deepeningAllowed = true;
    r.used = 600;  // past the 560 ms of a steady search
    IterationTimeState state;
    state.totalSwitches = 2;
    // Half the old count plus the new switches: 4, over two threads, makes
    // five times the time.
    EXPECT_EQ(Time.after_iteration(r, state), IterationVerdict::Deepen);
    EXPECT_EQ(state.totalSwitches, 4.0);
    r.bestMoveSwitches = 0;
    r.used = 2000;
    // Then 2: three times, 1681 ms, 2000 is past it.
    EXPECT_EQ(Time.after_iteration(r, state), IterationVerdict::Stop);
    EXPECT_EQ(state.totalSwitches, 2.0);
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
    // One side's clock is enough to switch time management on.
    limits.clock[Black] = 1;
    EXPECT_TRUE(limits.use_time_management());
}

TEST(RootMoveTest, OrderingIsByScoreThenPriorScoreAndStable) {
    using Search::RootMove;
    std::vector<RootMove> moves;
    // Pairs of score and priorScore. Rows 1 and 3 tie, as do rows 2 and 5, to show stability; row
    // 4 has the best prior score but still sorts last.
    const int scores[][2] = {{10, 0}, {30, 5}, {10, 20}, {30, 5}, {-InfiniteValue, 100}, {10, 20}};
    for (int i = 0; i < 6; ++i) {
        // The move is only a label, 100 plus the row number, read back from line[0] after sorting.
        moves.emplace_back(Move(100 + i));
        moves.back().score = scores[i][0];
        moves.back().priorScore = scores[i][1];
    }
    // Ascending order puts the best move first, so a higher score has to compare as less.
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
    // Same origin square, so the destination must count in the comparison too.
    EXPECT_FALSE(fresh == make_move(SqE2, SqE3));
}

}  // namespace
