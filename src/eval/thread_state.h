// What the evaluation keeps per search thread: the pawn and material caches,
// the network's accumulator refresh tables and the contempt added to every
// classical score. The search threads own one each; a position reaches its
// thread's through Position::this_thread().
#pragma once

#include "board/types.h"
#include "eval/material.h"
#include "eval/nnue/kb_network.h"
#include "eval/nnue/refresh_table.h"
#include "eval/pawns.h"

namespace Eval {

struct ThreadState {
    Pawns::Table pawnsTable;
    Material::Table materialTable;
    NNUE::RefreshTable refreshTable;
    NNUE::Kb::RefreshTable kbRefreshTable;  // the same for the king-bucketed format
    // Contempt of the current search, from White's point of view.
    Score contemptScore = ScoreZero;
};

}  // namespace Eval
