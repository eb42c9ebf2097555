# Recorded-stream records and search frame buffering.
list(APPEND VELTROH_SOURCES SearchFrameBuffering.cpp VrHSSF.cpp)
