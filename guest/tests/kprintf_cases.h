/* The printf cases of kprintf.c, shared with the host test that checks the TTY text: a format
 * with one int argument each (the last one a string), every conversion and flag the kernel's
 * formatter knows. */
#define KPRINTF_INT_CASES(X)                                                                          \
    X("[%d]", -123) X("[%5d]", 42) X("[%-5d]", 42) X("[%05d]", -42) X("[%u]", 4000000000u)           \
    X("[%x]", 0xBEEF) X("[%X]", 0xBEEF) X("[%08x]", 0x1234) X("[%c]", 'Z') X("[%ld]", 99999L)         \
    X("[%d%%]", 50) X("[%3c]", 'q') X("[%-4x]", 0xA)
#define KPRINTF_STR_FORMAT "[%s|%-6s|%3s]\n"
#define KPRINTF_STR_ARGS "kernel", "tty", "printf"
