// The kernel's portable units compiled for the host: the heap's first-fit rules, the event table
// functions, the memory and string routines and printf's formatter against the console's rules
// worked out by hand (kmemstr_cases.h, kprintf_cases.h), the rest of the C library against the
// host's own (strtol and atoi keep the standard rules, not the console's prefix rules), and the
// documented random generator.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../guest/tests/kmemstr_cases.h"
#include "../../guest/tests/kprintf_cases.h"
#include "kernel.h"

namespace {

// Four slots that the tests read directly. The size matters: the event test fills all four to
// reach the table-full answer.
struct evcb g_table[4];
std::vector<uint32_t> g_calls;

} // namespace

// The event functions find their table through this definition, so it needs external linkage and
// sits outside the unnamed namespace. The count must stay equal to the length of g_table.
extern "C" struct evcb *kern_evcbs(uint32_t *count) {
    *count = 4;
    return g_table;
}

// Records the handler instead of jumping to it: the tests pass guest addresses such as 0x80010000,
// which are not code on the host.
extern "C" void k_call_event_handler(uint32_t handler) { g_calls.push_back(handler); }

namespace {

// Shared by the heap tests, so each begins with k_init_heap. The alignment matches the 8-byte
// steps in which the offsets are expected.
alignas(8) unsigned char g_heap[1024];

// Null becomes 0xFFFF, which lies outside the 1024-byte heap, so a failed allocation cannot pass
// for an offset.
uint32_t off(const void *p) { return p ? static_cast<uint32_t>(static_cast<const unsigned char *>(p) - g_heap) : 0xFFFFu; }

TEST(KernelHeap, FirstFitAllocatesFreesReusesAndJoins) {
    k_init_heap(g_heap, sizeof g_heap);
    // The first header fills bytes 0 to 7, so a starts at 8. Its 10 bytes take 16, which puts the
    // next header at 24 and b at 32; b's 24 bytes end at 56, and c follows its header at 64.
    void *a = k_malloc(10), *b = k_malloc(24), *c = k_malloc(1);
    // headers of 8 bytes, sizes rounded up to 8
    EXPECT_EQ(off(a), 8u);
    EXPECT_EQ(off(b), 8u + 16u + 8u);
    EXPECT_EQ(off(c), 8u + 16u + 8u + 24u + 8u);
    k_free(b);
    // 20 rounds up to 24, exactly the size b left.
    EXPECT_EQ(k_malloc(20), b) << "the freed block is found again";
    k_free(a);
    k_free(b);
    // Alone, the freed blocks hold 16 and 24 bytes. Joined they hold 16 + 8 + 24 = 48, the header
    // between them included. Without joining, the 40 bytes could only come from beyond c, and the
    // address would not be a.
    EXPECT_EQ(k_malloc(40), a) << "two free neighbours joined";
    EXPECT_EQ(k_malloc(2000), nullptr);
    k_free(g_heap + 3); // not a block: ignored
    k_free(nullptr);
    uint32_t *z = static_cast<uint32_t *>(k_calloc(4, 4));
    ASSERT_NE(z, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(z[i], 0u);
    // 0x40000000 * 16 is 2^34, which is 0 in 32 bits: unchecked, the request would look like one
    // for no bytes.
    EXPECT_EQ(k_calloc(0x40000000u, 16), nullptr) << "a product that overflows";
    // A distinct value in each word shows that growing the block to 200 bytes carries the old
    // contents along.
    for (int i = 0; i < 4; ++i) z[i] = 0xA0u + static_cast<uint32_t>(i);
    uint32_t *r = static_cast<uint32_t *>(k_realloc(z, 200));
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r[i], 0xA0u + static_cast<uint32_t>(i));
    EXPECT_EQ(k_realloc(r, 0), nullptr);
}

TEST(KernelHeap, AnAreaTooSmallHoldsNothing) {
    // Eight bytes have room for a header and nothing behind it.
    k_init_heap(g_heap, 8);
    EXPECT_EQ(k_malloc(1), nullptr);
    k_init_heap(nullptr, 512);
    EXPECT_EQ(k_malloc(1), nullptr);
}

TEST(KernelEvents, OpenEnableTestDeliverAndClose) {
    std::memset(g_table, 0, sizeof g_table);
    g_calls.clear();
    const uint32_t a = k_open_event(0xF2000002u, 2, EV_MODE_READY, 0);
    // Same class and spec as the first event, so one delivery must reach both; the third differs
    // only in its class and must stay untouched.
    const uint32_t b = k_open_event(0xF2000002u, 2, EV_MODE_CALL, 0x80010000u);
    const uint32_t c = k_open_event(0xF3000000u, 2, EV_MODE_CALL, 0x80020000u);
    // A handle is 0xF1000000 plus the slot's index, which is why the checks below can look at
    // g_table[0] and g_table[1].
    EXPECT_EQ(a, 0xF1000000u);
    EXPECT_EQ(b, 0xF1000001u);
    EXPECT_EQ(c, 0xF1000002u);
    EXPECT_EQ(g_table[0].status, EV_DISABLED);
    k_deliver_event(0xF2000002u, 2);
    EXPECT_EQ(g_table[0].status, EV_DISABLED) << "disabled events are not delivered";
    EXPECT_TRUE(g_calls.empty());
    for (uint32_t e : {a, b, c}) EXPECT_EQ(k_enable_event(e), 1);
    k_deliver_event(0xF2000002u, 2);
    EXPECT_EQ(g_table[0].status, EV_READY);
    EXPECT_EQ(g_calls, std::vector<uint32_t>{0x80010000u}) << "only the class and spec delivered";
    EXPECT_EQ(k_wait_event(a), 1) << "ready: returns at once";
    // The successful wait used up the ready state, so a test straight after it finds nothing until
    // the next delivery.
    EXPECT_EQ(k_test_event(a), 0);
    k_deliver_event(0xF2000002u, 2);
    // Undelivering takes the ready state back before anyone has tested it.
    k_undeliver_event(0xF2000002u, 2);
    EXPECT_EQ(k_test_event(a), 0);
    k_deliver_event(0xF2000002u, 2);
    EXPECT_EQ(k_test_event(a), 1);
    EXPECT_EQ(k_disable_event(a), 1);
    // A wait on a disabled event must return 0 at once; spinning here would hang the test.
    EXPECT_EQ(k_wait_event(a), 0);
    EXPECT_EQ(k_open_event(1, 1, EV_MODE_READY, 0), 0xF1000003u);
    EXPECT_EQ(k_open_event(1, 1, EV_MODE_READY, 0), 0xFFFFFFFFu) << "table full";
    EXPECT_EQ(k_close_event(b), 1);
    // Enabling a closed event still answers 1, so only the slot's status shows that it was not
    // revived.
    EXPECT_EQ(k_enable_event(b), 1);
    EXPECT_EQ(g_table[1].status, EV_FREE) << "a closed event stays free";
    // Slot 1 is the one just closed; the other three are still open.
    EXPECT_EQ(k_free_evcb_slot(), 1);
    EXPECT_EQ(k_close_event(0xF1000099u), 1) << "an index past the table is ignored";
}

TEST(KernelLibc, StringsAndNumbersAgreeWithTheHostLibrary) {
    const char *nums[] = {"0", "  42", "-17", "+9", "0x1f", "0X7fffffff", "0777", "12abc", "  -0x10zz", "", "x"};
    // The base changes both value and stopping point: "0777" is 511 in bases 0 and 8, 777 in base
    // 10 and 1911 in base 16, while "0x1f" in base 10 stops after its 0.
    for (int base : {0, 8, 10, 16}) {
        for (const char *s : nums) {
            SCOPED_TRACE(std::string(s) + " base " + std::to_string(base));
            char *e1 = nullptr, *e2 = nullptr;
            EXPECT_EQ(k_strtol(s, &e1, base), std::strtol(s, &e2, base));
            // The end offset tells "0" from a string without digits: both give 0, but "x" must
            // leave the end at the start of the string.
            EXPECT_EQ(e1 - s, e2 - s);
        }
    }
    // The magnitude 2147483648 does not fit a positive int, so this is the edge case for the sign.
    EXPECT_EQ(k_atoi("-2147483648"), std::atoi("-2147483648"));
    const char *hay = "find the needle in the haystack";
    const char *subs[] = {"needle", "the", "hay", "stackx", "", "f"};
    for (const char *sub : subs) EXPECT_EQ(k_strstr(hay, sub), std::strstr(hay, sub)) << sub;
    // Searching for 0 must find the terminator, not return null; 'z' is absent and must give null.
    for (int c : std::initializer_list<int>{'e', 't', 'z', 0}) {
        EXPECT_EQ(k_strchr(hay, c), std::strchr(hay, c)) << c;
        EXPECT_EQ(k_strrchr(hay, c), std::strrchr(hay, c)) << c;
    }
    EXPECT_EQ(k_strspn(hay, "findthe "), std::strspn(hay, "findthe "));
    EXPECT_EQ(k_strcspn(hay, "xyz"), std::strcspn(hay, "xyz"));
    EXPECT_EQ(k_strpbrk(hay, "yk"), std::strpbrk(hay, "yk"));
    EXPECT_EQ(k_strncmp("abcd", "abce", 3), 0);
    EXPECT_LT(k_strncmp("abcd", "abce", 4), 0);
    EXPECT_GT(k_strcmp("b", "abc"), 0);
    // strtok writes terminators into its input, so each library gets its own copy. The doubled
    // comma must not yield an empty token.
    char a[32] = "one,,two;three", b[32] = "one,,two;three";
    std::vector<std::string> mine, theirs;
    for (char *t = k_strtok(a, ",;"); t; t = k_strtok(nullptr, ",;")) mine.emplace_back(t);
    for (char *t = std::strtok(b, ",;"); t; t = std::strtok(nullptr, ",;")) theirs.emplace_back(t);
    EXPECT_EQ(mine, theirs);
    char m1[16] = "0123456789", m2[16] = "0123456789";
    // The target overlaps the source from above, so a plain forward copy would read bytes it had
    // already overwritten; the right result is "0101234589". The next move overlaps the other way
    // and gives "1234534589".
    k_memmove(m1 + 2, m1, 6);
    std::memmove(m2 + 2, m2, 6);
    EXPECT_STREQ(m1, m2);
    k_memmove(m1, m1 + 3, 5);
    std::memmove(m2, m2 + 3, 5);
    EXPECT_STREQ(m1, m2);
    for (int c = 0; c < 128; ++c) EXPECT_EQ(k_toupper(c), std::toupper(c)) << c;
    EXPECT_EQ(k_todigit('7'), 7);
    EXPECT_EQ(k_todigit('z'), 35);
    EXPECT_EQ(k_todigit('#'), 9999999);
}

char g_buf[16];
const char g_src[] = "xyz";

// Host addresses differ from run to run, so a returned pointer becomes a word naming its buffer
// and offset, the form in which the case table states its answers. A pointer into neither buffer
// gives 0xFFFFFFFF.
uint32_t ptr_word(const void *p) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(p), b = reinterpret_cast<uintptr_t>(g_buf),
                    s = reinterpret_cast<uintptr_t>(g_src);
    if (a == 0) return 0;
    // The subtraction is unsigned: an address below the buffer wraps to a huge value, so one
    // comparison checks both ends.
    if (a - b < sizeof g_buf) return RB(static_cast<uint32_t>(a - b));
    if (a - s < sizeof g_src) return RS(static_cast<uint32_t>(a - s));
    return 0xFFFFFFFFu;
}

TEST(KernelLibc, MemoryAndStringFunctionsFollowTheConsole) {
    char *E = nullptr;
#define K(name) k_##name
#define N static_cast<char *>(nullptr)
#define B g_buf
#define S g_src
#define P(x) ptr_word(x)
#define V(x) static_cast<uint32_t>(x)
// Each case starts from the same buffer, so the order of cases does not matter. All 16 bytes are
// compared, zeros included, which exposes a write past the expected text. The last argument must
// be a string literal, because sizeof measures it.
#define RUN(expr, want, after)                                                                               \
    {                                                                                                        \
        SCOPED_TRACE(#expr);                                                                                 \
        std::memset(g_buf, 0, sizeof g_buf);                                                                 \
        std::memcpy(g_buf, B_START, 8);                                                                      \
        EXPECT_EQ((expr), (want));                                                                           \
        char want_buf[sizeof g_buf] = {};                                                                    \
        std::memcpy(want_buf, after, sizeof after - 1);                                                      \
        EXPECT_EQ(std::string(g_buf, sizeof g_buf), std::string(want_buf, sizeof want_buf));                 \
    }
    KMEMSTR_CASES(RUN)
#undef RUN
#undef V
#undef P
#undef S
#undef B
#undef N
#undef K
}

void append(char c, void *ctx) { static_cast<std::string *>(ctx)->push_back(c); }

// The formatter's text; its answer must be the number of characters it handed over.
std::string format(const char *fmt, ...) {
    std::string s;
    va_list ap;
    va_start(ap, fmt);
    const int n = k_vformat(append, &s, fmt, ap);
    va_end(ap);
    EXPECT_EQ(n, static_cast<int>(s.size())) << fmt;
    return s;
}

TEST(KernelFormat, PrintsWhatTheConsolePrints) {
#define CHECK_INT(f, v, text) EXPECT_EQ(format(f, v), text) << f;
    KPRINTF_INT_CASES(CHECK_INT)
#undef CHECK_INT
    EXPECT_EQ(format(KPRINTF_STR_FORMAT, KPRINTF_STR_ARGS), KPRINTF_STR_TEXT);
    EXPECT_EQ(format(KPRINTF_STAR_FORMAT, KPRINTF_STAR_ARGS), KPRINTF_STAR_TEXT);
    // The start values are ones the formatter would not store, so a missing store shows, and the
    // second halfword reveals a store that is too wide.
    int32_t count = -1;
    uint16_t half[2] = {0xFFFFu, 0xFFFFu};
    EXPECT_EQ(format(KPRINTF_N_FORMAT, &count, &half[0]), KPRINTF_N_TEXT);
    EXPECT_EQ(count, KPRINTF_N_COUNT);
    EXPECT_EQ(half[0], KPRINTF_HN_COUNT);
    EXPECT_EQ(half[1], 0xFFFFu) << "%hn stores a halfword";
}

int cmp_int(const void *x, const void *y) {
    const int a = *static_cast<const int *>(x), b = *static_cast<const int *>(y);
    // Comparing rather than subtracting keeps the result right for values whose difference would
    // overflow.
    return a < b ? -1 : a > b;
}

TEST(KernelLibc, RandFollowsItsRuleAndQsortSorts) {
    k_srand(99);
    uint32_t x = 99;
    std::vector<int> v;
    for (int i = 0; i < 200; ++i) {
        // The state wraps at 32 bits and the result is its bits 16 to 30. From 99 the first state
        // is 1873839200, which gives 28592.
        x = x * 0x41C64E6Du + 0x3039u;
        const int r = k_rand();
        ASSERT_EQ(r, static_cast<int>((x >> 16) & 0x7FFFu));
        // 200 values in 50 classes must repeat, so the sorts and searches below meet equal
        // elements.
        v.push_back(r % 50);
    }
    for (size_t n : {size_t{0}, size_t{1}, size_t{2}, size_t{7}, v.size()}) {
        std::vector<int> mine(v.begin(), v.begin() + static_cast<long>(n)), want = mine;
        k_qsort(mine.data(), n, sizeof(int), cmp_int);
        std::sort(want.begin(), want.end());
        EXPECT_EQ(mine, want) << n;
    }
    std::vector<int> s = v;
    std::sort(s.begin(), s.end());
    for (int key : {0, 25, 49, 50, -1}) {
        const void *hit = k_bsearch(&key, s.data(), s.size(), sizeof(int), cmp_int);
        const bool present = std::binary_search(s.begin(), s.end(), key);
        EXPECT_EQ(hit != nullptr, present) << key;
        if (hit) {
            // Several elements may equal the key and any of them is a valid hit, so the value is
            // compared, not the address.
            EXPECT_EQ(*static_cast<const int *>(hit), key);
        }
        // This search gets the unsorted values, so it may not rely on order.
        EXPECT_EQ(k_lsearch(&key, v.data(), v.size(), sizeof(int), cmp_int) != nullptr, present);
    }
}

} // namespace
