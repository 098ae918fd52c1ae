# How the programs are compiled and linked: hardening, builds that give the
# same bytes from any directory, and what is linked into the programs
# (terminfo, the C library, the C++ runtime), each only where its licence
# text is at hand for the package to ship. zv_add_program applies it to each
# program; the programs are listed once, by their zv_add_program calls
# (global property ZV_PROGRAMS).

# ---- hardening: the flags Debian's dpkg-buildflags gives for
# hardening=+all, with the stack clash and control-flow protection that
# later Debian releases add to them, when the caller gave no flags of their
# own (debian/rules passes dpkg-buildflags' and adds those two). PIE is the
# compiler's default.
if("${CMAKE_CXX_FLAGS}" STREQUAL "")
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -fcf-protection -Wformat -Werror=format-security)
  # The checked string and memory functions need the optimiser, and the
  # sanitizers check those calls themselves.
  if(NOT ZV_SANITIZE)
    add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  endif()
endif()
if("${CMAKE_EXE_LINKER_FLAGS}" STREQUAL "")
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()

# ---- the same bytes from any clone: no path of the source or build tree
# in a program (debug information, __FILE__, source_location). The build
# tree's map is the later one, which the compiler tries first, as the build
# tree may lie inside the source tree.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)

# ---- terminfo, linked into the programs that use a terminal: loading and
# binding the shared library was about a tenth of a short STOWMAIL run,
# which most often has no terminal at all. Its licence (MIT/X11) asks for its
# notice in every copy: the package ships the library's copyright file
# (cmake/packaging.cmake).
find_path(CURSES_TERM_H term.h PATH_SUFFIXES ncursesw)
find_library(TINFO_LIBRARY NAMES tinfow tinfo ncursesw REQUIRED)
option(ZV_STATIC_TERMINFO "Link terminfo into the programs" ON)
set(ZV_TERMINFO_LINK ${TINFO_LIBRARY})
if(ZV_STATIC_TERMINFO)
  find_library(ZV_TINFO_ARCHIVE NAMES libtinfo.a)
  find_file(ZV_TINFO_COPYRIGHT copyright PATHS /usr/share/doc/libtinfo6 /usr/share/doc/libncurses-dev NO_DEFAULT_PATH)
  if(ZV_TINFO_ARCHIVE AND ZV_TINFO_COPYRIGHT)
    set(ZV_TERMINFO_LINK ${ZV_TINFO_ARCHIVE})
  else()
    message(STATUS "No static terminfo or no licence text of it found: the programs use the shared one")
    set(ZV_STATIC_TERMINFO OFF)
  endif()
endif()

# The licence texts of what may be linked in: the C library's, and the C++
# runtime's, of the GCC release whose libstdc++ the compiler links (g++ and
# clang++ alike say where it is).
find_file(ZV_LIBC_COPYRIGHT copyright PATHS /usr/share/doc/libc6-dev /usr/share/doc/libc6 NO_DEFAULT_PATH)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a
  OUTPUT_VARIABLE ZV_LIBSTDCXX_ARCHIVE OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
  OUTPUT_VARIABLE ZV_LIBGCC_ARCHIVE OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.a
  OUTPUT_VARIABLE ZV_LIBC_ARCHIVE OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "^.*/([0-9]+)/libstdc\\+\\+\\.a$" "\\1" ZV_GCC_MAJOR "${ZV_LIBSTDCXX_ARCHIVE}")
find_file(ZV_GCC_RUNTIME_COPYRIGHT copyright
  PATHS /usr/share/doc/libstdc++-${ZV_GCC_MAJOR}-dev /usr/share/doc/gcc-${ZV_GCC_MAJOR}-base
  NO_DEFAULT_PATH)

# ---- STOWMAIL, ZVCONV and ZVCONFIG linked whole, as static position-
# independent programs (address randomisation kept): a run maps no shared
# library and binds no symbol. STOWMAIL is started once a message and ZVCONV
# runs once; the dynamic loader's work was a sixth of a short STOWMAIL run
# and a fifth of `--version`. The C library's licence (LGPL-2.1) allows it
# with the means to relink: the programs' source is free (LICENSE) and the
# package ships the C library's notice and says so (cmake/packaging.cmake).
# Not with the sanitizers, which bring their own shared runtime, nor without
# terminfo's archive, nor where the tool chain cannot link such a program.
option(ZV_STATIC_PROGRAMS "Link STOWMAIL, ZVCONV and ZVCONFIG as static PIE programs" ON)
if(ZV_STATIC_PROGRAMS AND (ZV_SANITIZE OR NOT ZV_STATIC_TERMINFO))
  set(ZV_STATIC_PROGRAMS OFF)
endif()
if(ZV_STATIC_PROGRAMS AND NOT (ZV_LIBC_COPYRIGHT AND ZV_GCC_RUNTIME_COPYRIGHT))
  message(STATUS "No licence text of the C library or of the C++ runtime found: the programs link them shared")
  set(ZV_STATIC_PROGRAMS OFF)
endif()
if(ZV_STATIC_PROGRAMS)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  check_cxx_source_compiles("#include <string>
int main(int argc, char**) { return static_cast<int>(std::string(argc, 'x').size()); }" ZV_CAN_LINK_STATIC_PIE)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(NOT ZV_CAN_LINK_STATIC_PIE)
    message(STATUS "The tool chain links no static PIE program: the programs link the C library shared")
    set(ZV_STATIC_PROGRAMS OFF)
  endif()
endif()
set(ZV_STATIC_PROGRAM_LINK -static-pie)
if(ZV_STATIC_PROGRAMS)
  # The relocations such a program applies to itself at its start, packed
  # (DT_RELR, which the C library's start-up reads since 2.36).
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-static-pie;-Wl,-z,pack-relative-relocs" ZV_LINKER_PACKS_RELOCATIONS)
  if(ZV_LINKER_PACKS_RELOCATIONS)
    list(APPEND ZV_STATIC_PROGRAM_LINK -Wl,-z,pack-relative-relocs)
  endif()
endif()

# ---- the C++ runtime linked into the programs that still load the C
# library shared (QWKHANDOFF, which uses the shared libarchive, and the
# others when they are not linked whole), so that a run does not load and
# bind it: that was a third of a short STOWMAIL run. Only with GCC, whose
# runtime licence (the GCC Runtime Library Exception) the package then ships
# (cmake/packaging.cmake), and not with the sanitizers, which bring their
# own runtime.
option(ZV_STATIC_CXX_RUNTIME "Link the C++ runtime into the programs" ON)
if(ZV_STATIC_CXX_RUNTIME AND (ZV_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU"))
  set(ZV_STATIC_CXX_RUNTIME OFF)
endif()
if(ZV_STATIC_CXX_RUNTIME AND NOT ZV_GCC_RUNTIME_COPYRIGHT)
  message(STATUS "No licence text of the GCC runtime found: the programs use the shared C++ runtime")
  set(ZV_STATIC_CXX_RUNTIME OFF)
endif()

# The archives of other packages that go into the installed programs, one a
# line in BUILD/linked-archives.txt, for the package's Built-Using fields
# (tools/built-using.sh).
set(ZV_LINKED_ARCHIVES)
if(ZV_STATIC_CXX_RUNTIME OR ZV_STATIC_PROGRAMS)
  list(APPEND ZV_LINKED_ARCHIVES ${ZV_LIBSTDCXX_ARCHIVE} ${ZV_LIBGCC_ARCHIVE})
endif()
if(ZV_STATIC_PROGRAMS)
  list(APPEND ZV_LINKED_ARCHIVES ${ZV_LIBC_ARCHIVE})
endif()
if(ZV_STATIC_TERMINFO)
  list(APPEND ZV_LINKED_ARCHIVES ${ZV_TINFO_ARCHIVE})
endif()
list(JOIN ZV_LINKED_ARCHIVES "\n" ZV_LINKED_ARCHIVE_LINES)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/linked-archives.txt CONTENT "${ZV_LINKED_ARCHIVE_LINES}\n")

# How one program target is linked. WHOLE: a program that loads no shared
# library of the system, and so may be linked as a static PIE program.
# Every program drops the sections it does not use (each function and datum
# has one, see the top CMakeLists.txt).
function(zv_link_program target whole)
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
  if(whole AND ZV_STATIC_PROGRAMS)
    target_link_options(${target} PRIVATE ${ZV_STATIC_PROGRAM_LINK})
  elseif(ZV_STATIC_CXX_RUNTIME)
    # The driver's -static-libgcc beside -static-pie links a program that
    # crashes at its start: a static PIE program gets neither (it has the
    # runtime linked in already).
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# A program: NAME from main.cpp, linking LIBRARY and what else its main
# names (host_terminal for a program that opens the terminal), with the
# plain host calls (what is installed). LOADS_SHARED: the program loads a
# shared library of the system, and is never linked whole. With
# ZV_FAULT_SEAM also a copy of the same name in bin-test/ that links the
# fault seam, which puts its entries into the call table at start and obeys
# DOSHOST_FAULT, for the end-to-end tests; it is linked as the installed
# program is, so that those tests run what is installed.
function(zv_add_program name library)
  cmake_parse_arguments(ZV "LOADS_SHARED" "" "" ${ARGN})
  set(whole ON)
  if(ZV_LOADS_SHARED)
    set(whole OFF)
  endif()
  set_property(GLOBAL APPEND PROPERTY ZV_PROGRAMS ${name})
  add_executable(${name} main.cpp)
  target_link_libraries(${name} PRIVATE ${library} ${ZV_UNPARSED_ARGUMENTS})
  zv_link_program(${name} ${whole})
  if(ZV_FAULT_SEAM)
    add_executable(${name}_with_seam main.cpp)
    target_link_libraries(${name}_with_seam PRIVATE ${library} ${ZV_UNPARSED_ARGUMENTS} host_fault_seam)
    set_target_properties(${name}_with_seam PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${ZV_TEST_BIN_DIR})
    zv_link_program(${name}_with_seam ${whole})
  endif()
endfunction()
