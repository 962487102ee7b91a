// Any text as an EPD file imported into the hash table: each line imported or
// skipped with its message, and the positions it names then searched without
// a fault or an illegal move.
#include "fuzz_env.h"
#include "search/search.h"
#include "search/tt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::init();
    Search::clear();
    const std::string path = Fuzz::write_file("import.epd", data, size);
    TT.set_hash_file_name(path);
    TT.load_epd_to_hash();
    TT.set_hash_file_name("hash.hsh");

    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    for (int searched = 0; searched < 3 && start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t acd = line.find("acd");
        if (acd == std::string::npos) continue;
        const std::string fen = line.substr(0, acd);
        std::string why;
        if (!Position::validate_fen(fen, false, why)) continue;
        Fuzz::search(fen, 3);
        ++searched;
    }
    return 0;
}
