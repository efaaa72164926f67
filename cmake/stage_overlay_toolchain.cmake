# Stages overlay_toolchain/ (see tools/overlays/CMakeLists.txt). Copies only what changed, so a
# rebuild leaves the staged files' times alone.
#   cmake -DSRC=<runtime/include> -DLIST=<headers list> -DDIGEST=<digest header> -DDEST=<folder>
#         -DCODEGEN=<generator> -DTOOL=<compile_overlays.py> -P stage_overlay_toolchain.cmake
file(STRINGS ${LIST} headers)
list(APPEND headers overlay_host.h psx_types.h)
list(REMOVE_DUPLICATES headers)
foreach(rel ${headers})
  get_filename_component(dir ${DEST}/include/${rel} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${SRC}/${rel} ${DEST}/include/${rel})
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${DIGEST} ${DEST}/include/overlay_runtime_digest.h)
file(WRITE ${DEST}/include/overlay_codegen_hash.h.new
     "/* The code-generation hash shards built with this toolchain are filed under. */\n"
     "#define PSX_OVERLAY_CODEGEN_HASH 0x1bf58ed4\n")
execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${DEST}/include/overlay_codegen_hash.h.new
                        ${DEST}/include/overlay_codegen_hash.h)
file(REMOVE ${DEST}/include/overlay_codegen_hash.h.new)
foreach(pair "${TOOL}:compile_overlays.py" "${CODEGEN}:velkaroth-game" "${CODEGEN}:velkaroth-bios")
  string(REGEX REPLACE ":[^:]*$" "" from "${pair}")
  string(REGEX REPLACE "^.*:" "" to "${pair}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E copy_if_different ${from} ${DEST}/${to})
endforeach()
file(CHMOD ${DEST}/compile_overlays.py PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
file(TOUCH ${DEST}/.staged)
