// A hash table as a damaged hash file can leave it: entries for positions the
// search will meet, holding the input's depths, bounds, ages, moves, values and
// static evaluations. The search must come back with a legal move.
#include <cstring>

#include "fuzz_env.h"
#include "search/search.h"
#include "search/tt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::init();
    if (size < 1) return 0;
    Search::clear();
    const std::vector<Key>& keys = Fuzz::known_keys();
    for (size_t i = 1; i + 10 <= size; i += 10) {
        const uint8_t* p = data + i;
        const Key key = keys[(p[0] | p[1] << 8) % keys.size()];
        bool found;
        TTEntry* e = TT.probe(key, found);
        unsigned char raw[sizeof(TTEntry)];
        std::memcpy(raw, &key, sizeof key);
        std::memcpy(raw + sizeof key, p + 2, sizeof raw - sizeof key);
        std::memcpy(static_cast<void*>(e), raw, sizeof raw);
    }
    const std::vector<std::string>& fens = Fuzz::known_fens();
    Fuzz::search(fens[data[0] % fens.size()], 1 + (data[0] >> 4) % 7);
    return 0;
}
