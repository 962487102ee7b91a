// Material configuration analysis: game phase, the second-degree imbalance
// between piece kinds, and the choice of endgame functions and default
// scale factors. Runs only when a thread meets a configuration whose slot in
// its table holds another one.

#include "eval/material.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <new>

#include "eval/thread_state.h"

namespace Material {

namespace {

constexpr Value MidgameLimit = 15258, EndgameLimit = 3915;

// Piece kinds of the imbalance tables: 0 bishop pair, 1 pawn, 2 knight,
// 3 bishop, 4 rook, 5 queen. Pairs are (middlegame, endgame).
struct Pair {
    int mg, eg;
};

// clang-format off
constexpr Pair ImbalanceOwn[6][6] = {
    {{1419, 1455}},
    {{ 101,   28}, {  37,   39}},
    {{  57,   64}, { 249,  187}, { -49,  -62}},
    {{   0,    0}, { 118,  137}, {  10,   27}, {   0,    0}},
    {{ -63,  -68}, {  -5,    3}, { 100,   81}, { 132,  118}, {-246, -244}},
    {{-210, -211}, {  37,   14}, { 147,  141}, { 161,  105}, {-158, -174}, {  -9,  -31}}
};

constexpr Pair ImbalanceOpp[6][6] = {
    {},
    {{  33,   30}},
    {{  46,   18}, { 106,   84}},
    {{  75,   35}, {  59,   44}, {  60,   15}},
    {{  26,   35}, {   6,   22}, {  38,   39}, { -12,   -2}},
    {{  97,   93}, { 100,  163}, { -58,  -91}, { 112,  192}, { 276,  225}}
};
// clang-format on

// Generic functions, chosen from the piece counts rather than by material key.
Endgame<KMaterialK> EvaluateKMaterialK[] = {Endgame<KMaterialK>(White), Endgame<KMaterialK>(Black)};
Endgame<KBPawnsK> ScaleKBPawnsK[] = {Endgame<KBPawnsK>(White), Endgame<KBPawnsK>(Black)};
Endgame<KQKRPawns> ScaleKQKRPawns[] = {Endgame<KQKRPawns>(White), Endgame<KQKRPawns>(Black)};
Endgame<KPawnsK> ScaleKPawnsK[] = {Endgame<KPawnsK>(White), Endgame<KPawnsK>(Black)};
Endgame<KPKP> ScaleKPKP[] = {Endgame<KPKP>(White), Endgame<KPKP>(Black)};

// Mating material against a king with nothing else; a single minor piece
// already qualifies (its function knows it cannot win alone).
bool is_kmaterialk(const Position& pos, Color us) {
    return pos.non_pawn_material(us) >= KnightValueMg && !more_than_one(pos.pieces(~us));
}

bool is_kbpawnsk(const Position& pos, Color us) { return pos.is_scb(us) && pos.count<Pawn>(us) >= 1; }

bool is_kqkrpawns(const Position& pos, Color us) {
    return !pos.count<Pawn>(us) && pos.non_pawn_material(us) == QueenValueMg && pos.count<Rook>(~us) == 1 &&
           pos.count<Pawn>(~us) >= 1;
}

// Second-degree polynomial of the piece counts; each side's own pieces
// weigh against each other and against the opponent's.
Pair imbalance_bonus(const int us[6], const int them[6]) {
    Pair bonus = {0, 0};

    for (int i = 0; i < 6; ++i) {
        if (!us[i]) continue;

        Pair v = {0, 0};
        for (int j = 0; j <= i; ++j) {
            v.mg += ImbalanceOwn[i][j].mg * us[j] + ImbalanceOpp[i][j].mg * them[j];
            v.eg += ImbalanceOwn[i][j].eg * us[j] + ImbalanceOpp[i][j].eg * them[j];
        }

        bonus.mg += us[i] * v.mg;
        bonus.eg += us[i] * v.eg;
    }

    return bonus;
}

void set_default_factors(Entry* e, const Position& pos, Value npmW, Value npmB) {
    // A side without pawns needs a clear material edge to win; the factor
    // drops towards a draw as the edge shrinks.
    if (!pos.count<Pawn>(White) && npmW - npmB <= BishopValueMg)
        e->defaultFactor[White] = npmW < RookValueMg ? 0 : npmB <= BishopValueMg ? 4 : 14;

    if (!pos.count<Pawn>(Black) && npmB - npmW <= BishopValueMg)
        e->defaultFactor[Black] = npmB < RookValueMg ? 0 : npmW <= BishopValueMg ? 4 : 14;
}

} // namespace

Entry* probe(const Position& pos) { return probe(pos, pos.this_thread()->materialTable); }

Entry* probe(const Position& pos, Table& table) {
    const Key key = pos.material_key();
    Entry* e = table[key];

    if (e->key == key) return e;

    *e = Entry();
    e->key = key;
    e->defaultFactor[White] = e->defaultFactor[Black] = ScaleFactorNormal;

    const Value npmW = pos.non_pawn_material(White);
    const Value npmB = pos.non_pawn_material(Black);
    const Value npm = std::clamp(npmW + npmB, EndgameLimit, MidgameLimit);

    e->phase = int16_t(((npm - EndgameLimit) * 128) / (MidgameLimit - EndgameLimit));

    if ((e->evalFunction = Endgames::probe<Value>(key))) return e;

    for (Color c : {White, Black})
        if (is_kmaterialk(pos, c)) {
            e->evalFunction = &EvaluateKMaterialK[c];
            return e;
        }

    if (const EndgameBase<ScaleFactor>* sf = Endgames::probe<ScaleFactor>(key)) {
        e->scaleFunctions[sf->strongSide] = sf;
        return e;
    }

    for (Color c : {White, Black}) {
        if (is_kbpawnsk(pos, c))
            e->scaleFunctions[c] = &ScaleKBPawnsK[c];
        else if (is_kqkrpawns(pos, c))
            e->scaleFunctions[c] = &ScaleKQKRPawns[c];
    }

    bool pawnsOnBothSides = false;
    if (npmW + npmB == 0 && pos.pieces(Pawn)) {
        if (!pos.count<Pawn>(Black))
            e->scaleFunctions[White] = &ScaleKPawnsK[White];
        else if (!pos.count<Pawn>(White))
            e->scaleFunctions[Black] = &ScaleKPawnsK[Black];
        else {
            if (pos.count<Pawn>(White) == 1 && pos.count<Pawn>(Black) == 1) {
                e->scaleFunctions[White] = &ScaleKPKP[White];
                e->scaleFunctions[Black] = &ScaleKPKP[Black];
            }
            pawnsOnBothSides = true;
        }
    }

    if (!pawnsOnBothSides) set_default_factors(e, pos, npmW, npmB);

    const int counts[ColorNb][6] = {
        {pos.count<Bishop>(White) > 1, pos.count<Pawn>(White), pos.count<Knight>(White),
         pos.count<Bishop>(White), pos.count<Rook>(White), pos.count<Queen>(White)},
        {pos.count<Bishop>(Black) > 1, pos.count<Pawn>(Black), pos.count<Knight>(Black),
         pos.count<Bishop>(Black), pos.count<Rook>(Black), pos.count<Queen>(Black)}};

    const Pair white = imbalance_bonus(counts[White], counts[Black]);
    const Pair black = imbalance_bonus(counts[Black], counts[White]);
    e->imbalanceScore = make_score((white.mg - black.mg) / 16, (white.eg - black.eg) / 16);

    return e;
}

} // namespace Material
