// What the stored values mean to a search: win/draw/loss with captures
// resolved, distance to zeroing with the side-to-move layout of the DTZ
// files handled, the ranking of root moves and the board diagram lines.
#include "tablebases/tbprobe.h"

#include <algorithm>
#include <iomanip>
#include <ostream>

#include "board/movegen.h"
#include "board/position.h"
#include "tablebases/tblookup.h"

namespace Tablebases {

bool TbRootInTable;
Settings settings;
bool TbUseRule50;
int TbProbeLimit;
int TbProbeDepth;

namespace {

constexpr WDLScore operator-(WDLScore d) { return WDLScore(-int(d)); }

constexpr int sign_of(int v) { return (v > 0) - (v < 0); }

constexpr int WDL_to_rank[] = {-1000, -899, 0, 899, 1000};
constexpr Value WDL_to_value[] = {-TbWinValue, -2, 0, 2, TbWinValue};

// DTZ of a position whose best move zeroes the counter: one ply, or one past
// the 50-move horizon for results the rule spoils.
constexpr int dtz_of_zeroing_result(WDLScore wdl) {
    return wdl == Win ? 1 : wdl == CursedWin ? 101 : wdl == BlessedLoss ? -101 : wdl == Loss ? -1 : 0;
}

bool is_zeroing(const Position& pos, Move m) { return pos.capture(m) || type_of(pos.moved_piece(m)) == Pawn; }

bool is_mate(const Position& pos) { return pos.checkers() && !LegalMoveList(pos).size(); }

// The tables assume the best move is not a capture (nor, with CheckZeroing,
// a pawn move), so those moves are tried first and the table only has to
// beat them.
template <bool CheckZeroing>
WDLScore search(Position& pos, ProbeState* result) {
    WDLScore value, bestValue = Loss;
    StateInfo st;
    LegalMoveList moveList(pos);
    size_t moveCount = 0;

    for (const ExtMove& m : moveList) {
        if (!pos.capture(m) && (!CheckZeroing || type_of(pos.moved_piece(m)) != Pawn)) continue;

        ++moveCount;
        pos.do_move(m, st);
        value = -search<false>(pos, result);
        pos.undo_move(m);

        if (*result == Fail) return Draw;

        if (value > bestValue) {
            bestValue = value;
            if (value >= Win) {
                *result = ZeroingBestMove;
                return value;
            }
        }
    }

    // Every move zeroes: the table has nothing to add.
    if (moveCount && moveCount == moveList.size()) {
        *result = ZeroingBestMove;
        return bestValue;
    }

    value = probe_table<Wdl>(pos, result);
    if (*result == Fail) return Draw;

    if (bestValue >= value) {
        *result = bestValue > Draw ? ZeroingBestMove : Ok;
        return bestValue;
    }
    *result = Ok;
    return value;
}

const char* wdl_name(WDLScore wdl) {
    switch (wdl) {
    case Loss: return "Loss";
    case BlessedLoss: return "Blessed loss";
    case Draw: return "Draw";
    case CursedWin: return "Cursed win";
    case Win: return "Win";
    }
    return "None";
}

const char* state_name(ProbeState state) {
    switch (state) {
    case ChangeStm: return "Probed opponent side";
    case Fail: return "Failed";
    case Ok: return "Success";
    case ZeroingBestMove: return "Best move zeroes DTZ";
    }
    return "None";
}

}  // namespace

WDLScore probe_wdl(Position& pos, ProbeState* result) {
    *result = Ok;
    return search<false>(pos, result);
}

int probe_dtz(Position& pos, ProbeState* result) {
    *result = Ok;
    WDLScore wdl = search<true>(pos, result);

    if (*result == Fail || wdl == Draw) return 0;

    if (*result == ZeroingBestMove) return dtz_of_zeroing_result(wdl);

    int dtz = probe_table<Dtz>(pos, result, wdl);
    if (*result == Fail) return 0;

    if (*result != ChangeStm) return (dtz + 100 * (wdl == BlessedLoss || wdl == CursedWin)) * sign_of(wdl);

    // The file holds the other side to move: take the best of one ply.
    int minDTZ = 0xFFFF;
    StateInfo st;
    LegalMoveList moveList(pos);
    if (!moveList.size()) return -1;

    for (const ExtMove& m : moveList) {
        const bool zeroing = is_zeroing(pos, m);
        pos.do_move(m, st);

        // A zeroing move resets the count: only its WDL matters. Otherwise the
        // reply's DTZ, one ply further from zero.
        dtz = zeroing ? -dtz_of_zeroing_result(search<false>(pos, result)) : -probe_dtz(pos, result);

        if (dtz == 1 && is_mate(pos)) minDTZ = 1;
        if (!zeroing) dtz += sign_of(dtz);
        if (dtz < minDTZ && sign_of(dtz) == sign_of(wdl)) minDTZ = dtz;

        pos.undo_move(m);
        if (*result == Fail) return 0;
    }

    return minDTZ == 0xFFFF ? -1 : minDTZ;
}

bool root_probe(Position& pos, Search::RootMoves& rootMoves) {
    ProbeState result = Ok;
    StateInfo st;

    const int cnt50 = pos.halfmove_clock();
    const bool rep = pos.has_repeated();
    const int bound = TbUseRule50 ? 900 : 1;
    const Color us = pos.side_to_move();

    for (Search::RootMove& m : rootMoves) {
        pos.do_move(m.line[0], st);

        int dtz;
        if (pos.halfmove_clock() == 0) {
            result = Ok;
            dtz = dtz_of_zeroing_result(-search<false>(pos, &result));
        } else {
            int v = probe_dtz(pos, &result);
            dtz = v < 0 ? 1 - v : v > 0 ? -v - 1 : 0;
        }

        if (dtz == 2 && is_mate(pos)) dtz = 1;

        pos.undo_move(m.line[0]);
        if (result == Fail) return false;

        // Wins the 50-move rule lets stand rank highest, and quicker ones
        // above slower; losses likewise from the bottom.
        int r = dtz > 0   ? (dtz + cnt50 <= 99 && !rep ? 1000 : 1000 - (dtz + cnt50))
                : dtz < 0 ? (-dtz * 2 + cnt50 < 100 ? -1000 : -1000 + (-dtz + cnt50))
                          : 0;
        m.tableRank = r;
        constexpr Value Pawn = PawnValueEg;
        m.tableScore = r >= bound   ? 100 * Pawn - Pawn * pos.count_all(~us)
                       : r > 0      ? (std::max(803, r) * Pawn - 800 * Pawn) / 200
                       : r == 0     ? 0
                       : r > -bound ? (std::min(-803, r) * Pawn + 800 * Pawn) / 200
                                    : Pawn * pos.count_all(us) - 100 * Pawn;
    }
    return true;
}

bool root_probe_wdl(Position& pos, Search::RootMoves& rootMoves) {
    ProbeState result;
    StateInfo st;

    for (Search::RootMove& m : rootMoves) {
        pos.do_move(m.line[0], st);
        result = Ok;
        WDLScore wdl = -search<false>(pos, &result);
        pos.undo_move(m.line[0]);

        if (result == Fail) return false;

        m.tableRank = WDL_to_rank[wdl + 2];
        if (!TbUseRule50) wdl = wdl > Draw ? Win : wdl < Draw ? Loss : Draw;
        m.tableScore = WDL_to_value[wdl + 2];
    }
    return true;
}

void write_board_lines(std::ostream& os, const Position& pos) {
    if (!MaxCardinality || pos.count_all() > MaxCardinality || pos.castling_rights()) return;

    StateInfo st;
    Position p;
    p.set(pos.fen(), pos.is_chess960(), &st, pos.this_thread());

    ProbeState wdlState = Ok, dtzState;
    WDLScore wdl = search<false>(p, &wdlState);
    int dtz = probe_dtz(p, &dtzState);

    os << "\nTablebases WDL: " << std::setw(4) << wdl_name(wdl) << " (" << state_name(wdlState) << ")"
       << "\nTablebases DTZ: " << std::setw(4) << dtz << " (" << state_name(dtzState) << ")";
}

}  // namespace Tablebases
