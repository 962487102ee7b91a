list(APPEND VOREL_SOURCES
  src/tablebases/tbregistry.cpp
  src/tablebases/tbsetup.cpp
  src/tablebases/tblookup.cpp
  src/tablebases/tbprobe.cpp
  src/tablebases/tbrank.cpp
)
