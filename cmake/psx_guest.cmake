# Rules that build MIPS R3000A guest programs with the cross compiler: each program is compiled and
# linked against our crt0, linker script and guest libc into <name>.elf (relocations kept for the
# code generator) and turned into a PS-X EXE <name>.exe by the psxexe tool.
#
# psx_guest_runtime(CRT0 <file> LINKER_SCRIPT <file> SOURCES <files...>)
#   Called once, by guest/lib: builds the crt0 object and the libc archive every program links.
#
# psx_guest_program(<name> SOURCES <.c/.S files...> [LINK_ADDRESS <addr>])
#   Builds <name>.elf and <name>.exe in the current binary directory and a target <name> (part of
#   ALL) that stands for both. LINK_ADDRESS defaults to 0x80010000.
#   Target properties of <name>: PSX_GUEST_ELF, PSX_GUEST_EXE (absolute paths), PSX_GUEST_LINK_ADDRESS.
#   Global property PSX_GUEST_PROGRAMS: the names of all programs, in declaration order.
#
# Also set here: PSX_MIPS_GCC, PSX_MIPS_AR (the cross tools), PSX_GUEST_INCLUDE_DIR (guest libc
# headers); and by psx_guest_runtime the global properties PSX_GUEST_CRT0_OBJECT,
# PSX_GUEST_LIBC_ARCHIVE and PSX_GUEST_LINKER_SCRIPT.

find_program(PSX_MIPS_GCC mipsel-linux-gnu-gcc)
find_program(PSX_MIPS_AR mipsel-linux-gnu-ar)
if(NOT PSX_MIPS_GCC OR NOT PSX_MIPS_AR)
  message(FATAL_ERROR
    "PSX_BUILD_GUEST is ON but the MIPS cross toolchain was not found (mipsel-linux-gnu-gcc, "
    "mipsel-linux-gnu-ar). Install the Debian packages gcc-mipsel-linux-gnu and "
    "binutils-mipsel-linux-gnu, or configure with -DPSX_BUILD_GUEST=OFF.")
endif()

# The compiler's own freestanding headers (stdint.h, stddef.h, stdarg.h). We pass -nostdinc so
# that the cross glibc headers of the Debian package can never leak into guest code.
execute_process(COMMAND ${PSX_MIPS_GCC} -print-file-name=include
                OUTPUT_VARIABLE PSX_MIPS_GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _psx_rc)
if(NOT _psx_rc EQUAL 0 OR NOT IS_DIRECTORY "${PSX_MIPS_GCC_INCLUDE}")
  message(FATAL_ERROR "Could not locate the include directory of ${PSX_MIPS_GCC}")
endif()

set(PSX_GUEST_INCLUDE_DIR ${CMAKE_SOURCE_DIR}/guest/include)
set(PSX_GUEST_ARCH_FLAGS -march=r3000 -mabi=32 -msoft-float -mno-abicalls -fno-pic -G0)
set(PSX_GUEST_CFLAGS ${PSX_GUEST_ARCH_FLAGS} -ffreestanding -nostdinc -isystem ${PSX_MIPS_GCC_INCLUDE}
    -I${PSX_GUEST_INCLUDE_DIR} -O2 -Wall -Wextra)

# _psx_guest_compile(<out_var> <object_dir> SOURCES <files...> [FLAGS <extra flags...>])
# One custom command per source; gcc writes a depfile so header edits rebuild the object.
function(_psx_guest_compile out_var object_dir)
  cmake_parse_arguments(ARG "" "" "SOURCES;FLAGS" ${ARGN})
  set(objects)
  foreach(src ${ARG_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${abs})
    get_filename_component(ext ${abs} EXT)
    string(MAKE_C_IDENTIFIER "${rel}" tag) # keeps same-named sources in different folders apart
    set(obj ${object_dir}/${tag}.o)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${PSX_MIPS_GCC} ${PSX_GUEST_CFLAGS} ${ARG_FLAGS} -MD -MF ${obj}.d -c ${abs} -o ${obj}
      DEPENDS ${abs}
      DEPFILE ${obj}.d
      COMMENT "Guest ${ext} ${rel}"
      VERBATIM COMMAND_EXPAND_LISTS)
    list(APPEND objects ${obj})
  endforeach()
  set(${out_var} ${objects} PARENT_SCOPE)
endfunction()

function(psx_guest_runtime)
  cmake_parse_arguments(ARG "" "CRT0;LINKER_SCRIPT" "SOURCES" ${ARGN})
  if(NOT ARG_CRT0 OR NOT ARG_LINKER_SCRIPT OR NOT ARG_SOURCES)
    message(FATAL_ERROR "psx_guest_runtime needs CRT0, LINKER_SCRIPT and SOURCES")
  endif()
  get_property(defined GLOBAL PROPERTY PSX_GUEST_LIBC_ARCHIVE SET)
  if(defined)
    message(FATAL_ERROR "psx_guest_runtime may be called only once")
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/objects)
  # Loop bodies of memset and memcpy must not be turned back into calls to themselves.
  set(libc_flags -fno-tree-loop-distribute-patterns)
  _psx_guest_compile(crt0 ${dir} SOURCES ${ARG_CRT0} FLAGS ${libc_flags})
  _psx_guest_compile(objects ${dir} SOURCES ${ARG_SOURCES} FLAGS ${libc_flags})
  set(archive ${CMAKE_CURRENT_BINARY_DIR}/libpsxguest.a)
  add_custom_command(
    OUTPUT ${archive}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${archive}
    COMMAND ${PSX_MIPS_AR} rcs ${archive} ${objects}
    DEPENDS ${objects}
    COMMENT "Guest libc archive"
    VERBATIM)
  add_custom_target(psx_guest_runtime ALL DEPENDS ${archive} ${crt0})
  get_filename_component(script ${ARG_LINKER_SCRIPT} ABSOLUTE)
  set_property(GLOBAL PROPERTY PSX_GUEST_CRT0_OBJECT ${crt0})
  set_property(GLOBAL PROPERTY PSX_GUEST_LIBC_ARCHIVE ${archive})
  set_property(GLOBAL PROPERTY PSX_GUEST_LINKER_SCRIPT ${script})
endfunction()

function(psx_guest_program name)
  cmake_parse_arguments(ARG "" "LINK_ADDRESS" "SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "psx_guest_program(${name}): no SOURCES")
  endif()
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "psx_guest_program(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_LINK_ADDRESS)
    set(ARG_LINK_ADDRESS 0x80010000)
  endif()
  get_property(crt0 GLOBAL PROPERTY PSX_GUEST_CRT0_OBJECT)
  get_property(archive GLOBAL PROPERTY PSX_GUEST_LIBC_ARCHIVE)
  get_property(script GLOBAL PROPERTY PSX_GUEST_LINKER_SCRIPT)
  if(NOT archive)
    message(FATAL_ERROR "psx_guest_program(${name}) before the guest runtime (guest/lib) was declared")
  endif()
  if(NOT TARGET psxexe)
    message(FATAL_ERROR "psx_guest_program(${name}) needs the psxexe tool target (tools/psxexe)")
  endif()

  _psx_guest_compile(objects ${CMAKE_CURRENT_BINARY_DIR}/${name}.objects SOURCES ${ARG_SOURCES})
  set(elf ${CMAKE_CURRENT_BINARY_DIR}/${name}.elf)
  set(exe ${CMAKE_CURRENT_BINARY_DIR}/${name}.exe)
  # -nostdlib keeps the cross libgcc (built for another ISA) out; -q keeps relocations.
  add_custom_command(
    OUTPUT ${elf}
    COMMAND ${PSX_MIPS_GCC} ${PSX_GUEST_ARCH_FLAGS} -nostdlib -static -no-pie -T ${script}
            -Wl,--defsym=__psx_load_address=${ARG_LINK_ADDRESS} -Wl,-q -Wl,--build-id=none
            -o ${elf} ${crt0} ${objects} ${archive}
    DEPENDS ${crt0} ${objects} ${archive} ${script} psx_guest_runtime
    COMMENT "Guest link ${name}.elf"
    VERBATIM)
  add_custom_command(
    OUTPUT ${exe}
    COMMAND psxexe ${elf} ${exe}
    DEPENDS ${elf} psxexe
    COMMENT "PS-X EXE ${name}.exe"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${elf} ${exe})
  set_target_properties(${name} PROPERTIES
    PSX_GUEST_ELF ${elf}
    PSX_GUEST_EXE ${exe}
    PSX_GUEST_LINK_ADDRESS ${ARG_LINK_ADDRESS})
  set_property(GLOBAL APPEND PROPERTY PSX_GUEST_PROGRAMS ${name})
endfunction()
