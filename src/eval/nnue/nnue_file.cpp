// Reading a network file: every constant is checked as soon as it is read,
// and the file must end exactly after the last weight.
#include <cstring>
#include <istream>
#include <new>
#include <string>

#include "eval/nnue/evaluate_nnue.h"
#include "eval/nnue/nnue_file.h"
#include "eval/nnue/refresh_table.h"
#include "frontend/misc.h"

namespace Eval::NNUE {

std::string fileName;
uint32_t networkGeneration = 0;
AlignedPtr<FeatureTransformer> feature_transformer;
AlignedPtr<Network> network;

namespace {

bool loaded = false;

// Fresh zero-filled storage; the old block is released first so two full
// transformers never live at once.
template <typename T>
bool renew(AlignedPtr<T>& ptr, std::size_t alignment) {
    ptr.reset();
    void* mem = nullptr;
    if (sizeof(T) >= (std::size_t(2) << 20)) {
        // The transformer's rows are read at random, one per changed piece.
        mem = aligned_large_pages_alloc(sizeof(T));
        if (!mem) return false;
    } else if (posix_memalign(&mem, alignment, sizeof(T)) != 0)
        return false;
    std::memset(mem, 0, sizeof(T));
    ptr.reset(new (mem) T);
    return true;
}

bool skip(std::istream& stream, uint32_t count) {
    if (count == 0) return true;
    stream.ignore(std::streamsize(count));
    return stream && stream.gcount() == std::streamsize(count);
}

}  // namespace

bool ReadParameters(std::istream& stream) {
    uint32_t descriptionLength = 0;
    if (!read_constant(stream, Version) || !read_constant(stream, FileHash) ||
        !read_little_endian(stream, &descriptionLength, 1) || !skip(stream, descriptionLength))
        return false;

    if (!read_constant(stream, TransformerHash) || !feature_transformer->ReadParameters(stream)) return false;
    if (!read_constant(stream, NetworkHash) || !network->ReadParameters(stream)) return false;

    return stream.peek() == std::char_traits<char>::eof();
}

bool load_eval(std::string name, std::istream& stream) {
    loaded = false;
    ++networkGeneration;
    network.reset();
    fileName = std::move(name);
    if (!renew(feature_transformer, 4096) || !renew(network, CacheLineSize)) return false;
    loaded = ReadParameters(stream);
    return loaded;
}

bool parameters_loaded() { return loaded; }

}  // namespace Eval::NNUE
