# The installed layout, the desktop files and the Debian package.
#
# Everything is placed relative to the prefix in the way the programs look
# for it from their own place (<prefix>/bin), so a moved installation works:
#   bin/whirlform, bin/whirlform-bmp, bin/whirlform-xscreensaver
#   lib/whirlform/libwf-gtk.so     the dialogs, opened on first use
#   share/whirlform/*.bmp          the sample bitmaps (tools/CMakeLists.txt)
#   share/man/man1/whirlform.1.gz  (whirlform-xscreensaver.1.gz links to it),
#                                  whirlform-bmp.1.gz
#   share/applications/whirlform.desktop, share/icons/hicolor/NxN/apps/whirlform.png,
#   share/icons/hicolor/scalable/apps/whirlform.svg
#   share/xscreensaver/config/whirlform-xscreensaver.xml
#   libexec/xscreensaver/whirlform-xscreensaver (a link to bin's) and
#   share/applications/screensavers/whirlform.desktop, for mate-screensaver
#   share/doc/whirlform/copyright, changelog.Debian.gz, share/lintian/overrides/whirlform

set(WF_DESKTOP_SRC ${PROJECT_SOURCE_DIR}/desktop)
set(WF_DESKTOP_OUT ${CMAKE_BINARY_DIR}/desktop)
# 16 and 32 are icon 100's own images; the others are drawn from the SVG.
set(WF_ICON_NATIVE_SIZES 16 32)
set(WF_ICON_DRAWN_SIZES 48 64 128 256)
set(WF_ICON_SIZES ${WF_ICON_NATIVE_SIZES} ${WF_ICON_DRAWN_SIZES})
set(WF_ICON_SVG ${WF_DESKTOP_SRC}/icons/whirlform.svg)
find_program(WF_RSVG_CONVERT rsvg-convert REQUIRED)

# The adapter beside the program in the build tree too, so it runs from there.
add_custom_command(
  OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/whirlform-xscreensaver
  COMMAND ${CMAKE_COMMAND} -E copy ${WF_DESKTOP_SRC}/whirlform-xscreensaver
          ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/whirlform-xscreensaver
  DEPENDS ${WF_DESKTOP_SRC}/whirlform-xscreensaver
  COMMENT "Copying whirlform-xscreensaver")

# Desktop entry and icons from the program's resources (string 1, icon 100).
add_executable(make-desktop-files ${PROJECT_SOURCE_DIR}/tools/make-desktop-files.cpp)
target_link_libraries(make-desktop-files PRIVATE wfsaver PNG::PNG)
set(WF_NATIVE_FILES ${WF_DESKTOP_OUT}/whirlform.desktop)
foreach(size ${WF_ICON_NATIVE_SIZES})
  list(APPEND WF_NATIVE_FILES ${WF_DESKTOP_OUT}/icons/hicolor/${size}x${size}/apps/whirlform.png)
endforeach()
add_custom_command(
  OUTPUT ${WF_NATIVE_FILES}
  COMMAND make-desktop-files ${WF_DESKTOP_SRC}/whirlform.desktop.in ${WF_DESKTOP_OUT}
  DEPENDS make-desktop-files ${WF_DESKTOP_SRC}/whirlform.desktop.in
  COMMENT "Writing the desktop entry and icon 100's images")
set(WF_DESKTOP_FILES ${WF_NATIVE_FILES})
foreach(size ${WF_ICON_DRAWN_SIZES})
  set(dir ${WF_DESKTOP_OUT}/icons/hicolor/${size}x${size}/apps)
  add_custom_command(
    OUTPUT ${dir}/whirlform.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${WF_RSVG_CONVERT} -w ${size} -h ${size} -o ${dir}/whirlform.png ${WF_ICON_SVG}
    DEPENDS ${WF_ICON_SVG}
    COMMENT "Rendering the ${size} px icon")
  list(APPEND WF_DESKTOP_FILES ${dir}/whirlform.png)
endforeach()

# The man pages, compressed as Debian keeps them; the adapter's name links to
# the saver's page.
configure_file(${PROJECT_SOURCE_DIR}/man/whirlform.1.in ${CMAKE_BINARY_DIR}/man/whirlform.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/man/whirlform-bmp.1.in ${CMAKE_BINARY_DIR}/man/whirlform-bmp.1 @ONLY)
set(WF_MAN_PAGES ${CMAKE_BINARY_DIR}/man/whirlform.1.gz ${CMAKE_BINARY_DIR}/man/whirlform-xscreensaver.1.gz
    ${CMAKE_BINARY_DIR}/man/whirlform-bmp.1.gz)
# The link is made with the page it names, so it never dangles in a new build tree.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/man/whirlform.1.gz ${CMAKE_BINARY_DIR}/man/whirlform-xscreensaver.1.gz
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/man/whirlform.1 > ${CMAKE_BINARY_DIR}/man/whirlform.1.gz
  COMMAND ${CMAKE_COMMAND} -E create_symlink whirlform.1.gz ${CMAKE_BINARY_DIR}/man/whirlform-xscreensaver.1.gz
  DEPENDS ${CMAKE_BINARY_DIR}/man/whirlform.1
  COMMENT "Compressing whirlform.1")
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/man/whirlform-bmp.1.gz
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/man/whirlform-bmp.1 > ${CMAKE_BINARY_DIR}/man/whirlform-bmp.1.gz
  DEPENDS ${CMAKE_BINARY_DIR}/man/whirlform-bmp.1
  COMMENT "Compressing whirlform-bmp.1")

# What Debian wants in every package's doc folder.
set(WF_DOC_OUT ${CMAKE_BINARY_DIR}/doc)
add_custom_command(
  OUTPUT ${WF_DOC_OUT}/changelog.Debian.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${WF_DOC_OUT}
  COMMAND gzip -9 -n -c ${WF_DESKTOP_SRC}/changelog.Debian > ${WF_DOC_OUT}/changelog.Debian.gz
  DEPENDS ${WF_DESKTOP_SRC}/changelog.Debian
  COMMENT "Compressing changelog.Debian")

add_custom_target(desktop-files ALL
  DEPENDS ${WF_DESKTOP_FILES} ${WF_MAN_PAGES} ${WF_DOC_OUT}/changelog.Debian.gz
          ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/whirlform-xscreensaver)

install(TARGETS whirlform RUNTIME DESTINATION bin)
install(PROGRAMS ${WF_DESKTOP_SRC}/whirlform-xscreensaver DESTINATION bin)
if(TARGET wf-gtk)
  install(TARGETS wf-gtk LIBRARY DESTINATION lib/whirlform)
endif()
# A stripped installation (the package, `cmake --install --strip`) also loses
# .comment, the compilers' version strings, as Debian's dh_strip does; the
# code is untouched. After the rules of tools/, which installs whirlform-bmp.
install(CODE "set(WF_STRIP \"${CMAKE_STRIP}\")")
install(CODE [[
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(f bin/whirlform bin/whirlform-bmp lib/whirlform/libwf-gtk.so)
      set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${f}")
      if(EXISTS "${path}")
        execute_process(COMMAND "${WF_STRIP}" --remove-section=.comment "${path}" RESULT_VARIABLE rc)
        if(NOT rc EQUAL 0)
          message(FATAL_ERROR "cannot remove .comment from ${path}")
        endif()
      endif()
    endforeach()
  endif()
]])
install(FILES ${WF_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${WF_DESKTOP_OUT}/whirlform.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size ${WF_ICON_SIZES})
  install(FILES ${WF_DESKTOP_OUT}/icons/hicolor/${size}x${size}/apps/whirlform.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${WF_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${WF_DESKTOP_SRC}/copyright ${WF_DOC_OUT}/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/whirlform)
install(FILES ${WF_DESKTOP_SRC}/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME whirlform)
# xscreensaver looks for <first word of the command>.xml.
install(FILES ${WF_DESKTOP_SRC}/whirlform.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/xscreensaver/config RENAME whirlform-xscreensaver.xml)

# mate-screensaver lists the modes with an entry in applications/screensavers
# and runs only programs in the hack folders it knows (not bin/): the entry
# names the link there, which the adapter follows back to bin/.
install(FILES ${WF_DESKTOP_SRC}/whirlform-screensaver.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications/screensavers RENAME whirlform.desktop)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/libexec)
file(CREATE_LINK ../../bin/whirlform-xscreensaver ${CMAKE_BINARY_DIR}/libexec/whirlform-xscreensaver SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/libexec/whirlform-xscreensaver DESTINATION libexec/xscreensaver)

# The Debian package: `cmake --build BUILD --target package` (make package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME whirlform)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The first Debian revision: the version is 0.1.0-1, with changelog.Debian.gz.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_PACKAGE_CONTACT "Whirlform maintainers <whirlform@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "3D OpenGL screen saver with a Japanese settings dialog")
set(CPACK_PACKAGE_DESCRIPTION
  "One solid (cube, sphere, thin plate or open cylinder) turns with OpenGL,
lit or unlit, optionally wrapped in a picture (BMP, PNG or JPEG), inside a
window that stays centred or travels across the screen. Runs on its own
(whirlform /s) or as an xscreensaver display mode (whirlform-xscreensaver).")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Libraries from dpkg-shlibdeps, run by package-depends.cmake rather than by
# CPack (which would add ldconfig scripts); what is opened at run time by
# name is named here: Mesa's drivers for GL, the font of the Japanese texts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package-depends.cmake)
set(CPACK_WF_ELF_FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/whirlform ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/whirlform-bmp
    ${CMAKE_LIBRARY_OUTPUT_DIRECTORY}/libwf-gtk.so)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1-mesa-dri, fonts-ipafont-gothic")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xscreensaver")
include(CPack)
