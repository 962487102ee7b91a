// The transposition table: one process-wide hash table of search results,
// shared by all search threads without locks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "board/types.h"

// Stored depths are offset so that a zero depth byte marks an empty entry.
constexpr int DepthEntryBias = 7;

// 16 bytes. Entries may be torn by concurrent writers: a move read from one
// must be checked for pseudo-legality before it is used.
struct TTEntry {
    Move move() const { return Move(move16); }
    Value value() const { return Value(value16); }
    Value eval() const { return Value(eval16); }
    Depth depth() const { return Depth(depth8) - DepthEntryBias; }
    bool is_pv() const { return ageBound & 0x4; }
    Bound bound() const { return Bound(ageBound & 0x3); }
    Key key() const { return key64; }

    void save(Key k, Value v, bool pv, Bound b, Depth d, Move m, Value ev);

  private:
    friend class TranspositionTable;

    Key key64;
    uint8_t depth8;
    uint8_t ageBound;  // age (bits 3-7), PV flag (bit 2), bound (bits 0-1)
    uint16_t move16;
    int16_t value16;
    int16_t eval16;
};

static_assert(sizeof(TTEntry) == 16, "TTEntry must be 16 bytes");

class TranspositionTable {
    // Two entries side by side: a probe stays within one cache line.
    struct Cluster {
        TTEntry entry[2];
    };
    static_assert(sizeof(Cluster) == 32, "Cluster must be 32 bytes");

    friend struct TTEntry;

  public:
    static constexpr size_t ClustersPerMb = 1048576 / sizeof(Cluster);

    ~TranspositionTable();

    // Stamps a new search: age + 8, or 8 for an infinite search.
    void advance_age(bool infinite = false);
    uint8_t age() const { return searchAge; }

    // The entry holding key (found = true), else the entry to overwrite.
    TTEntry* probe(Key key, bool& found) const;
    // Per mille of the sampled entries written in the current search.
    int hashfull() const;
    void resize(size_t mbSize);
    void clear();
    // Trades entries with another table, for a tool that keeps one per evaluation.
    void swap(TranspositionTable& other) noexcept {
        std::swap(clusterTotal, other.clusterTotal);
        std::swap(clusters, other.clusters);
        std::swap(searchAge, other.searchAge);
    }

    TTEntry* cluster_start(Key key) const { return &clusters[key & (clusterTotal - 1)].entry[0]; }
    uint64_t cluster_count() const { return clusterTotal; }

    // Hash file persistence and EPD import (tt_persist.cpp).
    void set_hash_file_name(const std::string& fname);
    const std::string& hash_file_name() const { return hashFileName; }
    bool save();
    void load();
    void load_epd_to_hash();

  private:
    std::string hashFileName = "hash.hsh";
    uint64_t clusterTotal = 0;
    Cluster* clusters = nullptr;
    uint8_t searchAge = 0;  // always a multiple of 8
};

extern TranspositionTable TT;

// An existing move survives a store without one for the same position; the
// rest is replaced by exact results, other positions and deep enough searches.
inline void TTEntry::save(Key k, Value v, bool pv, Bound b, Depth d, Move m, Value ev) {
    if (m || k != key64)
        move16 = uint16_t(m);

    if (b == BoundExact || k != key64 || d + DepthEntryBias > depth8 - 4) {
        key64 = k;
        depth8 = uint8_t(d + DepthEntryBias);
        ageBound = uint8_t(TT.searchAge | (pv << 2) | b);
        value16 = int16_t(v);
        // The evaluation slot is read back at any ply: a score of the search
        // that stood in for the evaluation is kept within the evaluation's own
        // range, so that a mate distance measured from one node never comes
        // back unconverted at another (where it could even claim a mate
        // nearer than the root, and grow without bound as it is stored again).
        eval16 = int16_t(ev == NoneValue ? ev : std::clamp(ev, -EvalLimit, EvalLimit));
    }
}

inline TTEntry* TranspositionTable::probe(Key key, bool& found) const {
    TTEntry* const tte = cluster_start(key);

    for (int i = 0; i < 2; ++i)
        if (tte[i].key64 == key || !tte[i].depth8) {
            tte[i].ageBound = uint8_t(searchAge | (tte[i].ageBound & 0x7));
            return found = bool(tte[i].depth8), &tte[i];
        }

    // Both hold other positions: the one worth less goes, an entry losing 8
    // for every search since it was last written or hit.
    const int worth0 = int(tte[0].depth8) - ((263 + searchAge - tte[0].ageBound) & 0xF8);
    const int worth1 = int(tte[1].depth8) - ((263 + searchAge - tte[1].ageBound) & 0xF8);
    found = false;
    return worth0 > worth1 ? &tte[1] : &tte[0];
}
