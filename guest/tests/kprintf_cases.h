/* The printf cases of kprintf.c, each with the text the console's printf (A(3Fh)) prints for it,
 * worked out by hand from the hardware reference's description: the conversions c, s, d/i/D,
 * u/U, o/O, x/X/p and n; the flags '-', '+', ' ', '#' and '0' with a width after them; '*' widths
 * (negative: left-justified) and precisions; the sizes h (16 bits, sign-extended for every
 * conversion), l and L. A conversion the console does not have (floating point, binary) is
 * printed as written. Shared with the host tests that check the TTY text and the formatter
 * compiled natively.
 *
 * KPRINTF_INT_CASES: a format, its one argument and the text. */
#define KPRINTF_INT_CASES(X)                                                                          \
    X("[%d]", -123, "[-123]")                                                                        \
    X("[%5d]", 42, "[   42]")                                                                        \
    X("[%-5d]", 42, "[42   ]")                                                                       \
    X("[%05d]", -42, "[-0042]")                                                                      \
    X("[%-05d]", 42, "[42   ]")                                                                      \
    X("[%u]", 4000000000u, "[4000000000]")                                                           \
    X("[%x]", 0xBEEF, "[beef]")                                                                      \
    X("[%X]", 0xBEEF, "[BEEF]")                                                                      \
    X("[%08x]", 0x1234, "[00001234]")                                                                \
    X("[%c]", 'Z', "[Z]")                                                                            \
    X("[%ld]", 99999L, "[99999]")                                                                    \
    X("[%d%%]", 50, "[50%]")                                                                         \
    X("[%3c]", 'q', "[  q]")                                                                         \
    X("[%-4x]", 0xA, "[a   ]")                                                                       \
    X("[%#10x]", 0xBEEF, "[    0xbeef]")                                                           \
    X("[%#X]", 0xBEEF, "[0XBEEF]")                                                                   \
    X("[%#010x]", 0xBEEF, "[0x0000beef]")                                                            \
    X("[%-#8x]", 0xBEEF, "[0xbeef  ]")                                                               \
    X("[%#o]", 8, "[010]")                                                                           \
    X("[%o]", 8, "[10]")                                                                             \
    X("[%O]", 511, "[777]")                                                                          \
    X("[%+d]", 5, "[+5]")                                                                            \
    X("[%+d]", -5, "[-5]")                                                                           \
    X("[% d]", 5, "[ 5]")                                                                            \
    X("[%+5d]", 42, "[  +42]")                                                                       \
    X("[%+05d]", 42, "[+0042]")                                                                      \
    X("[%i]", -7, "[-7]")                                                                            \
    X("[%D]", -7, "[-7]")                                                                            \
    X("[%U]", 7u, "[7]")                                                                             \
    X("[%p]", 0xBEEF, "[beef]")                                                                      \
    X("[%lx]", 0xBEEFul, "[beef]")                                                                   \
    X("[%Ld]", 12, "[12]")                                                                           \
    X("[%hd]", 0x18000, "[-32768]")                                                                  \
    X("[%hu]", 0x8000, "[4294934528]")                                                               \
    X("[%hx]", 0x12345, "[2345]")                                                                    \
    X("[%hx]", 0xFFFF, "[ffffffff]")                                                                 \
    X("[%f]", 1, "[%f]")                                                                             \
    X("[%5b]", 3, "[%5b]")

/* Strings, with a width and a precision. */
#define KPRINTF_STR_FORMAT "[%s|%-6s|%3s|%.3s|%5.2s]\n"
#define KPRINTF_STR_ARGS "kernel", "tty", "printf", "kernel", "tty"
#define KPRINTF_STR_TEXT "[kernel|tty   |printf|ker|   tt]\n"

/* Widths and a precision taken from the arguments. */
#define KPRINTF_STAR_FORMAT "[%*d|%*d|%.*s]\n"
#define KPRINTF_STAR_ARGS 5, 42, -4, 7, 3, "kernel"
#define KPRINTF_STAR_TEXT "[   42|7   |ker]\n"

/* %n stores how many characters came before it, %hn as a halfword: 3 and 6 here. */
#define KPRINTF_N_FORMAT "[ab%ncd|%hn]\n"
#define KPRINTF_N_TEXT "[abcd|]\n"
#define KPRINTF_N_COUNT 3
#define KPRINTF_HN_COUNT 6
