list(APPEND VOREL_SOURCES
  src/eval/nnue/halfkp.cpp
  src/eval/nnue/feature_transformer.cpp
  src/eval/nnue/kb_network.cpp
  src/eval/nnue/nnue_file.cpp
  src/eval/nnue/network.cpp
  src/eval/nnue/evaluate_nnue.cpp
  src/eval/nnue/embedded_net.cpp
)
