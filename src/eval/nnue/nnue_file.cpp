// Reading a network file: every constant is checked as soon as it is read,
// and the file must end exactly after the last weight.
#include <cstring>
#include <istream>
#include <new>
#include <string>

#include "eval/nnue/evaluate_nnue.h"
#include "eval/nnue/nnue_file.h"
#include "eval/nnue/refresh_table.h"

namespace Eval::NNUE {

std::string fileName;
uint32_t networkGeneration = 0;
AlignedPtr<FeatureTransformer> feature_transformer;
AlignedPtr<Network> network;
AlignedPtr<Kb::Network> kb_network;

namespace {

bool loaded = false;

// Fresh zero-filled storage; the old block is released first so two full
// transformers never live at once. Page-aligned, and the transformer, whose
// rows are read at random, one per changed piece, large enough for huge pages.
template <typename T>
bool renew(AlignedPtr<T>& ptr) {
    ptr.reset();
    void* mem = aligned_large_pages_alloc(sizeof(T));
    if (!mem) return false;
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
    kb_network.reset();
    fileName = std::move(name);
    // The two formats differ in their first byte; each reader checks the rest.
    if (stream.peek() == int(Kb::FileMagic & 0xFF)) {
        feature_transformer.reset();
        if (!renew(kb_network)) return false;
        loaded = kb_network->read(stream);
        return loaded;
    }
    if (!renew(feature_transformer) || !renew(network)) return false;
    loaded = ReadParameters(stream);
    return loaded;
}

bool parameters_loaded() { return loaded; }

}  // namespace Eval::NNUE
