// The in-game menu model against hand-written tables: sections, pages and folders from the item
// paths, value texts, value steps, the confirm-twice protocol, input actions, the limits of its
// texts and paths, the standard menu's items, allocation failures and the records' layout. A
// recording client logs every callback with its arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "../../runtime/host/menus/game_menu.h"
#include "../../runtime/host/menus/runtime_ui_render.h"
#include "launcher_theme.h"
#include "runtime_ui.h"

// [SECTION] A counting allocator -------------------------------------------------------------
// Every allocation of this program passes here; while a window is open it is counted, the n-th
// one can be made to fail, and the allocations still live at the window's end are known.
namespace {
// While this flag is down the replaced operators below act as plain malloc and free, so the test
// framework's own allocations are neither counted nor made to fail.
bool s_counting = false;
// s_fail_at counts from 1, and 0 fails nothing because s_allocations is raised before the
// comparison. s_live is a balance rather than a count: freeing a block made before the window
// takes it below zero, which the test of skipped sections relies on.
long s_allocations = 0, s_fail_at = 0, s_live = 0;

// Returns null for an injected failure as well as for a failed malloc; the operators below turn
// that into an exception or pass it on. A refused request raises s_allocations but not s_live.
// With s_fail_at 3, two requests succeed, the third gets null, the fourth succeeds again, and
// s_live ends at 3.
void *counted_alloc(std::size_t n) {
    if (s_counting) {
        // Equality makes exactly one request fail in a window. Later requests succeed, so the code
        // under test runs on through its own cleanup or fallback instead of meeting a second
        // failure.
        if (++s_allocations == s_fail_at) return nullptr;
        ++s_live;
    }
    // malloc(0) may return null, which operator new would mistake for a failed allocation, so an
    // empty request asks for one byte.
    return std::malloc(n ? n : 1);
}

// Out of line, so that the compiler never pairs an inlined free with its own idea of new.
[[gnu::noinline]] void counted_free(void *p) {
    // Deleting null is legal C++ and must not lower s_live, since no allocation raised it.
    if (!p) return;
    if (s_counting) --s_live;
    std::free(p);
}

// Starts a window with fresh counts. Keep test macros and string building outside it, since their
// allocations would be counted too and one of them could take the injected failure meant for the
// menu code.
void window_open(long fail_at) {
    s_allocations = 0;
    s_live = 0;
    s_fail_at = fail_at;
    s_counting = true;
}

// Lowers the flag and nothing more, so s_allocations and s_live can still be read until the next
// window_open resets them.
void window_close() { s_counting = false; }
} // namespace

// Replacements of the global operators have to stand in the global namespace, so the unnamed
// namespace is closed around them. The whole family is replaced together: a block from malloc here
// must also come back through free here.
void *operator new(std::size_t n) {
    void *p = counted_alloc(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void *operator new[](std::size_t n) {
    void *p = counted_alloc(n);
    if (!p) throw std::bad_alloc();
    return p;
}
// Code that allocates with std::nothrow sees an injected failure as a null pointer, not as
// std::bad_alloc.
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return counted_alloc(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return counted_alloc(n); }
void operator delete(void *p) noexcept { counted_free(p); }
void operator delete[](void *p) noexcept { counted_free(p); }
// The size can be ignored because free needs the pointer alone. Compilers may pick these sized
// forms for ordinary deletes, and through counted_free they keep s_live balanced.
void operator delete(void *p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void *p, std::size_t) noexcept { counted_free(p); }
// The nothrow forms of delete are called by the language when a constructor throws after a nothrow
// new, so they have to lower the balance as well.
void operator delete(void *p, const std::nothrow_t &) noexcept { counted_free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { counted_free(p); }

namespace {

using Item = MorvekRuntimeUiItem;
using Ui = MorvekRuntimeUi;

// [SECTION] The recording client -------------------------------------------------------------

struct Client {
    // One line per callback, in call order. Tests compare the whole vector, so an extra, missing
    // or reordered callback fails them, not just a wrong value.
    std::vector<std::string> log;
    std::map<std::string, int> values;        // by key; absent: get_value fails
    std::map<std::string, std::string> texts; // by key; absent: get_text fails
    std::set<std::string> disabled, refused;  // enabled 0; set_value / set_text refuse
    // What cb_action returns. With 1 the model shows "Done" after an action; with 0 the action has
    // still been called but no status appears.
    int action_result = 1;

    // The log without the reads (get, enabled, get_text): what the model did to the client.
    std::vector<std::string> writes() const {
        std::vector<std::string> out;
        // rfind with position 0 is a starts-with test. The prefix "get" drops the "get_text" lines
        // too, while "set" and "set_text" lines stay in.
        for (const std::string &line : log)
            if (line.rfind("get", 0) != 0 && line.rfind("enabled", 0) != 0) out.push_back(line);
        return out;
    }
};

// An item without a key is logged, and looked up in the maps, as "(null)". The test of bad indices
// uses that to give a keyless item a value.
std::string key_of(const Item *item) { return item && item->key ? item->key : "(null)"; }
// The model hands back the user pointer from its descriptor; desc_for and standard_for put the
// Client there, which makes the cast valid. The Client therefore has to outlive the model.
Client &client(void *user) { return *static_cast<Client *>(user); }

// For an absent key the output is left untouched and 0 returned, which a toggle, range or choice
// row shows as "?".
int cb_get(void *user, const Item *item, int *out) {
    Client &c = client(user);
    c.log.push_back("get " + key_of(item));
    auto at = c.values.find(key_of(item));
    if (at == c.values.end()) return 0;
    *out = at->second;
    return 1;
}
// Logs before it looks at the refusals, so a refused attempt still shows up in the log while the
// stored value stays as it was.
int cb_set(void *user, const Item *item, int value) {
    Client &c = client(user);
    c.log.push_back("set " + key_of(item) + " " + std::to_string(value));
    if (c.refused.count(key_of(item))) return 0;
    c.values[key_of(item)] = value;
    return 1;
}
// The line is logged whatever the result, so a test can tell an action that ran and returned 0
// from one that was not called.
int cb_action(void *user, const Item *item) {
    client(user).log.push_back("action " + key_of(item));
    return client(user).action_result;
}
// Items are enabled unless a test puts their key in the disabled set.
int cb_enabled(void *user, const Item *item) {
    client(user).log.push_back("enabled " + key_of(item));
    return !client(user).disabled.count(key_of(item));
}
// The callback carries no item. Its place in the log, directly after the "set" line, is what shows
// which write it belongs to.
void cb_changed(void *user) { client(user).log.push_back("changed"); }
void cb_visibility(void *user, int open) { client(user).log.push_back("visibility " + std::to_string(open)); }
// Fills the buffer as a careless client might: without a terminator when the text fills it.
int cb_get_text(void *user, const Item *item, char *buffer, size_t capacity) {
    // The capacity goes into the log too, which lets tests pin the size of the buffer the model
    // offers: 96 bytes for a row's value, 128 for text entry.
    Client &c = client(user);
    c.log.push_back("get_text " + key_of(item) + " " + std::to_string(capacity));
    auto at = c.texts.find(key_of(item));
    if (at == c.texts.end()) return 0;
    // The added 1 is the terminator. "hello" into 96 bytes copies 6 and ends properly; 150
    // characters into 96 copy 96 with no terminator, so the model itself has to cut the text to
    // 95.
    const size_t n = std::min(at->second.size() + 1, capacity);
    std::memcpy(buffer, at->second.c_str(), n);
    return 1;
}
// The text is stored as a copy, so a later change to the caller's buffer does not alter it.
int cb_set_text(void *user, const Item *item, const char *text) {
    Client &c = client(user);
    c.log.push_back("set_text " + key_of(item) + " " + text);
    if (c.refused.count(key_of(item))) return 0;
    c.texts[key_of(item)] = text;
    return 1;
}

// The model gives back the addresses of these very items, so the array must stay in place as long
// as the model lives. Fields not set here stay zero; a null title, for example, falls back to
// "Settings".
MorvekRuntimeUiDesc desc_for(Client &c, Item *items, size_t n, u8 skip_disabled = 0) {
    MorvekRuntimeUiDesc d{};
    d.title = "Menu";
    d.items = items;
    d.item_count = n;
    d.user = &c;
    d.get_value = cb_get;
    d.set_value = cb_set;
    d.action = cb_action;
    d.enabled = cb_enabled;
    d.changed = cb_changed;
    d.visibility = cb_visibility;
    d.get_text = cb_get_text;
    d.set_text = cb_set_text;
    d.skip_disabled = skip_disabled;
    return d;
}

// One item by its section path, key and label; the rest zero.
Item item(const char *section, const char *key, u32 kind = MORVEK_RUNTIME_UI_TOGGLE) {
    // The key doubles as the label, which is why the dumps below show keys. Only the pointers are
    // stored: a caller that passes the c_str() of a string has to keep that string alive. The step
    // stays 0, which a range treats as 1.
    Item it{};
    it.key = key;
    it.section = section;
    it.label = key;
    it.kind = kind;
    it.max = 1;
    return it;
}

// [SECTION] Walking a menu through its own queries ---------------------------------------------

// "label, [Folder: label, ...], ..." for the current page, folders opened and left again.
std::string page_dump(Ui *ui) {
    // Recurses through the model's own navigation, so the current page changes while it runs. Each
    // folder entered has to be left before the next row is read, or the index r would apply to the
    // wrong page.
    std::string out;
    const int n = morvek_runtime_ui_page_entry_count(ui);
    for (int r = 0; r < n; ++r) {
        char name[96];
        // For a row in range a null result means a folder, whose name is then in the buffer; an
        // item row returns its record instead.
        const Item *it = morvek_runtime_ui_page_entry(ui, r, name, sizeof name);
        if (r) out += ", ";
        if (it) {
            out += it->label ? it->label : "(null)";
            continue;
        }
        out += "[" + std::string(name) + ": ";
        // EXPECT and not ASSERT: the fatal macros return without a value, which does not compile
        // in a function that returns a string.
        EXPECT_EQ(morvek_runtime_ui_enter_folder(ui, r), 1) << name;
        out += page_dump(ui) + "]";
        EXPECT_EQ(morvek_runtime_ui_leave_folder(ui), 1);
    }
    return out;
}

// "Section: page; Section: page" for the whole menu.
std::string menu_dump(Ui *ui) {
    std::string out;
    // The view rows are the sections only while no section is entered, so the walk first goes back
    // to the section list, wherever the model stood.
    morvek_runtime_ui_leave_section(ui);
    const int sections = morvek_runtime_ui_view_row_count(ui);
    for (int s = 0; s < sections; ++s) {
        MorvekRuntimeUiRow row{};
        EXPECT_EQ(morvek_runtime_ui_view_row(ui, s, &row), 1);
        // A row of the section list has no item behind it, is enabled and has an empty value text.
        // This is checked here, so each dump of a menu checks it again.
        EXPECT_EQ(row.item, nullptr);
        EXPECT_EQ(row.enabled, 1);
        EXPECT_STREQ(row.value, "");
        EXPECT_EQ(morvek_runtime_ui_enter_section(ui, s), 1);
        out += (s ? "; " : "") + std::string(row.label) + ": " + page_dump(ui);
        // Has to come before the next view_row call, which would otherwise read a row of the page
        // instead of the next section.
        morvek_runtime_ui_leave_section(ui);
    }
    return out;
}

// The items of the menu in the order its sections and pages show them.
std::vector<const Item *> shown_items(Ui *ui) {
    // Folders are not entered, so items inside them are missing from the result. The standard menu
    // tests can use it because their items sit directly on the section pages.
    std::vector<const Item *> out;
    morvek_runtime_ui_leave_section(ui);
    const int sections = morvek_runtime_ui_view_row_count(ui);
    for (int s = 0; s < sections; ++s) {
        morvek_runtime_ui_enter_section(ui, s);
        char name[96];
        // A folder row gives null here and is skipped; its name in the buffer is not needed.
        for (int r = 0; r < morvek_runtime_ui_page_entry_count(ui); ++r)
            if (const Item *it = morvek_runtime_ui_page_entry(ui, r, name, sizeof name)) out.push_back(it);
        morvek_runtime_ui_leave_section(ui);
    }
    return out;
}

// Reads the status without changing the model, so it can be called between two steps of a
// countdown. The fraction carried between frames is dropped here; the countdown test reads it
// directly.
std::string status_of(const Ui *ui, int *frames = nullptr) {
    int f = 0;
    float acc = 0;
    std::string text = runtime_ui_status(ui, &f, &acc);
    if (frames) *frames = f;
    return text;
}

// Destroying an open model still calls the client with "visibility 0". The tests therefore declare
// the Client before the UiPtr, so that it is destroyed after it. unique_ptr skips the deleter for
// null, so a failed create needs no special case.
struct UiDeleter {
    void operator()(Ui *ui) const { morvek_runtime_ui_destroy(ui); }
};
using UiPtr = std::unique_ptr<Ui, UiDeleter>;

// [SECTION] Sections, pages and folders ------------------------------------------------------

TEST(RuntimeUi, SectionsPagesAndFoldersFromPaths) {
    Item items[] = {item("A", "a0"),        item("A/B", "b1"),  item("A/B", "b2"),    item("A/C/D", "d3"),
                    item(nullptr, "s4"),    item("/X", "bad5"), item("X//Y", "bad6"), item("X/", "bad7"),
                    item("", "s8"),         item("Z", "z9"),    item("A", "a10"),     item("A/B/E", "e11"),
                    item("Settings", "s12")};
    // Items with a null or empty section land in "Settings". A path with a leading, doubled or
    // trailing slash drops its item, so bad5, bad6 and bad7 appear nowhere.
    Client c;
    MorvekRuntimeUiDesc d = desc_for(c, items, std::size(items));
    UiPtr ui(morvek_runtime_ui_create(&d));
    ASSERT_TRUE(ui);
    // Sections come in the order of their first item: A from a0, Settings from s4, Z from z9.
    // Later items join the section or folder that is already there, as a10 joins A and e11 goes
    // into B although other items stand between.
    EXPECT_EQ(menu_dump(ui.get()),
              "A: a0, [B: b1, b2, [E: e11]], [C: [D: d3]], a10; Settings: s4, s8, s12; Z: z9");

    // Page A row by row: the folder rows sit at their first items.
    morvek_runtime_ui_enter_section(ui.get(), 0);
    // The expected rows compare item addresses, not texts, so a model that returned copies of the
    // records would fail here.
    const struct {
        const Item *item;
        const char *name;
    } rows[] = {{&items[0], ""}, {nullptr, "B"}, {nullptr, "C"}, {&items[10], ""}};
    ASSERT_EQ(morvek_runtime_ui_page_entry_count(ui.get()), 4);
    for (int r = 0; r < 4; ++r) {
        // The canary shows that an item row really writes an empty name; without it, a call that
        // left the buffer alone could not be told from one that cleared it.
        char name[16] = "canary";
        EXPECT_EQ(morvek_runtime_ui_page_entry(ui.get(), r, name, sizeof name), rows[r].item) << r;
        EXPECT_STREQ(name, rows[r].name) << r;
    }
    // Only items whose section text is the section's name count, never those in folders.
    const struct {
        // Section A holds a0 and a10 directly, which makes 2; b1, d3 and the others further down
        // do not count. Section 3 is one past the end and behaves like -1.
        int section, count;
        const Item *first, *second;
    } counts[] = {{0, 2, &items[0], &items[10]},
                  {1, 1, &items[12], nullptr},
                  {2, 1, &items[9], nullptr},
                  {3, 0, nullptr, nullptr},
                  {-1, 0, nullptr, nullptr}};
    for (const auto &k : counts) {
        // The count and the two lookups must agree, so indices one past the last item and -1 are
        // asked for as well and must give null.
        EXPECT_EQ(morvek_runtime_ui_section_item_count(ui.get(), k.section), k.count) << k.section;
        EXPECT_EQ(morvek_runtime_ui_section_item(ui.get(), k.section, 0), k.first) << k.section;
        EXPECT_EQ(morvek_runtime_ui_section_item(ui.get(), k.section, 1), k.second) << k.section;
        EXPECT_EQ(morvek_runtime_ui_section_item(ui.get(), k.section, 2), nullptr) << k.section;
        EXPECT_EQ(morvek_runtime_ui_section_item(ui.get(), k.section, -1), nullptr) << k.section;
    }

    // Folders: the path, the title, and the row the folder was entered from on the way back.
    EXPECT_EQ(morvek_runtime_ui_enter_folder(ui.get(), 0), 0); // an item row
    EXPECT_EQ(morvek_runtime_ui_enter_folder(ui.get(), 4), 0); // out of range
    EXPECT_EQ(morvek_runtime_ui_enter_folder(ui.get(), 2), 1);
    EXPECT_EQ(morvek_runtime_ui_enter_folder(ui.get(), 0), 1);
    EXPECT_STREQ(runtime_ui_folder_path(ui.get()), "C/D");
    char title[64];
    // The title joins the section and the folder names with " > ", while the folder path leaves
    // the section out and keeps the slash.
    EXPECT_STREQ(morvek_runtime_ui_page_title(ui.get(), title, sizeof title), "A > C > D");
    EXPECT_EQ(morvek_runtime_ui_view_row_count(ui.get()), 1);
    EXPECT_EQ(morvek_runtime_ui_leave_folder(ui.get()), 1);
    // The model remembers a row for each level it went down: D was entered from row 0 of C, and C
    // from row 2 of A. Leaving twice brings back 0 and then 2.
    EXPECT_EQ(morvek_runtime_ui_view_selected_row(ui.get()), 0);
    EXPECT_EQ(morvek_runtime_ui_leave_folder(ui.get()), 1);
    EXPECT_EQ(morvek_runtime_ui_view_selected_row(ui.get()), 2);
    EXPECT_STREQ(runtime_ui_folder_path(ui.get()), "");
    // At the top page of a section there is no folder to leave; the call returns 0.
    EXPECT_EQ(morvek_runtime_ui_leave_folder(ui.get()), 0);
    // Entering sections and folders works on a menu that was not opened, and causes no client
    // write, not even a visibility call.
    EXPECT_EQ(c.writes(), std::vector<std::string>{});
}

// Creation succeeds although no item can be placed. An item list without a single valid path is an
// empty menu, not an error, so the other calls have to cope with zero sections.
TEST(RuntimeUi, EveryInvalidPathMakesNoSection) {
    Item items[] = {item("/A", "x"), item("A//B", "y"), item("A/", "z"), item("/", "w")};
    Client c;
    MorvekRuntimeUiDesc d = desc_for(c, items, std::size(items));
    UiPtr ui(morvek_runtime_ui_create(&d));
    ASSERT_TRUE(ui);
    EXPECT_EQ(morvek_runtime_ui_view_row_count(ui.get()), 0);
    EXPECT_EQ(morvek_runtime_ui_enter_section(ui.get(), 0), 0);
    EXPECT_EQ(morvek_runtime_ui_page_entry_count(ui.get()), 0);
    char title[16] = "canary";
    EXPECT_STREQ(morvek_runtime_ui_page_title(ui.get(), title, sizeof title), "");
    // Input on a menu without rows moves nothing and calls nothing but visibility.
    for (int action : {0, 2, 3, 4, 5, 6, 2})
        EXPECT_EQ(morvek_runtime_ui_handle_input(ui.get(), action, 1, 0), 1);
    // A confirm without a current row must return before it asks for an item, or the log would
    // hold an "enabled" line.
    morvek_runtime_ui_adjust_current(ui.get(), 1, 1, 0);
    EXPECT_EQ(c.log, (std::vector<std::string>{"visibility 1"}));
}

// [SECTION] Value texts ------------------------------------------------------------------------

TEST(RuntimeUi, ValueTexts) {
    const char *xyz[] = {"x", "y", "z"};
    const char *tens[] = {"ten", "twenty", "thirty"};
    // The null entry stands for a choice whose text is missing although the choice is counted.
    const char *holes[] = {"a", nullptr};
    const int ten_values[] = {10, 20, 30};
    const struct {
        u32 kind;
        // Without a value list the text index is the value minus min. With min 1, value 1 gives
        // index 0 and "x", value 3 gives index 2 and "z", value 0 gives -1 and value 4 gives 3;
        // the last two lie outside the three texts and show "?".
        int min;
        const char **choices;
        size_t count;
        // With a value list the value is searched for and its position picks the text: 20 stands
        // at index 1 and shows "twenty". 25 is not in the list and shows "?", not the nearest
        // entry.
        const int *values;
        // False leaves the key out of the client's map, so get_value fails. An action's ">" does
        // not depend on a value.
        bool has_value;
        // The lowest int is written as -2147483647 - 1 in the table because the literal 2147483648
        // does not fit an int before the minus sign is applied.
        int value;
        const char *want;
    } cases[] = {
        {MORVEK_RUNTIME_UI_TOGGLE, 0, nullptr, 0, nullptr, true, 0, "Off"},
        {MORVEK_RUNTIME_UI_TOGGLE, 0, nullptr, 0, nullptr, true, 1, "On"},
        {MORVEK_RUNTIME_UI_TOGGLE, 0, nullptr, 0, nullptr, true, -7, "On"},
        {MORVEK_RUNTIME_UI_TOGGLE, 0, nullptr, 0, nullptr, false, 0, "?"},
        {MORVEK_RUNTIME_UI_RANGE, 0, nullptr, 0, nullptr, true, 42, "42"},
        {MORVEK_RUNTIME_UI_RANGE, 0, nullptr, 0, nullptr, true, -3, "-3"},
        {MORVEK_RUNTIME_UI_RANGE, 0, nullptr, 0, nullptr, true, -2147483647 - 1, "-2147483648"},
        {MORVEK_RUNTIME_UI_RANGE, 0, nullptr, 0, nullptr, false, 0, "?"},
        {MORVEK_RUNTIME_UI_CHOICE, 1, xyz, 3, nullptr, true, 1, "x"},
        {MORVEK_RUNTIME_UI_CHOICE, 1, xyz, 3, nullptr, true, 3, "z"},
        {MORVEK_RUNTIME_UI_CHOICE, 1, xyz, 3, nullptr, true, 0, "?"}, // below min
        {MORVEK_RUNTIME_UI_CHOICE, 1, xyz, 3, nullptr, true, 4, "?"}, // past the end
        {MORVEK_RUNTIME_UI_CHOICE, 1, xyz, 0, nullptr, true, 1, "?"}, // no choices counted
        {MORVEK_RUNTIME_UI_CHOICE, 0, tens, 3, ten_values, true, 20, "twenty"},
        {MORVEK_RUNTIME_UI_CHOICE, 0, tens, 3, ten_values, true, 25, "?"}, // no value matches
        {MORVEK_RUNTIME_UI_CHOICE, 0, holes, 2, nullptr, true, 1, "?"},    // a null text
        {MORVEK_RUNTIME_UI_CHOICE, 0, nullptr, 0, nullptr, true, 3, "3"},  // no texts: the number
        {MORVEK_RUNTIME_UI_CHOICE, 0, xyz, 3, nullptr, false, 0, "?"},
        {MORVEK_RUNTIME_UI_ACTION, 0, nullptr, 0, nullptr, false, 0, ">"},
    };
    for (const auto &k : cases) {
        Item it = item("S", "k", k.kind);
        it.min = k.min;
        // Values beyond the bounds are shown as they are: 42 and -3 lie outside 0 to 5 and still
        // give "42" and "-3". Bounds matter when a value is stepped, not when it is displayed.
        it.max = 5;
        it.choices = k.choices;
        it.choice_count = k.count;
        it.values = k.values;
        Client c;
        if (k.has_value) c.values["k"] = k.value;
        MorvekRuntimeUiDesc d = desc_for(c, &it, 1);
        UiPtr ui(morvek_runtime_ui_create(&d));
        morvek_runtime_ui_enter_section(ui.get(), 0);
        MorvekRuntimeUiRow row{};
        ASSERT_EQ(morvek_runtime_ui_view_row(ui.get(), 0, &row), 1);
        EXPECT_STREQ(row.value, k.want) << k.kind << " " << k.value;
        EXPECT_EQ(row.item, &it);
        EXPECT_STREQ(row.label, "k");
        EXPECT_EQ(row.enabled, 1);
    }

    // Text items read through get_text into the 96-byte value, cut and terminated.
    Item texts[] = {item("S", "t.short", MORVEK_RUNTIME_UI_TEXT), item("S", "t.long", MORVEK_RUNTIME_UI_TEXT),
                    item("S", "t.none", MORVEK_RUNTIME_UI_TEXT)};
    Client c;
    c.texts["t.short"] = "hello";
    // 150 characters overfill the 96-byte value, so cb_get_text leaves it without a terminator and
    // the expected text is the 95 characters that fit in front of one.
    c.texts["t.long"] = std::string(150, 'w');
    // A disabled row still shows its value; the flag in the row record is the one thing that
    // changes.
    c.disabled.insert("t.short");
    MorvekRuntimeUiDesc d = desc_for(c, texts, 3);
    UiPtr ui(morvek_runtime_ui_create(&d));
    morvek_runtime_ui_enter_section(ui.get(), 0);
    const struct {
        const char *value;
        int enabled;
    } want[] = {{"hello", 0}, {"", 1}, {"", 1}};
    std::string long_value(95, 'w');
    for (int r = 0; r < 3; ++r) {
        MorvekRuntimeUiRow row{};
        ASSERT_EQ(morvek_runtime_ui_view_row(ui.get(), r, &row), 1);
        EXPECT_STREQ(row.value, r == 1 ? long_value.c_str() : want[r].value) << r;
        EXPECT_EQ(row.enabled, want[r].enabled) << r;
    }
    // Reading a row asks for the enabled state first and the text second, once each. A text that
    // cannot be read still had its callback called and shows as an empty value, not as "?".
    EXPECT_EQ(c.log,
              (std::vector<std::string>{"enabled t.short", "get_text t.short 96", "enabled t.long",
                                        "get_text t.long 96", "enabled t.none", "get_text t.none 96"}));
}

// [SECTION] Value steps ------------------------------------------------------------------------

TEST(RuntimeUi, AdjustStepsValues) {
    const char *three[] = {"one", "two", "three"};
    const int tens[] = {10, 20, 30};
    // The enumerators index the action array further down, so both have to keep the same order.
    // The two repeat entries map to the same actions as Right and Confirm and differ in the repeat
    // flag alone.
    enum Press { Left, Right, Confirm, RightRepeat, ConfirmRepeat };
    const struct {
        const char *what;
        u32 kind;
        // A range stops at its bounds instead of wrapping: 95 plus 10 would be 105 and becomes
        // 100, and -50 plus 10 would be -40 and becomes 0. A step below 1 counts as 1, so 50 goes
        // to 51 with step 0, and to 49 leftwards with step -4.
        int min, max, step;
        // Zero makes the bounds supply the number of choices: 2 to 4 gives 4 - 2 + 1 = 3, so 4
        // wraps to 2. From 5 to 3 the result is -1 and the press does nothing.
        size_t count;
        // With a value list the step moves through positions, not numbers: 20 is at position 1, so
        // right gives position 2, which is 30, and from there wraps to 10. A value that is absent
        // counts as position 0, which takes 25 to the right to 20.
        const int *values;
        // Without a value list the position is the value minus min, modulo the count, kept
        // non-negative. For -5 with min 1 and 3 choices, -6 modulo 3 is 0, so right gives 2 and
        // left wraps to 3. For 0, -1 becomes 2, and left gives position 1, which is value 2.
        int from;
        Press press;
        // A result equal to the old value causes no callback and no status, as for the range
        // already at 100. The case near the top of int also requires that the sum, far beyond
        // 2147483647, ends at the maximum instead of overflowing.
        int to; // == from: nothing is set
    } cases[] = {
        {"values 20 right", MORVEK_RUNTIME_UI_CHOICE, 0, 0, 1, 3, tens, 20, Right, 30},
        {"values 30 right", MORVEK_RUNTIME_UI_CHOICE, 0, 0, 1, 3, tens, 30, Right, 10},
        {"values 10 left", MORVEK_RUNTIME_UI_CHOICE, 0, 0, 1, 3, tens, 10, Left, 30},
        {"values 25 absent", MORVEK_RUNTIME_UI_CHOICE, 0, 0, 1, 3, tens, 25, Right, 20},
        {"values confirm", MORVEK_RUNTIME_UI_CHOICE, 0, 0, 1, 3, tens, 20, Confirm, 30},
        {"values repeat", MORVEK_RUNTIME_UI_CHOICE, 0, 0, 1, 3, tens, 20, RightRepeat, 30},
        {"choice 3 right", MORVEK_RUNTIME_UI_CHOICE, 1, 3, 1, 3, nullptr, 3, Right, 1},
        {"choice 1 left", MORVEK_RUNTIME_UI_CHOICE, 1, 3, 1, 3, nullptr, 1, Left, 3},
        {"choice 2 right", MORVEK_RUNTIME_UI_CHOICE, 1, 3, 1, 3, nullptr, 2, Right, 3},
        // Below min the remainder stays non-negative: the value lands inside 1..3.
        {"choice -5 left", MORVEK_RUNTIME_UI_CHOICE, 1, 3, 1, 3, nullptr, -5, Left, 3},
        {"choice -5 right", MORVEK_RUNTIME_UI_CHOICE, 1, 3, 1, 3, nullptr, -5, Right, 2},
        {"choice 0 left", MORVEK_RUNTIME_UI_CHOICE, 1, 3, 1, 3, nullptr, 0, Left, 2},
        {"choice 7 right", MORVEK_RUNTIME_UI_CHOICE, 1, 3, 1, 3, nullptr, 7, Right, 2},
        // No choice count: max - min + 1 choices; none at all when that is below 1.
        {"bounds 4 right", MORVEK_RUNTIME_UI_CHOICE, 2, 4, 1, 0, nullptr, 4, Right, 2},
        {"bounds 2 left", MORVEK_RUNTIME_UI_CHOICE, 2, 4, 1, 0, nullptr, 2, Left, 4},
        {"bounds inverted", MORVEK_RUNTIME_UI_CHOICE, 5, 3, 1, 0, nullptr, 4, Right, 4},
        // Values without a choice count index nothing: the bounds stand for the choices.
        {"values no count", MORVEK_RUNTIME_UI_CHOICE, 0, 2, 1, 0, tens, 2, Right, 0},
        {"range 95 right", MORVEK_RUNTIME_UI_RANGE, 0, 100, 10, 0, nullptr, 95, Right, 100},
        {"range 100 right", MORVEK_RUNTIME_UI_RANGE, 0, 100, 10, 0, nullptr, 100, Right, 100},
        {"range 5 left", MORVEK_RUNTIME_UI_RANGE, 0, 100, 10, 0, nullptr, 5, Left, 0},
        {"range repeat", MORVEK_RUNTIME_UI_RANGE, 0, 100, 10, 0, nullptr, 50, RightRepeat, 60},
        {"range confirm", MORVEK_RUNTIME_UI_RANGE, 0, 100, 10, 0, nullptr, 50, Confirm, 60},
        {"range step 0", MORVEK_RUNTIME_UI_RANGE, 0, 100, 0, 0, nullptr, 50, Right, 51},
        {"range step -4", MORVEK_RUNTIME_UI_RANGE, 0, 100, -4, 0, nullptr, 50, Left, 49},
        {"range step 1", MORVEK_RUNTIME_UI_RANGE, 0, 100, 1, 0, nullptr, 50, Left, 49},
        {"range huge", MORVEK_RUNTIME_UI_RANGE, 0, 2147483647, 2147483647, 0, nullptr, 2147483600, Right,
         2147483647},
        {"range out below", MORVEK_RUNTIME_UI_RANGE, 0, 100, 10, 0, nullptr, -50, Right, 0},
        {"toggle 0 right", MORVEK_RUNTIME_UI_TOGGLE, 0, 1, 1, 0, nullptr, 0, Right, 1},
        {"toggle 1 left", MORVEK_RUNTIME_UI_TOGGLE, 0, 1, 1, 0, nullptr, 1, Left, 0},
        {"toggle 5 confirm", MORVEK_RUNTIME_UI_TOGGLE, 0, 1, 1, 0, nullptr, 5, Confirm, 0},
        {"toggle repeat", MORVEK_RUNTIME_UI_TOGGLE, 0, 1, 1, 0, nullptr, 0, RightRepeat, 0},
        {"toggle confirm repeat", MORVEK_RUNTIME_UI_TOGGLE, 0, 1, 1, 0, nullptr, 1, ConfirmRepeat, 1},
        {"unknown kind", 9, 0, 1, 1, 0, nullptr, 0, Right, 0},
    };
    for (const auto &k : cases) {
        Item it = item("S", "k", k.kind);
        it.min = k.min;
        it.max = k.max;
        it.step = k.step;
        // The texts are present only along with a count, so the cases that fall back to the bounds
        // have no choice texts at all.
        it.choices = k.count ? three : nullptr;
        it.choice_count = k.count;
        it.values = k.values;
        Client c;
        c.values["k"] = k.from;
        MorvekRuntimeUiDesc d = desc_for(c, &it, 1);
        UiPtr ui(morvek_runtime_ui_create(&d));
        morvek_runtime_ui_open_section(ui.get(), "S");
        // Opening the section logged a visibility line; clearing the log leaves just what the
        // press itself causes.
        c.log.clear();
        const int action[] = {MORVEK_RUNTIME_UI_INPUT_LEFT, MORVEK_RUNTIME_UI_INPUT_RIGHT,
                              MORVEK_RUNTIME_UI_INPUT_CONFIRM, MORVEK_RUNTIME_UI_INPUT_RIGHT,
                              MORVEK_RUNTIME_UI_INPUT_CONFIRM};
        // Ranges and choices keep stepping while a direction is held, but a toggle ignores
        // repeats, or holding the button would flip it back and forth.
        const int repeat = k.press == RightRepeat || k.press == ConfirmRepeat;
        // An open menu reports the input as handled even when nothing changed, so the result is 1
        // for the unknown kind and for a range at its bound as well.
        EXPECT_EQ(morvek_runtime_ui_handle_input(ui.get(), action[k.press], 1, repeat), 1);
        std::vector<std::string> want;
        // The write comes first and "changed" after it, so a client that reacts to "changed"
        // already has the new value.
        if (k.to != k.from) want = {"set k " + std::to_string(k.to), "changed"};
        EXPECT_EQ(c.writes(), want) << k.what;
        EXPECT_EQ(c.values["k"], k.to) << k.what;
        int frames = 0;
        EXPECT_EQ(status_of(ui.get(), &frames), k.to != k.from ? "Saved" : "") << k.what;
        EXPECT_EQ(frames, k.to != k.from ? 90 : 0) << k.what;
    }
}

TEST(RuntimeUi, AdjustRefusalsAndMissingCallbacks) {
    Item it = item("S", "k", MORVEK_RUNTIME_UI_RANGE);
    // The step is left at 0 and counts as 1, which is why the refused case tries to set 6 from 5.
    it.max = 10;
    const struct {
        const char *what;
        bool refuse, disable, no_get, no_set, no_value;
        // The log shows how far a step gets before it stops. The enabled check comes first;
        // without either value callback nothing follows it, so a missing set_value also prevents
        // the read. A refused set is not followed by "changed".
        std::vector<std::string> log;
    } cases[] = {
        {"refused", true, false, false, false, false, {"enabled k", "get k", "set k 6"}},
        {"disabled", false, true, false, false, false, {"enabled k"}},
        {"unavailable", false, false, false, false, true, {"enabled k", "get k"}},
        {"no get_value", false, false, true, false, false, {"enabled k"}},
        {"no set_value", false, false, false, true, false, {"enabled k"}},
    };
    for (const auto &k : cases) {
        Client c;
        if (!k.no_value) c.values["k"] = 5;
        if (k.refuse) c.refused.insert("k");
        if (k.disable) c.disabled.insert("k");
        MorvekRuntimeUiDesc d = desc_for(c, &it, 1);
        if (k.no_get) d.get_value = nullptr;
        if (k.no_set) d.set_value = nullptr;
        UiPtr ui(morvek_runtime_ui_create(&d));
        morvek_runtime_ui_enter_section(ui.get(), 0);
        // The arguments after the model are the direction, the confirm flag and the repeat flag;
        // this is a plain step to the right.
        morvek_runtime_ui_adjust_current(ui.get(), 1, 0, 0);
        EXPECT_EQ(c.log, k.log) << k.what;
        // Looking the key up with [] would insert it with 0, so the case that has no value is left
        // out of this check.
        if (!k.no_value) {
            EXPECT_EQ(c.values["k"], 5) << k.what;
        }
        EXPECT_EQ(status_of(ui.get()), "") << k.what;
    }
}

TEST(RuntimeUi, ActionsTextEntryAndCommits) {
    Item items[] = {item("S", "act", MORVEK_RUNTIME_UI_ACTION), item("S", "txt", MORVEK_RUNTIME_UI_TEXT)};
    Client c;
    c.texts["txt"] = std::string(200, 'q');
    MorvekRuntimeUiDesc d = desc_for(c, items, 2);
    UiPtr ui(morvek_runtime_ui_create(&d));
    morvek_runtime_ui_open_section(ui.get(), "S");
    c.log.clear();

    // An action runs on a confirm only, never on a change or a repeat.
    morvek_runtime_ui_adjust_current(ui.get(), 1, 0, 0);
    // Neither direction runs an action. The call after it carries the confirm flag together with
    // the repeat flag, as a held button would, and must not run it either.
    morvek_runtime_ui_adjust_current(ui.get(), -1, 0, 0);
    morvek_runtime_ui_adjust_current(ui.get(), 1, 1, 1);
    EXPECT_EQ(c.writes(), std::vector<std::string>{});
    morvek_runtime_ui_adjust_current(ui.get(), 1, 1, 0);
    int frames = 0;
    EXPECT_EQ(status_of(ui.get(), &frames), "Done");
    EXPECT_EQ(frames, 90);
    c.action_result = 0; // not done: no status
    // Null clears the "Done" left by the first run. Otherwise the check after the second run would
    // find the old text and could not show that a result of 0 sets no status.
    morvek_runtime_ui_set_status(ui.get(), nullptr);
    morvek_runtime_ui_adjust_current(ui.get(), 1, 1, 0);
    EXPECT_EQ(status_of(ui.get(), &frames), "");
    // The second line proves that the action was called although it returned 0; only the status
    // differs.
    EXPECT_EQ(c.writes(), (std::vector<std::string>{"action act", "action act"}));

    // Text entry starts on a confirm with the current text, cut to 127 characters.
    EXPECT_EQ(morvek_runtime_ui_handle_input(ui.get(), MORVEK_RUNTIME_UI_INPUT_DOWN, 1, 0), 1);
    // A left or right step on a text row must not start text entry; that takes the confirm that
    // follows.
    morvek_runtime_ui_adjust_current(ui.get(), 1, 0, 0);
    EXPECT_EQ(morvek_runtime_ui_wants_text_input(ui.get()), 0);
    morvek_runtime_ui_adjust_current(ui.get(), 1, 1, 0);
    EXPECT_EQ(morvek_runtime_ui_wants_text_input(ui.get()), 1);
    size_t capacity = 0;
    // The buffer belongs to the model, and the pointer stays in use below: the next text entry is
    // read through it again. Its 128 bytes include the terminator, so 127 of the 200 characters
    // fit.
    char *edit = runtime_ui_edit_buffer(ui.get(), &capacity);
    EXPECT_EQ(capacity, 128u);
    EXPECT_EQ(std::string(edit), std::string(127, 'q'));
    EXPECT_EQ(c.log.back(), "get_text txt 128");
    std::strcpy(edit, "new name");
    // The commit takes the text as an argument and goes through the client's set_text, which
    // shares "Saved" and its 90 frames with a changed value.
    EXPECT_EQ(morvek_runtime_ui_commit_text(ui.get(), &items[1], edit), 1);
    EXPECT_EQ(status_of(ui.get(), &frames), "Saved");
    EXPECT_EQ(frames, 90);
    // Ending the entry is a call of its own, made here after the commit. A confirm on the same row
    // can start a new entry afterwards.
    runtime_ui_end_text_entry(ui.get());
    EXPECT_EQ(morvek_runtime_ui_wants_text_input(ui.get()), 0);
    // A text that is not there starts entry with an empty buffer.
    c.texts.erase("txt");
    morvek_runtime_ui_adjust_current(ui.get(), 1, 1, 0);
    EXPECT_STREQ(edit, "");
    // The failed read does not prevent editing: a name that does not exist yet can still be typed
    // in.
    EXPECT_EQ(morvek_runtime_ui_wants_text_input(ui.get()), 1);
    morvek_runtime_ui_close(ui.get()); // ends text entry
    morvek_runtime_ui_open(ui.get());
    EXPECT_EQ(morvek_runtime_ui_wants_text_input(ui.get()), 0);

    // A refused commit changes nothing.
    c.refused.insert("txt");
    morvek_runtime_ui_set_status(ui.get(), "");
    c.log.clear();
    EXPECT_EQ(morvek_runtime_ui_commit_text(ui.get(), &items[1], "x"), 0);
    EXPECT_EQ(morvek_runtime_ui_commit_text(ui.get(), nullptr, "x"), 0);
    EXPECT_EQ(status_of(ui.get()), "");
    // The commit without an item returned before it reached the client, so the log has the one
    // refused attempt.
    EXPECT_EQ(c.log, (std::vector<std::string>{"set_text txt x"}));
    d.set_text = nullptr;
    UiPtr bare(morvek_runtime_ui_create(&d));
    // Without a set_text callback there is nowhere to store the text, and the commit reports
    // failure.
    EXPECT_EQ(morvek_runtime_ui_commit_text(bare.get(), &items[1], "x"), 0);
}

// [SECTION] Confirm twice and the status countdown ---------------------------------------------

MorvekRuntimeUiStandardDesc standard_for(Client &c, u64 mask) {
    // The text callbacks, labels and maxima stay zero; the standard menu replaces maxima below 1
    // by its own defaults. The mask chooses the standard items by bit.
    MorvekRuntimeUiStandardDesc d{};
    d.user = &c;
    d.get_value = cb_get;
    d.set_value = cb_set;
    d.action = cb_action;
    d.enabled = cb_enabled;
    d.changed = cb_changed;
    d.visibility = cb_visibility;
    d.mask = mask;
    return d;
}

TEST(RuntimeUi, ConfirmTwiceRunsTheActionInsideTheCountdown) {
    Client c;
    // Bits 17 and 18 leave a System section with two rows: Return to launcher at row 0 and Quit
    // game at row 1. That keeps the cursor moves below short.
    MorvekRuntimeUiStandardDesc d = standard_for(c, 1ull << 17 | 1ull << 18);
    UiPtr ui(morvek_runtime_ui_create_standard(&d));
    ASSERT_TRUE(ui);
    morvek_runtime_ui_open_section(ui.get(), "System");
    c.log.clear();
    // A fresh confirm press, not a repeat. It acts on the selected row, so the cursor decides
    // which item is meant.
    auto press = [&] { morvek_runtime_ui_handle_input(ui.get(), MORVEK_RUNTIME_UI_INPUT_CONFIRM, 1, 0); };
    int frames = 0;

    press(); // Return to launcher: the prompt, nothing run
    EXPECT_EQ(status_of(ui.get(), &frames), "Press again for the launcher");
    EXPECT_EQ(frames, 180);
    // 179 of the 180 frames is the last moment at which the second press still counts; one frame
    // remains.
    runtime_ui_advance_status(ui.get(), 179.0);
    EXPECT_EQ(status_of(ui.get(), &frames), "Press again for the launcher");
    EXPECT_EQ(frames, 1);
    press(); // in time: runs
    EXPECT_EQ(c.writes(), (std::vector<std::string>{"action system.return_to_launcher"}));
    EXPECT_EQ(status_of(ui.get(), &frames), "Done");
    EXPECT_EQ(frames, 90);
    press(); // after the run it prompts again
    EXPECT_EQ(status_of(ui.get(), &frames), "Press again for the launcher");
    // Exactly 180 frames bring the countdown to 0, and with that the pending confirmation is over.
    // The next press is a first press again.
    runtime_ui_advance_status(ui.get(), 180.0);
    status_of(ui.get(), &frames);
    EXPECT_EQ(frames, 0);
    press(); // the prompt ran out: prompts again instead of running
    EXPECT_EQ(c.writes().size(), 1u);
    EXPECT_EQ(status_of(ui.get(), &frames), "Press again for the launcher");
    EXPECT_EQ(frames, 180);

    // Another row's press does not count as the second press.
    morvek_runtime_ui_handle_input(ui.get(), MORVEK_RUNTIME_UI_INPUT_DOWN, 1, 0);
    // The cursor now stands on Quit game. The launcher's confirmation was still pending, so this
    // press would run something if the item were not part of the check.
    press();
    EXPECT_EQ(status_of(ui.get()), "Press again to quit");
    EXPECT_EQ(c.writes().size(), 1u);
    // A repeat is no press; a second real one quits.
    morvek_runtime_ui_handle_input(ui.get(), MORVEK_RUNTIME_UI_INPUT_CONFIRM, 1, 1);
    EXPECT_EQ(c.writes().size(), 1u);
    press();
    EXPECT_EQ(c.writes().back(), "action system.quit");
    // Closing clears a pending confirmation with its status.
    press();
    // Quit game is pending at this moment. If closing did not forget it, the single press after
    // reopening would quit at once.
    morvek_runtime_ui_close(ui.get());
    EXPECT_EQ(status_of(ui.get(), &frames), "");
    EXPECT_EQ(frames, 0);
    morvek_runtime_ui_open_section(ui.get(), "System");
    morvek_runtime_ui_handle_input(ui.get(), MORVEK_RUNTIME_UI_INPUT_DOWN, 1, 0);
    press();
    EXPECT_EQ(status_of(ui.get()), "Press again to quit");
    // The last write is the visibility call from reopening, so the press after it prompted and ran
    // nothing.
    EXPECT_EQ(c.writes().back(), "visibility 1");
}

TEST(RuntimeUi, ClientConfirmAndStatus) {
    // The first two records are separate but share the key text "danger". Comparing key addresses
    // or item addresses would not show reliably that a confirmation belongs to the text of the
    // key.
    Item items[] = {item("S", "danger", MORVEK_RUNTIME_UI_ACTION),
                    item("S", "danger", MORVEK_RUNTIME_UI_ACTION),
                    item("S", "other", MORVEK_RUNTIME_UI_ACTION)};
    Client c;
    MorvekRuntimeUiDesc d = desc_for(c, items, 3);
    UiPtr ui(morvek_runtime_ui_create(&d));
    int frames = 0;
    // Returns 0 and shows the prompt on a first call, and 1 when the same key is confirmed again
    // while its countdown runs. A client can ask this from its own action callback and go on only
    // when it gets 1.
    EXPECT_EQ(morvek_runtime_ui_confirm(ui.get(), &items[0], "Sure?"), 0);
    EXPECT_EQ(status_of(ui.get(), &frames), "Sure?");
    EXPECT_EQ(frames, 180);
    EXPECT_EQ(morvek_runtime_ui_confirm(ui.get(), &items[2], "Other?"), 0); // another key takes over
    // The request for "other" replaced the earlier one, so this is a first press for "danger"
    // again and gives 0.
    EXPECT_EQ(morvek_runtime_ui_confirm(ui.get(), &items[0], "Sure?"), 0);
    EXPECT_EQ(morvek_runtime_ui_confirm(ui.get(), &items[1], "Sure?"), 1); // the same key text
    EXPECT_EQ(morvek_runtime_ui_confirm(ui.get(), &items[0], nullptr), 0); // pending was cleared
    // A null prompt falls back to a built-in text, whereas an empty one is taken as it is further
    // down.
    EXPECT_EQ(status_of(ui.get(), &frames), "Press again to confirm");
    morvek_runtime_ui_set_status(ui.get(), "Busy"); // a status replaces the confirmation
    EXPECT_EQ(status_of(ui.get(), &frames), "Busy");
    EXPECT_EQ(frames, 180);
    EXPECT_EQ(morvek_runtime_ui_confirm(ui.get(), &items[0], ""), 0);
    EXPECT_EQ(status_of(ui.get(), &frames), "");
    // An empty prompt starts no countdown. Since a confirmation lasts only as long as its
    // countdown, a second call with an empty prompt cannot succeed.
    EXPECT_EQ(frames, 0);
    EXPECT_EQ(morvek_runtime_ui_confirm(ui.get(), &items[0], ""), 0); // no countdown runs
    EXPECT_EQ(morvek_runtime_ui_confirm(ui.get(), nullptr, "x"), 0);
    morvek_runtime_ui_set_status(ui.get(), std::string(60, 's').c_str());
    // A longer status is cut to 47 characters rather than refused.
    EXPECT_EQ(status_of(ui.get()), std::string(47, 's'));
    EXPECT_EQ(c.writes(), std::vector<std::string>{});
}

TEST(RuntimeUi, StatusCountdownCarriesTheFraction) {
    Item it = item("S", "k");
    Client c;
    MorvekRuntimeUiDesc d = desc_for(c, &it, 1);
    UiPtr ui(morvek_runtime_ui_create(&d));
    // frames advanced, then the countdown and accumulator after each
    const struct {
        double advance;
        int frames;
        // The fraction adds up until it makes whole frames. 0.5 and then 0.75 give 1.25: one frame
        // goes, 180 to 179, and 0.25 stays. 10.25 more gives 10.5, so 169 and 0.5 remain; 168.5
        // more makes exactly 169 and ends at 0. Zero and negative advances change nothing.
        float accumulator;
    } steps[] = {{0.5, 180, 0.5f},   {0.75, 179, 0.25f}, {0.0, 179, 0.25f}, {-3.0, 179, 0.25f},
                 {10.25, 169, 0.5f}, {168.5, 0, 0.0f},   {5.0, 0, 0.0f}};
    // A status starts at 180 frames, the number from which the first step counts.
    morvek_runtime_ui_set_status(ui.get(), "x");
    for (const auto &s : steps) {
        runtime_ui_advance_status(ui.get(), s.advance);
        // The starting values of -1 cannot be results, so outputs that were not written would show
        // up as failures.
        int frames = -1;
        float acc = -1;
        runtime_ui_status(ui.get(), &frames, &acc);
        EXPECT_EQ(frames, s.frames) << s.advance;
        EXPECT_FLOAT_EQ(acc, s.accumulator) << s.advance;
    }
    // "Saved" (90 frames) runs out after 90 frames at 60 per second and after 45 at 30.
    for (double per_frame : {1.0, 2.0}) {
        // A commit is used here just to put up "Saved" with its 90 frames; the item's kind plays
        // no part in it.
        morvek_runtime_ui_commit_text(ui.get(), &it, "x");
        // frames starts at 1 to let the loop begin, and the limit of 1000 ends the test if the
        // countdown should get stuck. drawn counts the passes: 90 with one frame each, 45 with
        // two.
        int drawn = 0, frames = 1;
        for (; frames > 0 && drawn < 1000; ++drawn) {
            runtime_ui_advance_status(ui.get(), per_frame);
            // Either output may be null when the caller does not need it, as the accumulator is
            // here.
            runtime_ui_status(ui.get(), &frames, nullptr);
        }
        EXPECT_EQ(drawn, per_frame == 1.0 ? 90 : 45);
    }
}

// [SECTION] Input ------------------------------------------------------------------------------

TEST(RuntimeUi, HandleInputOpensMovesBacksOutAndCloses) {
    // Section A has three rows, a0, a1 and the folder F at row 2; F holds two items and section B
    // one. The selected rows in the table below follow from this.
    Item items[] = {item("A", "a0"), item("A", "a1"), item("A/F", "f0"), item("A/F", "f1"), item("B", "b0")};
    Client c;
    MorvekRuntimeUiDesc d = desc_for(c, items, std::size(items));
    UiPtr ui(morvek_runtime_ui_create(&d));
    Ui *u = ui.get();
    // The defaults describe a fresh press, so calls with one argument stand for a single button
    // press.
    auto in = [&](int action, int pressed = 1, int repeat = 0) {
        return morvek_runtime_ui_handle_input(u, action, pressed, repeat);
    };
    // Puts the state into one string: "11 2 F" would be open, inside a section, row 2, folder F.
    // In the section list the row is the index of the selected section.
    auto where = [&] {
        return std::to_string(morvek_runtime_ui_is_open(u)) + std::to_string(runtime_ui_in_section(u)) + " " +
               std::to_string(morvek_runtime_ui_view_selected_row(u)) + " " + runtime_ui_folder_path(u);
    };
    // Closed: only a real press of the menu action opens.
    EXPECT_EQ(in(0, 1, 1), 0);
    EXPECT_EQ(in(0, 0, 0), 0);
    // A closed menu returns 0 for these, which tells the caller that the input was not taken.
    EXPECT_EQ(in(3), 0);
    EXPECT_EQ(in(6), 0);
    EXPECT_EQ(where(), "00 0 ");
    EXPECT_EQ(c.log, std::vector<std::string>{});

    const struct {
        // As the table shows, 0 is the menu button, 1 goes back, 2 and 3 move up and down, 4 and 5
        // change a value and 6 confirms. The steps run on one model, each starting where the one
        // before left off, so a row cannot be removed or moved alone.
        int action, pressed, repeat;
        const char *where; // open, in section, selected row, folder path
    } steps[] = {
        {0, 1, 0, "10 0 "},                                            // opens at the section list
        {3, 1, 0, "10 1 "},  {3, 1, 0, "10 0 "},  {2, 1, 0, "10 1 "},  // sections wrap
        {4, 1, 0, "10 1 "},  {5, 1, 0, "10 1 "},                       // no changes in the section list
        {2, 1, 0, "10 0 "},  {6, 1, 1, "10 0 "},                       // a repeating confirm enters nothing
        {6, 1, 0, "11 0 "},                                            // a confirm enters
        {2, 1, 0, "11 2 "},  {3, 1, 0, "11 0 "},  {3, 1, 1, "11 1 "},  // rows wrap; repeats move
        {3, 0, 0, "11 1 "},  {7, 1, 0, "11 1 "},                       // releases, unknown actions
        {-1, 1, 0, "11 1 "}, {0, 1, 1, "11 1 "},                       // and a repeating menu action
        {3, 1, 0, "11 2 "},  {6, 1, 0, "11 0 F"}, {3, 1, 0, "11 1 F"}, // into the folder
        {1, 1, 1, "11 1 F"}, {1, 1, 0, "11 2 "},                       // back leaves the folder at its row
        {1, 1, 0, "10 0 "},                                            // then the page
        {1, 1, 0, "00 0 "},                                            // then the menu
    };
    for (const auto &s : steps) {
        // Read before the call, because the last step closes the menu and must still count as
        // handled.
        const int open_before = morvek_runtime_ui_is_open(u);
        // While the menu is open it takes releases, repeats and unknown actions too, with result
        // 1, although they move nothing.
        EXPECT_EQ(in(s.action, s.pressed, s.repeat), open_before || s.action == 0 ? 1 : 0) << s.where;
        EXPECT_EQ(where(), s.where) << s.action << " " << s.pressed << " " << s.repeat;
    }
    // Twenty-odd steps cause just two client writes, the opening and the closing; moving about is
    // not reported.
    EXPECT_EQ(c.writes(), (std::vector<std::string>{"visibility 1", "visibility 0"}));
    // Opening keeps the section index; action 0 closes from a page.
    in(0);
    // Moves the section list to B, which the confirm after it enters. B is the section that must
    // still be selected after closing and reopening.
    in(3);
    in(6);
    EXPECT_EQ(where(), "11 0 ");
    EXPECT_EQ(morvek_runtime_ui_view_row_count(u), 1);
    in(0);
    // Closing leaves the page, so the second digit falls to 0, but the section index 1 survives
    // and is selected again after the next opening.
    EXPECT_EQ(where(), "00 1 ");
    in(0);
    EXPECT_EQ(where(), "10 1 ");
    EXPECT_EQ(c.writes(), (std::vector<std::string>{"visibility 1", "visibility 0", "visibility 1",
                                                    "visibility 0", "visibility 1"}));
}

TEST(RuntimeUi, SkipDisabledMovesPastDisabledItemsOnly) {
    Item items[] = {item("A", "d0"), item("A", "e1"), item("A", "d2"), item("A/F", "f"),
                    item("A", "d4"), item("B", "x0"), item("B", "x1")};
    Client c;
    c.disabled = {"d0", "d2", "d4", "x0", "x1"};
    MorvekRuntimeUiDesc d = desc_for(c, items, std::size(items), 1);
    UiPtr ui(morvek_runtime_ui_create(&d));
    Ui *u = ui.get();
    // The cursor does not start on row 0, since d0 is disabled, but on e1, the first row that can
    // be used.
    morvek_runtime_ui_open_section(u, "A"); // rows: d0 e1 d2 [F] d4
    EXPECT_EQ(morvek_runtime_ui_view_selected_row(u), 1);
    // Down from e1 passes d2 and stops on the folder at row 3, which has no item that could be
    // disabled. Down again passes d4, wraps, passes d0 and is back at 1. The two moves up take the
    // same way in the other direction.
    const struct { int action, row; } moves[] = {{3, 3}, {3, 1}, {2, 3}, {2, 1}};
    for (const auto &m : moves) {
        morvek_runtime_ui_handle_input(u, m.action, 1, 0);
        EXPECT_EQ(morvek_runtime_ui_view_selected_row(u), m.row) << m.action;
    }
    // Every row disabled: the cursor stays put, and enter picks row 0.
    morvek_runtime_ui_open_section(u, "B");
    EXPECT_EQ(morvek_runtime_ui_view_selected_row(u), 0);
    // With nowhere to stop, the search has to end after one turn and leave the cursor alone,
    // instead of going round forever.
    for (int action : {3, 2, 3}) {
        morvek_runtime_ui_handle_input(u, action, 1, 0);
        EXPECT_EQ(morvek_runtime_ui_view_selected_row(u), 0);
    }
    // Without the flag disabled rows are stops.
    MorvekRuntimeUiDesc plain = desc_for(c, items, std::size(items), 2);
    // The field holds 2 here, and the cursor stops on the disabled rows 0 and 2 all the same: a
    // nonzero value alone does not switch the skipping on.
    UiPtr ui2(morvek_runtime_ui_create(&plain));
    morvek_runtime_ui_open_section(ui2.get(), "A");
    EXPECT_EQ(morvek_runtime_ui_view_selected_row(ui2.get()), 0);
    morvek_runtime_ui_handle_input(ui2.get(), 3, 1, 0);
    EXPECT_EQ(morvek_runtime_ui_view_selected_row(ui2.get()), 1);
    morvek_runtime_ui_handle_input(ui2.get(), 3, 1, 0);
    EXPECT_EQ(morvek_runtime_ui_view_selected_row(ui2.get()), 2);
}

TEST(RuntimeUi, VisibilityCallbacks) {
    Item it = item("S", "k");
    Client c;
    MorvekRuntimeUiDesc d = desc_for(c, &it, 1);
    // A plain pointer, because destroying the model is itself a step of this test and has to
    // happen before the log is compared.
    Ui *ui = morvek_runtime_ui_create(&d);
    morvek_runtime_ui_open(ui);
    morvek_runtime_ui_open(ui); // already open: no call
    // The menu is already open, so choosing a section adds no visibility line. An unknown or null
    // section name returns 0 and leaves the menu open.
    EXPECT_EQ(morvek_runtime_ui_open_section(ui, "S"), 1);
    EXPECT_EQ(morvek_runtime_ui_open_section(ui, "Nope"), 0);
    EXPECT_EQ(morvek_runtime_ui_open_section(ui, nullptr), 0);
    morvek_runtime_ui_close(ui);
    morvek_runtime_ui_close(ui); // already closed: no call
    morvek_runtime_ui_set_toast(ui, "T", nullptr);
    morvek_runtime_ui_open(ui);
    EXPECT_EQ(morvek_runtime_ui_toast_visible(ui), 1); // the toast outlives closing
    // The model is still open at this point, so destroying it reports "visibility 0", the fourth
    // line of the log.
    morvek_runtime_ui_destroy(ui);
    EXPECT_EQ(c.log,
              (std::vector<std::string>{"visibility 1", "visibility 0", "visibility 1", "visibility 0"}));
    Client closed;
    MorvekRuntimeUiDesc d2 = desc_for(closed, &it, 1);
    // A model that was not opened is destroyed without a call to the client.
    morvek_runtime_ui_destroy(morvek_runtime_ui_create(&d2));
    EXPECT_EQ(closed.log, std::vector<std::string>{});
}

// [SECTION] Limits -----------------------------------------------------------------------------

TEST(RuntimeUi, FolderDepthAndPathLimits) {
    // The items keep pointers into these strings, so they are named variables that last as long as
    // the model.
    const std::string f191(191, 'f'), f192(192, 'g'), sec(100, 's');
    // The first path has nine folders below the section, one more than can be entered. The other
    // two put the limit for a folder path at 191 characters: 192 is refused.
    const std::string deep = "A/1/2/3/4/5/6/7/8/9", long_ok = "A/" + f191, long_bad = "A/" + f192;
    // The second limit covers the section together with the folders: 100 + 1 + 154 = 255
    // characters are accepted, 100 + 1 + 155 = 256 are not.
    const std::string page_ok = sec + "/" + std::string(154, 'p'),
                      page_bad = sec + "/" + std::string(155, 'q');
    Item items[] = {item(deep.c_str(), "deep"), item(long_ok.c_str(), "ok"), item(long_bad.c_str(), "bad"),
                    item(page_ok.c_str(), "pok"), item(page_bad.c_str(), "pbad")};
    Client c;
    MorvekRuntimeUiDesc d = desc_for(c, items, std::size(items));
    UiPtr ui(morvek_runtime_ui_create(&d));
    Ui *u = ui.get();
    morvek_runtime_ui_enter_section(u, 0);
    // Each of these pages has a single row, the next folder, so row 0 leads down through all eight
    // levels.
    for (int depth = 1; depth <= 8; ++depth)
        EXPECT_EQ(morvek_runtime_ui_enter_folder(u, 0), 1) << depth;
    EXPECT_STREQ(runtime_ui_folder_path(u), "1/2/3/4/5/6/7/8");
    char name[8];
    // The ninth folder is still listed with its name; the limit applies to entering it.
    EXPECT_EQ(morvek_runtime_ui_page_entry(u, 0, name, sizeof name), nullptr);
    EXPECT_STREQ(name, "9");
    EXPECT_EQ(morvek_runtime_ui_enter_folder(u, 0), 0); // depth 9
    morvek_runtime_ui_adjust_current(u, 1, 1, 0);       // nor through a confirm
    EXPECT_STREQ(runtime_ui_folder_path(u), "1/2/3/4/5/6/7/8");

    // Entering the section again goes straight back to its top page, from eight folders down,
    // without leaving them one by one.
    morvek_runtime_ui_enter_section(u, 0); // rows: [1] [fff...] [ggg...]
    EXPECT_EQ(morvek_runtime_ui_enter_folder(u, 2), 0);
    EXPECT_EQ(morvek_runtime_ui_enter_folder(u, 1), 1);
    EXPECT_EQ(runtime_ui_folder_path(u), f191);
    MorvekRuntimeUiRow row{};
    ASSERT_EQ(morvek_runtime_ui_view_row(u, 0, &row), 1);
    EXPECT_STREQ(row.label, "ok");
    morvek_runtime_ui_leave_folder(u);
    ASSERT_EQ(morvek_runtime_ui_view_row(u, 1, &row), 1); // folder names cut to 95
    // The cut affects the row's label alone. The model still finds the folder by its full 191
    // characters, as the successful entry above shows.
    EXPECT_EQ(std::string(row.label), std::string(95, 'f'));
    EXPECT_EQ(row.item, nullptr);
    EXPECT_EQ(row.enabled, 1);

    morvek_runtime_ui_enter_section(u, 1); // a 100-character section: page paths up to 255
    EXPECT_EQ(morvek_runtime_ui_enter_folder(u, 1), 0);
    EXPECT_EQ(morvek_runtime_ui_enter_folder(u, 0), 1);
    char title[300];
    // The title is longer than the 255-character page path, because the one slash becomes the
    // three characters of " > ": 100 + 3 + 154 = 257.
    EXPECT_EQ(std::strlen(morvek_runtime_ui_page_title(u, title, sizeof title)), 100u + 3 + 154);
}

TEST(RuntimeUi, PageTitleAndBufferCapacities) {
    Item items[] = {item("Display/Advanced", "adv"), item("Display", "plain")};
    Client c;
    c.texts["adv"] = "abcdef";
    MorvekRuntimeUiDesc d = desc_for(c, items, 2);
    UiPtr ui(morvek_runtime_ui_create(&d));
    Ui *u = ui.get();
    morvek_runtime_ui_enter_section(u, 0);
    morvek_runtime_ui_enter_folder(u, 0);
    const struct {
        // The wanted titles fit one rule: a character or a whole separator goes in while its
        // position plus 4 is below the capacity, which keeps room for " > " and the terminator.
        // With 12, the separator at position 7 fits (11 is below 12) and the next letter does not;
        // with 11 the separator is left out whole.
        size_t capacity;
        const char *want; // null: refused
    } titles[] = {{64, "Display > Advanced"},
                  {22, "Display > Advanced"},
                  {21, "Display > Advance"},
                  {19, "Display > Advan"},
                  {12, "Display > "},
                  {11, "Display"},
                  {8, "Disp"},
                  {5, "D"},
                  {4, ""},
                  {1, ""},
                  {0, nullptr}};
    for (const auto &t : titles) {
        char buffer[80];
        // The fill makes a write beyond the given capacity visible; the loop below checks every
        // byte from there to the end of the buffer. For capacity 0 that is the whole buffer.
        std::memset(buffer, '#', sizeof buffer);
        char *got = morvek_runtime_ui_page_title(u, buffer, t.capacity);
        if (!t.want) {
            EXPECT_EQ(got, nullptr);
        } else {
            EXPECT_EQ(got, buffer);
            EXPECT_STREQ(buffer, t.want) << t.capacity;
        }
        for (size_t i = t.capacity; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], '#') << t.capacity << " " << i;
    }
    EXPECT_EQ(morvek_runtime_ui_page_title(u, nullptr, 64), nullptr);

    // Folder names in page_entry and texts in current_text stay inside their capacity.
    morvek_runtime_ui_leave_folder(u);
    const struct {
        // The capacity includes the terminator: 5 leaves four characters, "Adva", and 1 leaves an
        // empty string.
        size_t capacity;
        const char *name, *text;
    } caps[] = {{16, "Advanced", "abcdef"}, {5, "Adva", "abcd"}, {1, "", ""}};
    for (const auto &k : caps) {
        char buffer[32];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(morvek_runtime_ui_page_entry(u, 0, buffer, k.capacity), nullptr);
        EXPECT_STREQ(buffer, k.name);
        EXPECT_EQ(buffer[k.capacity], '#');
        std::memset(buffer, '#', sizeof buffer);
        // With capacity 5 the client copies "abcde" without a terminator. The model has to set one
        // inside the five bytes, which gives "abcd" and still reports success.
        EXPECT_EQ(morvek_runtime_ui_current_text(u, &items[0], buffer, k.capacity), 1);
        EXPECT_STREQ(buffer, k.text);
        EXPECT_EQ(buffer[k.capacity], '#');
    }
    char untouched[4] = "abc";
    // Row 1 is an item, yet the result is null, because there is no room for a name. Null from
    // this call can thus mean a refusal as well as a folder.
    EXPECT_EQ(morvek_runtime_ui_page_entry(u, 1, untouched, 0), nullptr);
    EXPECT_EQ(morvek_runtime_ui_page_entry(u, 1, nullptr, 8), nullptr);
    EXPECT_EQ(morvek_runtime_ui_current_text(u, &items[0], untouched, 0), 0);
    EXPECT_EQ(morvek_runtime_ui_current_text(u, &items[0], nullptr, 8), 0);
    EXPECT_STREQ(untouched, "abc");
    EXPECT_EQ(morvek_runtime_ui_page_entry(u, 1, untouched, 4), &items[1]);
    EXPECT_STREQ(untouched, "");
    c.texts.erase("adv");
    char text[8] = "stale";
    EXPECT_EQ(morvek_runtime_ui_current_text(u, &items[0], text, sizeof text), 0);
    // A failed read clears the buffer, so a caller that ignores the result does not show the stale
    // text.
    EXPECT_STREQ(text, "");
}

TEST(RuntimeUi, StateTextLimitsAndBackdrop) {
    Item it = item("S", "k");
    // Checks that a missing label turns into an empty text in the row instead of being read as a
    // string.
    it.label = nullptr;
    const std::string label(120, 'l');
    Item labelled = item("S", label.c_str());
    Item both[] = {it, labelled};
    Client c;
    MorvekRuntimeUiDesc d = desc_for(c, both, 2);
    // Without a title the menu falls back to "Settings", and the two button labels have defaults
    // as well, while the subtitle stays empty.
    d.title = nullptr;
    UiPtr ui(morvek_runtime_ui_create(&d));
    Ui *u = ui.get();
    EXPECT_STREQ(runtime_ui_title(u), "Settings");
    EXPECT_STREQ(runtime_ui_subtitle(u), "");
    EXPECT_STREQ(runtime_ui_confirm_label(u), "Select");
    EXPECT_STREQ(runtime_ui_back_label(u), "Back");
    EXPECT_FLOAT_EQ(runtime_ui_dim(u), 0.5882353f);
    EXPECT_FLOAT_EQ(runtime_ui_opacity(u), 1.0f);
    const struct {
        // Both numbers are held inside 0 to 1: a dim of -1 becomes 0 and an opacity of 2 becomes
        // 1.
        float dim, opacity, want_dim, want_opacity;
    } backdrops[] = {{0.25f, 0.5f, 0.25f, 0.5f}, {-1.0f, 2.0f, 0.0f, 1.0f}, {1.5f, -0.5f, 1.0f, 0.0f}};
    for (const auto &b : backdrops) {
        morvek_runtime_ui_set_backdrop(u, b.dim, b.opacity);
        EXPECT_FLOAT_EQ(runtime_ui_dim(u), b.want_dim);
        EXPECT_FLOAT_EQ(runtime_ui_opacity(u), b.want_opacity);
    }
    morvek_runtime_ui_set_toast(u, std::string(100, 't').c_str(), std::string(400, 'b').c_str());
    // The toast has its own limits, 95 characters for the title and 319 for the body; longer texts
    // are cut, not refused.
    EXPECT_EQ(std::string(runtime_ui_toast_title(u)), std::string(95, 't'));
    EXPECT_EQ(std::string(runtime_ui_toast_body(u)), std::string(319, 'b'));
    EXPECT_EQ(morvek_runtime_ui_toast_visible(u), 1);
    // A body alone is enough to keep the toast visible. Passing null for both hides it, and there
    // is no other call for that in these tests.
    morvek_runtime_ui_set_toast(u, nullptr, "body");
    EXPECT_EQ(morvek_runtime_ui_toast_visible(u), 1);
    morvek_runtime_ui_set_toast(u, nullptr, nullptr);
    EXPECT_EQ(morvek_runtime_ui_toast_visible(u), 0);

    morvek_runtime_ui_enter_section(u, 0);
    MorvekRuntimeUiRow row{};
    ASSERT_EQ(morvek_runtime_ui_view_row(u, 0, &row), 1);
    EXPECT_STREQ(row.label, "");
    // The client knows no value for this key, so the toggle shows "?" although the row itself
    // could be read.
    EXPECT_STREQ(row.value, "?");
    ASSERT_EQ(morvek_runtime_ui_view_row(u, 1, &row), 1);
    EXPECT_EQ(std::string(row.label), std::string(95, 'l'));
    // Rows out of range leave the record as it was.
    MorvekRuntimeUiRow canary{};
    // A fixed pattern makes any write to the record visible, even one that would store zeros.
    // Index 2 is one past the two rows of the section.
    std::memset(&canary, 0x5A, sizeof canary);
    const MorvekRuntimeUiRow before = canary;
    for (int index : {-1, 2, 1000}) {
        EXPECT_EQ(morvek_runtime_ui_view_row(u, index, &canary), 0);
        EXPECT_EQ(std::memcmp(&canary, &before, sizeof canary), 0);
    }
    EXPECT_EQ(morvek_runtime_ui_view_row(u, 0, nullptr), 0);
}

// [SECTION] Bad input ----------------------------------------------------------------------------

TEST(RuntimeUi, NullModelAndBadIndicesAreRefused) {
    EXPECT_EQ(morvek_runtime_ui_create(nullptr), nullptr);
    Item it = item("S", nullptr);
    it.help = nullptr;
    Client c;
    // A null array with a count, and an array with count 0 below, both give no model; neither is
    // treated as an empty menu.
    MorvekRuntimeUiDesc d = desc_for(c, nullptr, 1);
    EXPECT_EQ(morvek_runtime_ui_create(&d), nullptr);
    d = desc_for(c, &it, 0);
    EXPECT_EQ(morvek_runtime_ui_create(&d), nullptr);

    // The three outputs start with known contents and are passed to the calls on a null model.
    // They are compared again after the last of them, so a refused call must leave its outputs
    // alone.
    char buffer[8] = "abc";
    MorvekRuntimeUiRow row{};
    int value = 7;
    // The calls without a result are covered by the test getting past them; those with one must
    // return 0 or null.
    morvek_runtime_ui_destroy(nullptr);
    morvek_runtime_ui_open(nullptr);
    morvek_runtime_ui_close(nullptr);
    morvek_runtime_ui_leave_section(nullptr);
    morvek_runtime_ui_set_status(nullptr, "x");
    morvek_runtime_ui_set_toast(nullptr, "x", "y");
    morvek_runtime_ui_set_backdrop(nullptr, 0.5f, 0.5f);
    morvek_runtime_ui_adjust_current(nullptr, 1, 1, 0);
    runtime_ui_advance_status(nullptr, 1.0);
    runtime_ui_end_text_entry(nullptr);
    EXPECT_EQ(morvek_runtime_ui_is_open(nullptr), 0);
    EXPECT_EQ(morvek_runtime_ui_item_enabled(nullptr, &it), 0);
    EXPECT_EQ(morvek_runtime_ui_section_item_count(nullptr, 0), 0);
    EXPECT_EQ(morvek_runtime_ui_section_item(nullptr, 0, 0), nullptr);
    EXPECT_EQ(morvek_runtime_ui_page_entry_count(nullptr), 0);
    EXPECT_EQ(morvek_runtime_ui_page_entry(nullptr, 0, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(morvek_runtime_ui_enter_folder(nullptr, 0), 0);
    EXPECT_EQ(morvek_runtime_ui_leave_folder(nullptr), 0);
    EXPECT_EQ(morvek_runtime_ui_page_title(nullptr, buffer, sizeof buffer), nullptr);
    EXPECT_EQ(morvek_runtime_ui_enter_section(nullptr, 0), 0);
    EXPECT_EQ(morvek_runtime_ui_open_section(nullptr, "S"), 0);
    EXPECT_EQ(morvek_runtime_ui_view_row_count(nullptr), 0);
    EXPECT_EQ(morvek_runtime_ui_view_selected_row(nullptr), 0);
    EXPECT_EQ(morvek_runtime_ui_view_row(nullptr, 0, &row), 0);
    EXPECT_EQ(morvek_runtime_ui_current_value(nullptr, &it, &value), 0);
    EXPECT_EQ(morvek_runtime_ui_current_text(nullptr, &it, buffer, sizeof buffer), 0);
    EXPECT_EQ(morvek_runtime_ui_commit_text(nullptr, &it, "x"), 0);
    EXPECT_EQ(morvek_runtime_ui_wants_text_input(nullptr), 0);
    EXPECT_EQ(morvek_runtime_ui_confirm(nullptr, &it, "x"), 0);
    EXPECT_EQ(morvek_runtime_ui_toast_visible(nullptr), 0);
    EXPECT_EQ(morvek_runtime_ui_handle_input(nullptr, 0, 1, 0), 0);
    EXPECT_EQ(morvek_runtime_ui_create_standard(nullptr), nullptr);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(value, 7);

    // A live model: indices out of range change nothing; null items are refused.
    d = desc_for(c, &it, 1);
    UiPtr ui(morvek_runtime_ui_create(&d));
    morvek_runtime_ui_enter_section(ui.get(), 0);
    // The menu has one section with one row, so index 1 is the first one past the end.
    for (int bad : {-1, 1, 99}) {
        EXPECT_EQ(morvek_runtime_ui_enter_section(ui.get(), bad), 0);
        // A refused section leaves the model inside the section it was in; it does not fall back
        // to the section list.
        EXPECT_EQ(runtime_ui_in_section(ui.get()), 1);
        EXPECT_EQ(morvek_runtime_ui_enter_folder(ui.get(), bad), 0);
        EXPECT_EQ(morvek_runtime_ui_page_entry(ui.get(), bad, buffer, sizeof buffer), nullptr);
        EXPECT_EQ(runtime_ui_select_row(ui.get(), bad), 0);
        EXPECT_EQ(runtime_ui_select_section(ui.get(), bad), 0);
    }
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(morvek_runtime_ui_item_enabled(ui.get(), nullptr), 0);
    EXPECT_EQ(morvek_runtime_ui_current_value(ui.get(), nullptr, &value), 0);
    EXPECT_EQ(morvek_runtime_ui_current_value(ui.get(), &it, nullptr), 0);
    // The item's key is null and key_of looks it up as "(null)", so the value is found. This shows
    // that the model passes a keyless item on to the client instead of refusing it.
    c.values["(null)"] = 3;
    EXPECT_EQ(morvek_runtime_ui_current_value(ui.get(), &it, &value), 1);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(morvek_runtime_ui_item_enabled(ui.get(), &it), 1);
    // Without an enabled callback an item counts as enabled, not as disabled.
    d.enabled = nullptr;
    UiPtr no_cb(morvek_runtime_ui_create(&d));
    EXPECT_EQ(morvek_runtime_ui_item_enabled(no_cb.get(), &it), 1);
}

TEST(RuntimeUi, NullCallbacksLeaveValuesAlone) {
    Item items[] = {item("S", "t"), item("S", "a", MORVEK_RUNTIME_UI_ACTION),
                    item("S", "x", MORVEK_RUNTIME_UI_TEXT)};
    // Zeroed throughout: no callbacks and no user pointer, so a call through a missing callback
    // would crash this test.
    MorvekRuntimeUiDesc d{};
    d.items = items;
    d.item_count = 3;
    UiPtr ui(morvek_runtime_ui_create(&d));
    Ui *u = ui.get();
    morvek_runtime_ui_open_section(u, "S");
    const char *want[] = {"?", ">", ""};
    for (int r = 0; r < 3; ++r) {
        MorvekRuntimeUiRow row{};
        ASSERT_EQ(morvek_runtime_ui_view_row(u, r, &row), 1);
        EXPECT_STREQ(row.value, want[r]);
        EXPECT_EQ(row.enabled, 1);
        // Puts the cursor on the row under test; the loop then sends it left, right and confirm.
        runtime_ui_select_row(u, r);
        for (int action : {4, 5, 6})
            morvek_runtime_ui_handle_input(u, action, 1, 0);
        // An action without a callback did not run and must not claim "Done", and a toggle that
        // could not be set must not claim "Saved".
        EXPECT_EQ(status_of(u), "");
    }
    // The text item came last, so its confirm left text entry running. Storing the text would fail
    // later, as there is no set_text.
    EXPECT_EQ(morvek_runtime_ui_wants_text_input(u), 1); // a text item edits even without get_text
}

TEST(RuntimeUi, RendererSelection) {
    Item items[] = {item("A", "a0"), item("A/F", "f"), item("B", "b0"), item("B", "b1")};
    Client c;
    MorvekRuntimeUiDesc d = desc_for(c, items, std::size(items));
    UiPtr ui(morvek_runtime_ui_create(&d));
    Ui *u = ui.get();
    morvek_runtime_ui_open(u);
    // The menu was just opened and stands at the section list. Selecting a row of the page moves
    // it into the section, with no confirm needed.
    EXPECT_EQ(runtime_ui_select_row(u, 1), 1); // a pointer on a row shows the page
    EXPECT_EQ(runtime_ui_in_section(u), 1);
    EXPECT_EQ(morvek_runtime_ui_view_selected_row(u), 1);
    morvek_runtime_ui_adjust_current(u, 1, 1, 0);
    EXPECT_STREQ(runtime_ui_folder_path(u), "F");
    // Selecting the section that is already shown must not reset the page, or a pointer resting on
    // it would throw the user out of the folder.
    EXPECT_EQ(runtime_ui_select_section(u, 0), 1); // the same section: nothing moves
    EXPECT_STREQ(runtime_ui_folder_path(u), "F");
    EXPECT_EQ(runtime_ui_select_section(u, 1), 1); // another: its page's top, still in section
    EXPECT_STREQ(runtime_ui_folder_path(u), "");
    EXPECT_EQ(runtime_ui_in_section(u), 1);
    EXPECT_EQ(morvek_runtime_ui_view_selected_row(u), 0);
    EXPECT_EQ(morvek_runtime_ui_view_row_count(u), 2);
    // Section B has rows 0 and 1, so 2 is refused. The bounds are those of the page now shown, not
    // of the one in section A.
    EXPECT_EQ(runtime_ui_select_row(u, 2), 0);
}

// [SECTION] The standard menu ------------------------------------------------------------------

struct Want {
    // The expected item as plain data. choices is one string, so a wrong text, order or count of
    // the choices shows up in a single comparison.
    const char *key, *section, *label;
    u32 kind;
    int min, max, step;
    const char *choices; // joined by "|"; "" for none
    // Empty means that the item must have a null value list, not a list of length 0.
    std::vector<int> values;
    const char *help;
};

std::string joined(const Item &it) {
    std::string out;
    // The test for null texts lets items without choices pass through as an empty string, whatever
    // their count says.
    for (size_t i = 0; it.choices && i < it.choice_count; ++i)
        out += (i ? "|" : "") + std::string(it.choices[i]);
    return out;
}

// The key is added to each message because the callers run this in a loop, where the line number
// alone would not tell which item failed.
void expect_item(const Item &it, const Want &w) {
    EXPECT_STREQ(it.key, w.key);
    EXPECT_STREQ(it.section, w.section) << w.key;
    EXPECT_STREQ(it.label, w.label) << w.key;
    EXPECT_STREQ(it.help, w.help) << w.key;
    EXPECT_EQ(it.kind, w.kind) << w.key;
    EXPECT_EQ(it.min, w.min) << w.key;
    EXPECT_EQ(it.max, w.max) << w.key;
    EXPECT_EQ(it.step, w.step) << w.key;
    EXPECT_EQ(joined(it), w.choices) << w.key;
    if (w.values.empty()) {
        EXPECT_EQ(it.values, nullptr) << w.key;
    } else {
        // These two stop the helper before the vector below reads choice_count numbers through the
        // pointer; a null list or a wrong count would make that read invalid.
        ASSERT_NE(it.values, nullptr) << w.key;
        ASSERT_EQ(it.choice_count, w.values.size()) << w.key;
        EXPECT_EQ(std::vector<int>(it.values, it.values + it.choice_count), w.values) << w.key;
    }
}

constexpr u32 kT = MORVEK_RUNTIME_UI_TOGGLE, kR = MORVEK_RUNTIME_UI_RANGE, kC = MORVEK_RUNTIME_UI_CHOICE,
              kA = MORVEK_RUNTIME_UI_ACTION;

TEST(RuntimeUiStandard, AllBitsGiveTheTwentyThreeItemsInOrder) {
    // The order is the one on screen, section by section, and shown_items is compared with it by
    // index. Inserting an item into the standard menu moves the rows after it, so it has to go
    // into this table at its place.
    const Want want[] = {
        {"display.fullscreen",
         "Display",
         "Fullscreen",
         kC,
         0,
         2,
         1,
         "Windowed|Borderless|Exclusive",
         {},
         "Choose windowed or fullscreen output."},
        {"display.window_scale",
         "Display",
         "Window scale",
         kR,
         1,
         8,
         1,
         "",
         {},
         "Resize the window in native-size steps."},
        {"display.view_mode",
         "Display",
         "View mode",
         kC,
         0,
         2,
         1,
         "Native|16:9 fixed|Adaptive",
         {0, 1, 2},
         "Native, fixed widescreen, or live window aspect."},
        {"display.widescreen_hud",
         "Display",
         "Edge HUD",
         kT,
         0,
         1,
         1,
         "",
         {},
         "Anchor status groups to widescreen edges."},
        {"display.menu_dim",
         "Display",
         "Game dimming",
         kR,
         0,
         100,
         10,
         "",
         {},
         "How dark the game gets behind a menu."},
        {"display.menu_opacity",
         "Display",
         "Menu opacity",
         kR,
         0,
         100,
         10,
         "",
         {},
         "How solid the menus' backgrounds are."},
        {"graphics.integer_scale",
         "Graphics",
         "Integer scaling",
         kT,
         0,
         1,
         1,
         "",
         {},
         "Snap output to whole native-pixel multiples."},
        {"graphics.linear_filter",
         "Graphics",
         "Linear filter",
         kT,
         0,
         1,
         1,
         "",
         {},
         "Smooth the final game image."},
        {"graphics.texture_filter",
         "Graphics",
         "Texture filtering",
         kC,
         0,
         1,
         1,
         "Nearest|Linear",
         {},
         "Choose nearest or linear sampling."},
        {"graphics.fmv_filter",
         "Graphics",
         "FMV filtering",
         kC,
         0,
         3,
         1,
         "Nearest|Bilinear|Sharp|Bicubic",
         {},
         "Choose how full-motion video is scaled up."},
        {"graphics.resolution_scale",
         "Graphics",
         "Resolution scale",
         kR,
         1,
         8,
         1,
         "",
         {},
         "Set the internal rendering resolution."},
        {"graphics.color_correction",
         "Graphics",
         "Color correction",
         kT,
         0,
         1,
         1,
         "",
         {},
         "Use display-aware handheld color correction."},
        {"graphics.lcd_ghosting",
         "Graphics",
         "LCD ghosting",
         kT,
         0,
         1,
         1,
         "",
         {},
         "Simulate the original LCD response."},
        {"audio.enabled", "Audio", "Audio", kT, 0, 1, 1, "", {}, "Enable or mute game audio output."},
        {"audio.volume", "Audio", "Volume", kR, 0, 100, 5, "", {}, "Set the in-game mixer volume."},
        {"system.resume",
         "System",
         "Resume game",
         kA,
         0,
         0,
         0,
         "",
         {},
         "Close settings and return to the game."},
        {"system.state_slot",
         "System",
         "State slot",
         kR,
         1,
         10,
         1,
         "",
         {},
         "The slot Save state and Load state use."},
        {"system.save_state", "System", "Save state", kA, 0, 0, 0, "", {}, "Save the current state."},
        {"system.load_state", "System", "Load state", kA, 0, 0, 0, "", {}, "Load the current state slot."},
        {"system.pause_in_menu",
         "System",
         "Pause in menu",
         kT,
         0,
         1,
         1,
         "",
         {},
         "Hold the game while a menu is open."},
        {"system.reset", "System", "Reset game", kA, 0, 0, 0, "", {}, "Reset the emulated machine."},
        {"system.return_to_launcher",
         "System",
         "Return to launcher",
         kA,
         0,
         0,
         0,
         "",
         {},
         "Close the game, open the launcher. Press twice."},
        {"system.quit", "System", "Quit game", kA, 0, 0, 0, "", {}, "Close the game. Press twice."},
    };
    Client c;
    // Sets bits 0 to 21. These 22 bits give 23 items, so items and bits do not match one to one.
    MorvekRuntimeUiStandardDesc d = standard_for(c, 0x3FFFFF);
    // 2 offers the fixed view mode and 4 the adaptive one; with both set, the table can expect
    // three choices.
    d.view_mode_flags = 6;
    // The table expects the maxima that replace these: 8 for the window scale, 8 for the
    // resolution scale and 10 for the state slot. Zero and a negative number are both treated as
    // not given.
    d.window_scale_max = 0; // below 1: the defaults
    d.resolution_max = -3;
    d.state_slot_max = 0;
    for (u64 mask : {0x3FFFFFull, ~0ull}) { // bits 22 to 63 add nothing
        d.mask = mask;
        UiPtr ui(morvek_runtime_ui_create_standard(&d));
        ASSERT_TRUE(ui);
        const std::vector<const Item *> shown = shown_items(ui.get());
        ASSERT_EQ(shown.size(), std::size(want));
        for (size_t i = 0; i < shown.size(); ++i)
            expect_item(*shown[i], want[i]);
        // shown_items flattens the menu, so the dump is needed to check where a section begins and
        // ends. It has no brackets, which means the standard menu has no folders.
        EXPECT_EQ(
            menu_dump(ui.get()),
            "Display: Fullscreen, Window scale, View mode, Edge HUD, Game dimming, Menu opacity; "
            "Graphics: Integer scaling, Linear filter, Texture filtering, FMV filtering, Resolution scale, "
            "Color correction, LCD ghosting; Audio: Audio, Volume; System: Resume game, State slot, "
            "Save state, Load state, Pause in menu, Reset game, Return to launcher, Quit game");
    }
    // Given maxima are kept.
    d.window_scale_max = 3;
    d.resolution_max = 5;
    d.state_slot_max = 12;
    // Bits 1, 7 and 21 select the window scale, the resolution scale and the state slot, in the
    // order in which they are shown, so each given maximum can be checked by index.
    d.mask = 1u << 1 | 1u << 7 | 1u << 21;
    UiPtr ui(morvek_runtime_ui_create_standard(&d));
    const std::vector<const Item *> shown = shown_items(ui.get());
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0]->max, 3);
    EXPECT_EQ(shown[1]->max, 5);
    EXPECT_EQ(shown[2]->max, 12);
}

TEST(RuntimeUiStandard, GameMenuMaskAndExtraItems) {
    Client c;
    // Bits 0, 12, 17, 18 and 20, five items in two sections. Pause in menu comes before Return to
    // launcher on screen, although 17 and 18 are lower than 20: the bits choose the items, they do
    // not order them.
    MorvekRuntimeUiStandardDesc d = standard_for(c, 0x161001);
    d.title = "Game menu";
    UiPtr ui(morvek_runtime_ui_create_standard(&d));
    ASSERT_TRUE(ui);
    EXPECT_EQ(menu_dump(ui.get()),
              "Display: Fullscreen; System: Resume game, Pause in menu, Return to launcher, "
              "Quit game");
    EXPECT_STREQ(runtime_ui_title(ui.get()), "Game menu");

    Item extras[] = {item("Graphics", "graphics.render_thread"), item("Disc", "media.disc", kR),
                     item("Disc", "media.insert", kA)};
    // Gives one extra a label that differs from its key, so the dump shows that the label is what
    // appears.
    extras[1].label = "Selected disc";
    // The extras follow the standard items. No standard Graphics item is in the mask, so the
    // section Graphics first appears with the extra and therefore stands after System.
    d.extra_items = extras;
    d.extra_count = 3;
    UiPtr with(morvek_runtime_ui_create_standard(&d));
    EXPECT_EQ(menu_dump(with.get()),
              "Display: Fullscreen; System: Resume game, Pause in menu, Return to launcher, "
              "Quit game; Graphics: graphics.render_thread; Disc: Selected disc, "
              "media.insert");
    // The extras are copied as records: their texts stay the client's own.
    const std::vector<const Item *> shown = shown_items(with.get());
    ASSERT_EQ(shown.size(), 8u);
    // Five standard items come first, so the extras are found at 5, 6 and 7.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(shown[5 + i], &extras[i]);
        // Comparing two char pointers with EXPECT_EQ compares addresses, not texts. The copied
        // record must point to the client's own string, so the client has to keep it alive while
        // the model exists.
        EXPECT_EQ(shown[5 + i]->key, extras[i].key);
        EXPECT_EQ(shown[5 + i]->label, extras[i].label);
    }
    // Only extras, and nothing at all.
    d.mask = 0;
    // An empty mask is fine as long as there is at least one extra item; without either there is
    // no model.
    UiPtr only(morvek_runtime_ui_create_standard(&d));
    EXPECT_EQ(menu_dump(only.get()), "Graphics: graphics.render_thread; Disc: Selected disc, media.insert");
    d.extra_count = 0;
    EXPECT_EQ(morvek_runtime_ui_create_standard(&d), nullptr);
    d.mask = 1ull << 40; // room, but no item
    EXPECT_EQ(morvek_runtime_ui_create_standard(&d), nullptr);
    d.extra_items = nullptr;
    // A count without an array counts as no extras at all, so the five are not read and the result
    // is null as before.
    d.extra_count = 5;
    EXPECT_EQ(morvek_runtime_ui_create_standard(&d), nullptr);
    EXPECT_STREQ(extras[0].key, "graphics.render_thread");
}

TEST(RuntimeUiStandard, ViewModeChoicesFollowTheFlags) {
    const struct {
        // 2 adds the fixed mode and 4 the adaptive one. Native is offered for any of these flags,
        // and 1 adds nothing to it.
        int flags;
        const char *native, *fixed, *adaptive;
        const char *choices;
        std::vector<int> values;
        // The start value is 2. In {0, 2} it has position 1 and a step right wraps to 0. In {0, 1}
        // it is absent, counts as position 0 and goes to 1. With {0} alone the step lands on 0
        // again, which is still a change from 2.
        int right_of_2; // the value a step right from 2 gives
    } cases[] = {
        {0, nullptr, nullptr, nullptr, "Native", {0}, 0},
        {2, nullptr, nullptr, nullptr, "Native|16:9 fixed", {0, 1}, 1}, // 2 is not offered: from index 0
        {4, nullptr, nullptr, nullptr, "Native|Adaptive", {0, 2}, 0},
        {6, nullptr, nullptr, nullptr, "Native|16:9 fixed|Adaptive", {0, 1, 2}, 0},
        {6, "Off", "Fixed", "Live", "Off|Fixed|Live", {0, 1, 2}, 0},
        {1, "Off", "Fixed", "Live", "Off", {0}, 0},
    };
    for (const auto &k : cases) {
        Client c;
        c.values["display.view_mode"] = 2;
        MorvekRuntimeUiStandardDesc d = standard_for(c, 1u << 2);
        d.view_mode_flags = k.flags;
        // The label is kept in a string that the test owns, so its contents can be changed after
        // the model has been made.
        std::string native = k.native ? k.native : "";
        d.native_label = k.native ? native.c_str() : nullptr;
        d.fixed_label = k.fixed;
        d.adaptive_label = k.adaptive;
        UiPtr ui(morvek_runtime_ui_create_standard(&d));
        ASSERT_TRUE(ui);
        // Overwrites the text the descriptor pointed to. A model that had kept the pointer could
        // no longer show "Off".
        native = "changed"; // the labels are the model's own copies
        const std::vector<const Item *> shown = shown_items(ui.get());
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(joined(*shown[0]), k.choices) << k.flags;
        EXPECT_EQ(std::vector<int>(shown[0]->values, shown[0]->values + shown[0]->choice_count), k.values);
        // The maximum stays 2 even when fewer modes are offered; the number of choices comes from
        // choice_count.
        EXPECT_EQ(shown[0]->max, 2);
        morvek_runtime_ui_open_section(ui.get(), "Display");
        morvek_runtime_ui_handle_input(ui.get(), MORVEK_RUNTIME_UI_INPUT_RIGHT, 1, 0);
        EXPECT_EQ(c.values["display.view_mode"], k.right_of_2) << k.flags;
    }
}

// [SECTION] Allocation failures --------------------------------------------------------------------

TEST(RuntimeUiAlloc, EveryFailedAllocationOfTheStandardMenuGivesNullAndLeaksNothing) {
    Client c;
    Item extras[] = {item("Graphics", "graphics.render_thread"), item("Disc", "media.disc", kR),
                     item("Extra/Folder", "extra.x")};
    // The descriptor uses extras, a folder and a label of its own, so that creation passes through
    // its optional allocations too.
    MorvekRuntimeUiStandardDesc d = standard_for(c, 0x3FFFFF);
    d.view_mode_flags = 6;
    d.fixed_label = "Fixed";
    d.extra_items = extras;
    d.extra_count = 3;

    // A first run without failures finds out how many allocations there are, so the loop below
    // needs no fixed number that would have to follow the code.
    window_open(0);
    Ui *whole = morvek_runtime_ui_create_standard(&d);
    const long total = s_allocations;
    morvek_runtime_ui_destroy(whole);
    // Read after the model is destroyed and before the window closes: creation and destruction in
    // the same window must balance to 0.
    const long live_after_destroy = s_live;
    window_close();
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(live_after_destroy, 0);
    // A lower bound keeps the loop from passing without testing anything; the exact total may
    // grow.
    EXPECT_GE(total, 10); // items, prompts, view mode, 3 labels, model, sections, 6 names

    // Each round fails a different allocation, from the first to the last, so each point at which
    // the creation can break off is reached once.
    for (long n = 1; n <= total; ++n) {
        window_open(n);
        Ui *ui = morvek_runtime_ui_create_standard(&d);
        // Read directly after the failed creation. Whatever had been allocated before the failing
        // request must be freed again by now, for there is no model left to free it later.
        const long live = s_live;
        window_close();
        EXPECT_EQ(ui, nullptr) << "allocation " << n << " of " << total;
        EXPECT_EQ(live, 0) << "allocation " << n << " of " << total;
        // Takes null without harm; it is needed if a model came back against expectation, so that
        // the remaining rounds start clean.
        morvek_runtime_ui_destroy(ui);
    }
}

// The Game menu provider forgets the host and refuses when its model cannot be built.
TEST(RuntimeUiAlloc, TheGameMenuRefusesToAttachWithoutItsModel) {
    static PsxMenuHost host{};
    host.version = 1;
    // The first allocation made inside the attach fails, so the provider cannot build its menu.
    window_open(1);
    const int attached = vux_psx::p_attach(nullptr, nullptr, nullptr, &host);
    // Closed before the first check, so that the test macros allocate outside the window.
    window_close();
    EXPECT_EQ(attached, 0);
    {
        std::lock_guard<std::mutex> lock(vux_psx::lock());
        // The provider's model is shared state, so it is read under its lock; the block releases
        // the lock before the provider is called again.
        EXPECT_EQ(vux_psx::model(), nullptr);
    }
    vux_psx::p_set_open(nullptr, 1); // without a model: nothing
    EXPECT_EQ(vux_psx::p_is_open(nullptr), 0);
    // Attaching the same host once more now succeeds, which shows that the refused attempt left
    // nothing behind that blocks a new one.
    ASSERT_EQ(vux_psx::p_attach(nullptr, nullptr, nullptr, &host), 1);
    vux_psx::p_detach(nullptr);
}

TEST(RuntimeUiAlloc, CreateSkipsASectionWhoseNameCannotBeCopied) {
    Item items[] = {item("A", "a"), item("B", "b"), item("C/D", "c")};
    Client c;
    MorvekRuntimeUiDesc d = desc_for(c, items, 3);
    // Counts one creation without failures. The destruction in the same statement changes s_live
    // but not s_allocations, so total is the number for creation alone.
    window_open(0);
    morvek_runtime_ui_destroy(morvek_runtime_ui_create(&d));
    const long total = s_allocations;
    window_close();
    EXPECT_EQ(total, 5); // the model, the name table and three names
    std::vector<std::string> dumps;
    for (long n = 1; n <= total; ++n) {
        window_open(n);
        Ui *ui = morvek_runtime_ui_create(&d);
        // Holds the blocks alive after creation. It is copied because the second window resets the
        // count.
        long live = s_live;
        window_close();
        // The dump builds strings and runs outside the windows, so it can neither fail nor shift
        // the balance.
        dumps.push_back(ui ? menu_dump(ui) : "null");
        window_open(0);
        morvek_runtime_ui_destroy(ui);
        // The second window starts at 0 and sees frees alone. With the third allocation failing,
        // the model, the table and two names are alive, so 4 and -4 add up to 0.
        live += s_live; // the frees count negative
        window_close();
        EXPECT_EQ(live, 0) << n;
    }
    // The first two allocations, the model and its name table, are essential and their failure
    // gives null. From the third on a name is lost and its section with it: A, then B, then C with
    // its folder, while the other sections stay usable.
    EXPECT_EQ(dumps,
              (std::vector<std::string>{"null", "null", "B: b; C: [D: c]", "A: a; C: [D: c]", "A: a; B: b"}));
}

// [SECTION] Layout ---------------------------------------------------------------------------------
// Other providers and the launcher compile against these records: offsets and sizes on LP64.

TEST(RuntimeUiLayout, RecordOffsetsAndSizes) {
    struct Field {
        // Offsets and sizes share one form, so a single loop can check both; the sizes have their
        // names written out because the macro covers fields alone.
        size_t got, want;
        const char *name;
    };
// The text of the type and the field is joined into the message, so a mismatch names the field
// itself.
#define F(type, field, off)                                                                                  \
    { offsetof(type, field), off, #type "." #field }
    // The numbers include padding. In the row record the label starts at 8 and is 96 bytes long,
    // the value follows at 104 with 96 more, and the 4-byte enabled at 200 ends at 204, which is
    // rounded up to 208 for the pointer's alignment. A field put in the middle moves all fields
    // after it.
    const Field fields[] = {
        F(MorvekRuntimeUiItem, key, 0),
        F(MorvekRuntimeUiItem, section, 8),
        F(MorvekRuntimeUiItem, label, 16),
        F(MorvekRuntimeUiItem, help, 24),
        F(MorvekRuntimeUiItem, kind, 32),
        F(MorvekRuntimeUiItem, min, 36),
        F(MorvekRuntimeUiItem, max, 40),
        F(MorvekRuntimeUiItem, step, 44),
        F(MorvekRuntimeUiItem, choices, 48),
        F(MorvekRuntimeUiItem, choice_count, 56),
        F(MorvekRuntimeUiItem, values, 64),
        {sizeof(MorvekRuntimeUiItem), 72, "sizeof Item"},

        F(MorvekRuntimeUiDesc, title, 0),
        F(MorvekRuntimeUiDesc, subtitle, 8),
        F(MorvekRuntimeUiDesc, items, 16),
        F(MorvekRuntimeUiDesc, item_count, 24),
        F(MorvekRuntimeUiDesc, user, 32),
        F(MorvekRuntimeUiDesc, get_value, 40),
        F(MorvekRuntimeUiDesc, set_value, 48),
        F(MorvekRuntimeUiDesc, action, 56),
        F(MorvekRuntimeUiDesc, enabled, 64),
        F(MorvekRuntimeUiDesc, changed, 72),
        F(MorvekRuntimeUiDesc, visibility, 80),
        F(MorvekRuntimeUiDesc, get_text, 88),
        F(MorvekRuntimeUiDesc, set_text, 96),
        F(MorvekRuntimeUiDesc, theme, 104),
        F(MorvekRuntimeUiDesc, confirm_label, 112),
        F(MorvekRuntimeUiDesc, back_label, 120),
        F(MorvekRuntimeUiDesc, layout_flags, 128),
        F(MorvekRuntimeUiDesc, skip_disabled, 132),
        {sizeof(MorvekRuntimeUiDesc), 136, "sizeof Desc"},

        F(MorvekRuntimeUiRow, item, 0),
        F(MorvekRuntimeUiRow, label, 8),
        F(MorvekRuntimeUiRow, value, 104),
        F(MorvekRuntimeUiRow, enabled, 200),
        {sizeof(MorvekRuntimeUiRow), 208, "sizeof Row"},

        F(MorvekRuntimeUiStandardDesc, title, 0),
        F(MorvekRuntimeUiStandardDesc, items, 16),
        F(MorvekRuntimeUiStandardDesc, get_value, 40),
        F(MorvekRuntimeUiStandardDesc, set_text, 96),
        F(MorvekRuntimeUiStandardDesc, theme, 104),
        F(MorvekRuntimeUiStandardDesc, back_label, 120),
        F(MorvekRuntimeUiStandardDesc, layout_flags, 128),
        F(MorvekRuntimeUiStandardDesc, skip_disabled, 132),
        F(MorvekRuntimeUiStandardDesc, mask, 136),
        F(MorvekRuntimeUiStandardDesc, view_mode_flags, 144),
        F(MorvekRuntimeUiStandardDesc, native_label, 152),
        F(MorvekRuntimeUiStandardDesc, fixed_label, 160),
        F(MorvekRuntimeUiStandardDesc, adaptive_label, 168),
        F(MorvekRuntimeUiStandardDesc, window_scale_max, 176),
        F(MorvekRuntimeUiStandardDesc, resolution_max, 180),
        F(MorvekRuntimeUiStandardDesc, extra_items, 184),
        F(MorvekRuntimeUiStandardDesc, extra_count, 192),
        F(MorvekRuntimeUiStandardDesc, state_slot_max, 200),
        {sizeof(MorvekRuntimeUiStandardDesc), 208, "sizeof StandardDesc"},

        F(LauncherTheme, window_bg, 0),
        F(LauncherTheme, window_bg_alt, 16),
        F(LauncherTheme, panel, 32),
        F(LauncherTheme, hover, 48),
        F(LauncherTheme, button, 64),
        F(LauncherTheme, header, 80),
        F(LauncherTheme, border, 96),
        F(LauncherTheme, accent, 112),
        F(LauncherTheme, accent_active, 128),
        F(LauncherTheme, on_accent, 144),
        F(LauncherTheme, highlight, 160),
        F(LauncherTheme, text, 176),
        F(LauncherTheme, text_dim, 192),
        F(LauncherTheme, green, 208),
        F(LauncherTheme, orange, 224),
        F(LauncherTheme, cyan, 240),
        F(LauncherTheme, scanline, 256),
        F(LauncherTheme, spacing_small, 272),
        F(LauncherTheme, item_spacing, 276),
        F(LauncherTheme, text_inset, 280),
        F(LauncherTheme, window_padding, 284),
        F(LauncherTheme, frame_rounding, 288),
        F(LauncherTheme, window_rounding, 292),
        F(LauncherTheme, row_height, 296),
        F(LauncherTheme, launcher_metric_1, 300),
        F(LauncherTheme, launcher_metric_2, 304),
        F(LauncherTheme, launcher_metric_3, 308),
        F(LauncherTheme, launcher_metric_4, 312),
        F(LauncherTheme, scanlines, 316),
        {sizeof(LauncherTheme), 320, "sizeof LauncherTheme"},
        {sizeof(LauncherColor), 16, "sizeof LauncherColor"},
    };
#undef F
    // The check does not stop at the first failure, so one run lists all the fields that moved,
    // and the first of them usually shows where the change was made.
    for (const Field &f : fields)
        EXPECT_EQ(f.got, f.want) << f.name;
}

} // namespace
