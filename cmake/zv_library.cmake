# A library of the project, one folder each: its sources, and its headers,
# which only the targets that link it can include. There is no include root
# for the whole tree: each library's headers are linked into a directory of
# its own under the build tree, at the path they have in the source tree
# ("doshost/files/record_file.h"), and that directory is the only include
# path the library gives. An include of a header whose library is not linked
# fails to build.
#
#   zv_library(NAME [OBJECT|INTERFACE] [SOURCES ...] [HEADERS ...]
#              [LINKS ...] [PUBLIC_LINKS ...])
#
# HEADERS defaults to every .h in the folder. OBJECT makes an object library
# (its objects go into every program that links it); INTERFACE one of headers
# only. LINKS are what the library's code uses: its users do not get their
# headers. PUBLIC_LINKS are the libraries whose types the library's own
# headers show, so that its users can include those headers. What a
# library's code calls must be defined by itself or by what it links
# (tools/link-holes.sh checks it).
function(zv_library name)
  cmake_parse_arguments(ZV "OBJECT;INTERFACE" "" "SOURCES;HEADERS;LINKS;PUBLIC_LINKS" ${ARGN})
  if(NOT ZV_HEADERS)
    file(GLOB ZV_HEADERS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  endif()
  set_property(GLOBAL APPEND PROPERTY ZV_LIBRARIES ${name})
  set(root ${CMAKE_BINARY_DIR}/include/${name})
  file(REMOVE_RECURSE ${root})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  file(MAKE_DIRECTORY ${root}/${folder})
  foreach(header ${ZV_HEADERS})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${folder}/${header} SYMBOLIC)
  endforeach()
  if(ZV_INTERFACE)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
    target_link_libraries(${name} INTERFACE ${ZV_LINKS} ${ZV_PUBLIC_LINKS})
    return()
  endif()
  if(ZV_OBJECT)
    add_library(${name} OBJECT ${ZV_SOURCES})
  else()
    add_library(${name} STATIC ${ZV_SOURCES})
  endif()
  target_include_directories(${name} PUBLIC ${root})
  target_link_libraries(${name} PUBLIC ${ZV_PUBLIC_LINKS} PRIVATE ${ZV_LINKS})
endfunction()

# Writes BUILD/library-links.txt for tools/link-holes.sh: a line for each
# library made with zv_library, "NAME|FILES|LINKS", its archive or object
# files and the project libraries it declares (public and private).
function(zv_write_library_links)
  get_property(libraries GLOBAL PROPERTY ZV_LIBRARIES)
  set(lines "")
  foreach(library ${libraries})
    get_target_property(type ${library} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${library} INTERFACE_LINK_LIBRARIES)
      set(files "")
    else()
      get_target_property(links ${library} LINK_LIBRARIES)
      if(type STREQUAL "OBJECT_LIBRARY")
        set(files "$<JOIN:$<TARGET_OBJECTS:${library}>, >")
      else()
        set(files "$<TARGET_FILE:${library}>")
      endif()
    endif()
    set(declared "")
    foreach(link ${links})
      if(link IN_LIST libraries)
        list(APPEND declared ${link})
      endif()
    endforeach()
    list(JOIN declared " " declared)
    string(APPEND lines "${library}|${files}|${declared}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/library-links.txt CONTENT "${lines}")
endfunction()
