# Installing as a desktop program, and the Debian package.
#
#   cmake --install build --prefix /usr/local
#   cd build && cpack -G DEB
#
# bin/Sorvane is the program (its file name captions its message boxes),
# bin/sorvane a launcher that starts it in the home directory, where it keeps
# its files; the desktop entry runs the launcher. The icon is icon 128 of the
# program's resources, written as a PNG at build time.
if(NOT UNIX OR APPLE OR NOT TARGET Sorvane OR NOT TARGET sorvane-gateway)
  return()
endif()
include(GNUInstallDirs)

set(SORVANE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(SORVANE_ICON_PNG ${PROJECT_BINARY_DIR}/packaging/sorvane.png)

find_package(Qt6 REQUIRED COMPONENTS Gui)
add_executable(sorvane-icon-png ${SORVANE_PACKAGING_DIR}/IconToPng.cpp)
target_link_libraries(sorvane-icon-png PRIVATE sorvane_res Qt6::Gui)
add_custom_command(OUTPUT ${SORVANE_ICON_PNG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND sorvane-icon-png ${SORVANE_ICON_PNG}
  DEPENDS sorvane-icon-png
  COMMENT "Writing icon 128 as sorvane.png")
add_custom_target(sorvane_icon ALL DEPENDS ${SORVANE_ICON_PNG})

install(TARGETS Sorvane sorvane-gateway RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${SORVANE_PACKAGING_DIR}/sorvane DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${SORVANE_ICON_PNG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps)
# The desktop entry names the launcher by its full path, which is known only
# at install time (cmake --install --prefix, or the package's /usr).
install(CODE "
  set(SORVANE_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/sorvane\")
  configure_file(\"${SORVANE_PACKAGING_DIR}/sorvane.desktop.in\"
                 \"${PROJECT_BINARY_DIR}/packaging/sorvane.desktop\" @ONLY)
  file(INSTALL \"${PROJECT_BINARY_DIR}/packaging/sorvane.desktop\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME sorvane)
set(CPACK_PACKAGE_VENDOR "Sorvane")
set(CPACK_PACKAGE_CONTACT "Sorvane developers <sorvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SMS sender over a message gateway, with a local gateway")
set(CPACK_PACKAGE_DESCRIPTION "One dialog window sends a short text message to up to six \
phone numbers through a message gateway over TCP and queries its delivery; sorvane-gateway \
is a local message gateway to try it with.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Library packages from dpkg-shlibdeps (dpkg-dev); the dialog's font too.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-arphic-uming | fonts-noto-cjk")
include(CPack)
