# The Python tools' own unit tests, when a Python 3 is at hand.
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  add_test(NAME spsa_tuner_unit_tests
           COMMAND ${Python3_EXECUTABLE} -m unittest discover -s ${CMAKE_SOURCE_DIR}/tools/spsa -p "test_*.py")
  set_tests_properties(spsa_tuner_unit_tests PROPERTIES TIMEOUT 120)
  add_test(NAME sprt_combine_unit_tests
           COMMAND ${Python3_EXECUTABLE} -m unittest discover -s ${CMAKE_SOURCE_DIR}/tools/sprt -p "test_*.py")
  set_tests_properties(sprt_combine_unit_tests PROPERTIES TIMEOUT 60)
  add_test(NAME strength_fit_unit_tests
           COMMAND ${Python3_EXECUTABLE} -m unittest discover -s ${CMAKE_SOURCE_DIR}/tools/strength -p "test_*.py")
  set_tests_properties(strength_fit_unit_tests PROPERTIES TIMEOUT 60)
else()
  message(STATUS "python3 not found: the Python tools' unit tests are skipped")
endif()
