// Tuned constants of the search: margins, depth limits, reduction divisors.
// The search code reads them by name so that its steps read as prose; the
// values are part of the engine's playing behaviour (and its bench count).
#pragma once

#include <cstdint>

#include "board/types.h"

namespace Search::Params {

// Iterative deepening and aspiration windows
constexpr Value AspirationDelta = 17;
constexpr int AspirationMinDepth = 4;
constexpr int LearningMinDepth = 4; // shallower results are not worth remembering
constexpr int ContemptToInternal = 208; // "Contempt" is in centipawns, the engine's pawn is 208
constexpr int DynamicContemptBase = 113;
constexpr int DynamicContemptSoftness = 147;
constexpr int64_t InfoLineDelayMs = 3000;          // bound and current-move lines only after this time
constexpr uint64_t TableHitAverageStart = 2097152; // half of the 4096 x 1024 ceiling

// Time decisions after each iteration
constexpr int FallingEvalBase = 318;
constexpr int FallingEvalWeight = 6;
constexpr double FallingEvalDivisor = 825.0;
constexpr double FallingEvalMin = 0.5, FallingEvalMax = 1.5;
constexpr int StableMoveDepthGap = 9;
constexpr double StableTimeReduction = 1.92, UnstableTimeReduction = 0.95;
constexpr double ReductionCarry = 1.47, ReductionDivisor = 2.32;
constexpr double DeepeningCutoff = 0.58;
constexpr int SingleMoveTimeDivisor = 16;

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

// Tablebase values in the tree
constexpr Value TbWinBase = 21008;
constexpr Value TbPieceWeight = 208;
constexpr Value TbBoundMargin = 19;
constexpr Value TbBlessedDraw = -56;

// Static evaluation
constexpr Value NullMoveTempo = 56; // eval after a null move: tempo minus the parent's eval
constexpr int EvalHistoryWeight = 4;
constexpr int EvalHistoryLimit = 1000;
constexpr int PvTableMissDepth = 6;
constexpr int PvTableMissReduction = 2;
constexpr Value PruningEvalLimit = 19999;

// Pruning before the moves
constexpr int KingDangerMinIteration = 11;
constexpr int FutilityMaxDepth = 8;
constexpr Value FutilityMaxEval = 9999;
constexpr int FutilityMarginPerDepth = 234;
constexpr int NullMaxParentHistory = 22976;
constexpr int NullMarginPerDepth = 30;
constexpr int NullMarginImproving = 28;
constexpr int NullMarginPv = 84;
constexpr int NullMarginBase = 168;
constexpr int NullMinLegalMoves = 6;
constexpr int NullReductionSlope = 85, NullReductionBase = 1015, NullReductionDivisor = 256;
constexpr int NullEvalReductionDivisor = 191, NullEvalReductionMax = 3;
constexpr int NullTableCheckMinDepth = 10;
constexpr int NullQsearchMaxDepth = 10;
constexpr Value NullQsearchMaxBeta = 9999;
constexpr int ProbCutMinDepth = 5;
constexpr Value ProbCutMaxBeta = 31509;
constexpr int ProbCutTableDepthGap = 3;
constexpr int ProbCutMargin = 194;
constexpr int ProbCutImprovingMargin = 49;
constexpr int ProbCutCaptures = 2, ProbCutCapturesExpectCut = 4;
constexpr int ProbCutDepthReduction = 4;

// Move loop
constexpr int BreadcrumbSlots = 1024;
constexpr int BreadcrumbMaxPly = 8;
constexpr int MaxKeptCaptures = 32;
constexpr int MaxKeptQuiets = 64;
constexpr int ReductionRounding = 503;
constexpr int ReductionDivisor1024 = 1024;
constexpr int NotImprovingReductionThreshold = 915;
constexpr int CaptureSeeMarginPerDepth = 218;
constexpr int FollowUpPruneDepthAfterGood = 5;
constexpr int FollowUpPruneDepth = 4;
constexpr int QuietFutilityMaxDepth = 2;
constexpr int QuietFutilityBase = 254;
constexpr int QuietFutilityPerDepth = 159;
constexpr int QuietFutilityMaxHistory = 26394;
constexpr int QuietSeeDepthCap = 18;
constexpr int QuietSeeOffset = 30;
constexpr int SingularMinDepth = 7;
constexpr int SingularTableDepthGap = 3;
constexpr int CycleExtensionMaxDepth = 5;
// The repetition extension of 2 adds more than the ply takes away, so along
// lines that keep a repetition in reach the depth would never run out. On the
// principal line it is 2 within the iteration's depth in plies from the root,
// 1 up to this many times that depth (the depth then still falls where only
// one side has a repetition at hand) and 0 beyond, where both have. Nor does
// it take a move's depth past the iteration's: on a principal line with a
// repetition at every node it grew the depth by a ply per ply, and the other
// moves there were searched unreduced at that depth. Nodes with a repetition
// ahead are searched without table cut-offs, pruning or reductions, and in a
// drawn ending the principal line is searched again and again, so with 2 out
// to twice the iteration's depth and 1 out to four times, depth 12 took a
// minute there. At zero-window nodes it is only 1 (the depth holds) and only
// within the iteration's depth: with 2 a depth-4 subtree swung between depths
// 4 and 5 for some 36 plies, and even a held depth out to twice the
// iteration's depth took minutes on king shuffles in a drawn ending.
constexpr int CycleExtensionPlyLimit = 2;
constexpr Value LastCaptureMinValue = 209;
constexpr Value LastCaptureMaxMaterial = 2553;
constexpr int LmrMinDepth = 3;
constexpr uint64_t LmrCaptureHitAverage = 1769472; // 432 x 4096
constexpr uint64_t LmrHighHitAverage = 2199552;    // 537 x 4096
constexpr int LmrParentMoveCount = 13;
constexpr int LmrCaptureFutilityPerDepth = 210;
constexpr int HistoryScoreOffset = 5287;
constexpr int HistoryGoodChild = -105, HistoryBadParent = -104;
constexpr int HistoryGoodParent = -122, HistoryBadChild = -129;
constexpr int HistoryInCheckOffset = 4333, HistoryInCheckDivisor = 16384;
constexpr int HistoryReductionDivisor = 14884;
constexpr int StatsBonusMargin = 126;

// History bonus: history_bonus(d) = d > HistoryBonusMaxDepth ? HistoryBonusDeep
//                                   : (HistoryBonusSlope * d + HistoryBonusBase) * d - HistoryBonusOffset
constexpr int HistoryBonusMaxDepth = 14;
constexpr int HistoryBonusDeep = 29;
constexpr int HistoryBonusSlope = 8, HistoryBonusBase = 224, HistoryBonusOffset = 215;

// Quiescence
constexpr Value QsearchFutilityMargin = 155;
constexpr Value QsearchFutilityMinBase = -10000;
constexpr int QsearchFutilityMoveLimit = 2;
constexpr int QsearchStandPatDepth = -6;
constexpr int VarietyMinPawns = 12;

// Reductions table
constexpr double ReductionScale = 21.3;
constexpr double ReductionThreadScale = 2.0;

} // namespace Search::Params
