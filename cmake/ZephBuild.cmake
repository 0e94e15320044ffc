# How the project's own targets are built: the warnings, the hardening, the
# sanitizers and the tests' fault injection, and the functions that make the
# layer libraries, their tests and the programs. None of it reaches a target
# of a project that includes this one, nor an installed target: each option is
# set by zeph_target_defaults on the project's own targets, compile options on
# every one and link options only where a link happens (executables, shared
# libraries). An interface target linked privately into a static library
# would carry its link options on to every consumer of that library.
include(CheckPIESupported)
check_pie_supported()

set(ZEPH_OWN_COMPILE_OPTIONS -Wall -Wextra -Wpedantic)
set(ZEPH_OWN_COMPILE_DEFINITIONS)
set(ZEPH_OWN_LINK_OPTIONS)
if(ZEPH_WERROR)
  list(APPEND ZEPH_OWN_COMPILE_OPTIONS -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 at -O3 reports std::string's own memcpy as overlapping, a known
    # false alarm inside libstdc++; keep it a warning there.
    list(APPEND ZEPH_OWN_COMPILE_OPTIONS -Wno-error=restrict)
  endif()
endif()

# Stack protector, fortified libc calls, full RELRO (-z now) and, through
# POSITION_INDEPENDENT_CODE on every target, PIE. The sanitizer and fuzz
# builds check more than this and go without it. Fortified calls need an
# optimised build, and a _FORTIFY_SOURCE already in the flags (a packager's
# own level) is left alone.
if(ZEPH_HARDEN AND NOT ZEPH_SANITIZE AND NOT ZEPH_SANITIZE_THREAD AND NOT ZEPH_FUZZ)
  list(APPEND ZEPH_OWN_COMPILE_OPTIONS -fstack-protector-strong)
  # Stack clash and control-flow protection, where the compiler has them for
  # the target (-fcf-protection is x86's).
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-fstack-clash-protection ZEPH_HAS_STACK_CLASH_PROTECTION)
  check_cxx_compiler_flag(-fcf-protection ZEPH_HAS_CF_PROTECTION)
  if(ZEPH_HAS_STACK_CLASH_PROTECTION)
    list(APPEND ZEPH_OWN_COMPILE_OPTIONS -fstack-clash-protection)
  endif()
  if(ZEPH_HAS_CF_PROTECTION)
    list(APPEND ZEPH_OWN_COMPILE_OPTIONS -fcf-protection)
  endif()
  if(NOT CMAKE_CXX_FLAGS MATCHES "_FORTIFY_SOURCE")
    list(APPEND ZEPH_OWN_COMPILE_DEFINITIONS
         $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  endif()
  list(APPEND ZEPH_OWN_LINK_OPTIONS "LINKER:-z,relro,-z,now")
endif()

if(ZEPH_SANITIZE AND ZEPH_SANITIZE_THREAD)
  message(FATAL_ERROR "ThreadSanitizer cannot be combined with AddressSanitizer: "
                      "configure ZEPH_SANITIZE and ZEPH_SANITIZE_THREAD in separate builds.")
endif()
if(ZEPH_SANITIZE)
  list(APPEND ZEPH_OWN_COMPILE_OPTIONS -fsanitize=address,undefined -fno-sanitize-recover=all
              -fno-omit-frame-pointer)
  list(APPEND ZEPH_OWN_LINK_OPTIONS -fsanitize=address,undefined)
endif()
if(ZEPH_SANITIZE_THREAD)
  list(APPEND ZEPH_OWN_COMPILE_OPTIONS -fsanitize=thread -fno-omit-frame-pointer)
  list(APPEND ZEPH_OWN_LINK_OPTIONS -fsanitize=thread)
endif()

# The tests' fault injection is compiled into every target of the project
# alike, or into none: an installed header (zeph/platform/file.h) holds inline
# code that differs with it.
if(ZEPH_TEST_HOOKS)
  list(APPEND ZEPH_OWN_COMPILE_DEFINITIONS ZEPH_TEST_HOOKS=1)
endif()

# zeph_target_defaults(<target>): C++20 without extensions, position
# independent, with the project's warnings, hardening, sanitizers and test
# hooks.
function(zeph_target_defaults target)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF POSITION_INDEPENDENT_CODE ON)
  target_compile_features(${target} PRIVATE cxx_std_20)
  # The source root, for the programs' own headers and the tests' helpers
  # ("converter/...", "testing/..."); scripts/check_layers.sh keeps each
  # folder to what it may include.
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_options(${target} PRIVATE ${ZEPH_OWN_COMPILE_OPTIONS})
  target_compile_definitions(${target} PRIVATE ${ZEPH_OWN_COMPILE_DEFINITIONS})
  get_target_property(type ${target} TYPE)
  if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
    target_link_options(${target} PRIVATE ${ZEPH_OWN_LINK_OPTIONS})
  endif()
endfunction()

# A shared layer exports only what its installed headers mark ZEPH_API
# (zeph/platform/export.h); the tests, fuzz targets, benchmarks and programs
# call internals as well, so in a shared build they link a static copy of
# each layer, zeph_<layer>_static, archived from the shared layer's own
# objects. zeph_internal_libs(<out> <libs...>) names the libraries such a
# target links: zeph and zeph_<layer> become their static copies in a shared
# build and stay as they are in a static one.
function(zeph_internal_libs out)
  set(libs)
  foreach(lib IN LISTS ARGN)
    if(BUILD_SHARED_LIBS AND lib STREQUAL "zeph")
      set(lib zeph_static)
    elseif(BUILD_SHARED_LIBS AND lib MATCHES "^zeph_(.+)$" AND CMAKE_MATCH_1 IN_LIST
                                                                ZEPH_LIBRARY_LAYERS)
      set(lib ${lib}_static)
    endif()
    list(APPEND libs ${lib})
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()

# zeph_shared_layer(<target> DEPS <layer targets...>): hidden visibility for
# the shared layer <target>, and its static copy <target>_static with the
# same headers, linking the static copies of DEPS.
function(zeph_shared_layer target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  # ZEPH_BUILDING_SHARED, and ZEPH_BUILDING_<LAYER> for the layer's own
  # marks: what zeph/platform/export.h marks is exported by the layer that
  # defines it.
  string(TOUPPER ${target} building)
  string(REGEX REPLACE "^ZEPH_" "ZEPH_BUILDING_" building ${building})
  target_compile_definitions(${target} PRIVATE ZEPH_BUILDING_SHARED ${building})
  add_library(${target}_static STATIC $<TARGET_OBJECTS:${target}>)
  set_target_properties(${target}_static PROPERTIES POSITION_INDEPENDENT_CODE ON)
  zeph_internal_libs(deps ${ARG_DEPS})
  target_link_libraries(${target}_static PUBLIC ${deps})
  target_compile_features(${target}_static PUBLIC cxx_std_20)
  # Evaluated when generating, so a file set added later (the format
  # constants of the member layer) is on the copy's path too.
  target_include_directories(${target}_static
                             PUBLIC $<TARGET_PROPERTY:${target},INTERFACE_INCLUDE_DIRECTORIES>)
endfunction()

# zeph_add_tests(<target> SOURCES <files...> LIBS <libs...>)
function(zeph_add_tests target)
  if(NOT ZEPH_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  zeph_target_defaults(${target})
  zeph_internal_libs(libs ${ARG_LIBS})
  target_link_libraries(${target} PRIVATE ${libs} GTest::gtest GTest::gtest_main Threads::Threads)
  # A ZEPH_HOME of the developer's own would move every tested program's home.
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "ZEPH_TEST_BINARY_DIR=${PROJECT_BINARY_DIR}"
                                  ENVIRONMENT_MODIFICATION "ZEPH_HOME=unset:")
endfunction()

# zeph_layer(<folder> DEPS <layer targets...>): the library zeph_<folder> from
# every source of the folder, its headers as the public file set, and
# <folder>_tests from every *_test.cpp beside it. DEPS are the layers the
# folder uses; scripts/check_layers.sh reads them from this call, so the
# includes a folder may make and the libraries it links are one list. The
# suite library's layers (ZEPH_LIBRARY_LAYERS) follow BUILD_SHARED_LIBS; a
# program's own code is always a static library inside the build.
function(zeph_layer folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(target zeph_${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(folder IN_LIST ZEPH_LIBRARY_LAYERS)
    set(header_base ${ZEPH_INCLUDE_DIR})
    set(header_dir ${ZEPH_INCLUDE_DIR}/zeph/${folder})
  else()
    set(header_base ${PROJECT_SOURCE_DIR})
    set(header_dir ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB headers CONFIGURE_DEPENDS ${header_dir}/*.h)
  if(tests)
    list(REMOVE_ITEM sources ${tests})
  endif()
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  list(FILTER headers EXCLUDE REGEX "_test\\.h$")
  if(ZEPH_UNINSTALLED_HEADERS)
    list(REMOVE_ITEM headers ${ZEPH_UNINSTALLED_HEADERS})
  endif()
  if(sources)
    if(folder IN_LIST ZEPH_LIBRARY_LAYERS)
      add_library(${target} ${sources})
      # Shared, an installed layer finds the layers it links beside itself,
      # wherever the prefix lies.
      set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
                                                 SOVERSION ${PROJECT_VERSION_MAJOR}
                                                 INSTALL_RPATH "$ORIGIN")
    else()
      add_library(${target} STATIC ${sources})
    endif()
    zeph_target_defaults(${target})
    if(folder IN_LIST ZEPH_LIBRARY_LAYERS AND BUILD_SHARED_LIBS)
      zeph_shared_layer(${target} DEPS ${ARG_DEPS})
    endif()
    set(scope PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  add_library(zeph::${target} ALIAS ${target})
  if(folder IN_LIST ZEPH_LIBRARY_LAYERS)
    target_link_libraries(${target} ${scope} ${ARG_DEPS})
  else()
    zeph_internal_libs(deps ${ARG_DEPS})
    target_link_libraries(${target} ${scope} ${deps})
  endif()
  target_compile_features(${target} ${scope} cxx_std_20)
  target_sources(${target} ${scope} FILE_SET HEADERS BASE_DIRS ${header_base}
                 FILES ${headers})
  # The layers' tests inject faults: they need the hooks.
  if(tests AND ZEPH_TEST_HOOKS)
    zeph_add_tests(${folder}_tests SOURCES ${tests} LIBS ${target})
  endif()
endfunction()

# zeph_program(<target> OUTPUT_NAME <name> <sources...> LIBS <libs...>
#              [MAN <page.1>...]): the suite's program <name>, installed with
# its man pages. The target is named apart from the program (zeph_<name>), so
# that it cannot collide with a target of a project that includes this one.
function(zeph_program target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "LIBS;MAN" ${ARGN})
  add_executable(${target} ${ARG_UNPARSED_ARGUMENTS})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${ARG_OUTPUT_NAME})
  zeph_target_defaults(${target})
  zeph_internal_libs(libs ${ARG_LIBS})
  target_link_libraries(${target} PRIVATE ${libs})
  zeph_install_program(${target} MAN ${ARG_MAN})
endfunction()
