list(APPEND VOREL_SOURCES
  src/eval/bitbase.cpp
  src/eval/endgame.cpp
  src/eval/endgame_scaling.cpp
  src/eval/material.cpp
)
