# Policies of a script run with cmake -P, as in the build (empty list elements kept).
cmake_minimum_required(VERSION 3.25)

# The library folders and their layers, bottom-up: one line per library
# folder, as
#   "<rank>|<folder>|<static library target>|<group>[|<option>]"
# Every folder is named here only: the top-level CMakeLists.txt adds the
# folders in this order (those with an option only when it is on), tests/
# mirrors them, and tests/layering checks the includes and links against
# this table. A folder not named here belongs to the library around it, whose
# CMakeLists.txt adds it.
# A library may include and link only libraries of a lower rank, or of its
# own rank unless both belong to a group marked isolated below (the DVR
# back-ends never use each other). A folder may use the wildcard * in its
# last part; the target is then the folder's last part. A target with a
# wildcard names every target it matches (the simulated DVRs, peer_<family>,
# share one folder). The checks skip
# folders that do not exist in the tree they check; the build requires them.
set(DVR_LAYERS
  "0|basekit|basekit|"
  "10|networkkit/socket|networkkit_socket|"
  "40|mediakit|mediakit|"
  "41|QorVLibV2/src/QorVLibV2|QorVLibV2|"
  "42|mediakit/decoder|mediakit_decoder|"
  "45|networkkit/session|networkkit_session|"
  "45|networkkit/protocol|networkkit_protocol|"
  "48|DIRALibrary/src/DIRAFramework|DIRAFramework|"
  "50|DIRALibrary/src/DIRA_*|*|backends"
  "60|DIRALibrary/src/DIRAFamilies|DIRAFamilies|"
  "70|OpenApiSDK/APIObject|OpenApiSDK|"
  "75|simulators|peer_*||DVR_BUILD_SIMULATORS"
  "80|app|app||DVR_BUILD_APP"
)
set(DVR_ISOLATED_GROUPS backends)

# Expands the table against a source tree into parallel lists:
# DVR_LAYER_FOLDERS, DVR_LAYER_TARGETS, DVR_LAYER_RANKS, DVR_LAYER_GROUPS,
# DVR_LAYER_OPTIONS ("-": none); and DVR_LAYER_MISSING, the folders named
# without a wildcard that the tree lacks.
function(dvr_expand_layers source_dir)
  set(folders)
  set(targets)
  set(ranks)
  set(groups)
  set(options)
  set(missing)
  foreach(line IN LISTS DVR_LAYERS)
    string(REPLACE "|" ";" f "${line}")
    list(GET f 0 rank)
    list(GET f 1 folder)
    list(GET f 2 target)
    list(LENGTH f n)
    set(group "-")  # no group (an empty list element would be lost)
    if(n GREATER 3)
      list(GET f 3 group)
    endif()
    if(group STREQUAL "")
      set(group "-")
    endif()
    set(option "-")
    if(n GREATER 4)
      list(GET f 4 option)
    endif()
    if(folder MATCHES "\\*")
      file(GLOB matches LIST_DIRECTORIES true RELATIVE "${source_dir}" "${source_dir}/${folder}")
      list(SORT matches)
    elseif(IS_DIRECTORY "${source_dir}/${folder}")
      set(matches "${folder}")
    else()
      set(matches)
      list(APPEND missing "${folder}")
    endif()
    foreach(m IN LISTS matches)
      if(NOT IS_DIRECTORY "${source_dir}/${m}")
        continue()
      endif()
      set(t "${target}")
      if(t STREQUAL "*")
        get_filename_component(t "${m}" NAME)
      endif()
      list(APPEND folders "${m}")
      list(APPEND targets "${t}")
      list(APPEND ranks "${rank}")
      list(APPEND groups "${group}")
      list(APPEND options "${option}")
    endforeach()
  endforeach()
  set(DVR_LAYER_FOLDERS "${folders}" PARENT_SCOPE)
  set(DVR_LAYER_TARGETS "${targets}" PARENT_SCOPE)
  set(DVR_LAYER_RANKS "${ranks}" PARENT_SCOPE)
  set(DVR_LAYER_GROUPS "${groups}" PARENT_SCOPE)
  set(DVR_LAYER_OPTIONS "${options}" PARENT_SCOPE)
  set(DVR_LAYER_MISSING "${missing}" PARENT_SCOPE)
endfunction()

# Whether the library at index from may use the one at index to.
function(dvr_layer_allows from to out)
  list(GET DVR_LAYER_RANKS ${from} rf)
  list(GET DVR_LAYER_RANKS ${to} rt)
  list(GET DVR_LAYER_GROUPS ${from} gf)
  list(GET DVR_LAYER_GROUPS ${to} gt)
  set(ok TRUE)
  if(from EQUAL to)
    set(ok TRUE)
  elseif(rt GREATER rf)
    set(ok FALSE)
  elseif(rt EQUAL rf AND gf STREQUAL gt AND gf IN_LIST DVR_ISOLATED_GROUPS)
    set(ok FALSE)
  endif()
  set(${out} ${ok} PARENT_SCOPE)
endfunction()

# The library folders the build adds, in the table's order: every one whose
# option is on. A folder the table names that the tree lacks is an error.
function(dvr_library_dirs out)
  dvr_expand_layers("${PROJECT_SOURCE_DIR}")
  if(DVR_LAYER_MISSING)
    message(FATAL_ERROR "cmake/Layers.cmake names folders that do not exist: ${DVR_LAYER_MISSING}")
  endif()
  set(dirs)
  foreach(folder option IN ZIP_LISTS DVR_LAYER_FOLDERS DVR_LAYER_OPTIONS)
    if(option STREQUAL "-" OR ${option})
      list(APPEND dirs "${folder}")
    endif()
  endforeach()
  set(${out} "${dirs}" PARENT_SCOPE)
endfunction()
