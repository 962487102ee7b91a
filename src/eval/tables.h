// The read-only tables the board and the evaluation are built on.
#pragma once

// Builds, in this order: the piece-square table, the bitboard tables, the
// hash keys and cuckoo tables, the KPK bitbase and the endgame registry.
// The work runs once per process; later calls return at once.
void init_tables();
