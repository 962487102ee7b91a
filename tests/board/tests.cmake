vorel_add_test(board_tests
  tests/board/bitboard_test.cpp
  tests/board/position_test.cpp
  tests/board/movegen_test.cpp)
vorel_slow_tests(PerftSlow.DeepCounts)
