#include "board/uci_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "board/movegen.h"
#include "board/position.h"

namespace UCI {

namespace {

constexpr int PawnForOutput = PawnValueEg; // internal units per centipawn * 100

// Win rate in per mille for a score in centipawns at a given game ply: a
// logistic curve whose centre and width follow the game's progress.
int win_rate_model(double centipawns, int ply) {
    double m = std::min(240, ply) / 64.0;
    double a = ((-8.24404295 * m + 64.23892342) * m - 95.73056462) * m + 153.86478679;
    double b = ((-3.37154371 * m + 28.44489198) * m - 56.67657741) * m + 72.05858751;
    double x = std::clamp(centipawns, -1000.0, 1000.0);
    return int(0.5 + 1000 / (1 + std::exp((a - x) / b)));
}

} // namespace

std::string value(Value v, Value previous) {
    if (std::abs(v) >= MateInMaxPly) {
        int n = v > 0 ? (MateValue + 1 - v) / 2 : (-MateValue - v) / 2;
        return "mate " + std::to_string(n);
    }
    // Halve the difference only for ordinary scores that moved less than a pawn.
    int c = std::abs(v) < TbWinValue && std::abs(v - previous) < PawnForOutput ? (v + previous) / 2 : v;
    return "cp " + std::to_string(c * 100 / PawnForOutput);
}

std::string wdl(Value v, int ply) {
    int w = win_rate_model(v * 100 / double(PawnForOutput), ply);
    int l = win_rate_model(-v * 100 / double(PawnForOutput), ply);
    int d = 1000 - w - l;
    return " wdl " + std::to_string(w) + " " + std::to_string(d) + " " + std::to_string(l);
}

std::string square(Square s) { return std::string{char('a' + file_of(s)), char('1' + rank_of(s))}; }

std::string move(Move m, bool chess960) {
    if (m == MoveNone) return "(none)";
    if (m == MoveNull) return "0000";

    Square from = from_sq(m);
    Square to = to_sq(m);

    // Castling is stored as king takes rook; standard notation moves the king two files.
    if (type_of(m) == Castling && !chess960) to = make_square(to > from ? FileG : FileC, rank_of(from));

    std::string text = square(from) + square(to);
    if (type_of(m) == Promotion) text += " pnbrqk"[promotion_type(m)];
    return text;
}

Move to_move(const Position& pos, std::string str) {
    if (str.length() == 5) str[4] = char(std::tolower(static_cast<unsigned char>(str[4])));

    for (const auto& m : LegalMoveList(pos))
        if (str == move(m, pos.is_chess960())) return m;

    return MoveNone;
}

} // namespace UCI
