# Gives a file copied into the station the run path it has there: the tool
# root, where every library that station files link lies, as a path relative
# to the file's own folder ($ORIGIN). The build's run paths name folders of
# the build tree, which a copied station must not need. A file that links
# nothing of ours has no run path and gets none.
#   cmake -DSTATION=<station folder> -DFILE=<file below it> -P station_runpath.cmake
cmake_path(SET file NORMALIZE "${FILE}")
cmake_path(SET root NORMALIZE "${STATION}/")
file(READ_ELF "${file}" RUNPATH runpath RPATH rpath CAPTURE_ERROR not_elf)
if(NOT not_elf AND (runpath OR rpath))
  cmake_path(GET file PARENT_PATH folder)
  cmake_path(RELATIVE_PATH root BASE_DIRECTORY "${folder}" OUTPUT_VARIABLE up)
  string(REGEX REPLACE "/$" "" up "${up}")
  if(up STREQUAL "" OR up STREQUAL ".")
    set(origin "$ORIGIN")
  else()
    set(origin "$ORIGIN/${up}")
  endif()
  file(RPATH_SET FILE "${file}" NEW_RPATH "${origin}")
endif()
