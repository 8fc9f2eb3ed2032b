# What `make install` puts where (PREFIX and DESTDIR as usual), and the
# Debian package that `make package` builds from the same rules:
#   games/roamnik                 (a game: /usr/games in the package)
#   share/man/man6/roamnik.6.gz
#   share/doc/roamnik/            README.md, copyright (the licence),
#                                 changelog.gz and examples/ (the
#                                 configuration files, a drop file, the
#                                 door script for a BBS)
#   share/lintian/overrides/roamnik   (the package only, for lintian)
include(GNUInstallDirs)

# The package's maintainer, in the package and its changelog. A sysop or a
# distribution building its own packages gives its own:
#   cmake -DROAMNIK_MAINTAINER="Jane Sysop <jane@bbs.example.org>" ...
set(ROAMNIK_MAINTAINER "The Roamnik Developers <developers@roamnik.org>"
    CACHE STRING "Maintainer of the Debian package, as Name <address>")
set(ROAMNIK_GAMESDIR games CACHE PATH "Folder under the prefix for the door itself")

# Installing (and cpack, which installs before it packs) needs the door and
# its manual page only, which the Makefile builds first; by default the
# install step would build every target, the tests included, one at a time.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Debian keeps manual pages and changelogs compressed; -n leaves the name and
# time out, so the same text always gives the same bytes.
find_program(ROAMNIK_GZIP gzip REQUIRED)
set(roamnik_man_page ${CMAKE_BINARY_DIR}/man/roamnik.6)
add_custom_command(OUTPUT ${roamnik_man_page}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/doc/roamnik.6 ${roamnik_man_page}
  COMMAND ${ROAMNIK_GZIP} -9 -n -f ${roamnik_man_page}
  DEPENDS ${CMAKE_SOURCE_DIR}/doc/roamnik.6
  COMMENT "Compressing the manual page"
  VERBATIM)
# The changelog in Debian's format: its newest entry carries the project's
# version and the maintainer above.
set(roamnik_changelog ${CMAKE_BINARY_DIR}/doc/changelog)
configure_file(${CMAKE_SOURCE_DIR}/doc/changelog.in ${roamnik_changelog} @ONLY)
add_custom_command(OUTPUT ${roamnik_changelog}.gz
  COMMAND ${ROAMNIK_GZIP} -9 -n -c ${roamnik_changelog} > ${roamnik_changelog}.gz
  DEPENDS ${roamnik_changelog}
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(roamnik_man ALL DEPENDS ${roamnik_man_page}.gz ${roamnik_changelog}.gz)

# The copyright file in Debian's machine-readable format, its licence text
# the permission notice of LICENSE (each line indented, a blank one a " .").
file(READ ${CMAKE_SOURCE_DIR}/LICENSE roamnik_licence)
string(REGEX REPLACE "^.*\nCopyright \\(c\\) ([^\n]*)\n\n" "" roamnik_licence_terms "${roamnik_licence}")
string(REGEX MATCH "\nCopyright \\(c\\) ([^\n]*)\n" _ "${roamnik_licence}")
set(roamnik_copyright_holder "${CMAKE_MATCH_1}")
string(STRIP "${roamnik_licence_terms}" roamnik_licence_terms)
string(REPLACE "\n\n" "\n.\n" roamnik_licence_terms "${roamnik_licence_terms}")
string(REPLACE "\n" "\n " roamnik_licence_terms " ${roamnik_licence_terms}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)
file(WRITE ${CMAKE_BINARY_DIR}/doc/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: roamnik
Upstream-Contact: ${ROAMNIK_MAINTAINER}

Files: *
Copyright: ${roamnik_copyright_holder}
License: Expat
${roamnik_licence_terms}
")

install(TARGETS roamnik RUNTIME DESTINATION ${ROAMNIK_GAMESDIR})
install(FILES ${roamnik_man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_BINARY_DIR}/doc/copyright ${roamnik_changelog}.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The door script keeps its execute bit, so it runs from where it lands;
# the rest is read only, whatever the checkout's own modes.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
        PATTERN roamnik-door
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The package's lintian override, with its reason, for the one finding that
# is meant: the door is static (so that one file runs on any Linux of its
# architecture, a BBS's chroot included). Only cpack installs it, and only
# for a static door (not the sanitizer build's).
if(NOT ROAMNIK_SANITIZE AND ROAMNIK_STATIC)
  set(ROAMNIK_DOOR_STATIC 1)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/lintian-overrides.in ${CMAKE_BINARY_DIR}/lintian/roamnik @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/lintian/roamnik DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
          EXCLUDE_FROM_ALL COMPONENT deb)
else()
  set(ROAMNIK_DOOR_STATIC 0)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME roamnik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ROAMNIK_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "street-fight door game for Linux BBSes")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A BBS door: the caller walks eight New York streets past five thugs on\n"
    "each to reach Times Square. It reads DOOR.SYS, talks to the caller on\n"
    "stdio, an inherited socket, telnet or a serial line, in ANSI colour or\n"
    "plain text, and lets the sysop watch, chat and step in from a terminal.")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DESCRIPTION ${CPACK_DEBIAN_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Everything `make install` puts in place, and the lintian override.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};roamnik;ALL;/;${CMAKE_BINARY_DIR};roamnik;deb;/")
# Folders in the package as Debian has them, whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# A cross build's package is for its target (dpkg names the build machine's).
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
elseif(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
endif()
# The static door needs no shared library; a dynamic one (the sanitizer
# build, or ROAMNIK_STATIC=OFF) gets its dependencies worked out.
if(ROAMNIK_SANITIZE OR NOT ROAMNIK_STATIC)
  find_program(ROAMNIK_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(ROAMNIK_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
endif()
include(CPack)
