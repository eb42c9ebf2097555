# The DVR families' back-ends as the build sees them, read from the family
# list beside the back-ends (DIRALibrary/src/DIRAFamilies/FamilyList.h, one
# row a line: name, model, back-end), so that what builds against every
# family follows that one list:
#   DVR_FAMILY_BACKENDS         the back-ends, each once, in the list's order
#   DVR_FAMILY_BACKEND_TARGETS  their libraries, DIRA_<back-end>
#   DVR_FAMILY_PEER_TARGETS     their simulated DVRs, peer_<back-end in lower case>
set(DVR_FAMILY_LIST ${CMAKE_CURRENT_LIST_DIR}/../DIRALibrary/src/DIRAFamilies/FamilyList.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${DVR_FAMILY_LIST})
file(STRINGS ${DVR_FAMILY_LIST} dvr_family_rows REGEX "^ *{\"[A-Za-z0-9]+\", *DIRA_MODEL_[A-Z0-9_]+, *\"[A-Za-z0-9]+\"}")
set(DVR_FAMILY_BACKENDS)
foreach(row IN LISTS dvr_family_rows)
  string(REGEX REPLACE "^ *{\"[A-Za-z0-9]+\", *DIRA_MODEL_[A-Z0-9_]+, *\"([A-Za-z0-9]+)\"}.*" "\\1" backend "${row}")
  list(APPEND DVR_FAMILY_BACKENDS ${backend})
endforeach()
list(REMOVE_DUPLICATES DVR_FAMILY_BACKENDS)
if(NOT DVR_FAMILY_BACKENDS)
  message(FATAL_ERROR "no families read from ${DVR_FAMILY_LIST}")
endif()
set(DVR_FAMILY_BACKEND_TARGETS)
set(DVR_FAMILY_PEER_TARGETS)
foreach(backend IN LISTS DVR_FAMILY_BACKENDS)
  string(TOLOWER ${backend} lower)
  list(APPEND DVR_FAMILY_BACKEND_TARGETS DIRA_${backend})
  list(APPEND DVR_FAMILY_PEER_TARGETS peer_${lower})
endforeach()
unset(dvr_family_rows)

# Stops the configure step, naming what is missing, when a family of the list
# lacks its back-end's library or its simulated DVR (call once both are added).
function(dvr_require_family_targets)
  foreach(target IN LISTS DVR_FAMILY_BACKEND_TARGETS DVR_FAMILY_PEER_TARGETS)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "${target}: a family of DIRALibrary/src/DIRAFamilies/FamilyList.h has no such library "
                          "(DIRA_<back-end> in DIRALibrary/src/, peer_<back-end> in simulators/CMakeLists.txt)")
    endif()
  endforeach()
endfunction()
