// The network evaluation as the rest of the engine sees it: loading the
// parameters named by the options, checking them before a search, and
// evaluating a position.
#pragma once

#include <iosfwd>
#include <string>

#include "board/types.h"

class Position;

namespace Eval {

// Name of the file whose parameters are loaded; "None" until one is.
extern std::string eval_file_loaded;

namespace NNUE {

// The network's settings, filled by the option handlers.
struct Settings {
    bool useNNUE = true;    // "Use NNUE"
    std::string evalFile;   // "EvalFile", DefaultEvalFile unless changed
};
extern Settings settings;

// The name last passed to load_eval.
extern std::string fileName;

// Applies "Use NNUE" and loads "EvalFile" when it is not the file already loaded.
void init();

// Before a search: stops the process with an explanation when the network is
// selected but its file was not loaded; otherwise says which evaluation is in use.
void verify();

// The network's output divided by 16, from the side to move's point of view.
Value evaluate(const Position& pos);

// Starts loading the transformer rows of the pieces the last move changed, so
// that the child's evaluation finds them in cache.
void prefetch_changes(const Position& pos);

// Drops the current parameters, then reads new ones from stream.
bool load_eval(std::string name, std::istream& stream);
bool ReadParameters(std::istream& stream);

// True while the parameters in memory come from a complete, valid file.
bool parameters_loaded();

}  // namespace NNUE
}  // namespace Eval
