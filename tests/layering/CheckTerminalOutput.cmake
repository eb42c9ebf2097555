# Fails when product code writes to the terminal itself: a desktop program is
# quiet there, and its traces go through basekit's logging (off unless asked
# for). Only the trace output, the last words of an abort, the command line's
# usage and errors, and the screenshot run's report write there.
#   cmake -DDVR_SOURCE_DIR=<tree> -P CheckTerminalOutput.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DVR_SOURCE_DIR)
  message(FATAL_ERROR "DVR_SOURCE_DIR not given")
endif()
set(product basekit networkkit DIRALibrary mediakit QorVLibV2 OpenApiSDK app)
set(allowed
  basekit/logging/Log.cpp
  basekit/thread/OwnerThread.cpp
  app/main.cpp
  app/ScreenshotWalk.cpp)
set(writes "(^|[^A-Za-z0-9_])(printf|fprintf|puts|fputs|perror|putchar|qDebug|qInfo|qWarning|qCritical)[ \t]*\\(|std::(cout|cerr|clog)|[^A-Za-z0-9_](stdout|stderr)[^A-Za-z0-9_]")

set(violations 0)
set(checked 0)
foreach(folder IN LISTS product)
  file(GLOB_RECURSE files RELATIVE "${DVR_SOURCE_DIR}"
       "${DVR_SOURCE_DIR}/${folder}/*.h" "${DVR_SOURCE_DIR}/${folder}/*.hpp" "${DVR_SOURCE_DIR}/${folder}/*.cpp"
       "${DVR_SOURCE_DIR}/${folder}/*.c")
  list(SORT files)
  foreach(file IN LISTS files)
    math(EXPR checked "${checked} + 1")
    if(file IN_LIST allowed)
      continue()
    endif()
    file(STRINGS "${DVR_SOURCE_DIR}/${file}" lines REGEX "${writes}")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      if(line MATCHES "^//")
        continue()  # a comment that names them
      endif()
      message(NOTICE "terminal output: ${file}: ${line}")
      math(EXPR violations "${violations} + 1")
    endforeach()
  endforeach()
endforeach()
if(violations GREATER 0)
  message(FATAL_ERROR "${violations} write(s) to the terminal outside the trace output")
endif()
message(STATUS "${checked} product files leave the terminal to the trace output")
