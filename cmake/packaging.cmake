# What `cmake --install` puts where, and the release artifacts CPack makes from it: a Debian
# package on Linux, a zip on Windows (the mingw-w64 cross-build).
include(GNUInstallDirs)

# The user's documentation goes beside the README in a doc/ folder of its own, as in the
# tree, so that the README's links and those between the documents work where it is
# installed. The manual pages have their own place on Linux and no use on Windows.
file(GLOB ORV_DOC_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/*.md)
file(GLOB ORV_DOC_IMAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/doc/images/*.png)

if(WIN32)
  # One folder that an operator unpacks and runs from: orvhost.exe beside its README,
  # licence and examples. Windows has no manual pages.
  install(TARGETS orvhost RUNTIME DESTINATION .)
  install(FILES README.md LICENSE DESTINATION .)
  install(FILES examples/site.cfg examples/site.rul examples/firmware.hex DESTINATION examples)
  install(FILES ${ORV_DOC_PAGES} DESTINATION doc)
  install(FILES ${ORV_DOC_IMAGES} DESTINATION doc/images)
else()
  install(TARGETS orvhost orvsim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES examples/site.cfg examples/site.rul examples/firmware.hex
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
  install(FILES ${ORV_DOC_PAGES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)
  install(FILES ${ORV_DOC_IMAGES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc/images)
  # Debian's place for the licence is the machine-readable copyright file. lintian finds
  # nothing to warn about in the package, so it carries no lintian overrides; one that
  # becomes needed goes to share/lintian/overrides/orvhost with a comment saying why.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # The changelog heads with the release it describes; a version raised without its entry
  # would ship a package whose history stops one release short.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)
  file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog changelog_head LIMIT_COUNT 1)
  if(NOT changelog_head MATCHES "^orvhost \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog does not begin with an entry for orvhost ${PROJECT_VERSION}: ${changelog_head}")
  endif()

  # The manual pages in the tree name the release they describe, so that man -l shows
  # them whole; the built pages carry the project's version whatever the tree says.
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/man)
  foreach(page orvhost orvsim)
    set(source ${PROJECT_SOURCE_DIR}/doc/${page}.1)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(READ ${source} text)
    string(REGEX REPLACE "^(\\.TH [A-Z]+ 1 \"[^\"]*\" \"orvhost )[^\"]*\"" "\\1${PROJECT_VERSION}\"" built "${text}")
    if(built STREQUAL text AND NOT text MATCHES "^\\.TH [A-Z]+ 1 \"[^\"]*\" \"orvhost ${PROJECT_VERSION}\"")
      message(FATAL_ERROR "doc/${page}.1 does not begin with .TH NAME 1 \"date\" \"orvhost VERSION\"")
    endif()
    set(old "")
    if(EXISTS ${CMAKE_BINARY_DIR}/man/${page}.1)
      file(READ ${CMAKE_BINARY_DIR}/man/${page}.1 old)
    endif()
    if(NOT old STREQUAL built)
      file(WRITE ${CMAKE_BINARY_DIR}/man/${page}.1 "${built}")
    endif()
  endforeach()

  # Debian keeps manual pages and changelogs compressed, without a name or time stamp in
  # the header so that the package builds the same twice.
  find_program(ORV_GZIP gzip REQUIRED)
  set(compressed "")
  foreach(file man/orvhost.1 man/orvsim.1 packaging/changelog)
    get_filename_component(name ${file} NAME)
    if(file MATCHES "^man/")
      set(input ${CMAKE_BINARY_DIR}/${file})
    else()
      set(input ${PROJECT_SOURCE_DIR}/${file})
    endif()
    set(output ${CMAKE_BINARY_DIR}/gz/${name}.gz)
    add_custom_command(OUTPUT ${output}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gz
      COMMAND ${ORV_GZIP} -9 -n -c ${input} > ${output}
      DEPENDS ${input} VERBATIM)
    list(APPEND compressed ${output})
  endforeach()
  add_custom_target(orvhost_compressed_docs ALL DEPENDS ${compressed})
  install(FILES ${CMAKE_BINARY_DIR}/gz/orvhost.1.gz ${CMAKE_BINARY_DIR}/gz/orvsim.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_BINARY_DIR}/gz/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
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
