// The board tests' fixtures: a position from a FEN with its own state record.
#pragma once

#include "support/test_position.h"
