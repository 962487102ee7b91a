#include "search/skill.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>

#include "search/search.h"

namespace Search {

namespace {

// The calibration: the rating each measured level played at, in games at
// 10+0.1 against each other and a ladder of other engines (tools/strength/,
// docs/strength.md). Levels between two rows are interpolated.
struct CalibrationPoint {
    double level;
    double elo;
};
constexpr CalibrationPoint Calibration[] = {
    {0, 437}, {1, 485}, {2, 522}, {3, 630}, {4, 678},
    {5, 711}, {6, 795}, {7, 904}, {8, 1118}, {9, 1250},
    {10, 1398}, {11, 1582}, {12, 1783}, {13, 2077}, {14, 2347},
    {15, 2598}, {16, 2809}, {17, 3011}, {18, 3258}, {19, 3419},
};

// The node budget grows slowly at the low levels, where the spread of the
// choice does most of the weakening, and faster towards full strength: it is
// 2^(LowestBudgetLog2 + level * (BudgetSlope + BudgetCurve * level)).
constexpr double LowestBudgetLog2 = 7;
constexpr double BudgetSlope = 0.3;
constexpr double BudgetCurve = 0.0175;
// Lines at the root: FewestLines at level 20, one more every LevelsPerLine below.
constexpr double FewestLines = 4;
constexpr double LevelsPerLine = 5;
// The spread of the choice at level 0, shrinking to 0 at level 20 as the
// power SpreadCurve of the distance.
constexpr double LowestLevelSpreadCp = 150;
constexpr double SpreadCurve = 1.5;

double fraction_below_full(double level) { return (MaxSkillLevel - level) / MaxSkillLevel; }

}  // namespace

double level_for_elo(int elo) {
    const auto* first = std::begin(Calibration);
    const auto* last = std::end(Calibration) - 1;
    if (elo <= first->elo) return first->level;
    if (elo >= last->elo) return last->level;
    const auto* hi = std::find_if(first, last + 1, [elo](const CalibrationPoint& p) { return p.elo >= elo; });
    const auto* lo = hi - 1;
    return lo->level + (hi->level - lo->level) * (elo - lo->elo) / (hi->elo - lo->elo);
}

Skill Skill::of(const Settings& settings, const LimitsType& limits) {
    Skill skill;
    if (limits.infinite || limits.mateLimit) return skill;
    skill.level = settings.limitStrength ? level_for_elo(settings.uciElo) : double(settings.skillLevel);
    skill.level = std::clamp(skill.level, 0.0, double(MaxSkillLevel));
    return skill;
}

int64_t Skill::node_budget() const {
    return int64_t(std::llround(std::exp2(LowestBudgetLog2 + level * (BudgetSlope + BudgetCurve * level))));
}

size_t Skill::lines() const { return size_t(std::lround(FewestLines + (MaxSkillLevel - level) / LevelsPerLine)); }

double Skill::spread_cp() const { return LowestLevelSpreadCp * std::pow(fraction_below_full(level), SpreadCurve); }

size_t Skill::pick(const RootMoves& rootMoves, size_t lines, uint64_t seed) const {
    lines = std::min(lines, rootMoves.size());
    const double spread = std::max(1.0, spread_cp() * PawnValueEg / 100);

    // A line interrupted in this iteration counts with its last finished
    // score. Moves that the tablebases rank below the first are no choice.
    auto score_of = [](const RootMove& rm) { return rm.score != -InfiniteValue ? rm.score : rm.priorScore; };
    Value best = score_of(rootMoves[0]);
    for (size_t i = 1; i < lines; ++i) best = std::max(best, score_of(rootMoves[i]));

    double weights[MaxMoves] = {};
    double total = 0;
    for (size_t i = 0; i < lines; ++i) {
        const RootMove& rm = rootMoves[i];
        if (score_of(rm) == -InfiniteValue || rm.tableRank != rootMoves[0].tableRank) continue;
        weights[i] = std::exp((score_of(rm) - best) / spread);
        total += weights[i];
    }
    if (total <= 0) return 0;

    std::mt19937_64 rng(seed);
    double x = std::uniform_real_distribution<double>(0, total)(rng);
    size_t chosen = 0;
    for (size_t i = 0; i < lines; ++i) {
        if (weights[i] <= 0) continue;
        chosen = i;
        if (x < weights[i]) break;
        x -= weights[i];
    }
    return chosen;
}

}  // namespace Search
