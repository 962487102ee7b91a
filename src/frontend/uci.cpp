// The UCI command loop: reads commands, keeps the game position and its state
// records, and hands searches to the thread pool.
#include "frontend/uci.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "board/movegen.h"
#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/nnue/evaluate_nnue.h"
#include "frontend/benchmark.h"
#include "frontend/misc.h"
#include "frontend/search_output.h"
#include "frontend/ucioption.h"
#include "learning/experience.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/tune.h"
#include "tablebases/tbprobe.h"
#include "util/clock.h"
#include "util/sync_out.h"

namespace {

constexpr Key StartPositionKey = 0xB4D30CD15A43432DULL;

// What the commands of one run of the loop share.
struct Session {
    Position pos;
    StateListPtr states;
    int argc;
    char** argv;
    std::string cmd;
};

bool chess960_option() { return double(Options["UCI_Chess960"]) != 0; }

// "position startpos|fen <fen> [moves <m1> ...]". A FEN the board cannot
// represent leaves the previous position in place; the move list ends
// silently at the first word that is not a legal move.
void position(Position& pos, std::istringstream& is, StateListPtr& states) {
    std::string token, fen;

    is >> token;
    if (token == "startpos") {
        fen = StartFen;
        is >> token; // normally "moves"; consumed whatever it is
    } else if (token == "fen")
        while (is >> token && token != "moves") fen += token + " ";
    else
        return;

    bool chess960 = chess960_option();
    std::string why;
    if (!Position::validate_fen(fen, chess960, why)) {
        sync_cout << "info string " << why << sync_endl;
        return;
    }

    states = StateListPtr(new StateList(1));
    pos.set(fen, chess960, &states->back(), Threads.main());
    Key setKey = pos.key();

    while (is >> token) {
        Move m = UCI::to_move(pos, token);
        if (m == MoveNone) break;
        states->emplace_back();
        pos.do_move(m, states->back(), pos.gives_check(m));
    }

    if (setKey == StartPositionKey && pos.game_ply() == 0) Experience::resume_learning();
    Experience::note_position(pos);
}

// The number after a limit's name. One too large for its field is the
// field's largest value (too small, its smallest) and the reading goes on;
// a word that is no number leaves the field as it was and ends the reading.
template <typename T>
bool read_limit(std::istringstream& is, T& field) {
    std::string word;
    if (!(is >> word)) return false;
    char* end = nullptr;
    long long v = std::strtoll(word.c_str(), &end, 10);
    if (end == word.c_str()) return false;
    field = T(std::clamp<long long>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    return true;
}

// "go [limits]": fills the limits and returns at once; the search runs on the pool.
void go(Position& pos, std::istringstream& is, StateListPtr& states) {
    Search::LimitsType limits;
    limits.goTime = now();

    std::string token;
    bool ponderMode = false;
    bool more = true;

    while (more && is >> token)
        if (token == "searchmoves")
            while (is >> token) limits.searchMoves.push_back(UCI::to_move(pos, token));
        else if (token == "wtime")
            more = read_limit(is, limits.clock[White]);
        else if (token == "btime")
            more = read_limit(is, limits.clock[Black]);
        else if (token == "winc")
            more = read_limit(is, limits.increment[White]);
        else if (token == "binc")
            more = read_limit(is, limits.increment[Black]);
        else if (token == "movestogo")
            more = read_limit(is, limits.movesToGo);
        else if (token == "depth")
            more = read_limit(is, limits.depthLimit);
        else if (token == "nodes")
            more = read_limit(is, limits.nodeLimit);
        else if (token == "movetime")
            more = read_limit(is, limits.moveTime);
        else if (token == "mate")
            more = read_limit(is, limits.mateLimit);
        else if (token == "perft")
            more = read_limit(is, limits.perftDepth);
        else if (token == "infinite")
            limits.infinite = 1;
        else if (token == "ponder")
            ponderMode = true;

    Threads.start_thinking(pos, states, limits, ponderMode);
}

// "setoption name <words> [value <words>]".
void setoption(std::istringstream& is) {
    std::string token, name, value;

    is >> token; // normally "name"
    while (is >> token && token != "value") name += (name.empty() ? "" : " ") + token;
    while (is >> token) value += (value.empty() ? "" : " ") + token;

    if (Options.count(name))
        Options[name] = value;
    else if (!Search::Tune::set(name, value))
        sync_cout << "No such option: " << name << sync_endl;
}

// The evaluation trace runs on a fresh copy so the game history stays untouched.
void trace_eval(Position& pos) {
    StateListPtr states(new StateList(1));
    Position p;
    p.set(pos.fen(), chess960_option(), &states->back(), Threads.main());

    Eval::NNUE::verify();

    sync_cout << "\n" << Eval::trace(p) << sync_endl;
}

// Runs the benchmark's command list; totals go to standard error.
void bench(Position& pos, std::istream& args, StateListPtr& states) {
    std::vector<std::string> list = setup_bench(pos, args);

    // The benchmark learns nothing: its positions are not games worth keeping,
    // and a run that wrote to the experience file would change the node count
    // of the next one. What the file already holds is used as in any search.
    const bool readonly = double(Options["Experience Readonly"]) != 0;
    if (!readonly) Options["Experience Readonly"] = std::string("true");
    uint64_t num = uint64_t(std::count_if(list.begin(), list.end(), [](const std::string& s) {
        return s.rfind("go ", 0) == 0 || s.rfind("eval", 0) == 0;
    }));

    TimePoint start = now();
    uint64_t nodes = 0, cnt = 1;

    for (const std::string& cmd : list) {
        std::istringstream is(cmd);
        std::string token;
        is >> std::skipws >> token;

        if (token == "go" || token == "eval") {
            std::cerr << "\nPosition: " << cnt++ << '/' << num << " (" << pos.fen() << ")" << std::endl;
            if (token == "go") {
                go(pos, is, states);
                Threads.main()->wait_for_search_finished();
                nodes += Threads.total_nodes();
            } else
                trace_eval(pos);
        } else if (token == "setoption")
            setoption(is);
        else if (token == "position")
            position(pos, is, states);
        else if (token == "ucinewgame") {
            Search::clear();
            start = now(); // clearing is not timed
        }
    }

    TimePoint elapsed = now() - start + 1; // keeps the division defined

    if (!readonly) Options["Experience Readonly"] = std::string("false");

    std::cerr << "\n==========================="
              << "\nTotal time (ms) : " << elapsed << "\nNodes searched  : " << nodes
              << "\nNodes/second    : " << 1000 * nodes / uint64_t(elapsed) << std::endl;
}

void cmd_stop(Session&, std::istringstream&) { Threads.stopSearch = true; }
void cmd_ponderhit(Session&, std::istringstream&) { Threads.main()->pondering = false; }
void cmd_uci(Session&, std::istringstream&) {
    sync_cout << "id name " << engine_info(true) << "\n"
              << Options << Search::Tune::option_lines() << "\nuciok" << sync_endl;
}
void cmd_setoption(Session&, std::istringstream& is) { setoption(is); }
void cmd_go(Session& s, std::istringstream& is) { go(s.pos, is, s.states); }
void cmd_position(Session& s, std::istringstream& is) {
    position(s.pos, is, s.states);
    if (double(Options["Clean Search"]) == 1) Search::clear();
}
void cmd_ucinewgame(Session&, std::istringstream&) {
    // The game before is over: what it taught goes to the file first
    Threads.main()->wait_for_search_finished();
    Experience::end_game();
    Search::clear();
    Experience::save(); // also when "NeverClearHash" leaves the search state alone
}
void cmd_isready(Session&, std::istringstream&) { sync_cout << "readyok" << sync_endl; }
void cmd_flip(Session& s, std::istringstream&) { s.pos.flip(); }
void cmd_bench(Session& s, std::istringstream& is) { bench(s.pos, is, s.states); }
void cmd_d(Session& s, std::istringstream&) {
    sync_cout << s.pos;
    Tablebases::write_board_lines(std::cout, s.pos);
    std::cout << sync_endl;
}
void cmd_eval(Session& s, std::istringstream&) { trace_eval(s.pos); }
void cmd_compiler(Session&, std::istringstream&) { sync_cout << compiler_info() << sync_endl; }
void cmd_unknown(Session& s, std::istringstream&) { sync_cout << "Unknown command: " << s.cmd << sync_endl; }
// Experience maintenance exists only as a command-line command.
void cmd_defrag(Session& s, std::istringstream& is) {
    if (s.argc > 1)
        Experience::defrag(s.argc, s.argv);
    else
        cmd_unknown(s, is);
}
void cmd_merge(Session& s, std::istringstream& is) {
    if (s.argc > 1)
        Experience::merge(s.argc, s.argv);
    else
        cmd_unknown(s, is);
}

struct Command {
    const char* name;
    void (*run)(Session&, std::istringstream&);
};

// Matched exactly and case-sensitively against the first word of the line.
const Command Commands[] = {
    {"quit", cmd_stop},           {"stop", cmd_stop},
    {"ponderhit", cmd_ponderhit}, {"uci", cmd_uci},
    {"setoption", cmd_setoption}, {"go", cmd_go},
    {"position", cmd_position},   {"ucinewgame", cmd_ucinewgame},
    {"isready", cmd_isready},     {"flip", cmd_flip},
    {"bench", cmd_bench},         {"d", cmd_d},
    {"eval", cmd_eval},           {"compiler", cmd_compiler},
    {"defrag", cmd_defrag},       {"merge", cmd_merge},
};

// Commands that would wait for the search, or change what it reads, first
// end a running search (it answers "bestmove" as after "stop"). Otherwise a
// "go" or "ucinewgame" during "go infinite" would block the loop for good,
// and a "setoption" could free a table under the searching threads.
bool ends_running_search(const std::string& token) {
    static const char* const Commands[] = {"go", "ucinewgame", "setoption", "bench", "eval"};
    for (const char* c : Commands)
        if (token == c) return true;
    return false;
}

void dispatch(Session& s, const std::string& token, std::istringstream& is) {
    if (ends_running_search(token) && Threads.main()->searching()) {
        Threads.stopSearch = true;
        Threads.main()->wait_for_search_finished();
    }
    for (const Command& c : Commands)
        if (token == c.name) return c.run(s, is);
    cmd_unknown(s, is);
}

} // namespace

bool UCI::during_search(const std::string& line) {
    if (Threads.empty() || !Threads.main()->searching()) return false;
    std::istringstream is(line);
    std::string token;
    is >> token;
    // As cmd_stop, cmd_ponderhit and cmd_isready do; "quit" also stops the
    // search, and the loop then reads it.
    if (token == "quit") {
        Threads.stopSearch = true;
        return false;
    }
    if (token == "stop")
        Threads.stopSearch = true;
    else if (token == "ponderhit")
        Threads.main()->pondering = false;
    else if (token == "isready")
        sync_cout << "readyok" << sync_endl;
    else
        return false;
    return true;
}

void UCI::loop(int argc, char* argv[]) {
    Search::set_reporter(&search_output());  // searches answer as UCI text from here on
    Session s;
    s.argc = argc;
    s.argv = argv;
    s.states = StateListPtr(new StateList(1));
    s.pos.set(StartFen, false, &s.states->back(), Threads.main());

    // All command-line arguments form one command.
    for (int i = 1; i < argc; ++i) s.cmd += std::string(argv[i]) + " ";

    std::string token;
    do {
        if (argc == 1 && !std::getline(std::cin, s.cmd)) s.cmd = "quit";

        // Interfaces on other systems end lines with CR LF.
        while (!s.cmd.empty() && s.cmd.back() == '\r') s.cmd.pop_back();

        std::istringstream is(s.cmd);
        token.clear();
        is >> std::skipws >> token;
        dispatch(s, token, is);

    } while (token != "quit" && argc == 1);

    // A search started from the command line has no "stop" to wait for: one
    // that would never end by itself is stopped now. Any search must be over
    // before the caller releases what it uses.
    if (argc > 1 && (Threads.limits.infinite || Threads.main()->pondering)) Threads.stopSearch = true;
    Threads.main()->wait_for_search_finished();
}
