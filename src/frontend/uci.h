// The UCI command loop; the text forms of scores, squares and moves are in
// board/uci_text.h, the information lines of a search in frontend/search_output.h.
#pragma once

#include <string>

#include "board/uci_text.h"

namespace UCI {

void loop(int argc, char* argv[]);

// Where the search runs on the command loop's own thread (WebAssembly
// without threads), lines arrive while it searches: "stop", "ponderhit" and
// "isready" are answered at once (true); any other line waits for the loop
// ("quit" after stopping the search).
bool during_search(const std::string& line);

} // namespace UCI
