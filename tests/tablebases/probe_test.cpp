// Probing against results established without the tables.
#include "tablebases/tbprobe.h"
#include "tb_env.h"

using namespace Tablebases;

TEST(TablebaseProbe, TwoKingsNeedNoTable) {
    register_tables("<empty>");
    PositionStore store;
    ProbeState state;
    EXPECT_EQ(probe_wdl(store.add("8/8/8/3k4/8/8/8/4K3 w - - 0 1"), &state), Draw);
    EXPECT_EQ(state, Ok);
}
