# Install rules: the programs with their man pages, the suite library with its
# headers, format constants, CMake package and pkg-config file, and the docs.
#
# Layout under the prefix:
#   bin/<program>                       share/man/man1/<program>.1.gz
#   include/zeph/<layer>/*.h            include/zeph/format_constants.h
#   lib/libzeph_<layer>.a               lib/cmake/zeph/, lib/pkgconfig/zeph.pc
#   share/doc/zeph/README.md            share/doc/zeph/sample/
# Consumers get both include/ and include/zeph on the include path, so they
# write <zeph/member/member_file.h> and the headers' own includes resolve.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZEPH_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/zeph)

# Headers that serve only the library's own tests and that no installed
# header includes. (platform/fault.h is installed: the inline stream
# operations of platform/file.h count their calls through it.)
set(ZEPH_UNINSTALLED_HEADERS)

# Man pages are installed gzip-compressed, as Debian installs them; -n keeps
# the name and time out of the header, so the same page gives the same bytes.
find_program(ZEPH_GZIP gzip REQUIRED)

# zeph_install_program(<target> MAN <page.1>...): the executable into bin/
# and its man pages (beside the program's sources) into section 1 as
# <page.1>.gz, compressed in the build tree with the program.
function(zeph_install_program target)
  cmake_parse_arguments(ARG "" "" "MAN" ${ARGN})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(man_dir ${CMAKE_BINARY_DIR}/man)
  set(compressed)
  foreach(page IN LISTS ARG_MAN)
    get_filename_component(name ${page} NAME)
    add_custom_command(OUTPUT ${man_dir}/${name}.gz
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
                       COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_SOURCE_DIR}/${page} ${man_dir}/${name}
                       COMMAND ${ZEPH_GZIP} -9nf ${man_dir}/${name}
                       DEPENDS ${page}
                       COMMENT "Compressing man page ${name}"
                       VERBATIM)
    list(APPEND compressed ${man_dir}/${name}.gz)
    install(FILES ${man_dir}/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endforeach()
  if(compressed)
    add_custom_target(${target}_man ALL DEPENDS ${compressed})
  endif()
endfunction()

# zeph_install_library(<layer>...): the layers in link order (users first),
# which the target `zeph` links.
function(zeph_install_library)
  set(layer_targets)
  foreach(layer IN LISTS ARGN)
    list(APPEND layer_targets zeph_${layer})
    file(GLOB headers RELATIVE ${CMAKE_SOURCE_DIR} CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/${layer}/*.h)
    list(FILTER headers EXCLUDE REGEX "_test\\.h$")
    if(ZEPH_UNINSTALLED_HEADERS)
      list(REMOVE_ITEM headers ${ZEPH_UNINSTALLED_HEADERS})
    endif()
    list(TRANSFORM headers PREPEND ${CMAKE_SOURCE_DIR}/)
    install(FILES ${headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zeph/${layer})
  endforeach()
  install(FILES ${CMAKE_BINARY_DIR}/generated/format_constants.h
          DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zeph)

  install(TARGETS zeph ${layer_targets} EXPORT zephTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(EXPORT zephTargets NAMESPACE zeph:: DESTINATION ${ZEPH_INSTALL_CMAKEDIR})
  configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/zephConfig.cmake.in
                                ${CMAKE_BINARY_DIR}/zephConfig.cmake
                                INSTALL_DESTINATION ${ZEPH_INSTALL_CMAKEDIR})
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/zephConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/zephConfig.cmake ${CMAKE_BINARY_DIR}/zephConfigVersion.cmake
          DESTINATION ${ZEPH_INSTALL_CMAKEDIR})

  # The prefix is known only when installing (`cmake --install --prefix`,
  # CPack), so zeph.pc is written then from a template made now.
  list(TRANSFORM layer_targets PREPEND -l OUTPUT_VARIABLE ZEPH_PC_LIBS)
  list(JOIN ZEPH_PC_LIBS " " ZEPH_PC_LIBS)
  set(ZEPH_PC_PREFIX "@ZEPH_PC_PREFIX@")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/zeph.pc.in ${CMAKE_BINARY_DIR}/zeph.pc.template @ONLY)
  install(CODE "set(ZEPH_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${CMAKE_BINARY_DIR}/zeph.pc.template\" \"${CMAKE_BINARY_DIR}/zeph.pc\" @ONLY)")
  install(FILES ${CMAKE_BINARY_DIR}/zeph.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/sample/ZEPH.BIN ${CMAKE_SOURCE_DIR}/sample/members.txt
          DESTINATION ${CMAKE_INSTALL_DOCDIR}/sample)
endfunction()
