list(APPEND VOREL_SOURCES
  src/util/cpu_check.cpp
  src/util/files.cpp
  src/util/host.cpp
  src/util/line_queue.cpp
  src/util/logger.cpp
  src/util/memory.cpp
  src/util/paths.cpp
  src/util/sync_out.cpp
  src/util/sysinfo.cpp
)
