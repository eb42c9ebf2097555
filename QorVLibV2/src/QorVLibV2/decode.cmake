# Stream probes, the library front, the FFmpeg-backed and Cubic decoders.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QORV_FFMPEG REQUIRED IMPORTED_TARGET GLOBAL libavcodec libavutil libswscale)

list(APPEND QORV_SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/H264StreamParser.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Mpeg4HeaderParser.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/JpegHeaderProbe.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ColorFormat.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/PackedPlanarYuv.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/DynamicMem.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/VideoDecoderSuperClass.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/QorVLibV2Singleton.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/LibFFMpegWrapper.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/FFDecoders.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/KvrCubicDecoder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/KvrCubicJpegHeaders.cpp
)
list(APPEND QORV_LIBS PkgConfig::QORV_FFMPEG)

