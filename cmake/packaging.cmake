# Installing: the programs and a manual page for each (compressed, as
# Debian wants them). `cmake --install build --prefix DIR` puts them under
# DIR. The Debian package is built by debian/rules (`make deb`), which also
# installs the component "notices": the licence texts of what the build
# linked into the programs, which every copy of them must carry.
include(GNUInstallDirs)
get_property(ZV_PROGRAMS GLOBAL PROPERTY ZV_PROGRAMS)
install(TARGETS ${ZV_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The programs' names, one a line, for the checks in tools/.
list(JOIN ZV_PROGRAMS "\n" ZV_PROGRAM_LINES)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/programs.txt CONTENT "${ZV_PROGRAM_LINES}\n")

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
add_custom_target(manual_pages ALL DEPENDS ${ZV_MAN_PAGES})
install(FILES ${ZV_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Completion of the programs' options and arguments in bash, where
# bash-completion looks for it.
install(FILES ${CMAKE_SOURCE_DIR}/completion/zelvane
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
  RENAME zvconfig)
foreach(program ${ZV_PROGRAMS})
  if(program STREQUAL "zvconfig")
    continue()
  endif()
  install(CODE "file(CREATE_LINK zvconfig \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions/${program}\" SYMBOLIC)")
endforeach()

set(ZV_NOTICES ${CMAKE_INSTALL_DATAROOTDIR}/doc/zelvane)
# ---- the C++ runtime linked into the programs: the GCC copyright file,
# which holds the GPL notice and the GCC Runtime Library Exception under
# which the runtime is linked.
if(ZV_STATIC_CXX_RUNTIME OR ZV_STATIC_PROGRAMS)
  install(FILES ${ZV_GCC_RUNTIME_COPYRIGHT} DESTINATION ${ZV_NOTICES}
    RENAME copyright.gcc-runtime COMPONENT notices EXCLUDE_FROM_ALL)
endif()
# ---- the C library linked into STOWMAIL, ZVCONV and ZVCONFIG. Its licence
# (LGPL-2.1, section 6) asks for its notice and the means to relink the
# programs with a changed C library: README.static-programs says where the
# programs' free source is and how to link them again.
if(ZV_STATIC_PROGRAMS)
  install(FILES ${ZV_LIBC_COPYRIGHT} DESTINATION ${ZV_NOTICES}
    RENAME copyright.glibc COMPONENT notices EXCLUDE_FROM_ALL)
  file(WRITE ${CMAKE_BINARY_DIR}/doc/README.static-programs
    "stowmail, zvconv and zvconfig have the GNU C Library (glibc) linked into\n"
    "them. glibc is free software under the GNU Lesser General Public License,\n"
    "version 2.1 or later; its notice is in copyright.glibc in this directory.\n"
    "\n"
    "The source of these programs is free (the MIT licence, see copyright) and\n"
    "is the source this package was built from. To link them with another C\n"
    "library, build that source with CMake, as its README says; the option\n"
    "-DZV_STATIC_PROGRAMS=OFF links them against the shared C library instead.\n")
  install(FILES ${CMAKE_BINARY_DIR}/doc/README.static-programs DESTINATION ${ZV_NOTICES}
    COMPONENT notices EXCLUDE_FROM_ALL)
endif()
# ---- terminfo linked into the programs: its licence asks for its
# copyright notice in every copy.
if(ZV_STATIC_TERMINFO)
  install(FILES ${ZV_TINFO_COPYRIGHT} DESTINATION ${ZV_NOTICES}
    RENAME copyright.terminfo COMPONENT notices EXCLUDE_FROM_ALL)
endif()
