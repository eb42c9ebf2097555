# YUV colour conversion, change detection and rectangle packing.
list(APPEND QORV_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/YuvTables.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/YuvConversion.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/YuvProcess.cpp
)
