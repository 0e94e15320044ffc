# Install rules (with ZEPH_INSTALL): the programs with their man pages and the
# sample, the suite library with its headers, format constants, CMake package
# and pkg-config file, and the docs. Two components, one per Debian package:
# `programs` (zeph) and `development` (libzeph-dev).
#
# Layout under the prefix:
#   bin/<program>                       share/man/man1/<program>.1.gz
#   share/zeph/ZEPH.BIN, members.txt    share/doc/<package>/
#   include/zeph/<layer>/*.h            include/zeph/format_constants.h
#   lib/libzeph_<layer>.a (or .so)      lib/cmake/zeph/, lib/pkgconfig/zeph.pc
# Consumers get only include/ on the include path: they write
# <zeph/member/member_file.h>, and the headers include each other the same
# way, so a consumer's own "util/..." headers never stand in for them.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZEPH_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zeph)
# Where the headers go: their file sets already carry zeph/<layer>/, so the
# installed targets need only include/ on their path.
set(ZEPH_INSTALL_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR})

# Headers that serve only the library's own tests and programs and that no
# installed header includes. The platform layer's internals (fault injection,
# the descriptor and walk rules, locks and forks, replacements) lie beside
# their sources in platform/, outside include/, and are never installed.
set(ZEPH_UNINSTALLED_HEADERS ${ZEPH_INCLUDE_DIR}/zeph/member/handle_index.h)

# The Debian package each component becomes; its docs go to
# share/doc/<package>/.
set(ZEPH_PROGRAMS_PACKAGE zeph)
set(ZEPH_DEVELOPMENT_PACKAGE libzeph-dev)

# zeph_install_program(<target> MAN <page.1>...): the executable into bin/
# and its man pages (beside the program's sources, @PROJECT_VERSION@ filled
# in) into section 1 as <page.1>.gz, compressed in the build tree with the
# program.
function(zeph_install_program target)
  if(NOT ZEPH_INSTALL)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "MAN" ${ARGN})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  # Man pages are installed gzip-compressed, as Debian installs them; -n keeps
  # the name and time out of the header, so the same page gives the same bytes.
  find_program(ZEPH_GZIP gzip REQUIRED)
  set(man_dir ${PROJECT_BINARY_DIR}/man)
  set(compressed)
  foreach(page IN LISTS ARG_MAN)
    get_filename_component(name ${page} NAME)
    configure_file(${page} ${man_dir}/${name} @ONLY)
    add_custom_command(OUTPUT ${man_dir}/${name}.gz
                       COMMAND ${ZEPH_GZIP} -9nkf ${man_dir}/${name}
                       DEPENDS ${man_dir}/${name}
                       COMMENT "Compressing man page ${name}"
                       VERBATIM)
    list(APPEND compressed ${man_dir}/${name}.gz)
    install(FILES ${man_dir}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT programs)
  endforeach()
  if(compressed)
    add_custom_target(${target}_man ALL DEPENDS ${compressed})
  endif()
endfunction()

# zeph_install_docs(<component> <package>): the machine-readable copyright
# (the licence from LICENSE) and the compressed changelog into
# share/doc/<package>/.
function(zeph_install_docs component package)
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES ${PROJECT_BINARY_DIR}/doc/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
          DESTINATION ${doc_dir} COMPONENT ${component})
endfunction()

# The copyright file in the Debian machine-readable format, from LICENSE,
# and the changelog, gzip -9n.
function(zeph_prepare_docs)
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE licence)
  set(ZEPH_LICENCE_TEXT)
  foreach(line IN LISTS licence)
    if(line STREQUAL "")
      string(APPEND ZEPH_LICENCE_TEXT " .\n")
    else()
      string(APPEND ZEPH_LICENCE_TEXT " ${line}\n")
    endif()
  endforeach()
  string(REGEX REPLACE "\n$" "" ZEPH_LICENCE_TEXT "${ZEPH_LICENCE_TEXT}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/copyright.in ${PROJECT_BINARY_DIR}/doc/copyright @ONLY)

  # The version itself was read from this file's newest entry.
  set(changelog ${PROJECT_SOURCE_DIR}/debian/changelog)
  configure_file(${changelog} ${PROJECT_BINARY_DIR}/doc/changelog COPYONLY)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
                     COMMAND ${ZEPH_GZIP} -9nkf ${PROJECT_BINARY_DIR}/doc/changelog
                     DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog
                     COMMENT "Compressing the changelog"
                     VERBATIM)
  add_custom_target(zeph_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/doc/changelog.gz)
endfunction()

# zeph_install_library(<layer>...): the layers in link order (users first),
# which the target `zeph` links.
function(zeph_install_library)
  if(NOT ZEPH_INSTALL)
    return()
  endif()
  find_program(ZEPH_GZIP gzip REQUIRED)
  list(TRANSFORM ARGN PREPEND zeph_ OUTPUT_VARIABLE layer_targets)
  install(TARGETS zeph ${layer_targets} EXPORT zephTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT programs
                  NAMELINK_COMPONENT development
          RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs
          FILE_SET HEADERS DESTINATION ${ZEPH_INSTALL_HEADER_DIR} COMPONENT development
          FILE_SET format DESTINATION ${ZEPH_INSTALL_HEADER_DIR} COMPONENT development)
  install(EXPORT zephTargets NAMESPACE zeph:: DESTINATION ${ZEPH_INSTALL_CMAKEDIR}
          COMPONENT development)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/zephConfig.cmake.in
                                ${PROJECT_BINARY_DIR}/zephConfig.cmake
                                INSTALL_DESTINATION ${ZEPH_INSTALL_CMAKEDIR})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/zephConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/zephConfig.cmake ${PROJECT_BINARY_DIR}/zephConfigVersion.cmake
          DESTINATION ${ZEPH_INSTALL_CMAKEDIR} COMPONENT development)

  # zeph.pc finds its prefix from where it lies (${pcfiledir}), so the
  # installed tree may move. Under /usr (the packages) it names /usr itself:
  # pkg-config then recognises the system's include and library directories
  # and prints no -I or -L for them.
  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(IS_ABSOLUTE ${pc_dir} OR CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(ZEPH_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  else()
    file(RELATIVE_PATH up /prefix/${pc_dir} /prefix)
    string(REGEX REPLACE "/$" "" up "${up}")
    set(ZEPH_PC_PREFIX "\${pcfiledir}/${up}")
  endif()
  list(TRANSFORM layer_targets PREPEND -l OUTPUT_VARIABLE ZEPH_PC_LIBS)
  list(JOIN ZEPH_PC_LIBS " " ZEPH_PC_LIBS)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/zeph.pc.in ${PROJECT_BINARY_DIR}/zeph.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/zeph.pc DESTINATION ${pc_dir} COMPONENT development)

  zeph_prepare_docs()
  zeph_install_docs(programs ${ZEPH_PROGRAMS_PACKAGE})
  zeph_install_docs(development ${ZEPH_DEVELOPMENT_PACKAGE})
  install(FILES ${PROJECT_SOURCE_DIR}/README.md
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZEPH_PROGRAMS_PACKAGE} COMPONENT programs)
  install(FILES ${PROJECT_SOURCE_DIR}/sample/ZEPH.BIN ${PROJECT_SOURCE_DIR}/sample/members.txt
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zeph COMPONENT programs)
endfunction()
