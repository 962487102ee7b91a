# Tablebase registry, lookup and probing against the shared Syzygy files, and
# damaged copies of them made in a temporary folder.
vorel_add_test(tablebase_tests
  tests/tablebases/tb_env.cpp
  tests/tablebases/tb_files.cpp
  tests/tablebases/registry_test.cpp
  tests/tablebases/lookup_test.cpp
  tests/tablebases/probe_test.cpp
  tests/tablebases/root_test.cpp
  tests/tablebases/damage_test.cpp
)
