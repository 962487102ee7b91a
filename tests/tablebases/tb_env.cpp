/*
 * Builds FENs for the tablebase tests and runs the registration with its output captured.
 * random_fen and transformed_fen fill a 64-character board and hand it to fen_of, while
 * flipped_fen leaves the work to Position. All of them need the board tables: register_tables and
 * random_fen build them through init_tb_env, but flipped_fen and transformed_fen rely on an
 * earlier call.
 */
#include "tb_env.h"

#include <sys/stat.h>

#include <cctype>
#include <mutex>

#include "eval/tables.h"
#include "tablebases/tbprobe.h"

namespace {

// A FEN from 64 characters (a1 first, '.' for an empty square).
std::string fen_of(const std::string& board, Color stm) {
    std::string fen;
    // FEN starts at rank 8, so ranks run downwards. A run of empty squares is written before the
    // next piece or at the end of the rank: "R...K..." becomes "R3K3".
    for (int r = 7; r >= 0; --r) {
        int empty = 0;
        for (int f = 0; f < 8; ++f) {
            char c = board[size_t(r * 8 + f)];
            if (c == '.') {
                ++empty;
                continue;
            }
            if (empty) fen += char('0' + empty);
            empty = 0;
            fen += c;
        }
        if (empty) fen += char('0' + empty);
        if (r) fen += '/';
    }
    return fen + (stm == White ? " w - - 0 1" : " b - - 0 1");
}

}  // namespace

void init_tb_env() {
    static std::once_flag once;
    std::call_once(once, [] {
        init_tables();
    });
}

std::string syzygy_dir() { return std::string(VOREL_SHARED_DIR) + "/syzygy"; }

bool have_syzygy() {
    // One small table stands for the whole folder.
    struct stat st;
    return stat((syzygy_dir() + "/KRvK.rtbw").c_str(), &st) == 0;
}

std::string register_tables(const std::string& paths) {
    init_tb_env();
    // GoogleTest allows one capture of standard output at a time, so callers must not have one
    // open here.
    testing::internal::CaptureStdout();
    Tablebases::init(paths);
    return testing::internal::GetCapturedStdout();
}

std::string random_fen(const std::string& white, const std::string& black, Color stm, XorShiftRandom& rng) {
    init_tb_env();
    while (true) {
        std::string board(64, '.');
        bool ok = true;
        for (int side = 0; side < 2 && ok; ++side)
            for (char pc : side == 0 ? white : black) {
                int tries = 0;
                size_t s;
                do s = size_t(rng.rand64() % 64);
                while ((board[s] != '.' || (pc == 'P' && (s < 8 || s >= 56))) && ++tries < 1000);
                // After 1000 unusable squares for one piece the whole board is dropped and drawn
                // afresh.
                if (tries >= 1000) ok = false;
                board[s] = side == 0 ? pc : char(std::tolower(pc));
            }
        if (!ok) continue;
        std::string fen = fen_of(board, stm);

        StateInfo st;
        Position pos;
        pos.set(fen, false, &st, nullptr);
        if (distance(pos.square<King>(White), pos.square<King>(Black)) <= 1) continue;
        // The side to move could take the king, so the position is not legal.
        if (pos.attackers_to(pos.square<King>(~stm)) & pos.pieces(stm)) continue;
        return fen;
    }
}

std::string flipped_fen(const std::string& fen) {
    StateInfo st;
    Position pos;
    pos.set(fen, false, &st, nullptr);
    pos.flip();
    return pos.fen();
}

std::string transformed_fen(const std::string& fen, Square (*map)(Square)) {
    StateInfo st;
    Position pos;
    pos.set(fen, false, &st, nullptr);
    std::string board(64, '.');
    // map must be one-to-one, or one piece overwrites another.
    for (Square s = SqA1; s <= SqH8; ++s)
        if (pos.piece_on(s) != NoPiece) board[size_t(map(s))] = PieceLetters[pos.piece_on(s)];
    return fen_of(board, pos.side_to_move());
}
