# Installing and packaging: the three programs and a manual page for each.
# `cmake --install build --prefix DIR` puts them under DIR; `cpack -G DEB` in
# the build directory makes the Debian package (see `make deb`).
include(GNUInstallDirs)

install(TARGETS zvconfig stowmail zvconv RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES
  ${CMAKE_SOURCE_DIR}/man/zvconfig.1
  ${CMAKE_SOURCE_DIR}/man/stowmail.1
  ${CMAKE_SOURCE_DIR}/man/zvconv.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(ZV_PACKAGE_MAINTAINER "Zelvane for Linux maintainers <zelvane@example.invalid>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zelvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "QWK offline-mail filter tools: filter list editor, archiver, converter")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "The three programs of the Zelvane 2.00 QWK filter suite, as native\n"
  "terminal programs: zvconfig edits the filter list ZV2.CFG full-screen,\n"
  "stowmail appends a message handed over by an offline mail reader to the\n"
  "packet's .ZV text archive, and zvconv turns the first version's ZV.CFG\n"
  "into ZV2.CFG. The files are byte for byte those of the DOS programs\n"
  "(code page 437, CR LF line ends, packed little-endian records).")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)

# dpkg-shlibdeps (from dpkg-dev) reads the libraries and symbol versions the
# programs use. Without it (or with -DZV_DPKG_SHLIBDEPS=OFF) the list is the
# one it gives for a build on Debian 12.
find_program(ZV_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(ZV_FILE_PROGRAM file)  # CPack picks the programs out with it
if(ZV_DPKG_SHLIBDEPS AND ZV_FILE_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11), libtinfo6 (>= 6)")
endif()

# ---- the C++ runtime linked into the programs (ZV_STATIC_CXX_RUNTIME)
# The package then needs no libstdc++6 or libgcc-s1, and carries the licence
# of what was linked in: the GCC copyright file, which holds the GPL notice
# and the GCC Runtime Library Exception under which the runtime is linked.
if(ZV_STATIC_CXX_RUNTIME)
  install(FILES ${ZV_GCC_RUNTIME_COPYRIGHT} DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright.gcc-runtime)
  if(NOT CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36), libtinfo6 (>= 6)")  # the runtime uses arc4random
  endif()
endif()

include(CPack)
