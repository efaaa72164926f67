// The state file reader: the header check on the input as it is, then a load. An input that does
// not start with the magic is read as edits (offset, value pairs) of a blob the running machine
// wrote, so every section reader is reached without a large corpus. A load is all or nothing, so
// after any refused load the machine must save exactly as before; an accepted one is followed by
// the resync the program makes after a load.
#include <cstdlib>
#include <cstring>

#include "fuzz_machine.h"

using namespace state_fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    power_on_once();
    const u32 bios = memory_get_bios_checksum(), entry = 0x80010000u;
    char reason[256];
    boot_state_check_buffer(data, size, bios, entry, reason, sizeof reason);
    boot_state_check_buffer(data, size, bios, entry, reason, 8);

    std::vector<u8> blob(data, data + size);
    if (size < 4 || std::memcmp(data, "BXSP", 4) != 0) {
        u8 *base = nullptr;
        size_t len = 0;
        if (!boot_state_save_buffer(&g_cpu, bios, entry, &base, &len)) return 0;
        blob.assign(base, base + len);
        std::free(base);
        for (size_t i = 0; i + 4 <= size; i += 4) {
            const size_t at = (static_cast<size_t>(data[i]) << 16 | static_cast<size_t>(data[i + 1]) << 8 | data[i + 2]) %
                              blob.size();
            blob[at] = data[i + 3];
        }
    } else if (blob.size() >= 16) {
        std::memcpy(blob.data() + 8, &bios, 4);
        std::memcpy(blob.data() + 12, &entry, 4);
    }
    u8 *before = nullptr, *after = nullptr;
    size_t before_len = 0, after_len = 0;
    boot_state_save_buffer_raw(&g_cpu, bios, entry, &before, &before_len);
    if (!boot_state_load_buffer(blob.data(), blob.size(), bios, entry, &g_cpu)) {
        boot_state_save_buffer_raw(&g_cpu, bios, entry, &after, &after_len);
        if (before_len != after_len || std::memcmp(before, after, before_len) != 0) std::abort();
    } else {
        // as the program's loads go on: the devices count as synced at the restored cycle, else
        // the next save would catch them up over whatever gap the edited counter left
        psx_cycles_resync_after_restore(&g_cpu);
        interrupts_resync_after_restore();
    }
    std::free(before);
    std::free(after);
    return 0;
}
