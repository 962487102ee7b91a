# Run by the test SlowLabels: every name given to vorel_slow_tests() must be a
# test that carries the label, or a renamed test would lose it without a word.
#   cmake -DCTEST=<ctest> -DBUILD_DIR=<build> -DNAMES=<a;b;...> -P check_slow_labels.cmake
execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} -N -L "^slow$"
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "ctest -N failed: ${listing}")
endif()
foreach(name ${NAMES})
  string(REGEX REPLACE "([][.+*?^$()|\\\\])" "\\\\\\1" pattern "${name}")
  if(NOT listing MATCHES "Test +#[0-9]+: ${pattern}\n")
    message(FATAL_ERROR "${name} is listed as slow but no test of that name carries the label:\n${listing}")
  endif()
endforeach()
