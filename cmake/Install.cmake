# Installing as a desktop program, and the Debian packages.
#
#   cmake --install build --prefix /usr/local
#   cd build && cpack -G DEB
#
# Two install components, one Debian package each: "dialog" (package
# sorvane) and "gateway" (package sorvane-gateway), so that a server takes
# the gateway without Qt, X or the dialog's fonts.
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
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          COMPONENT dialog)
endforeach()

# Manual pages, gzipped as Debian keeps them: sorvane-gateway's made by
# help2man from its --help text, the dialog's, the launcher's and
# gateway.conf(5) written by hand (the dialog takes no options). help2man
# runs in a UTF-8 locale, as its default C locale turns every Chinese text
# into "?", and packaging/man-verbatim.py then puts back the --help text's
# own lines for the tables that help2man would fill into paragraphs.
find_program(SORVANE_HELP2MAN help2man)
find_program(SORVANE_GZIP gzip REQUIRED)
# The dialog's two pages, Sorvane(1) for the program and sorvane(1) for its
# launcher, differ only by case once installed; the source and build trees
# name them apart (one file on a case-insensitive file system otherwise),
# and each page takes its installed name only as it is installed: the
# _PAGES lists hold the build tree's files, the _NAMES lists beside them the
# installed names.
set(SORVANE_MAN_DIR ${SORVANE_PACKAGING_OUT}/man)
set(SORVANE_MAN_FILES)
set(SORVANE_DIALOG_MAN_PAGES)
set(SORVANE_DIALOG_MAN_NAMES Sorvane.1 sorvane.1)
set(SORVANE_GATEWAY_MAN_PAGES)
set(SORVANE_GATEWAY_MAN_NAMES)
foreach(page Sorvane-dialog sorvane-launcher)
  configure_file(${SORVANE_PACKAGING_DIR}/${page}.1 ${SORVANE_MAN_DIR}/${page}.1 @ONLY)
  list(APPEND SORVANE_DIALOG_MAN_PAGES ${SORVANE_MAN_DIR}/${page}.1)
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
  list(APPEND SORVANE_GATEWAY_MAN_PAGES ${SORVANE_MAN_DIR}/sorvane-gateway.1)
  list(APPEND SORVANE_GATEWAY_MAN_NAMES sorvane-gateway.1)
else()
  message(STATUS "help2man not found: a package made here lacks sorvane-gateway.1 (scripts/install-deps.sh installs help2man)")
endif()
foreach(component dialog gateway)
  string(TOUPPER ${component} upper)
  foreach(page name IN ZIP_LISTS SORVANE_${upper}_MAN_PAGES SORVANE_${upper}_MAN_NAMES)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${SORVANE_GZIP} -9 -n -c ${page} > ${page}.gz
      DEPENDS ${page})
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 RENAME ${name}.gz
            COMPONENT ${component})
    list(APPEND SORVANE_MAN_FILES ${page}.gz)
  endforeach()
endforeach()
# gateway.conf(5), the gateway's configuration file, in the gateway's package.
configure_file(${SORVANE_PACKAGING_DIR}/gateway.conf.5 ${SORVANE_MAN_DIR}/gateway.conf.5 @ONLY)
add_custom_command(OUTPUT ${SORVANE_MAN_DIR}/gateway.conf.5.gz
  COMMAND ${SORVANE_GZIP} -9 -n -c ${SORVANE_MAN_DIR}/gateway.conf.5 > ${SORVANE_MAN_DIR}/gateway.conf.5.gz
  DEPENDS ${SORVANE_MAN_DIR}/gateway.conf.5)
list(APPEND SORVANE_MAN_FILES ${SORVANE_MAN_DIR}/gateway.conf.5.gz)
install(FILES ${SORVANE_MAN_DIR}/gateway.conf.5.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man5
        COMPONENT gateway)

# The packages' version: the program's, and Debian revision 2 since the
# gateway moved out of the single package sorvane 1.0 into a package of its
# own (the gateway's Breaks and Replaces below). A local rebuild appends a
# suffix of its own (-DSORVANE_PACKAGE_VERSION_SUFFIX=+office1 gives
# 1.0-2+office1), so that it sorts after the packages it replaces and
# installs as an upgrade; the changelog then starts with an entry for it.
set(SORVANE_DEBIAN_REVISION 2)
set(SORVANE_SPLIT_VERSION ${PROJECT_VERSION}-${SORVANE_DEBIAN_REVISION})
set(SORVANE_PACKAGE_VERSION_SUFFIX "" CACHE STRING
    "Appended to the packages' Debian revision by a local rebuild, e.g. +office1")
if(NOT SORVANE_PACKAGE_VERSION_SUFFIX MATCHES "^[A-Za-z0-9.+~]*$")
  message(FATAL_ERROR "SORVANE_PACKAGE_VERSION_SUFFIX '${SORVANE_PACKAGE_VERSION_SUFFIX}': "
                      "a Debian revision takes only letters, digits and . + ~")
endif()
if(SORVANE_PACKAGE_VERSION_SUFFIX MATCHES "^~")
  message(FATAL_ERROR "SORVANE_PACKAGE_VERSION_SUFFIX '${SORVANE_PACKAGE_VERSION_SUFFIX}': "
                      "a suffix starting with ~ sorts before ${SORVANE_SPLIT_VERSION}, so it would not install as an upgrade")
endif()
set(SORVANE_PACKAGE_RELEASE ${SORVANE_DEBIAN_REVISION}${SORVANE_PACKAGE_VERSION_SUFFIX})
set(SORVANE_PACKAGE_VERSION ${PROJECT_VERSION}-${SORVANE_PACKAGE_RELEASE})

# The packages' changelog (gzipped) and copyright file.
set(SORVANE_PACKAGE_MAINTAINER "Sorvane developers <developers@sorvane.example>" CACHE STRING
    "Maintainer of the Debian package, as \"Name <address>\"")
set(SORVANE_CHANGELOG ${SORVANE_PACKAGING_OUT}/changelog)
set(SORVANE_LOCAL_CHANGELOG_ENTRY "")
if(SORVANE_PACKAGE_VERSION_SUFFIX)
  # Dated when configured (or at SOURCE_DATE_EPOCH, which string(TIMESTAMP)
  # honours), after the entries of the packages it replaces.
  string(TIMESTAMP SORVANE_LOCAL_BUILD_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  string(CONCAT SORVANE_LOCAL_CHANGELOG_ENTRY
         "sorvane (${SORVANE_PACKAGE_VERSION}) unstable; urgency=medium\n\n"
         "  * Local rebuild of ${SORVANE_SPLIT_VERSION} (version suffix ${SORVANE_PACKAGE_VERSION_SUFFIX}).\n\n"
         " -- ${SORVANE_PACKAGE_MAINTAINER}  ${SORVANE_LOCAL_BUILD_DATE}\n\n")
endif()
configure_file(${SORVANE_PACKAGING_DIR}/changelog.in ${SORVANE_CHANGELOG} @ONLY)
add_custom_command(OUTPUT ${SORVANE_CHANGELOG}.gz
  COMMAND ${SORVANE_GZIP} -9 -n -c ${SORVANE_CHANGELOG} > ${SORVANE_CHANGELOG}.gz
  DEPENDS ${SORVANE_CHANGELOG})
# Each package has its own copy in its documentation directory; with a
# Debian revision the changelog is changelog.Debian.gz.
foreach(component dialog gateway)
  set(package sorvane)
  if(component STREQUAL "gateway")
    set(package sorvane-gateway)
  endif()
  install(FILES ${SORVANE_CHANGELOG}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          RENAME changelog.Debian.gz COMPONENT ${component})
  install(FILES ${SORVANE_PACKAGING_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
          COMPONENT ${component})
endforeach()

add_custom_target(sorvane_package_files ALL
  DEPENDS ${SORVANE_ICON_FILES} ${SORVANE_MAN_FILES} ${SORVANE_CHANGELOG}.gz)

install(TARGETS Sorvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT dialog)
# The dialog's site settings, with the built-in gateway as the commented
# default: /etc whatever the prefix, and only with the package, as the
# gateway's configuration below.
configure_file(${SORVANE_PACKAGING_DIR}/dialog/sorvane.conf ${SORVANE_PACKAGING_OUT}/sorvane.conf @ONLY)
install(FILES ${SORVANE_PACKAGING_OUT}/sorvane.conf DESTINATION /etc/sorvane COMPONENT dialog EXCLUDE_FROM_ALL)
install(PROGRAMS ${SORVANE_PACKAGING_DIR}/sorvane DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT dialog)
# The desktop entry names the launcher by its full path, which is known only
# at install time (cmake --install --prefix, or the package's /usr).
install(CODE "
  set(SORVANE_LAUNCHER \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/sorvane\")
  configure_file(\"${SORVANE_PACKAGING_DIR}/sorvane.desktop.in\"
                 \"${PROJECT_BINARY_DIR}/packaging/sorvane.desktop\" @ONLY)
  file(INSTALL \"${PROJECT_BINARY_DIR}/packaging/sorvane.desktop\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
" COMPONENT dialog)

# The gateway: the program, its manual page (above), the Kannel samples and
# the Prometheus alert rules.
set(SORVANE_GATEWAY_PACKAGING ${SORVANE_PACKAGING_DIR}/gateway)
install(TARGETS sorvane-gateway RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gateway)
install(FILES ${PROJECT_SOURCE_DIR}/docs/kannel/kannel-smpp.conf
              ${PROJECT_SOURCE_DIR}/docs/kannel/kannel-modem.conf
              ${SORVANE_GATEWAY_PACKAGING}/alerts.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/sorvane-gateway/examples COMPONENT gateway)
# The service's unit and configuration go to the system's own places, /lib
# and /etc, whatever the prefix, and name /usr/bin/sorvane-gateway: only the
# package installs them (EXCLUDE_FROM_ALL keeps them out of a plain
# `cmake --install`; cpack installs its components one by one).
install(FILES ${SORVANE_GATEWAY_PACKAGING}/sorvane-gateway.service
        DESTINATION /lib/systemd/system COMPONENT gateway EXCLUDE_FROM_ALL)
install(FILES ${SORVANE_GATEWAY_PACKAGING}/gateway.conf
        DESTINATION /etc/sorvane-gateway COMPONENT gateway EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL dialog gateway)
set(CPACK_PACKAGE_NAME sorvane)
set(CPACK_PACKAGE_VENDOR "Sorvane")
set(CPACK_PACKAGE_CONTACT "${SORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SORVANE_PACKAGE_RELEASE})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE sorvane)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# Library packages from dpkg-shlibdeps (dpkg-dev), for each package alone.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Maintainer scripts 0755 and the conffiles list 0644, as dpkg wants them.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# The dialog, with its font and Qt's own Traditional Chinese texts
# (qtbase_zh_TW.qm). Built for a gateway on the loopback address it can only
# ever talk to a gateway on its own host, so it recommends the package;
# built for a site's gateway, that runs on another host, so it only
# suggests it.
set(CPACK_DEBIAN_DIALOG_PACKAGE_NAME sorvane)
set(CPACK_DEBIAN_DIALOG_PACKAGE_DEPENDS "fonts-arphic-uming | fonts-noto-cjk, qt6-translations-l10n")
if(SORVANE_GATEWAY_ADDRESS MATCHES "^127\\.")
  set(CPACK_DEBIAN_DIALOG_PACKAGE_RECOMMENDS sorvane-gateway)
else()
  set(CPACK_DEBIAN_DIALOG_PACKAGE_SUGGESTS sorvane-gateway)
endif()
set(CPACK_DEBIAN_DIALOG_PACKAGE_CONTROL_EXTRA ${SORVANE_PACKAGING_DIR}/dialog/conffiles)
set(CPACK_DEBIAN_DIALOG_DESCRIPTION "SMS sender over a message gateway
One dialog window sends a short text message to up to six phone
numbers through a message gateway over TCP and queries its delivery.
The gateway's address is built in (${SORVANE_GATEWAY_ADDRESS}, port 8000);
/etc/sorvane/sorvane.conf may name another gateway, by host name or
address.")

# The gateway: a system service of its own user (postinst makes it), the
# unit and the configuration. No Qt, X or font package; its libraries
# (libsqlite3, libpq5 for a PostgreSQL store, ...) come from dpkg-shlibdeps.
set(CPACK_DEBIAN_GATEWAY_PACKAGE_NAME sorvane-gateway)
set(CPACK_DEBIAN_GATEWAY_PACKAGE_DEPENDS "adduser, libjs-chart.js")
# Replaces: it takes over /usr/bin/sorvane-gateway and its manual page from
# the single package of before.
set(CPACK_DEBIAN_GATEWAY_PACKAGE_BREAKS "sorvane (<< ${SORVANE_SPLIT_VERSION})")
set(CPACK_DEBIAN_GATEWAY_PACKAGE_REPLACES "sorvane (<< ${SORVANE_SPLIT_VERSION})")
set(CPACK_DEBIAN_GATEWAY_PACKAGE_SUGGESTS "kannel")
set(CPACK_DEBIAN_GATEWAY_PACKAGE_CONTROL_EXTRA
    ${SORVANE_GATEWAY_PACKAGING}/conffiles ${SORVANE_GATEWAY_PACKAGING}/postinst
    ${SORVANE_GATEWAY_PACKAGING}/prerm ${SORVANE_GATEWAY_PACKAGING}/postrm)
set(CPACK_DEBIAN_GATEWAY_DESCRIPTION "message gateway for the Sorvane SMS dialog
A TCP server that takes the Sorvane dialog's logins, messages and delivery
queries, keeps every message in an SQLite store and either simulates
delivery or hands the messages to Kannel, which sends them through an SMS
centre or a GSM modem. Runs as the systemd service sorvane-gateway, as a
user of its own, configured in /etc/sorvane-gateway/gateway.conf.")
include(CPack)
