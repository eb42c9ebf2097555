list(APPEND BASEKIT_SOURCES
  thread/UncaughtExceptionHandler.cpp
)
