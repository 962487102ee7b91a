list(APPEND VOREL_SOURCES src/search/root.cpp src/search/search.cpp src/search/skill.cpp src/search/tune.cpp)
