// Polyglot books: the key, the lookup in real and made-up books, the move
// conversion, game tracking and the draw-avoidance step.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "board/movegen.h"
#include "frontend/uci.h"
#include "learning/learning_env.h"
#include "learning/polybook.h"

namespace {

// One book entry in host byte order; book_bytes turns it into the 16-byte form on disk.
struct BookRecord {
    uint64_t key;
    uint16_t move;
    uint16_t weight;
};

// Emits the low bytes of v, highest first, whatever the byte order of the host: be(0x0107, 2)
// gives the bytes 01 07.
std::string be(uint64_t v, int bytes) {
    std::string s;
    for (int i = bytes - 1; i >= 0; --i) s += char((v >> (8 * i)) & 0xFF);
    return s;
}

// Each record takes 8 + 2 + 2 + 4 = 16 bytes, the last four zero. Records are written in the order
// given and are not sorted, so a test decides which entry is stored first.
std::string book_bytes(const std::vector<BookRecord>& recs) {
    std::string s;
    for (const BookRecord& r : recs) s += be(r.key, 8) + be(r.move, 2) + be(r.weight, 2) + be(0, 4);
    return s;
}

// The target square sits in bits 0 to 5, the origin in bits 6 to 11 and the promotion code from
// bit 12 up. King e1 to h1 is (4 << 6) | 7 = 0x0107, the value the castling test converts.
uint16_t poly_move(Square from, Square to, int promo = 0) { return uint16_t(int(to) | (int(from) << 6) | (promo << 12)); }

// A game position with its history, for repetition and game-tracking tests.
struct Game {
    // One state for the set-up position and one more for each move played; they have to live as
    // long as pos, since repetition checks look back through them.
    StateList states{1};
    Position pos;
    explicit Game(const std::string& fen = StartFen) {
        // The tables must be ready before pos.set, and a Game may be built without the fixture
        // having run.
        init_learning_env();
        pos.set(fen, false, &states.back(), nullptr);
    }
    // Looks the move up by its text among the legal moves, so castling, promotion and en passant
    // arrive with the right move type. The text must match UCI::move(..., true), the same form the
    // tests use when they feed book moves back in.
    void play(const std::string& uci) {
        for (const ExtMove& m : LegalMoveList(pos))
            if (UCI::move(m.move, true) == uci) {
                // The new state has to be in the list first, because do_move fills the one at the
                // back.
                states.emplace_back();
                pos.do_move(m.move, states.back());
                // Leaves at once: the list being walked belongs to the position before the move.
                return;
            }
        // This failure does not stop the test; the position simply stays as it was.
        ADD_FAILURE() << "not legal: " << uci;
    }
};

class BookTest : public ::testing::Test {
  protected:
    void SetUp() override { init_learning_env(); }

    // Writes the records to b.bin, overwriting what an earlier call left there, and expects
    // exactly one line of output from init. The ASSERT leaves only this helper, so the calling
    // test runs on after a failure.
    void load(PolyBook& book, const std::vector<BookRecord>& recs) {
        write_file(dir.path("b.bin"), book_bytes(recs));
        CaptureOutput out;
        book.init(dir.path("b.bin"));
        ASSERT_EQ(out.lines(), std::vector<std::string>{"info string Book loaded: " + dir.path("b.bin")});
    }

    ScratchFolder dir{"vorel-learning-"};
};

bool shared_book(const std::string& name) { return std::ifstream(shared_path("books/" + name)).good(); }

}  // namespace

TEST_F(BookTest, PublishedPolyglotKeys) {
    std::ifstream in(shared_path("data/polyglot_keys.tsv"));
    if (!in) GTEST_SKIP() << "shared data missing: " << shared_path("data/polyglot_keys.tsv");
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        // Each line holds a FEN, a tab and the key in hexadecimal. A line without a tab ends the
        // test before substr could misread it.
        size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos);
        TestPosition tp(line.substr(0, tab));
        EXPECT_EQ(Polyglot::key(tp.pos), std::stoull(line.substr(tab + 1), nullptr, 16)) << line;
        ++n;
    }
    // Without this count an empty or shortened data file would pass with nothing compared.
    EXPECT_EQ(n, 9);
}

TEST_F(BookTest, EmbeddedTableMatchesThePublishedNumbers) {
    std::ifstream in(shared_path("data/polyglot_random64.txt"));
    if (!in) GTEST_SKIP() << "shared data missing: " << shared_path("data/polyglot_random64.txt");
    int i = 0;
    // Lines after the 781st are ignored, while a shorter file leaves i below 781 and fails the
    // check after the loop.
    for (std::string line; std::getline(in, line) && i < 781; ++i)
        EXPECT_EQ(Polyglot::PG[i], std::stoull(line, nullptr, 16)) << i;
    EXPECT_EQ(i, 781);
}

TEST_F(BookTest, RealBooksAnswerTheStartPositionWithLegalMoves) {
    for (const char* name : {"small.bin", "book.bin"}) {
        if (!shared_book(name)) GTEST_SKIP() << "shared book missing: " << shared_path(std::string("books/") + name);
        PolyBook book;
        {
            // The capture lasts just for init, so std::cout is itself again before any later check
            // reports.
            CaptureOutput out;
            book.init(shared_path(std::string("books/") + name));
        }
        ASSERT_TRUE(book.enabled());
        Game g;
        Move moves[64];
        int weights[64];
        int n = book.moves(g.pos, moves, weights, 64);
        EXPECT_GT(n, 2) << name;
        // Compared as text in a set, so the order of the entries in the book does not matter.
        std::set<std::string> texts;
        for (int i = 0; i < n; ++i) texts.insert(UCI::move(moves[i], true));
        EXPECT_TRUE(texts.count("e2e4")) << name;
        EXPECT_TRUE(texts.count("d2d4")) << name;
        // The choice may differ from one probe to the next, so a single probe would prove little.
        for (int round = 0; round < 20; ++round) {
            Move m = book.probe(g.pos);
            EXPECT_TRUE(LegalMoveList(g.pos).contains(m)) << name;
        }
    }
    EXPECT_EQ(PolyBook().entry_count(), 0);
}

TEST_F(BookTest, LargeBookHoldsCastlingAsKingTakesRook) {
    if (!shared_book("book.bin")) GTEST_SKIP() << "shared book missing: " << shared_path("books/book.bin");
    PolyBook book;
    {
        CaptureOutput out;
        book.init(shared_path("books/book.bin"));
    }
    EXPECT_EQ(book.entry_count(), 180358);

    // 1.e4 e5 2.Nf3 Nc6 3.Bb5 a6 4.Ba4 Nf6: the book castles here.
    Game g;
    for (const char* m : {"e2e4", "e7e5", "g1f3", "b8c6", "f1b5", "a7a6", "b5a4", "g8f6"}) g.play(m);
    Move moves[64];
    int weights[64];
    int n = book.moves(g.pos, moves, weights, 64);
    // The loop alone would also pass if the book offered no castling move at all; the flag rules
    // that out.
    bool castles = false;
    for (int i = 0; i < n; ++i) {
        EXPECT_TRUE(LegalMoveList(g.pos).contains(moves[i]));
        if (type_of(moves[i]) == Castling) {
            castles = true;
            // Castling is held as the king moving onto its own rook, so the target is h1 and not
            // g1.
            EXPECT_EQ(from_sq(moves[i]), SqE1);
            EXPECT_EQ(to_sq(moves[i]), SqH1);
        }
    }
    EXPECT_TRUE(castles);
    // 0x0107 splits into target 7 (h1) and origin 0x0107 >> 6 = 4 (e1).
    EXPECT_EQ(PolyBook::convert(g.pos, 0x0107), make<Castling>(SqE1, SqH1));

    // Walking the book a few plies deep only ever yields legal moves.
    std::vector<std::vector<std::string>> frontier = {{}};
    // Counts the positions looked up, so that a walk that dries up early fails at the end instead
    // of passing unnoticed.
    size_t visited = 0;
    for (int ply = 0; ply < 5; ++ply) {
        std::vector<std::vector<std::string>> next;
        for (const auto& line : frontier) {
            // Each line is replayed from the start position, so no board state leaks from one
            // branch into another.
            Game h;
            for (const std::string& m : line) h.play(m);
            int k = book.moves(h.pos, moves, weights, 64);
            ++visited;
            // At most 400 lines go on to the next ply, which bounds the walk. Moves beyond that
            // cap are not checked.
            for (int i = 0; i < k && next.size() < 400; ++i) {
                ASSERT_TRUE(LegalMoveList(h.pos).contains(moves[i]));
                auto l = line;
                l.push_back(UCI::move(moves[i], true));
                next.push_back(l);
            }
        }
        frontier = next;
    }
    EXPECT_GT(visited, 100u);
}

TEST_F(BookTest, PromotionEntriesBecomePromotionMoves) {
    TestPosition tp("1n5k/P7/8/8/8/8/8/7K w - - 0 1");
    // The codes used here are 1 for a knight, 3 for a rook and 4 for a queen. With a7 = 48 and a8
    // = 56 the queen entry is (4 << 12) | (48 << 6) | 56 = 0x4C38.
    EXPECT_EQ(PolyBook::convert(tp.pos, poly_move(SqA7, SqA8, 4)), make<Promotion>(SqA7, SqA8, Queen));
    EXPECT_EQ(PolyBook::convert(tp.pos, poly_move(SqA7, SqA8, 1)), make<Promotion>(SqA7, SqA8, Knight));
    // Promotion by capture on b8 goes through the same conversion as the straight push.
    EXPECT_EQ(PolyBook::convert(tp.pos, poly_move(SqA7, SqB8, 3)), make<Promotion>(SqA7, SqB8, Rook));
    // Not a promotion the position allows, a promotion code past the queen,
    // and a plain move onto the last rank: none of them is played.
    EXPECT_EQ(PolyBook::convert(tp.pos, poly_move(SqH1, SqH2, 4)), MoveNone);
    EXPECT_EQ(PolyBook::convert(tp.pos, poly_move(SqA7, SqA8, 5)), MoveNone);
    EXPECT_EQ(PolyBook::convert(tp.pos, poly_move(SqA7, SqA8, 0)), MoveNone);

    // The same entry once more, this time through the file, the key lookup and probe instead of
    // convert alone.
    PolyBook book;
    load(book, {{Polyglot::key(tp.pos), poly_move(SqA7, SqA8, 4), 10}});
    EXPECT_EQ(book.probe(tp.pos), make<Promotion>(SqA7, SqA8, Queen));
}

TEST_F(BookTest, EnPassantEntriesMatchTheEnPassantMove) {
    TestPosition tp("rnbqkbnr/ppp1p1pp/8/3pPp2/8/8/PPPP1PPP/RNBQKBNR w KQkq f6 0 3");
    // The entry is a bare from and to with nothing to mark en passant, so the type has to come
    // from the position, where f6 is the en passant square.
    EXPECT_EQ(PolyBook::convert(tp.pos, poly_move(SqE5, SqF6)), make<EnPassant>(SqE5, SqF6));
}

TEST_F(BookTest, WeightedChoiceAndBestMove) {
    Game g;
    const Key k = Polyglot::key(g.pos);
    PolyBook book;
    // All three entries share one key. The first two tie at 7, so the best-move setting has to
    // settle a tie, and the weight of 1 makes the third a rare pick.
    load(book, {{k, poly_move(SqE2, SqE4), 7}, {k, poly_move(SqD2, SqD4), 7}, {k, poly_move(SqG1, SqF3), 1}});

    // Ties for the heaviest go to the entry stored first.
    book.set_best_book_move(true);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(book.probe(g.pos), make_move(SqE2, SqE4));

    book.set_best_book_move(false);
    std::set<Move> seen;
    // With picks in proportion to weight, Nf3 has 1 chance in 7 + 7 + 1 = 15. The odds that 300
    // draws all miss it are (14/15)^300, about one in a billion, so the set comparison is
    // dependable in practice.
    for (int i = 0; i < 300; ++i) seen.insert(book.probe(g.pos));
    EXPECT_EQ(seen, (std::set<Move>{make_move(SqE2, SqE4), make_move(SqD2, SqD4), make_move(SqG1, SqF3)}));

    // Only weights of zero: the pick falls back to the first entry.
    PolyBook zero;
    // d2d4 is stored first here, the reverse of the book above, so the result follows storage
    // order and not a liking for e2e4.
    load(zero, {{k, poly_move(SqD2, SqD4), 0}, {k, poly_move(SqE2, SqE4), 0}});
    for (int i = 0; i < 20; ++i) EXPECT_EQ(zero.probe(g.pos), make_move(SqD2, SqD4));
}

TEST_F(BookTest, BookDepthAndStartPositionRestart) {
    Game g;
    PolyBook book;
    load(book, {{Polyglot::key(g.pos), poly_move(SqE2, SqE4), 1}});
    book.set_book_depth(1);
    EXPECT_EQ(book.probe(g.pos), make_move(SqE2, SqE4));
    // The start position always begins a new game, so the limit never bites there.
    EXPECT_EQ(book.probe(g.pos), make_move(SqE2, SqE4));
}

TEST_F(BookTest, FiveMissesLeaveTheBookUntilANewGame) {
    // A game that leaves the book at once; the book knows a later position.
    Game g;
    // Single pawn steps only, so no position comes back and the start position, which would begin
    // a new game, is not met again.
    const std::vector<std::string> moves = {"a2a3", "a7a6", "b2b3", "b7b6", "c2c3", "c7c6", "d2d3", "d7d6",
                                            "e2e3", "e7e6", "f2f3", "f7f6"};
    Game later;
    for (size_t i = 0; i < 12; ++i) later.play(moves[i]);

    PolyBook book;
    // The one entry belongs to the position after all twelve moves, so the probes at the start
    // position and along the way find nothing.
    load(book, {{Polyglot::key(later.pos), poly_move(SqG2, SqG3), 5}});

    // Probes after each pair of moves: five misses in one game.
    for (size_t i = 0; i < 10; i += 2) {
        g.play(moves[i]);
        g.play(moves[i + 1]);
        EXPECT_EQ(book.probe(g.pos), MoveNone);
    }
    g.play(moves[10]);
    g.play(moves[11]);
    EXPECT_EQ(book.probe(g.pos), MoveNone);  // known, but the book was left

    // A fresh book answers the same position, and the first book does again
    // after a new game begins at the start position.
    PolyBook fresh;
    load(fresh, {{Polyglot::key(later.pos), poly_move(SqG2, SqG3), 5}});
    EXPECT_EQ(fresh.probe(later.pos), make_move(SqG2, SqG3));
    Game start;
    // No entry exists for the start position, hence MoveNone, but this probe must come before the
    // next one because it is what begins the new game.
    EXPECT_EQ(book.probe(start.pos), MoveNone);
    EXPECT_EQ(book.probe(later.pos), make_move(SqG2, SqG3));
}

TEST_F(BookTest, HitsDoNotResetTheMissCount) {
    const std::vector<std::string> moves = {"a2a3", "a7a6", "b2b3", "b7b6", "c2c3", "c7c6", "d2d3", "d7d6",
                                            "e2e3", "e7e6", "f2f3", "f7f6", "g2g3", "g7g6", "h2h3", "h7h6"};
    // Positions after 2, 4, ... 14 moves; the book knows the fifth and the seventh.
    std::vector<Key> keys;
    {
        Game g;
        // keys[n] is the position after 2 * (n + 1) single moves: keys[4] follows ten of them and
        // keys[6] fourteen.
        for (size_t i = 0; i < moves.size(); i += 2) {
            g.play(moves[i]);
            g.play(moves[i + 1]);
            keys.push_back(Polyglot::key(g.pos));
        }
    }
    PolyBook book;
    // a1a2 is legal at both positions because the first move, a2a3, emptied a2.
    load(book, {{keys[4], poly_move(SqA1, SqA2), 1}, {keys[6], poly_move(SqA1, SqA2), 1}});

    Game g;
    std::vector<Move> answers;
    for (size_t i = 0; i < 14; i += 2) {
        g.play(moves[i]);
        g.play(moves[i + 1]);
        // Had the hit on the fifth probe cleared the count, only one miss would stand before the
        // seventh probe, and the last answer would be a1a2 instead of none.
        answers.push_back(book.probe(g.pos));
    }
    // Four misses, a hit, the fifth miss: the seventh position is not asked.
    EXPECT_EQ(answers, (std::vector<Move>{0, 0, 0, 0, make_move(SqA1, SqA2), 0, 0}));
}

TEST_F(BookTest, DrawAvoidancePrefersTheMoveThatLeavesTheRepetition) {
    // Knights out and back: the start position again, repeated 4 plies back.
    Game g;
    for (const char* m : {"g1f3", "g8f6", "f3g1", "f6g8"}) g.play(m);
    // Draw avoidance is tested only if the position counts as repeated, so the test stops here
    // when it does not.
    ASSERT_NE(g.pos.state_info()->repetition, 0);
    const Key k = Polyglot::key(g.pos);

    PolyBook book;
    // At 100 against 1 in best-move mode the weights alone would pick Nf3; e2e4 can come out only
    // through the avoidance step.
    load(book, {{k, poly_move(SqG1, SqF3), 100}, {k, poly_move(SqE2, SqE4), 1}});
    book.set_best_book_move(true);
    // Nf3 would repeat the position after the first move: the alternative is taken.
    EXPECT_EQ(book.probe(g.pos), make_move(SqE2, SqE4));
    // Compares the position's own key, which differs in purpose from the Polyglot key k used for
    // the lookup.
    EXPECT_EQ(g.pos.key(), 0xB4D30CD15A43432DULL);  // every move was taken back

    PolyBook both;
    load(both, {{k, poly_move(SqG1, SqF3), 100}, {k, poly_move(SqB1, SqC3), 1}});
    both.set_best_book_move(true);
    Game h;
    // Both knights have now gone out and back, so Nf3 and Nc3 each lead to a position already
    // seen. Neither book move escapes the repetition, and the probe gives none.
    for (const char* m : {"g1f3", "g8f6", "f3g1", "f6g8", "b1c3", "g8f6", "c3b1", "f6g8"}) h.play(m);
    EXPECT_EQ(both.probe(h.pos), MoveNone);

    // Outside a draw the chosen move stands even when it repeats.
    Game fresh;
    EXPECT_EQ(both.probe(fresh.pos), make_move(SqG1, SqF3));
}

TEST_F(BookTest, FileSizesAndNames) {
    const std::string file = dir.path("odd.bin");
    Game g;
    const Key k = Polyglot::key(g.pos);
    // Three records make 48 bytes and the five stray characters bring the file to 53; 53 / 16 = 3,
    // so the tail must not count as an entry. The keys k, k + 1 and k + 2 are written in rising
    // order.
    write_file(file, book_bytes({{k, poly_move(SqE2, SqE4), 1}, {k + 1, 1, 1}, {k + 2, 1, 1}}) + "12345");
    PolyBook book;
    {
        CaptureOutput out;
        book.init(file);
    }
    EXPECT_EQ(book.entry_count(), 3);
    EXPECT_EQ(book.probe(g.pos), make_move(SqE2, SqE4));

    write_file(file, "");
    {
        CaptureOutput out;
        book.init(file);
        EXPECT_EQ(out.lines(), std::vector<std::string>{"info string Book loaded: " + file});
    }
    // Being enabled depends on the file opening, not on finding a move. The probe that gave e2e4
    // above now misses, so init must have dropped the entries of the previous load.
    EXPECT_TRUE(book.enabled());
    EXPECT_EQ(book.probe(g.pos), MoveNone);

    {
        CaptureOutput out;
        book.init(dir.path("missing.bin"));
        EXPECT_EQ(out.lines(), std::vector<std::string>{"info string Could not open " + dir.path("missing.bin")});
    }
    EXPECT_FALSE(book.enabled());
    // A failed init also has to leave probe callable, answering with no move.
    EXPECT_EQ(book.probe(g.pos), MoveNone);

    {
        CaptureOutput out;
        // This test writes odd.bin and never b.bin, so the open fails. Of the three calls only
        // this one is expected to print.
        book.init(dir.path("b.bin"));
        book.init("<empty>");
        book.init("");
        EXPECT_EQ(out.lines(), std::vector<std::string>{"info string Could not open " + dir.path("b.bin")});
    }
    EXPECT_FALSE(book.enabled());

    // A directory opens on this platform but is no book.
    ASSERT_TRUE(std::filesystem::create_directory(dir.path("sub")));
    {
        CaptureOutput out;
        book.init(dir.path("sub"));
        EXPECT_EQ(out.lines(), std::vector<std::string>{"info string Could not open " + dir.path("sub")});
    }
    EXPECT_FALSE(book.enabled());
    ::rmdir(dir.path("sub").c_str());
}

TEST_F(BookTest, GarbageBooksNeverYieldIllegalMoves) {
    // A fixed seed repeats the same books on every run, so a failure can be reproduced.
    std::mt19937_64 rng(77);
    for (int round = 0; round < 30; ++round) {
        // Random records, with keys of real positions mixed in so that some
        // probes hit, in no particular order.
        std::vector<BookRecord> recs;
        std::vector<std::string> line;
        Game g;
        for (int i = 0; i < 20; ++i) {
            LegalMoveList legal(g.pos);
            if (!legal.size()) break;
            // Two records per position give the lookup several candidates under one key. The
            // second has a weight of 0 to 2, so zero weights turn up often as well.
            recs.push_back({Polyglot::key(g.pos), uint16_t(rng()), uint16_t(rng())});
            recs.push_back({Polyglot::key(g.pos), uint16_t(rng()), uint16_t(rng() % 3)});
            g.play(UCI::move(legal.begin()[rng() % legal.size()].move, true));
        }
        for (int i = 0; i < int(rng() % 50); ++i) recs.push_back({rng(), uint16_t(rng()), uint16_t(rng())});
        std::shuffle(recs.begin(), recs.end(), rng);
        // The tail is at most 15 bytes, always short of a whole 16-byte record.
        std::string bytes = book_bytes(recs) + std::string(rng() % 16, char(rng()));
        write_file(dir.path("g.bin"), bytes);

        PolyBook book;
        {
            CaptureOutput out;
            book.init(dir.path("g.bin"));
        }
        // Odd rounds take the heaviest entry and even rounds the weighted pick, so both ways of
        // choosing meet the random data.
        book.set_best_book_move(round % 2);
        // Starts where g started, so at least two records carry the key of its first position.
        Game h;
        for (int i = 0; i < 25; ++i) {
            Move m = book.probe(h.pos);
            LegalMoveList legal(h.pos);
            // No move is a valid answer to garbage; only a move that is returned has to be legal.
            if (m) {
                EXPECT_TRUE(legal.contains(m));
            }
            // Mate or stalemate ends the game here, before the line below would take a remainder
            // by zero.
            if (!legal.size()) break;
            // Follows the book when it answers and a random legal move otherwise, so later probes
            // see varied positions.
            h.play(UCI::move(m ? m : legal.begin()[rng() % legal.size()].move, true));
        }
    }
}
