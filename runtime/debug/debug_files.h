/* Files the debug commands write under a name the request gives, inside the folder "debug" of the
 * writable-state directory (debug_server_set_state_dir). */
#ifndef PSX_DEBUG_FILES_H
#define PSX_DEBUG_FILES_H

#include <string>

enum class DebugFileResult {
    written,
    refused,      /* empty, absolute, "..", over 511 bytes, or a symlink on the way */
    open_failed,  /* the folder could not be made */
    write_failed, /* the durable write failed: the old file is left */
};

/* content written over state_dir/debug/rel, folders made on demand. Emulation thread. */
DebugFileResult debug_file_write(const char *rel, const std::string &content);

#endif
