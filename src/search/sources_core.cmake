list(APPEND VOREL_SOURCES src/search/search.cpp src/search/tune.cpp)
