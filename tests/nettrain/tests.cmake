vorel_add_test(nettrain_tests tests/nettrain/nettrain_test.cpp tools/train/model.cpp)
target_include_directories(nettrain_tests PRIVATE ${CMAKE_SOURCE_DIR}/tools)
