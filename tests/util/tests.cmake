# Clock, paths, aligned memory and the processor check: nothing above util.
vorel_add_test(util_tests
  tests/util/util_test.cpp
  tests/util/line_queue_test.cpp
)
