# `cpack -G DEB` from a Release build configured with
# -DCMAKE_INSTALL_PREFIX=/usr: one .deb with everything `cmake --install`
# puts in place.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zeph)
set(CPACK_PACKAGE_VENDOR "ZEPH developers")
set(ZEPH_PACKAGE_MAINTAINER "ZEPH developers <zeph@example.org>"
    CACHE STRING "Maintainer field of the Debian package: name <address>")
set(CPACK_PACKAGE_CONTACT "${ZEPH_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEPH_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "member-list converter and shared library of the ZEPH host suite")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "rosterin turns a Shift-JIS member list into the member database ID.DAT\n"
  "of the ZEPH bulletin-board host suite, byte for byte as every program of\n"
  "the suite reads it.\n"
  "\n"
  "The package also carries the suite library for the suite's other\n"
  "programs: static libraries, headers, the file-format constants they were\n"
  "built with, a CMake package (zeph::zeph) and a pkg-config file (zeph).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Run-time dependencies of the program, found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "g++ (>= 4:12), cmake (>= 3.25) | pkgconf")
include(CPack)
