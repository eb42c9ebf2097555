list(APPEND BASEKIT_SOURCES
  thread/UncaughtExceptionHandler.cpp
  thread/Mutex.cpp
  thread/Condition.cpp
  thread/Thread.cpp
  thread/LoopingThread.cpp
  thread/internal/NullThread.cpp
  logging/Log.cpp
  ISingleton.cpp
  ClockTick.cpp
  Profiler.cpp
)
