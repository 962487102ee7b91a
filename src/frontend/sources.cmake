list(APPEND VOREL_SOURCES
  src/frontend/misc.cpp
  src/frontend/ucioption.cpp
  src/frontend/option_table.cpp
  src/frontend/uci.cpp
  src/frontend/search_output.cpp
  src/frontend/benchmark.cpp
)
