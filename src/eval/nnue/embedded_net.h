// The network shipped with the engine. The build embeds the file found in
// nets/ into the binary and makes its name the default "EvalFile"; a file of
// that name in the current directory still takes precedence over the copy.
#pragma once

#include <cstddef>

namespace Eval::NNUE {

// The default value of "EvalFile".
#ifdef VOREL_DEFAULT_EVAL_FILE
constexpr const char* DefaultEvalFile = VOREL_DEFAULT_EVAL_FILE;
#else
constexpr const char* DefaultEvalFile = "nn-62ef826d1a6d.nnue";
#endif

// The embedded bytes of the default network; size 0 when the build has none.
struct EmbeddedNetwork {
    const char* data;
    std::size_t size;
};
EmbeddedNetwork embedded_network();

}  // namespace Eval::NNUE
