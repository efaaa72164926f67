# psx_guest_test(<test> PROGRAM <name> SOURCES <guest .c/.S files...> TESTS <host .cpp files...>
#                [INCLUDES <dirs...>] [DEFINES <definitions...>] [DEPENDS <targets...>] [PREFIX <text>])
#   An end-to-end device test: the guest program <name> is cross-compiled, generated into the game
#   psx_game_<name> and linked into the GoogleTest binary <test>, which boots it on the built-in
#   BIOS. GUEST_EXE and GUEST_ROM name the program's PS-X EXE and the BIOS image; the ways it runs
#   (generated, interpreted) are the tests' own parameters (tests/support/guest_variant.h). PREFIX
#   goes before every test's name in ctest.
function(psx_guest_test test)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "PROGRAM;PREFIX" "SOURCES;TESTS;INCLUDES;DEFINES;DEPENDS")
  if(NOT arg_PROGRAM OR NOT arg_SOURCES OR NOT arg_TESTS)
    message(FATAL_ERROR "psx_guest_test(${test}): PROGRAM, SOURCES and TESTS are required")
  endif()
  set(prog ${arg_PROGRAM})
  psx_guest_program(${prog} SOURCES ${arg_SOURCES})
  get_target_property(elf ${prog} PSX_GUEST_ELF)
  get_target_property(exe ${prog} PSX_GUEST_EXE)
  # six units: the largest of these programs (gte) has 850 KB of generated code
  psx_generate(psx_game_${prog} ELF ${elf} OUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/gen_${prog} UNITS 6 DEPENDS ${prog})

  add_executable(${test} ${arg_TESTS})
  psx_warnings(${test})
  target_include_directories(${test} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${arg_INCLUDES})
  psx_link_generated_game(${test} psx_game_${prog})
  target_link_libraries(${test} PRIVATE GTest::gtest GTest::gtest_main)
  target_compile_definitions(${test} PRIVATE GUEST_EXE="${exe}" GUEST_ROM="${PSX_BUILTIN_ROM}" ${arg_DEFINES})
  add_dependencies(${test} psx_builtin_rom_file ${prog} ${arg_DEPENDS})
  gtest_discover_tests(${test} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${arg_PREFIX}")
endfunction()
