list(APPEND VOREL_SOURCES
  src/learning/experience.cpp
  src/learning/experience_maint.cpp
  src/learning/polybook.cpp
  src/learning/polybook_random.cpp
  # Hash-file persistence and EPD import are members of the table but belong
  # with the engine's other files that outlive a run.
  src/search/tt_persist.cpp
)
