# psx_generate(<name> ELF <elf> | EXE <exe> FUNCS <list>
#              OUT_DIR <dir> [UNITS <n>] [ARGS <extra generator args>...] [DEPENDS <files or targets>...])
#
# Runs our code generator at build time on a guest image and builds the generated units into
# the static library <name> (units <name>_unit_0.cpp .. <name>_unit_<n-1>.cpp, the dispatch
# unit <name>_dispatch.cpp and psx_generated.h, all in OUT_DIR; the list is also left in
# <name>_GENERATED for callers that compile the units again). The units are regenerated
# when the image, the function list or the generator changes. Link the library together with
# the runtime; nothing generated is kept in the source tree.
function(psx_generate name)
  cmake_parse_arguments(ARG "" "ELF;EXE;FUNCS;OUT_DIR;UNITS" "ARGS;DEPENDS" ${ARGN})
  if(NOT ARG_OUT_DIR)
    message(FATAL_ERROR "psx_generate(${name}): OUT_DIR is required")
  endif()
  if((ARG_ELF AND ARG_EXE) OR (NOT ARG_ELF AND NOT ARG_EXE))
    message(FATAL_ERROR "psx_generate(${name}): give exactly one of ELF or EXE")
  endif()
  if(ARG_EXE AND NOT ARG_FUNCS)
    message(FATAL_ERROR "psx_generate(${name}): EXE needs a FUNCS list")
  endif()
  if(NOT ARG_UNITS)
    set(ARG_UNITS 1)
  endif()
  if(NOT TARGET psx_codegen)
    message(FATAL_ERROR "psx_generate(${name}): the psx_codegen target is not defined yet")
  endif()

  set(outputs)
  math(EXPR last "${ARG_UNITS} - 1")
  foreach(k RANGE 0 ${last})
    list(APPEND outputs ${ARG_OUT_DIR}/${name}_unit_${k}.cpp)
  endforeach()
  list(APPEND outputs ${ARG_OUT_DIR}/${name}_dispatch.cpp ${ARG_OUT_DIR}/psx_generated.h)

  if(ARG_ELF)
    set(input_args --elf ${ARG_ELF})
    set(inputs ${ARG_ELF})
  else()
    set(input_args --exe ${ARG_EXE})
    set(inputs ${ARG_EXE})
  endif()
  if(ARG_FUNCS)
    list(APPEND input_args --funcs ${ARG_FUNCS})
    list(APPEND inputs ${ARG_FUNCS})
  endif()

  add_custom_command(
    OUTPUT ${outputs}
    COMMAND $<TARGET_FILE:psx_codegen> ${input_args} --out-dir ${ARG_OUT_DIR} --prefix ${name}
            --units ${ARG_UNITS} ${ARG_ARGS}
    DEPENDS psx_codegen ${inputs} ${ARG_DEPENDS}
    COMMENT "Generating native code for ${name}"
    VERBATIM)

  set(${name}_GENERATED ${outputs} PARENT_SCOPE)
  add_library(${name} STATIC ${outputs})
  target_include_directories(${name} PUBLIC ${ARG_OUT_DIR} ${CMAKE_SOURCE_DIR}/runtime/include)
  psx_warnings(${name})
  # Every generated unit's compile is timed; the build ends by naming the slowest.
  if(Python3_EXECUTABLE)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER
      "${Python3_EXECUTABLE};${CMAKE_SOURCE_DIR}/cmake/psx_unit_time.py;run;${PSX_UNIT_TIME_RECORD}")
    set_property(GLOBAL APPEND PROPERTY PSX_GENERATED_LIBRARIES ${name})
  endif()
endfunction()

# The compile times of the generated units, and the report that ends the build with the slowest.
find_package(Python3 COMPONENTS Interpreter)
set(PSX_UNIT_TIME_RECORD ${CMAKE_BINARY_DIR}/generated_unit_times.txt)
function(_psx_unit_time_report)
  get_property(libs GLOBAL PROPERTY PSX_GENERATED_LIBRARIES)
  if(NOT libs OR NOT Python3_EXECUTABLE)
    return()
  endif()
  add_custom_target(psx_generated_unit_report ALL
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/psx_unit_time.py report ${PSX_UNIT_TIME_RECORD}
    COMMENT "Compile times of the generated units"
    VERBATIM)
  add_dependencies(psx_generated_unit_report ${libs})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _psx_unit_time_report)

# The MIPS cross tools that assemble and link the hand-written fixtures fed to the generator.
find_program(PSX_MIPS_GCC mipsel-linux-gnu-gcc)
find_program(PSX_MIPS_LD mipsel-linux-gnu-ld)
