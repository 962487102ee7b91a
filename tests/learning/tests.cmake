# Experience file, its maintenance and the opening books need only the board.
vorel_add_test(learning_tests
  tests/learning/learning_env.cpp
  tests/learning/experience_test.cpp
  tests/learning/experience_maint_test.cpp
  tests/learning/polybook_test.cpp
  tests/learning/game_decided_test.cpp)

# The hash file works on the real table, which pulls in the thread pool.
vorel_add_test(learning_tt_tests
  tests/learning/learning_env.cpp
  tests/learning/tt_persist_test.cpp)
