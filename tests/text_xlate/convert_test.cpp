// The character conversion: the full-width codes of letters and digits against Python's own
// Shift-JIS codec, the punctuation rows by hand, and the UTF-8 decode and fold that comes first.
#include "xlate_test_support.h"

namespace {

using namespace xlt;

// Adding 0xFEE0 turns ASCII into its full-width form: '0' is 0x30, which becomes U+FF10, and
// Shift-JIS encodes that as 824f. Both sides are built as one line of text, so a single comparison
// covers all 62 characters and a failure shows both lists.
TEST(Convert, LettersAndDigitsAreTheirShiftJisFullWidthForms) {
    std::string chars;
    for (char c = '0'; c <= '9'; ++c)
        chars += c;
    for (char c = 'A'; c <= 'Z'; ++c)
        chars += c;
    for (char c = 'a'; c <= 'z'; ++c)
        chars += c;
    // each character's full-width form (U+FF10 and on), encoded by Python, as four hex digits
    const PyResult r =
        python("import sys\n"
               "print(' '.join(chr(ord(c) + 0xFEE0).encode('shift_jis').hex() for c in sys.argv[1]))\n",
               {chars});
    // Stops here when Python fails, so that its error text is reported and not a mismatch against
    // empty output.
    ASSERT_EQ(r.code, 0) << r.err;
    std::string want;
    for (const char c : chars) {
        char code[8];
        std::snprintf(code, sizeof code, "%04x ", fw_sjis_for_ascii(static_cast<u8>(c)));
        want += code;
    }
    // The loop leaves a space after the last code, where Python's print ends the line with a
    // newline.
    want.back() = '\n';
    EXPECT_EQ(r.out, want);
}

// The last row, 0x10041, has 'A' (0x41) in its low 16 bits: a conversion that cut the code point
// to 16 bits would return the letter's code instead of the space.
TEST(Convert, PunctuationAndEverythingElse) {
    const struct {
        u32 c;
        u16 code;
    } rows[] = {
        {'!', 0x8149},
        {'"', 0x8168},
        {'$', 0x8190},
        {'%', 0x8193},
        {'&', 0x8195},
        {'\'', 0x8166},
        {'(', 0x8169},
        {')', 0x816A},
        {'*', 0x8196},
        {'+', 0x817B},
        {',', 0x8143},
        {'-', 0x817C},
        {'.', 0x8144},
        {'/', 0x815E},
        {':', 0x8146},
        {';', 0x8147},
        {'<', 0x8183},
        {'=', 0x8181},
        {'>', 0x8184},
        {'?', 0x8148},
        {'@', 0x8197},
        {'[', 0x816D},
        {']', 0x816E},
        {'_', 0x8151},
        // no full-width code of their own: the full-width space
        {' ', 0x8140},
        {'#', 0x8140},
        {'\\', 0x8140},
        {'^', 0x8140},
        {'`', 0x8140},
        {'{', 0x8140},
        {'|', 0x8140},
        {'}', 0x8140},
        {'~', 0x8140},
        {0x00, 0x8140},
        {0x0A, 0x8140},
        {0x1F, 0x8140},
        {0x7F, 0x8140},
        {0xE9, 0x8140},
        {0x10041, 0x8140},
    };
    for (const auto &r : rows)
        EXPECT_EQ(fw_sjis_for_ascii(r.c), r.code) << "character " << r.c;
}

// Folding takes 0xFEE0 off the full-width block: EF BC A1 decodes to U+FF21, which becomes 0x41,
// 'A'. Malformed input gives one space for each byte, so a cut sequence never swallows what
// follows it. In the last row C1 supplies 1 << 6 and the low six bits of 41 supply 1, together
// 0x41.
TEST(Convert, Utf8DecodeAndFold) {
    const struct {
        const char *what, *utf8;
        std::vector<u32> points;
    } rows[] = {
        {"ASCII and a line break", "a\n", {'a', 0x0A}},
        {"full-width A", "\xEF\xBC\xA1", {'A'}},
        {"full-width tilde, last of the block", "\xEF\xBD\x9E", {'~'}},
        {"past the full-width block", "\xEF\xBD\x9F", {' '}},
        {"ideographic space", "\xE3\x80\x80", {' '}},
        {"hiragana a", "\xE3\x81\x82", {' '}},
        {"two-byte e acute", "\xC3\xA9", {' '}},
        {"DEL", "\x7F", {' '}},
        {"four-byte lead: one space a byte", "\xF0\x9F\x98\x80", {' ', ' ', ' ', ' '}},
        {"cut three-byte sequence", "\xE3\x80", {' ', ' '}},
        {"cut two-byte sequence", "\xC3", {' '}},
        {"stray continuation byte",
         "\x80"
         "B",
         {' ', 'B'}},
        {"continuation bytes are not checked", "\xC1\x41", {0x41}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        // The view's length comes from the terminating null, so a row cannot contain a zero byte.
        const std::string_view s(r.utf8);
        std::vector<u32> got;
        // next_folded moves i past the bytes it used, hence no increment here; for "a\n" i goes 0,
        // 1, 2.
        for (size_t i = 0; i < s.size();)
            got.push_back(d::next_folded(s, i));
        EXPECT_EQ(got, r.points);
    }
}

} // namespace
