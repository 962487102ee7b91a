// One experience file, several engines: a tournament runs many instances from
// one folder, and the manager quits both engines of a game at the same moment.
// Every record an engine reports as saved must be in the file afterwards, and
// the file must load whole.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/engine_process.h"
#include "support/scratch_dir.h"

namespace {

using std::chrono::seconds;

const std::string Sig = "Vorel";
constexpr size_t RecordSize = 24;

uint64_t get_le(const std::string& bytes, size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | (unsigned char)bytes[at + i];
    return v;
}

std::string le(uint64_t v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char((v >> (8 * i)) & 0xFF);
    return s;
}

// The keys of a file that is whole: the signature once, then records as this
// engine writes them. Empty with a failure otherwise.
std::multiset<uint64_t> keys_of_whole_file(const std::string& bytes) {
    std::multiset<uint64_t> keys;
    EXPECT_EQ(bytes.substr(0, Sig.size()), Sig);
    EXPECT_EQ((bytes.size() - Sig.size()) % RecordSize, 0u) << "size " << bytes.size();
    if (bytes.compare(0, Sig.size(), Sig) != 0 || (bytes.size() - Sig.size()) % RecordSize) return keys;
    for (size_t at = Sig.size(); at + RecordSize <= bytes.size(); at += RecordSize) {
        EXPECT_EQ(get_le(bytes, at + 20, 4), 0xFF00FF00u) << "record at " << at;
        EXPECT_GE(int32_t(get_le(bytes, at + 16, 4)), 4) << "record at " << at;
        keys.insert(get_le(bytes, at, 8));
    }
    return keys;
}

// The twenty first moves of White and eight replies: 160 positions, one per
// engine and round.
const char* const WhiteMoves[] = {"a2a3", "b2b3", "c2c3", "d2d3", "e2e3", "f2f3", "g2g3", "h2h3", "a2a4", "b2b4",
                                  "c2c4", "d2d4", "e2e4", "f2f4", "g2g4", "h2h4", "b1a3", "b1c3", "g1f3", "g1h3"};
const char* const BlackMoves[] = {"a7a6", "b7b6", "c7c6", "d7d6", "e7e6", "f7f6", "g7g6", "h7h6"};

constexpr int Engines = 8;
constexpr int Rounds = 20;

struct Learner {
    std::unique_ptr<EngineProcess> process;
    uint64_t key = 0;
};

// Starts the engines on the file, all at once, and lets each learn one position.
void learn(std::vector<Learner>& learners, const std::string& folder, const std::string& file, int round) {
    for (Learner& l : learners) l.process = std::make_unique<EngineProcess>(std::vector<std::string>{}, folder);
    for (int i = 0; i < int(learners.size()); ++i) {
        EngineProcess& e = *learners[i].process;
        e.send("setoption name Use NNUE value false");
        // Several threads add the moves the helpers preferred as well.
        e.send("setoption name Threads value " + std::to_string(1 + i % 2));
        e.send("setoption name Experience File value " + file);
        e.send(std::string("position startpos moves ") + WhiteMoves[round] + " " + BlackMoves[i]);
        e.send("d");
        e.send("go depth 6");
    }
    for (Learner& l : learners) {
        auto key = l.process->wait_for("Key: ", seconds(60));
        ASSERT_TRUE(key);
        l.key = std::stoull(key->substr(5), nullptr, 16);
        ASSERT_TRUE(l.process->wait_for("bestmove ", seconds(60)));
    }
}

// Quits every engine at once and returns how many records each reported saved.
std::vector<int> quit_together(std::vector<Learner>& learners, const std::string& file) {
    for (Learner& l : learners) l.process->send("quit");
    std::vector<int> saved;
    const std::regex line("^info string Saved ([0-9]+) PV and ([0-9]+) MultiPV entries to experience file: (.*)$");
    for (Learner& l : learners) {
        int n = 0;
        for (const std::string& s : l.process->read_all(seconds(60))) {
            std::smatch m;
            EXPECT_EQ(s.find("Failed"), std::string::npos) << s;
            if (std::regex_match(s, m, line) && m[3] == file) n += std::stoi(m[1]) + std::stoi(m[2]);
        }
        EXPECT_EQ(l.process->wait_exit(seconds(60)), 0);
        saved.push_back(n);
    }
    return saved;
}

// A fresh engine loads the file with no complaint: the statistics line only.
void loads_whole(const std::string& folder, const std::string& file, size_t records) {
    EngineProcess e({}, folder);
    ASSERT_TRUE(e.sync(seconds(60)));
    e.send("setoption name Experience File value " + file);
    auto line = e.wait_for("info string " + file + " -> Total moves: ", seconds(60));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->substr(0, line->find(". Total positions")),
              "info string " + file + " -> Total moves: " + std::to_string(records));
    e.send("quit");
    for (const std::string& s : e.read_all(seconds(60))) {
        EXPECT_EQ(s.find("damaged"), std::string::npos) << s;
        EXPECT_EQ(s.find("corrupted"), std::string::npos) << s;
    }
}

enum class Start { Fresh, Existing, ExistingWithDefrag };

void run_rounds(Start start) {
    ScratchFolder scratch("vorel-shared-exp-");
    const std::string file = scratch.path("Vorel.exp");
    // An existing file: records of positions no engine here plays.
    std::multiset<uint64_t> expected;
    if (start != Start::Fresh) {
        std::string bytes = Sig;
        for (uint64_t k = 1; k <= 50; ++k) {
            bytes += le(k, 8) + le((12 << 6) | 28, 4) + le(uint32_t(k), 4) + le(10, 4) + le(0xFF00FF00u, 4);
            expected.insert(k);
        }
        std::ofstream(file, std::ios::binary) << bytes;
    }

    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (start == Start::Fresh) {
            std::remove(file.c_str());
            expected.clear();
        }
        std::vector<Learner> learners(Engines);
        learn(learners, scratch.folder(), file, round);
        if (::testing::Test::HasFatalFailure()) return;

        std::unique_ptr<EngineProcess> defrag;
        if (start == Start::ExistingWithDefrag)
            defrag = std::make_unique<EngineProcess>(std::vector<std::string>{"defrag", file}, scratch.folder());
        const std::vector<int> saved = quit_together(learners, file);
        if (defrag) {
            bool found = false;
            defrag->read_until("info string Saved ", seconds(60), &found);
            EXPECT_TRUE(found) << "the defrag did not rewrite the file";
            EXPECT_EQ(defrag->wait_exit(seconds(60)), 0);
        }

        const std::multiset<uint64_t> keys = keys_of_whole_file(read_whole_file(file));
        for (int i = 0; i < Engines; ++i) {
            EXPECT_GE(saved[i], 1) << "engine " << i << " saved nothing";
            EXPECT_EQ(keys.count(learners[i].key) >= 1, true) << "engine " << i << "'s record is missing";
            for (int n = 0; n < saved[i]; ++n) expected.insert(learners[i].key);
        }
        if (start == Start::ExistingWithDefrag) {
            // A rewrite keeps each position and move once.
            for (uint64_t k : expected) EXPECT_GE(keys.count(k), 1u) << "key " << k;
        } else
            EXPECT_EQ(keys, expected);
    }
    loads_whole(scratch.folder(), file, (read_whole_file(file).size() - Sig.size()) / RecordSize);
}

} // namespace

TEST(SharedExperience, EightEnginesQuitTogetherOnAFreshFile) { run_rounds(Start::Fresh); }

TEST(SharedExperience, EightEnginesQuitTogetherOnAnExistingFile) { run_rounds(Start::Existing); }

TEST(SharedExperience, EightEnginesQuitTogetherWhileADefragRuns) { run_rounds(Start::ExistingWithDefrag); }

// What was learnt reaches the file at "ucinewgame": an interface may kill the
// engine after its game without a "quit".
TEST(SharedExperience, NewGameSavesWhatWasLearnt) {
    ScratchFolder scratch("vorel-shared-exp-");
    const std::string file = scratch.path("Vorel.exp");
    EngineProcess e({}, scratch.folder());
    ASSERT_TRUE(e.sync(seconds(60)));
    e.send("setoption name Use NNUE value false");
    e.send("setoption name Experience File value " + file);
    e.send("position startpos moves e2e4");
    e.send("go depth 6");
    ASSERT_TRUE(e.wait_for("bestmove ", seconds(60)));
    e.send("ucinewgame");
    EXPECT_EQ(e.wait_for("info string Saved ", seconds(30)).value_or(""),
              "info string Saved 1 PV and 0 MultiPV entries to experience file: " + file);
    ASSERT_TRUE(e.sync(seconds(30)));
    EXPECT_EQ(keys_of_whole_file(read_whole_file(file)).size(), 1u);
}

// Games that end together: every engine plays a short game that it wins by a
// mate, and all quit at once. Each writes the values it learnt from the win
// after its searches, and the file stays whole with both kinds of record.
TEST(SharedExperience, EnginesEndingGamesTogetherLeaveTheFileWhole) {
    ScratchFolder scratch("vorel-shared-exp-");
    const std::string file = scratch.path("Vorel.exp");
    // Two quiet moves, then 2.d4 g5?? lets 3.Qh5 mate
    const char* const Game[] = {"", " moves e2e4 f7f6", " moves e2e4 f7f6 d2d4 g7g5"};
    constexpr int Players = 6;
    std::vector<std::unique_ptr<EngineProcess>> players;
    for (int i = 0; i < Players; ++i) {
        players.push_back(std::make_unique<EngineProcess>(std::vector<std::string>{}, scratch.folder()));
        EngineProcess& e = *players.back();
        e.send("setoption name Use NNUE value false");
        e.send("setoption name Experience File value " + file);
        e.send("setoption name Experience Learn From Games value true");
        e.send("ucinewgame");
    }
    for (const char* moves : Game)
        for (int i = 0; i < Players; ++i) {
            EngineProcess& e = *players[i];
            e.send(std::string("position startpos") + moves);
            e.send("go depth " + std::to_string(5 + i % 3));
            ASSERT_TRUE(e.wait_for("bestmove ", seconds(60)));
        }
    for (auto& e : players) e->send("quit");
    const std::regex learnt("^info string Saved ([0-9]+) entries learnt from the game's end to experience file: (.*)$");
    int learntCount = 0;
    for (auto& e : players) {
        int n = 0;
        for (const std::string& s : e->read_all(seconds(60))) {
            std::smatch m;
            EXPECT_EQ(s.find("Failed"), std::string::npos) << s;
            if (std::regex_match(s, m, learnt) && m[2] == file) n += std::stoi(m[1]);
        }
        EXPECT_EQ(n, 2) << "the two searches before the mate";
        learntCount += n;
        EXPECT_EQ(e->wait_exit(seconds(60)), 0);
    }

    const std::string bytes = read_whole_file(file);
    ASSERT_EQ(bytes.substr(0, Sig.size()), Sig);
    ASSERT_EQ((bytes.size() - Sig.size()) % RecordSize, 0u) << "size " << bytes.size();
    int outcomes = 0;
    std::multiset<uint64_t> searched;
    for (size_t at = Sig.size(); at < bytes.size(); at += RecordSize) {
        const uint32_t fill = uint32_t(get_le(bytes, at + 20, 4));
        const uint64_t key = get_le(bytes, at, 8);
        ASSERT_TRUE(fill == 0xFF00FF00u || fill == 0xFF00FF01u) << "record at " << at;
        if (fill == 0xFF00FF00u)
            searched.insert(key);
        else {
            // After the search record of the same position in the file
            EXPECT_GE(searched.count(key), 1u) << "record at " << at;
            ++outcomes;
        }
    }
    EXPECT_EQ(outcomes, learntCount);
    loads_whole(scratch.folder(), file, (bytes.size() - Sig.size()) / RecordSize);
}
