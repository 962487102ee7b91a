// The UCI text of a running search: the "info" lines, "currmove", "bestmove"
// and the perft counts, written by the reporter the command loop installs.
#pragma once

#include <string>

#include "board/types.h"
#include "search/reporter.h"

class Position;

namespace UCI {

// The "info" lines of the principal variations of the running search.
std::string pv(const Position& pos, Depth depth, Value alpha, Value beta);

// Writes what the search reports to standard output as UCI text.
class SearchOutput : public Search::Reporter {
public:
    void lines(const Position& pos, Depth depth, Value alpha, Value beta) override;
    void current_move(Depth depth, Move move, int moveNumber, bool chess960) override;
    void no_legal_moves(Value score) override;
    void best_move(Move best, Move ponder, bool chess960) override;
    void perft_move(Move move, uint64_t count, bool chess960) override;
    void perft_total(uint64_t nodes) override;
};

// The one the command loop installs.
SearchOutput& search_output();

}  // namespace UCI
