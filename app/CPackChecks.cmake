# Read by cpack for each package it makes. A Debian package's dependencies are
# computed from the executable by dpkg-shlibdeps (package dpkg-dev), which
# CPack runs only where it finds both it and the file utility; without them it
# would pack the executable with no dependency but those set by hand. So the
# packaging stops instead (scripts/install-deps.sh installs both).
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(DVR_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(DVR_FILE_UTILITY file)
  if(NOT DVR_DPKG_SHLIBDEPS OR NOT DVR_FILE_UTILITY)
    message(FATAL_ERROR "cpack -G DEB needs dpkg-shlibdeps (package dpkg-dev) and file to compute the package's "
                        "dependencies from the executable: run scripts/install-deps.sh")
  endif()
endif()
