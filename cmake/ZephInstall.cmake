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
  zeph_install_without_comments(programs ${CMAKE_INSTALL_BINDIR} ${target})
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
# and the compressed changelog into share/doc/<package>/.
function(zeph_install_docs component package)
  set(doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
  install(FILES ${PROJECT_SOURCE_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/doc/changelog.gz
          DESTINATION ${doc_dir} COMPONENT ${component})
endfunction()

# zeph_compress_doc(<source> <target>): <source> as doc/<name>.gz in the
# build tree, gzip -9n (no name or time in the header: the same text gives
# the same bytes), made by <target>.
function(zeph_compress_doc source target)
  get_filename_component(name ${source} NAME)
  set(copy ${PROJECT_BINARY_DIR}/doc/${name})
  configure_file(${source} ${copy} COPYONLY)
  add_custom_command(OUTPUT ${copy}.gz
                     COMMAND ${ZEPH_GZIP} -9nkf ${copy}
                     DEPENDS ${copy}
                     COMMENT "Compressing ${name}"
                     VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${copy}.gz)
endfunction()

# The changelog (the version itself was read from its newest entry) and the
# README, compressed as Debian installs documentation. The copyright file is
# debian/copyright itself, which holds LICENSE (CopyrightHoldsTheLicence).
function(zeph_prepare_docs)
  zeph_compress_doc(${PROJECT_SOURCE_DIR}/debian/changelog zeph_changelog)
  zeph_compress_doc(${PROJECT_SOURCE_DIR}/README.md zeph_readme)
endfunction()

# zeph_install_without_comments(<component> <dir> <target>...): once the
# targets' files are installed in <dir>, their .comment sections (the
# compiler's version, in every object and in the start files linked into a
# program) are removed, as Debian ships binaries and static libraries.
function(zeph_install_without_comments component dir)
  if(NOT CMAKE_OBJCOPY)
    message(WARNING "no objcopy: the installed files keep their .comment sections")
    return()
  endif()
  if(IS_ABSOLUTE ${dir})
    set(base "\$ENV{DESTDIR}${dir}")
  else()
    set(base "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  foreach(target IN LISTS ARGN)
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                                  \"${base}/$<TARGET_FILE_NAME:${target}>\"
                                  COMMAND_ERROR_IS_FATAL ANY)"
            COMPONENT ${component})
  endforeach()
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
  set(archives)
  foreach(target IN LISTS layer_targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND archives ${target})
    endif()
  endforeach()
  zeph_install_without_comments(development ${CMAKE_INSTALL_LIBDIR} ${archives})
  install(EXPORT zephTargets NAMESPACE zeph:: DESTINATION ${ZEPH_INSTALL_CMAKEDIR}
          COMPONENT development)
  list(JOIN ARGN ", " ZEPH_PACKAGE_COMPONENTS)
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
  install(FILES ${PROJECT_BINARY_DIR}/doc/README.md.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${ZEPH_PROGRAMS_PACKAGE} COMPONENT programs)
  install(FILES ${PROJECT_SOURCE_DIR}/sample/ZEPH.BIN ${PROJECT_SOURCE_DIR}/sample/members.txt
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zeph COMPONENT programs)
endfunction()
