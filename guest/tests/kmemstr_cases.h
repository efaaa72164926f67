/* The kernel's memory and string functions against the console's own rules, as the hardware
 * reference gives them for A(0Dh), A(15h)..A(2Eh): refused lengths above 7FFFFFFFh, refused null
 * pointers and what each then answers, memset's zero for a zero length, strcmp's sign-extended
 * bytes, strncat's clipping. The expected values are worked out by hand from those rules, not
 * taken from any C library.
 *
 * Every case starts from B, a 16-byte buffer holding "ABCDEFGH" and zeros, with S the source
 * "xyz"; it gives the answer of its expression and B afterwards (the bytes of the text, zeros
 * past it). The includer defines K(name) (the function called), N (a null pointer), E (a char *
 * variable), P(x) (a pointer answer as one word: RB(offset) into B, RS(offset) into S, 0 for
 * null) and V(x) (a number answer as one word). Shared by the guest program kmemstr, which calls
 * through the A0h table, and the host test of the kernel's own sources. */
#ifndef PSX_GUEST_KMEMSTR_CASES_H
#define PSX_GUEST_KMEMSTR_CASES_H

#define RB(off) (0x100u + (off))
#define RS(off) (0x200u + (off))
#define B_START "ABCDEFGH"
#define NEG(v) ((uint32_t)(v)) /* a negative answer as its 32-bit word */

#define KMEMSTR_CASES(X)                                                                              \
    /* memcpy: always answers dst; refuses a null dst and lengths above 7FFFFFFFh */                 \
    X(P(K(memcpy)(B, S, 3)), RB(0), "xyzDEFGH")                                                      \
    X(P(K(memcpy)(B, S, 0xFFFFFFFFu)), RB(0), B_START)                                               \
    X(P(K(memcpy)(B, S, 0x80000000u)), RB(0), B_START)                                               \
    X(P(K(memcpy)(N, S, 3)), 0, B_START)                                                             \
    /* memset: dst, or 0 for a zero or refused length */                                             \
    X(P(K(memset)(B, 'z', 2)), RB(0), "zzCDEFGH")                                                    \
    X(P(K(memset)(B, 'z', 0)), 0, B_START)                                                           \
    X(P(K(memset)(B, 'z', 0xFFFFFFFFu)), 0, B_START)                                                 \
    X(P(K(memset)(N, 'z', 2)), 0, B_START)                                                           \
    /* memmove: refuses as memcpy does */                                                            \
    X(P(K(memmove)(B, S, 0xFFFFFFFFu)), RB(0), B_START)                                              \
    /* memchr: 0 when not found, for a null src and for lengths above 7FFFFFFFh */                   \
    X(P(K(memchr)(B, 'C', 8)), RB(2), B_START)                                                       \
    X(P(K(memchr)(B, 'C', 2)), 0, B_START)                                                           \
    X(P(K(memchr)(B, 'C', 0xFFFFFFFFu)), 0, B_START)                                                 \
    X(P(K(memchr)(N, 'C', 8)), 0, B_START)                                                           \
    /* memcmp and bcmp: 0 when either pointer is null */                                             \
    X(V(K(memcmp)(B, "ABCD", 4)), 0, B_START)                                                        \
    X(V(K(memcmp)(N, B, 4)), 0, B_START)                                                             \
    X(V(K(memcmp)(B, N, 4)), 0, B_START)                                                             \
    X(V(K(bcmp)(N, B, 4)), 0, B_START)                                                               \
    X(V(K(bcmp)(B, N, 4)), 0, B_START)                                                               \
    /* bcopy(src, dst): memcpy with the two exchanged, answering src */                              \
    X(P(K(bcopy)(S, B, 3)), RS(0), "xyzDEFGH")                                                       \
    X(P(K(bcopy)(N, B, 3)), 0, B_START)                                                              \
    X(P(K(bcopy)(S, B, 0xFFFFFFFFu)), RS(0), B_START)                                                \
    /* bzero: memset with zeros */                                                                   \
    X(P(K(bzero)(B, 3)), RB(0), "\0\0\0DEFGH")                                                       \
    X(P(K(bzero)(B, 0xFFFFFFFFu)), 0, B_START)                                                       \
    /* strcat: dst; 0 and nothing done for a null pointer */                                         \
    X(P(K(strcat)(B, S)), RB(0), "ABCDEFGHxyz")                                                      \
    X(P(K(strcat)(N, S)), 0, B_START)                                                                \
    X(P(K(strcat)(B, N)), 0, B_START)                                                                \
    /* strncat: at most max(0, maxlen) characters of src (maxlen signed), no padding */              \
    X(P(K(strncat)(B, S, 2)), RB(0), "ABCDEFGHxy")                                                   \
    X(P(K(strncat)(B, S, 3)), RB(0), "ABCDEFGHxyz")                                                  \
    X(P(K(strncat)(B, S, 9)), RB(0), "ABCDEFGHxyz")                                                  \
    X(P(K(strncat)(B, S, 0)), RB(0), B_START)                                                        \
    X(P(K(strncat)(B, S, 0xFFFFFFFFu)), RB(0), B_START)                                              \
    X(P(K(strncat)(N, S, 2)), 0, B_START)                                                            \
    X(P(K(strncat)(B, N, 2)), 0, B_START)                                                            \
    /* strcmp: the first differing bytes, each sign-extended, subtracted; for null pointers 0 when \
     * both are, -1 when only str1 is, +1 when only str2 is */                                       \
    X(V(K(strcmp)("\x80", "a")), NEG(-225), B_START)                                                 \
    X(V(K(strcmp)("a", "\x80")), 225u, B_START)                                                      \
    X(V(K(strcmp)("\xFF", "\x01")), NEG(-2), B_START)                                                \
    X(V(K(strcmp)("abc", "abd")), NEG(-1), B_START)                                                  \
    X(V(K(strcmp)("abc", "ab")), 99u, B_START)                                                       \
    X(V(K(strcmp)(B, "ABCDEFGH")), 0, B_START)                                                       \
    X(V(K(strcmp)(N, N)), 0, B_START)                                                                \
    X(V(K(strcmp)(N, "a")), NEG(-1), B_START)                                                        \
    X(V(K(strcmp)("a", N)), 1u, B_START)                                                             \
    /* strncmp: as strcmp over at most maxlen characters */                                          \
    X(V(K(strncmp)("ab\x80", "abc", 3)), NEG(-227), B_START)                                         \
    X(V(K(strncmp)("abX", "abY", 2)), 0, B_START)                                                    \
    X(V(K(strncmp)("ab", "abc", 5)), NEG(-99), B_START)                                              \
    X(V(K(strncmp)(N, "a", 1)), NEG(-1), B_START)                                                    \
    X(V(K(strncmp)("a", N, 1)), 1u, B_START)                                                         \
    X(V(K(strncmp)(N, N, 1)), 0, B_START)                                                            \
    /* strcpy and strncpy: dst, or 0 and nothing copied for a null pointer; strncpy pads with      \
     * zeros up to maxlen and adds none when src is as long */                                       \
    X(P(K(strcpy)(B, S)), RB(0), "xyz\0EFGH")                                                        \
    X(P(K(strcpy)(N, S)), 0, B_START)                                                                \
    X(P(K(strcpy)(B, N)), 0, B_START)                                                                \
    X(P(K(strncpy)(B, S, 2)), RB(0), "xyCDEFGH")                                                     \
    X(P(K(strncpy)(B, S, 5)), RB(0), "xyz\0\0FGH")                                                   \
    X(P(K(strncpy)(N, S, 2)), 0, B_START)                                                            \
    X(P(K(strncpy)(B, N, 2)), 0, B_START)                                                            \
    /* strlen, strchr, strrchr: 0 for a null src; char 0 finds the string's end */                   \
    X(V(K(strlen)(B)), 8u, B_START)                                                                  \
    X(V(K(strlen)(N)), 0, B_START)                                                                   \
    X(P(K(strchr)(B, 'D')), RB(3), B_START)                                                          \
    X(P(K(strchr)(B, 0)), RB(8), B_START)                                                            \
    X(P(K(strchr)(B, 'z')), 0, B_START)                                                              \
    X(P(K(strchr)(N, 'A')), 0, B_START)                                                              \
    X(P(K(strrchr)(B, 0)), RB(8), B_START)                                                           \
    X(P(K(strrchr)(N, 'A')), 0, B_START)                                                             \
    /* strtol: a null src answers 0 and leaves [src_end] as it was */                                \
    X((E = B + 5, V(K(strtol)(N, &E, 10)) | (E == B + 5 ? 0u : 0x80000000u)), 0, B_START)

#endif
