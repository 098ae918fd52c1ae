# Installing and packaging: the four programs and a manual page for each
# (compressed, as Debian wants them). `cmake --install build --prefix DIR`
# puts them under DIR; `cpack -G DEB` in the build directory makes the
# Debian package (see `make deb`), which also holds what only a package
# wants: the licences in Debian's form, the Debian changelog and the lintian
# overrides. Those are gathered in BUILD/package-only, a tree from the
# package's root that CPack adds to the package.
include(GNUInstallDirs)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(ZV_PACKAGE_ONLY ${CMAKE_BINARY_DIR}/package-only)
set(ZV_PACKAGE_SHARE ${ZV_PACKAGE_ONLY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR})
set(ZV_PACKAGE_DOCS ${ZV_PACKAGE_SHARE}/doc/zelvane)
file(REMOVE_RECURSE ${ZV_PACKAGE_ONLY})
file(MAKE_DIRECTORY ${ZV_PACKAGE_DOCS})

get_property(ZV_PROGRAMS GLOBAL PROPERTY ZV_PROGRAMS)
install(TARGETS ${ZV_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(ZV_PACKAGE_MAINTAINER "Zelvane for Linux maintainers <zelvane@example.invalid>"
  CACHE STRING "Maintainer field of the Debian package")

# Compressed without a name or time stamp in the gzip header, so that the
# same page always gives the same bytes.
find_program(ZV_GZIP gzip REQUIRED)
set(ZV_MAN_PAGES)
foreach(program ${ZV_PROGRAMS})
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1.gz)
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${ZV_GZIP} -9nc ${CMAKE_SOURCE_DIR}/man/${program}.1 > ${page}
    DEPENDS ${CMAKE_SOURCE_DIR}/man/${program}.1
    VERBATIM)
  list(APPEND ZV_MAN_PAGES ${page})
endforeach()

# The licence in the machine-readable form of a Debian copyright file, from
# LICENSE (its blank lines as " .").
file(READ ${CMAKE_SOURCE_DIR}/LICENSE ZV_LICENSE_TEXT)
string(REGEX REPLACE "^MIT License\n\n[^\n]*\n\n" "" ZV_LICENSE_TERMS "${ZV_LICENSE_TEXT}")
string(REGEX REPLACE "\n$" "" ZV_LICENSE_TERMS "${ZV_LICENSE_TERMS}")
string(REPLACE "\n\n" "\n.\n" ZV_LICENSE_TERMS "${ZV_LICENSE_TERMS}")
string(REPLACE "\n" "\n " ZV_LICENSE_TERMS "${ZV_LICENSE_TERMS}")
file(WRITE ${ZV_PACKAGE_DOCS}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: zelvane\n"
  "\n"
  "Files: *\n"
  "Copyright: 2026 the Zelvane for Linux contributors\n"
  "License: Expat\n"
  " ${ZV_LICENSE_TERMS}\n")

# A native package carries a changelog of its own; its date is the
# release's, so that every build gives the same bytes.
set(ZV_CHANGELOG_DATE "Wed, 23 Dec 2026 12:00:00 +0000")
# Written only when its content changes, so that the compressed one is not
# made again at every configure.
string(CONCAT ZV_CHANGELOG
  "zelvane (${PROJECT_VERSION}) unstable; urgency=medium\n"
  "\n"
  "  * Zelvane 2.00 for Linux: zvconfig, stowmail, zvconv and qwkhandoff.\n"
  "\n"
  " -- ${ZV_PACKAGE_MAINTAINER}  ${ZV_CHANGELOG_DATE}\n")
set(ZV_CHANGELOG_OLD "")
if(EXISTS ${CMAKE_BINARY_DIR}/doc/changelog)
  file(READ ${CMAKE_BINARY_DIR}/doc/changelog ZV_CHANGELOG_OLD)
endif()
if(NOT ZV_CHANGELOG_OLD STREQUAL ZV_CHANGELOG)
  file(WRITE ${CMAKE_BINARY_DIR}/doc/changelog "${ZV_CHANGELOG}")
endif()
set(ZV_CHANGELOG_GZ ${ZV_PACKAGE_DOCS}/changelog.gz)
add_custom_command(OUTPUT ${ZV_CHANGELOG_GZ}
  COMMAND ${ZV_GZIP} -9nc ${CMAKE_BINARY_DIR}/doc/changelog > ${ZV_CHANGELOG_GZ}
  DEPENDS ${CMAKE_BINARY_DIR}/doc/changelog
  VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${ZV_MAN_PAGES} ${ZV_CHANGELOG_GZ})

install(FILES ${ZV_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zelvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "QWK offline-mail filter tools: filter list editor, archiver, converter")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "The programs of the Zelvane 2.00 QWK filter suite, as native terminal\n"
  "programs: zvconfig edits the filter list ZV2.CFG full-screen, stowmail\n"
  "appends a message handed over by an offline mail reader to the\n"
  "packet's .ZV text archive, zvconv turns the first version's ZV.CFG into\n"
  "ZV2.CFG, and qwkhandoff lists a QWK packet and hands its messages to\n"
  "stowmail.\n"
  "The files are byte for byte those of the DOS programs (code page 437,\n"
  "CR LF line ends, packed little-endian records).")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZV_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALLED_DIRECTORIES "${ZV_PACKAGE_ONLY};.")

# dpkg-shlibdeps (from dpkg-dev) reads the libraries and symbol versions the
# programs use. Without it (or with -DZV_DPKG_SHLIBDEPS=OFF) the list is the
# one it gives for a build on Debian 12.
find_program(ZV_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(ZV_FILE_PROGRAM file)  # CPack picks the programs out with it
if(ZV_DPKG_SHLIBDEPS AND ZV_FILE_PROGRAM)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libarchive13 (>= 3.0.4), libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11), libtinfo6 (>= 6)")
endif()

# ---- the C++ runtime linked into the programs (ZV_STATIC_CXX_RUNTIME, and
# in the static PIE programs, ZV_STATIC_PROGRAMS)
# The package then needs no libstdc++6 or libgcc-s1, and carries the licence
# of what was linked in: the GCC copyright file, which holds the GPL notice
# and the GCC Runtime Library Exception under which the runtime is linked.
if(ZV_STATIC_CXX_RUNTIME OR ZV_STATIC_PROGRAMS)
  file(COPY_FILE ${ZV_GCC_RUNTIME_COPYRIGHT} ${ZV_PACKAGE_DOCS}/copyright.gcc-runtime)
  if(NOT CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libarchive13 (>= 3.0.4), libc6 (>= 2.36), libtinfo6 (>= 6)")  # the runtime uses arc4random
  endif()
endif()

# ---- the C library linked into STOWMAIL, ZVCONV and ZVCONFIG
# (ZV_STATIC_PROGRAMS). Its licence (LGPL-2.1, section 6) asks for its
# notice and the means to relink the programs with a changed C library: the
# notice below says where the programs' free source is and how to link them
# again, and the C library's copyright file ships beside it. QWKHANDOFF
# still loads the shared one.
if(ZV_STATIC_PROGRAMS)
  file(COPY_FILE ${ZV_LIBC_COPYRIGHT} ${ZV_PACKAGE_DOCS}/copyright.glibc)
  file(WRITE ${ZV_PACKAGE_DOCS}/README.static-programs
    "stowmail, zvconv and zvconfig have the GNU C Library (glibc) linked into\n"
    "them. glibc is free software under the GNU Lesser General Public License,\n"
    "version 2.1 or later; its notice is in copyright.glibc in this directory.\n"
    "\n"
    "The source of these programs is free (the MIT licence, see copyright) and\n"
    "is the source this package was built from. To link them with another C\n"
    "library, build that source with CMake, as its README says; the option\n"
    "-DZV_STATIC_PROGRAMS=OFF links them against the shared C library instead.\n")
endif()

# ---- terminfo linked into the programs (ZV_STATIC_TERMINFO): its licence
# asks for its copyright notice in every copy.
if(ZV_STATIC_TERMINFO)
  file(COPY_FILE ${ZV_TINFO_COPYRIGHT} ${ZV_PACKAGE_DOCS}/copyright.terminfo)
  if(NOT CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
    string(REPLACE ", libtinfo6 (>= 6)" "" CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}")
  endif()
endif()

# ---- lintian's overrides, with the reason for each, of what is linked in.
set(ZV_LINTIAN_OVERRIDES "")
if(ZV_STATIC_TERMINFO)
  file(READ ${CMAKE_SOURCE_DIR}/cmake/lintian-overrides.static-terminfo overrides)
  string(APPEND ZV_LINTIAN_OVERRIDES "${overrides}")
endif()
if(ZV_STATIC_PROGRAMS)
  file(READ ${CMAKE_SOURCE_DIR}/cmake/lintian-overrides.static-programs overrides)
  string(APPEND ZV_LINTIAN_OVERRIDES "${overrides}")
endif()
if(ZV_LINTIAN_OVERRIDES)
  file(MAKE_DIRECTORY ${ZV_PACKAGE_SHARE}/lintian/overrides)
  file(WRITE ${ZV_PACKAGE_SHARE}/lintian/overrides/zelvane "${ZV_LINTIAN_OVERRIDES}")
endif()

include(CPack)
