// Playing below full strength ("Skill Level", "UCI_LimitStrength", "UCI_Elo").
// A weaker level searches less (a node budget) over a few lines at the root,
// then plays one of those lines, chosen at random with weights that fall with
// the line's score below the best and fall less the lower the level. Level 20
// is full strength and changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "search/settings.h"
#include "tablebases/root_moves.h"

namespace Search {

struct LimitsType;

// The level, from 0 to 20, that plays at a rating (interpolated in the
// calibration table; ratings outside the range take its ends).
double level_for_elo(int elo);

// What one search plays at: fixed when the search starts.
struct Skill {
    // 20 = full strength; any lower value, whole or not, weakens.
    double level = MaxSkillLevel;

    // The level of the settings for this search: "UCI_Elo" when
    // "UCI_LimitStrength" is on, else "Skill Level". Analysis ("go
    // infinite") and mate searches always play at full strength.
    static Skill of(const Settings& settings, const LimitsType& limits);

    bool weakened() const { return level < MaxSkillLevel; }
    // Nodes after which the search stops once its first iteration is done.
    int64_t node_budget() const;
    // The lines searched at the root (at least the "MultiPV" asked for).
    size_t lines() const;
    // The spread of the choice, in centipawns: a line this far below the
    // best is e (2.718...) times less likely than the best.
    double spread_cp() const;

    // The index of the root move to play among the first `lines` of the
    // sorted root moves; lines never searched are not candidates. `seed`
    // makes the choice: a new one for each search.
    size_t pick(const RootMoves& rootMoves, size_t lines, uint64_t seed) const;
};

}  // namespace Search
