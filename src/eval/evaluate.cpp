// The classical evaluation: attack maps, piece terms, king safety, passed
// pawns, threats and space, blended between middlegame and endgame.
#include "eval/evaluate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "board/bitboard.h"
#include "board/position.h"
#include "eval/material.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/pawns.h"
#include "eval/thread_state.h"

namespace Trace {

// Scores a chess position from weighted terms and can print a breakdown by term. evaluate() uses
// the network or builds an Evaluation and calls value(), which probes the material and pawn
// entries and sums cheap terms. If that sum is not lopsided, initialize() seeds the attack maps
// for both colours, pieces() fills them, and king(), passed(), threats() and space() read them, so
// that order must hold. Terms are summed as White minus Black until winnable() blends them into
// one value, which value() then turns to the side to move. trace() runs the same code with Tracing
// on, and the terms land in this table.
Score scores[TermNb][ColorNb];

static void add(int term, Color c, Score s) { scores[term][c] = s; }

// For terms without a split by colour the whole score goes in the White slot and Black stays zero,
// so White minus Black in the printed total still gives the full amount.
static void add(int term, Score w, Score b = ScoreZero) {
    scores[term][White] = w;
    scores[term][Black] = b;
}

// Found by argument-dependent lookup from Eval::trace, so these live in
// Trace itself rather than in an unnamed namespace.
static std::ostream& operator<<(std::ostream& os, Score s) {
    os << std::setw(5) << mg_value(s) / double(PawnValueEg) << " " << std::setw(5) << eg_value(s) / double(PawnValueEg);
    return os;
}

static std::ostream& operator<<(std::ostream& os, Term t) {
    // These four terms are stored as one combined score, or have no meaningful value per side, so
    // dashes fill the side columns and just the difference is printed.
    if (t == MaterialTerm || t == ImbalanceTerm || t == WinnableTerm || t == TotalTerm)
        os << " ----  ----" << " | " << " ----  ----";
    else
        os << scores[t][White] << " | " << scores[t][Black];

    os << " | " << scores[t][White] - scores[t][Black] << "\n";
    return os;
}

}  // namespace Trace

namespace {

constexpr Score S(int mg, int eg) { return make_score(mg, eg); }

// Lazy-evaluation margins, in units of the averaged mg/eg score
constexpr Value LazyThreshold1 = 1400;
// Tested after the piece, king and passed pawn terms are in, to decide whether threats and space
// are still worth computing.
constexpr Value LazyThreshold2 = 1300;
// Compared with the non-pawn material of both sides together; below it space() returns zero.
constexpr Value SpaceThreshold = 12222;

// Attack weight of each piece type on the enemy king zone
constexpr int ZoneAttackWeight[PieceTypeNb] = {0, 0, 81, 52, 44, 10};

// King danger of a safe check, by checking piece and [one square, several]
constexpr int SafeCheck[PieceTypeNb][2] = {{}, {}, {803, 1292}, {639, 974}, {1087, 1878}, {759, 1132}};

// clang-format off
constexpr Score MobilityBonus[4][32] = {
    { S(-62,-79), S(-53,-57), S(-12,-31), S( -3,-17), S(  3,  7), S( 12, 13),   // Knight
      S( 21, 16), S( 28, 21), S( 37, 26) },
    { S(-47,-59), S(-20,-25), S( 14, -8), S( 29, 12), S( 39, 21), S( 53, 40),   // Bishop
      S( 53, 56), S( 60, 58), S( 62, 65), S( 69, 72), S( 78, 78), S( 83, 87),
      S( 91, 88), S( 96, 98) },
    { S(-60,-82), S(-24,-15), S(  0, 17), S(  3, 43), S(  4, 72), S( 14,100),   // Rook
      S( 20,102), S( 30,122), S( 41,133), S( 41,139), S( 41,153), S( 45,160),
      S( 57,165), S( 58,170), S( 67,175) },
    { S(-29,-49), S(-16,-29), S( -8, -8), S( -8, 17), S( 18, 39), S( 25, 54),   // Queen
      S( 23, 59), S( 37, 73), S( 41, 76), S( 54, 95), S( 65, 95), S( 68,101),
      S( 69,124), S( 70,128), S( 70,132), S( 70,133), S( 71,136), S( 72,140),
      S( 74,147), S( 76,149), S( 90,153), S(104,169), S(105,171), S(106,171),
      S(112,178), S(114,185), S(114,187), S(119,221) }
};
// clang-format on

constexpr Score BishopPawns[4] = {S(3, 8), S(3, 9), S(2, 8), S(3, 8)};

// [0] no own pawn but enemy pawns on the file, [1] no pawns at all
constexpr Score RookOnOpenFile[2] = {S(19, 6), S(47, 26)};

// Indexed by rank as seen from the pawn's own side. The first and last entries are zero because no
// pawn stands there.
constexpr Score PassedRank[RankNb] = {S(0, 0),    S(7, 27),    S(16, 32),   S(17, 40),
                                      S(64, 71), S(170, 174), S(278, 262), S(0, 0)};

// Indexed by the type of the piece under attack, not the attacker. The king slot is zero.
constexpr Score ThreatByMinor[PieceTypeNb] = {S(0, 0),   S(5, 32),   S(55, 41), S(77, 56),
                                              S(89, 119), S(79, 162), S(0, 0)};

constexpr Score ThreatByRook[PieceTypeNb] = {S(0, 0), S(3, 44), S(37, 68), S(42, 60), S(0, 39), S(58, 43), S(0, 0)};

// Files that count as the king's flank, by king file. On the a and h files the inner file is cut
// away, which leaves three files instead of four.
constexpr Bitboard KingFlank[FileNb] = {
    QueenSideBB ^ FileDBB, QueenSideBB, QueenSideBB, CenterFilesBB, CenterFilesBB, KingSideBB, KingSideBB, KingSideBB ^ FileEBB};

constexpr Score KnightOutpostBonus = S(57, 38);
constexpr Score BishopOutpostBonus = S(31, 24);
constexpr Score ReachableOutpostBonus = S(31, 22);
constexpr Score FlankOutpostBonus = S(1, 10);
constexpr Score ShieldedMinorBonus = S(18, 3);
// Cost for each step between the minor and its own king: [0] knight, [1] bishop.
constexpr Score KingDistancePenalty[2] = {S(8, 9), S(6, 9)};
constexpr Score BishopRingBonus = S(24, 0);
constexpr Score RookRingBonus = S(16, 0);
constexpr Score LongDiagonalBonus = S(45, 0);
constexpr Score BishopXRayPenalty = S(4, 5);
constexpr Score CorneredBishopPenalty = S(50, 50);
constexpr Score ClosedFileRookPenalty = S(10, 5);
constexpr Score TrappedRookPenalty = S(55, 13);
constexpr Score PinnedQueenPenalty = S(56, 15);
constexpr Score PawnlessFlankPenalty = S(17, 95);
constexpr Score FlankAttackPenalty = S(8, 0);
constexpr Score PassedEdgePenalty = S(11, 8);
constexpr Score KingThreatBonus = S(24, 89);
constexpr Score HangingBonus = S(69, 36);
constexpr Score QueenGuardBonus = S(14, 0);
constexpr Score RestrictionBonus = S(7, 7);
constexpr Score SafePawnThreatBonus = S(173, 94);
constexpr Score PawnPushThreatBonus = S(48, 39);
constexpr Score KnightQueenThreatBonus = S(16, 11);
constexpr Score SliderQueenThreatBonus = S(60, 18);

// One evaluation call: the attack maps and king-attack counters the terms
// share. Tracing records every term into Trace::scores.
template <bool Tracing>
class Evaluation {
  public:
    // Keeps a reference, so the position must outlive this object and stay unchanged while value()
    // runs.
    explicit Evaluation(const Position& p) : pos(p) {}
    Evaluation& operator=(const Evaluation&) = delete;

    // Meant to run once per object: mobility is accumulated from zero, and a second call would add
    // to the first result.
    Value value();

  private:
    template <Color Us>
    void initialize();
    template <Color Us, PieceType Pt>
    Score pieces();
    template <Color Us>
    Score king() const;
    template <Color Us>
    Score threats() const;
    template <Color Us>
    Score passed() const;
    template <Color Us>
    Score space() const;
    Value winnable(Score score) const;

    // True when the average of the middlegame and endgame parts exceeds the threshold, which
    // widens with the material left. With 6400 of non-pawn material, the margin for 1400 is 1400 +
    // 100 = 1500; a score of (1800, 1200) averages exactly 1500 and is not skipped.
    bool lazy_skip(Score score, Value threshold) const {
        return std::abs(mg_value(score) + eg_value(score)) / 2 > threshold + pos.non_pawn_material() / 64;
    }

    const Position& pos;
    // Both entries are null until value() probes them. pe stays null when a specialised endgame
    // function answers first.
    Material::Entry* me = nullptr;
    Pawns::Entry* pe = nullptr;

    // Set by initialize(), then read by pieces() and by the queen threats in threats().
    Bitboard mobilitySquares[ColorNb];
    // Zeroed here and not in initialize(), because tracing reads it even when the lazy exit
    // skipped all piece terms.
    Score mobility[ColorNb] = {ScoreZero, ScoreZero};

    // [colour][piece type], slot AllPieces for every piece of the colour
    Bitboard attackMap[ColorNb][PieceTypeNb];
    // Squares attacked at least twice by one colour, counting pawns and the king as well as
    // pieces.
    Bitboard doubleAttackMap[ColorNb];

    // Indexed by the colour of the king being attacked, while the three counters below are indexed
    // by the attacking colour. The danger to our king therefore combines kingZone[Us] with
    // zoneAttackers[Them].
    Bitboard kingZone[ColorNb];
    int zoneAttackers[ColorNb];
    int zoneAttackWeight[ColorNb];
    // Sum over the pieces that reach the king zone of how many squares next to the enemy king each
    // one hits, so a square hit by two pieces counts twice.
    int kingAdjacentAttacks[ColorNb];
};

// Seeds the maps of one colour with king and pawn attacks, builds its king zone and resets the
// opponent's attack counters. It must run for both colours before any pieces() call, since
// pieces() reads the enemy king's zone and attacks.
template <bool Tracing>
template <Color Us>
void Evaluation<Tracing>::initialize() {
    constexpr Color Them = ~Us;
    constexpr Direction Down = pawn_push(Them);
    constexpr Bitboard LowRanks = Us == White ? Rank2BB | Rank3BB : Rank7BB | Rank6BB;

    const Square ksq = pos.square<King>(Us);
    const Bitboard doublePawnAttacks = pawn_double_attacks_bb<Us>(pos.pieces(Us, Pawn));

    // Pawns that cannot move or have not moved yet take squares away from
    // our own pieces instead of giving them room
    const Bitboard blockedOrLow = pos.pieces(Us, Pawn) & (shift<Down>(pos.pieces()) | LowRanks);

    // Also closed to mobility are our king and queen, our own pieces shielding the king, and
    // squares hit by enemy pawns. The enemy pawn attacks come from pe because attackMap[Them] is
    // not filled yet when White is initialised first.
    mobilitySquares[Us] = ~(blockedOrLow | pos.pieces(Us, King, Queen) | (pos.king_blockers(Us) & pos.pieces(Us)) |
                            pe->pawn_attacks(Them));

    attackMap[Us][King] = attacks_bb<King>(ksq);
    attackMap[Us][Pawn] = pe->pawn_attacks(Us);
    attackMap[Us][AllPieces] = attackMap[Us][King] | attackMap[Us][Pawn];
    // A square counts as doubly attacked here if two pawns hit it, or if one pawn and the king do.
    doubleAttackMap[Us] = doublePawnAttacks | (attackMap[Us][King] & attackMap[Us][Pawn]);

    // Clamping the centre to files b to g and ranks 2 to 7 keeps the zone a full 3x3 block. A king
    // on a1 uses b2 as centre, so the zone is a1 to c3.
    const Square s = make_square(std::clamp(file_of(ksq), FileB, FileG), std::clamp(rank_of(ksq), Rank2, Rank7));
    kingZone[Us] = attacks_bb<King>(s) | s;

    // The count starts with the zone squares enemy pawns attack, not with the number of pawns. It
    // is taken before the doubly guarded squares are removed below, so those still count here.
    zoneAttackers[Them] = popcount(kingZone[Us] & pe->pawn_attacks(Them));
    zoneAttackWeight[Them] = kingAdjacentAttacks[Them] = 0;

    // Squares our pawns hold twice are not a way in
    kingZone[Us] &= ~doublePawnAttacks;
}

// Scores all pieces of one type for one colour and, as a side effect, adds their attacks to the
// maps, the zone counters and the mobility sum that king(), passed(), threats() and space() depend
// on. Pt is a template argument, so the type tests are settled at compile time.
template <bool Tracing>
template <Color Us, PieceType Pt>
Score Evaluation<Tracing>::pieces() {
    constexpr Color Them = ~Us;
    constexpr Direction Down = pawn_push(Them);
    constexpr Bitboard OutpostRanks = Us == White ? Rank4BB | Rank5BB | Rank6BB : Rank5BB | Rank4BB | Rank3BB;

    const Square ksq = pos.square<King>(Us);
    Score score = ScoreZero;

    attackMap[Us][Pt] = 0;

    for (Bitboard bb = pos.pieces(Us, Pt); bb;) {
        const Square s = pop_lsb(&bb);

        // Sliders see through pieces that move the same way behind them
        Bitboard b = Pt == Bishop ? attacks_bb<Bishop>(s, pos.pieces() ^ pos.pieces(Queen))
                     : Pt == Rook ? attacks_bb<Rook>(s, pos.pieces() ^ pos.pieces(Queen) ^ pos.pieces(Us, Rook))
                                  : attacks_bb<Pt>(s, pos.pieces());

        // A piece shielding our king keeps just the squares on the line through the king. A knight
        // has no move along such a line, so it ends up with an empty attack set and the lowest
        // mobility entry.
        if (pos.king_blockers(Us) & s) b &= line_bb(ksq, s);

        // This must come before b is merged into AllPieces; otherwise every square of b would look
        // doubly attacked by this one piece.
        doubleAttackMap[Us] |= attackMap[Us][AllPieces] & b;
        attackMap[Us][Pt] |= b;
        attackMap[Us][AllPieces] |= b;

        // A piece that hits the zone feeds the danger counters used by king(). The smaller ring
        // bonuses below go to rooks and bishops that merely point at the zone: a rook on one of
        // its files, or a bishop whose line is closed by other pieces but not by pawns.
        if (b & kingZone[Them]) {
            zoneAttackers[Us]++;
            zoneAttackWeight[Us] += ZoneAttackWeight[Pt];
            kingAdjacentAttacks[Us] += popcount(b & attackMap[Them][King]);
        } else if (Pt == Rook && (file_bb(s) & kingZone[Them]))
            score += RookRingBonus;
        else if (Pt == Bishop && (attacks_bb<Bishop>(s, pos.pieces(Pawn)) & kingZone[Them]))
            score += BishopRingBonus;

        // The count includes squares holding enemy pieces, since captures are moves too. It is the
        // direct index into the bonus row: a knight with 4 squares gets S(3, 7).
        const int mob = popcount(b & mobilitySquares[Us]);
        mobility[Us] += MobilityBonus[Pt - Knight][mob];

        if (Pt == Bishop || Pt == Knight) {
            // An outpost square lies on the listed ranks, outside the enemy pawns' attack span,
            // and is either guarded by our pawn or has a pawn of either colour directly in front
            // of it.
            const Bitboard outposts =
                OutpostRanks & (attackMap[Us][Pawn] | shift<Down>(pos.pieces(Pawn))) & ~pe->pawn_attacks_span(Them);
            const Bitboard targets = pos.pieces(Them) & ~pos.pieces(Pawn);
            const Bitboard flank = (QueenSideBB & s) ? QueenSideBB : KingSideBB;

            // A knight on a wing outpost that attacks no enemy piece, with at most one such piece
            // on that flank, has little to do there. It gets S(1, 10) per pawn on the flank
            // instead of the full bonus: 5 pawns give S(5, 50). This test must precede the general
            // outpost case, which would also match.
            if (Pt == Knight && (outposts & s & ~CenterFilesBB) && !(b & targets) && !more_than_one(targets & flank))
                score += FlankOutpostBonus * popcount(pos.pieces(Pawn) & flank);
            else if (outposts & s)
                score += Pt == Knight ? KnightOutpostBonus : BishopOutpostBonus;
            else if (Pt == Knight && (b & outposts & ~pos.pieces(Us)))
                score += ReachableOutpostBonus;

            // Shifting the pawns back one step marks the squares right behind them, so a pawn of
            // either colour in front of the minor counts as a shield.
            if (shift<Down>(pos.pieces(Pawn)) & s) score += ShieldedMinorBonus;

            score -= KingDistancePenalty[Pt == Bishop] * distance(ksq, s);

            if (Pt == Bishop) {
                const Bitboard ourPawns = pos.pieces(Us, Pawn);
                const Bitboard sameColor = (DarkSquares & s) ? DarkSquares : ~DarkSquares;
                const Bitboard blocked = ourPawns & shift<Down>(pos.pieces());

                // The file weight is multiplied by our pawns on the bishop's square colour, then
                // by a factor made of 1 if no own pawn guards the bishop plus the number of our
                // blocked centre pawns. On the e file with 4 such pawns, no guard and 2 blocked
                // pawns this is S(3, 8) * 4 * 3 = S(36, 96). A guarded bishop with no blocked
                // centre pawns pays nothing.
                score -= BishopPawns[edge_distance(file_of(s))] * popcount(ourPawns & sameColor) *
                         (!(attackMap[Us][Pawn] & s) + popcount(blocked & CenterFilesBB));

                // Uses the attacks on an empty board, so enemy pawns on the bishop's diagonals
                // count even behind other pieces.
                score -= BishopXRayPenalty * popcount(attacks_bb<Bishop>(s) & pos.pieces(Them, Pawn));

                // Just pawns block the view here; the bishop must see at least two centre squares
                // along its diagonals.
                if (more_than_one(attacks_bb<Bishop>(s, pos.pieces(Pawn)) & CenterBB)) score += LongDiagonalBonus;

                // A bishop in the corner behind its own pawn has no way out
                if (pos.is_chess960() && (s == relative_square(Us, SqA1) || s == relative_square(Us, SqH1))) {
                    // The one diagonal step out of the corner: from a1 to b2, from h1 to g2. For a
                    // white bishop on a1 behind a pawn on b2, the penalty is fourfold if b3 is
                    // occupied, S(200, 200), double if our pawn stands on c3, and single
                    // otherwise.
                    const Direction d = pawn_push(Us) + (file_of(s) == FileA ? East : West);
                    if (pos.piece_on(s + d) == make_piece(Us, Pawn))
                        score -= CorneredBishopPenalty * (!pos.is_empty(s + d + pawn_push(Us))       ? 4
                                                          : pos.piece_on(s + d + d) == make_piece(Us, Pawn) ? 2
                                                                                                             : 1);
                }
            }
        }

        if (Pt == Rook) {
            const Bitboard ourFilePawns = pos.pieces(Us, Pawn) & file_bb(s);

            if (ourFilePawns) {
                // One blocked own pawn anywhere on the file is enough, and the penalty is given
                // once.
                if (ourFilePawns & shift<Down>(pos.pieces())) score -= ClosedFileRookPenalty;

                // A rook shut in by its own uncastled king
                if (mob <= 3) {
                    const File kf = file_of(ksq);
                    // True when the rook stands between the king and the nearer edge: with the
                    // king on f1 a rook on h1 matches, and one on a1 does not. Without any
                    // castling right left the penalty doubles to S(110, 26).
                    if ((kf < FileE) == (file_of(s) < kf))
                        score -= TrappedRookPenalty * (1 + !pos.can_castle(Us & AnyCastling));
                }
            } else
                score += RookOnOpenFile[!(pos.pieces(Them, Pawn) & file_bb(s))];
        }

        // A rook or bishop with a single piece between it and the queen, of
        // either colour: the queen is pinned or can be hit by a discovery. A
        // second slider of the same kind in front counts as that piece, so
        // batteries aimed at the queen are caught too.
        if (Pt == Queen) {
            // Lines are taken on an empty board, so this collects enemy rooks and bishops aligned
            // with the queen whatever stands between them.
            Bitboard snipers = (attacks_bb<Rook>(s) & pos.pieces(Them, Rook)) |
                               (attacks_bb<Bishop>(s) & pos.pieces(Them, Bishop));
            while (snipers) {
                const Bitboard between = between_bb(s, pop_lsb(&snipers)) & pos.pieces();
                if (between && !more_than_one(between)) {
                    score -= PinnedQueenPenalty;
                    // One such slider is enough; the penalty applies at most once per queen.
                    break;
                }
            }
        }
    }

    if (Tracing) Trace::add(Pt, Us, score);

    return score;
}

// Adds up danger points for the attack on our king and converts them into a penalty on top of the
// pawn entry's shelter score. It needs the finished attack maps, zone counters and mobility of
// both colours, so all pieces() calls must come first.
template <bool Tracing>
template <Color Us>
Score Evaluation<Tracing>::king() const {
    constexpr Color Them = ~Us;
    constexpr Bitboard Camp =
        Us == White ? AllSquares ^ Rank6BB ^ Rank7BB ^ Rank8BB : AllSquares ^ Rank1BB ^ Rank2BB ^ Rank3BB;

    const Square ksq = pos.square<King>(Us);
    // Collected as a set of squares, so a square that serves two kinds of checking piece counts
    // once in the danger sum.
    Bitboard unsafeChecks = 0;
    int kingDanger = 0;

    Score score = pe->king_safety<Us>(pos);

    // Attacked by them, defended at most once and only by our king or queen
    const Bitboard weak = attackMap[Them][AllPieces] & ~doubleAttackMap[Us] &
                          (~attackMap[Us][AllPieces] | attackMap[Us][King] | attackMap[Us][Queen]);

    // A square is safe for their check if no piece of theirs stands on it and we either do not
    // attack it or guard it just once, by king or queen, while they attack it twice.
    const Bitboard safe = ~pos.pieces(Them) & (~attackMap[Us][AllPieces] | (weak & doubleAttackMap[Them]));

    // Our queen is lifted off the board, so checking lines that run through her are still seen.
    const Bitboard b1 = attacks_bb<Rook>(ksq, pos.pieces() ^ pos.pieces(Us, Queen));
    const Bitboard b2 = attacks_bb<Bishop>(ksq, pos.pieces() ^ pos.pieces(Us, Queen));

    const Bitboard rookChecks = b1 & attackMap[Them][Rook] & safe;
    // A safe check adds its table value, with the second column for more than one square. Only
    // when this piece type has no safe check do its checking squares go into the unsafe set; the
    // bishop and knight cases work the same way.
    if (rookChecks)
        kingDanger += SafeCheck[Rook][more_than_one(rookChecks)];
    else
        unsafeChecks |= b1 & attackMap[Them][Rook];

    // A queen check from a square our queen covers is not safe either
    const Bitboard queenChecks =
        (b1 | b2) & attackMap[Them][Queen] & safe & ~attackMap[Us][Queen] & ~rookChecks;
    // Squares already counted as safe rook checks were masked out, so the same square does not
    // score for both pieces. An unsafe queen check adds nothing.
    if (queenChecks) kingDanger += SafeCheck[Queen][more_than_one(queenChecks)];

    const Bitboard bishopChecks = b2 & attackMap[Them][Bishop] & safe & ~queenChecks;
    if (bishopChecks)
        kingDanger += SafeCheck[Bishop][more_than_one(bishopChecks)];
    else
        unsafeChecks |= b2 & attackMap[Them][Bishop];

    const Bitboard knightChecks = attacks_bb<Knight>(ksq) & attackMap[Them][Knight];
    if (knightChecks & safe)
        kingDanger += SafeCheck[Knight][more_than_one(knightChecks & safe)];
    else
        unsafeChecks |= knightChecks;

    // Just the part of the flank on our five nearest ranks matters, for example ranks 1 to 5 for
    // White.
    const Bitboard flank = KingFlank[file_of(ksq)] & Camp;
    const Bitboard flankAttacks = flank & attackMap[Them][AllPieces];
    // Squares they attack twice count double: 10 attacked squares, 4 of them doubly, give 14, and
    // the danger term below becomes 3 * 14 * 14 / 8 = 73.
    const int kingFlankAttack = popcount(flankAttacks) + popcount(flankAttacks & doubleAttackMap[Them]);
    const int kingFlankDefense = popcount(flank & attackMap[Us][AllPieces]);

    // Attacker count times attacker weight makes several attackers together far worse than one.
    // Better enemy mobility raises the danger, while a missing enemy queen, a knight of ours
    // guarding a square next to the king, a good shelter score and defended flank squares lower
    // it. score still holds only the shelter here, so the subtraction of penalties has to stay
    // below this sum.
    kingDanger += zoneAttackers[Them] * zoneAttackWeight[Them] + 183 * popcount(kingZone[Us] & weak) +
                  148 * popcount(unsafeChecks) + 98 * popcount(pos.king_blockers(Us)) +
                  69 * kingAdjacentAttacks[Them] + 3 * kingFlankAttack * kingFlankAttack / 8 +
                  mg_value(mobility[Them] - mobility[Us]) - 873 * !pos.count<Queen>(Them) -
                  100 * bool(attackMap[Us][Knight] & attackMap[Us][King]) - 6 * mg_value(score) / 8 -
                  4 * kingFlankDefense + 37;

    // The middlegame penalty grows with the square of the danger and the endgame one linearly:
    // 1000 points cost 1000 * 1000 / 4096 = 244 and 1000 / 16 = 62. The guard also keeps a
    // negative sum from being squared into a penalty.
    if (kingDanger > 100) score -= make_score(kingDanger * kingDanger / 4096, kingDanger / 16);

    if (!(pos.pieces(Pawn) & KingFlank[file_of(ksq)])) score -= PawnlessFlankPenalty;

    score -= FlankAttackPenalty * kingFlankAttack;

    if (Tracing) Trace::add(King, Us, score);

    return score;
}

// Rewards attacks by our side on enemy pieces, contested squares, and possible attacks by pawn
// pushes or on the queen. It reads the complete attack maps of both colours.
template <bool Tracing>
template <Color Us>
Score Evaluation<Tracing>::threats() const {
    constexpr Color Them = ~Us;
    constexpr Direction Up = pawn_push(Us);
    constexpr Bitboard Rank3 = Us == White ? Rank3BB : Rank6BB;

    Score score = ScoreZero;

    const Bitboard nonPawnEnemies = pos.pieces(Them) & ~pos.pieces(Pawn);
    // A square is well guarded if an enemy pawn covers it, or if they attack it twice and we do
    // not.
    const Bitboard stronglyProtected = attackMap[Them][Pawn] | (doubleAttackMap[Them] & ~doubleAttackMap[Us]);
    const Bitboard defended = nonPawnEnemies & stronglyProtected;
    // Includes pawns, unlike the defended set: a well guarded pawn is no target, but a weakly
    // guarded one is.
    const Bitboard weak = pos.pieces(Them) & ~stronglyProtected & attackMap[Us][AllPieces];

    if (defended | weak) {
        // Minors get credit for well guarded pieces too, whereas rooks below score just for weak
        // ones. The loop visits target squares, so a target hit by both a knight and a bishop
        // scores once.
        Bitboard b = (defended | weak) & (attackMap[Us][Knight] | attackMap[Us][Bishop]);
        while (b) score += ThreatByMinor[type_of(pos.piece_on(pop_lsb(&b)))];

        b = weak & attackMap[Us][Rook];
        while (b) score += ThreatByRook[type_of(pos.piece_on(pop_lsb(&b)))];

        if (weak & attackMap[Us][King]) score += KingThreatBonus;

        // A weak target hangs if they do not guard it at all, or if it is a piece other than a
        // pawn that we attack twice.
        b = ~attackMap[Them][AllPieces] | (nonPawnEnemies & doubleAttackMap[Us]);
        score += HangingBonus * popcount(weak & b);

        score += QueenGuardBonus * popcount(weak & attackMap[Them][Queen]);
    }

    // Squares both sides contest where they have no pawn or double guard
    score += RestrictionBonus * popcount(attackMap[Them][AllPieces] & ~stronglyProtected & attackMap[Us][AllPieces]);

    // A square is usable for our pawns if they do not attack it or we attack it as well.
    const Bitboard safe = ~attackMap[Them][AllPieces] | attackMap[Us][AllPieces];
    // Counts the pieces hit, not the pawns: one piece attacked by two pawns scores once.
    score += SafePawnThreatBonus * popcount(pawn_attacks_bb<Us>(pos.pieces(Us, Pawn) & safe) & nonPawnEnemies);

    // Single steps come first; those landing on our third rank may step once more, which gives the
    // double push and requires both squares to be empty. The safety filter comes last, so the
    // square passed over need not be safe.
    Bitboard pushes = shift<Up>(pos.pieces(Us, Pawn)) & ~pos.pieces();
    pushes |= shift<Up>(pushes & Rank3) & ~pos.pieces();
    pushes &= ~attackMap[Them][Pawn] & safe;
    score += PawnPushThreatBonus * popcount(pawn_attacks_bb<Us>(pushes) & nonPawnEnemies);

    // Asking for the queen's square makes sense with exactly one queen, so positions with several
    // are left out.
    if (pos.count<Queen>(Them) == 1) {
        // The threats count double when we have no queen ourselves: two knight squares then give
        // S(16, 11) * 2 * 2 = S(64, 44).
        const int m = pos.count<Queen>(Us) ? 1 : 2;
        const Square q = pos.square<Queen>(Them);
        const Bitboard safeSq = mobilitySquares[Us] & ~pos.pieces(Us, Pawn) & ~stronglyProtected;

        const Bitboard knightHits = attackMap[Us][Knight] & attacks_bb<Knight>(q) & safeSq;
        // The queen moves along the same lines as the slider and could capture it, so the square
        // must be attacked by us a second time.
        const Bitboard sliderHits = ((attackMap[Us][Bishop] & attacks_bb<Bishop>(q, pos.pieces())) |
                                     (attackMap[Us][Rook] & attacks_bb<Rook>(q, pos.pieces()))) &
                                    safeSq & doubleAttackMap[Us];

        score += (KnightQueenThreatBonus * popcount(knightHits) + SliderQueenThreatBonus * popcount(sliderHits)) * m;
    }

    if (Tracing) Trace::add(Trace::ThreatTerm, Us, score);

    return score;
}

// Scores the passed pawns by rank, by how close the kings are and by how free the path ahead is.
// It needs both sides' attack maps, so it runs after pieces().
template <bool Tracing>
template <Color Us>
Score Evaluation<Tracing>::passed() const {
    constexpr Color Them = ~Us;
    constexpr Direction Up = pawn_push(Us);
    constexpr Direction Down = pawn_push(Them);

    // King distance in moves, capped at 5, so kings further away all count the same.
    auto king_proximity = [&](Color c, Square s) { return std::min(distance(pos.square<King>(c), s), 5); };

    Score score = ScoreZero;
    Bitboard b = pe->passed_pawns(Us);

    // A candidate stopped by an enemy pawn keeps its status only when a
    // neighbour can come up beside it to force the way open
    const Bitboard blockedPassers = b & shift<Down>(pos.pieces(Them, Pawn));
    if (blockedPassers) {
        // Squares our pawns could step to that hold no enemy and are either not doubly attacked or
        // covered by us. With a passer on d5 stopped on d6, a pawn on c4 that can reach c5 yields
        // d5 after the shift east, so the passer stays.
        const Bitboard helpers = shift<Up>(pos.pieces(Us, Pawn)) & ~pos.pieces(Them) &
                                 (~doubleAttackMap[Them] | attackMap[Us][AllPieces]);
        b &= ~blockedPassers | shift<West>(helpers) | shift<East>(helpers);
    }

    while (b) {
        const Square s = pop_lsb(&b);
        const int r = relative_rank(Us, s);

        Score bonus = PassedRank[r];

        // Ranks count from zero, so the extras start on the fourth rank, where w is 5 * 3 - 13 =
        // 2; it rises by 5 per rank to 17 on the seventh.
        if (r > Rank3) {
            const int w = 5 * r - 13;
            const Square blockSq = s + Up;

            // Endgame only: a distant enemy king helps and a distant own king hurts. With w = 7,
            // their king 4 away and ours 2 away from the block square, this is (4 * 19 / 4 - 2 *
            // 2) * 7 = 105.
            bonus += make_score(0, (king_proximity(Them, blockSq) * 19 / 4 - king_proximity(Us, blockSq) * 2) * w);

            // On the seventh rank the square after next would be off the board, so the term is
            // left out there.
            if (r != Rank7) bonus -= make_score(0, king_proximity(Us, blockSq + Up) * w);

            if (pos.is_empty(blockSq)) {
                const Bitboard squaresToQueen = forward_file_bb(Us, s);
                Bitboard unsafeSquares = passed_pawn_span(Us, s);
                const Bitboard behind = forward_file_bb(Them, s) & pos.pieces(Rook, Queen);

                // An enemy heavy piece behind the pawn attacks the whole path
                if (!(pos.pieces(Them) & behind)) unsafeSquares &= attackMap[Them][AllPieces] | pos.pieces(Them);

                // Tested from best to worst: no unsafe square at all, all unsafe squares covered
                // by our pawns, a clear file up to promotion, or just a clear next square. The
                // first match wins, so the order matters.
                int k = !unsafeSquares                                  ? 36
                        : !(unsafeSquares & ~attackMap[Us][Pawn])       ? 30
                        : !(unsafeSquares & squaresToQueen)             ? 17
                        : !(unsafeSquares & blockSq)                    ? 7
                                                                        : 0;

                // Our own rook or queen behind the pawn, or any support of the next square, adds
                // 5. A free path with support on the fifth rank gives k = 41 and w = 7, so 287 in
                // both phases.
                if ((pos.pieces(Us) & behind) || (attackMap[Us][AllPieces] & blockSq)) k += 5;

                bonus += make_score(k * w, k * w);
            }
        }

        // Costs nothing on the a and h files and grows towards the centre: S(33, 24) on the d and
        // e files.
        score += bonus - PassedEdgePenalty * edge_distance(file_of(s));
    }

    if (Tracing) Trace::add(Trace::PassedTerm, Us, score);

    return score;
}

// Counts centre squares on our side of the board that our pieces can use, weighted by how many
// pieces we have and how blocked the position is. It affects the middlegame part only.
template <bool Tracing>
template <Color Us>
Score Evaluation<Tracing>::space() const {
    constexpr Color Them = ~Us;
    constexpr Direction Down = pawn_push(Them);
    constexpr Bitboard SpaceMask =
        Us == White ? CenterFilesBB & (Rank2BB | Rank3BB | Rank4BB) : CenterFilesBB & (Rank7BB | Rank6BB | Rank5BB);

    if (pos.non_pawn_material() < SpaceThreshold) return ScoreZero;

    const Bitboard safe = SpaceMask & ~pos.pieces(Us, Pawn) & ~attackMap[Them][Pawn];

    Bitboard behind = pos.pieces(Us, Pawn);
    // Two shifts cover three squares: a pawn on e4 first adds e3, then both move two steps back
    // and add e2 and e1. The pawn squares themselves drop out again through the safe mask.
    behind |= shift<Down>(behind);
    behind |= shift<Down + Down>(behind);

    // A safe square up to three steps behind our pawn that they do not attack counts twice.
    const int bonus = popcount(safe) + popcount(behind & safe & ~attackMap[Them][AllPieces]);
    const int weight = pos.count_all(Us) - 3 + std::min(pe->blocked_count(), 9);
    // The weight enters squared: 10 squares with 14 men and 2 blocked pawns give a weight of 13
    // and 10 * 169 / 16 = 105.
    const Score score = make_score(bonus * weight * weight / 16, 0);

    if (Tracing) Trace::add(Trace::SpaceTerm, Us, score);

    return score;
}

// Pulls the score towards a draw when the structure gives the stronger side
// little to play with, then blends middlegame and endgame by phase.
template <bool Tracing>
Value Evaluation<Tracing>::winnable(Score score) const {
    const Square wk = pos.square<King>(White);
    const Square bk = pos.square<King>(Black);

    // File distance plus White's rank minus Black's, so it grows as the kings pass each other.
    // Kings on g1 and g8 give 0 + (0 - 7) = -7.
    const int outflanking = distance<File>(wk, bk) + (rank_of(wk) - rank_of(bk));
    const bool pawnsOnBothFlanks = (pos.pieces(Pawn) & QueenSideBB) && (pos.pieces(Pawn) & KingSideBB);
    const bool almostUnwinnable = outflanking < 0 && !pawnsOnBothFlanks;
    const bool infiltration = rank_of(wk) > Rank4 || rank_of(bk) < Rank5;

    // Passed pawns, many pawns, play on both flanks and active kings raise the winning chances.
    // Kings on g1 and g8, 6 pawns on one flank, pieces on the board and no passer give 72 - 63 -
    // 43 - 110 = -144.
    const int complexity = 9 * pe->passed_count() + 12 * pos.count<Pawn>() + 9 * outflanking +
                           21 * pawnsOnBothFlanks + 24 * infiltration + 51 * !pos.non_pawn_material() -
                           43 * almostUnwinnable - 110;

    Value mg = mg_value(score);
    Value eg = eg_value(score);

    // The middlegame part can only shrink, and neither part can change sign. With complexity -144,
    // an mg of 60 falls to 0 and an eg of 200 to 56. A positive complexity raises the endgame lead
    // instead, and a part that is zero stays zero.
    const int u = ((mg > 0) - (mg < 0)) * std::clamp(complexity + 50, -std::abs(mg), 0);
    const int e = ((eg > 0) - (eg < 0)) * std::max(complexity, -std::abs(eg));

    mg += u;
    eg += e;

    // Chosen after the adjustment above. At eg 0 the choice has no effect on the result, because
    // the scale factor multiplies zero.
    const Color strongSide = eg > 0 ? White : Black;
    const Color weakSide = ~strongSide;
    int sf = me->scaleFactor(pos, strongSide);

    // A material entry with its own factor for this ending is taken as it is; the general rules
    // below apply only to the normal one.
    if (sf == ScaleFactorNormal) {
        const Value npmW = pos.non_pawn_material(White);
        const Value npmB = pos.non_pawn_material(Black);
        const Bitboard strongPawns = pos.pieces(strongSide, Pawn);

        // A factor of 64 leaves the endgame part unchanged. With just the two bishops left, the
        // strong side's passed pawns decide: one passer gives 22, or 18 after the deduction for
        // pawns on a single flank. With other pieces left, the strong side's total number of men
        // counts.
        if (pos.opposite_bishops()) {
            if (npmW == BishopValueMg && npmB == BishopValueMg)
                sf = 18 + 4 * popcount(pe->passed_pawns(strongSide));
            else
                sf = 22 + 3 * pos.count_all(strongSide);
        } else if (npmW == RookValueMg && npmB == RookValueMg &&
                   pos.count<Pawn>(strongSide) - pos.count<Pawn>(weakSide) <= 1 &&
                   bool(KingSideBB & strongPawns) != bool(QueenSideBB & strongPawns) &&
                   (attacks_bb<King>(pos.square<King>(weakSide)) & pos.pieces(weakSide, Pawn)))
            sf = 36;
        else if (pos.count<Queen>() == 1)
            sf = 37 + 3 * (pos.count<Queen>(White) == 1 ? pos.count<Bishop>(Black) + pos.count<Knight>(Black)
                                                        : pos.count<Bishop>(White) + pos.count<Knight>(White));
        else
            sf = std::min(7 * pos.count<Pawn>(strongSide), 28) + 32 + 4 * pawnsOnBothFlanks;

        // Applied after all branches. In the last branch, 5 pawns on both flanks give 28 + 32 + 4
        // = 64, but on one flank 60 - 4 = 56.
        sf -= 4 * !pawnsOnBothFlanks;
    }

    const int phase = me->gamePhase();
    // Phase 128 is pure middlegame and 0 pure endgame. With mg 80, eg 40, sf 32 and phase 64 the
    // result is (80 * 64 + 40 * 32 * 64 / 64) / 128 = 50.
    const Value v = (mg * phase + (eg * sf * (128 - phase)) / 64) / 128;

    if (Tracing) {
        // The endgame column records the full change made here, the complexity adjustment and the
        // scaling together.
        Trace::add(Trace::WinnableTerm, make_score(u, eg * sf / 64 - eg_value(score)));
        Trace::add(Trace::TotalTerm, make_score(mg, eg * sf / 64));
    }

    return v;
}

// Runs all stages in order and returns the value from the mover's view. Everything up to
// winnable() is from White's view.
template <bool Tracing>
Value Evaluation<Tracing>::value() {
    // Probed before the pawn entry, since a specialised endgame can end the call right here,
    // without Tempo or any trace rows.
    me = Material::probe(pos);

    // Known endgames carry their own value, already from the mover's view
    if (me->hasEvalFunction()) return me->evaluate(pos);

    pe = Pawns::probe(pos);

    Score score = pos.psq_score() + me->imbalance() + pos.this_thread()->contemptScore;
    score += pe->pawn_score(White) - pe->pawn_score(Black);

    // Far from balance the finer terms cannot change the verdict
    if (!lazy_skip(score, LazyThreshold1)) {
        initialize<White>();
        initialize<Black>();

        // Fixed order: later pieces read the maps of the earlier ones
        score += pieces<White, Knight>();
        score -= pieces<Black, Knight>();
        score += pieces<White, Bishop>();
        score -= pieces<Black, Bishop>();
        score += pieces<White, Rook>();
        score -= pieces<Black, Rook>();
        score += pieces<White, Queen>();
        score -= pieces<Black, Queen>();

        // Complete only after all eight pieces() calls, each of which adds to it.
        score += mobility[White] - mobility[Black];

        score += king<White>();
        score -= king<Black>();
        score += passed<White>();
        score -= passed<Black>();

        // Checked again because the terms just added may have pushed the score past the smaller
        // margin.
        if (!lazy_skip(score, LazyThreshold2)) {
            score += threats<White>();
            score -= threats<Black>();
            score += space<White>();
            score -= space<Black>();
        }
    }

    Value v = winnable(score);

    if (Tracing) {
        Trace::add(Trace::MaterialTerm, pos.psq_score());
        Trace::add(Trace::ImbalanceTerm, me->imbalance());
        Trace::add(Pawn, pe->pawn_score(White), pe->pawn_score(Black));
        Trace::add(Trace::MobilityTerm, mobility[White], mobility[Black]);
    }

    v = (pos.side_to_move() == White ? v : -v) + Eval::Tempo;

    return v;
}

// Bounds the result to EvalLimit on either side, whichever evaluator produced it.
Value clamp_eval(Value v) { return std::clamp(v, -EvalLimit, EvalLimit); }

}  // namespace

namespace Eval {

Value evaluate(const Position& pos) {
    Value v;

    // Both branches yield a value for the side to move. Tempo is added here for the network,
    // because value() adds its own.
    if (useNNUE)
        v = NNUE::evaluate(pos) + Tempo;
    else
        v = Evaluation<false>(pos).value();

    return clamp_eval(v);
}

std::string trace(const Position& pos) {
    if (pos.checkers()) return "Final evaluation: none (in check)";

    std::memset(Trace::scores, 0, sizeof(Trace::scores));

    pos.this_thread()->contemptScore = ScoreZero;

    Value v = Evaluation<true>(pos).value();
    v = pos.side_to_move() == White ? v : -v;

    std::stringstream ss;
    ss << std::showpoint << std::noshowpos << std::fixed << std::setprecision(2)
       << "     Term    |    White    |    Black    |    Total   \n"
       << "             |   MG    EG  |   MG    EG  |   MG    EG \n"
       << " ------------+-------------+-------------+------------\n"
       << "    Material | " << Trace::MaterialTerm << "   Imbalance | " << Trace::ImbalanceTerm
       << "       Pawns | " << Trace::Term(Pawn) << "     Knights | " << Trace::Term(Knight)
       << "     Bishops | " << Trace::Term(Bishop) << "       Rooks | " << Trace::Term(Rook)
       << "      Queens | " << Trace::Term(Queen) << "    Mobility | " << Trace::MobilityTerm
       << " King safety | " << Trace::Term(King) << "     Threats | " << Trace::ThreatTerm
       << "      Passed | " << Trace::PassedTerm << "       Space | " << Trace::SpaceTerm
       << "    Winnable | " << Trace::WinnableTerm
       << " ------------+-------------+-------------+------------\n"
       << "       Total | " << Trace::TotalTerm;

    ss << "\nClassical evaluation: " << v / double(PawnValueEg) << " (white side)\n";

    if (useNNUE) {
        Value nv = NNUE::evaluate(pos);
        nv = pos.side_to_move() == White ? nv : -nv;
        ss << "\nNNUE evaluation:      " << nv / double(PawnValueEg) << " (white side)\n";
    }

    Value fv = evaluate(pos);
    fv = pos.side_to_move() == White ? fv : -fv;
    ss << "\nFinal evaluation:     " << fv / double(PawnValueEg) << " (white side)\n";

    return ss.str();
}

}  // namespace Eval
