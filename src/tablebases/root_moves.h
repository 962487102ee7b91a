// The moves of the root position, ranked by the tablebases and then scored
// and ordered by the search.
#pragma once

#include <vector>

#include "board/types.h"

namespace Search {

// A move at the root with what the searches found for it. line[0] is the
// root move itself; the rest is its principal variation.
struct RootMove {
    explicit RootMove(Move m) : line(1, m) {}

    bool operator==(Move m) const { return line[0] == m; }
    // Best first: higher score, then higher score of the previous iteration.
    bool operator<(const RootMove& m) const {
        return m.score != score ? m.score < score : m.priorScore < priorScore;
    }

    Value score = -InfiniteValue;
    Value priorScore = -InfiniteValue;
    int selDepthSeen = 0;
    int tableRank = 0;
    Value tableScore = 0;
    std::vector<Move> line;
};

using RootMoves = std::vector<RootMove>;

}  // namespace Search
