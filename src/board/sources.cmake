list(APPEND VOREL_SOURCES
  src/board/bitboard.cpp
  src/board/position.cpp
  src/board/position_fen.cpp
  src/board/position_moves.cpp
  src/board/position_rules.cpp
  src/board/movegen.cpp
  src/board/psqt.cpp
  src/board/san.cpp
  src/board/uci_text.cpp
)
