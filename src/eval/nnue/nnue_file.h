// Storage of the network parameters, owned here and read by the forward pass.
#pragma once

#include <memory>

#include "eval/nnue/feature_transformer.h"
#include "eval/nnue/kb_network.h"
#include "eval/nnue/nnue_architecture.h"
#include "util/memory.h"

namespace Eval::NNUE {

struct AlignedDeleter {
    template <typename T>
    void operator()(T* p) const {
        p->~T();
        aligned_large_pages_free(p);
    }
};

template <typename T>
using AlignedPtr = std::unique_ptr<T, AlignedDeleter>;

extern AlignedPtr<FeatureTransformer> feature_transformer;
extern AlignedPtr<Network> network;
// Set instead of the two above while a network of the king-bucketed format is loaded.
extern AlignedPtr<Kb::Network> kb_network;

}  // namespace Eval::NNUE
