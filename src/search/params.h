// Tuned constants of the search: margins, depth limits, reduction divisors.
// The search code reads them by name so that its steps read as prose; the
// values are part of the engine's playing behaviour (and its bench count).
// TUNABLE ones become run-time options in a tuning build (search/tune.h).
#pragma once

#include <cstdint>

#include "board/types.h"
#include "search/tune.h"

namespace Search::Params {

// Iterative deepening and aspiration windows
TUNABLE(Value, AspirationDelta, 17);
TUNABLE(int, AspirationMinDepth, 4);
constexpr int LearningMinDepth = 4; // shallower results are not worth remembering
constexpr int ContemptToInternal = 208; // "Contempt" is in centipawns, the engine's pawn is 208
constexpr int DynamicContemptBase = 113;
constexpr int DynamicContemptSoftness = 147;
constexpr int64_t InfoLineDelayMs = 3000;          // bound and current-move lines only after this time
constexpr uint64_t TableHitAverageStart = 2097152; // half of the 4096 x 1024 ceiling

// Time decisions after each iteration
TUNABLE(int, FallingEvalBase, 318);
TUNABLE(int, FallingEvalWeight, 6);
TUNABLE(double, FallingEvalDivisor, 825.0);
TUNABLE(double, FallingEvalMin, 0.5);
TUNABLE(double, FallingEvalMax, 1.5);
TUNABLE(int, StableMoveDepthGap, 9);
TUNABLE(double, StableTimeReduction, 1.92);
TUNABLE(double, UnstableTimeReduction, 0.95);
TUNABLE(double, ReductionCarry, 1.47);
TUNABLE(double, ReductionDivisor, 2.32);
TUNABLE(double, DeepeningCutoff, 0.58);
TUNABLE(int, SingleMoveTimeDivisor, 16);

// Time allocation at the start of a search. Without "movestogo" the target
// is TimeOptBase + sqrt(ply + TimeOptPlyOffset) * TimeOptSqrtScale of the
// time left (at most TimeOptClockShare of the clock), and the hard limit up to
// min(TimeMaxScaleCap, TimeMaxScaleBase + ply / TimeMaxScalePlies) times it.
// With it the target is (TimeMtgBase + ply / TimeMtgPlies) / movestogo (at
// most TimeMtgClockShare of the clock) and the hard limit up to
// min(TimeMtgMaxScaleCap, TimeMtgMaxScaleBase + TimeMtgMaxScalePerMove * mtg).
TUNABLE(double, TimeOptBase, 0.0084);
TUNABLE(double, TimeOptPlyOffset, 3.0);
TUNABLE(double, TimeOptSqrtScale, 0.0042);
TUNABLE(double, TimeOptClockShare, 0.2);
TUNABLE(double, TimeMaxScaleCap, 7.0);
TUNABLE(double, TimeMaxScaleBase, 4.0);
TUNABLE(double, TimeMaxScalePlies, 12.0);
TUNABLE(double, TimeMtgBase, 0.8);
TUNABLE(double, TimeMtgPlies, 128.0);
TUNABLE(double, TimeMtgClockShare, 0.8);
TUNABLE(double, TimeMtgMaxScaleCap, 6.3);
TUNABLE(double, TimeMtgMaxScaleBase, 1.5);
TUNABLE(double, TimeMtgMaxScalePerMove, 0.11);

// Node entry
constexpr uint64_t SkipMoveMultiplier = 6364136223846793005ULL;
constexpr uint64_t SkipMoveIncrement = 1442695040888963407ULL;
constexpr int ShallowPlyMaxPly = 4;
constexpr int ShallowPlyMinDepth = 12;
constexpr int ShallowPlyBonusDepthOffset = 5;
constexpr int ShallowPlyUpdateMinDepth = 11;
constexpr int ShallowPlyUpdateBonusOffset = 7;
constexpr int ShallowPlyRows = 4;
constexpr uint64_t TableHitDecay = 4095, TableHitScale = 4096, TableHitWeight = 1024;
constexpr int TableCutMaxClock = 88; // a mate or a cut this close to the 50-move rule is not trusted

// A root position the experience file knows: the search stops once it has
// confirmed the move of an earlier search at least as deep
constexpr int KnownMoveMinDepth = 10;
constexpr Value KnownMoveMargin = 40; // this search's score this close to the record's

// Tablebase values in the tree
constexpr Value TbWinBase = 21008;
constexpr Value TbPieceWeight = 208;
constexpr Value TbBoundMargin = 19;
constexpr Value TbBlessedDraw = -56;

// Static evaluation
TUNABLE(Value, NullMoveTempo, 56); // eval after a null move: tempo minus the parent's eval
constexpr int EvalHistoryWeight = 4;
constexpr int EvalHistoryLimit = 1000;
TUNABLE(int, PvTableMissDepth, 6);
TUNABLE(int, PvTableMissReduction, 2);
constexpr Value PruningEvalLimit = 19999;

// Pruning before the moves
constexpr int KingDangerMinIteration = 11;
TUNABLE(int, FutilityMaxDepth, 8);
constexpr Value FutilityMaxEval = 9999;
TUNABLE(int, FutilityMarginPerDepth, 234);
TUNABLE(int, NullMaxParentHistory, 22976);
TUNABLE(int, NullMarginPerDepth, 30);
TUNABLE(int, NullMarginImproving, 28);
TUNABLE(int, NullMarginPv, 84);
TUNABLE(int, NullMarginBase, 168);
TUNABLE(int, NullMinLegalMoves, 6);
TUNABLE(int, NullReductionSlope, 85);
TUNABLE(int, NullReductionBase, 1015);
TUNABLE(int, NullReductionDivisor, 256);
TUNABLE(int, NullEvalReductionDivisor, 191);
TUNABLE(int, NullEvalReductionMax, 3);
TUNABLE(int, NullTableCheckMinDepth, 10);
TUNABLE(int, NullQsearchMaxDepth, 10);
constexpr Value NullQsearchMaxBeta = 9999;
TUNABLE(int, ProbCutMinDepth, 5);
constexpr Value ProbCutMaxBeta = 31509;
TUNABLE(int, ProbCutTableDepthGap, 3);
TUNABLE(int, ProbCutMargin, 194);
TUNABLE(int, ProbCutImprovingMargin, 49);
TUNABLE(int, ProbCutCaptures, 2);
TUNABLE(int, ProbCutCapturesExpectCut, 4);
TUNABLE(int, ProbCutDepthReduction, 4);

// Move loop
constexpr int BreadcrumbSlots = 1024;
constexpr int BreadcrumbMaxPly = 8;
constexpr int MaxKeptCaptures = 32;
constexpr int MaxKeptQuiets = 64;
TUNABLE(int, ReductionRounding, 503);
constexpr int ReductionDivisor1024 = 1024;
TUNABLE(int, NotImprovingReductionThreshold, 915);
TUNABLE(int, CaptureSeeMarginPerDepth, 218);
TUNABLE(int, FollowUpPruneDepthAfterGood, 5);
TUNABLE(int, FollowUpPruneDepth, 4);
TUNABLE(int, QuietFutilityMaxDepth, 2);
TUNABLE(int, QuietFutilityBase, 254);
TUNABLE(int, QuietFutilityPerDepth, 159);
TUNABLE(int, QuietFutilityMaxHistory, 26394);
TUNABLE(int, QuietSeeDepthCap, 18);
TUNABLE(int, QuietSeeOffset, 30);
TUNABLE(int, SingularMinDepth, 7);
TUNABLE(int, SingularTableDepthGap, 3);
constexpr int CycleExtensionMaxDepth = 5;
// The repetition extension: on the principal line 2 within the iteration's
// depth in plies from the root, 1 out to this many times that depth, 0 beyond;
// at zero-window nodes 1, and only within the iteration's depth. It never takes
// a move's depth past the iteration's, so the depth always runs out.
constexpr int CycleExtensionPlyLimit = 2;
TUNABLE(Value, LastCaptureMinValue, 209);
TUNABLE(Value, LastCaptureMaxMaterial, 2553);
TUNABLE(int, LmrMinDepth, 3);
constexpr uint64_t LmrCaptureHitAverage = 1769472; // 432 x 4096
constexpr uint64_t LmrHighHitAverage = 2199552;    // 537 x 4096
TUNABLE(int, LmrParentMoveCount, 13);
TUNABLE(int, LmrCaptureFutilityPerDepth, 210);
TUNABLE(int, HistoryScoreOffset, 5287);
TUNABLE(int, HistoryGoodChild, -105);
TUNABLE(int, HistoryBadParent, -104);
TUNABLE(int, HistoryGoodParent, -122);
TUNABLE(int, HistoryBadChild, -129);
TUNABLE(int, HistoryInCheckOffset, 4333);
TUNABLE(int, HistoryInCheckDivisor, 16384);
TUNABLE(int, HistoryReductionDivisor, 14884);
TUNABLE(int, StatsBonusMargin, 126);

// History bonus: history_bonus(d) = d > HistoryBonusMaxDepth ? HistoryBonusDeep
//                                   : (HistoryBonusSlope * d + HistoryBonusBase) * d - HistoryBonusOffset
TUNABLE(int, HistoryBonusMaxDepth, 14);
TUNABLE(int, HistoryBonusDeep, 29);
TUNABLE(int, HistoryBonusSlope, 8);
TUNABLE(int, HistoryBonusBase, 224);
TUNABLE(int, HistoryBonusOffset, 215);

// Quiescence
TUNABLE(Value, QsearchFutilityMargin, 155);
constexpr Value QsearchFutilityMinBase = -10000;
TUNABLE(int, QsearchFutilityMoveLimit, 2);
TUNABLE(int, QsearchStandPatDepth, -6);
constexpr int VarietyMinPawns = 12;

// Reductions table
TUNABLE(double, ReductionScale, 21.3);
TUNABLE(double, ReductionThreadScale, 2.0);

} // namespace Search::Params
