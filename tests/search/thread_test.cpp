#include <gtest/gtest.h>
#include <pthread.h>

#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "board/movegen.h"
#include "frontend/search_output.h"
#include "frontend/uci.h"
#include "frontend/ucioption.h"
#include "search/search.h"
#include "search/thread.h"
#include "search/timeman.h"
#include "search/tt.h"
#include "search_env.h"
#include "util/clock.h"
#include "util/paths.h"

namespace {

// The whole option table and the evaluation tables, as at start-up.
void init_engine() {
    static std::once_flag once;
    std::call_once(once, [] {
        UCI::init(Options);
        init_search_env();
    });
}

// A game position built from moves, owning its record list.
struct Game {
    StateListPtr states{new StateList(1)};
    Position pos;

    explicit Game(const std::string& fen, const std::vector<std::string>& moves = {}) {
        pos.set(fen, false, &states->back(), Threads.main());
        for (const std::string& text : moves) {
            Move m = MoveNone;
            for (const ExtMove& em : LegalMoveList(pos))
                if (UCI::move(em.move, false) == text)
                    m = em.move;
            EXPECT_NE(m, MoveNone) << text;
            states->emplace_back();
            pos.do_move(m, states->back());
        }
    }
};

class ThreadPoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        init_engine();
        Options["Hash"] = "1";
        Threads.set(3);
    }
    void TearDown() override { Threads.set(1); }

    // Runs a "go perft 1": the pool sets up every thread and the main
    // thread only counts moves, so no search result is involved.
    static void go_perft(Game& game, Search::LimitsType limits) {
        limits.perftDepth = 1;
        Threads.start_thinking(game.pos, game.states, limits);
        Threads.main()->wait_for_search_finished();
    }

    static void set_result(size_t idx, Move m, Value score, Depth depth) {
        Thread* th = Threads[idx];
        th->rootMoveList.assign(1, Search::RootMove(m));
        th->rootMoveList[0].score = score;
        th->finishedDepth = depth;
    }
};

TEST_F(ThreadPoolTest, BuildsIdleThreadsWithBigStacksAndFreshTables) {
    ASSERT_EQ(Threads.size(), 3u);
    for (size_t i = 0; i < Threads.size(); ++i) {
        Thread* th = Threads[i];
        EXPECT_EQ(th->index, i);
        EXPECT_FALSE(th->busy);
        EXPECT_FALSE(th->fullSearch);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(th) % 64, 0u);

#if defined(__linux__)  // the attributes of a running thread are a glibc extension
        pthread_attr_t attr;
        size_t stack = 0;
        ASSERT_EQ(pthread_getattr_np(th->nativeThread, &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        EXPECT_GE(stack, size_t(8 * 1024 * 1024));
#endif

        // Follow-ups of the plies before the root read -1, everything else 0.
        EXPECT_EQ(int(th->followUpHistory[1][0][NoPiece][0][WhiteKnight][SqF3]), -1);
        EXPECT_EQ(int(th->followUpHistory[0][1][WhitePawn][SqE4][BlackPawn][SqE5]), 0);
        EXPECT_EQ(int(th->quietHistory[White][from_to(make_move(SqE2, SqE4))]), 0);
        EXPECT_EQ(Move(th->counterMoveTable[WhitePawn][SqE4]), MoveNone);
    }
    EXPECT_EQ(Threads.main()->lastBestScore, InfiniteValue);
    EXPECT_EQ(Threads.main()->checkCountdown, 0);
    EXPECT_EQ(TT.cluster_count(), TranspositionTable::ClustersPerMb);
}

TEST_F(ThreadPoolTest, ClearResetsHistoriesAndMainThreadState) {
    Thread* th = Threads[1];
    th->quietHistory[Black][77] << 500;
    th->captureStats[WhiteQueen][SqD5][Knight] << -300;
    th->followUpHistory[0][0][NoPiece][0][WhitePawn][SqA3] << 1000;
    th->followUpHistory[1][1][BlackRook][SqH1][WhiteKing][SqG1] << 1000;
    th->counterMoveTable[BlackPawn][SqE5] = make_move(SqG1, SqF3);
    th->shallowPlyHistory[2][99] << 200;
    Threads.main()->lastBestScore = 40;
    Threads.main()->checkCountdown = 17;
    Threads.main()->lastTimeReduction = 1.7;

    Threads.clear();
    EXPECT_EQ(int(th->quietHistory[Black][77]), 0);
    EXPECT_EQ(int(th->captureStats[WhiteQueen][SqD5][Knight]), 0);
    EXPECT_EQ(int(th->followUpHistory[0][0][NoPiece][0][WhitePawn][SqA3]), -1);
    EXPECT_EQ(int(th->followUpHistory[1][1][BlackRook][SqH1][WhiteKing][SqG1]), 0);
    EXPECT_EQ(Move(th->counterMoveTable[BlackPawn][SqE5]), MoveNone);
    EXPECT_EQ(int(th->shallowPlyHistory[2][99]), 0);
    EXPECT_EQ(Threads.main()->lastBestScore, InfiniteValue);
    EXPECT_EQ(Threads.main()->checkCountdown, 0);
    EXPECT_EQ(Threads.main()->lastTimeReduction, 1.0);
}

TEST_F(ThreadPoolTest, BruteForceMarksTheLastThreads) {
    Threads.set(4);
    struct Case {
        size_t n;
        std::vector<bool> full;
    };
    for (const Case& c : {Case{1, {false, false, false, true}}, Case{8, {true, true, true, true}},
                          Case{0, {false, false, false, false}}, Case{2, {false, false, true, true}}}) {
        Threads.setFull(c.n);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(Threads[i]->fullSearch, c.full[i]) << "BruteForceSearch " << c.n << " thread " << i;
    }
    // Rebuilding the pool clears the marks.
    Threads.setFull(4);
    Threads.set(4);
    for (Thread* th : Threads)
        EXPECT_FALSE(th->fullSearch);
}

TEST_F(ThreadPoolTest, StartThinkingGivesEveryThreadTheRootMoves) {
    Game game(StartFen);
    for (Thread* th : Threads) {
        th->nodes = 99;
        th->bestMoveSwitches = 3;
        th->finishedDepth = 12;
        th->verifyingNull = true;
    }
    Search::LimitsType limits;
    limits.searchMoves = {make_move(SqE2, SqE4)};
    limits.depthLimit = 7;
    go_perft(game, limits);

    EXPECT_FALSE(game.states);  // the pool holds the game's records now
    EXPECT_EQ(Threads.limits.depthLimit, 7);
    EXPECT_FALSE(Threads.stopSearch);
    EXPECT_TRUE(Threads.allowDeepening);
    for (Thread* th : Threads) {
        ASSERT_EQ(th->rootMoveList.size(), 1u);
        EXPECT_EQ(th->rootMoveList[0].line, std::vector<Move>{make_move(SqE2, SqE4)});
        EXPECT_EQ(th->rootMoveList[0].score, -InfiniteValue);
        EXPECT_EQ(th->rootPosition.fen(), StartFen);
        EXPECT_EQ(th->rootPosition.this_thread(), th);
        EXPECT_EQ(th->rootPosition.state_info(), &th->rootStateInfo);
        EXPECT_EQ(th->bestMoveSwitches, 0u);
        EXPECT_EQ(th->finishedDepth, 0);
        EXPECT_FALSE(th->verifyingNull);
        if (th != Threads.main()) {
            EXPECT_EQ(th->nodes, 0u);
        }
    }

    // Without "searchmoves" every legal move, in generation order.
    Game again(StartFen);
    go_perft(again, Search::LimitsType());
    std::vector<Move> legal;
    for (const ExtMove& m : LegalMoveList(again.pos))
        legal.push_back(m.move);
    for (Thread* th : Threads) {
        std::vector<Move> roots;
        for (const Search::RootMove& rm : th->rootMoveList)
            roots.push_back(rm.line[0]);
        EXPECT_EQ(roots, legal);
    }
}

TEST_F(ThreadPoolTest, RootSeesTheGameHistory) {
    Game game(StartFen, {"g1f3", "g8f6", "f3g1", "f6g8"});
    const StateInfo* last = &game.states->back();
    ASSERT_NE(last->repetition, 0);
    go_perft(game, Search::LimitsType());
    for (Thread* th : Threads) {
        EXPECT_EQ(th->rootStateInfo.previous, last->previous);
        EXPECT_EQ(th->rootStateInfo.repetition, last->repetition);
        EXPECT_EQ(th->rootPosition.key(), last->key);
    }

    // A second "go" without a new position keeps the records already held.
    StateListPtr none;
    Search::LimitsType limits;
    limits.perftDepth = 1;
    Threads.start_thinking(game.pos, none, limits);
    Threads.main()->wait_for_search_finished();
    for (Thread* th : Threads)
        EXPECT_EQ(th->rootStateInfo.previous, last->previous);
}

TEST_F(ThreadPoolTest, TablebasesRankTheRootMoves) {
    const std::string dir = std::string(VOREL_SHARED_DIR) + "/syzygy";
    if (!Utility::file_exists(dir + "/KQvK.rtbw"))
        GTEST_SKIP() << "no tablebases in " << dir;
    Options["SyzygyPath"] = dir;
    // White mates or wins with most queen moves; a queen move next to the
    // black king on an unprotected square loses it.
    Game game("8/8/8/8/3k4/8/8/KQ6 w - - 0 1");
    go_perft(game, Search::LimitsType());
    Options["SyzygyPath"] = "<empty>";

    const Search::RootMoves& roots = Threads.main()->rootMoveList;
    ASSERT_FALSE(roots.empty());
    EXPECT_GT(roots.front().tableRank, 0);
    EXPECT_LT(roots.back().tableRank, roots.front().tableRank);
    for (size_t i = 1; i < roots.size(); ++i)
        EXPECT_GE(roots[i - 1].tableRank, roots[i].tableRank);
}

TEST_F(ThreadPoolTest, VotingPrefersDepthAndScore) {
    const Move a = make_move(SqE2, SqE4), b = make_move(SqD2, SqD4), c = make_move(SqG1, SqF3);

    // Equal depth, different moves: more votes win. A: (10 - 10 + 14) x 10; B: 54 x 10.
    set_result(0, a, 10, 10);
    set_result(1, b, 50, 10);
    set_result(2, a, 10, 1);
    EXPECT_EQ(Threads.get_best_thread(), Threads[1]);

    // Votes for one move add up: A gets 14 x 10 + 14 x 30, B 54 x 10.
    set_result(2, a, 10, 30);
    EXPECT_EQ(Threads.get_best_thread(), Threads[0]);
    // The first thread of the winning move is played: A 14 x 30 + 14 x 10, B 54 x 10.
    set_result(0, b, 50, 10);
    set_result(1, a, 10, 30);
    set_result(2, a, 10, 10);
    EXPECT_EQ(Threads.get_best_thread(), Threads[1]);

    // Equal votes keep the main thread.
    set_result(0, a, 20, 10);
    set_result(1, b, 20, 10);
    set_result(2, c, 20, 10);
    EXPECT_EQ(Threads.get_best_thread(), Threads[0]);

    // A found mate beats any number of votes.
    set_result(0, a, 100, 40);
    set_result(1, b, 31990, 2);
    set_result(2, a, 100, 40);
    EXPECT_EQ(Threads.get_best_thread(), Threads[1]);

    // Among mates the shortest wins.
    set_result(0, a, 31980, 20);
    set_result(1, b, 31990, 5);
    set_result(2, c, 31950, 30);
    EXPECT_EQ(Threads.get_best_thread(), Threads[1]);

    // Being mated, the longest resistance is played.
    set_result(0, a, -31990, 20);
    set_result(1, b, -31950, 5);
    set_result(2, c, -31970, 30);
    EXPECT_EQ(Threads.get_best_thread(), Threads[1]);

    // A thread that is mated never wins on votes.
    set_result(0, a, 0, 5);
    set_result(1, b, -31600, 60);
    set_result(2, b, -31600, 60);
    EXPECT_EQ(Threads.get_best_thread(), Threads[0]);
}

TEST_F(ThreadPoolTest, CheckTimeStopsAtTheLimits) {
    MainThread* mt = Threads.main();
    auto fresh = [&] {
        Threads.limits = Search::LimitsType();
        Time.usesClock = false;
        Threads.stopSearch = false;
        mt->pondering = false;
        mt->stopAfterPonderhit = false;
        mt->checkCountdown = 0;
        for (Thread* th : Threads)
            th->nodes = 0;
    };

    // "nodes 5000": checked every 4 nodes, stops once the total reaches it.
    fresh();
    Threads.limits.nodeLimit = 5000;
    mt->check_time();
    EXPECT_EQ(mt->checkCountdown, 4);
    EXPECT_FALSE(Threads.stopSearch);
    for (int i = 0; i < 3; ++i)
        mt->check_time();
    EXPECT_FALSE(Threads.stopSearch);
    Threads[2]->nodes = 4999;
    Threads[1]->nodes = 1;
    mt->check_time();
    EXPECT_TRUE(Threads.stopSearch);

    // Between checks nothing is looked at.
    fresh();
    Threads.limits.nodeLimit = 1;
    mt->checkCountdown = 3;
    Threads[0]->nodes = 10;
    mt->check_time();
    EXPECT_FALSE(Threads.stopSearch);
    EXPECT_EQ(mt->checkCountdown, 2);

    // "movetime": at the first check after it has passed.
    fresh();
    Threads.limits.moveTime = 1000;
    Time.searchStart = now() - 500;
    mt->check_time();
    EXPECT_FALSE(Threads.stopSearch);
    EXPECT_EQ(mt->checkCountdown, 1024);
    mt->checkCountdown = 0;
    Time.searchStart = now() - 1000;
    mt->check_time();
    EXPECT_TRUE(Threads.stopSearch);

    // The clock: the hard limit less 10 ms; a ponder search never stops.
    fresh();
    Time.usesClock = true;
    Time.hardLimit = 3000;
    Time.searchStart = now() - 2995;
    mt->pondering = true;
    mt->check_time();
    EXPECT_FALSE(Threads.stopSearch);
    mt->pondering = false;
    mt->checkCountdown = 0;
    mt->check_time();
    EXPECT_TRUE(Threads.stopSearch);

    // After a ponder hit whose time was up, the next check stops.
    fresh();
    Time.usesClock = true;
    Time.hardLimit = 100000;
    Time.searchStart = now();
    mt->stopAfterPonderhit = true;
    mt->check_time();
    EXPECT_TRUE(Threads.stopSearch);

    // Without any limit the search goes on.
    fresh();
    Time.searchStart = now() - 1000000;
    mt->check_time();
    EXPECT_FALSE(Threads.stopSearch);
    fresh();
}

// A real search on every thread of the pool, ended by its depth limit.
void go_depth(Game& game, int depth, bool infinite = false) {
    Search::LimitsType limits;
    limits.depthLimit = depth;
    limits.infinite = infinite;
    Threads.start_thinking(game.pos, game.states, limits);
    // An infinite search waits for "stop" even after its last depth; the
    // settings of the search are made before its first iteration.
    if (infinite)
        Threads.stopSearch = true;
    Threads.main()->wait_for_search_finished();
}

TEST_F(ThreadPoolTest, ContemptBiasesTheEvaluationForTheSideToMove) {
    Options["Use NNUE"] = "false";
    Options["Experience Enabled"] = "false";
    Options["Contempt"] = "24";  // 24 x 208 / 100 = 49 internally

    struct Case {
        std::vector<std::string> moves;
        bool infinite;
        const char* analysis;
        Score expected;
    } cases[] = {
        {{}, false, "Off", make_score(49, 24)},          // White to move, playing
        {{"e2e4"}, false, "Off", -make_score(49, 24)},   // Black to move, playing
        {{}, true, "Off", ScoreZero},                    // analysis without contempt
        {{}, true, "Both", make_score(49, 24)},          // analysis for both sides
        {{"e2e4"}, true, "White", make_score(49, 24)},   // only White is biased: Black sees -ct
        {{}, true, "Black", -make_score(49, 24)},        // only Black is biased: White sees -ct
    };
    for (const Case& c : cases) {
        Options["Analysis Contempt"] = c.analysis;
        Game game(StartFen, c.moves);
        // The window and its dynamic contempt start at depth 4; only the main
        // thread keeps to the depth limit, the others deepen until stopped.
        go_depth(game, 1, c.infinite);
        EXPECT_EQ(Threads.main()->contemptScore, c.expected) << c.analysis << " " << c.moves.size();
    }
    Options["Contempt"] = "8";
    Options["Analysis Contempt"] = "Off";
}

TEST_F(ThreadPoolTest, MultiPvSearchWidensTheSearchedLines) {
    Options["Use NNUE"] = "false";
    Options["Experience Enabled"] = "false";
    Options["multiPV Search"] = "2";  // 2 to the power 2 lines

    Game game(StartFen);
    go_depth(game, 2);
    const Search::RootMoves& rms = Threads.main()->rootMoveList;
    ASSERT_EQ(rms.size(), 20u);
    EXPECT_EQ(Threads.main()->finishedDepth, 2);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NE(rms[i].score, -InfiniteValue) << i;

    // With only two legal moves, two lines.
    Game two("7k/8/8/8/8/8/8/K6r w - - 0 1");
    go_depth(two, 2);
    ASSERT_EQ(Threads.main()->rootMoveList.size(), 2u);
    for (const Search::RootMove& rm : Threads.main()->rootMoveList)
        EXPECT_NE(rm.score, -InfiniteValue);
    Options["multiPV Search"] = "0";
}

TEST_F(ThreadPoolTest, ResizeWaitsAndHashOptionSizesTheTable) {
    Options["Hash"] = "2";
    Threads.set(2);
    EXPECT_EQ(TT.cluster_count(), 2 * TranspositionTable::ClustersPerMb);
    Options["Hash"] = "1";
}

}  // namespace

// Tools that search many positions install no reporter: nothing is printed,
// and the search itself must not notice.
TEST_F(ThreadPoolTest, SearchWithoutAReporterPrintsNothingAndFindsTheSame) {
    Threads.set(1);
    Search::LimitsType limits;
    limits.depthLimit = 9;
    auto run = [&](Search::Reporter* reporter) {
        Search::set_reporter(reporter);
        Search::clear();
        Game game("r1bqkb1r/pppp1ppp/2n2n2/4p3/2B1P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 4 4");
        testing::internal::CaptureStdout();
        Threads.start_thinking(game.pos, game.states, limits);
        Threads.main()->wait_for_search_finished();
        std::string out = testing::internal::GetCapturedStdout();
        Search::set_reporter(nullptr);
        return std::make_tuple(out, Threads.total_nodes(), Threads.main()->rootMoveList[0].line[0]);
    };
    const auto [loud, loudNodes, loudMove] = run(&UCI::search_output());
    const auto [silent, silentNodes, silentMove] = run(nullptr);
    EXPECT_NE(loud.find("info depth 9 "), std::string::npos) << loud;
    EXPECT_NE(loud.find("bestmove "), std::string::npos) << loud;
    EXPECT_EQ(silent.find("info depth"), std::string::npos) << silent;
    EXPECT_EQ(silent.find("bestmove"), std::string::npos) << silent;
    EXPECT_EQ(silentNodes, loudNodes);
    EXPECT_EQ(silentMove, loudMove);
}
