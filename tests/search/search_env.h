#pragma once

#include <string>

#include "board/position.h"
#include "support/test_position.h"

// Builds the board tables, once per test binary. The search infrastructure
// reads typed settings (Search::settings, Time.settings) that tests set directly.
void init_search_env();

