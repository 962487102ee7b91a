# Table, move ordering and time budgets link on their own; the thread pool
# pulls in the whole search.
vorel_add_test(search_infra_tests
  tests/search/tt_test.cpp
  tests/search/movepick_test.cpp
  tests/search/timeman_test.cpp
  tests/search/search_env.cpp)

vorel_add_test(search_thread_tests
  tests/search/thread_test.cpp
  tests/search/skill_test.cpp
  tests/search/search_env.cpp)
