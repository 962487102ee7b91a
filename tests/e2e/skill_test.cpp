// Playing strength below full through the real binary: "Skill Level",
// "UCI_LimitStrength" and "UCI_Elo". The defaults search exactly as full
// strength does; a low level plays legal moves that are often not the best;
// values out of range are ignored like those of every other option.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e/engine_process.h"
#include "e2e/session_setup.h"
#include "search/skill.h"

namespace {

using namespace std::chrono_literals;

// A fresh engine in a scratch folder, with the classical evaluation and no
// learning, so that runs neither need a network nor leave files behind.
class Skill : public ScratchSessionTest {
  protected:
    Skill() : ScratchSessionTest("skill") {}

    void set(const std::string& name, const std::string& value) {
        engine->send("setoption name " + name + " value " + value);
    }

    static std::string best_move(const std::vector<std::string>& lines) {
        return lines.empty() ? std::string() : field(" " + lines.back(), "bestmove");
    }

    // The legal moves of a position, in the engine's own notation ("go perft 1").
    std::set<std::string> legal_moves(const std::string& position) {
        engine->send("position " + position);
        engine->send("go perft 1");
        bool found = false;
        auto lines = engine->read_until("Nodes searched", 10000ms, &found);
        EXPECT_TRUE(found);
        std::set<std::string> moves;
        for (const auto& l : lines)
            if (auto colon = l.find(": "); colon != std::string::npos && l.rfind("Nodes", 0) != 0)
                moves.insert(l.substr(0, colon));
        return moves;
    }

    // The lines shown at the last depth reported.
    static size_t lines_shown(const std::vector<std::string>& lines) {
        size_t shown = 0;
        for (const auto& l : lines)
            if (l.rfind("info depth", 0) == 0 && l.find(" multipv ") != std::string::npos)
                shown = std::max(shown, size_t(std::stoul(field(l, "multipv"))));
        return shown;
    }
};

// Middlegames and endgames with a clear best move and many playable ones,
// and a Chess960 start with castling available after two moves.
struct Position {
    const char* position;
    bool chess960;
};
const Position Positions[] = {
    {"startpos moves e2e4 e7e5 g1f3 b8c6 f1b5 a7a6", false},
    {"startpos moves d2d4 g8f6 c2c4 e7e6 b1c3 f8b4", false},
    {"fen r1bq1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 1 8", false},
    {"fen r2q1rk1/1b2bppp/p1n1pn2/1p6/3P4/P1NBPN2/1P3PPP/R1BQ1RK1 w - - 0 11", false},
    {"fen 2r2rk1/pp1bqppp/2n1pn2/3p4/3P4/2PBPN2/P1Q2PPP/R1B2RK1 w - - 4 13", false},
    {"fen r4rk1/1pp1qppp/p1np1n2/2b1p1B1/2B1P1b1/P1NP1N2/1PP1QPPP/R4RK1 w - - 0 10", false},
    {"fen 8/5pk1/6p1/3R4/7P/6P1/r4PK1/8 w - - 0 40", false},
    {"fen 4r1k1/pp3ppp/2p5/8/2P1n3/1P2B3/P4PPP/3R2K1 b - - 3 24", false},
    {"fen 3r2k1/5ppp/8/8/8/8/5PPP/R5K1 w - - 0 30", false},
    {"fen r1b2rk1/ppq2ppp/2n1pn2/2bp4/8/2NBPN2/PPQ2PPP/R1B2RK1 w - - 0 10", false},
    {"fen 2kr3r/ppp2ppp/2n5/2b1p3/4P1b1/2PP1N2/PP3PPP/RNB2RK1 w - - 0 11", false},
    {"fen bqnb1rkr/pp3ppp/3ppn2/2p5/5P2/P2P4/NPP1P1PP/BQ1BNRKR w HFhf - 2 9", true},
};

}  // namespace

TEST_F(Skill, DefaultsSearchAsFullStrength) {
    // One thread and no randomness: after a reset the node count is the
    // search's fingerprint. Levels set and taken back leave nothing behind.
    const std::string position = "startpos moves e2e4 c7c5";
    auto full = go(position, "depth 9");
    const std::vector<std::pair<std::string, std::string>> detours[] = {
        {{"Skill Level", "3"}, {"Skill Level", "20"}},
        {{"UCI_LimitStrength", "true"}, {"UCI_Elo", "1500"}, {"UCI_LimitStrength", "false"}},
    };
    for (const auto& detour : detours) {
        for (const auto& [name, value] : detour) set(name, value);
        go(position, "depth 4");  // a search in between, at whatever level the detour leaves
        engine->send("ucinewgame");
        auto again = go(position, "depth 9");
        ASSERT_GE(full.size(), 2u);
        ASSERT_GE(again.size(), 2u);
        const std::string& lastFull = full[full.size() - 2];
        const std::string& lastAgain = again[again.size() - 2];
        EXPECT_EQ(field(lastFull, "nodes"), field(lastAgain, "nodes")) << detour.front().first;
        EXPECT_EQ(best_move(full), best_move(again));
        EXPECT_EQ(lines_shown(again), 1u);
    }
}

TEST_F(Skill, LowLevelPlaysLegalMovesNotAlwaysTheBest) {
    size_t differs = 0;
    for (const auto& p : Positions) {
        set("UCI_Chess960", p.chess960 ? "true" : "false");
        set("Skill Level", "20");
        engine->send("ucinewgame");
        const std::set<std::string> legal = legal_moves(p.position);
        ASSERT_GT(legal.size(), 8u) << p.position;
        const std::string best = best_move(go(p.position, "depth 8"));

        set("Skill Level", "0");
        auto weak = go(p.position, "depth 8");
        const std::string move = best_move(weak);
        EXPECT_EQ(legal.count(move), 1u) << p.position << ": " << move;
        // The search stops on its small budget and shows the lines it chose from
        EXPECT_LT(weak.size(), 200u) << p.position;
        EXPECT_GT(lines_shown(weak), 4u) << p.position;
        differs += move != best;
    }
    // Level 0 plays the full-strength move in well under half of the positions
    EXPECT_GE(differs, std::size(Positions) / 3) << "differs in " << differs;
}

TEST_F(Skill, OutOfRangeValuesAreIgnored) {
    // The lines searched tell a weakened search (more than "MultiPV" 1) and,
    // since lower levels choose among more lines, which level it plays at.
    auto shown = [&] { return lines_shown(go("startpos", "depth 3")); };
    EXPECT_EQ(shown(), 1u);

    struct Case {
        const char* name;
        const char* value;
        bool weakened;
    } levels[] = {
        {"Skill Level", "21", false}, {"Skill Level", "-1", false}, {"Skill Level", "abc", false},
        {"Skill Level", "0", true},   {"Skill Level", "21", true},  {"Skill Level", "20", false},
        {"UCI_LimitStrength", "TRUE", false}, {"UCI_LimitStrength", "1", false},
        {"UCI_LimitStrength", "true", true},  {"UCI_LimitStrength", "false", false},
    };
    for (const auto& c : levels) {
        set(c.name, c.value);
        EXPECT_EQ(shown() > 1, c.weakened) << c.name << " = " << c.value;
    }

    // "UCI_Elo" at the two ends of its range; a value past either end keeps the one before.
    set("UCI_LimitStrength", "true");
    set("UCI_Elo", std::to_string(Search::MinLimitedElo));
    const size_t atMinimum = shown();
    set("UCI_Elo", std::to_string(Search::MinLimitedElo - 1));
    EXPECT_EQ(shown(), atMinimum);
    set("UCI_Elo", std::to_string(Search::MaxLimitedElo));
    const size_t atMaximum = shown();
    EXPECT_GT(atMinimum, atMaximum);
    EXPECT_GT(atMaximum, 1u);
    set("UCI_Elo", std::to_string(Search::MaxLimitedElo + 1));
    EXPECT_EQ(shown(), atMaximum);
    set("UCI_Elo", "0");
    EXPECT_EQ(shown(), atMaximum);
}

TEST_F(Skill, AnalysisPlaysAtFullStrength) {
    set("Skill Level", "0");
    engine->send("position startpos");
    engine->send("go infinite");
    bool found = false;
    auto lines = engine->read_until(std::regex("^info depth 6 "), 30000ms, &found);
    ASSERT_TRUE(found);
    engine->send("stop");
    ASSERT_TRUE(engine->wait_for("bestmove", 10000ms));
    EXPECT_EQ(lines_shown(lines), 1u);
}
