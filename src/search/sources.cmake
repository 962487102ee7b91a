# Infrastructure (table, ordering, threads, time) and the search itself.
include(src/search/sources_infra.cmake)
include(src/search/sources_core.cmake)
