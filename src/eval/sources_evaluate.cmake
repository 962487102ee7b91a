list(APPEND VOREL_SOURCES
  src/eval/pawns.cpp
  src/eval/evaluate.cpp
  src/eval/tables.cpp
)
