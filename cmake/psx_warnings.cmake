# Warnings we hold our own code to, and the two kinds of runtime library.

function(psx_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wnon-virtual-dtor -Wcast-align -Wunused
    -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough
    $<IF:$<CXX_COMPILER_ID:GNU>,-Wshadow=local,-Wshadow-uncaptured-local>)
endfunction()

# A subsystem library: its sources, public headers from runtime/include.
function(psx_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/runtime/include
                                        PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC Threads::Threads)
  psx_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY PSX_LIBS ${name})
endfunction()

# The stand-in for a neighbour not built yet: <stem>_absent.cpp becomes the library
# psx_absent_<stem>, so that a test binary can link a scriptable fake in its place.
function(psx_absent stem)
  set(name psx_absent_${stem})
  add_library(${name} STATIC ${stem}_absent.cpp)
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/runtime/include)
  psx_warnings(${name})
  set_property(GLOBAL APPEND PROPERTY PSX_ABSENT ${stem})
endfunction()

# The usual subsystem folder: every *.cpp except the stand-ins (and those named after EXCLUDE)
# builds psx_<name>; each <stem>_absent.cpp builds psx_absent_<stem>.
function(psx_subsystem name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_absent\\.cpp$")
  foreach(skip ${ARG_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${skip})
  endforeach()
  if(srcs)
    psx_library(psx_${name} ${srcs})
  endif()
  file(GLOB absent RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_absent.cpp)
  foreach(src ${absent})
    string(REPLACE "_absent.cpp" "" stem ${src})
    psx_absent(${stem})
  endforeach()
endfunction()
