# The installed layout, the desktop files and the Debian package.
#
# Everything is placed relative to the prefix in the way the programs look
# for it from their own place (<prefix>/bin), so a moved installation works:
#   bin/whirlform, bin/whirlform-bmp, bin/whirlform-xscreensaver
#   lib/whirlform/libwf-gtk.so     the dialogs, opened on first use
#   share/whirlform/*.bmp          the sample bitmaps (tools/CMakeLists.txt)
#   share/man/man1/whirlform.1.gz  (whirlform-xscreensaver.1.gz links to it)
#   share/applications/whirlform.desktop, share/icons/hicolor/NxN/apps/whirlform.png
#   share/xscreensaver/config/whirlform-xscreensaver.xml

set(WF_DESKTOP_SRC ${PROJECT_SOURCE_DIR}/desktop)
set(WF_DESKTOP_OUT ${CMAKE_BINARY_DIR}/desktop)
set(WF_ICON_SIZES 16 32 48 64 128 256)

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
set(WF_DESKTOP_FILES ${WF_DESKTOP_OUT}/whirlform.desktop)
foreach(size ${WF_ICON_SIZES})
  list(APPEND WF_DESKTOP_FILES ${WF_DESKTOP_OUT}/icons/hicolor/${size}x${size}/apps/whirlform.png)
endforeach()
add_custom_command(
  OUTPUT ${WF_DESKTOP_FILES}
  COMMAND make-desktop-files ${WF_DESKTOP_SRC}/whirlform.desktop.in ${WF_DESKTOP_OUT}
  DEPENDS make-desktop-files ${WF_DESKTOP_SRC}/whirlform.desktop.in
  COMMENT "Writing the desktop entry and icons")

# The man page, compressed as Debian keeps it; the adapter's name links to it.
configure_file(${PROJECT_SOURCE_DIR}/man/whirlform.1.in ${CMAKE_BINARY_DIR}/man/whirlform.1 @ONLY)
set(WF_MAN_PAGES ${CMAKE_BINARY_DIR}/man/whirlform.1.gz ${CMAKE_BINARY_DIR}/man/whirlform-xscreensaver.1.gz)
# The link is made with the page it names, so it never dangles in a new build tree.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/man/whirlform.1.gz ${CMAKE_BINARY_DIR}/man/whirlform-xscreensaver.1.gz
  COMMAND gzip -9 -n -c ${CMAKE_BINARY_DIR}/man/whirlform.1 > ${CMAKE_BINARY_DIR}/man/whirlform.1.gz
  COMMAND ${CMAKE_COMMAND} -E create_symlink whirlform.1.gz ${CMAKE_BINARY_DIR}/man/whirlform-xscreensaver.1.gz
  DEPENDS ${CMAKE_BINARY_DIR}/man/whirlform.1
  COMMENT "Compressing whirlform.1")

add_custom_target(desktop-files ALL
  DEPENDS ${WF_DESKTOP_FILES} ${WF_MAN_PAGES} ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/whirlform-xscreensaver)

install(TARGETS whirlform RUNTIME DESTINATION bin)
install(PROGRAMS ${WF_DESKTOP_SRC}/whirlform-xscreensaver DESTINATION bin)
if(TARGET wf-gtk)
  install(TARGETS wf-gtk LIBRARY DESTINATION lib/whirlform)
endif()
install(FILES ${WF_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${WF_DESKTOP_OUT}/whirlform.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size ${WF_ICON_SIZES})
  install(FILES ${WF_DESKTOP_OUT}/icons/hicolor/${size}x${size}/apps/whirlform.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
# xscreensaver looks for <first word of the command>.xml.
install(FILES ${WF_DESKTOP_SRC}/whirlform.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/xscreensaver/config RENAME whirlform-xscreensaver.xml)

# The Debian package: `cmake --build BUILD --target package` (make package).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME whirlform)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Whirlform maintainers <whirlform@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "3D OpenGL screen saver with a Japanese settings dialog")
set(CPACK_PACKAGE_DESCRIPTION
  "One solid (cube, sphere, thin plate or open cylinder) turns with OpenGL,
lit or unlit, optionally wrapped in a picture from a BMP file, inside a
window that stays centred or travels across the screen. Runs on its own
(whirlform /s) or as an xscreensaver display mode (whirlform-xscreensaver).")
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Libraries from dpkg-shlibdeps; what is opened at run time by name is named here:
# Mesa's drivers for GL, the font of the Japanese texts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgl1-mesa-dri, fonts-ipafont-gothic")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xscreensaver")
include(CPack)
