# Pawn structure, king shelter and the classical evaluation with its trace.
vorel_add_test(evaluate_tests
  tests/eval/eval_env.cpp
  tests/eval/pawns_test.cpp
  tests/eval/evaluate_test.cpp
)
vorel_add_test(endgame_tests tests/eval/endgame_test.cpp tests/eval/material_test.cpp)
