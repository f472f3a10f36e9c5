# What `cmake --install` puts where, and the release artifacts CPack makes from it: a Debian
# package on Linux, a zip on Windows (the mingw-w64 cross-build).
include(GNUInstallDirs)

if(WIN32)
  # One folder that an operator unpacks and runs from: orvhost.exe beside its README and
  # examples. Windows has no manual pages.
  install(TARGETS orvhost RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  install(FILES examples/site.cfg examples/site.rul examples/firmware.hex DESTINATION examples)
else()
  install(TARGETS orvhost orvsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES examples/site.cfg examples/site.rul examples/firmware.hex
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

  # The manual page carries the project's version; Debian keeps manual pages compressed.
  set(ORVHOST_VERSION ${PROJECT_VERSION})
  configure_file(doc/orvhost.1 ${CMAKE_BINARY_DIR}/man/orvhost.1 @ONLY)
  find_program(ORV_GZIP gzip)
  if(ORV_GZIP)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/orvhost.1.gz
      COMMAND ${ORV_GZIP} -9 -n -c ${CMAKE_BINARY_DIR}/man/orvhost.1 > ${CMAKE_BINARY_DIR}/man/orvhost.1.gz
      DEPENDS ${CMAKE_BINARY_DIR}/man/orvhost.1 VERBATIM)
    add_custom_target(orvhost_man ALL DEPENDS ${CMAKE_BINARY_DIR}/man/orvhost.1.gz)
    install(FILES ${CMAKE_BINARY_DIR}/man/orvhost.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES ${CMAKE_BINARY_DIR}/man/orvhost.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

set(CPACK_PACKAGE_NAME orvhost)
set(CPACK_PACKAGE_VENDOR "orvhost")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "prepare, load and test the Orvandelle packet-radio device over a serial port")
# The Maintainer field of the package; a release build sets its own with -DORVHOST_MAINTAINER.
set(ORVHOST_MAINTAINER "orvhost maintainers <orvhost@example.org>" CACHE STRING
    "Name and address for the Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${ORVHOST_MAINTAINER}")
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build.*/")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION comm)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends is computed from the shared libraries the binaries link (dpkg-shlibdeps).
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The first line of the Description is the summary above; this is the long text below it.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"orvhost reads a Configuration file and a Rules file, checks every line,
compiles them into the device's binary records and downloads them to an
Orvandelle over an acknowledged CRC-16 packet protocol. It replaces the
device firmware from an Intel HEX file through the device's loader, and
runs a serial echo test of the link, all from a command prompt that also
takes scripts on standard input.
.
The package also holds orvsim, a simulator of the device on a
pseudo-terminal, for trying orvhost without a device.")
endif()

include(CPack)
