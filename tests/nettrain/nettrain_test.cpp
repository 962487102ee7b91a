// The trainer's network file read by the engine must evaluate exactly as the
// trainer's own integer forward pass, and the integer pass must track the float
// network it was quantised from.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "board/bitboard.h"
#include "board/movegen.h"
#include "board/position.h"
#include "eval/evaluate.h"
#include "eval/nnue/evaluate_nnue.h"
#include "eval/nnue/kb_network.h"
#include "eval/tables.h"
#include "train/kb_arch.h"
#include "train/kb_model.h"
#include "train/model.h"
#include "train/halfkp_arch.h"
#include "train/pool.h"
#include "train/record.h"
#include "train/record_file.h"
#include "train/transformer.h"
#include "support/scratch_dir.h"

namespace {

using namespace NetTrain;

void board_of(const Position& pos, int board[64]) {
    for (int s = 0; s < 64; ++s) board[s] = int(pos.piece_on(Square(s)));
}

Record record_of(const Position& pos) {
    int board[64];
    board_of(pos, board);
    Record r = pack_board(board);
    r.stm = uint8_t(pos.side_to_move());
    r.rule50 = uint8_t(pos.halfmove_clock());
    return r;
}

// Positions along pseudo-random games from the start and a few set positions.
std::vector<std::string> test_fens() {
    std::vector<std::string> fens = {
        StartFen,
        "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",
        "8/8/4k3/8/2K5/8/3P4/8 w - - 0 1",
        "4k3/8/8/8/8/8/8/4K3 b - - 0 1",
        "r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R w KQkq - 0 1",
        "1k6/8/8/8/8/8/8/QQQQK3 b - - 0 1",
    };
    uint64_t rng = 12345;
    for (int g = 0; g < 12; ++g) {
        StateList states(1);
        Position pos;
        pos.set(StartFen, false, &states.back(), nullptr);
        for (int ply = 0; ply < 80; ++ply) {
            LegalMoveList moves(pos);
            if (moves.size() == 0) break;
            rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
            states.emplace_back();
            pos.do_move((moves.begin() + rng % moves.size())->move, states.back());
            if (ply % 4 == 3) fens.push_back(pos.fen());
        }
    }
    return fens;
}

// A model whose evaluations spread widely, with some parameters at the
// clipping limits so the extremes of the integer ranges are exercised.
Model spread_model(uint64_t seed) {
    Model m;
    m.init(seed);
    uint64_t r = seed | 1;
    auto next = [&]() {
        r ^= r << 13, r ^= r >> 7, r ^= r << 17;
        return r;
    };
    // King-specific rows differ from square to square on top of the shared factors.
    for (size_t i = 0; i < size_t(FeatureCount) * HalfDims; ++i) m.ftW[i] = float(int(next() % 41) - 20) / 100.0f;
    for (float& w : m.ftW) w *= 4;
    for (float& w : m.l1W) w *= 8;
    for (float& w : m.outW) w *= 20;
    for (int i = 0; i < 200; ++i) m.l1W[next() % m.l1W.size()] = (next() & 1) ? 10.0f : -10.0f;
    for (int i = 0; i < 4; ++i) m.outW[next() % m.outW.size()] = -10.0f;
    m.clip();
    return m;
}

TEST(NetTrain, FeatureIndicesMatchTheDefinition) {
    // White pawn e2, white king g1 / black king g8.
    EXPECT_EQ(feature_index(0, 6, 1, 12), 3859);
    EXPECT_EQ(feature_index(1, 62, 1, 12), 757);
}

TEST(NetTrain, FileHasTheExactSize) {
    Model m;
    m.init(3);
    const std::string desc = "test";
    std::string bytes = QuantNet(m).file_bytes(desc);
    size_t expected = 12 + desc.size() + 4 + 256 * 2 + 41024 * 256 * 2 + 4 + 32 * 4 + 32 * 512 + 32 * 4 + 32 * 32 + 4 + 32;
    EXPECT_EQ(bytes.size(), expected);
}

// Calls f(position, its board) for every test position.
template <typename F>
void for_each_test_position(F f) {
    for (const std::string& fen : test_fens()) {
        StateInfo st;
        Position pos;
        pos.set(fen, false, &st, nullptr);
        int board[64];
        board_of(pos, board);
        f(pos, board);
    }
}

// The engine, given the file of q, evaluates the test positions exactly as q's integer pass.
template <typename Q>
void expect_engine_evaluates_like(const Q& q) {
    std::istringstream file(q.file_bytes("nettrain test"));
    ASSERT_TRUE(Eval::NNUE::load_eval("nettrain test", file));
    const bool saved = Eval::useNNUE;
    Eval::useNNUE = true;
    int distinct = 0, last = 1 << 30;
    for_each_test_position([&](const Position& pos, const int board[64]) {
        int mine = q.evaluate(board, int(pos.side_to_move()));
        EXPECT_EQ(int(Eval::NNUE::evaluate(pos)), mine) << pos.fen();
        distinct += mine != last;
        last = mine;
    });
    Eval::useNNUE = saved;
    EXPECT_GT(distinct, 20) << "the test network should not be constant";
}

TEST(NetTrain, EngineEvaluatesLikeTheTrainersIntegerPass) {
    init_tables();
    for (uint64_t seed : {1ULL, 7ULL}) expect_engine_evaluates_like(QuantNet(spread_model(seed)));
}

// A network file read back for further training writes the same file again;
// truncated or padded files are refused.
TEST(NetTrain, NetworkFileReadsBackIntoTheSameNetwork) {
    const std::string bytes = QuantNet(spread_model(5)).file_bytes("read back");
    const std::string path = test_temp_dir() + "nettrain_readback.nnue";
    auto write = [&](const std::string& b) { std::ofstream(path, std::ios::binary) << b; };

    write(bytes);
    Model m;
    ASSERT_TRUE(m.load_network(path));
    EXPECT_TRUE(QuantNet(m).file_bytes("read back") == bytes);

    for (const std::string& damaged : {bytes.substr(0, bytes.size() - 1), bytes + '\0', bytes.substr(0, 9)}) {
        write(damaged);
        EXPECT_FALSE(Model().load_network(path)) << damaged.size() << " bytes";
    }
    std::string badHash = bytes;
    badHash[12 + 9] ^= 1;  // the transformer section's hash, after the header and description
    write(badHash);
    EXPECT_FALSE(Model().load_network(path));
    std::remove(path.c_str());
}

// The mean of a network with itself is that network; the mean of two lies
// within one integer step of the mean of their integer parameters, in every
// layer; a file that is not a network is named.
TEST(NetTrain, MeanOfNetworks) {
    const std::string dir = test_temp_dir();
    const std::string a = dir + "nettrain_mean_a.nnue", b = dir + "nettrain_mean_b.nnue",
                      bad = dir + "nettrain_mean_bad.nnue";
    const QuantNet qa(spread_model(5)), qb(spread_model(6));
    std::ofstream(a, std::ios::binary) << qa.file_bytes("a");
    std::ofstream(b, std::ios::binary) << qb.file_bytes("b");
    std::ofstream(bad, std::ios::binary) << qa.file_bytes("a").substr(0, 1000);

    Model m;
    std::string error;
    ASSERT_TRUE(mean_of_networks({a, a, a}, m, error)) << error;
    EXPECT_TRUE(QuantNet(m).file_bytes("a") == qa.file_bytes("a"));

    ASSERT_TRUE(mean_of_networks({a, b}, m, error)) << error;
    const QuantNet q(m);
    auto near_mean = [](const auto& mean, const auto& x, const auto& y) {
        for (size_t i = 0; i < mean.size(); ++i)
            if (std::abs(2.0 * mean[i] - double(x[i]) - double(y[i])) > 2.0) return false;
        return true;
    };
    EXPECT_TRUE(near_mean(q.ftW, qa.ftW, qb.ftW));
    EXPECT_TRUE(near_mean(q.ftB, qa.ftB, qb.ftB));
    EXPECT_TRUE(near_mean(q.l1W, qa.l1W, qb.l1W));
    EXPECT_TRUE(near_mean(q.l1B, qa.l1B, qb.l1B));
    EXPECT_TRUE(near_mean(q.l2W, qa.l2W, qb.l2W));
    EXPECT_TRUE(near_mean(q.l2B, qa.l2B, qb.l2B));
    EXPECT_TRUE(near_mean(q.outW, qa.outW, qb.outW));
    EXPECT_LE(std::abs(2.0 * q.outB - qa.outB - qb.outB), 2.0);

    EXPECT_FALSE(mean_of_networks({a, bad}, m, error));
    EXPECT_NE(error.find(bad), std::string::npos) << error;
    for (const std::string& f : {a, b, bad}) std::remove(f.c_str());
}

// A network with small transformer rows and sizeable evaluations.
Model moderate_model(uint64_t seed, uint64_t rowSeed) {
    Model m;
    m.init(seed);
    uint64_t r = rowSeed;
    for (size_t i = 0; i < size_t(FeatureCount) * HalfDims; ++i) {
        r ^= r << 13, r ^= r >> 7, r ^= r << 17;
        m.ftW[i] = float(int(r % 21) - 10) / 400.0f;
    }
    for (float& w : m.outW) w *= 10;
    return m;
}

// Rounding every weight to the integer grid moves single evaluations by a
// few per cent; on average the float and the integer pass must agree closely.
template <typename M, typename Q>
void expect_integer_pass_tracks(const M& m, const Q& q, double sizeable) {
    double sumDiff = 0, sumAbs = 0;
    int n = 0;
    for_each_test_position([&](const Position& pos, const int board[64]) {
        float f = m.evaluate(board, int(pos.side_to_move()));
        int i = q.evaluate(board, int(pos.side_to_move()));
        sumDiff += std::abs(double(f) - i), sumAbs += std::abs(double(f)), ++n;
    });
    EXPECT_GT(sumAbs / n, sizeable) << "the test network should give sizeable evaluations";
    EXPECT_LT(sumDiff / n, 10.0 + 0.04 * sumAbs / n);
}

TEST(NetTrain, QuantisedPassTracksTheFloatNetwork) {
    init_tables();
    const Model m = moderate_model(11, 99);
    expect_integer_pass_tracks(m, QuantNet(m), 200.0);
}

// Hidden neurons held constant by the clipping are folded away and replaced
// by copies of live ones without changing what the float network computes;
// afterwards none is constant on the same positions.
TEST(NetTrain, ReviveKeepsTheFunctionAndLeavesNoConstantNeuron) {
    init_tables();
    Model m = moderate_model(21, 77);
    for (int i : {0, 3, 7}) m.l1B[size_t(i)] = -50;  // always 0
    for (int i : {1, 9}) m.l1B[size_t(i)] = 50;      // always 1
    m.l2B[2] = -50, m.l2B[5] = 50;
    std::vector<Record> sample;
    std::vector<float> before;
    for (const std::string& fen : test_fens()) {
        StateInfo st;
        Position pos;
        pos.set(fen, false, &st, nullptr);
        sample.push_back(record_of(pos));
        int board[64];
        board_of(pos, board);
        before.push_back(m.evaluate(board, int(pos.side_to_move())));
    }
    const Model::Revived first = m.revive(sample, 3);
    EXPECT_GE(first.l1Zero, 3);
    EXPECT_GE(first.l1One, 2);
    EXPECT_GE(first.l2Zero, 1);
    EXPECT_GE(first.l2One, 1);
    for (size_t i = 0; i < sample.size(); ++i) {
        int board[64];
        ASSERT_TRUE(unpack_board(sample[i], board));
        EXPECT_NEAR(m.evaluate(board, sample[i].stm), before[i], 1e-3 * (1 + std::abs(before[i])));
    }
    const Model::Revived again = m.revive(sample, 4);
    EXPECT_EQ(again.l1Zero + again.l1One + again.l2Zero + again.l2One, 0);
}

TEST(NetTrain, RecordsRoundTripTheBoard) {
    init_tables();
    for (const std::string& fen : test_fens()) {
        StateInfo st;
        Position pos;
        pos.set(fen, false, &st, nullptr);
        Record r = record_of(pos);
        int board[64], expected[64];
        ASSERT_TRUE(unpack_board(r, board));
        board_of(pos, expected);
        for (int s = 0; s < 64; ++s) EXPECT_EQ(board[s], expected[s]) << fen;
    }
    Record bad{};
    bad.occupied = 1;  // one piece, no kings
    bad.pieces[0] = 1;
    int board[64];
    EXPECT_FALSE(unpack_board(bad, board));
    bad.pieces[0] = 7;  // no such piece
    EXPECT_FALSE(unpack_board(bad, board));
}

// relabel --syzygy gives the positions the tables cover their true outcome:
// a won ending the search scored as a draw becomes a clear win, a drawn one
// loses half its score, and scores that already agree are kept.
TEST(NetTrain, RelabelTakesTheTablebasesOutcome) {
    const std::string syzygy = std::string(VOREL_SHARED_DIR) + "/syzygy";
    if (!std::ifstream(syzygy + "/KBNvK.rtbw") || !std::ifstream(syzygy + "/KRvKR.rtbw"))
        GTEST_SKIP() << "Syzygy tablebase files not found in " << syzygy;
    init_tables();
    struct Case {
        const char* fen;
        int score, result, expectedScore, expectedResult;
    } cases[] = {
        {"8/8/8/3k4/8/8/8/KBN5 w - - 0 1", 36, 0, 809, 1},          // bishop and knight win
        {"8/8/8/3k4/8/8/8/KBN5 b - - 0 1", -36, 0, -809, -1},       // the bare king's view
        {"8/8/8/3k4/8/8/2r5/KR6 w - - 0 1", 100, 1, 50, 0},         // rook against rook draws
        {"8/8/8/3k4/8/8/8/KQ6 w - - 0 1", 1500, 1, 1500, 1},        // already scored as won
        {"8/8/4kp2/8/8/8/2R1P3/K1R5 w - - 0 1", 300, 0, 300, 0},    // six pieces: not in the tables
    };
    const std::string in = test_temp_dir() + "relabel_in.bin", out = test_temp_dir() + "relabel_out.bin";
    {
        std::ofstream f(in, std::ios::binary);
        for (const Case& c : cases) {
            StateInfo st;
            Position pos;
            pos.set(c.fen, false, &st, nullptr);
            Record r = record_of(pos);
            r.score = int16_t(c.score), r.result = int8_t(c.result);
            f.write(reinterpret_cast<const char*>(&r), sizeof r);
        }
    }
    const std::string cmd = std::string(VOREL_LAUNCHER_COMMAND VOREL_RELABEL) + " --in " + in + " --out " + out +
                            " --static-weight 0 --threads 2 --syzygy " + syzygy + " > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::vector<Record> records;
    ASSERT_TRUE(read_records(out, records));
    ASSERT_EQ(records.size(), std::size(cases));
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].score, cases[i].expectedScore) << cases[i].fen;
        EXPECT_EQ(records[i].result, cases[i].expectedResult) << cases[i].fen;
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}

// rescore gives a quiet position the deeper search's score and keeps its other
// fields, drops what the generator would not have kept (in check, a capture as
// the best move, a record that does not decode), and with --from and --count
// takes only that range, appending to the same output.
TEST(NetTrain, RescoreKeepsQuietPositionsOnly) {
    init_tables();
    const char* fens[] = {
        "r1bqkbnr/pppp1ppp/2n5/4p3/4P3/5N2/PPPP1PPP/RNBQKB1R w KQkq - 2 3",  // quiet: kept
        "4k3/8/8/8/8/8/4R3/4K3 b - - 0 1",                                  // in check
        "4k3/8/8/3q4/8/8/8/3RK3 w - - 0 1",                                 // takes the queen
    };
    const std::string in = test_temp_dir() + "rescore_in.bin", out = test_temp_dir() + "rescore_out.bin";
    std::remove(out.c_str());
    {
        std::ofstream f(in, std::ios::binary);
        for (const char* fen : fens) {
            StateInfo st;
            Position pos;
            pos.set(fen, false, &st, nullptr);
            Record r = record_of(pos);
            r.score = 12345, r.ply = 17, r.result = -1;
            f.write(reinterpret_cast<const char*>(&r), sizeof r);
        }
        Record bad{};
        bad.occupied = 1, bad.pieces[0] = 7;  // no such piece
        f.write(reinterpret_cast<const char*>(&bad), sizeof bad);
    }
    auto run = [&](const std::string& range) {
        const std::string cmd = std::string(VOREL_LAUNCHER_COMMAND VOREL_RESCORE) + " --in " + in + " --out " + out +
                                " --depth 6 --workers 2 " + range + " > /dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    };
    run("");
    std::vector<Record> records;
    ASSERT_TRUE(read_records(out, records));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].score, 12345);
    EXPECT_LT(std::abs(int(records[0].score)), 300);
    EXPECT_EQ(records[0].ply, 17);
    EXPECT_EQ(records[0].result, -1);
    EXPECT_EQ(records[0].stm, 0);
    EXPECT_EQ(records[0].rule50, 2);

    run("--from 1 --count 3");  // nothing there to keep
    run("--from 0 --count 1");
    ASSERT_TRUE(read_records(out, records));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].score, records[0].score);  // same position, same fresh search
    std::remove(in.c_str());
    std::remove(out.c_str());
}

// The generator end to end: its records decode to real positions scored within
// range, a second run appends to the first without repeating a position, and a
// torn record left by an interrupted run is trimmed before the new ones.
TEST(NetTrain, DataGeneratorAppendsWithoutRepeats) {
    const std::string dir = test_temp_dir() + "datagen_test", file = dir + "/data.bin";
    std::remove(file.c_str());
    auto run = [&](int positions, int seed) {
        const std::string cmd = std::string(VOREL_LAUNCHER_COMMAND VOREL_DATAGEN) + " --out " + dir + " --workers 2 --depth 3 --positions " +
                                std::to_string(positions) + " --seed " + std::to_string(seed) + " > /dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    };
    auto check = [&](std::vector<Record>& records) {
        records.clear();
        ASSERT_TRUE(read_records(file, records));
        std::vector<uint64_t> keys;
        for (const Record& r : records) {
            int board[64];
            ASSERT_TRUE(unpack_board(r, board));
            EXPECT_LT(std::abs(int(r.score)), KnownWinValue);  // the generator keeps no won position
            EXPECT_TRUE(r.result >= -1 && r.result <= 1);
            EXPECT_LE(r.stm, 1);
            keys.push_back(position_hash(r));
        }
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end()) << "a position was written twice";
    };
    run(300, 11);
    std::vector<Record> first, second;
    check(first);
    ASSERT_GE(first.size(), 300u);
    {
        std::ofstream f(file, std::ios::binary | std::ios::app);
        f.write(reinterpret_cast<const char*>(&first[0]), sizeof(Record) / 2);  // half a record
    }
    // The same seed again: the same games, whose positions are already there.
    run(200, 11);
    check(second);
    ASSERT_GE(second.size(), first.size() + 200);
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(Record)), 0);
    std::ifstream f(file, std::ios::binary | std::ios::ate);
    EXPECT_EQ(size_t(f.tellg()), second.size() * sizeof(Record));
    std::remove(file.c_str());
}

}  // namespace

// The king-bucketed format: the trainer's features are the engine's, the
// engine evaluates its files exactly as the trainer's integer pass, files
// read back and average, and the training pass's gradient is the loss's.

namespace {

// A king-bucketed model whose evaluations spread widely, with some output
// weights at the clipping limits.
Kb::Model spread_kb_model(uint64_t seed) {
    Kb::Model m;
    m.init(seed);
    uint64_t r = seed | 1;
    auto next = [&]() {
        r ^= r << 13, r ^= r >> 7, r ^= r << 17;
        return r;
    };
    for (size_t i = 0; i < size_t(Kb::FeatureCount) * Kb::HalfDims; ++i) m.ftW[i] = float(int(next() % 41) - 20) / 200.0f;
    for (float& w : m.outW) w *= 30;
    for (int i = 0; i < 40; ++i) m.outW[next() % m.outW.size()] = (next() & 1) ? 10.0f : -10.0f;
    for (float& b : m.outB) b = float(int(next() % 201) - 100) / 100.0f;
    m.clip();
    return m;
}

TEST(NetTrainKb, FeaturesAreTheEngines) {
    init_tables();
    int checked = 0;
    for (const std::string& fen : test_fens()) {
        StateInfo st;
        Position pos;
        pos.set(fen, false, &st, nullptr);
        for (Color c : {White, Black}) {
            const Eval::NNUE::Kb::View view = Eval::NNUE::Kb::view_of(c, pos.king_square(c));
            for (Bitboard bb = pos.pieces(); bb;) {
                const Square s = pop_lsb(&bb);
                ASSERT_EQ(Kb::feature_index(int(c), int(pos.king_square(c)), int(pos.piece_on(s)), int(s)),
                          int(Eval::NNUE::Kb::make_index(c, view, s, pos.piece_on(s))))
                    << fen;
                ++checked;
            }
        }
        EXPECT_EQ(Kb::output_bucket(popcount(pos.pieces())),
                  int(Eval::NNUE::Kb::output_bucket(popcount(pos.pieces()))));
    }
    EXPECT_GT(checked, 1000);
}

TEST(NetTrainKb, EngineEvaluatesLikeTheTrainersIntegerPass) {
    init_tables();
    for (uint64_t seed : {1ULL, 7ULL}) expect_engine_evaluates_like(Kb::QuantNet(spread_kb_model(seed)));
}

TEST(NetTrainKb, NetworkFilesReadBackAndAverage) {
    const std::string dir = test_temp_dir();
    const std::string a = dir + "nettrain_kb_a.nnue", b = dir + "nettrain_kb_b.nnue", bad = dir + "nettrain_kb_bad.nnue";
    const Kb::QuantNet qa(spread_kb_model(5)), qb(spread_kb_model(6));
    const std::string bytes = qa.file_bytes("a");
    EXPECT_EQ(bytes.size(), 24 + 1 + 2 * (512 + 3072 * 512 + 8 * 1024) + 4 * 8);
    std::ofstream(a, std::ios::binary) << bytes;
    std::ofstream(b, std::ios::binary) << qb.file_bytes("b");
    EXPECT_TRUE(Kb::is_network_file(a));

    Kb::Model m;
    ASSERT_TRUE(m.load_network(a));
    EXPECT_TRUE(Kb::QuantNet(m).file_bytes("a") == bytes);
    std::string error;
    ASSERT_TRUE(Kb::mean_of_networks({a, a, a}, m, error)) << error;
    EXPECT_TRUE(Kb::QuantNet(m).file_bytes("a") == bytes);
    ASSERT_TRUE(Kb::mean_of_networks({a, b}, m, error)) << error;
    const Kb::QuantNet q(m);
    for (size_t i = 0; i < q.ftW.size(); i += 97) ASSERT_LE(std::abs(2.0 * q.ftW[i] - qa.ftW[i] - qb.ftW[i]), 2.0) << i;
    for (size_t i = 0; i < q.outW.size(); ++i) ASSERT_LE(std::abs(2.0 * q.outW[i] - qa.outW[i] - qb.outW[i]), 2.0) << i;

    std::string badHeader = bytes;
    badHeader[12] ^= 1;  // the width
    for (const std::string& damaged : {bytes.substr(0, bytes.size() - 1), bytes + '\0', bytes.substr(0, 9), badHeader}) {
        std::ofstream(bad, std::ios::binary) << damaged;
        EXPECT_FALSE(Kb::Model().load_network(bad)) << damaged.size() << " bytes";
        EXPECT_FALSE(Kb::mean_of_networks({a, bad}, m, error));
        EXPECT_NE(error.find(bad), std::string::npos) << error;
    }
    // Neither format reads the other's files.
    std::ofstream(bad, std::ios::binary) << QuantNet(spread_model(5)).file_bytes("halfkp");
    EXPECT_FALSE(Kb::Model().load_network(bad));
    EXPECT_FALSE(Kb::is_network_file(bad));
    EXPECT_FALSE(Model().load_network(a));
    for (const std::string& f : {a, b, bad}) std::remove(f.c_str());
}

TEST(NetTrainKb, QuantisedPassTracksTheFloatNetwork) {
    init_tables();
    Kb::Model m;
    m.init(11);
    for (float& w : m.outW) w *= 20;
    expect_integer_pass_tracks(m, Kb::QuantNet(m), 100.0);
}

// The backward pass against central differences of the loss, for the output
// weights and biases, the transformer bias and the rows of active features.
TEST(NetTrainKb, GradientMatchesTheLoss) {
    init_tables();
    Kb::Model m;
    m.init(3);
    for (float& w : m.outW) w *= 20;
    StateInfo st;
    Position pos;
    pos.set("r3k2r/p1ppqpb1/bn2pnp1/3PN3/1p2P3/2N2Q1p/PPPBBPPP/R3K2R b KQkq - 0 1", false, &st, nullptr);
    int board[64];
    board_of(pos, board);
    Sample s;
    KbArch::rows(board, s);
    s.stm = 1, s.target = 0.3f;
    const float scale = 400;

    // The pass reads each feature's row combined with its shared factor.
    std::vector<float> table;
    auto pass = [&](KbArch::Grad* g, float* dAcc) {
        combine_rows<KbArch>(m, table);
        return KbArch::forward_backward({table.data(), m.ftB.data()}, KbArch::view_of(m), s, scale, 2.0f, g, dAcc);
    };
    KbArch::Grad g;
    std::vector<float> dAcc(2 * Kb::HalfDims);
    pass(&g, dAcc.data());
    auto loss = [&]() { return double(pass(nullptr, nullptr)); };
    auto numeric = [&](float& w) {
        const float h = 5e-3f, old = w;
        w = old + h;
        const double up = loss();
        w = old - h;
        const double down = loss();
        w = old;
        return (up - down) / (2 * h);
    };
    // Float sums of a thousand terms leave the differences a per cent of noise.
    auto close = [](double a, double b) { return std::abs(a - b) <= 2e-2 * std::abs(b) + 1e-5; };
    const size_t bucket = size_t(Kb::output_bucket(s.n));
    int checked = 0;
    for (size_t k : {0u, 5u, 300u, 511u, 512u, 700u, 1023u}) {
        float& w = m.outW[bucket * 2 * Kb::HalfDims + k];
        EXPECT_TRUE(close(g.outW[bucket * 2 * Kb::HalfDims + k], numeric(w))) << "output weight " << k;
    }
    EXPECT_TRUE(close(g.outB[bucket], numeric(m.outB[bucket])));
    // A row of the side to move and one of the other side, neither active for
    // the other perspective, and the bias both share.
    auto only = [&](int p) {
        for (int i = 0; i < s.n; ++i)
            if (std::find(s.feats[1 - p], s.feats[1 - p] + s.n, s.feats[p][i]) == s.feats[1 - p] + s.n)
                return size_t(s.feats[p][i]);
        return size_t(0);
    };
    const size_t usRow = only(1), themRow = only(0);
    ASSERT_NE(usRow, themRow);
    for (size_t k : {1u, 77u, 260u, 510u}) {
        const size_t us = usRow * Kb::HalfDims + k, them = themRow * Kb::HalfDims + k;
        EXPECT_TRUE(close(dAcc[Kb::HalfDims + k], numeric(m.ftW[us]))) << "row of the side to move " << k;
        EXPECT_TRUE(close(dAcc[k], numeric(m.ftW[them]))) << "row of the other side " << k;
        EXPECT_TRUE(close(g.ftB[k], numeric(m.ftB[k]))) << "bias " << k;
        checked += dAcc[k] != 0 && dAcc[Kb::HalfDims + k] != 0;
    }
    EXPECT_GT(checked, 0) << "some accumulator should be inside the clamp";
}

}  // namespace

// The trainer's reading of its data and its step over the transformer rows:
// records mapped from the files are the records written; the features it
// decodes from a record are the board's; the row gradients that the batch's
// sorted occurrences give are the sums of every position's, with any number
// of threads; a step leaves the rows it does not touch as they were and the
// combined rows the passes read equal to the rows plus their shared factors.

namespace {

std::vector<Record> test_records() {
    std::vector<Record> out;
    uint64_t r = 99;
    for_each_test_position([&](const Position& pos, const int[64]) {
        Record rec = record_of(pos);
        r ^= r << 13, r ^= r >> 7, r ^= r << 17;
        rec.score = int16_t(int(r % 2001) - 1000), rec.result = int8_t(int((r >> 20) % 3) - 1);
        out.push_back(rec);
    });
    return out;
}

TEST(NetTrainData, MappedFilesHoldTheRecordsWritten) {
    init_tables();
    const std::vector<Record> records = test_records();
    const std::string dir = test_temp_dir();
    const std::string path = dir + "nettrain_mapped.bin", empty = dir + "nettrain_mapped_empty.bin";
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(records.data()), std::streamsize(records.size() * sizeof(Record)));
        f.write(reinterpret_cast<const char*>(records.data()), 20);  // a torn record
        std::ofstream(empty, std::ios::binary).flush();
    }
    std::vector<Record> read;
    ASSERT_TRUE(read_records(path, read));
    ASSERT_EQ(read.size(), records.size());

    RecordSet set;
    std::string error;
    const std::vector<Record> held(records.begin(), records.begin() + 3);
    ASSERT_TRUE(set.add_file(path, error)) << error;
    ASSERT_TRUE(set.add_file(empty, error)) << error;
    ASSERT_TRUE(set.add_file(path, error)) << error;  // twice: the same records again
    ASSERT_TRUE(set.add_records(held, error)) << error;
    EXPECT_FALSE(set.add_file(dir + "nettrain_no_such_file.bin", error));
    EXPECT_NE(error.find("nettrain_no_such_file"), std::string::npos) << error;
    ASSERT_EQ(set.spans(), 4u);
    EXPECT_EQ(set.span_size(1), 0u);
    ASSERT_EQ(set.size(), 2 * read.size() + held.size());
    for (uint32_t id = 0; id < set.size(); ++id) {
        const Record& want = id < 2 * read.size() ? read[id % read.size()] : held[id - 2 * read.size()];
        ASSERT_EQ(std::memcmp(&set[id], &want, sizeof(Record)), 0) << "id " << id;
    }
    std::remove(path.c_str());
    std::remove(empty.c_str());
}

// The features of a decoded record, mirrored or not, as a set per perspective.
template <typename Arch>
void expect_record_features_are_the_boards() {
    for (const Record& r : test_records()) {
        int board[64];
        ASSERT_TRUE(unpack_board(r, board));
        for (bool mirror : {false, true}) {
            int b[64];
            for (int sq = 0; sq < 64; ++sq) b[sq] = board[mirror ? sq ^ 7 : sq];
            Sample want, got;
            Arch::rows(b, want);
            PieceList p;
            ASSERT_TRUE(pieces_of(r, mirror, p));
            Arch::features(p, got);
            ASSERT_EQ(got.n, want.n);
            for (int c = 0; c < 2; ++c) {
                std::sort(want.feats[c], want.feats[c] + want.n);
                std::sort(got.feats[c], got.feats[c] + got.n);
                EXPECT_TRUE(std::equal(got.feats[c], got.feats[c] + got.n, want.feats[c])) << board_fen(r, board);
            }
        }
    }
}

TEST(NetTrainData, RecordsDecodeToTheBoardsFeatures) {
    init_tables();
    expect_record_features_are_the_boards<KbArch>();
    expect_record_features_are_the_boards<HalfKpArch>();
    // A record unpack_board refuses is refused here too.
    Record bad = test_records()[0];
    PieceList p;
    for (auto damage : {+[](Record& r) { r.pieces[0] = uint8_t((r.pieces[0] & 0xF0) | 7); },
                        +[](Record& r) { r.stm = 2; }, +[](Record& r) { r.result = 2; },
                        +[](Record& r) { r.pieces[2] = uint8_t((r.pieces[2] & 0xF0) | 5); }}) {  // e1: a queen, no king
        Record r = bad;
        damage(r);
        int board[64];
        EXPECT_EQ(pieces_of(r, false, p), unpack_board(r, board));
        EXPECT_FALSE(pieces_of(r, true, p));
    }
}

// The trainer's pool runs every block of a step once, whatever the threads and
// blocks, step after step; a pool ends with its threads idle or asleep.
TEST(NetTrainData, PoolRunsEveryBlockOnce) {
    for (int threads : {1, 2, 5})
        for (int round = 0; round < 20; ++round) {
            Pool pool(threads);
            for (size_t blocks : {size_t(0), size_t(1), size_t(2), size_t(7), size_t(64)}) {
                std::vector<std::atomic<int>> runs(blocks);
                for (int step = 0; step < 5; ++step) pool.run(blocks, [&](size_t b) { runs[b].fetch_add(1); });
                for (size_t b = 0; b < blocks; ++b) ASSERT_EQ(runs[b].load(), 5) << threads << " threads, block " << b;
            }
        }
}

// A batch of the test positions (each twice, mirrored the second time), with
// accumulator gradients drawn at random.
template <typename Arch>
void make_batch(std::vector<Sample>& samples, std::vector<float>& dAcc) {
    for (const Record& r : test_records())
        for (bool mirror : {false, true}) {
            PieceList p{};
            ASSERT_TRUE(pieces_of(r, mirror, p));
            Sample s;
            Arch::features(p, s);
            s.stm = r.stm, s.target = 0.5f;
            samples.push_back(s);
        }
    Rng rng{12345};
    dAcc.resize(samples.size() * 2 * Arch::Width);
    for (float& d : dAcc) d = rng.uniform(-1.0f, 1.0f);
}

template <typename Arch>
void expect_sparse_gradients_are_the_sums() {
    using M = typename Arch::Model;
    constexpr int W = Arch::Width;
    M m;
    m.init(5);
    std::vector<Sample> samples;
    std::vector<float> dAcc;
    make_batch<Arch>(samples, dAcc);
    const size_t B = samples.size();
    // Every position's gradient added to its rows and to their shared factors, in double.
    std::vector<double> want(m.ftW.size(), 0.0);
    for (size_t i = 0; i < B; ++i)
        for (int p = 0; p < 2; ++p)
            for (int k = 0; k < samples[i].n; ++k) {
                const int f = samples[i].feats[p][k];
                for (int shared : {0, 1}) {
                    const size_t row = size_t(shared ? Arch::BucketRows + f % Arch::SharedRows : f);
                    for (int j = 0; j < W; ++j) want[row * W + j] += dAcc[(i * 2 + p) * W + j] / double(B);
                }
            }
    Pool one(1), three(3);
    SparseTransformer<Arch> a(m, B, 1), b(m, B, 3);
    a.gradients(samples.data(), B, dAcc.data(), one);
    b.gradients(samples.data(), B, dAcc.data(), three);
    int touched = 0;
    for (int row = 0; row < Arch::Rows; ++row) {
        const float* ga = a.gradient(row);
        const float* gb = b.gradient(row);
        const bool any = std::any_of(&want[size_t(row) * W], &want[size_t(row + 1) * W], [](double x) { return x != 0; });
        ASSERT_EQ(ga != nullptr, any) << "row " << row;
        ASSERT_EQ(gb != nullptr, any) << "row " << row;
        if (!any) continue;
        ++touched;
        ASSERT_EQ(std::memcmp(ga, gb, W * sizeof(float)), 0) << "row " << row << " differs with 3 threads";
        for (int j = 0; j < W; ++j) ASSERT_NEAR(ga[j], want[size_t(row) * W + j], 1e-5) << "row " << row;
    }
    EXPECT_GT(touched, 300);
}

TEST(NetTrainData, SparseGradientsAreThePositionsSums) {
    init_tables();
    expect_sparse_gradients_are_the_sums<KbArch>();
    expect_sparse_gradients_are_the_sums<HalfKpArch>();
}

TEST(NetTrainData, StepKeepsTheCombinedRowsExact) {
    init_tables();
    Kb::Model m;
    m.init(9);
    std::vector<Sample> samples;
    std::vector<float> dAcc;
    make_batch<KbArch>(samples, dAcc);
    const size_t B = samples.size();
    Pool pool(2);
    SparseTransformer<KbArch> t(m, B, 2);
    const Kb::Model before = m;
    for (int step = 1; step <= 3; ++step) {
        // Later steps on halves of the batch, so that some rows go untouched.
        const size_t from = step == 1 ? 0 : step == 2 ? 0 : B / 2, n = step == 1 ? B : B / 2;
        // Steps large enough to reach the clipping.
        t.step(m, samples.data() + from, n, dAcc.data() + from * 2 * KbArch::Width, 2.0f, 0.5f,
               1 - std::pow(0.9f, float(step)), 1 - std::pow(0.999f, float(step)), pool);
    }
    std::vector<float> fresh;
    combine_rows<KbArch>(m, fresh);
    ASSERT_EQ(fresh.size(), t.table().size());
    EXPECT_EQ(std::memcmp(fresh.data(), t.table().data(), fresh.size() * sizeof(float)), 0);
    std::vector<char> used(Kb::TrainingRows, 0);
    for (const Sample& s : samples)
        for (int p = 0; p < 2; ++p)
            for (int k = 0; k < s.n; ++k) used[size_t(s.feats[p][k])] = used[size_t(Kb::shared_of(s.feats[p][k]))] = 1;
    int moved = 0, atLimit = 0;
    for (int row = 0; row < Kb::TrainingRows; ++row) {
        const float* w = &m.ftW[size_t(row) * KbArch::Width];
        const float* w0 = &before.ftW[size_t(row) * KbArch::Width];
        const bool same = std::equal(w, w + KbArch::Width, w0);
        ASSERT_EQ(same, !used[size_t(row)]) << "row " << row;
        moved += !same;
        for (int j = 0; j < KbArch::Width; ++j) {
            ASSERT_LE(std::abs(w[j]), Kb::TransformerLimit / 2) << "row " << row;
            atLimit += std::abs(w[j]) == Kb::TransformerLimit / 2;
        }
    }
    EXPECT_GT(moved, 300);
    EXPECT_GT(atLimit, 0) << "the test should reach the clipping";
}

}  // namespace
