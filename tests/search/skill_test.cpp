/*
 * Tests Skill without running a search: root_moves() builds the lists that pick() chooses from,
 * and many seeds show which lines it can pick and how often. The last test compares the limits
 * that follow from the level, and the level that follows from an Elo.
 */
#include <gtest/gtest.h>

#include <set>

#include "search/search.h"
#include "search/skill.h"

using Search::RootMove;
using Search::RootMoves;
using Search::Skill;

namespace {

// Root moves as a search leaves them: sorted, with the score of the last
// iteration, or the one before for a line it did not reach.
RootMoves root_moves(std::initializer_list<std::pair<Value, Value>> scores, int lowerRankFrom = 99) {
    RootMoves rms;
    int i = 0;
    for (auto [score, prior] : scores) {
        // The moves are just distinct numbers; the tests look only at the index that pick()
        // returns.
        rms.emplace_back(Move(100 + i));
        rms.back().score = score;
        rms.back().priorScore = prior;
        // Moves from index lowerRankFrom on get the lower rank 0. The default of 99 leaves all
        // moves of these short lists at rank 1.
        rms.back().tableRank = i >= lowerRankFrom ? 0 : 1;
        ++i;
    }
    return rms;
}

// Collects every index chosen over 2000 seeds. The result is compared for equality, so each
// allowed line must be picked at least once and no other ever.
std::set<size_t> picks(const Skill& skill, const RootMoves& rms, size_t lines) {
    std::set<size_t> seen;
    for (uint64_t seed = 1; seed <= 2000; ++seed) seen.insert(skill.pick(rms, lines, seed));
    return seen;
}

}  // namespace

TEST(SkillPick, ChoosesOnlyAmongSearchedLinesOfTheBestRank) {
    const Value Inf = InfiniteValue;
    struct Case {
        const char* what;
        RootMoves rms;
        size_t lines;
        double level;
        std::set<size_t> expected;
    } cases[] = {
        {"equal lines, all taken", root_moves({{10, 0}, {10, 0}, {10, 0}}), 3, 0, {0, 1, 2}},
        {"only the lines asked for", root_moves({{10, 0}, {10, 0}, {10, 0}, {10, 0}}), 2, 0, {0, 1}},
        {"a line interrupted counts by its last score", root_moves({{10, 0}, {-Inf, 10}, {-Inf, -Inf}}), 3, 0, {0, 1}},
        {"a lower tablebase rank is never played", root_moves({{10, 0}, {10, 0}, {10, 0}}, 1), 3, 0, {0}},
        {"more lines than moves", root_moves({{10, 0}, {10, 0}}), 8, 0, {0, 1}},
        {"a mate is not given away for a draw", root_moves({{MateValue - 5, 0}, {0, 0}}), 2, 0, {0}},
        {"near full strength the best only", root_moves({{100, 0}, {60, 0}, {20, 0}}), 3, 19.9, {0}},
    };
    for (const auto& c : cases) {
        Skill skill;
        skill.level = c.level;
        EXPECT_EQ(picks(skill, c.rms, c.lines), c.expected) << c.what;
    }
}

TEST(SkillPick, LowerLevelsStrayFurther) {
    // The best move by 60 cp over the second, by 120 over the rest (internal units).
    const RootMoves rms = root_moves({{200, 0}, {200 - 125, 0}, {200 - 250, 0}, {200 - 250, 0}});
    // No count yet, so the first level has nothing to be compared with.
    int previous = -1;
    for (double level : {18.0, 14.0, 10.0, 5.0, 0.0}) {
        Skill skill;
        skill.level = level;
        int best = 0;
        // Adds 1 for each seed that picks the best move, index 0. The count must fall strictly
        // from each level to the next lower one.
        for (uint64_t seed = 1; seed <= 4000; ++seed) best += skill.pick(rms, 4, seed) == 0;
        if (previous >= 0) {
            EXPECT_LT(best, previous) << "level " << level;
        }
        previous = best;
    }
    EXPECT_LT(previous, 4000 * 2 / 3);  // level 0 plays the best in well under two games of three
}

TEST(SkillLevels, BudgetAndLinesFollowTheLevel) {
    Skill low, high;
    low.level = 0;
    high.level = 19;
    EXPECT_LT(low.node_budget(), high.node_budget());
    EXPECT_GT(low.lines(), high.lines());
    EXPECT_GT(low.spread_cp(), high.spread_cp());
    EXPECT_FALSE(Skill{}.weakened());

    // "UCI_Elo" at either end of its range, and past them
    EXPECT_LE(Search::level_for_elo(Search::MinLimitedElo), Search::level_for_elo(Search::MaxLimitedElo));
    EXPECT_LT(Search::level_for_elo(Search::MaxLimitedElo), double(Search::MaxSkillLevel));
    // Both lie below the range and must give the same level.
    EXPECT_EQ(Search::level_for_elo(0), Search::level_for_elo(-100000));
    // The last step can end up to 36 past MaxLimitedElo, so the order is checked there as well.
    for (int elo = Search::MinLimitedElo; elo < Search::MaxLimitedElo; elo += 37)
        EXPECT_LE(Search::level_for_elo(elo), Search::level_for_elo(elo + 37)) << elo;
}
