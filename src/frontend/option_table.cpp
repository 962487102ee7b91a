// The engine's option table and the handlers that make a change take effect
// at once: each fills the typed settings of its subsystem, then starts what
// must follow (a new pool, table or file). Registration runs no handler; the
// defaults registered are the settings' own, and the entry point applies the
// start-up values itself.
#include "eval/nnue/embedded_net.h"
#include "eval/nnue/evaluate_nnue.h"
#include "frontend/ucioption.h"
#include "learning/experience.h"
#include "learning/polybook.h"
#include "search/search.h"
#include "search/settings.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "tablebases/tbprobe.h"
#include "util/host.h"
#include "util/logger.h"
#include "util/sync_out.h"

namespace UCI {

namespace {

// Reads the option as a number: zero is off, anything else is on.
bool checked(const Option& o) { return double(o) != 0; }

// The table is not resized under a running search.
void wait_for_search() {
    // An empty pool has no main thread to wait for.
    if (!Threads.empty()) Threads.main()->wait_for_search_finished();
}

// These accessors return references to the live settings, so an assignment through them in a
// handler changes what the subsystem itself reads.
Search::Settings& search() { return Search::settings; }
TimeSettings& time() { return Time.settings; }
Tablebases::Settings& tablebases() { return Tablebases::settings; }
Experience::Settings& experience() { return Experience::settings; }
Eval::NNUE::Settings& network() { return Eval::NNUE::settings; }

// The handlers from here to on_exp_learn_from_games only store a value. Nothing is restarted, so a
// change counts from the next time its subsystem reads the setting.
void on_contempt(const Option& o) { search().contempt = int(o); }
void on_dynamic_contempt(const Option& o) { search().dynamicContempt = checked(o); }
void on_analysis_contempt(const Option& o) {
    using Search::AnalysisContempt;
    // Text that matches none of the three names, "Off" included, selects Off.
    search().analysisContempt = o == "White"   ? AnalysisContempt::White
                                : o == "Black" ? AnalysisContempt::Black
                                : o == "Both"  ? AnalysisContempt::Both
                                               : AnalysisContempt::Off;
}
void on_analyse_mode(const Option& o) { search().analyseMode = checked(o); }
void on_multipv(const Option& o) { search().multiPV = int(o); }
void on_multipv_search(const Option& o) { search().multiPVSearch = int(o); }
void on_variety(const Option& o) { search().variety = int(o); }
void on_show_wdl(const Option& o) { search().showWDL = checked(o); }
void on_never_clear_hash(const Option& o) { search().neverClearHash = checked(o); }
void on_own_book(const Option& o) { search().ownBook = checked(o); }
void on_chess960(const Option& o) { search().chess960 = checked(o); }
void on_move_overhead(const Option& o) { time().moveOverhead = TimePoint(double(o)); }
void on_slow_mover(const Option& o) { time().slowMover = TimePoint(double(o)); }
void on_nodestime(const Option& o) { time().nodesTime = TimePoint(double(o)); }
void on_ponder(const Option& o) { time().ponder = checked(o); }
void on_tb_probe_depth(const Option& o) { tablebases().probeDepth = int(o); }
void on_tb_rule50(const Option& o) { tablebases().rule50 = checked(o); }
void on_tb_probe_limit(const Option& o) { tablebases().probeLimit = int(o); }
void on_exp_readonly(const Option& o) { experience().readonly = checked(o); }
void on_exp_book(const Option& o) { experience().book = checked(o); }
void on_exp_book_best_move(const Option& o) { experience().bookBestMove = checked(o); }
void on_exp_book_max_moves(const Option& o) { experience().bookMaxMoves = int(o); }
void on_skill_level(const Option& o) { search().skillLevel = int(o); }
void on_limit_strength(const Option& o) { search().limitStrength = checked(o); }
void on_uci_elo(const Option& o) { search().uciElo = int(o); }
void on_exp_learn_from_games(const Option& o) { experience().learnFromGames = checked(o); }

}  // namespace

void on_logger(const Option& o) { start_logger(o); }
// The count is stored before the pool is rebuilt, so whatever Threads.set runs that looks at the
// settings already finds the new number.
void on_threads(const Option& o) {
    search().threads = size_t(o);
    Threads.set(size_t(o));
}
// Goes straight to the pool; unlike on_threads, no settings field is written here.
void on_full_threads(const Option& o) { Threads.setFull(size_t(o)); }
// Blocks until a running search has ended. The wait has to come before the resize, because the
// search threads are still using the table until then.
void on_hash_size(const Option& o) {
    search().hashMb = size_t(o);
    wait_for_search();
    TT.resize(size_t(o));
}
// Runs the same Search::clear that the entry point calls at start-up, so the button resets more
// than a bare wipe of the table would suggest.
void on_clear_hash(const Option&) { Search::clear(); }
// Passes on the name only; saving and loading are left to the two buttons below.
void on_HashFile(const Option& o) { TT.set_hash_file_name(o); }
// The outcome goes out as an "info string" line, which a UCI front end can show or ignore; a
// failed save is reported and otherwise has no effect here.
void SaveHashtoFile(const Option&) {
    const std::string& name = TT.hash_file_name();
    if (TT.save())
        sync_cout << "info string Saved the hash table to file " << name << sync_endl;
    else
        sync_cout << "info string Could not save the hash table to file " << name << ", the old file is unchanged"
                  << sync_endl;
}
void LoadHashfromFile(const Option&) {
    wait_for_search();  // the file may resize the table
    TT.load();
}
void LoadEpdToHash(const Option&) { TT.load_epd_to_hash(); }
void on_tb_path(const Option& o) {
    tablebases().path = std::string(o);
    Tablebases::init(o);
}
void on_book_file(const Option& o) { polybook.init(o); }
void on_book_file2(const Option& o) { polybook2.init(o); }
void on_best_book_move(const Option& o) { polybook.set_best_book_move(double(o) != 0); }
void on_book_depth(const Option& o) { polybook.set_book_depth(int(o)); }
// Experience::init takes no arguments, so it can learn of the change only through the settings:
// store first, then call. It is called for both values, which leaves the "off" case for init to
// handle.
void on_exp_enabled(const Option& o) {
    experience().enabled = checked(o);
    Experience::init();
}
void on_exp_file(const Option& o) {
    experience().file = std::string(o);
    Experience::init();
}
// Follows the same store-then-init order. The switch and the file name share one init, so either
// change makes it look at both settings again.
void on_use_NNUE(const Option& o) {
    network().useNNUE = checked(o);
    Eval::NNUE::init();
}
void on_eval_file(const Option& o) {
    network().evalFile = std::string(o);
    Eval::NNUE::init();
}

// The constructor arguments decide the kind of option: a handler alone makes a button, a bool a
// check box, a number with two bounds a spin, text a string, and a "var" list with a default a
// choice.
void init(OptionsMap& o) {
    // Fresh default objects, not the live settings. Their names hide the accessor functions above,
    // so search.contempt in this function is the built-in default even if the live value has
    // changed.
    const Search::Settings search;
    const TimeSettings time;
    const Tablebases::Settings tablebases;
    const Experience::Settings experience;
    const Eval::NNUE::Settings network{true, Eval::NNUE::DefaultEvalFile};

    o["Debug Log File"] << Option("", on_logger);
    o["Contempt"] << Option(search.contempt, -1000, 1000, on_contempt);
    o["Dynamic Contempt"] << Option(search.dynamicContempt, on_dynamic_contempt);
    // The first text lists the default and then each choice after "var", as UCI prints it. The
    // names must stay equal to those compared in on_analysis_contempt, or a choice would silently
    // become Off.
    o["Analysis Contempt"] << Option("Off var Off var White var Black var Both", "Off", on_analysis_contempt);
    // The ceiling is asked of the host at registration, so the accepted range can differ between
    // machines.
    o["Threads"] << Option(double(search.threads), 1, Host::max_threads(), on_threads);
    // A thread count rather than a switch, with the same ceiling as Threads; zero is the default.
    o["BruteForceSearch"] << Option(0, 0, Host::max_threads(), on_full_threads);
    o["Hash"] << Option(double(search.hashMb), 1, Host::max_hash_mb(), on_hash_size);
    o["Clear Hash"] << Option(on_clear_hash);
    // Registered without a handler, so a change matters only where the option itself is read.
    o["Clean Search"] << Option(false);
    o["Ponder"] << Option(time.ponder, on_ponder);
    // The minimum of 1 keeps a line for UCI::pv to print. The high maximum does no harm there, as
    // the count is cut to the number of root moves: 500 with 20 root moves gives at most 20 lines.
    o["MultiPV"] << Option(search.multiPV, 1, 500, on_multipv);
    o["Move Overhead"] << Option(double(time.moveOverhead), 0, 5000, on_move_overhead);
    o["Slow Mover"] << Option(double(time.slowMover), 10, 1000, on_slow_mover);
    o["nodestime"] << Option(double(time.nodesTime), 0, 10000, on_nodestime);
    o["UCI_Chess960"] << Option(search.chess960, on_chess960);
    o["NeverClearHash"] << Option(search.neverClearHash, on_never_clear_hash);
    o["HashFile"] << Option("hash.hsh", on_HashFile);
    o["SaveHashtoFile"] << Option(SaveHashtoFile);
    o["LoadHashfromFile"] << Option(LoadHashfromFile);
    o["LoadEpdToHash"] << Option(LoadEpdToHash);
    o["UCI_AnalyseMode"] << Option(search.analyseMode, on_analyse_mode);
    o["ShowWDL"] << Option(search.showWDL, on_show_wdl);
    o["multiPV Search"] << Option(search.multiPVSearch, 0, 8, on_multipv_search);
    o["SyzygyPath"] << Option(tablebases.path.c_str(), on_tb_path);
    o["SyzygyProbeDepth"] << Option(tablebases.probeDepth, 1, 100, on_tb_probe_depth);
    o["Syzygy50MoveRule"] << Option(tablebases.rule50, on_tb_rule50);
    // Syzygy tables cover at most seven pieces, kings included, hence the upper bound.
    o["SyzygyProbeLimit"] << Option(tablebases.probeLimit, 0, 7, on_tb_probe_limit);
    o["OwnBook"] << Option(search.ownBook, on_own_book);
    o["BookFile"] << Option("<empty>", on_book_file);
    o["BookFile2"] << Option("<empty>", on_book_file2);
    o["BestBookMove"] << Option(false, on_best_book_move);
    o["BookDepth"] << Option(300, 1, 350, on_book_depth);
    o["Experience Enabled"] << Option(experience.enabled, on_exp_enabled);
    o["Experience File"] << Option(experience.file.c_str(), on_exp_file);
    o["Experience Readonly"] << Option(experience.readonly, on_exp_readonly);
    o["Experience Book"] << Option(experience.book, on_exp_book);
    o["Experience Book Best Move"] << Option(experience.bookBestMove, on_exp_book_best_move);
    o["Experience Book Max Moves"] << Option(experience.bookMaxMoves, 1, 100, on_exp_book_max_moves);
    o["Experience Learn From Games"] << Option(experience.learnFromGames, on_exp_learn_from_games);
    o["Variety"] << Option(search.variety, 0, 40, on_variety);
    o["Use NNUE"] << Option(network.useNNUE, on_use_NNUE);
    o["EvalFile"] << Option(network.evalFile.c_str(), on_eval_file);
    o["Skill Level"] << Option(search.skillLevel, 0, Search::MaxSkillLevel, on_skill_level);
    o["UCI_LimitStrength"] << Option(search.limitStrength, on_limit_strength);
    // The bounds are the search's own constants, so the table cannot offer a rating outside them.
    // The value is stored whether or not UCI_LimitStrength is on.
    o["UCI_Elo"] << Option(search.uciElo, Search::MinLimitedElo, Search::MaxLimitedElo, on_uci_elo);
}

} // namespace UCI
