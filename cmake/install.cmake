# What `make install` puts where (PREFIX and DESTDIR as usual), and the
# Debian package that `make package` builds from the same rules:
#   bin/roamnik
#   share/man/man6/roamnik.6.gz
#   share/doc/roamnik/README.md and examples/ (the configuration files,
#   a drop file, the door script for a BBS)
include(GNUInstallDirs)

# Installing (and cpack, which installs before it packs) needs the door and
# its manual page only, which the Makefile builds first; by default the
# install step would build every target, the tests included, one at a time.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# Debian keeps manual pages compressed; -n leaves the name and time out, so
# the same page always gives the same bytes.
find_program(ROAMNIK_GZIP gzip REQUIRED)
set(roamnik_man_page ${CMAKE_BINARY_DIR}/man/roamnik.6)
add_custom_command(OUTPUT ${roamnik_man_page}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/doc/roamnik.6 ${roamnik_man_page}
  COMMAND ${ROAMNIK_GZIP} -9 -n -f ${roamnik_man_page}
  DEPENDS ${CMAKE_SOURCE_DIR}/doc/roamnik.6
  COMMENT "Compressing the manual page"
  VERBATIM)
add_custom_target(roamnik_man ALL DEPENDS ${roamnik_man_page}.gz)

install(TARGETS roamnik RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${roamnik_man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The door script keeps its execute bit, so it runs from where it lands.
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        USE_SOURCE_PERMISSIONS)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME roamnik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Roamnik maintainers <roamnik@localhost>")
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
# A cross build's package is for its target (dpkg names the build machine's).
if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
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
