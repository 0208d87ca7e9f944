# Installing as a desktop program, and the Debian package.
#
#   cmake --install build --prefix /usr/local
#   cd build && cpack -G DEB
#
# bin/Sorvane is the program (its file name captions its message boxes),
# bin/sorvane a launcher that starts it in the home directory, where it keeps
# its files; the desktop entry runs the launcher. The icon is icon 128 of the
# program's resources, drawn at the icon theme's sizes at build time.
if(NOT UNIX OR APPLE OR NOT TARGET Sorvane OR NOT TARGET sorvane-gateway)
  return()
endif()
include(GNUInstallDirs)

set(SORVANE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(SORVANE_PACKAGING_OUT ${PROJECT_BINARY_DIR}/packaging)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The desktop icon at the icon theme's sizes, with an alpha channel, drawn by
# the script that draws icon 128.
set(SORVANE_ICON_SIZES 16 32 48 256)
set(SORVANE_ICON_FILES)
foreach(size ${SORVANE_ICON_SIZES})
  set(png ${SORVANE_PACKAGING_OUT}/icons/${size}x${size}/sorvane.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SORVANE_PACKAGING_OUT}/icons/${size}x${size}
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/scripts/make-icon.py png ${size} ${png}
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/make-icon.py
    COMMENT "Drawing the ${size} px desktop icon")
  list(APPEND SORVANE_ICON_FILES ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Manual pages, gzipped as Debian keeps them: sorvane-gateway's made by
# help2man from its --help text, the dialog's, the launcher's and
# gateway.conf(5) written by hand (the dialog takes no options). help2man
# runs in a UTF-8 locale, as its default C locale turns every Chinese text
# into "?", and packaging/man-verbatim.py then puts back the --help text's
# own lines for the tables that help2man would fill into paragraphs.
find_program(SORVANE_HELP2MAN help2man)
find_program(SORVANE_GZIP gzip REQUIRED)
set(SORVANE_MAN_DIR ${SORVANE_PACKAGING_OUT}/man)
set(SORVANE_MAN_FILES)
foreach(page Sorvane sorvane)
  configure_file(${SORVANE_PACKAGING_DIR}/${page}.1 ${SORVANE_MAN_DIR}/${page}.1 @ONLY)
  list(APPEND SORVANE_MAN_PAGES ${SORVANE_MAN_DIR}/${page}.1)
endforeach()
if(SORVANE_HELP2MAN)
  add_custom_command(OUTPUT ${SORVANE_MAN_DIR}/sorvane-gateway.1
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
            ${SORVANE_HELP2MAN} --locale=C.UTF-8 --no-info --version-string=${PROJECT_VERSION}
            "--name=local message gateway for Sorvane" --section=1
            --include=${SORVANE_PACKAGING_DIR}/sorvane-gateway.h2m
            --output=${SORVANE_MAN_DIR}/sorvane-gateway.1 $<TARGET_FILE:sorvane-gateway>
    COMMAND Python3::Interpreter ${SORVANE_PACKAGING_DIR}/man-verbatim.py
            ${SORVANE_MAN_DIR}/sorvane-gateway.1 $<TARGET_FILE:sorvane-gateway>
            "Usage:" "Replies (status byte, text):" "Test numbers (for submits and queries):"
    DEPENDS sorvane-gateway ${SORVANE_PACKAGING_DIR}/man-verbatim.py
            ${SORVANE_PACKAGING_DIR}/sorvane-gateway.h2m
    COMMENT "Writing sorvane-gateway.1 from its --help"
    VERBATIM)
  list(APPEND SORVANE_MAN_PAGES ${SORVANE_MAN_DIR}/sorvane-gateway.1)
else()
  message(STATUS "help2man not found: a package made here lacks sorvane-gateway.1 (scripts/install-deps.sh installs help2man)")
endif()
foreach(page ${SORVANE_MAN_PAGES})
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${SORVANE_GZIP} -9 -n -c ${page} > ${page}.gz
    DEPENDS ${page})
  list(APPEND SORVANE_MAN_FILES ${page}.gz)
endforeach()
install(FILES ${SORVANE_MAN_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# gateway.conf(5), the gateway's configuration file.
configure_file(${SORVANE_PACKAGING_DIR}/gateway.conf.5 ${SORVANE_MAN_DIR}/gateway.conf.5 @ONLY)
add_custom_command(OUTPUT ${SORVANE_MAN_DIR}/gateway.conf.5.gz
  COMMAND ${SORVANE_GZIP} -9 -n -c ${SORVANE_MAN_DIR}/gateway.conf.5 > ${SORVANE_MAN_DIR}/gateway.conf.5.gz
  DEPENDS ${SORVANE_MAN_DIR}/gateway.conf.5)
list(APPEND SORVANE_MAN_FILES ${SORVANE_MAN_DIR}/gateway.conf.5.gz)
install(FILES ${SORVANE_MAN_DIR}/gateway.conf.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5)

# The package's changelog (gzipped) and copyright file.
set(SORVANE_PACKAGE_MAINTAINER "Sorvane developers <developers@sorvane.example>" CACHE STRING
    "Maintainer of the Debian package, as \"Name <address>\"")
set(SORVANE_CHANGELOG ${SORVANE_PACKAGING_OUT}/changelog)
configure_file(${SORVANE_PACKAGING_DIR}/changelog.in ${SORVANE_CHANGELOG} @ONLY)
add_custom_command(OUTPUT ${SORVANE_CHANGELOG}.gz
  COMMAND ${SORVANE_GZIP} -9 -n -c ${SORVANE_CHANGELOG} > ${SORVANE_CHANGELOG}.gz
  DEPENDS ${SORVANE_CHANGELOG})
set(SORVANE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/sorvane)
install(FILES ${SORVANE_CHANGELOG}.gz ${SORVANE_PACKAGING_DIR}/copyright DESTINATION ${SORVANE_DOC_DIR})

add_custom_target(sorvane_package_files ALL
  DEPENDS ${SORVANE_ICON_FILES} ${SORVANE_MAN_FILES} ${SORVANE_CHANGELOG}.gz)

install(TARGETS Sorvane sorvane-gateway RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(PROGRAMS ${SORVANE_PACKAGING_DIR}/sorvane DESTINATION ${CMAKE_INSTALL_BINDIR})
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
set(CPACK_PACKAGE_CONTACT "${SORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SMS sender over a message gateway, with a local gateway")
set(CPACK_PACKAGE_DESCRIPTION "One dialog window sends a short text message to up to six phone
numbers through a message gateway over TCP and queries its delivery;
sorvane-gateway is a local message gateway to try it with.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Library packages from dpkg-shlibdeps (dpkg-dev); the dialog's font and
# Qt's own Traditional Chinese texts (qtbase_zh_TW.qm) too.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-arphic-uming | fonts-noto-cjk, qt6-translations-l10n")
include(CPack)
