# Endgame knowledge and material; pawn structure and the evaluation driver.
include(src/eval/sources_endgame.cmake OPTIONAL)
include(src/eval/sources_evaluate.cmake OPTIONAL)
