vorel_add_test(endgame_tests tests/eval/endgame_test.cpp tests/eval/material_test.cpp)
