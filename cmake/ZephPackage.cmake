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
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# debian/control, from which the source package builds the same two
# packages, holds their maintainer, sections, relations and descriptions;
# both recipes take them from there.
file(READ ${PROJECT_SOURCE_DIR}/debian/control zeph_control)
# A CMake list is cut at every ';': the paragraphs hold a stand-in for it.
string(ASCII 31 zeph_semicolon)
string(REPLACE ";" "${zeph_semicolon}" zeph_control "${zeph_control}")
string(REGEX REPLACE "\n\n+" ";" zeph_control_paragraphs "${zeph_control}")

# zeph_control_field(<package> <field> <var>): the field of the binary
# package's paragraph, else of the source paragraph (Section, Priority),
# else empty. A description comes as CPack takes it: its lines without their
# leading space, " ." an empty line; a relation spread over lines is one line.
function(zeph_control_field package field var)
  set(value)
  list(GET zeph_control_paragraphs 0 source)
  # The source paragraph first, so that the package's own field wins.
  foreach(paragraph IN LISTS zeph_control_paragraphs)
    if(paragraph STREQUAL source OR paragraph MATCHES "(^|\n)Package: ${package}(\n|$)")
      if(paragraph MATCHES "(^|\n)${field}:[ ]*([^\n]*(\n[ \t][^\n]*)*)")
        set(value "${CMAKE_MATCH_2}")
      endif()
    endif()
  endforeach()
  string(REGEX REPLACE "\n[ \t]+" "\n" value "${value}")
  if(field STREQUAL "Description")
    string(REGEX REPLACE "\n\\.(\n|$)" "\n\\1" value "${value}")
  else()
    string(REPLACE "\n" " " value "${value}")
  endif()
  string(REPLACE "${zeph_semicolon}" ";" value "${value}")
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

# zeph_package_fields(<component> <package>): the CPack settings of the
# component's package from its debian/control paragraph.
function(zeph_package_fields component package)
  set(prefix CPACK_DEBIAN_${component}_PACKAGE)
  set(${prefix}_NAME ${package} PARENT_SCOPE)
  zeph_control_field(${package} Section section)
  set(${prefix}_SECTION ${section} PARENT_SCOPE)
  zeph_control_field(${package} Priority priority)
  set(${prefix}_PRIORITY ${priority} PARENT_SCOPE)
  foreach(relation Suggests Replaces Breaks)
    zeph_control_field(${package} ${relation} value)
    string(TOUPPER ${relation} name)
    set(${prefix}_${name} "${value}" PARENT_SCOPE)
  endforeach()
  zeph_control_field(${package} Description description)
  set(CPACK_COMPONENT_${component}_DESCRIPTION "${description}" PARENT_SCOPE)
endfunction()

zeph_control_field(${ZEPH_PROGRAMS_PACKAGE} Maintainer maintainer)
set(ZEPH_PACKAGE_MAINTAINER "${maintainer}"
    CACHE STRING "Maintainer field of the Debian packages: name <address>")
set(CPACK_PACKAGE_CONTACT "${ZEPH_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEPH_PACKAGE_MAINTAINER}")

zeph_package_fields(PROGRAMS ${ZEPH_PROGRAMS_PACKAGE})
# Run-time dependencies of the programs, found by dpkg-shlibdeps; cpack
# stops when it is missing.
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/ZephPackageTools.cmake)

# The headers and libraries were in the zeph package up to 1.1.0
# (Replaces and Breaks in debian/control).
zeph_package_fields(DEVELOPMENT ${ZEPH_DEVELOPMENT_PACKAGE})
# Every file of libzeph-dev is the same on every architecture or lies under
# the architecture's own library directory, so the packages of several
# architectures install side by side. CPack has no setting for the field:
# it writes Suggests as given, and the field follows on a line of its own.
zeph_control_field(${ZEPH_DEVELOPMENT_PACKAGE} Multi-Arch multi_arch)
if(multi_arch)
  string(APPEND CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SUGGESTS "\nMulti-Arch: ${multi_arch}")
endif()
include(CPack)
