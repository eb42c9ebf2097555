list(APPEND BASEKIT_SOURCES
  Buffer.cpp
  AutoIncreasingBuffer.cpp
  Date.cpp
  Time.cpp
  DateTime.cpp
  Interval.cpp
  BitMask32.cpp
  util/VariableLengthQueue.cpp
)
