# Fuzz targets. Each target is one LLVMFuzzerTestOneInput over the readers of one subsystem library.
#
# psx_add_fuzz_target(<name> SOURCES ... LIB <psx_subsystem> CORPUS <dir>... [LIBS ...] [INCLUDES ...])
#   <name>_replay  replays the corpus once; ctest runs it as fuzz_replay_<name>. In a sanitizer
#                  build (PSX_SANITIZE) everything is under AddressSanitizer and UBSan; otherwise
#                  the replay only shows that no input crashes the plain build.
#   <name>_fuzzer  with clang only: the libFuzzer binary. Its name and corpus folders are listed in
#                  ${CMAKE_BINARY_DIR}/fuzz_targets.txt, which scripts/fuzz reads to run every target.
set(PSX_FUZZ_LIBFUZZER_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
file(WRITE ${CMAKE_BINARY_DIR}/fuzz_targets.txt "")

# A copy of a subsystem library built with libFuzzer's coverage instrumentation, so that the
# fuzzer sees the code under test. Made once per library.
function(psx_fuzz_variant lib flavour)
  set(name ${lib}_${flavour})
  if(TARGET ${name})
    return()
  endif()
  get_target_property(srcs ${lib} SOURCES)
  get_target_property(incs ${lib} INCLUDE_DIRECTORIES)
  get_target_property(links ${lib} LINK_LIBRARIES)
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/runtime/include PRIVATE ${incs})
  if(links)
    target_link_libraries(${name} PUBLIC ${links})
  endif()
  target_compile_options(${name} PRIVATE ${PSX_FUZZ_LIBFUZZER_FLAGS})
  psx_warnings(${name})
endfunction()

# Links the whole runtime as one group, with lib replaced by its variant.
function(psx_fuzz_link target lib variant)
  get_property(libs GLOBAL PROPERTY PSX_LIBS)
  get_property(absent GLOBAL PROPERTY PSX_ABSENT)
  list(TRANSFORM libs REPLACE "^${lib}$" ${variant})
  foreach(stem ${absent})
    list(APPEND libs psx_absent_${stem})
  endforeach()
  string(REPLACE ";" "," libs_csv "${libs}")
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,${libs_csv}>" Threads::Threads)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/runtime/include ${CMAKE_SOURCE_DIR}/tests
                                               ${CMAKE_CURRENT_SOURCE_DIR})
  psx_warnings(${target})
endfunction()

function(psx_add_fuzz_target name)
  cmake_parse_arguments(ARG "" "LIB" "SOURCES;CORPUS;LIBS;INCLUDES" ${ARGN})
  set(corpus "")
  foreach(dir ${ARG_CORPUS})
    get_filename_component(abs ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND corpus ${abs})
  endforeach()

  set(replay ${name}_replay)
  add_executable(${replay} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/fuzz_replay.cpp)
  psx_fuzz_link(${replay} ${ARG_LIB} ${ARG_LIB})
  target_link_libraries(${replay} PRIVATE ${ARG_LIBS})
  target_include_directories(${replay} PRIVATE ${ARG_INCLUDES})
  add_test(NAME fuzz_replay_${name} COMMAND ${replay} ${corpus})
  # Leaks are not what the replay looks for, and some neighbours keep process-wide state.
  set_tests_properties(fuzz_replay_${name} PROPERTIES
                       ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(fuzzer ${name}_fuzzer)
    add_executable(${fuzzer} ${ARG_SOURCES})
    psx_fuzz_variant(${ARG_LIB} fuzz)
    target_compile_options(${fuzzer} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
    target_link_options(${fuzzer} PRIVATE -fsanitize=fuzzer,address,undefined)
    psx_fuzz_link(${fuzzer} ${ARG_LIB} ${ARG_LIB}_fuzz)
    target_link_libraries(${fuzzer} PRIVATE ${ARG_LIBS})
    target_include_directories(${fuzzer} PRIVATE ${ARG_INCLUDES})
    string(REPLACE ";" " " corpus_line "${corpus}")
    file(APPEND ${CMAKE_BINARY_DIR}/fuzz_targets.txt "${CMAKE_CURRENT_BINARY_DIR}/${fuzzer} ${corpus_line}\n")
  endif()
endfunction()
