// King and pawn against king, solved once at start-up by repeated passes over
// every position until no verdict changes. With the pawn kept on files a-d
// (the other half is its mirror image) the table has 2 x 24 x 64 x 64 entries.

#include "eval/bitbase.h"

#include <bitset>
#include <vector>

#include "board/bitboard.h"

namespace {

constexpr unsigned MaxIndex = 2 * 24 * 64 * 64;

std::bitset<MaxIndex> KPKBitbase;

// Bits 0-5 white king, 6-11 black king, 12 side to move, 13-14 pawn file,
// 15-17 the pawn's distance from the seventh rank.
unsigned index(Color stm, Square wksq, Square bksq, Square psq) {
    return unsigned(wksq) | (unsigned(bksq) << 6) | (unsigned(stm) << 12) | (unsigned(file_of(psq)) << 13) |
           (unsigned(Rank7 - rank_of(psq)) << 15);
}

// Bit values, so that the verdicts of all successors can be OR-ed together.
enum Result : int { Invalid = 0, Unknown = 1, Draw = 2, Win = 4 };

Result& operator|=(Result& r, Result v) { return r = Result(r | v); }

struct KPKRecord {
    void classify_initial(unsigned idx);
    Result classify(const std::vector<KPKRecord>& db) const;

    int stm;
    int ksq[ColorNb];
    int psq;
    Result result;
};

void KPKRecord::classify_initial(unsigned idx) {
    const Square wk = Square(idx & 0x3F);
    const Square bk = Square((idx >> 6) & 0x3F);
    const Color us = Color((idx >> 12) & 0x01);
    const Square p = make_square(File((idx >> 13) & 0x03), Rank(Rank7 - int((idx >> 15) & 0x07)));

    stm = us;
    ksq[White] = wk;
    ksq[Black] = bk;
    psq = p;

    const Square promo = p + North;

    if (distance(wk, bk) <= 1 || wk == p || bk == p || (us == White && (PawnAttacks[White][p] & bk)))
        result = Invalid;

    // The pawn promotes and the new queen cannot be taken at once.
    else if (us == White && rank_of(p) == Rank7 && wk != promo &&
             (distance(bk, promo) > 1 || distance(wk, promo) == 1))
        result = Win;

    // The black king has no move at all, or takes an unguarded pawn.
    else if (us == Black &&
             (!(PseudoAttacks[King][bk] & ~(PseudoAttacks[King][wk] | PawnAttacks[White][p])) ||
              (PseudoAttacks[King][bk] & p & ~PseudoAttacks[King][wk])))
        result = Draw;

    else
        result = Unknown;
}

Result KPKRecord::classify(const std::vector<KPKRecord>& db) const {
    const Color us = Color(stm), them = ~us;
    const Square wk = Square(ksq[White]), bk = Square(ksq[Black]), p = Square(psq);

    // A king move onto an illegal square reaches an invalid entry, which adds nothing.
    Result r = Invalid;
    Bitboard b = PseudoAttacks[King][ksq[us]];
    while (b) {
        Square to = pop_lsb(&b);
        r |= us == White ? db[index(them, to, bk, p)].result : db[index(them, wk, to, p)].result;
    }

    if (us == White) {
        if (rank_of(p) < Rank7) r |= db[index(Black, wk, bk, p + North)].result;

        if (rank_of(p) == Rank2 && p + North != wk && p + North != bk)
            r |= db[index(Black, wk, bk, p + North + North)].result;
    }

    const Result good = us == White ? Win : Draw;
    const Result bad = us == White ? Draw : Win;
    return (r & good) ? good : (r & Unknown) ? Unknown : bad;
}

} // namespace

void Bitbases::init() {
    std::vector<KPKRecord> db(MaxIndex);

    for (unsigned idx = 0; idx < MaxIndex; ++idx) db[idx].classify_initial(idx);

    // Updating in place converges to the same fixed point as separate
    // generations, only in fewer passes.
    bool changed = true;
    while (changed) {
        changed = false;
        for (unsigned idx = 0; idx < MaxIndex; ++idx)
            if (db[idx].result == Unknown) {
                db[idx].result = db[idx].classify(db);
                changed |= db[idx].result != Unknown;
            }
    }

    KPKBitbase.reset();
    for (unsigned idx = 0; idx < MaxIndex; ++idx)
        if (db[idx].result == Win) KPKBitbase.set(idx);
}

bool Bitbases::probe(Square whiteKing, Square whitePawn, Square blackKing, Color sideToMove) {
    // Only a normalised pawn has an index; anything else would read past the
    // table, so it is simply not a known win.
    if (file_of(whitePawn) > FileD || rank_of(whitePawn) < Rank2 || rank_of(whitePawn) > Rank7) return false;

    return KPKBitbase[index(sideToMove, whiteKing, blackKing, whitePawn)];
}
