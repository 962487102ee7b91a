# Option mechanics, UCI text forms, small utilities and the bench list: none of
# these need a running search.
vorel_add_test(frontend_tests
  tests/frontend/option_test.cpp
  tests/frontend/uci_text_test.cpp
  tests/frontend/misc_test.cpp
  tests/frontend/bench_test.cpp
)
