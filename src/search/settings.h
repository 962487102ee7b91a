// The search's settings: typed values that the option handlers of the front
// end fill and the search reads, once per "go". The defaults here are the
// options' defaults: the option table registers them from these values.
#pragma once

#include <cstddef>

namespace Search {

// Which side keeps its contempt in analysis ("Analysis Contempt").
enum class AnalysisContempt { Off, White, Black, Both };

// "Skill Level" runs from 0 to MaxSkillLevel, full strength. "UCI_Elo" covers
// the ratings the calibration measured for the weakened levels
// (docs/strength.md).
constexpr int MaxSkillLevel = 20;
constexpr int MinLimitedElo = 1320;
constexpr int MaxLimitedElo = 3400;

struct Settings {
    int contempt = 8;              // "Contempt", in centipawns
    bool dynamicContempt = true;   // "Dynamic Contempt"
    AnalysisContempt analysisContempt = AnalysisContempt::Off;
    bool analyseMode = false;      // "UCI_AnalyseMode"
    int multiPV = 1;               // "MultiPV"
    int multiPVSearch = 0;         // "multiPV Search"
    int variety = 0;               // "Variety"
    bool showWDL = false;          // "ShowWDL"
    bool neverClearHash = false;   // "NeverClearHash"
    bool ownBook = false;          // "OwnBook": the opening books are asked first
    bool chess960 = false;         // "UCI_Chess960", for the table's EPD import
    size_t threads = 1;            // "Threads"
    size_t hashMb = 16;            // "Hash"
    int skillLevel = MaxSkillLevel;  // "Skill Level"
    bool limitStrength = false;      // "UCI_LimitStrength": play at "UCI_Elo"
    int uciElo = MinLimitedElo;      // "UCI_Elo"
};

// Written by the option handlers between searches.
extern Settings settings;

}  // namespace Search
