/*
 * Drains MovePicker objects and compares the moves they return, and their order, with sets and
 * scores worked out here from the generators, the position and the same history tables. The picker
 * tests call init_search_env() before they build a TestPosition, then hand the picker pointers
 * into a Histories object that stays alive while it is drained. Three forms of the constructor are
 * used: main search with killers and a counter move, quiescence with a recapture square, and a
 * capture search with a threshold. The final test checks the update rule of the history entries on
 * its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "search/movepick.h"
#include "search_env.h"

namespace {

// Histories of one thread, filled at random (or left zero) so that the
// picker's scoring has something to sort.
struct Histories {
    // Read as [side to move][from_to(move)].
    QuietHistory quiet;
    // Read as [ply][from_to(move)], and in the expected scores only for plies 0 to 3.
    ShallowPlyHistory shallow;
    // Read as [moved piece][target square][type of the captured piece].
    CaptureStats captures;
    PieceSquareHistory followUp[6];
    // Points into followUp of this same object, so a copied Histories would still refer to the
    // tables of the one it was copied from.
    const PieceSquareHistory* followUps[6];

    // Seed 0 leaves every table at zero, so that many moves tie; any other seed gives the same
    // random tables on every run.
    explicit Histories(unsigned seed) {
        std::mt19937 rng(seed);
        // Draws from -bound to bound inclusive: for 13365 the remainder runs from 0 to 26730
        // before the bound is taken off. The largest bound used, 29952, still fits in int16_t.
        auto rnd = [&](int bound) { return int16_t(int(rng() % (2 * bound + 1)) - bound); };
        quiet.fill(0);
        shallow.fill(0);
        captures.fill(0);
        for (auto& h : followUp)
            h.fill(0);
        // Plain assignment stores the drawn number as it is, whereas << would mix it with the old
        // value. Each table gets its own bound, so the sums in the scores stay within a known
        // range.
        if (seed) {
            for (auto& bySide : quiet)
                for (auto& e : bySide)
                    e = rnd(13365);
            for (auto& byPly : shallow)
                for (auto& e : byPly)
                    e = rnd(10692);
            for (auto& byPiece : captures)
                for (auto& bySquare : byPiece)
                    for (auto& e : bySquare)
                        e = rnd(10692);
            for (auto& h : followUp)
                for (auto& byPiece : h)
                    for (auto& e : byPiece)
                        e = rnd(29952);
        }
        for (int i = 0; i < 6; ++i)
            followUps[i] = &followUp[i];
    }
};

// The tests pick positions by index, so the order matters: 9, 10, 11 and 14 must be in check, 0,
// 1, 2, 3, 5 and 8 must not, and 6 must hold the pinned knight. New positions belong at the end.
const char* const Fens[] = {
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
    "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 1",
    "8/2p5/3p4/KP5r/1R3p1k/8/4P1P1/8 w - - 0 1",
    "r3k2r/Pppp1ppp/1b3nbN/nP6/BBP1P3/q4N2/Pp1P2PP/R2Q1RK1 w kq - 0 1",  // in check
    "rnbq1k1r/pp1Pbppp/2p5/8/2B5/8/PPP1NnPP/RNBQK2R w KQ - 1 8",
    "4k3/4r3/8/8/8/8/4N3/4K3 w - - 0 1",                    // pinned knight
    "8/8/8/K2pP2r/8/8/8/7k w - d6 0 1",                     // en passant exposes the king
    "2r1k3/1P6/8/8/5pP1/8/8/4K2R b K g3 0 1",               // en passant, promotion by capture
    // in check
    "4k3/8/8/8/8/8/4q3/4K3 w - - 0 1",
    "8/8/8/2k5/3Pp3/8/8/4K3 b - d3 0 1",                    // the checking pawn can be taken en passant
    "4k3/8/8/8/1b6/8/3N4/r3K3 w - - 0 1",                   // double check
    "rnb1kbnr/pppp1ppp/8/4p3/6Pq/5P2/PPPPP2P/RNBQKBNR w KQkq - 1 3",  // mated
    "r1bqkbnr/pppp1Qpp/2n5/4p3/2B1P3/8/PPPP1PPP/RNB1K1NR b KQkq - 0 4",  // mated
    "rnbqkbnr/ppp2ppp/8/1B1pp3/4P3/8/PPPP1PPP/RNBQK1NR b KQkq - 1 3",   // pawn blocks or king steps
};

// Keeps the order of generation, which probe_moves() and the start stage test depend on when they
// index the result.
std::vector<Move> legal_moves(const Position& pos) {
    std::vector<Move> v;
    for (const ExtMove& m : LegalMoveList(pos))
        v.push_back(m.move);
    return v;
}

// The generators may return moves that leave the king in check, hence the filter through
// pos.legal(). Callers use it only for positions that are not in check. The set sorts by move
// value, so an index into a list made from it says nothing about generation order.
template <GenType T>
std::set<Move> generated_legal(const Position& pos) {
    ExtMove list[MaxMoves];
    // The return value points one past the last move written, so an empty result gives end == list
    // and the loop does not run.
    ExtMove* end = generate<T>(pos, list);
    std::set<Move> s;
    for (ExtMove* m = list; m < end; ++m)
        if (pos.legal(m->move))
            s.insert(m->move);
    return s;
}

// Candidate table moves and killers: legal ones, a pinned piece's move if any,
// and moves that are not even pseudo-legal.
std::vector<Move> probe_moves(const Position& pos) {
    // MoveNone stands for having no hint at all. The others are fixed moves that fit few
    // positions, though castling, written as the king going to its rook's square, is legal in
    // Fens[1]. Duplicates with the legal moves added below are kept.
    std::vector<Move> v = {MoveNone, make_move(SqA1, SqH8), make_move(SqH3, SqH4), make<Promotion>(SqA7, SqA8, Queen),
                           make<Castling>(SqE1, SqH1), make<EnPassant>(SqD5, SqE6)};
    std::vector<Move> legal = legal_moves(pos);
    // Every third move is enough, because the main search test pairs the probes with each other
    // and its work grows with the square of their number. Twenty legal moves add seven, at indexes
    // 0, 3 and so on up to 18.
    for (size_t i = 0; i < legal.size(); i += 3)
        v.push_back(legal[i]);
    ExtMove list[MaxMoves];
    ExtMove* end = generate<Legal>(pos, list);
    (void)end;
    // Pseudo-legal but illegal moves.
    ExtMove pseudo[MaxMoves];
    // The kind of generation has to match the check state: evasions when in check, all other
    // pseudo-legal moves when not.
    ExtMove* pend = pos.checkers() ? generate<Evasions>(pos, pseudo) : generate<NonEvasions>(pos, pseudo);
    for (ExtMove* m = pseudo; m < pend; ++m)
        if (!pos.legal(m->move))
            v.push_back(m->move);
    return v;
}

// Uses the picker up: MoveNone ends the list, and noQuiets is passed on with every call. A picker
// that was already advanced yields only what is left.
std::vector<Move> drain(MovePicker& mp, bool noQuiets = false) {
    std::vector<Move> out;
    for (Move m; (m = mp.next_move(noQuiets)) != MoveNone;) {
        out.push_back(m);
        // Stops at 601 moves, far more than a position can have, so a picker stuck in a loop shows
        // up as repeated moves in expect_exactly() instead of hanging the test.
        if (out.size() > 600)
            break;  // a picker that never ends
    }
    return out;
}

// Compares without regard to order, in two parts: no move may come twice, and the distinct moves
// must be exactly those wanted. The failures are not fatal, so the remaining combinations still
// run.
void expect_exactly(const std::vector<Move>& got, const std::set<Move>& want, const std::string& what) {
    // A multiset keeps the repeats that a set would hide. A move returned three times is visited
    // three times here and so reported three times.
    std::multiset<Move> gotSet(got.begin(), got.end());
    for (Move m : gotSet)
        EXPECT_EQ(gotSet.count(m), 1u) << what << ": move " << m << " returned twice";
    const std::set<Move> gotUnique(got.begin(), got.end());
    std::string missing, extra;
    for (Move m : want)
        if (!gotUnique.count(m))
            missing += " " + std::to_string(m);
    for (Move m : gotUnique)
        if (!want.count(m))
            extra += " " + std::to_string(m);
    EXPECT_TRUE(missing.empty() && extra.empty()) << what << ": missing" << missing << "; extra" << extra;
}

// Table move, killers and counter move are only hints, and may be illegal, equal to each other or
// captures. Whatever they are, an illegal one must be dropped and a legal one must not come again
// from a later stage. Mated positions are included, where nothing may be returned.
TEST(MovePickerTest, MainSearchYieldsEveryLegalMoveOnce) {
    init_search_env();
    for (unsigned seed : {0u, 1u, 2u}) {
        Histories h(seed);
        for (const char* fen : Fens) {
            TestPosition tp(fen);
            const Position& pos = tp.pos;
            std::vector<Move> legal = legal_moves(pos);
            const std::set<Move> want(legal.begin(), legal.end());
            std::vector<Move> probes = probe_moves(pos);

            // Table moves run over all the probes, killers over neighbouring pairs. The remainder
            // below wraps the last pair: with 9 probes, k = 8 pairs probes[8] with probes[0].
            for (size_t t = 0; t < probes.size(); ++t)
                for (size_t k = 0; k < probes.size(); k += 2) {
                    const Move tableMove = probes[t];
                    const Move killers[2] = {probes[k], probes[(k + 1) % probes.size()]};
                    // The counter move equals a killer, or is another candidate.
                    for (Move counter : {killers[0], killers[1], probes[(k + 5) % probes.size()]}) {
                        // The depths cover the weights of the shallow history, min(4, d / 3): 1
                        // gives 0, 4 gives 1 and 13 gives 4.
                        for (Depth d : {1, 4, 13}) {
                            // As k is even, this gives plies 0, 2 and 4, that is, on both sides of
                            // the limit of 4 up to which the shallow history counts.
                            const int ply = int(k % 6);
                            MovePicker mp(pos, tableMove, d, &h.quiet, &h.shallow, &h.captures, h.followUps,
                                          counter, killers, ply);
                            std::vector<Move> got = drain(mp);
                            expect_exactly(got, want, std::string(fen) + " table " + std::to_string(tableMove));
                            // Only a legal table move has to come first; for the other probes the
                            // comparison above already covers all that is expected.
                            if (std::count(legal.begin(), legal.end(), tableMove)) {
                                ASSERT_FALSE(got.empty());
                                EXPECT_EQ(got[0], tableMove) << fen;
                            }
                        }
                    }
                }
        }
    }
}

// Gives each returned move the number of its stage and requires that the numbers never fall along
// the list.
TEST(MovePickerTest, StagesComeInOrder) {
    init_search_env();
    Histories h(0);
    // Zero histories: captures are ordered by victim only.
    for (const char* fen : {Fens[1], Fens[2], Fens[3], Fens[5], Fens[8]}) {
        TestPosition tp(fen);
        const Position& pos = tp.pos;
        // In check the picker goes through evasion stages instead, and the categories below would
        // not apply.
        ASSERT_FALSE(pos.checkers());
        std::set<Move> quiets = generated_legal<Quiets>(pos);
        std::vector<Move> quietList(quiets.begin(), quiets.end());
        // Indexes 1, 3 and 5 of a list made from a set are three different quiet moves, so none of
        // the refutations is dropped as a duplicate. The position needs at least six quiets.
        const Move killers[2] = {quietList[1], quietList[3]};
        const Move counter = quietList[5];
        MovePicker mp(pos, MoveNone, 6, &h.quiet, &h.shallow, &h.captures, h.followUps, counter, killers, 2);
        std::vector<Move> got = drain(mp);

        // 0 good capture, 1 refutation, 2 other quiet, 3 losing capture
        auto category = [&](Move m) {
            // With zero histories a capture scores 6 times its victim's value, and it counts as
            // good if the exchange loses no more than 69/1024 of that score. For a victim worth
            // 1000 the bound is -414000 / 1024 = -404.
            if (!quiets.count(m))
                return pos.see_ge(m, Value(-69 * 6 * PieceValue[Mg][pos.piece_on(to_sq(m))] / 1024)) ? 0 : 3;
            return m == killers[0] || m == killers[1] || m == counter ? 1 : 2;
        };
        for (size_t i = 1; i < got.size(); ++i)
            EXPECT_LE(category(got[i - 1]), category(got[i])) << fen << " at " << i;
        // The refutations keep their order: killer 1, killer 2, counter move.
        std::vector<Move> refutations;
        for (Move m : got)
            if (category(m) == 1)
                refutations.push_back(m);
        EXPECT_EQ(refutations, (std::vector<Move>{killers[0], killers[1], counter})) << fen;
    }
}

// The scores of the ordering rules, computed independently of the picker.
int quiet_score(const Position& pos, const Histories& h, Move m, Depth d, int ply) {
    const Piece pc = pos.moved_piece(m);
    const Square to = to_sq(m);
    // Follow-up tables 0, 1 and 3 count double and table 5 once; 2 and 4 are not read. With 100 in
    // the quiet history, 10, 20 and 30 in the doubled tables and 5 in the last, the sum is 100 +
    // 120 + 5 = 225.
    int v = h.quiet[pos.side_to_move()][from_to(m)] +
            2 * (h.followUp[0][pc][to] + h.followUp[1][pc][to] + h.followUp[3][pc][to]) + h.followUp[5][pc][to];
    // The weight is 0 below depth 3, grows by one every three plies of depth and stays at 4 from
    // depth 12. At depth 7 it is 2.
    if (ply < 4)
        v += std::min(4, d / 3) * h.shallow[ply][from_to(m)];
    return v;
}

// The victim's value weighs six times, and the history decides between captures that are close. A
// victim worth 1000 with a history of -500 scores 5500. For en passant the target square is empty,
// so the entries read are those of an empty square, not of a pawn.
int capture_score(const Position& pos, const Histories& h, Move m) {
    const Piece captured = pos.piece_on(to_sq(m));
    return 6 * PieceValue[Mg][captured] + h.captures[pos.moved_piece(m)][to_sq(m)][type_of(captured)];
}

// Rebuilds the expected order from quiet_score() and capture_score() and compares it with what the
// picker returns. The depths and plies chosen give the shallow history weights of 0, 1 and 2, and
// also leave it out at ply 5.
TEST(MovePickerTest, MovesComeInScoreOrder) {
    init_search_env();
    for (unsigned seed : {21u, 22u, 23u}) {
        Histories h(seed);
        for (const char* fen : {Fens[0], Fens[1], Fens[2], Fens[3], Fens[5], Fens[8]})
            for (Depth d : {1, 2, 3, 7})
                for (int ply : {0, 3, 5}) {
                    TestPosition tp(fen);
                    const Position& pos = tp.pos;
                    const std::set<Move> quiets = generated_legal<Quiets>(pos);
                    // Without killers, counter move or table move no quiet is taken out early, so
                    // all of them come from the one sorted stage.
                    const Move killers[2] = {MoveNone, MoveNone};
                    MovePicker mp(pos, MoveNone, d, &h.quiet, &h.shallow, &h.captures, h.followUps, MoveNone,
                                  killers, ply);
                    std::vector<Move> got = drain(mp);

                    // Good captures best first, then the quiets: those scoring at
                    // least -3000 x depth sorted (ties in generation order), then the rest.
                    std::vector<Move> goodCaptures, quietPart;
                    for (Move m : got)
                        (quiets.count(m) ? quietPart : goodCaptures).push_back(m);
                    // Index of the first quiet in the full list. The captures before it are the
                    // good ones; losing captures come after the quiets and are not part of this
                    // order check. With no quiets at all, the whole list is compared.
                    const size_t firstQuiet =
                        quietPart.empty() ? got.size() : size_t(std::find(got.begin(), got.end(), quietPart[0]) - got.begin());
                    for (size_t i = 1; i < firstQuiet; ++i)
                        EXPECT_GE(capture_score(pos, h, got[i - 1]), capture_score(pos, h, got[i])) << fen;

                    // At depth 2 the limit is -6000: a quiet scoring -6000 must be in its sorted
                    // place, one scoring -6001 may come anywhere after the sorted part.
                    const int limit = -3000 * d;
                    std::vector<std::pair<int, Move>> expected;
                    ExtMove list[MaxMoves];
                    // Generated again into an array, because the set of quiets above has lost the
                    // generation order that settles ties.
                    ExtMove* end = generate<Quiets>(pos, list);
                    for (ExtMove* m = list; m < end; ++m)
                        if (pos.legal(m->move) && quiet_score(pos, h, m->move, d, ply) >= limit)
                            expected.emplace_back(quiet_score(pos, h, m->move, d, ply), m->move);
                    // The sort must be stable: quiets with equal scores have to keep their
                    // generation order, or the comparison by position would fail on ties.
                    std::stable_sort(expected.begin(), expected.end(),
                                     [](const auto& a, const auto& b) { return a.first > b.first; });
                    // quietPart also holds the quiets below the limit, so it may be longer. This
                    // check is fatal because the loop below indexes it by the size of expected.
                    ASSERT_GE(quietPart.size(), expected.size());
                    for (size_t i = 0; i < expected.size(); ++i)
                        EXPECT_EQ(quietPart[i], expected[i].second) << fen << " depth " << d << " at " << i;
                }
    }
}

// Uses the quiescence form of the constructor, with NoSquare as there is no recapture square to
// favour.
TEST(MovePickerTest, QuietChecksFollowTheCapturesAtDepthZero) {
    init_search_env();
    Histories h(4);
    for (const char* fen : {Fens[1], Fens[2], Fens[5], Fens[8]}) {
        TestPosition tp(fen);
        const Position& pos = tp.pos;
        // With no table move given, a returned move that is not in this set is taken to be a
        // capture.
        const std::set<Move> checks = generated_legal<QuietChecks>(pos);
        MovePicker mp(pos, MoveNone, 0, &h.quiet, &h.captures, h.followUps, NoSquare);
        std::vector<Move> got = drain(mp);
        bool checkSeen = false;
        for (Move m : got) {
            if (checks.count(m))
                checkSeen = true;
            else
                EXPECT_FALSE(checkSeen) << fen << ": capture after a quiet check";
        }
        // Covers both directions: checks must appear if the position has some, and must not if it
        // has none.
        EXPECT_EQ(checkSeen, !checks.empty()) << fen;
    }
}

// A capture given as a killer must not come out with the refutations, since it would then come
// either too early or twice.
TEST(MovePickerTest, CaptureKillerComesFromTheCaptureStage) {
    init_search_env();
    Histories h(0);
    TestPosition tp(Fens[1]);
    const Position& pos = tp.pos;
    std::set<Move> captures = generated_legal<Captures>(pos);
    ASSERT_GE(captures.size(), 2u);
    const Move capture = *captures.begin();
    std::set<Move> quiets = generated_legal<Quiets>(pos);
    const Move quiet = *quiets.begin();
    // One killer of each kind: the quiet one marks where the refutations start, the capture is the
    // one that must be ignored there.
    const Move killers[2] = {capture, quiet};
    MovePicker mp(pos, MoveNone, 5, &h.quiet, &h.shallow, &h.captures, h.followUps, MoveNone, killers, 0);
    std::vector<Move> got = drain(mp);
    // The quiet killer follows the last good capture; the capture killer is
    // returned exactly once, among the captures.
    const size_t quietAt = size_t(std::find(got.begin(), got.end(), quiet) - got.begin());
    const size_t captureAt = size_t(std::find(got.begin(), got.end(), capture) - got.begin());
    // A move that is not found makes std::find return end(), which turns into got.size() and fails
    // here.
    ASSERT_LT(quietAt, got.size());
    ASSERT_LT(captureAt, got.size());
    EXPECT_EQ(std::count(got.begin(), got.end(), capture), 1);
    // Everything before the quiet killer is a capture.
    for (size_t i = 0; i < quietAt; ++i)
        EXPECT_TRUE(captures.count(got[i])) << i;
}

// Passing true to next_move() drops the ordinary quiets but not the table move or the refutations.
// The flag may change between calls on the same picker, as the second half shows.
TEST(MovePickerTest, NoQuietsSkipsToTheLosingCaptures) {
    init_search_env();
    Histories h(3);
    for (const char* fen : {Fens[1], Fens[2], Fens[3], Fens[5], Fens[8]}) {
        TestPosition tp(fen);
        const Position& pos = tp.pos;
        std::set<Move> captures = generated_legal<Captures>(pos);
        std::set<Move> quiets = generated_legal<Quiets>(pos);
        // Indexes 0, 2, 4 and 6 are used below for two killers, the counter move and the table
        // move, so they all differ. The position needs at least seven quiets.
        std::vector<Move> quietList(quiets.begin(), quiets.end());
        const Move killers[2] = {quietList[0], quietList[2]};
        const Move counter = quietList[4];

        // Skipped from the start: captures and the refutations only.
        MovePicker mp(pos, quietList[6], 7, &h.quiet, &h.shallow, &h.captures, h.followUps, counter, killers, 1);
        std::set<Move> want = captures;
        want.insert({quietList[6], killers[0], killers[1], counter});
        expect_exactly(drain(mp, true), want, fen);

        // Switched on after the refutations: only losing captures follow.
        MovePicker mp2(pos, MoveNone, 7, &h.quiet, &h.shallow, &h.captures, h.followUps, counter, killers, 1);
        std::vector<Move> before;
        // Stops right after the counter move, the last refutation, when the picker is about to
        // turn to the other quiets.
        for (Move m; (m = mp2.next_move(false)) != MoveNone;) {
            before.push_back(m);
            if (m == counter)
                break;
        }
        ASSERT_EQ(before.back(), counter);
        std::vector<Move> after = drain(mp2, true);
        for (Move m : after)
            EXPECT_TRUE(captures.count(m) && !std::count(before.begin(), before.end(), m)) << fen;
        // Taken together, the two parts must still hold every legal capture, so skipping the
        // quiets loses none of the losing ones.
        std::set<Move> all(before.begin(), before.end());
        all.insert(after.begin(), after.end());
        std::set<Move> wantAll = captures;
        wantAll.insert({killers[0], killers[1], counter});
        EXPECT_EQ(all, wantAll) << fen;
    }
}

// In check, this form of the constructor returns all legal moves, even though the depth here is 3
// and there is no recapture square.
TEST(MovePickerTest, EvasionsPutCapturesFirst) {
    init_search_env();
    Histories h(5);
    for (const char* fen : {Fens[9], Fens[10], Fens[11], Fens[14]}) {
        TestPosition tp(fen);
        const Position& pos = tp.pos;
        ASSERT_TRUE(pos.checkers());
        MovePicker mp(pos, MoveNone, 3, &h.quiet, &h.captures, h.followUps, NoSquare);
        std::vector<Move> got = drain(mp);
        bool quietSeen = false;
        for (Move m : got) {
            if (!pos.capture(m))
                quietSeen = true;
            else
                EXPECT_FALSE(quietSeen) << fen << ": capture after a quiet evasion";
        }
        std::vector<Move> legal = legal_moves(pos);
        expect_exactly(got, std::set<Move>(legal.begin(), legal.end()), fen);

        // Best first by the evasion score.
        auto score = [&](Move m) {
            const Piece pc = pos.moved_piece(m);
            return pos.capture(m) ? PieceValue[Mg][pos.piece_on(to_sq(m))] - int(type_of(pc))
                                  : h.quiet[pos.side_to_move()][from_to(m)] + h.followUp[0][pc][to_sq(m)] - (1 << 28);
        };
        for (size_t i = 1; i < got.size(); ++i)
            EXPECT_GE(score(got[i - 1]), score(got[i])) << fen;
    }
}

// Works out the expected set from depth, recapture square and table move. Only membership is
// compared here; the order has its own tests.
TEST(MovePickerTest, QuiescenceReturnsCapturesAndChecksByDepth) {
    init_search_env();
    for (unsigned seed : {0u, 7u}) {
        Histories h(seed);
        for (const char* fen : Fens) {
            TestPosition tp(fen);
            const Position& pos = tp.pos;
            std::vector<Move> legal = legal_moves(pos);
            // Left empty in check, where these generators do not apply and all legal moves are
            // expected instead.
            std::set<Move> captures = pos.checkers() ? std::set<Move>() : generated_legal<Captures>(pos);
            std::set<Move> checks = pos.checkers() ? std::set<Move>() : generated_legal<QuietChecks>(pos);
            // A recapture square that some capture uses, if any.
            const Square recapture = captures.empty() ? SqE4 : to_sq(*captures.rbegin());

            for (Move tableMove : probe_moves(pos))
                for (Depth d : {0, -1, -4, -5, -9}) {
                    // The depths lie around the limits: 0 adds quiet checks, -1 and -4 allow all
                    // captures, -5 and -9 only those that land on the recapture square.
                    MovePicker mp(pos, tableMove, d, &h.quiet, &h.captures, h.followUps, recapture);
                    std::vector<Move> got = drain(mp);
                    std::set<Move> want;
                    const bool tableLegal = std::count(legal.begin(), legal.end(), tableMove) > 0;
                    if (pos.checkers()) {
                        want.insert(legal.begin(), legal.end());
                    } else {
                        for (Move m : captures)
                            if (d > -5 || to_sq(m) == recapture)
                                want.insert(m);
                        if (d == 0)
                            want.insert(checks.begin(), checks.end());
                        // A legal table move is expected even if it is quiet and gives no check.
                        // At depth -1 any target will do; at -5 it must go to the recapture
                        // square.
                        if (tableLegal && (d > -5 || to_sq(tableMove) == recapture))
                            want.insert(tableMove);
                    }
                    expect_exactly(got, want, std::string(fen) + " depth " + std::to_string(d));
                }
        }
    }
}

// Only captures whose exchange reaches the bound may come out. The bound is never below 126 for
// generated captures, while the table move is held to the given threshold alone.
TEST(MovePickerTest, ProbCutKeepsCapturesAboveItsThreshold) {
    init_search_env();
    Histories h(11);
    for (const char* fen : Fens) {
        TestPosition tp(fen);
        const Position& pos = tp.pos;
        // This form is tried only out of check, where Captures can be generated.
        if (pos.checkers())
            continue;
        std::set<Move> captures = generated_legal<Captures>(pos);
        std::vector<Move> legal = legal_moves(pos);
        // The values lie on both sides of 126, and on it, so that the lower bound matters in some
        // cases and not in others.
        for (Value threshold : {-900, -126, 0, 100, 126, 300, 900})
            for (Move tableMove : probe_moves(pos)) {
                MovePicker mp(pos, tableMove, threshold, &h.captures);
                std::vector<Move> got = drain(mp);
                std::set<Move> want;
                // For threshold 0 a capture needs an exchange of at least 126, for 300 it needs
                // 300. The table move is left out because it is judged separately.
                for (Move m : captures)
                    if (m != tableMove && pos.see_ge(m, std::max(threshold, Value(126))))
                        want.insert(m);
                // The table move is tested against the threshold itself.
                const bool tableTaken = std::count(legal.begin(), legal.end(), tableMove) && pos.capture(tableMove) &&
                                        pos.see_ge(tableMove, threshold);
                if (tableTaken)
                    want.insert(tableMove);
                expect_exactly(got, want, std::string(fen) + " threshold " + std::to_string(threshold));
                if (tableTaken) {
                    EXPECT_EQ(got[0], tableMove);
                }
            }
    }
}

// Reads stage_number() before any call to next_move(), so it tests the choice made by the
// constructor alone.
TEST(MovePickerTest, StartStageDependsOnTheTableMove) {
    init_search_env();
    Histories h(0);
    const Move killers[2] = {MoveNone, MoveNone};
    TestPosition quiet(Fens[1]);
    TestPosition check(Fens[9]);
    const Move garbage = make_move(SqA1, SqH8);
    // The first legal move here has to be a quiet one: the capture search below is expected to
    // turn it down and start by generating.
    const Move e2 = legal_moves(quiet.pos)[0];

    MovePicker a(quiet.pos, garbage, 5, &h.quiet, &h.shallow, &h.captures, h.followUps, MoveNone, killers, 0);
    EXPECT_EQ(a.stage_number(), MovePicker::StageCapturesGen);
    MovePicker b(quiet.pos, e2, 5, &h.quiet, &h.shallow, &h.captures, h.followUps, MoveNone, killers, 0);
    EXPECT_EQ(b.stage_number(), MovePicker::StageMainTable);
    MovePicker c(check.pos, garbage, 5, &h.quiet, &h.shallow, &h.captures, h.followUps, MoveNone, killers, 0);
    EXPECT_EQ(c.stage_number(), MovePicker::StageEvasionsGen);
    // At depth -5 a table move counts only on the recapture square, and NoSquare matches none. One
    // ply higher, at -4, the same move is accepted.
    MovePicker d(quiet.pos, e2, -5, &h.quiet, &h.captures, h.followUps, NoSquare);
    EXPECT_EQ(d.stage_number(), MovePicker::StageQuiescenceGen);
    MovePicker e(quiet.pos, e2, -4, &h.quiet, &h.captures, h.followUps, NoSquare);
    EXPECT_EQ(e.stage_number(), MovePicker::StageQuiescenceTable);
    MovePicker f(quiet.pos, e2, 100, &h.captures);  // not a capture
    EXPECT_EQ(f.stage_number(), MovePicker::StageCutGen);

    // The pinned knight's move is pseudo-legal, so the table stage runs, but
    // the move is never returned.
    TestPosition pinned(Fens[6]);
    const Move pinnedMove = make_move(SqE2, SqC3);
    ASSERT_TRUE(pinned.pos.pseudo_legal(pinnedMove));
    ASSERT_FALSE(pinned.pos.legal(pinnedMove));
    // The pinned move is passed as the counter move too, so the refutation stage must also reject
    // it.
    MovePicker g(pinned.pos, pinnedMove, 3, &h.quiet, &h.shallow, &h.captures, h.followUps, pinnedMove, killers, 0);
    EXPECT_EQ(g.stage_number(), MovePicker::StageMainTable);
    std::vector<Move> got = drain(g);
    EXPECT_EQ(std::count(got.begin(), got.end(), pinnedMove), 0);
}

// Each << adds the bonus less old value times the bonus's size / 13365, so an entry moves ever
// more slowly as it nears the bound. No board tables are needed, so init_search_env() is not
// called.
TEST(StatsTest, BonusSaturatesAtTheBound) {
    auto table = std::make_unique<QuietHistory>();
    table->fill(0);
    auto& e = (*table)[White][123];
    e << 4000;
    EXPECT_EQ(int(e), 4000);
    // 4000 + 4000 - 4000 * 4000 / 13365 = 8000 - 1197
    e << 4000;
    EXPECT_EQ(int(e), 6803);
    // At 13365 the correction for a bonus of 4489 is 13365 * 4489 / 13365 = 4489, as much as the
    // bonus itself, so the entry cannot climb past it.
    for (int i = 0; i < 200; ++i)
        e << 4489;
    EXPECT_LE(int(e), 13365);
    EXPECT_GT(int(e), 13000);
    // Division truncates toward zero for negative products.
    auto& n = (*table)[Black][7];
    n << -1000;
    n << -1000;  // -2000 + 1000 * 1000 / 13365 (= 74)
    EXPECT_EQ(int(n), -1926);
    n << 29;  // -1926 + 29 - (-1926 * 29) / 13365 = -1897 + 4
    EXPECT_EQ(int(n), -1893);
    // The entry next to the updated one must be untouched.
    EXPECT_EQ(int((*table)[White][124]), 0);
}

}  // namespace
