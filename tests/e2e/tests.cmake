# UCI sessions against the real binary through pipes.
vorel_add_test(e2e_tests
  tests/e2e/uci_session_test.cpp
  tests/e2e/input_robustness_test.cpp
  tests/e2e/search_session_test.cpp
  tests/e2e/busy_commands_test.cpp
  tests/e2e/experience_location_test.cpp
  tests/e2e/engine_faults_test.cpp
  tests/e2e/shared_experience_test.cpp
  tests/e2e/experience_play_test.cpp
)
add_dependencies(e2e_tests vorel)

# Search behaviour through the binary (search-core).
vorel_add_test(e2e_search_tests tests/e2e/search_test.cpp)
add_dependencies(e2e_search_tests vorel)

# Playing below full strength through the binary.
vorel_add_test(e2e_skill_tests tests/e2e/skill_test.cpp)
add_dependencies(e2e_skill_tests vorel)

# Network options through the binary (nnue).
vorel_add_test(e2e_nnue_tests tests/e2e/nnue_test.cpp)
add_dependencies(e2e_nnue_tests vorel)

# The bench node count as the search's behaviour fingerprint.
vorel_add_test(e2e_bench_signature_tests tests/e2e/bench_signature_test.cpp)
add_dependencies(e2e_bench_signature_tests vorel)

# GCC's flow analysis reports std::function members inside <regex> as maybe
# uninitialised once sanitizer instrumentation is on; the warning is about the
# library's code, not ours.
if(VOREL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  foreach(t e2e_tests e2e_search_tests e2e_skill_tests e2e_bench_signature_tests)
    target_compile_options(${t} PRIVATE -Wno-maybe-uninitialized)
  endforeach()
endif()

# The tuning build's run-time search values (configure with -DVOREL_TUNE=ON).
if(VOREL_TUNE)
  vorel_add_test(e2e_tune_tests tests/e2e/tune_test.cpp)
  add_dependencies(e2e_tune_tests vorel)
endif()

# Eight engines on one experience file, twenty rounds each: the release pass
# runs them; under the sanitizers they take minutes.
vorel_slow_tests(SharedExperience.EightEnginesQuitTogetherOnAFreshFile
  SharedExperience.EightEnginesQuitTogetherOnAnExistingFile
  SharedExperience.EightEnginesQuitTogetherWhileADefragRuns)
