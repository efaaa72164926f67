// The in-game menu model: sections, pages and folders derived from the items' section paths, the
// cursor and its seven input actions, value steps through the client's callbacks, the
// confirm-twice protocol, the status line, the toast and text entry. Rows are not cached: every
// query walks the item list again, which is cheap for the tens of items a menu holds.
#include <cstring>
#include <new>

#include "runtime_ui.h"
#include "runtime_ui_internal.h"
#include "runtime_ui_render.h"

namespace {

// Bounds the writes to ui->folder_rows, which remembers one row per folder entered.
constexpr int kMaxDepth = 8;
// Lengths without the terminator; morvek_runtime_ui_enter_folder checks them before it appends to
// ui->folder.
constexpr size_t kMaxFolderPath = 191;
constexpr size_t kMaxPagePath = 255;
// Status times are counted in frames: 180 last three seconds at 60 a second. This is also how long
// a confirmation prompt stays valid.
constexpr int kStatusFrames = 180;
constexpr int kNoticeFrames = 90; // "Saved" and "Done"

// One visible row. A folder row has a name and refers to the first item found inside that folder;
// an item row has a null name. The name points into that item's section path, hence the length.
struct RowRef {
    int item;         // index into the items
    const char *name; // the folder's name (not terminated) for a folder row, else null
    size_t name_len;
};

// Cuts the text to fit and terminates it; null gives an empty string. The capacity must be at
// least 1.
void copy_text(char *dst, size_t capacity, const char *src) {
    size_t n = 0;
    if (src)
        while (n + 1 < capacity && src[n]) {
            dst[n] = src[n];
            ++n;
        }
    dst[n] = 0;
}

void copy_span(char *dst, size_t capacity, const char *src, size_t len) {
    const size_t n = len < capacity - 1 ? len : capacity - 1;
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

// Where an item shows: its path, "Settings" for none.
const char *item_path(const MorvekRuntimeUiItem &item) {
    return item.section && item.section[0] ? item.section : "Settings";
}

// Rejects paths with an empty component, such as "/Video", "Video/" or "Video//CRT". The path must
// not be empty, because its last character is read; item_path sees to that by giving "Settings"
// instead. Items with a rejected path appear on no page.
bool path_valid(const char *path) {
    const size_t n = std::strlen(path);
    return path[0] != '/' && path[n - 1] != '/' && !std::strstr(path, "//");
}

const MorvekRuntimeUiItem &item_at(const MorvekRuntimeUi *ui, int i) { return ui->desc.items[i]; }

int item_count(const MorvekRuntimeUi *ui) { return static_cast<int>(ui->desc.item_count); }

// How item i stands to the current page: 0 not on it, 1 an item row, 2 inside a folder of the
// page (its next component in *name, *len).
int relate(const MorvekRuntimeUi *ui, int i, const char **name, size_t *len) {
    if (ui->section < 0 || ui->section >= ui->section_count) return 0;
    const char *path = item_path(item_at(ui, i));
    if (!path_valid(path)) return 0;
    const char *sec = ui->sections[ui->section];
    const size_t sec_len = std::strlen(sec);
    // A prefix match is not enough: with the section "Video", the path "Videos" passes here and is
    // turned away below, where the rest "s" does not start with a slash.
    if (std::strncmp(path, sec, sec_len) != 0) return 0;
    const char *rest = path + sec_len;
    if (ui->folder_len) {
        // Inside a folder the path must go on with that folder's whole path. For the section
        // "Video" and the folder "CRT", the path "Video/CRT/Mask" leaves "/Mask", so the item
        // counts as inside a subfolder "Mask"; the path "Video/CRT" leaves nothing and is a row of
        // this page.
        if (rest[0] != '/' || std::strncmp(rest + 1, ui->folder, ui->folder_len) != 0) return 0;
        rest += 1 + ui->folder_len;
    }
    if (!*rest) return 1;
    if (*rest != '/') return 0;
    ++rest;
    const char *end = std::strchr(rest, '/');
    *name = rest;
    *len = end ? static_cast<size_t>(end - rest) : std::strlen(rest);
    return 2;
}

// Visits the current page's rows in order until f returns true; the count of rows visited.
template <class F> int walk_rows(const MorvekRuntimeUi *ui, F f) {
    // Rows follow the item order, with a folder shown where its first item stands. On page "A",
    // items with the paths "A/x", "A", "A/x" and "A/y" give three rows: folder x, the second item,
    // folder y. Row numbers exist only through this walk, so counting, lookup and drawing must all
    // go through it to agree.
    int row = 0;
    const int n = item_count(ui);
    for (int i = 0; i < n; ++i) {
        const char *name = nullptr;
        size_t len = 0;
        const int rel = relate(ui, i, &name, &len);
        if (rel == 0) continue;
        if (rel == 2) {
            bool seen = false; // a folder's row sits at its first item only
            for (int j = 0; j < i && !seen; ++j) {
                const char *other = nullptr;
                size_t other_len = 0;
                seen = relate(ui, j, &other, &other_len) == 2 && other_len == len &&
                       std::memcmp(other, name, len) == 0;
            }
            if (seen) continue;
        }
        if (f(row, RowRef{i, rel == 2 ? name : nullptr, len})) return row + 1;
        ++row;
    }
    return row;
}

// A callback that never stops the walk makes it return the full count.
int row_count(const MorvekRuntimeUi *ui) {
    return walk_rows(ui, [](int, const RowRef &) { return false; });
}

bool find_row(const MorvekRuntimeUi *ui, int row, RowRef *out) {
    if (row < 0) return false;
    bool found = false;
    walk_rows(ui, [&](int r, const RowRef &ref) {
        if (r != row) return false;
        *out = ref;
        found = true;
        return true;
    });
    return found;
}

// Without an enabled callback each item counts as enabled.
bool enabled(const MorvekRuntimeUi *ui, const MorvekRuntimeUiItem *item) {
    return !ui->desc.enabled || ui->desc.enabled(ui->desc.user, item) != 0;
}

// A cursor stop when disabled items are skipped: folder rows always, item rows when enabled.
bool row_selectable(const MorvekRuntimeUi *ui, int row) {
    RowRef ref{};
    if (!find_row(ui, row, &ref)) return false;
    return ref.name || enabled(ui, &item_at(ui, ref.item));
}

bool skips_disabled(const MorvekRuntimeUi *ui) { return (ui->desc.skip_disabled & 1u) != 0; }

void clear_folders(MorvekRuntimeUi *ui) {
    ui->folder[0] = 0;
    ui->folder_len = 0;
    ui->depth = 0;
}

// Replaces the status line at once. The fraction of a frame left from the previous text is dropped
// so that the new one gets its full time.
void show_status(MorvekRuntimeUi *ui, const char *text, int frames) {
    copy_text(ui->status, sizeof ui->status, text);
    ui->status_frames = frames;
    ui->status_accumulator = 0.0f;
}

void clear_status(MorvekRuntimeUi *ui) { show_status(ui, "", 0); }

// Items are matched by key as well as by address, so a pending confirmation is still recognised
// when the client passes another copy of the item. Items without keys match only by address.
bool same_item(const MorvekRuntimeUiItem *a, const MorvekRuntimeUiItem *b) {
    return a && b && (a == b || (a->key && b->key && std::strcmp(a->key, b->key) == 0));
}

// A confirmation lasts as long as its prompt is showing: once status_frames reaches 0, the next
// press asks again even though pending is still set.
bool confirmation_running(const MorvekRuntimeUi *ui, const MorvekRuntimeUiItem *item) {
    return same_item(ui->pending, item) && ui->status_frames > 0;
}

// Dropping pending here means that a change made between two presses of a guarded action makes it
// ask again.
void saved(MorvekRuntimeUi *ui, const char *text) {
    show_status(ui, text, kNoticeFrames);
    ui->pending = nullptr;
}

// The confirmation text the standard builder gave an item, null for none.
const char *confirmation_of(const MorvekRuntimeUi *ui, const MorvekRuntimeUiItem *item) {
    const RuntimeUiStandardParts &p = ui->standard;
    // confirmations runs parallel to the standard items, so the address range is checked before
    // the subtraction below is used as an index.
    if (!p.confirmations || item < p.items || item >= p.items + p.count) return nullptr;
    const char *text = p.confirmations[item - p.items];
    return text && text[0] ? text : nullptr;
}

// The new value of a toggle, range or choice stepped by d from v; false when there is none.
bool step_value(const MorvekRuntimeUiItem &item, int v, int d, int repeat, int *n) {
    switch (item.kind) {
    case MORVEK_RUNTIME_UI_TOGGLE:
        // A held key would flip the toggle back and forth, so repeats are refused.
        if (repeat) return false;
        *n = v == 0 ? 1 : 0;
        return true;
    case MORVEK_RUNTIME_UI_RANGE: {
        // Steps below 1 count as 1. The sum is taken in 64 bits and then clamped, so it cannot
        // overflow: at 98 with step 5 and max 100, going up gives 103 and settles on 100.
        const i64 s = item.step < 2 ? 1 : item.step;
        i64 r = static_cast<i64>(v) + d * s;
        // A range whose min lies above its max settles on min going down and max going up.
        if (r < item.min)
            r = item.min;
        else if (r > item.max)
            r = item.max;
        *n = static_cast<int>(r);
        return true;
    }
    case MORVEK_RUNTIME_UI_CHOICE: {
        // values has one entry per choice: without choices there are no values to index.
        const bool indexed = item.values && item.choice_count > 0;
        // The number of choices: the listed count, or max - min + 1 when none are listed. An empty
        // range gives less than 1 and is refused, which also keeps the remainders below from
        // dividing by zero.
        const i64 c =
            item.choice_count > 0
                ? (item.choice_count > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<i64>(item.choice_count))
                : static_cast<i64>(item.max) - item.min + 1;
        if (c < 1) return false;
        if (indexed) {
            // A value missing from the list steps as if it were the first. With the values 1, 2
            // and 4, going up from 4 has i = 2 and takes index (3 + 2 + 1) % 3 = 0, wrapping to 1;
            // adding c keeps the index from going negative when stepping down from the first.
            i64 i = 0;
            for (i64 k = 0; k < c; ++k)
                if (item.values[k] == v) {
                    i = k;
                    break;
                }
            *n = item.values[(c + i + d) % c];
            return true;
        }
        // The remainder is taken non-negative, so a value below min still lands inside
        // min .. min + c - 1.
        i64 m = (static_cast<i64>(v) - item.min + d) % c;
        if (m < 0) m += c;
        const i64 r = item.min + m;
        // A range near the top of int can put the result beyond it; such a step is refused rather
        // than cut down.
        if (r > 0x7FFFFFFF) return false;
        *n = static_cast<int>(r);
        return true;
    }
    default:
        return false;
    }
}

// The value column of an item row (96 bytes).
void value_text(const MorvekRuntimeUi *ui, const MorvekRuntimeUiItem &item, char *out, size_t capacity) {
    out[0] = 0;
    if (item.kind == MORVEK_RUNTIME_UI_ACTION) {
        copy_text(out, capacity, ">");
        return;
    }
    if (item.kind == MORVEK_RUNTIME_UI_TEXT) {
        morvek_runtime_ui_current_text(ui, &item, out, capacity);
        return;
    }
    int v = 0;
    // A value the client cannot give is shown as "?" and not as a number that might look real.
    if (!ui->desc.get_value || !ui->desc.get_value(ui->desc.user, &item, &v)) {
        copy_text(out, capacity, "?");
        return;
    }
    if (item.kind == MORVEK_RUNTIME_UI_TOGGLE) {
        copy_text(out, capacity, v ? "On" : "Off");
        return;
    }
    if (item.kind == MORVEK_RUNTIME_UI_CHOICE && item.choices) {
        const char *text = nullptr;
        // With a values list the text is found by value; without one it is the distance from min.
        // Either way, a value that has no choice ends as "?".
        if (item.values) {
            for (size_t k = 0; k < item.choice_count && !text; ++k)
                if (item.values[k] == v) text = item.choices[k] ? item.choices[k] : "?";
        } else if (v >= item.min) {
            // Widened before subtracting, since v - min can exceed int when min is negative.
            const u64 index = static_cast<u64>(static_cast<i64>(v) - item.min);
            if (index < item.choice_count) text = item.choices[index];
        }
        copy_text(out, capacity, text ? text : "?");
        return;
    }
    char digits[16];
    int n = 0;
    // The magnitude is formed in unsigned arithmetic because the lowest int has no positive
    // counterpart. Digits come out last first, so -42 is stored as "24-" and copied backwards
    // below.
    u32 mag = v < 0 ? 0u - static_cast<u32>(v) : static_cast<u32>(v);
    do {
        digits[n++] = static_cast<char>('0' + mag % 10);
        mag /= 10;
    } while (mag);
    if (v < 0) digits[n++] = '-';
    size_t w = 0;
    while (n && w + 1 < capacity)
        out[w++] = digits[--n];
    out[w] = 0;
}

// Puts the cursor on the first row it may stop at. If disabled rows are skipped and no row
// qualifies, it stays on row 0.
void select_first_row(MorvekRuntimeUi *ui) {
    ui->selected = 0;
    if (!skips_disabled(ui)) return;
    const int n = row_count(ui);
    for (int r = 0; r < n; ++r)
        if (row_selectable(ui, r)) {
            ui->selected = r;
            return;
        }
}

void move_cursor(MorvekRuntimeUi *ui, int d) {
    if (!ui->in_section) {
        // Adding the count before the remainder makes the step up from section 0 land on the last
        // one instead of at -1.
        if (ui->section_count > 0) ui->section = (ui->section + d + ui->section_count) % ui->section_count;
        return;
    }
    const int n = row_count(ui);
    if (n == 0) return;
    // The remembered row may lie past the end of the page, so it is pulled back to the last row
    // before stepping.
    int r = ui->selected < n ? ui->selected : n - 1;
    // At most one full turn: with nothing selectable the loop ends and the cursor stays where it
    // was. From row 0 of 3, moving up tries 2, then 1, then 0.
    for (int k = 0; k < n; ++k) {
        r = (r + d + n) % n;
        if (!skips_disabled(ui) || row_selectable(ui, r)) {
            ui->selected = r;
            return;
        }
    }
}

// Takes raw storage from operator new, and null pointers are fine. The record is emptied at the
// end, so freeing it twice releases nothing the second time.
void free_standard(RuntimeUiStandardParts *p) {
    ::operator delete(p->items);
    ::operator delete(p->confirmations);
    for (char *label : p->view_labels)
        ::operator delete(label);
    ::operator delete(p->view_mode);
    *p = RuntimeUiStandardParts{};
}

} // namespace

// [SECTION] Lifecycle and queries --------------------------------------------------------------

extern "C" MorvekRuntimeUi *morvek_runtime_ui_create(const MorvekRuntimeUiDesc *desc) {
    // A menu needs at least one item, and the upper limit lets item_count convert to int without
    // loss.
    if (!desc || !desc->items || !desc->item_count || desc->item_count > 0x7FFFFFFFu) return nullptr;
    auto *ui = new (std::nothrow) MorvekRuntimeUi();
    if (!ui) return nullptr;
    // A shallow copy: the item array, its strings and the callbacks' user data are still read
    // through the caller's pointers and must live as long as the model.
    ui->desc = *desc;
    ui->dim = 150.0f / 255.0f;
    ui->opacity = 1.0f;
    // One slot per item is enough, since an item adds at most one section.
    ui->sections = static_cast<char **>(::operator new(desc->item_count * sizeof(char *), std::nothrow));
    if (!ui->sections) {
        delete ui;
        return nullptr;
    }
    for (int i = 0; i < item_count(ui); ++i) {
        const char *path = item_path(item_at(ui, i));
        if (!path_valid(path)) continue;
        const char *slash = std::strchr(path, '/');
        const size_t len = slash ? static_cast<size_t>(slash - path) : std::strlen(path);
        bool known = false;
        // Collects the distinct first components in order of appearance. The terminator test makes
        // the match exact: a known section "Videos" does not hide a new one called "Video".
        for (int s = 0; s < ui->section_count && !known; ++s)
            known = std::strncmp(ui->sections[s], path, len) == 0 && ui->sections[s][len] == 0;
        if (known) continue;
        auto *name = static_cast<char *>(::operator new(len + 1, std::nothrow));
        if (!name) { // the section goes missing rather than the menu
            ++ui->sections_lost;
            continue;
        }
        copy_span(name, len + 1, path, len);
        ui->sections[ui->section_count++] = name;
    }
    return ui;
}

extern "C" void morvek_runtime_ui_destroy(MorvekRuntimeUi *ui) {
    if (!ui) return;
    // An open menu reports its closing first, while the model is still whole, so the client can
    // undo what it did on opening. After morvek_runtime_ui_close this is skipped and the callback
    // does not run twice.
    if (ui->open && ui->desc.visibility) ui->desc.visibility(ui->desc.user, 0);
    for (int s = 0; s < ui->section_count; ++s)
        ::operator delete(ui->sections[s]);
    ::operator delete(ui->sections);
    free_standard(&ui->standard);
    delete ui;
}

extern "C" int morvek_runtime_ui_is_open(const MorvekRuntimeUi *ui) { return ui && ui->open; }

extern "C" void morvek_runtime_ui_open(MorvekRuntimeUi *ui) {
    if (!ui) return;
    // Done before the open check, so calling this on an open menu takes it back to the section
    // list without telling the client again.
    ui->in_section = 0;
    ui->selected = 0;
    clear_folders(ui);
    if (ui->open) return;
    // Set before the callback, so a client that asks from inside it sees the menu as open.
    ui->open = 1;
    if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 1);
}

extern "C" void morvek_runtime_ui_close(MorvekRuntimeUi *ui) {
    if (!ui) return;
    ui->text_entry = 0;
    // The prompt goes away with the confirmation it belongs to, so reopening the menu does not
    // show a question whose answer would no longer count.
    if (ui->pending) {
        ui->pending = nullptr;
        clear_status(ui);
    }
    if (!ui->open) return;
    // Cleared before the callback: if the client closes the menu again from inside it, the check
    // above ends that call and there is no recursion.
    ui->open = 0;
    ui->in_section = 0;
    clear_folders(ui);
    if (ui->desc.visibility) ui->desc.visibility(ui->desc.user, 0);
}

extern "C" int morvek_runtime_ui_item_enabled(const MorvekRuntimeUi *ui, const MorvekRuntimeUiItem *item) {
    return ui && item && enabled(ui, item);
}

extern "C" int morvek_runtime_ui_section_item_count(const MorvekRuntimeUi *ui, int section) {
    if (!ui || section < 0 || section >= ui->section_count) return 0;
    int n = 0;
    for (int i = 0; i < item_count(ui); ++i) {
        const char *s = item_at(ui, i).section;
        // Only an exact path counts, so items inside a section's folders are not included.
        n += s && std::strcmp(s, ui->sections[section]) == 0;
    }
    return n;
}

extern "C" const MorvekRuntimeUiItem *morvek_runtime_ui_section_item(const MorvekRuntimeUi *ui, int section,
                                                                     int n) {
    if (!ui || section < 0 || section >= ui->section_count || n < 0) return nullptr;
    for (int i = 0; i < item_count(ui); ++i) {
        const char *s = item_at(ui, i).section;
        // n falls with each match and the item is returned when it reaches 0, so n = 0 means the
        // first match. The decrement stands last in the condition so that other items do not use
        // it up.
        if (s && std::strcmp(s, ui->sections[section]) == 0 && n-- == 0) return &item_at(ui, i);
    }
    return nullptr;
}

extern "C" int morvek_runtime_ui_page_entry_count(const MorvekRuntimeUi *ui) {
    return ui ? row_count(ui) : 0;
}

// Null has two meanings here: with a name in the buffer the row is a folder. For a row out of
// range the buffer is left untouched, so callers should clear it first or check the row count.
extern "C" const MorvekRuntimeUiItem *morvek_runtime_ui_page_entry(const MorvekRuntimeUi *ui, int row,
                                                                   char *name_buffer, size_t capacity) {
    if (!ui || !name_buffer || capacity == 0) return nullptr;
    RowRef ref{};
    if (!find_row(ui, row, &ref)) return nullptr;
    if (ref.name) {
        copy_span(name_buffer, capacity, ref.name, ref.name_len);
        return nullptr;
    }
    name_buffer[0] = 0;
    return &item_at(ui, ref.item);
}

extern "C" int morvek_runtime_ui_enter_folder(MorvekRuntimeUi *ui, int row) {
    if (!ui || ui->depth >= kMaxDepth) return 0;
    RowRef ref{};
    if (!find_row(ui, row, &ref) || !ref.name) return 0;
    // The length after the append, counting a separator if a folder is already open: "a" plus "b"
    // gives "a/b", 3. All limits are checked before anything is written, so a refusal leaves the
    // page unchanged.
    const size_t len = ui->folder_len + (ui->folder_len ? 1 : 0) + ref.name_len;
    if (len > kMaxFolderPath || std::strlen(ui->sections[ui->section]) + 1 + len > kMaxPagePath) return 0;
    // The row is remembered so that morvek_runtime_ui_leave_folder can put the cursor back on this
    // folder.
    ui->folder_rows[ui->depth++] = row;
    if (ui->folder_len) ui->folder[ui->folder_len++] = '/';
    std::memcpy(ui->folder + ui->folder_len, ref.name, ref.name_len);
    ui->folder_len = len;
    ui->folder[len] = 0;
    ui->selected = 0;
    return 1;
}

// Cuts the last component off the path, so "a/b" becomes "a" and "a" becomes empty. Returns 0 at
// the section's own page, which tells the back action to leave the section instead.
extern "C" int morvek_runtime_ui_leave_folder(MorvekRuntimeUi *ui) {
    if (!ui || ui->folder_len == 0) return 0;
    const char *slash = std::strrchr(ui->folder, '/');
    ui->folder_len = slash ? static_cast<size_t>(slash - ui->folder) : 0;
    ui->folder[ui->folder_len] = 0;
    ui->selected = ui->depth > 0 ? ui->folder_rows[--ui->depth] : 0;
    return 1;
}

extern "C" char *morvek_runtime_ui_page_title(const MorvekRuntimeUi *ui, char *buffer, size_t capacity) {
    if (!ui || !buffer || capacity == 0) return nullptr;
    buffer[0] = 0;
    if (capacity < 5 || ui->section < 0 || ui->section >= ui->section_count) return buffer;
    // Section and folder path are walked as one string with a slash between them, so both kinds of
    // slash turn into " > ": section "Video" in folder "CRT/Mask" reads "Video > CRT > Mask".
    const char *parts[3] = {ui->sections[ui->section], ui->folder_len ? "/" : "", ui->folder};
    size_t len = 0, at = 0;
    for (const char *part : parts)
        for (const char *p = part; *p; ++p, ++at) {
            // Room for a whole " > " and the terminator is kept after the first character.
            if (at > 0 && len + 4 >= capacity) {
                buffer[len] = 0;
                return buffer;
            }
            if (*p == '/') {
                std::memcpy(buffer + len, " > ", 3);
                len += 3;
            } else {
                buffer[len++] = *p;
            }
        }
    buffer[len] = 0;
    return buffer;
}

extern "C" int morvek_runtime_ui_enter_section(MorvekRuntimeUi *ui, int index) {
    if (!ui || index < 0 || index >= ui->section_count) return 0;
    ui->section = index;
    ui->in_section = 1;
    clear_folders(ui);
    select_first_row(ui);
    return 1;
}

extern "C" void morvek_runtime_ui_leave_section(MorvekRuntimeUi *ui) {
    if (!ui) return;
    ui->in_section = 0;
    ui->selected = 0;
    clear_folders(ui);
}

extern "C" int morvek_runtime_ui_open_section(MorvekRuntimeUi *ui, const char *name) {
    if (!ui || !name) return 0;
    for (int s = 0; s < ui->section_count; ++s)
        if (std::strcmp(ui->sections[s], name) == 0) {
            // The order matters: opening resets the view to the section list, and the client's
            // visibility callback may move the selection too, so the section is entered after
            // both.
            morvek_runtime_ui_open(ui);
            morvek_runtime_ui_enter_section(ui, s);
            return 1;
        }
    return 0;
}

extern "C" int morvek_runtime_ui_view_row_count(const MorvekRuntimeUi *ui) {
    if (!ui) return 0;
    return ui->in_section ? row_count(ui) : ui->section_count;
}

// In the section list the cursor is the current section itself; selected counts only inside a
// page.
extern "C" int morvek_runtime_ui_view_selected_row(const MorvekRuntimeUi *ui) {
    if (!ui) return 0;
    return ui->in_section ? ui->selected : ui->section;
}

extern "C" int morvek_runtime_ui_view_row(const MorvekRuntimeUi *ui, int index, MorvekRuntimeUiRow *row) {
    if (!ui || !row || index < 0) return 0;
    if (!ui->in_section) {
        if (index >= ui->section_count) return 0;
        *row = MorvekRuntimeUiRow{};
        row->enabled = 1;
        copy_text(row->label, sizeof row->label, ui->sections[index]);
        return 1;
    }
    RowRef ref{};
    if (!find_row(ui, index, &ref)) return 0;
    *row = MorvekRuntimeUiRow{};
    row->enabled = 1;
    if (ref.name) {
        copy_span(row->label, sizeof row->label, ref.name, ref.name_len);
        return 1;
    }
    MorvekRuntimeUiItem *item = &ui->desc.items[ref.item];
    row->item = item;
    copy_text(row->label, sizeof row->label, item->label);
    row->enabled = enabled(ui, item);
    value_text(ui, *item, row->value, sizeof row->value);
    return 1;
}

// [SECTION] Values, texts, status and toast ----------------------------------------------------

extern "C" int morvek_runtime_ui_current_value(const MorvekRuntimeUi *ui, const MorvekRuntimeUiItem *item,
                                               int *out) {
    if (!ui || !item || !out || !ui->desc.get_value) return 0;
    return ui->desc.get_value(ui->desc.user, item, out) != 0;
}

extern "C" int morvek_runtime_ui_current_text(const MorvekRuntimeUi *ui, const MorvekRuntimeUiItem *item,
                                              char *buffer, size_t capacity) {
    if (!ui || !buffer || capacity == 0) return 0;
    buffer[0] = 0;
    int ok = item && ui->desc.get_text && ui->desc.get_text(ui->desc.user, item, buffer, capacity) != 0;
    // Whatever the callback wrote is discarded on failure, and the last byte is forced to the
    // terminator, so the result is a proper string in either case.
    if (!ok) buffer[0] = 0;
    buffer[capacity - 1] = 0;
    return ok;
}

extern "C" int morvek_runtime_ui_commit_text(MorvekRuntimeUi *ui, const MorvekRuntimeUiItem *item,
                                             const char *text) {
    if (!ui || !item || !ui->desc.set_text) return 0;
    if (!ui->desc.set_text(ui->desc.user, item, text ? text : "")) return 0;
    // The notice comes before the changed callback, which lets the client replace "Saved" with a
    // text of its own.
    saved(ui, "Saved");
    if (ui->desc.changed) ui->desc.changed(ui->desc.user);
    return 1;
}

extern "C" int morvek_runtime_ui_wants_text_input(const MorvekRuntimeUi *ui) {
    return ui && ui->open && ui->text_entry;
}

// Returns 1 only if this item is already waiting and its prompt is still showing, and ends the
// wait in doing so. Otherwise it shows the prompt, remembers the item in place of any earlier one
// and returns 0.
extern "C" int morvek_runtime_ui_confirm(MorvekRuntimeUi *ui, const MorvekRuntimeUiItem *item,
                                         const char *prompt) {
    if (!ui || !item) return 0;
    if (confirmation_running(ui, item)) {
        ui->pending = nullptr;
        return 1;
    }
    const char *text = prompt ? prompt : "Press again to confirm";
    show_status(ui, text, text[0] ? kStatusFrames : 0);
    ui->pending = item;
    return 0;
}

extern "C" void morvek_runtime_ui_set_status(MorvekRuntimeUi *ui, const char *text) {
    if (!ui) return;
    show_status(ui, text, text && text[0] ? kStatusFrames : 0);
    // A new message replaces the prompt on the line, so the confirmation that prompt asked for
    // lapses with it.
    ui->pending = nullptr;
}

extern "C" void morvek_runtime_ui_set_toast(MorvekRuntimeUi *ui, const char *title, const char *body) {
    if (!ui) return;
    copy_text(ui->toast_title, sizeof ui->toast_title, title);
    copy_text(ui->toast_body, sizeof ui->toast_body, body);
}

extern "C" int morvek_runtime_ui_toast_visible(const MorvekRuntimeUi *ui) {
    return ui && (ui->toast_title[0] || ui->toast_body[0]);
}

extern "C" void morvek_runtime_ui_set_backdrop(MorvekRuntimeUi *ui, float dim, float opacity) {
    if (!ui) return;
    auto unit = [](float x) { return !(x > 0.0f) ? 0.0f : x > 1.0f ? 1.0f : x; }; // NaN counts as 0
    ui->dim = unit(dim);
    ui->opacity = unit(opacity);
}

// [SECTION] Input ------------------------------------------------------------------------------

extern "C" void morvek_runtime_ui_adjust_current(MorvekRuntimeUi *ui, int direction, int confirm,
                                                 int repeat) {
    if (!ui) return;
    const int d = direction < 0 ? -1 : 1;
    // Things that must happen once per press need a confirm that is not a repeat; stepping a value
    // goes without this test so that a held key can run through a range.
    const bool press = confirm && !repeat;
    RowRef ref{};
    if (!find_row(ui, ui->selected, &ref)) return;
    if (ref.name) {
        if (press) morvek_runtime_ui_enter_folder(ui, ui->selected);
        return;
    }
    const MorvekRuntimeUiItem *item = &item_at(ui, ref.item);
    if (!enabled(ui, item)) return;
    const MorvekRuntimeUiDesc &c = ui->desc;
    switch (item->kind) {
    case MORVEK_RUNTIME_UI_TEXT:
        if (!press) return;
        // The edit buffer is loaded before text entry is switched on, so the editor starts from
        // the current text, or from an empty one if the client has none.
        morvek_runtime_ui_current_text(ui, item, ui->edit, sizeof ui->edit);
        ui->text_entry = 1;
        return;
    case MORVEK_RUNTIME_UI_ACTION: {
        if (!press || !c.action) return;
        const char *confirmation = confirmation_of(ui, item);
        // The first press on a guarded action only shows its question; the press that arrives
        // while the question is still up goes through to the callback.
        if (confirmation && !confirmation_running(ui, item)) {
            show_status(ui, confirmation, kStatusFrames);
            ui->pending = item;
            return;
        }
        if (same_item(ui->pending, item)) ui->pending = nullptr;
        // The client's result chooses the message: nonzero shows "Done", while zero leaves the
        // status line to whatever the callback put there.
        if (c.action(c.user, item)) saved(ui, "Done");
        return;
    }
    default: {
        if (!c.get_value || !c.set_value) return;
        int v = 0, n = 0;
        if (!c.get_value(c.user, item, &v)) return;
        // A step that ends on the same value, such as going up at the top of a range, stops here,
        // so neither the client nor the status line hears of it.
        if (!step_value(*item, v, d, repeat, &n) || n == v) return;
        if (!c.set_value(c.user, item, n)) return;
        saved(ui, "Saved");
        if (c.changed) c.changed(c.user);
        return;
    }
    }
}

// Returns whether the menu took the input. A closed menu takes only a fresh press of the menu
// action; an open one takes everything, releases and unknown actions included, so that nothing
// reaches the game behind it.
extern "C" int morvek_runtime_ui_handle_input(MorvekRuntimeUi *ui, int action, int pressed, int repeat) {
    if (!ui) return 0;
    if (!ui->open) {
        if (action != MORVEK_RUNTIME_UI_INPUT_MENU || !pressed || repeat) return 0;
        morvek_runtime_ui_open(ui);
        return 1;
    }
    if (!pressed) return 1;
    switch (action) {
    case MORVEK_RUNTIME_UI_INPUT_MENU:
        if (!repeat) morvek_runtime_ui_close(ui);
        break;
    case MORVEK_RUNTIME_UI_INPUT_BACK:
        if (repeat) break;
        // Back goes up one level per press: out of the innermost folder, then out of the section,
        // then out of the menu. Repeats are ignored, so a held key does not run through all of
        // them.
        if (!ui->in_section)
            morvek_runtime_ui_close(ui);
        else if (!morvek_runtime_ui_leave_folder(ui))
            morvek_runtime_ui_leave_section(ui);
        break;
    case MORVEK_RUNTIME_UI_INPUT_UP:
    case MORVEK_RUNTIME_UI_INPUT_DOWN:
        move_cursor(ui, action == MORVEK_RUNTIME_UI_INPUT_UP ? -1 : 1);
        break;
    case MORVEK_RUNTIME_UI_INPUT_LEFT:
    case MORVEK_RUNTIME_UI_INPUT_RIGHT:
        // In the section list left and right do nothing, yet the input still counts as taken.
        if (ui->in_section)
            morvek_runtime_ui_adjust_current(ui, action == MORVEK_RUNTIME_UI_INPUT_LEFT ? -1 : 1, 0, repeat);
        break;
    case MORVEK_RUNTIME_UI_INPUT_CONFIRM:
        if (ui->in_section)
            morvek_runtime_ui_adjust_current(ui, 1, 1, repeat);
        else if (!repeat)
            morvek_runtime_ui_enter_section(ui, ui->section);
        break;
    default:
        break;
    }
    return 1;
}

// [SECTION] What the renderers read ------------------------------------------------------------

const char *runtime_ui_title(const MorvekRuntimeUi *ui) {
    return ui && ui->desc.title ? ui->desc.title : "Settings";
}
const char *runtime_ui_subtitle(const MorvekRuntimeUi *ui) {
    return ui && ui->desc.subtitle ? ui->desc.subtitle : "";
}
const char *runtime_ui_theme(const MorvekRuntimeUi *ui) { return ui && ui->desc.theme ? ui->desc.theme : ""; }
const char *runtime_ui_confirm_label(const MorvekRuntimeUi *ui) {
    return ui && ui->desc.confirm_label ? ui->desc.confirm_label : "Select";
}
const char *runtime_ui_back_label(const MorvekRuntimeUi *ui) {
    return ui && ui->desc.back_label ? ui->desc.back_label : "Back";
}
u32 runtime_ui_layout_flags(const MorvekRuntimeUi *ui) { return ui ? ui->desc.layout_flags : 0; }
float runtime_ui_dim(const MorvekRuntimeUi *ui) { return ui ? ui->dim : 0.0f; }
float runtime_ui_opacity(const MorvekRuntimeUi *ui) { return ui ? ui->opacity : 0.0f; }
int runtime_ui_in_section(const MorvekRuntimeUi *ui) { return ui ? ui->in_section : 0; }
const char *runtime_ui_folder_path(const MorvekRuntimeUi *ui) { return ui ? ui->folder : ""; }
const char *runtime_ui_toast_title(const MorvekRuntimeUi *ui) { return ui ? ui->toast_title : ""; }
const char *runtime_ui_toast_body(const MorvekRuntimeUi *ui) { return ui ? ui->toast_body : ""; }
int runtime_ui_text_entry(const MorvekRuntimeUi *ui) { return ui ? ui->text_entry : 0; }

// Gives the renderer the model's own buffer to edit in place. Nothing reaches the client until
// morvek_runtime_ui_commit_text is called with the text.
char *runtime_ui_edit_buffer(MorvekRuntimeUi *ui, size_t *capacity) {
    if (capacity) *capacity = ui ? sizeof ui->edit : 0;
    return ui ? ui->edit : nullptr;
}

void runtime_ui_end_text_entry(MorvekRuntimeUi *ui) {
    if (ui) ui->text_entry = 0;
}

const char *runtime_ui_status(const MorvekRuntimeUi *ui, int *frames, float *accumulator) {
    if (frames) *frames = ui ? ui->status_frames : 0;
    if (accumulator) *accumulator = ui ? ui->status_accumulator : 0.0f;
    return ui ? ui->status : "";
}

void runtime_ui_advance_status(MorvekRuntimeUi *ui, double frames) {
    // Written so that NaN is refused together with zero and negative times.
    if (!ui || !(frames > 0.0) || ui->status_frames <= 0) return;
    const double f = frames + ui->status_accumulator;
    // Tested before the conversion to int below, so a very long pause ends the message and never
    // reaches a cast it would not fit.
    if (f >= ui->status_frames) {
        ui->status_frames = 0;
        ui->status_accumulator = 0.0f;
        return;
    }
    // Whole frames are taken off and the fraction is kept, so timing holds at any draw rate. Three
    // calls with 0.4 add up to 1.2 on the third: one frame goes and about 0.2 stays.
    const int whole = static_cast<int>(f);
    ui->status_frames -= whole;
    ui->status_accumulator = static_cast<float>(f - whole);
}

int runtime_ui_section_count(const MorvekRuntimeUi *ui) { return ui ? ui->section_count : 0; }
const char *runtime_ui_section_name(const MorvekRuntimeUi *ui, int index) {
    return ui && index >= 0 && index < ui->section_count ? ui->sections[index] : "";
}
int runtime_ui_current_section(const MorvekRuntimeUi *ui) { return ui ? ui->section : 0; }
int runtime_ui_selected_row(const MorvekRuntimeUi *ui) { return ui ? ui->selected : 0; }

// Moves the cursor straight to a row of the current section's page and enters that page if the
// section list had the focus. A row outside the page changes nothing.
int runtime_ui_select_row(MorvekRuntimeUi *ui, int row) {
    if (!ui || row < 0 || row >= row_count(ui)) return 0;
    ui->in_section = 1;
    ui->selected = row;
    return 1;
}

int runtime_ui_select_section(MorvekRuntimeUi *ui, int index) {
    if (!ui || index < 0 || index >= ui->section_count) return 0;
    // Choosing the current section again keeps its cursor and folder.
    if (index == ui->section) return 1;
    // Another section's page starts at its top.
    ui->section = index;
    ui->selected = 0;
    clear_folders(ui);
    return 1;
}

// The model takes ownership: destroying it frees the parts, so the caller must not. Parts already
// held are overwritten without being freed, so this is to be called once per model.
void runtime_ui_adopt_standard(MorvekRuntimeUi *ui, const RuntimeUiStandardParts &parts) {
    ui->standard = parts;
}

// For parts that no model has adopted; adopted ones are freed by morvek_runtime_ui_destroy.
void runtime_ui_free_standard(RuntimeUiStandardParts *parts) { free_standard(parts); }
