// Everything the evaluation needs that depends only on the piece counts,
// cached per search thread by material key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "board/position.h"
#include "board/types.h"
#include "eval/endgame.h"
#include "eval/hash_table.h"

namespace Material {

struct Entry {
    Score imbalance() const { return imbalanceScore; }
    int gamePhase() const { return phase; }
    bool hasEvalFunction() const { return evalFunction != nullptr; }
    Value evaluate(const Position& pos) const { return (*evalFunction)(pos); }

    // A scaling function's verdict for the stronger side c, or the default
    // factor when there is none or it has nothing to say.
    ScaleFactor scaleFactor(const Position& pos, Color c) const {
        ScaleFactor sf = scaleFunctions[c] ? (*scaleFunctions[c])(pos) : ScaleFactorNone;
        return sf != ScaleFactorNone ? sf : ScaleFactor(defaultFactor[c]);
    }

    Key key;
    const EndgameBase<Value>* evalFunction;
    const EndgameBase<ScaleFactor>* scaleFunctions[ColorNb];
    Score imbalanceScore;
    int16_t phase;
    uint8_t defaultFactor[ColorNb];
};

struct Table : HashTable<Entry, 8192> {
    Table() : HashTable("material") {}
};

// The entry of pos in its thread's table, computed on a miss.
Entry* probe(const Position& pos);

// The same with an explicit table, for callers without a search thread.
Entry* probe(const Position& pos, Table& table);

} // namespace Material
