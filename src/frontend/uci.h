// The UCI command loop; the text forms of scores, squares and moves are in
// board/uci_text.h, the information lines of a search in frontend/search_output.h.
#pragma once

#include "board/uci_text.h"

namespace UCI {

void loop(int argc, char* argv[]);

} // namespace UCI
