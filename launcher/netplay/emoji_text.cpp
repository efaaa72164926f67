// Colour emoji in Dear ImGui text: each distinct sequence is rendered once into a sprite that the
// font atlas turns into a private-use glyph, and the text carries that code point instead.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

#include "launcher_services.h"
#include "netplay_pages.h"
#include "utf8.h"
#include "widgets.h"

namespace {

// Start of the Unicode private-use area. A sprite's code point is this base plus its index, so
// index 5 becomes U+E005, and emoji_restore subtracts the base to find the sprite again. Sprites
// must therefore keep their positions.
constexpr uint32_t kSpriteBase = 0xE000;

// Every sequence ever met, also those whose rendering failed, to its sprite index.
std::unordered_map<std::string, int> &lookup() {
    static std::unordered_map<std::string, int> map;
    return map;
}

// The sprite code point for one sequence, rendering it the first time; 0 when it stays text.
uint32_t sprite_for(const char *seq, size_t len) {
    std::string key(seq, len);
    auto it = lookup().find(key);
    // A failed rendering is found here too and gives 0, so it is not attempted again on every
    // frame.
    if (it != lookup().end()) {
        const EmojiSprite &s = g_emoji_sprites[static_cast<size_t>(it->second)];
        return s.ready ? s.codepoint : 0;
    }
    // Once a limit is reached, new sequences stay text and are not recorded. The byte total is
    // tested before rendering, so the last sprite admitted may carry it past the cap.
    if (g_emoji_sprites.size() >= static_cast<size_t>(kEmojiSpriteMax) ||
        g_emoji_sprite_bytes > kEmojiSpriteBytesCap)
        return 0;
    const int index = static_cast<int>(g_emoji_sprites.size());
    EmojiSprite &s = g_emoji_sprites.emplace_back();
    s.utf8 = key;
    s.codepoint = static_cast<ImWchar>(kSpriteBase + static_cast<uint32_t>(index));
    MorvekEmojiImage img{};
    if (morvek_emoji_render(seq, len, g_emoji_px, &img) && img.pixels && img.width > 0 && img.height > 0) {
        const size_t bytes = static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 4;
        s.width = img.width;
        s.height = img.height;
        s.rgba.assign(img.pixels, img.pixels + bytes);
        s.ready = true;
        g_emoji_sprite_bytes += bytes;
        g_emoji_atlas_dirty = true;
    }
    // The pixels were copied into the sprite above, so the image can be released, also after a
    // failed rendering.
    morvek_emoji_free(&img);
    lookup().emplace(std::move(key), index);
    return s.ready ? s.codepoint : 0;
}

// Appends bytes while they leave room for the terminator; false when they did not all fit.
bool append(char *out, size_t size, size_t &n, const char *bytes, size_t len) {
    const size_t room = size - 1 - n;
    const size_t take = len < room ? len : room;
    std::memcpy(out + n, bytes, take);
    n += take;
    return take == len;
}

} // namespace

// Copies plain text through and swaps each sequence for its three-byte glyph when a sprite is
// ready. With "A", a four-byte emoji and "B", six bytes become five. Without a usable g_emoji_px,
// or when sprite_for gives 0, the original bytes stay.
void emoji_display(const char *text, char *out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!text) return;
    const size_t len = std::strlen(text);
    const auto *bytes = reinterpret_cast<const uint8_t *>(text);
    size_t n = 0, p = 0;
    while (p < len && n + 1 < size) {
        size_t at = 0, seq_len = 0;
        // An empty or backward match would keep p from advancing, so it is treated like no match
        // and the rest is copied as it is.
        if (!morvek_emoji_scan(bytes, len, p, &at, &seq_len) || seq_len == 0 || at < p) {
            append(out, size, n, text + p, len - p);
            break;
        }
        if (!append(out, size, n, text + p, at - p)) break;
        const uint32_t cp = g_emoji_px > 0 ? sprite_for(text + at, seq_len) : 0;
        if (cp) {
            char enc[4];
            const size_t k = utf8_encode(cp, enc);
            if (n + k + 1 > size) break; // the glyph would be cut: end before it
            append(out, size, n, enc, k);
        } else if (!append(out, size, n, text + at, seq_len)) {
            break;
        }
        p = at + seq_len;
    }
    out[n] = '\0';
}

// Reverses emoji_display, so that text sent to others holds real emoji instead of code points that
// mean something in this process alone.
void emoji_restore(const char *text, char *out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!text) return;
    const size_t len = std::strlen(text);
    size_t n = 0;
    for (size_t p = 0; p < len;) {
        const auto lead = static_cast<uint8_t>(text[p]);
        size_t k = lead >= 0xF0 && lead < 0xF8 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        // A character cut off at the end is copied byte by byte, which keeps the reads below
        // within the text.
        if (k > len - p) k = 1;
        const char *piece = text + p;
        size_t piece_len = k;
        if (k == 3) {
            const uint32_t cp = (lead & 0x0Fu) << 12 | (static_cast<uint8_t>(text[p + 1]) & 0x3Fu) << 6 |
                                (static_cast<uint8_t>(text[p + 2]) & 0x3Fu);
            // The bytes EE 80 82 decode to 0xE002, which is sprite 2. Private-use characters past
            // the last sprite are not ours and stay unchanged.
            if (cp >= kSpriteBase && cp - kSpriteBase < g_emoji_sprites.size()) {
                const std::string &seq = g_emoji_sprites[cp - kSpriteBase].utf8;
                piece = seq.data();
                piece_len = seq.size();
            }
        }
        if (n + piece_len + 1 > size) break; // never a part of a character
        std::memcpy(out + n, piece, piece_len);
        n += piece_len;
        p += k;
    }
    out[n] = '\0';
}

void np_clean_peer_text(const char *text, char *out, size_t size) {
    if (!out || size == 0) return;
    size_t n = 0;
    for (const char *p = text ? text : ""; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) {
            // One control byte grows into the three bytes of U+FFFD, so the result can be longer
            // than the input; the fourth byte is for the terminator.
            if (n + 4 > size) break;
            std::memcpy(out + n, "\xEF\xBF\xBD", 3);
            n += 3;
            continue;
        }
        const size_t k = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (n + k + 1 > size) break;
        size_t i = 0;
        for (; i < k && p[i]; ++i)
            out[n + i] = p[i];
        n += i;
        // The loop adds one more, so p is left on the last byte copied. Stopping at the terminator
        // keeps a cut-off character from carrying it past the end.
        p += i - 1;
        if (i < k) break;
    }
    out[n] = '\0';
}

void emoji_reset_for_test() {
    g_emoji_sprites.clear();
    // The map holds indexes into the sprite list, so the two must be emptied together.
    lookup().clear();
    g_emoji_sprite_bytes = 0;
    g_emoji_atlas_dirty = false;
}

int emoji_input_callback(ImGuiInputTextCallbackData *data) {
    if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit || !data->Buf) return 0;
    char typed[1024], shown[1024];
    // Existing glyphs are turned back first, so a modifier typed after an emoji is scanned
    // together with it and can form one sequence.
    emoji_restore(data->Buf, typed, sizeof typed);
    emoji_display(typed, shown, sizeof shown);
    const size_t len = std::strlen(shown);
    // Leaves the buffer alone when nothing changes or the converted text would not fit.
    if (std::strcmp(shown, data->Buf) == 0 || len >= static_cast<size_t>(data->BufSize)) return 0;
    // The cursor keeps its place: the text before it converted the same way.
    size_t cursor = data->CursorPos > 0 ? static_cast<size_t>(data->CursorPos) : 0;
    cursor = std::min({cursor, static_cast<size_t>(data->BufTextLen), size_t{1023}});
    char prefix[1024], prefix_typed[1024], prefix_shown[1024];
    std::memcpy(prefix, data->Buf, cursor);
    prefix[cursor] = '\0';
    emoji_restore(prefix, prefix_typed, sizeof prefix_typed);
    emoji_display(prefix_typed, prefix_shown, sizeof prefix_shown);
    const int at = static_cast<int>(std::strlen(prefix_shown));
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, shown);
    // Set last, because deleting and inserting move the cursor. With "a" and a four-byte emoji
    // before it, the cursor goes from 5 to 4.
    data->CursorPos = data->SelectionStart = data->SelectionEnd = at;
    return 0;
}
