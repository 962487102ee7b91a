// The engine's option table and the handlers that make a change take effect
// at once. Registration runs no handler; the entry point applies start-up
// values itself.
#include "eval/nnue/embedded_net.h"
#include "eval/nnue/evaluate_nnue.h"
#include "frontend/ucioption.h"
#include "learning/experience.h"
#include "learning/polybook.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tt.h"
#include "tablebases/tbprobe.h"
#include "util/logger.h"

namespace UCI {

void on_logger(const Option& o) { start_logger(o); }
void on_threads(const Option& o) { Threads.set(size_t(o)); }
void on_full_threads(const Option& o) { Threads.setFull(size_t(o)); }
void on_hash_size(const Option& o) { TT.resize(size_t(o)); }
void on_clear_hash(const Option&) { Search::clear(); }
void on_HashFile(const Option& o) { TT.set_hash_file_name(o); }
void SaveHashtoFile(const Option&) { TT.save(); }
void LoadHashfromFile(const Option&) { TT.load(); }
void LoadEpdToHash(const Option&) { TT.load_epd_to_hash(); }
void on_tb_path(const Option& o) { Tablebases::init(o); }
void on_book_file(const Option& o) { polybook.init(o); }
void on_book_file2(const Option& o) { polybook2.init(o); }
void on_best_book_move(const Option& o) { polybook.set_best_book_move(double(o) != 0); }
void on_book_depth(const Option& o) { polybook.set_book_depth(int(o)); }
void on_exp_enabled(const Option&) { Experience::init(); }
void on_exp_file(const Option&) { Experience::init(); }
void on_use_NNUE(const Option&) { Eval::NNUE::init(); }
void on_eval_file(const Option&) { Eval::NNUE::init(); }

void init(OptionsMap& o) {
    o["Debug Log File"] << Option("", on_logger);
    o["Contempt"] << Option(8, -1000, 1000);
    o["Dynamic Contempt"] << Option(true);
    o["Analysis Contempt"] << Option("Off var Off var White var Black var Both", "Off");
    o["Threads"] << Option(1, 1, 512, on_threads);
    o["BruteForceSearch"] << Option(0, 0, 512, on_full_threads);
    o["Hash"] << Option(16, 1, 33554432, on_hash_size);
    o["Clear Hash"] << Option(on_clear_hash);
    o["Clean Search"] << Option(false);
    o["Ponder"] << Option(false);
    o["MultiPV"] << Option(1, 1, 500);
    o["Move Overhead"] << Option(10, 0, 5000);
    o["Slow Mover"] << Option(100, 10, 1000);
    o["nodestime"] << Option(0, 0, 10000);
    o["UCI_Chess960"] << Option(false);
    o["NeverClearHash"] << Option(false);
    o["HashFile"] << Option("hash.hsh", on_HashFile);
    o["SaveHashtoFile"] << Option(SaveHashtoFile);
    o["LoadHashfromFile"] << Option(LoadHashfromFile);
    o["LoadEpdToHash"] << Option(LoadEpdToHash);
    o["UCI_AnalyseMode"] << Option(false);
    o["ShowWDL"] << Option(false);
    o["multiPV Search"] << Option(0, 0, 8);
    o["SyzygyPath"] << Option("<empty>", on_tb_path);
    o["SyzygyProbeDepth"] << Option(1, 1, 100);
    o["Syzygy50MoveRule"] << Option(true);
    o["SyzygyProbeLimit"] << Option(7, 0, 7);
    o["OwnBook"] << Option(false);
    o["BookFile"] << Option("<empty>", on_book_file);
    o["BookFile2"] << Option("<empty>", on_book_file2);
    o["BestBookMove"] << Option(false, on_best_book_move);
    o["BookDepth"] << Option(300, 1, 350, on_book_depth);
    o["Experience Enabled"] << Option(true, on_exp_enabled);
    o["Experience File"] << Option("Vorel.exp", on_exp_file);
    o["Experience Readonly"] << Option(false);
    o["Experience Book"] << Option(false);
    o["Experience Book Best Move"] << Option(true);
    o["Experience Book Max Moves"] << Option(16, 1, 100);
    o["Variety"] << Option(0, 0, 40);
    o["Use NNUE"] << Option(true, on_use_NNUE);
    o["EvalFile"] << Option(Eval::NNUE::DefaultEvalFile, on_eval_file);
}

} // namespace UCI
