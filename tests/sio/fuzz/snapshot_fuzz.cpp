// Fuzz target: the serial port's snapshot reader. Validation and restore must agree; a restored
// state must survive guest traffic (bytes, time, select edges) without reaching outside its
// tables, and whatever it becomes must snapshot and restore to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sio.h"

namespace {

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "sio_snapshot fuzz: %s\n", what);
    std::abort();
}

std::vector<u8> take() {
    std::vector<u8> s(sio_snapshot_bytes());
    sio_snapshot_write(s.data());
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    sio_init();
    sio_connect_pad(0);
    // The first four lengths the reader accepts, each tried on the input's prefix.
    static const u32 kLengths[] = {549, 547, 545, 537};
    bool any = false;
    for (u32 n : kLengths) {
        const u32 len = size >= n ? n : u32(size);
        const int valid = sio_snapshot_validate(data, len);
        const int read = sio_snapshot_read(data, len);
        if (valid != read) broken("validate and read disagree");
        any |= read != 0;
        if (read) break;
    }
    if (!any) return 0;
    // Guest traffic from the bytes after the record.
    const size_t tail = size > 549 ? 549 : size;
    for (size_t i = tail; i < size && i < tail + 64; ++i) {
        const u8 b = data[i];
        if ((b & 0xC0) == 0xC0)
            sio_write(0x1F80104A, u32(b & 0x3F) << 8 | (b & 0x13) | 0x1001);
        else
            sio_write(0x1F801040, b);
        sio_advance(1 + (b & 0x3F) * 40u);
        (void)sio_read(0x1F801040);
        (void)sio_read(0x1F801044);
    }
    const std::vector<u8> once = take();
    if (!sio_snapshot_read(once.data(), u32(once.size()))) broken("a written snapshot was refused");
    if (take() != once) broken("a snapshot does not restore to itself");
    return 0;
}
