// The appender the loader's JSON dumps share: text stays NUL-terminated inside the buffer and
// len counts what was written.
#ifndef PSX_OVERLAY_DIAG_H
#define PSX_OVERLAY_DIAG_H

namespace ovl {

struct JsonOut {
    char *buf;
    int size;
    int len = 0;
    int room() const { return size - len; }
    void put(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
};

} // namespace ovl

#endif
