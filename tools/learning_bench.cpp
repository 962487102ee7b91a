// Measurements of the learning code, run by hand:
//   learning_bench exp  <dir>   load and defrag of a 5-million-record experience file
//   learning_bench book <book>  book probes per second
//   learning_bench tt   <dir>   save and load of a 1024 MiB table
// Files are written to <dir> and removed afterwards.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "eval/tables.h"
#include "search/settings.h"
#include "learning/experience.h"
#include "learning/polybook.h"
#include "search/tt.h"
#include "util/clock.h"

namespace {

// Appends the low bytes of v, least significant first, whatever the byte order of the host: 0x1234
// in 4 bytes becomes 34 12 00 00.
void put_le(std::string& s, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += char((v >> (8 * i)) & 0xFF);
}

// Writes the synthetic file untimed, then times a plain load and a defrag of it. A record is 8 + 4
// * 4 = 24 bytes, so the file comes to about 120 MB.
int bench_experience(const std::string& dir) {
    const std::string file = dir + "/bench.exp";
    const uint64_t records = 5000000;
    {
        // About one record in five repeats an earlier position and move.
        std::mt19937_64 rng(1);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        std::string buf = "Vorel";
        std::vector<uint64_t> keys;
        keys.reserve(records);
        for (uint64_t i = 0; i < records; ++i) {
            // The test on i comes first, so keys is never empty when its size is the divisor.
            // Repeats are stored too, so one key can turn up more than twice.
            uint64_t key = (i > 1000 && rng() % 5 == 0) ? keys[rng() % keys.size()] : rng();
            keys.push_back(key);
            put_le(buf, key, 8);
            // Derived from the key alone, so a repeated key brings the same move with it: key % 4
            // == 2 gives 3 << 6 | 20 = 212.
            put_le(buf, (1 + key % 4) << 6 | 20, 4);
            // Scores run from -200 to 199; the cast keeps a negative one in 32 bits, so -1 is
            // written as FF FF FF FF.
            put_le(buf, uint32_t(int32_t(rng() % 400) - 200), 4);
            put_le(buf, 4 + rng() % 30, 4);
            put_le(buf, Experience::RecordFill, 4);
            if (buf.size() > (1 << 20)) {
                out.write(buf.data(), std::streamsize(buf.size()));
                buf.clear();
            }
        }
        // The remainder below the flush size; the stream then closes with its block, before the
        // clock starts.
        out.write(buf.data(), std::streamsize(buf.size()));
    }

    TimePoint t0 = now();
    {
        // The inner block ends before t1 is taken, so freeing the data counts as load time.
        Experience::ExperienceData data;
        data.load(file, true);
    }
    TimePoint t1 = now();
    // A writable copy, because argv needs char* and file is const.
    std::string name = file;
    char arg0[] = "vorel", arg1[] = "defrag";
    char* argv[] = {arg0, arg1, &name[0]};
    Experience::defrag(3, argv);
    TimePoint t2 = now();
    std::cerr << "experience: load of " << records << " records " << (t1 - t0) << " ms; defrag (load + rewrite) "
              << (t2 - t1) << " ms" << std::endl;
    std::remove(file.c_str());
    std::remove((file + ".bak").c_str());
    return 0;
}

int bench_book(const std::string& bookFile) {
    PolyBook book;
    book.init(bookFile);
    if (!book.enabled()) return 1;

    // Positions of random games: many leave the book, so hits and misses mix.
    std::mt19937_64 rng(3);
    std::vector<std::string> fens;
    for (int g = 0; g < 200; ++g) {
        StateList states(1);
        Position pos;
        pos.set(StartFen, false, &states.back(), nullptr);
        for (int ply = 0; ply < 20; ++ply) {
            fens.push_back(pos.fen());
            Move m = book.probe(pos);
            LegalMoveList legal(pos);
            // Mate or stalemate ends the game, which also keeps the modulo below from dividing by
            // zero.
            if (!legal.size()) break;
            // A random move where the book has none, and one time in four even where it has one.
            if (!m || rng() % 4 == 0) m = legal.begin()[rng() % legal.size()].move;
            states.emplace_back();
            pos.do_move(m, states.back());
        }
    }

    // Sized once, so the state addresses handed to the positions stay valid; the FENs are parsed
    // here, outside the timing.
    std::vector<StateInfo> si(fens.size());
    std::vector<Position> positions(fens.size());
    for (size_t i = 0; i < fens.size(); ++i) positions[i].set(fens[i], false, &si[i], nullptr);

    uint64_t probes = 0, hits = 0;
    TimePoint t0 = now();
    for (int round = 0; round < 100; ++round)
        for (Position& p : positions) {
            hits += book.probe(p) != MoveNone;
            ++probes;
        }
    // The added millisecond keeps the divisor below above zero.
    TimePoint t1 = now() + 1;
    std::cerr << "book: " << probes << " probes (" << hits << " with a move) in " << (t1 - t0) << " ms, "
              << probes * 1000 / uint64_t(t1 - t0) << " probes/s" << std::endl;
    return 0;
}

// Fills a 1024 MiB table with random entries, then times writing it to disk and reading it back.
int bench_tt(const std::string& dir) {
    const std::string file = dir + "/bench.hsh";
    TT.resize(1024);
    std::mt19937_64 rng(4);
    for (int i = 0; i < 20000000; ++i) {
        bool found;
        Key k = rng();
        TT.probe(k, found)->save(k, Value(rng() % 200), false, BoundLower, int(rng() % 30), Move(rng() & 0xFFF), 0);
    }
    TT.set_hash_file_name(file);
    TimePoint t0 = now();
    bool ok = TT.save();
    TimePoint t1 = now();
    // Shrinking drops the filled table, so load has to bring back both size and contents; it
    // happens between the two timed spans.
    TT.resize(1);
    TimePoint t2 = now();
    TT.load();
    TimePoint t3 = now();
    // The size is read after the load, so it is that of the table load left behind.
    std::cerr << "hash file: save of " << TT.cluster_count() * 32 / 1048576 << " MiB " << (ok ? "" : "(failed) ")
              << (t1 - t0) << " ms; load (resize, clear and read) " << (t3 - t2) << " ms" << std::endl;
    std::remove(file.c_str());
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::cerr << "usage: learning_bench exp|book|tt <dir or book file>" << std::endl;
        return 2;
    }
    init_tables();
    Search::settings.threads = 8;
    Experience::settings.readonly = false;

    const std::string what = argv[1], where = argv[2];
    if (what == "exp") return bench_experience(where);
    if (what == "book") return bench_book(where);
    if (what == "tt") return bench_tt(where);
    return 2;
}
