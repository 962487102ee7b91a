list(APPEND VOREL_SOURCES
  src/frontend/misc.cpp
  src/frontend/ucioption.cpp
  src/frontend/uci_text.cpp
  src/frontend/benchmark.cpp
)
