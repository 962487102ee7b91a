// Any bytes as an opening book: refused, or probed for positions without
// ever giving a move that is not legal there. The first byte chooses how the
// input makes the file: as it is, or as records whose keys are those of known
// positions (so that probes find them), with the moves, weights and order of
// the input.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "board/movegen.h"
#include "fuzz_env.h"
#include "learning/polybook.h"

namespace {

void put_be(std::string& s, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) s.push_back(char((v >> (8 * i)) & 0xFF));
}

void check(const Position& pos, Move m, const char* what) {
    if (m != MoveNone && !LegalMoveList(pos).contains(m)) {
        std::fprintf(stderr, "%s gave %04x, not legal in %s\n", what, unsigned(m), pos.fen().c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::init();
    if (size < 1) return 0;
    const std::vector<std::string>& fens = Fuzz::known_fens();
    std::string file;
    if (data[0] % 2 == 0) {
        file.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        std::vector<uint64_t> keys;
        for (const std::string& fen : fens) {
            StateInfo st;
            Position pos;
            pos.set(fen, false, &st, nullptr);
            keys.push_back(Polyglot::key(pos));
        }
        struct Rec {
            uint64_t key;
            uint16_t move, weight;
            uint32_t learn;
        };
        std::vector<Rec> recs;
        for (size_t i = 1; i + 7 <= size; i += 7) {
            const uint8_t* p = data + i;
            recs.push_back({keys[p[0] % keys.size()], uint16_t(p[1] | p[2] << 8), uint16_t(p[3] | p[4] << 8),
                            uint32_t(p[5] | p[6] << 8)});
        }
        if (data[0] & 2)
            std::stable_sort(recs.begin(), recs.end(), [](const Rec& a, const Rec& b) { return a.key < b.key; });
        for (const Rec& r : recs) {
            put_be(file, r.key, 8);
            put_be(file, r.move, 2);
            put_be(file, r.weight, 2);
            put_be(file, r.learn, 4);
        }
        if (data[0] & 4 && !file.empty()) file.pop_back();  // a cut-off last record
    }
    const std::string path = Fuzz::write_file("book.bin", reinterpret_cast<const uint8_t*>(file.data()), file.size());

    PolyBook book;
    book.set_best_book_move(data[0] & 8);
    book.init(path);
    for (const std::string& fen : fens) {
        StateInfo st;
        Position pos;
        pos.set(fen, false, &st, nullptr);
        Move moves[64];
        int weights[64];
        const int n = book.moves(pos, moves, weights, 64);
        for (int i = 0; i < n; ++i) check(pos, moves[i], "moves");
        check(pos, book.probe(pos), "probe");
    }
    return 0;
}
