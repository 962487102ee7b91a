list(APPEND VOREL_SOURCES
  src/search/globals.cpp
  src/search/movepick.cpp
  src/search/thread.cpp
  src/search/timeman.cpp
  src/search/tt.cpp
  src/search/tt_persist.cpp
)
