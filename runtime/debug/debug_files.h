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
/* The same where only the folder "debug" itself is made: a folder rel names must exist already
 * (open_failed otherwise, nothing made), as a file opened in place would need. */
DebugFileResult debug_file_write_in_place(const char *rel, const std::string &content);
/* Whether debug_file_write_in_place would take rel, checked before work is done for it:
 * written when it would, else the refusal it would answer. Nothing is written. */
DebugFileResult debug_file_check_in_place(const char *rel);
/* state_dir/debug/rel for a folder rel names (made with those on the way when make is set);
 * refused on the same rules as a file. */
DebugFileResult debug_folder_path(const char *rel, bool make, std::string &out);

#endif
