# `cpack -G DEB` from a Release build configured with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/package.sh): two packages, one per
# install component.
#   zeph         (programs)     rosterin, idlist, their man pages, the sample
#   libzeph-dev  (development)  headers, static libraries, CMake and
#                               pkg-config files
# Both stripped; every file of the build is already hardened (ZEPH_HARDEN).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zeph)
set(CPACK_PACKAGE_VENDOR "ZEPH project contributors")
set(ZEPH_PACKAGE_MAINTAINER "ZEPH developers <zeph@example.org>"
    CACHE STRING "Maintainer field of the Debian packages: name <address>")
set(CPACK_PACKAGE_CONTACT "${ZEPH_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEPH_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME ${ZEPH_PROGRAMS_PACKAGE})
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
# Run-time dependencies of the programs, found by dpkg-shlibdeps; cpack
# stops when it is missing.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/ZephPackageTools.cmake)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
    "member-list converter and member listing of the ZEPH host suite
rosterin turns a Shift-JIS member list into the member database ID.DAT
of the ZEPH bulletin-board host suite, byte for byte as every program of
the suite reads it; idlist lists the records of an ID.DAT without their
secrets and checks the file. A sample system configuration ZEPH.BIN and
member list are in /usr/share/zeph/.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${ZEPH_DEVELOPMENT_PACKAGE})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "g++ (>= 4:12), cmake (>= 3.25) | pkgconf")
# The headers and libraries were in the zeph package up to 1.1.0.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_REPLACES "zeph (<< 1.1.0)")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_BREAKS "zeph (<< 1.1.0)")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "ZEPH suite library: development files
The shared library of the ZEPH bulletin-board host suite: the system
configuration ZEPH.BIN, member records and the member file ID.DAT,
password scrambling, date and time texts, and file, directory and
Shift-JIS helpers, for C++20. The package holds the static libraries,
the headers, the file-format constants they were built with, a CMake
package (zeph::zeph) and a pkg-config file (zeph).")
include(CPack)
