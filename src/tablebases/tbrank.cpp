// Ranking the root moves before a search, with the settings the search then
// keeps. Kept apart from the probing code because it reads the option table.
#include <algorithm>

#include "board/position.h"
#include "tablebases/tbprobe.h"

namespace Tablebases {

void rank_root_moves(Position& pos, Search::RootMoves& rootMoves) {
    TbRootInTable = false;
    TbUseRule50 = settings.rule50;
    TbProbeDepth = settings.probeDepth;
    TbProbeLimit = settings.probeLimit;

    // Probing for more pieces than any table holds would only waste time.
    if (TbProbeLimit > MaxCardinality) {
        TbProbeLimit = MaxCardinality;
        TbProbeDepth = 0;
    }

    if (TbProbeLimit >= pos.count_all() && !pos.can_castle(AnyCastling)) {
        // DTZ ranks by distance; WDL, the fallback, by result only.
        TbRootInTable = root_probe(pos, rootMoves);
        if (!TbRootInTable) TbRootInTable = root_probe_wdl(pos, rootMoves);
    }

    if (TbRootInTable)
        std::stable_sort(rootMoves.begin(), rootMoves.end(),
                         [](const Search::RootMove& a, const Search::RootMove& b) { return a.tableRank > b.tableRank; });
    else
        for (Search::RootMove& m : rootMoves) m.tableRank = 0;
}

}  // namespace Tablebases
