/*
 * Checks how UCI options are looked up, converted and assigned, using a small table that is built
 * anew for each test. Assigning a text either changes the option and runs its handler once, or is
 * refused and leaves both value and handler count alone; the table-driven tests check the two
 * together. Their rows work on one option in turn, so each expected value depends on the rows
 * before it and the order must be kept.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "frontend/ucioption.h"

using UCI::Option;
using UCI::OptionsMap;

namespace {

// Lives outside the fixture because the handler is a plain function that receives only the option.
// It therefore outlasts a test, and SetUp must reset it.
int handlerCalls = 0;
void count_call(const Option&) { ++handlerCalls; }

// A small table with one option of each kind, registered like the real one.
struct OptionTest : ::testing::Test {
    void SetUp() override {
        handlerCalls = 0;
        om["Debug Log File"] << Option("", count_call);
        // The numbers are default, minimum and maximum. Contempt and SyzygyPath are registered
        // without a handler, so assigning to them never moves the count.
        om["Hash"] << Option(16, 1, 33554432, count_call);
        om["Contempt"] << Option(8, -1000, 1000);
        om["Ponder"] << Option(false, count_call);
        om["Clear Hash"] << Option(count_call);
        om["Analysis Contempt"] << Option("Off var Off var White var Black var Both", "Off", count_call);
        om["SyzygyPath"] << Option("<empty>");
    }
    OptionsMap om;
};

} // namespace

TEST(CaseInsensitiveLess, ComparesIgnoringCase) {
    UCI::CaseInsensitiveLess less;
    struct Case {
        const char *a, *b;
        bool aLess, bLess;
    } cases[] = {
        {"hash", "Hash", false, false},       {"HASH", "hash", false, false}, {"Hash", "Hasi", true, false},
        {"Has", "hash", true, false},         {"", "a", true, false},         {"b", "A", false, true},
        {"Threads", "threads", false, false},
    };
    // Each pair is tried both ways round: names that differ only in case must give false twice,
    // which is what makes them one key in the map.
    for (const auto& c : cases) {
        EXPECT_EQ(less(c.a, c.b), c.aLess) << c.a << " < " << c.b;
        EXPECT_EQ(less(c.b, c.a), c.bLess) << c.b << " < " << c.a;
    }
}

TEST_F(OptionTest, LookupIgnoresCase) {
    EXPECT_EQ(om.count("hash"), 1u);
    EXPECT_EQ(om.count("HASH"), 1u);
    EXPECT_EQ(om.count("clear hash"), 1u);
    EXPECT_EQ(om.count("NoSuch"), 0u);
    om["hash"] = std::string("64");
    EXPECT_EQ(int(om["Hash"]), 64);
}

TEST_F(OptionTest, ConstructionTexts) {
    // A number's default is turned into text with six decimals, so 16 does not read back as "16".
    EXPECT_EQ(std::string(om["Hash"]), "16.000000");
    EXPECT_EQ(std::string(om["Contempt"]), "8.000000");
    EXPECT_EQ(std::string(om["Ponder"]), "false");
    EXPECT_EQ(std::string(om["Debug Log File"]), "");
    EXPECT_EQ(std::string(om["Analysis Contempt"]), "Off");
    EXPECT_EQ(std::string(om["Clear Hash"]), "");
    EXPECT_EQ(om["Clear Hash"].type(), "button");
    EXPECT_EQ(om["Analysis Contempt"].type(), "combo");
}

TEST_F(OptionTest, SpinAssignmentTable) {
    // 33554433 would round to the allowed 33554432 in single precision, yet it is refused, so the
    // range is checked before the value is narrowed. 16777217 is in range and is narrowed
    // afterwards, to 16777216. A refused row repeats the number of the last accepted one.
    struct Case {
        const char* text;
        bool accepted;
        double numeric; // value afterwards
    } cases[] = {
        {"64", true, 64},
        {"0", false, 64},             // below the minimum
        {"33554433", false, 64},      // above the maximum
        {"33554432", true, 33554432}, // the maximum itself
        {"16777217", true, 16777216}, // single precision rounds it
        {"abc", false, 16777216},     // not a number at all
        {"12abc", false, 16777216},   // not entirely a number
        {"nan", false, 16777216},
        {"inf", false, 16777216},
        {"-inf", false, 16777216},
        {"", false, 16777216},
        {"  32", true, 32}, // leading blanks are part of the float syntax
        {"1e2", true, 100},
        {"2.9", true, 2.9f},
    };
    for (const auto& c : cases) {
        int before = handlerCalls;
        om["Hash"] = std::string(c.text);
        EXPECT_EQ(handlerCalls - before, c.accepted ? 1 : 0) << c.text;
        // The last row expects 2.9f rather than 2.9, because the stored single-precision value
        // widened to double is not equal to the double 2.9.
        EXPECT_DOUBLE_EQ(double(om["Hash"]), c.numeric) << c.text;
    }
    EXPECT_EQ(int(om["Hash"]), 2); // truncation toward zero
}

TEST_F(OptionTest, NegativeSpin) {
    om["Contempt"] = std::string("-1000");
    EXPECT_EQ(int(om["Contempt"]), -1000);
    // The minimum itself was accepted above; one below it is refused and the old value stays.
    om["Contempt"] = std::string("-1001");
    EXPECT_EQ(int(om["Contempt"]), -1000);
}

TEST_F(OptionTest, CheckAssignmentTable) {
    // Only the exact lower-case words count: another case, a digit or a trailing blank is refused.
    // "TRUE" keeps 1 from the row before, "False" keeps 0.
    struct Case {
        const char* text;
        bool accepted;
        double numeric;
    } cases[] = {
        {"true", true, 1}, {"TRUE", false, 1}, {"false", true, 0},  {"False", false, 0},
        {"1", false, 0},   {"", false, 0},     {"true ", false, 0},
    };
    for (const auto& c : cases) {
        int before = handlerCalls;
        om["Ponder"] = std::string(c.text);
        EXPECT_EQ(handlerCalls - before, c.accepted ? 1 : 0) << c.text;
        EXPECT_EQ(double(om["Ponder"]), c.numeric) << c.text;
    }
}

TEST_F(OptionTest, ComboAssignmentTable) {
    // Choices match in any case, but the text is stored as it was typed, so "white" is not turned
    // into "White". The refused "var" leaves "BOTH" in place.
    struct Case {
        const char* text;
        bool accepted;
        const char* stored;
    } cases[] = {
        {"white", true, "white"}, {"BOTH", true, "BOTH"}, {"var", false, "BOTH"},
        {"Var", true, "Var"}, // only the lower-case separator word is refused
        {"Green", false, "Var"},  {"", false, "Var"},     {"Off", true, "Off"},
    };
    for (const auto& c : cases) {
        int before = handlerCalls;
        om["Analysis Contempt"] = std::string(c.text);
        EXPECT_EQ(handlerCalls - before, c.accepted ? 1 : 0) << c.text;
        EXPECT_EQ(std::string(om["Analysis Contempt"]), c.stored) << c.text;
    }
    om["Analysis Contempt"] = std::string("white");
    // Comparing a combo with a text ignores case too, so the stored "white" equals "White".
    EXPECT_TRUE(om["Analysis Contempt"] == "White");
    EXPECT_FALSE(om["Analysis Contempt"] == "Off");
    EXPECT_EQ(double(om["Analysis Contempt"]), 0.0);
}

TEST_F(OptionTest, StringAndButton) {
    om["Debug Log File"] = std::string("");
    EXPECT_EQ(handlerCalls, 0); // empty values are never assigned
    om["SyzygyPath"] = std::string("/tmp/a b");
    EXPECT_EQ(std::string(om["SyzygyPath"]), "/tmp/a b");

    om["Clear Hash"] = std::string("");
    om["Clear Hash"] = std::string("anything");
    EXPECT_EQ(handlerCalls, 2); // a button runs whatever follows
    EXPECT_EQ(std::string(om["Clear Hash"]), "");
}

// "<empty>" as some GUIs send back an empty default: the empty text for an
// option of another default, the word itself for those that default to it.
TEST_F(OptionTest, EmptyWordFromGuis) {
    om["Debug Log File"] = std::string("x.log");
    ASSERT_EQ(std::string(om["Debug Log File"]), "x.log");
    om["Debug Log File"] = std::string("<empty>");
    EXPECT_EQ(std::string(om["Debug Log File"]), "");
    EXPECT_EQ(handlerCalls, 2);  // the handler sees the change, so a running log stops

    om["SyzygyPath"] = std::string("/tb");
    // Here the default is the word itself, so it is stored as it stands and not turned into an
    // empty text.
    om["SyzygyPath"] = std::string("<empty>");
    EXPECT_EQ(std::string(om["SyzygyPath"]), "<empty>");
}

TEST_F(OptionTest, MissingNameCreatesAButton) {
    OptionsMap fresh;
    // Looking up an unknown name with [] inserts a default-made option, unlike count, which leaves
    // the map as it is. The reference stays tied to that entry.
    Option& o = fresh["Nothing"];
    EXPECT_EQ(o.type(), "button");
    o = std::string("x"); // no handler: nothing happens
    EXPECT_EQ(std::string(o), "");
}
