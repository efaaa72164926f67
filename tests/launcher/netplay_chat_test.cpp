// Emoji in text: the display form with sprite code points, the typed form back, and peer text made
// safe to draw. Sprites are rendered by the colour emoji font.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher_services.h"
#include "netplay_pages.h"
#include "widgets.h"

namespace {

// Exercises the emoji text functions through std::string wrappers and checks what they leave in
// buffers of chosen size. Display registers a sprite for each new emoji and writes a private code
// point, counting up from 0xE000, in its place; restore needs those registrations to get the typed
// bytes back, so a test must not reset between the two. The sprite list and pixel size are
// globals, which the fixture sets before each test and clears after it. The peer text test uses
// none of that state.
std::string utf8(uint32_t cp) {
    std::string s;
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // 0xE9 gives 0xC3 0xA9: the top bits, 3, go into the lead byte and the low six, 0x29, into
        // the next.
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // Sprite code points take this branch: 0xE000 becomes EE 80 80, three bytes.
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // 0x1F600 becomes F0 9F 98 80, one byte longer than its sprite code point; the size and
        // cursor figures below rest on that difference.
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return s;
}

const std::string kGrin = utf8(0x1F600);
const std::string kRocket = utf8(0x1F680);

class EmojiText : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, while TearDown still runs.
        ASSERT_TRUE(morvek_emoji_backend_available()) << "the colour emoji font is needed";
        emoji_reset_for_test();
        g_emoji_px = 16;
    }
    void TearDown() override {
        emoji_reset_for_test();
        g_emoji_px = 0;
    }
    static std::string display(const std::string &text, size_t size = 1024) {
        std::vector<char> out(size);
        emoji_display(text.c_str(), out.data(), size);
        return out.data();
    }
    static std::string restore(const std::string &text, size_t size = 1024) {
        auto out = std::make_unique<char[]>(size); // exact size: an overrun is caught under ASan
        emoji_restore(text.c_str(), out.get(), size);
        return out.get();
    }
};

TEST_F(EmojiText, DisplayAndRestoreRoundTrip) {
    struct Case {
        const char *what;
        std::string text;
        int sprites;
    } cases[] = {
        {"no emoji", "plain words, caf\xC3\xA9", 0},
        {"one", "go " + kRocket + " now", 1},
        {"one twice and another", kGrin + kGrin + "x" + kRocket, 2},
    };
    for (const Case &c : cases) {
        // Resetting before each case, not after, leaves the last case's two sprites for the checks
        // below the loop.
        emoji_reset_for_test();
        const std::string shown = display(c.text);
        // Sprites are counted per distinct emoji: the third case holds three emoji but makes two
        // sprites.
        EXPECT_EQ(static_cast<int>(g_emoji_sprites.size()), c.sprites) << c.what;
        EXPECT_EQ(shown == c.text, c.sprites == 0) << c.what;
        EXPECT_EQ(shown.find(kRocket), std::string::npos) << c.what;
        EXPECT_EQ(restore(shown), c.text) << c.what;
        EXPECT_EQ(g_emoji_atlas_dirty, c.sprites > 0) << c.what;
    }
    ASSERT_EQ(g_emoji_sprites.size(), 2u);
    // kGrin came first in the last case, so it has index 0 and reuses that sprite.
    EXPECT_EQ(display(kGrin), utf8(0xE000));
    EXPECT_TRUE(g_emoji_sprites[0].ready);
    EXPECT_EQ(g_emoji_sprites[0].rgba.size(), static_cast<size_t>(g_emoji_sprites[0].width) *
                                                  static_cast<size_t>(g_emoji_sprites[0].height) * 4);
}

TEST_F(EmojiText, BoundsAndUnknownCodesKeepTheTextWhole) {
    g_emoji_px = 0;
    EXPECT_EQ(display("a" + kGrin), "a" + kGrin); // drawing off: unchanged
    EXPECT_TRUE(g_emoji_sprites.empty());
    g_emoji_px = 16;
    // Room for "ab" and the terminator but not the glyph's bytes: the output ends before it.
    EXPECT_EQ(display("ab" + kGrin + "cd", 5), "ab");
    // Two letters, three bytes of sprite code point and the terminator fill all six bytes, so "cd"
    // is dropped.
    EXPECT_EQ(display("ab" + kGrin + "cd", 6), "ab" + utf8(0xE000));
    // A private code point beyond the sprites is copied as it is.
    const std::string unknown = "x" + utf8(0xE3FF) + "y";
    EXPECT_EQ(restore(unknown), unknown);
    // Small buffers: terminated, never a part of a character, never past the size.
    const std::string typed = "ab" + kGrin + "c";
    const std::string shown = display(typed);
    // The typed text is 2 + 4 + 1 = 7 bytes. Sizes 3, 4 and 6 give "ab", since the emoji needs 7
    // with its terminator; size 7 gives 6 bytes and size 8 gives all 7.
    for (size_t size : {1u, 2u, 3u, 4u, 6u, 7u, 8u}) {
        const std::string r = restore(shown, size);
        EXPECT_LT(r.size(), size);
        EXPECT_EQ(typed.compare(0, r.size(), r), 0) << size;
        EXPECT_TRUE(r.size() == 2 || r.size() == 6 || r.size() == 7 || r.size() < 2)
            << size << " " << r.size();
    }
    // A long typed text stops at 1023 bytes in a 1024 buffer.
    EXPECT_EQ(restore(std::string(3000, 'z')).size(), 1023u);
}

TEST_F(EmojiText, TheSpriteAfterTheLimitStaysAsItsBytes) {
    std::vector<std::string> distinct;
    auto take = [&distinct](const std::string &s) {
        size_t at = 0, len = 0;
        // A candidate counts only if the scan finds one emoji spanning the whole string; a pair
        // read as two emoji would upset the sprite count.
        if (morvek_emoji_scan(reinterpret_cast<const uint8_t *>(s.data()), s.size(), 0, &at, &len) &&
            at == 0 && len == s.size())
            distinct.push_back(s);
    };
    // These pairs yield at most 26 * 26 = 676 strings, so the single code points below must supply
    // the remainder.
    for (uint32_t a = 0; a < 26 && distinct.size() < 1025; ++a)
        for (uint32_t b = 0; b < 26 && distinct.size() < 1025; ++b)
            take(utf8(0x1F1E6 + a) + utf8(0x1F1E6 + b));
    for (uint32_t cp = 0x1F300; cp < 0x1FA00 && distinct.size() < 1025; ++cp)
        take(utf8(cp));
    // 1024 strings fill the list and one more is refused; the assertion also keeps index 1024 in
    // range.
    ASSERT_EQ(distinct.size(), 1025u);
    g_emoji_px = 8;
    for (size_t i = 0; i < 1024; ++i)
        display(distinct[i]);
    EXPECT_EQ(g_emoji_sprites.size(), 1024u);
    EXPECT_EQ(display(distinct[1024]), distinct[1024]);
    EXPECT_EQ(g_emoji_sprites.size(), 1024u);
}

TEST_F(EmojiText, TheEditCallbackShowsTypedEmojiAndKeepsTheCursor) {
    struct Case {
        std::string typed;
        int cursor, buf_size;
        std::string want;
        int want_cursor;
    } cases[] = {
        {"ab" + kGrin + "c", 7, 64, "ab" + utf8(0xE000) + "c", 6},
        {"ab" + kGrin + "c", 2, 64, "ab" + utf8(0xE000) + "c", 2},
        {"plain", 3, 64, "plain", 3}, // nothing to convert: untouched
        {"ab" + kGrin, 99, 64, "ab" + utf8(0xE000), 5},
    };
    for (const Case &c : cases) {
        std::vector<char> buf(static_cast<size_t>(c.buf_size), '\0');
        // The copy brings no terminator; the zero-filled buffer supplies it.
        std::memcpy(buf.data(), c.typed.data(), c.typed.size());
        ImGuiInputTextCallbackData d{};
        d.EventFlag = ImGuiInputTextFlags_CallbackEdit;
        d.Buf = buf.data();
        d.BufSize = c.buf_size;
        d.BufTextLen = static_cast<int>(c.typed.size());
        d.CursorPos = d.SelectionStart = d.SelectionEnd = c.cursor;
        EXPECT_EQ(emoji_input_callback(&d), 0);
        EXPECT_EQ(std::string(buf.data()), c.want) << c.typed;
        if (c.want != c.typed) {
            EXPECT_EQ(d.CursorPos, c.want_cursor) << c.typed;
        }
        // Restored, the field's text is what was typed.
        EXPECT_EQ(restore(buf.data()), c.typed);
    }
}

// Each control character becomes the three bytes of U+FFFD. "café" needs six bytes with its
// terminator, so size 5 drops the whole last letter. The second expected string is split because
// "b" would otherwise be read as part of the hex escape.
TEST(PeerText, ControlCharactersBecomeReplacementsAndCutsKeepCharacters) {
    struct Case {
        std::string in;
        size_t size;
        std::string out;
    } cases[] = {
        {"hi\x1B[2Jthere", 64, "hi\xEF\xBF\xBD[2Jthere"},
        {"a\nb\x7F", 64,
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD"},
        {"caf\xC3\xA9", 5, "caf"},
        {"%s%n", 64, "%s%n"},
    };
    for (const Case &c : cases) {
        std::vector<char> out(c.size);
        np_clean_peer_text(c.in.c_str(), out.data(), c.size);
        EXPECT_EQ(std::string(out.data()), c.out) << c.in;
    }
}

} // namespace
