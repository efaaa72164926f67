// Stand-in for the widescreen layer's linked-list hooks until it is built: nothing is classified,
// no ordering-table rank is kept, and every list the DMA walks is left as the game built it.
#include "core/dma.h"

extern "C" {
void gpu_ws_begin_linked_list(void) {}
void gpu_ws_end_linked_list(void) {}
void gpu_ws_prepass_linked_list(u32) {}
void gpu_ws_restore_linked_list_rank(int) {}
void gpu_ws_validate_linked_list_header(u32, u32) {}
void gpu_ws_validate_linked_list_node(u32, u32) {}
void gpu_set_gp0_linked_list_node(u32, u32) {}
}
