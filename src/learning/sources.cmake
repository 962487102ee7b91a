list(APPEND VOREL_SOURCES
  src/learning/experience.cpp
  src/learning/experience_book.cpp
  src/learning/experience_maint.cpp
  src/learning/polybook.cpp
  src/learning/polybook_random.cpp
)
