// Any bytes as one tablebase file beside the genuine other half of its pair:
// refused when the table is first used, or probed for positions of its material
// (and searched with it) without a fault or a read outside the file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "board/movegen.h"
#include "frontend/ucioption.h"
#include "fuzz_env.h"
#include "search/search.h"
#include "search/thread.h"
#include "tablebases/tbprobe.h"

namespace {

// Tables with the pieces of each side, White's first.
struct Table {
    const char* name;
    const char* white;
    const char* black;
};
const Table Tables[] = {{"KRvK", "KR", "K"},     {"KQvK", "KQ", "K"},     {"KPvK", "KP", "K"},
                        {"KBNvK", "KBN", "K"},   {"KRvKR", "KR", "KR"},   {"KNvKN", "KN", "KN"},
                        {"KBvKP", "KB", "KP"},   {"KPvKP", "KP", "KP"},   {"KRPvK", "KRP", "K"},
                        {"KQvKR", "KQ", "KR"}};

// A position with the table's pieces on squares the input picks, or "".
std::string placement(const Table& t, uint64_t& seed, bool blackToMove) {
    char board[64];
    std::fill(board, board + 64, '.');
    auto place = [&](const char* pieces, bool white) {
        for (const char* c = pieces; *c; ++c) {
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
            int sq = int(seed >> 58);
            for (int tries = 0; board[sq] != '.' || (*c == 'P' && (sq < 8 || sq >= 56)); ++tries)
                sq = (sq + 1) % 64;
            board[sq] = white ? *c : char(*c - 'A' + 'a');
        }
    };
    place(t.white, true);
    place(t.black, false);
    // Each empty square as its own "1": a FEN needs no runs.
    std::string fen;
    for (int r = 7; r >= 0; --r) {
        for (int f = 0; f < 8; ++f) fen += board[r * 8 + f] == '.' ? '1' : board[r * 8 + f];
        if (r) fen += '/';
    }
    fen += blackToMove ? " b - - 0 1" : " w - - 0 1";
    std::string why;
    return Position::validate_fen(fen, false, why) ? fen : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::init();
    if (size < 1) return 0;
    const Table& t = Tables[(data[0] >> 1) % (sizeof Tables / sizeof Tables[0])];
    const bool dtz = data[0] & 1;
    const std::string dir = Fuzz::scratch_dir() + "/tb";
    ::mkdir(dir.c_str(), 0700);
    for (const Table& other : Tables)
        for (const char* ext : {".rtbw", ".rtbz"}) ::unlink((dir + "/" + other.name + ext).c_str());
    // A length that is not 16 past a multiple of 64 ends the process with its
    // message before anything is read: cut the input to the nearest such length.
    std::string file(reinterpret_cast<const char*>(data + 1), size - 1);
    file.resize(file.size() < 16 ? 16 : file.size() - (file.size() - 16) % 64);
    Fuzz::write_file(std::string("tb/") + t.name + (dtz ? ".rtbz" : ".rtbw"),
                     reinterpret_cast<const uint8_t*>(file.data()), file.size());
    const std::string partner = std::string(VOREL_SHARED_DIR "/syzygy/") + t.name + (dtz ? ".rtbw" : ".rtbz");
    if (::access(partner.c_str(), R_OK) == 0)
        if (::symlink(partner.c_str(), (dir + "/" + t.name + (dtz ? ".rtbw" : ".rtbz")).c_str()) != 0) std::abort();
    Tablebases::init(dir);

    uint64_t seed = 0;
    for (size_t i = 0; i < std::min<size_t>(size, 16); ++i) seed = seed * 131 + data[i];
    std::string searchFen;
    for (int i = 0; i < 12; ++i) {
        const std::string fen = placement(t, seed, i & 1);
        if (fen.empty()) continue;
        StateInfo st;
        Position pos;
        pos.set(fen, false, &st, Threads.main());
        Tablebases::ProbeState state;
        (void)Tablebases::probe_wdl(pos, &state);
        (void)Tablebases::probe_dtz(pos, &state);
        Search::RootMoves rootMoves;
        for (const ExtMove& m : LegalMoveList(pos)) rootMoves.emplace_back(m.move);
        if (!rootMoves.empty()) {
            (void)Tablebases::root_probe(pos, rootMoves);
            (void)Tablebases::root_probe_wdl(pos, rootMoves);
            searchFen = fen;
        }
    }
    if (!searchFen.empty() && (data[0] & 0x80)) {
        Options["SyzygyPath"] = dir;
        Fuzz::search(searchFen, 4);
        Options["SyzygyPath"] = "<empty>";
    }
    return 0;
}
