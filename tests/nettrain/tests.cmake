vorel_add_test(nettrain_tests tests/nettrain/nettrain_test.cpp tools/train/model.cpp tools/train/kb_model.cpp)
target_include_directories(nettrain_tests PRIVATE ${CMAKE_SOURCE_DIR}/tools)
target_compile_definitions(nettrain_tests PRIVATE VOREL_RELABEL="$<TARGET_FILE:relabel>"
  VOREL_DATAGEN="$<TARGET_FILE:datagen>" VOREL_RESCORE="$<TARGET_FILE:rescore>")
add_dependencies(nettrain_tests relabel datagen rescore)
