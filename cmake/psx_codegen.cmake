# The files the generator writes for <prefix> in <dir>: its units, its dispatch unit, <header>.
function(_psx_codegen_outputs out dir prefix units header)
  set(files)
  math(EXPR last "${units} - 1")
  foreach(k RANGE 0 ${last})
    list(APPEND files ${dir}/${prefix}_unit_${k}.cpp)
  endforeach()
  list(APPEND files ${dir}/${prefix}_dispatch.cpp ${dir}/${header})
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# psx_generate(<name> ELF <elf> | EXE <exe> [FUNCS <list>]
#              OUT_DIR <dir> [UNITS <n>] [ARGS <extra generator args>...] [DEPENDS <files or targets>...])
#
# Runs our code generator at build time on a guest image and builds the generated units into
# the static library <name> (units <name>_unit_0.cpp .. <name>_unit_<n-1>.cpp, the dispatch
# unit <name>_dispatch.cpp and psx_generated.h, all in OUT_DIR; the list is also left in
# <name>_GENERATED for callers that compile the units again). The units are regenerated
# when the image, the function list or the generator changes. An EXE without a FUNCS list goes
# through the generator's discovery. Link the library together with
# the runtime; nothing generated is kept in the source tree.
function(psx_generate name)
  cmake_parse_arguments(ARG "" "ELF;EXE;FUNCS;OUT_DIR;UNITS" "ARGS;DEPENDS" ${ARGN})
  if(NOT ARG_OUT_DIR)
    message(FATAL_ERROR "psx_generate(${name}): OUT_DIR is required")
  endif()
  if((ARG_ELF AND ARG_EXE) OR (NOT ARG_ELF AND NOT ARG_EXE))
    message(FATAL_ERROR "psx_generate(${name}): give exactly one of ELF or EXE")
  endif()
  if(NOT ARG_UNITS)
    set(ARG_UNITS 1)
  endif()
  if(NOT TARGET psx_codegen)
    message(FATAL_ERROR "psx_generate(${name}): the psx_codegen target is not defined yet")
  endif()

  _psx_codegen_outputs(outputs ${ARG_OUT_DIR} ${name} ${ARG_UNITS} psx_generated.h)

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
  _psx_generated_library(${name})
endfunction()

# psx_optimise_generated(<library> [<level>]): a game's generated units at <level> (default -O3,
# where the helpers they call vanish into the blocks), without GCC's global common-subexpression
# pass: it hoists the addresses of the globals a loop polls out of the loop into registers that
# then spill, so every pass reloads them from the stack, and it is a sixteenth of the compile;
# nor its straight-line vectoriser, which packs neighbouring guest registers held in locals
# (HI and LO, a loop's registers) into vector registers and shuffles them out again every pass.
# Not in the sanitizer build: there clang's optimiser spends far longer on functions this large
# than the tests gain, so the units keep the sanitizer build's level for them.
function(psx_optimise_generated lib)
  set(level -O3)
  if(ARGC GREATER 1)
    set(level ${ARGV1})
  endif()
  if(NOT PSX_SANITIZE)
    target_compile_options(${lib} PRIVATE ${level} "$<$<CXX_COMPILER_ID:GNU>:-fno-gcse;-fno-tree-slp-vectorize>")
  endif()
endfunction()

# psx_generate_program(<name> <program> ELF|EXE <dir>): the guest program's generated game <name>,
# from its ELF or its PS-X EXE alone, in the units (PSX_GENERATED_UNITS, default 4), with the
# generator options (PSX_GENERATED_ARGS) and at the level (PSX_GENERATED_LEVEL, default -O3)
# the program's target asks for.
function(psx_generate_program name prog kind dir)
  get_target_property(image ${prog} PSX_GUEST_${kind})
  get_target_property(units ${prog} PSX_GENERATED_UNITS)
  if(NOT units)
    set(units 4)
  endif()
  get_target_property(args ${prog} PSX_GENERATED_ARGS)
  if(NOT args)
    set(args "")
  endif()
  get_target_property(level ${prog} PSX_GENERATED_LEVEL)
  if(NOT level)
    set(level -O3)
  endif()
  psx_generate(${name} ${kind} ${image} OUT_DIR ${dir} UNITS ${units} ARGS ${args} DEPENDS ${prog})
  psx_optimise_generated(${name} ${level})
endfunction()

# What every generated library shares: its units timed, and no debug information, which costs a
# fifth of their optimised compile; a generated function is found by the guest address in its name.
# In the sanitizer build the units keep only UBSan's arithmetic checks, at -O1: AddressSanitizer's
# checks on every guest load and store made each test binary carry some 90 MB of generated BIOS
# code and the build outgrow CI's disk, while guest memory is fixed host arrays those checks cannot
# see past and the runtime the units call stays instrumented. -O1 without them compiles no slower
# than -O0 with them and is a thirteenth of the size.
function(_psx_generated_library name)
  psx_warnings(${name})
  target_compile_options(${name} PRIVATE -g0)
  if(PSX_SANITIZE)
    target_compile_options(${name} PRIVATE -O1 -fno-sanitize=address,undefined
                           -fsanitize=shift,signed-integer-overflow,integer-divide-by-zero)
  endif()
  _psx_time_units(${name})
endfunction()

# The compile times of the generated units, and the report that ends the build with the slowest.
find_package(Python3 COMPONENTS Interpreter)
set(PSX_UNIT_TIME_RECORD ${CMAKE_BINARY_DIR}/generated_unit_times.txt)
# Every generated unit's compile is timed; the build ends by naming the slowest.
function(_psx_time_units name)
  if(Python3_EXECUTABLE)
    set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER
      "${Python3_EXECUTABLE};${CMAKE_SOURCE_DIR}/cmake/psx_unit_time.py;run;${PSX_UNIT_TIME_RECORD}")
    set_property(GLOBAL APPEND PROPERTY PSX_GENERATED_LIBRARIES ${name})
  endif()
endfunction()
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

# psx_generate_bios(<name> ELF <elf> | ROM <bin> PROFILE <file> OUT_DIR <dir> [UNITS <n>]
#                   [PREFIX <p>] [BUILTIN] [PROFILE_OUT <file>] [DEPENDS <files or targets>...])
#
# The same for a BIOS image: the generator's checked BIOS form, as the static library <name> of
# the units <p>_unit_<k>.cpp, the dispatch unit <p>_dispatch.cpp and bios_generated.h (prefix
# default OpenBIOS). BUILTIN makes it the built-in back end (the registry is emitted with it);
# PROFILE_OUT writes the profile an ELF gives (copies, patch ranges, anchors), with which the
# same ROM can be translated from its bytes alone (ROM and PROFILE).
function(psx_generate_bios name)
  cmake_parse_arguments(ARG "BUILTIN" "ELF;ROM;PROFILE;OUT_DIR;UNITS;PREFIX;PROFILE_OUT" "DEPENDS" ${ARGN})
  if(NOT ARG_OUT_DIR OR (ARG_ELF AND ARG_ROM) OR (NOT ARG_ELF AND NOT ARG_ROM) OR (ARG_ROM AND NOT ARG_PROFILE))
    message(FATAL_ERROR "psx_generate_bios(${name}): give OUT_DIR and ELF, or ROM with PROFILE")
  endif()
  if(NOT ARG_UNITS)
    set(ARG_UNITS 1)
  endif()
  if(NOT ARG_PREFIX)
    set(ARG_PREFIX OpenBIOS)
  endif()
  _psx_codegen_outputs(outputs ${ARG_OUT_DIR} ${ARG_PREFIX} ${ARG_UNITS} bios_generated.h)
  if(ARG_ELF)
    set(input_args --elf ${ARG_ELF})
    set(inputs ${ARG_ELF})
  else()
    set(input_args --rom ${ARG_ROM} --profile ${ARG_PROFILE})
    set(inputs ${ARG_ROM} ${ARG_PROFILE})
  endif()
  set(extra)
  if(ARG_BUILTIN)
    list(APPEND extra --builtin)
  endif()
  set(byproducts)
  if(ARG_PROFILE_OUT)
    list(APPEND extra --write-profile ${ARG_PROFILE_OUT})
    set(byproducts ${ARG_PROFILE_OUT})
  endif()
  add_custom_command(
    OUTPUT ${outputs} ${byproducts}
    COMMAND $<TARGET_FILE:psx_codegen> --bios ${input_args} --out-dir ${ARG_OUT_DIR} --prefix ${ARG_PREFIX}
            --units ${ARG_UNITS} ${extra}
    DEPENDS psx_codegen ${inputs} ${ARG_DEPENDS}
    COMMENT "Generating the native BIOS ${name}"
    VERBATIM)
  add_library(${name} STATIC ${outputs})
  target_include_directories(${name} PUBLIC ${ARG_OUT_DIR} ${CMAKE_SOURCE_DIR}/runtime/include)
  _psx_generated_library(${name})
endfunction()

# The MIPS cross tools that assemble and link the hand-written fixtures fed to the generator.
find_program(PSX_MIPS_GCC mipsel-linux-gnu-gcc)
find_program(PSX_MIPS_LD mipsel-linux-gnu-ld)

# psx_asm_fixture(<prefix> <name> [ARGS <generator options...>])
#   fixtures/<name>.S of the calling folder, assembled and linked at the guest address into
#   fixtures/<name>.elf and .exe of its binary folder (target <prefix>_<name>_fixture), generated
#   into the game library <prefix>_game_<name>; <prefix>_game_<name>_GENERATED is set for the caller.
function(psx_asm_fixture prefix name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "ARGS")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/fixtures)
  set(elf ${dir}/${name}.elf)
  set(exe ${dir}/${name}.exe)
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/${name}.S)
  add_custom_command(
    OUTPUT ${elf} ${exe}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${PSX_MIPS_GCC} -c -march=r3000 -mabi=32 -mno-abicalls -fno-pic -G0 -msoft-float -o ${dir}/${name}.o ${src}
    COMMAND ${PSX_MIPS_LD} -q -T ${CMAKE_SOURCE_DIR}/guest/lib/link.ld -e start -o ${elf} ${dir}/${name}.o
    COMMAND psxexe ${elf} ${exe}
    DEPENDS ${src} ${CMAKE_SOURCE_DIR}/guest/lib/link.ld psxexe
    COMMENT "Assembling the ${prefix} ${name} fixture"
    VERBATIM)
  add_custom_target(${prefix}_${name}_fixture DEPENDS ${elf} ${exe})
  psx_generate(${prefix}_game_${name} ELF ${elf} OUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/gen_${name}
               ARGS ${arg_ARGS} DEPENDS ${prefix}_${name}_fixture)
  set(${prefix}_game_${name}_GENERATED ${${prefix}_game_${name}_GENERATED} PARENT_SCOPE)
endfunction()
