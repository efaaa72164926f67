// Finds whole emoji sequences in UTF-8 text: keycaps, region flags, emoji with their variation
// selector, skin tone and tag run, and chains of those joined by zero-width joiners. The decoder
// is lenient on purpose: this only decides what to draw as a picture, never what text means.
#include <algorithm>
#include <iterator>

#include "launcher_services.h"

namespace {
// Both bounds are inclusive. Tables of these must stay ascending and free of overlaps within
// themselves, because in() searches them by bisection.
struct Range {
    uint32_t lo, hi;
};

// Shown as emoji by default.
constexpr Range kPresentation[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Shown as text unless U+FE0F follows.
constexpr Range kTextDefault[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C}, {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA}, {0x2328, 0x2328},   {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA}, {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC}, {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D}, {0x2620, 0x2620},   {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F}, {0x2638, 0x263A},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663}, {0x2665, 0x2666},   {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2697}, {0x2699, 0x2699},   {0x269B, 0x269C},
    {0x26A0, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CF}, {0x26D1, 0x26D1},   {0x26D3, 0x26D3},
    {0x26E9, 0x26F1},   {0x26F4, 0x26F4},   {0x26F7, 0x26F9}, {0x2702, 0x2704},   {0x2708, 0x2709},
    {0x270C, 0x270D},   {0x270F, 0x270F},   {0x2712, 0x2712}, {0x2714, 0x2714},   {0x2716, 0x2716},
    {0x271D, 0x271D},   {0x2721, 0x2721},   {0x2733, 0x2734}, {0x2744, 0x2744},   {0x2747, 0x2747},
    {0x2763, 0x2764},   {0x27A1, 0x27A1},   {0x2934, 0x2935}, {0x2B05, 0x2B07},   {0x3030, 0x3030},
    {0x303D, 0x303D},   {0x3297, 0x3297},   {0x3299, 0x3299}, {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F},
    {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
};

constexpr uint32_t kVs16 = 0xFE0F, kKeycap = 0x20E3, kZwj = 0x200D, kCancelTag = 0xE007F;

// upper_bound finds the first range starting after c, so only the range before it can hold c. For
// 0x23F1 in kPresentation that is 0x23F0-0x23F0, whose upper bound is too low, so the answer is
// false.
template <size_t N> bool in(const Range (&set)[N], uint32_t c) {
    if (c < set[0].lo || c > set[N - 1].hi) return false;
    const Range *r = std::upper_bound(std::begin(set), std::end(set), c,
                                      [](uint32_t v, const Range &e) { return v < e.lo; });
    return r != std::begin(set) && c <= (r - 1)->hi;
}

bool keycap_base(uint32_t c) { return c == '#' || c == '*' || (c >= '0' && c <= '9'); }
bool regional(uint32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool skin_tone(uint32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
// Ends one short of kCancelTag, so a run of tags stops in front of its terminator and element()
// can check for it separately.
bool tag(uint32_t c) { return c >= 0xE0020 && c <= 0xE007E; }

// A cursor over the text that peeks one code point ahead.
struct Cursor {
    // Borrowed text, not owned. pos must never pass length, since peek() subtracts them as
    // unsigned values.
    const uint8_t *text;
    size_t length, pos;
    // Doesn't move the cursor. At the end of the text it returns 0 and sets *bytes to 0.
    uint32_t peek(size_t *bytes) const {
        uint32_t c = 0;
        *bytes = utf8_decode(text + pos, length - pos, &c);
        return c;
    }
    // Steps over the next code point only when it equals want; otherwise the cursor stays put, so
    // callers can ignore the result for optional parts.
    bool take(uint32_t want) {
        size_t n = 0;
        if (pos >= length || peek(&n) != want) return false;
        pos += n;
        return true;
    }
    bool take_if(bool (*pred)(uint32_t)) {
        size_t n = 0;
        if (pos >= length || !pred(peek(&n))) return false;
        pos += n;
        return true;
    }
};

// The length of the element at pos, 0 for none.
size_t element(const uint8_t *text, size_t length, size_t pos) {
    Cursor cur{text, length, pos};
    size_t n = 0;
    const uint32_t c = cur.peek(&n);
    cur.pos += n;
    // The selector is optional but the enclosing keycap is required, so a plain digit yields 0 and
    // stays text. "1" with both is 1 + 3 + 3 = 7 bytes.
    if (keycap_base(c)) {
        cur.take(kVs16);
        return cur.take(kKeycap) ? cur.pos - pos : 0;
    }
    // Indicators pair from the left: two make 8 bytes and a third starts the next element. One
    // without a partner still counts, as 4 bytes.
    if (regional(c)) {
        cur.take_if(regional);
        return cur.pos - pos;
    }
    // Must be tested before the text-default table, because the two overlap. 0x26CE, for example,
    // is in both and has to be accepted here without needing a selector.
    if (in(kPresentation, c)) {
        cur.take(kVs16);
        // Skin tones themselves lie inside kPresentation, so a lone one is an element, but it
        // doesn't absorb a second tone.
        if (!skin_tone(c)) cur.take_if(skin_tone);
        // Tags are read on a copy, which replaces cur only once the cancel tag is found. An
        // unterminated run is left out of the element, while the base emoji is still returned.
        Cursor tags = cur;
        if (tags.take_if(tag)) {
            while (tags.take_if(tag)) {
            }
            if (tags.take(kCancelTag)) cur = tags;
        }
        return cur.pos - pos;
    }
    if (is_emoji_text_default(c)) {
        if (!cur.take(kVs16)) return 0;
        cur.take_if(skin_tone);
        return cur.pos - pos;
    }
    return 0;
}

// Only these ASCII bytes can begin an element; the rest of plain text is passed over quickly.
bool ascii_may_start(uint8_t b) { return b == '#' || b == '*' || (b >= '0' && b <= '9'); }
} // namespace

// Overlong forms and surrogates are decoded as they stand. A malformed or truncated sequence gives
// U+FFFD and consumes one byte, so a caller with bytes left always advances; only remaining == 0
// returns 0. code_point may be null.
extern "C" size_t utf8_decode(const uint8_t *p, size_t remaining, uint32_t *code_point) {
    uint32_t c = 0;
    size_t n = 0;
    // Each use is preceded by a check of remaining, and && stops there, so no byte past the end is
    // read.
    auto cont = [p](size_t i) { return (p[i] & 0xC0) == 0x80; };
    if (remaining == 0) {
        n = 0;
    } else if (p[0] < 0x80) {
        c = p[0];
        n = 1;
    } else if (p[0] >= 0xC0 && p[0] <= 0xDF && remaining >= 2 && cont(1)) {
        // C2 A9, for example, gives 0x02 << 6 | 0x29 = 0xA9.
        c = (p[0] & 0x1Fu) << 6 | (p[1] & 0x3Fu);
        n = 2;
    } else if (p[0] >= 0xE0 && p[0] <= 0xEF && remaining >= 3 && cont(1) && cont(2)) {
        c = (p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
        n = 3;
    } else if (p[0] >= 0xF0 && p[0] <= 0xF7 && remaining >= 4 && cont(1) && cont(2) && cont(3)) {
        c = (p[0] & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
        n = 4;
    } else {
        c = 0xFFFD;
        n = 1;
    }
    if (code_point) *code_point = c;
    return n;
}

// Reports table membership only: it also returns 1 for code points such as 0x26CE that element()
// has already accepted as emoji by default.
extern "C" int is_emoji_text_default(uint32_t code_point) { return in(kTextDefault, code_point) ? 1 : 0; }

// Finds the first sequence at or after start. The offset reported counts from text, not from
// start, so a caller resumes at their sum. When nothing is found it returns 0 and leaves both
// outputs untouched.
extern "C" int morvek_emoji_scan(const uint8_t *text, size_t length, size_t start, size_t *found_start,
                                 size_t *found_length) {
    if (!text || !found_start || !found_length) return 0;
    size_t pos = start;
    while (pos < length) {
        if (text[pos] < 0x80 && !ascii_may_start(text[pos])) {
            ++pos;
            continue;
        }
        size_t end = pos + element(text, length, pos);
        if (end == pos) {
            // Steps over the whole code point, not one byte, so the next attempt doesn't begin
            // inside a valid character.
            pos += utf8_decode(text + pos, length - pos, nullptr);
            continue;
        }
        // Both encodings of the joiner decode to it: E2 80 8D and the four-byte F0 82 80 8D.
        for (;;) {
            uint32_t c = 0;
            const size_t j = utf8_decode(text + end, length - end, &c);
            if (j == 0 || c != kZwj) break;
            // end + j may equal length; the cursor then peeks 0, which begins no element.
            const size_t next = element(text, length, end + j);
            // end hasn't moved yet, so a joiner with no element after it stays outside the
            // sequence. U+1F468, joiner, U+1F4BB is taken whole, as 4 + 3 + 4 = 11 bytes.
            if (next == 0) break;
            end += j + next;
        }
        *found_start = pos;
        *found_length = end - pos;
        return 1;
    }
    return 0;
}
