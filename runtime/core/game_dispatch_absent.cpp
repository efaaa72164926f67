// Stand-in for the game dispatch unit when no game image is generated into the program: no game
// text, no game function, no code a text image must hold, and the code-generation hash of a build
// without generated game code.
#include "core/dispatch.h"

extern "C" {
int psx_game_address_in_text(u32) { return 0; }
int psx_game_is_function_entry(u32) { return 0; }
int psx_game_text_native_ok(u32) { return 0; }
int psx_game_text_native_ok_full(u32) { return 0; }
int psx_dispatch_game_compiled(CPUState *, u32) { return 0; }
u32 psx_game_codegen_hash(void) { return PSX_NO_GAME_CODEGEN_HASH; }
int psx_game_text_image_matches(u32, const u8 *, u32, u32 *) { return 1; }
}
