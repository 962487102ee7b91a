// The network behind the transformer: 512 -> 32 -> 32 -> 1 with clipped
// activations in between.
#pragma once

#include "eval/nnue/layers.h"

namespace Eval::NNUE {

using Network = Layers::AffineTransform<
    Layers::ClippedReLU<Layers::AffineTransform<
        Layers::ClippedReLU<Layers::AffineTransform<Layers::InputSlice<TransformedDimensions, 0>, Hidden1>>,
        Hidden2>>,
    1>;

static_assert(Network::InputDimensions == Hidden2, "the output layer reads the second hidden layer");

}  // namespace Eval::NNUE
