# Endgame knowledge and material; pawn structure and the evaluation driver.
include(src/eval/sources_endgame.cmake)
include(src/eval/sources_evaluate.cmake)
