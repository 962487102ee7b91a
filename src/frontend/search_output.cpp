/*
 * Formats what the search reports as UCI text and writes it to standard output. UCI::pv builds the
 * info lines from the root moves of the position's thread, while node and tablebase counts come
 * from the whole pool. One shared SearchOutput serves the process.
 */
#include "frontend/search_output.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "board/position.h"
#include "board/uci_text.h"
#include "search/settings.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebases/tbprobe.h"
#include "util/clock.h"
#include "util/sync_out.h"

using namespace Search;

void UCI::SearchOutput::lines(const Position& pos, Depth depth, Value alpha, Value beta) {
    sync_cout << UCI::pv(pos, depth, alpha, beta) << sync_endl;
}

void UCI::SearchOutput::current_move(Depth depth, Move move, int moveNumber, bool chess960) {
    sync_cout << "info depth " << depth << " currmove " << UCI::move(move, chess960) << " currmovenumber "
              << moveNumber << sync_endl;
}

void UCI::SearchOutput::no_legal_moves(Value score) {
    sync_cout << "info depth 0 score " << UCI::value(score, DrawValue) << sync_endl;
}

void UCI::SearchOutput::best_move(Move best, Move ponder, bool chess960) {
    sync_cout << "bestmove " << UCI::move(best, chess960);
    // Plain std::cout continues the line already begun, so sync_cout and sync_endl stay paired,
    // one of each per line.
    if (ponder != MoveNone) std::cout << " ponder " << UCI::move(ponder, chess960);
    std::cout << sync_endl;
}

void UCI::SearchOutput::perft_move(Move move, uint64_t count, bool chess960) {
    sync_cout << UCI::move(move, chess960) << ": " << count << sync_endl;
}

void UCI::SearchOutput::perft_total(uint64_t nodes) {
    sync_cout << "\nNodes searched: " << nodes << "\n" << sync_endl;
}

UCI::SearchOutput& UCI::search_output() {
    static SearchOutput output;
    return output;
}

// The information lines of all principal variations of the position's thread.
std::string UCI::pv(const Position& pos, Depth depth, Value alpha, Value beta) {
    std::stringstream ss;
    // Never zero, even if a clock reading runs a little behind the start
    TimePoint elapsed = std::max<TimePoint>(Time.time_used(), 0) + 1;
    const Thread* thread = thread_of(pos);
    const RootMoves& rootMoves = thread->rootMoveList;
    size_t pvIdx = thread->pvIndex;
    size_t multiPV = std::min(size_t(Threads.settings.multiPV), rootMoves.size());
    uint64_t nodesSearched = Threads.total_nodes();
    // With the root in the tablebases, each root move counts as one more hit.
    uint64_t tbHits = Threads.total_tablebase_hits() + (Tablebases::TbRootInTable ? rootMoves.size() : 0);

    bool first = true;
    for (size_t i = 0; i < multiPV; ++i) {
        const RootMove& rm = rootMoves[i];
        // Minus infinity marks a move without a score in this iteration. Its line falls back on
        // the previous one: at depth 9 it shows depth 8 and priorScore.
        bool updated = rm.score != -InfiniteValue;

        // Depth 1 has no earlier iteration to fall back on; the first move is still printed.
        if (depth == 1 && i > 0 && !updated) continue;

        Depth d = updated ? depth : std::max(1, depth - 1);
        Value v = updated ? rm.score : rm.priorScore;
        if (v == -InfiniteValue) v = DrawValue;

        // The table score replaces the search's, unless the search already has a score at or
        // beyond TbWinValue, such as a mate.
        bool tb = Tablebases::TbRootInTable && std::abs(v) < TbWinValue;
        if (tb) v = rm.tableScore;

        if (!first) ss << "\n";
        first = false;

        ss << "info"
           << " depth " << d << " seldepth " << rm.selDepthSeen << " multipv " << i + 1 << " score "
           << UCI::value(v, rm.priorScore);

        if (Threads.settings.showWDL) ss << UCI::wdl(v, pos.game_ply());

        // Only the line being searched can carry a bound. With alpha 20 and beta 50, a score of 50
        // is a lowerbound and 20 an upperbound.
        if (!tb && i == pvIdx) ss << (v >= beta ? " lowerbound" : v <= alpha ? " upperbound" : "");

        // The time is in milliseconds: 500000 nodes in 250 give 2000000 a second.
        ss << " nodes " << nodesSearched << " nps " << nodesSearched * 1000 / uint64_t(elapsed);

        if (elapsed > 1000) ss << " hashfull " << TT.hashfull();

        ss << " tbhits " << tbHits << " time " << elapsed << " pv";

        for (Move m : rm.line) ss << " " << UCI::move(m, pos.is_chess960());
    }

    return ss.str();
}

