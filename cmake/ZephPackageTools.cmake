# Read by cpack before it makes the packages (CPACK_PROJECT_CONFIG_FILE).
# The programs' Depends field comes from dpkg-shlibdeps, which CPack runs on
# the ELF files it finds with `file`; without either tool CPack would note it
# and make a package that declares no dependency at all.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(ZEPH_DPKG_SHLIBDEPS dpkg-shlibdeps)
  find_program(ZEPH_FILE file)
  set(missing)
  if(NOT ZEPH_DPKG_SHLIBDEPS)
    list(APPEND missing "dpkg-shlibdeps (package dpkg-dev)")
  endif()
  if(NOT ZEPH_FILE)
    list(APPEND missing "file (package file)")
  endif()
  if(missing)
    list(JOIN missing " and " missing)
    message(FATAL_ERROR "the zeph package's Depends field needs ${missing}; "
                        "bash scripts/package.sh installs what is missing")
  endif()
endif()
