/*
 * Supplies seeded random games and a slow, plain-integer model of the network for tests to compare
 * the engine against. load_network fills the engine's global parameters, which
 * reference_accumulator and reference_output then read directly, so it has to run first. The
 * reference path walks the board square by square and uses none of the engine's incremental
 * updates or vector code. reference_output builds on reference_accumulator, once for each side.
 */
#include "nnue/nnue_env.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>

#include "board/movegen.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/nnue/nnue_file.h"

namespace NnueTest {

using namespace Eval::NNUE;

const WalkStart WalkStarts[6] = {
    {"rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1", false},
    {"r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1", false},
    {"n1n5/PPPk4/8/8/8/8/4Kppp/5N1N b - - 0 1", false},
    {"8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1", false},
    {"rnbqkb1r/pp1p1ppp/5n2/2pPp3/8/8/PPP1PPPP/RNBQKBNR w KQkq c6 0 4", false},
    {"r1k1r2q/p1ppp1pp/8/8/8/8/P1PPP1PP/R1K1R2Q w KQkq - 0 1", true},
};

void random_walk(const std::string& fen, bool chess960, uint64_t seed, int steps, MoveMix& mix,
                 Eval::ThreadState* owner, bool preferKingMoves,
                 const std::function<void(const Position&, const std::string&)>& check) {
    XorShift rng(seed);
    // A deque keeps references to its elements valid as it grows at the end, which matters because
    // the position is handed references to these records. It holds one record more than line has
    // moves.
    std::deque<StateInfo> states(1);
    Position pos;
    pos.set(fen, chess960, &states.back(), owner);
    std::vector<Move> line;

    for (int step = 0; step < steps; ++step) {
        LegalMoveList moves(pos);
        // Steps back when stuck, one time in five, or once the line reaches 41 moves, which bounds
        // the depth.
        bool back = !line.empty() && (moves.size() == 0 || rng.below(5) == 0 || line.size() > 40);
        if (back) {
            Move m = line.back();
            line.pop_back();
            if (m == MoveNull)
                pos.undo_null_move();
            else
                pos.undo_move(m);
            states.pop_back();
            ++mix.undos;
        } else if (moves.size() == 0) {
            break;
        } else if (!pos.checkers() && rng.below(12) == 0) {
            states.emplace_back();
            pos.do_null_move(states.back());
            line.push_back(MoveNull);
            ++mix.nullMoves;
        } else {
            // Prefer the rarer kinds so every path is walked often.
            std::vector<Move> special;
            for (const ExtMove& em : moves)
                if (type_of(em.move) != Normal || pos.capture(em.move) ||
                    (preferKingMoves && type_of(pos.moved_piece(em.move)) == King))
                    special.push_back(em.move);
            // Half the time a rarer move is drawn if there is one; otherwise the draw is over all
            // legal moves, rarer ones included.
            Move m = !special.empty() && rng.below(2) ? special[rng.below(unsigned(special.size()))]
                                                      : moves.begin()[rng.below(unsigned(moves.size()))].move;
            // The counting comes before do_move because capture and moved_piece are asked about
            // the board the move starts from.
            mix.captures += pos.capture(m);
            mix.castlings += type_of(m) == Castling;
            mix.promotions += type_of(m) == Promotion;
            mix.enPassants += type_of(m) == EnPassant;
            mix.kingMoves += type_of(pos.moved_piece(m)) == King;
            states.emplace_back();
            pos.do_move(m, states.back());
            line.push_back(m);
        }

        if (rng.below(3) != 0) {
            check(pos, "seed " + std::to_string(seed) + " step " + std::to_string(step) + " " + pos.fen());
            // A fatal assertion inside check returns only from check, so the walk has to look for
            // it here.
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

const std::string& network_file(TestNetwork::Range range) {
    static std::map<TestNetwork::Range, std::string> files;
    static std::mutex m;
    // Held while the file is generated, so concurrent callers make it once. The returned reference
    // outlives the lock because map entries stay in place.
    std::lock_guard<std::mutex> lock(m);
    auto it = files.find(range);
    if (it == files.end())
        it = files.emplace(range, TestNetwork::make(range == TestNetwork::Range::Playable ? 1 : 2, range)).first;
    return it->second;
}

void load_network(TestNetwork::Range range) {
    std::istringstream in(network_file(range));
    if (!load_eval("test", in)) std::abort();
}

namespace {

// Feature offsets by piece type, own pieces first.
int piece_block(Color perspective, Piece pc) {
    // Each piece type takes 128 slots, 64 own then 64 enemy: type 2 starts at 129 for own pieces
    // and 193 for enemy ones.
    int base = 1 + 128 * (type_of(pc) - 1);
    return color_of(pc) == perspective ? base : base + 64;
}

// Black sees the board turned half a turn, so file and rank both flip: square 4 becomes 59.
int oriented(Color perspective, Square s) { return perspective == White ? int(s) : 63 - int(s); }

}  // namespace

std::vector<int16_t> reference_accumulator(const Position& pos, Color c) {
    const FeatureTransformer& ft = *feature_transformer;
    std::vector<int16_t> acc(ft.biases, ft.biases + HalfDimensions);
    int ksq = oriented(c, pos.king_square(c));
    for (Square s = SqA1; s <= SqH8; ++s) {
        Piece pc = pos.piece_on(s);
        if (pc == NoPiece || type_of(pc) == King) continue;
        // 641 features per king square. With the king on 4 and an own type 1 piece on 12, the
        // index is 4 * 641 + 1 + 12 = 2577.
        std::size_t index = std::size_t(ksq) * 641 + piece_block(c, pc) + oriented(c, s);
        // Sums wrap modulo 65536, as 16-bit vector lanes do.
        for (IndexType k = 0; k < HalfDimensions; ++k)
            acc[k] = int16_t(uint16_t(acc[k]) + uint16_t(ft.weights[index * HalfDimensions + k]));
    }
    return acc;
}

int32_t reference_output(const Position& pos) {
    const Network& net = *network;
    const auto& l2 = net.previous.previous;          // second hidden affine layer
    const auto& l1 = l2.previous.previous;           // first hidden affine layer

    int in[512];
    // The side to move fills inputs 0 to 255 and the opponent 256 to 511, so the order depends on
    // whose turn it is.
    const Color order[2] = {pos.side_to_move(), ~pos.side_to_move()};
    for (int p = 0; p < 2; ++p) {
        std::vector<int16_t> acc = reference_accumulator(pos, order[p]);
        for (int k = 0; k < 256; ++k) in[p * 256 + k] = std::clamp<int>(acc[k], 0, 127);
    }

    int h1[32], h2[32];
    for (int i = 0; i < 32; ++i) {
        int32_t sum = l1.biases[i];
        for (int j = 0; j < 512; ++j) sum += int32_t(l1.weights[i * 512 + j]) * in[j];
        // Shift first, then clamp: 6400 gives 100, 10000 gives 156 and so 127, and any negative
        // sum gives 0.
        h1[i] = std::clamp(sum >> 6, 0, 127);
    }
    for (int i = 0; i < 32; ++i) {
        int32_t sum = l2.biases[i];
        for (int j = 0; j < 32; ++j) sum += int32_t(l2.weights[i * 32 + j]) * h1[j];
        h2[i] = std::clamp(sum >> 6, 0, 127);
    }
    // The last layer is returned raw, neither shifted nor clamped.
    int32_t out = net.biases[0];
    for (int j = 0; j < 32; ++j) out += int32_t(net.weights[j]) * h2[j];
    return out;
}

std::string rotate_and_swap(const std::string& fen) {
    std::istringstream ss(fen);
    std::string placement, side;
    ss >> placement >> side;
    // Reversing the text reverses ranks and files together, since empty counts are single digits:
    // "4P3" on rank 2 becomes "3p4" on rank 7 after the case swap.
    std::string rotated(placement.rbegin(), placement.rend());
    for (char& ch : rotated)
        if (std::isalpha(static_cast<unsigned char>(ch)))
            ch = std::isupper(static_cast<unsigned char>(ch)) ? char(std::tolower(ch)) : char(std::toupper(ch));
    return rotated + (side == "w" ? " b" : " w") + " - - 0 1";
}

}  // namespace NnueTest
