# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE): the
# libraries the built programs need, from dpkg-shlibdeps, added to the
# dependencies install.cmake names. CPack's own dpkg-shlibdeps run would also
# add ldconfig calls as postinst and postrm for any library under /usr/lib;
# ours (lib/whirlform) is private, opened by its path, so ldconfig has nothing
# to do with it.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(work "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}/debian")
  file(WRITE "${work}/debian/control" "")
  set(elves)
  foreach(f IN LISTS CPACK_WF_ELF_FILES)
    if(EXISTS "${f}")
      list(APPEND elves "${f}")
    endif()
  endforeach()
  execute_process(COMMAND dpkg-shlibdeps -O ${elves}
    WORKING_DIRECTORY "${work}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REMOVE_RECURSE "${work}")
  if(NOT rc EQUAL 0 OR NOT out MATCHES "^shlibs:Depends=(.+)$")
    message(FATAL_ERROR "dpkg-shlibdeps ${elves}: ${err}")
  endif()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}, ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
endif()
