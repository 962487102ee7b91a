// Hand-written knowledge for material configurations the general evaluation
// misjudges: evaluation functions that replace the whole score and scaling
// functions that pull the endgame half of the score towards a draw.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "board/position.h"
#include "board/types.h"
#include "eval/bitbase.h"

enum EndgameCode : int {
    EvaluationFunctions,
    KNNK,       // two knights cannot force mate
    KNNKP,      // two knights against a pawn
    KMaterialK, // mating material against a bare king
    KBNK,       // bishop and knight: drive the king to a corner of the bishop's colour
    KPK,        // king and pawn, by the bitbase
    KRKP,
    KRKB,
    KRKN,
    KQKP,
    KQKR,

    ScalingFunctions,
    KBPawnsK,  // bishops of one colour and pawns
    KQKRPawns, // queen against rook and pawns
    KRPKR,
    KRPKB,
    KRPPKRP,
    KPawnsK, // pawns only against a bare king
    KBPKB,
    KBPPKB,
    KBPKN,
    KPKP
};

template <EndgameCode E> using EndgameResult = std::conditional_t<(E < ScalingFunctions), Value, ScaleFactor>;

template <typename T> struct EndgameBase {
    explicit EndgameBase(Color c) : strongSide(c), weakSide(~c) {}
    virtual ~EndgameBase() = default;
    virtual T operator()(const Position& pos) const = 0;

    const Color strongSide, weakSide;
};

template <EndgameCode E, typename T = EndgameResult<E>> struct Endgame final : public EndgameBase<T> {
    explicit Endgame(Color c) : EndgameBase<T>(c) {}
    T operator()(const Position& pos) const override;
};

namespace Endgames {

template <typename T> using Map = std::unordered_map<Key, std::unique_ptr<EndgameBase<T>>>;

extern std::pair<Map<Value>, Map<ScaleFactor>> maps;

void init();

template <typename T> Map<T>& map() {
    if constexpr (std::is_same_v<T, Value>)
        return maps.first;
    else
        return maps.second;
}

// The function registered for a material key, or null.
template <typename T> const EndgameBase<T>* probe(Key key) {
    auto it = map<T>().find(key);
    return it != map<T>().end() ? it->second.get() : nullptr;
}

} // namespace Endgames
