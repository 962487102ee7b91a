vorel_add_test(nnue_tests
  tests/nnue/format_test.cpp
  tests/nnue/accumulator_test.cpp
  tests/nnue/simd_test.cpp
  tests/nnue/kb_test.cpp
  tests/nnue/nnue_env.cpp)
