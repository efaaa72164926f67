// The eleven console profiles the launcher serves and the choice of one by platform name. Rows are
// read-only; a model points at one for its whole run.
#include <cstring>
#include <initializer_list>

#include "launcher_model.h"

namespace {

// By binding index, the order of keybinds.ini and input.ini.
const char *const kPsxButtons[] = {"Up",         "Down",         "Left",         "Right",
                                   "Triangle",   "Circle",       "Cross",        "Square",
                                   "L1",         "L2",           "R1",           "R2",
                                   "L3",         "R3",           "Start",        "Select",
                                   "L-Stick Up", "L-Stick Down", "L-Stick Left", "L-Stick Right",
                                   "R-Stick Up", "R-Stick Down", "R-Stick Left", "R-Stick Right"};
// Twelve names, shared by the SNES and Master System rows. In the SNES row kSnesBindOrder holds
// indexes into this list, so moving a name changes which button each of its cells means.
const char *const kSnesButtons[] = {"Up", "Down", "Left", "Right", "A",      "B",
                                    "X",  "Y",    "L",    "R",     "Select", "Start"};
// Eighteen names, the same number as the cells of kN64BindOrder (3 x 6). A name added here needs a
// matching change to that table and to the row and column numbers in the N64 row.
const char *const kN64Buttons[] = {
    "Up",    "Down", "Left",   "Right",  "A",       "B",        "Z",          "L",          "R",
    "Start", "C Up", "C Down", "C Left", "C Right", "Stick Up", "Stick Down", "Stick Left", "Stick Right"};
// The order carries meaning: the first eight names end at Start and the last four are X, Y, Z and
// Mode, which agrees with the 8 and 12 that close the two kGenesisPadModes entries. A new name in
// the first eight would move that border.
const char *const kGenesisButtons[] = {"Up", "Down",  "Left", "Right", "A", "B",
                                       "C",  "Start", "X",    "Y",     "Z", "Mode"};
// Ten names. The list has no end marker, so its length reaches the profile only through count() in
// the GBA row.
const char *const kGbaButtons[] = {"Up", "Down", "Left", "Right", "A", "B", "L", "R", "Select", "Start"};
// Holds the same eight names as kGbButtons but as a separate array, so the NES list can change
// without touching the two Game Boy rows.
const char *const kNesButtons[] = {"Up", "Down", "Left", "Right", "A", "B", "Select", "Start"};
// Serves both the Game Boy and the Game Boy Color rows; an edit here changes both.
const char *const kGbButtons[] = {"Up", "Down", "Left", "Right", "A", "B", "Select", "Start"};
// Equal to kSnesButtons name for name today, yet kept apart: the SNES list is tied to a bind order
// and the NDS row has none.
const char *const kNdsButtons[] = {"Up", "Down", "Left", "Right", "A",      "B",
                                   "X",  "Y",    "L",    "R",     "Select", "Start"};
// Fourteen names. Two full direction groups come first, so indexes 0 to 3 are the left group and 4
// to 7 the right one, and A starts at 8.
const char *const kVbButtons[] = {"L Up",    "L Down", "L Left", "L Right", "R Up", "R Down", "R Left",
                                  "R Right", "A",      "B",      "L",       "R",    "Select", "Start"};

// The Genesis row gives this table's length as a plain 2, not through count(), so a third mode
// would stay out of reach until that number is raised too.
const LauncherPadMode kGenesisPadModes[] = {{"3-Button", 3, 8}, {"6-Button", 6, 12}};

// Each value is an index into kSnesButtons, so it must stay within 0 to 11. The bound is written
// as 3 * 4 to match the row and column numbers in the SNES row. With fewer values than that the
// tail would fill with 0, which is "Up" again; with more the code would not compile.
const i32 kSnesBindOrder[3 * 4] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// Indexes into kN64Buttons, 0 to 17, in plain order. The 3 and 6 of the bound are repeated by hand
// in the N64 row and have to change together with it.
const i32 kN64BindOrder[3 * 6] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};

// Used by every row but the GBA, GBC and GB ones, each of which gives its length as a literal 4.
// Adding a screen means raising that 4 in all eight rows, and dropping one without lowering it
// would let a reader run past the end.
const char *const kBuiltinScreens[] = {"Raw", "CRT", "Composite", "Trinitron"};
// Five names for the GBA row alone, measured there with count(), so adding or removing one needs
// no second edit.
const char *const kGbaScreens[] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
// Seven names shared by the GBC and GB rows. Both measure the array with count(), so they stay in
// step with it.
const char *const kGbScreens[] = {"DMG",
                                  "Game Boy Pocket",
                                  "Game Boy Light",
                                  "Black & White",
                                  "Amber (Phosphor)",
                                  "Super Game Boy",
                                  "Super Game Boy (No Border)"};

// The pattern "*.bin" also stands in the Genesis, GBA and Virtual Boy lists, so a file extension
// alone does not tell which profile a file belongs to.
const char *const kPsxPatterns[] = {"*.cue", "*.bin", "*.car", "*.chd"};
// The readable text in file_type_text is a separate string in the profile row. Nothing derives one
// from the other, so a new pattern has to be added to the text by hand.
const char *const kSnesPatterns[] = {"*.sfc", "*.smc", "*.fig", "*.swc"};
const char *const kN64Patterns[] = {"*.z64", "*.n64", "*.v64"};
const char *const kGenesisPatterns[] = {"*.bin", "*.md", "*.gen", "*.smd"};
const char *const kGbaPatterns[] = {"*.gba", "*.agb", "*.bin"};
const char *const kNesPatterns[] = {"*.nes"};
// One list for both Game Boy profiles, so each of them accepts the other's extension as well as
// its own.
const char *const kGbPatterns[] = {"*.gb", "*.gbc", "*.sgb"};
const char *const kNdsPatterns[] = {"*.nds", "*.srl"};
const char *const kVbPatterns[] = {"*.vb", "*.vboy", "*.bin"};

// The one renderer list in this table. Unlike the button and pattern lists it goes into the
// profile without a count or an end marker, so whoever reads it must already know that it has two
// entries.
const char *const kNesRenderers[] = {"Accelerated", "Software"};

// Panel ids the views know; each list ends with -1.
enum {
    // Ids follow position, from 0 here to 10 for kPanelPlayers. Inserting one in the middle
    // renumbers all that come after it. Since none is negative, -1 can end a list without being
    // taken for a panel.
    kPanelGame,
    kPanelImage,
    kPanelBios,
    kPanelDiscs,
    kPanelCards,
    kPanelPaks,
    kPanelVideo,
    kPanelAudio,
    kPanelInput,
    kPanelHotkeys,
    kPanelPlayers
};
// The only dashboard with the BIOS, discs and cards panels, in keeping with the PSX row being the
// only one marked disc_based.
const i32 kDashPsx[] = {kPanelGame, kPanelImage, kPanelBios, kPanelDiscs, kPanelCards, -1};
// The only dashboard with the paks panel; it goes with has_pak_ports, which is 1 in the N64 row
// alone.
const i32 kDashN64[] = {kPanelGame, kPanelImage, kPanelPaks, -1};
// Same contents as kDashShared, but only the NDS row points here, so its dashboard can be changed
// alone.
const i32 kDashNds[] = {kPanelGame, kPanelImage, -1};
// Serves six rows: SNES, Genesis, GBA, NES, GBC and GB, and the Master System and Virtual Boy rows
// besides. A panel added here appears in all eight profiles.
const i32 kDashShared[] = {kPanelGame, kPanelImage, -1};
// The hotkeys panel is listed for PSX, SNES and GBA only, and each of these rows also has a
// nonzero hotkey mask. A row that gains this panel should gain a mask with it, or there is nothing
// for the panel to offer.
const i32 kSetPsx[] = {kPanelVideo, kPanelAudio, kPanelHotkeys, -1};
const i32 kSetSnes[] = {kPanelVideo, kPanelAudio, kPanelHotkeys, -1};
// No hotkeys panel here, and the N64 row's hotkey mask is 0 to match. The same pairing holds for
// the Genesis, NES, GBC, GB and NDS lists and rows.
const i32 kSetN64[] = {kPanelVideo, kPanelAudio, -1};
const i32 kSetGenesis[] = {kPanelVideo, kPanelAudio, -1};
const i32 kSetGba[] = {kPanelVideo, kPanelAudio, kPanelHotkeys, -1};
const i32 kSetNes[] = {kPanelVideo, kPanelAudio, -1};
const i32 kSetGbc[] = {kPanelVideo, kPanelAudio, -1};
const i32 kSetGb[] = {kPanelVideo, kPanelAudio, -1};
const i32 kSetNds[] = {kPanelVideo, kPanelAudio, -1};
// An empty list is still a list: the end marker comes first, so a loop that stops at -1 shows
// nothing and needs no null test. The Master System and Virtual Boy rows use it.
const i32 kSetEmpty[] = {-1};
// Not a column of Row: make() gives this one list to each profile, so an edit here reaches all
// eleven.
const i32 kControllerPanels[] = {kPanelInput, kPanelPlayers, -1};

// Turns a list of hotkey indexes into a mask with one bit for each. For example {hkFull, hkFF} is
// {0, 4}, which gives 1 | 16 = 17. An empty list gives 0. The results below are constexpr, so an
// index that is negative or above 31 stops the build instead of giving a wrong mask.
constexpr u32 bits(std::initializer_list<int> hotkeys) {
    // Unsigned, so that setting the highest bit stays well defined.
    u32 m = 0;
    // Bits are joined with OR and not added, so an index listed twice has the same effect as once,
    // and the order of the list does not matter.
    for (int h : hotkeys)
        m |= 1u << h;
    return m;
}
// Hotkey indexes into launcher_hotkey_names.
enum {
    // Each value is both a bit number in hotkey_mask and an index into launcher_hotkey_names. A
    // new hotkey must therefore go to the same place in both lists. Put anywhere but at the end,
    // it also shifts the bits after it and changes what kBasicHotkeys covers.
    hkFull,
    hkReset,
    hkPause,
    hkPauseDim,
    hkFF,
    hkBigger,
    hkSmaller,
    hkVolUp,
    hkVolDown,
    hkFps,
    hkRenderer,
    hkSolarUp,
    hkSolarDown,
    hkSolarLive,
    hkRewind,
    hkStates,
    hkLauncher,
    hkFFToggle
};
// Bits 0, 4, 7, 8, 9, 14, 15 and 17, that is 0x2C391. This is the only mask with the fast-forward
// toggle, and it leaves out reset, both pauses and the two window sizes.
constexpr u32 kPsxHotkeys = bits({hkFull, hkFF, hkVolUp, hkVolDown, hkFps, hkRewind, hkStates, hkFFToggle});
// Bits 0 to 10 plus 14 and 15, that is 0xC7FF: everything in kBasicHotkeys with rewind and the
// save states menu on top.
constexpr u32 kSnesHotkeys = bits({hkFull, hkReset, hkPause, hkPauseDim, hkFF, hkBigger, hkSmaller, hkVolUp,
                                   hkVolDown, hkFps, hkRenderer, hkRewind, hkStates});
// Bits 0, 2 and 4 to 9, that is 0x3F5. Compared with kBasicHotkeys it lacks reset, the dimmed
// pause and the renderer toggle.
constexpr u32 kGbaHotkeys = bits({hkFull, hkPause, hkFF, hkBigger, hkSmaller, hkVolUp, hkVolDown, hkFps});
// The lowest eleven bits, 0x7FF, which are the indexes from hkFull (0) to hkRenderer (10). Unlike
// the masks built by bits(), this one names no hotkey, so it depends on the enum order: a new
// entry before hkSolarUp would push hkRenderer out of it.
constexpr u32 kBasicHotkeys = (1u << 11) - 1;

// The length comes from the array's type, so it is known at compile time. A plain pointer or
// nullptr does not match the parameter and fails to compile, which is why rows without a table
// write 0 by hand.
template <typename T, size_t N> constexpr i32 count(const T (&)[N]) { return static_cast<i32>(N); }

// The fields every row sets; the rest stay zero.
struct Row {
    // The rows below fill these fields by position, so the order here is part of every row. Two
    // neighbouring numbers that are swapped, such as bind_rows and bind_columns, still compile. A
    // literal 0 is accepted in a pointer's place too, while nullptr in a number's place is not. A
    // field added in the middle needs a value at the same place in all eleven rows; one added at
    // the end reads as zero where a row leaves it out.
    const char *id, *display_name, *art_id, *media_noun;
    const char *const *buttons;
    i32 button_count;
    const char *pad_art, *pad_art_analog, *pad_art_digital;
    i32 max_players, has_pad_modes;
    const LauncherPadMode *pad_modes;
    i32 pad_mode_count;
    const i32 *bind_order;
    i32 bind_rows, bind_columns, has_pak_ports, ws_cells, disc_based;
    u32 hotkeys;
    const i32 *dash, *settings;
    const char *const *screens;
    i32 screen_count;
    const char *const *patterns;
    i32 pattern_count;
    const char *file_type_text;
    const char *const *renderers;
    i32 fixed_audio_rate;
    const char *brand, *wordmark;
};

// Copies a positional Row into the profile by field name, so the rows do not depend on how
// LauncherSystemProfile orders its members. Only pointers are copied, never what they point at:
// the strings and tables have to live as long as the profile, which the literals and
// namespace-scope arrays used here do. As all inputs are constants, the profiles are ready before
// any run-time initialisation starts.
constexpr LauncherSystemProfile make(const Row &r) {
    // The braces matter: a profile field without a column in Row reads as zero or null because of
    // them, not as an indeterminate value.
    LauncherSystemProfile p{};
    p.id = r.id;
    p.display_name = r.display_name;
    // Null in the SNES, Master System and Virtual Boy rows, so a reader has to allow for a profile
    // without an art id.
    p.art_id = r.art_id;
    p.media_noun = r.media_noun;
    // The list has no end marker, so pad_button_count is the only bound a reader has. The two must
    // come from the same array.
    p.pad_buttons = r.buttons;
    p.pad_button_count = r.button_count;
    p.pad_art = r.pad_art;
    // The analog and digital pictures are set in the PSX row alone and null in the others, while
    // pad_art is set in all of them.
    p.pad_art_analog = r.pad_art_analog;
    p.pad_art_digital = r.pad_art_digital;
    p.max_players = r.max_players;
    // This flag does not promise a table. The PSX row sets it with pad_modes null and a count of
    // 0, the Genesis row with two entries. Code that walks the modes has to go by the count.
    p.has_pad_modes = r.has_pad_modes;
    p.pad_modes = r.pad_modes;
    p.pad_mode_count = r.pad_mode_count;
    // Set for SNES and N64 only; elsewhere it is null with 0 rows and 0 columns. Where it is set,
    // rows times columns equals the button count: 3 x 4 = 12 and 3 x 6 = 18.
    p.gamepad_bind_order = r.bind_order;
    p.bind_order_rows = r.bind_rows;
    p.bind_order_columns = r.bind_columns;
    p.has_pak_ports = r.has_pak_ports;
    // 1 in the Genesis row and 0 in the rest.
    p.ws_cells_offered = r.ws_cells;
    p.disc_based = r.disc_based;
    // A mask of 0 selects no hotkey at all. The N64, Genesis, NES, GBC, GB and NDS rows have it.
    p.hotkey_mask = r.hotkeys;
    // Both lists from the row are non-null in every profile and end with -1, so they travel
    // without a count.
    p.panels_dashboard = r.dash;
    p.panels_settings = r.settings;
    // Taken from the shared constant and not from the row, so no profile can differ here without a
    // new column in Row.
    p.panels_controller = kControllerPanels;
    p.screen_kind_names = r.screens;
    p.screen_kind_count = r.screen_count;
    // Null with a count of 0 in the Master System row, where file_type_text is null as well. The
    // other rows set all three.
    p.file_patterns = r.patterns;
    p.file_pattern_count = r.pattern_count;
    p.file_type_text = r.file_type_text;
    // Null except in the NES row.
    p.renderer_labels = r.renderers;
    // Used as a yes or no, not as a rate in hertz: the rows hold only 0 or 1, with 1 for PSX, NES
    // and NDS.
    p.fixed_audio_rate = r.fixed_audio_rate;
    // No row sets both pictures. The N64 row has a wordmark and no brand, six rows have a brand
    // only, and SNES, GBA, Master System and Virtual Boy have neither, so a reader must cope with
    // both being null.
    p.brand_art = r.brand;
    p.wordmark_art = r.wordmark;
    return p;
}

} // namespace

extern "C" {

// Indexed by the hk values, so the strings must keep the order of that enum: bit 4 of a mask is
// hkFF and entry 4 here is "Fast-forward". The bound comes from the header. Were it larger than
// the eighteen strings, the tail would be null pointers; were it smaller, the build would fail.
const char *const launcher_hotkey_names[LAUNCHER_HOTKEY_COUNT] = {"Fullscreen",
                                                                  "Reset",
                                                                  "Pause",
                                                                  "Pause (dimmed)",
                                                                  "Fast-forward",
                                                                  "Window bigger",
                                                                  "Window smaller",
                                                                  "Volume up",
                                                                  "Volume down",
                                                                  "FPS readout",
                                                                  "Toggle renderer",
                                                                  "Solar level up",
                                                                  "Solar level down",
                                                                  "Resume live solar",
                                                                  "Rewind",
                                                                  "Save states menu",
                                                                  "Open launcher",
                                                                  "Fast-forward toggle"};

// The one disc-based profile, with the highest player number, 8. Its 24 buttons are the longest
// list. The 1 after the player number is has_pad_modes, and the nullptr and 0 behind it say that
// no mode table comes with it.
const LauncherSystemProfile kSystemProfilePsx = make({"psx",
                                                      "PLAYSTATION",
                                                      "psx",
                                                      "Disc",
                                                      kPsxButtons,
                                                      count(kPsxButtons),
                                                      "pad.tga",
                                                      "pad_analog.tga",
                                                      "pad_digital.tga",
                                                      8,
                                                      1,
                                                      nullptr,
                                                      0,
                                                      nullptr,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      1,
                                                      kPsxHotkeys,
                                                      kDashPsx,
                                                      kSetPsx,
                                                      kBuiltinScreens,
                                                      4,
                                                      kPsxPatterns,
                                                      count(kPsxPatterns),
                                                      "disc images (cue sheets, .bin, .car, .chd)",
                                                      nullptr,
                                                      1,
                                                      "brand_psx.tga",
                                                      nullptr});
// The 3 and 4 after kSnesBindOrder are the rows and columns of its grid, and the three zeros that
// follow are has_pak_ports, ws_cells and disc_based. The null third value is the art id.
const LauncherSystemProfile kSystemProfileSnes = make({"snes",
                                                       "SUPER NINTENDO",
                                                       nullptr,
                                                       "ROM",
                                                       kSnesButtons,
                                                       count(kSnesButtons),
                                                       "pad.tga",
                                                       nullptr,
                                                       nullptr,
                                                       2,
                                                       0,
                                                       nullptr,
                                                       0,
                                                       kSnesBindOrder,
                                                       3,
                                                       4,
                                                       0,
                                                       0,
                                                       0,
                                                       kSnesHotkeys,
                                                       kDashShared,
                                                       kSetSnes,
                                                       kBuiltinScreens,
                                                       4,
                                                       kSnesPatterns,
                                                       count(kSnesPatterns),
                                                       "SNES ROM (.sfc .smc .fig .swc)",
                                                       nullptr,
                                                       0,
                                                       nullptr,
                                                       nullptr});
// After kN64BindOrder come 3 rows, 6 columns and the only has_pak_ports set to 1. The last of the
// three zeros that follow is the hotkey mask, which is empty here.
const LauncherSystemProfile kSystemProfileN64 = make({"n64",
                                                      "NINTENDO 64",
                                                      "n64",
                                                      "ROM",
                                                      kN64Buttons,
                                                      count(kN64Buttons),
                                                      "pad_n64.tga",
                                                      nullptr,
                                                      nullptr,
                                                      4,
                                                      0,
                                                      nullptr,
                                                      0,
                                                      kN64BindOrder,
                                                      3,
                                                      6,
                                                      1,
                                                      0,
                                                      0,
                                                      0,
                                                      kDashN64,
                                                      kSetN64,
                                                      kBuiltinScreens,
                                                      4,
                                                      kN64Patterns,
                                                      count(kN64Patterns),
                                                      "N64 ROM (.z64 .n64 .v64)",
                                                      nullptr,
                                                      0,
                                                      nullptr,
                                                      "wordmark_n64.tga"});
// The only row with a real pad mode table. Its player number, 4, is followed by the has_pad_modes
// flag, the table and its length. The lone 1 further down is ws_cells, and the two zeros after it
// are disc_based and the hotkey mask.
const LauncherSystemProfile kSystemProfileGenesis = make({"genesis",
                                                          "SEGA GENESIS",
                                                          "genesis",
                                                          "ROM",
                                                          kGenesisButtons,
                                                          count(kGenesisButtons),
                                                          "pad_genesis.tga",
                                                          nullptr,
                                                          nullptr,
                                                          4,
                                                          1,
                                                          kGenesisPadModes,
                                                          2,
                                                          nullptr,
                                                          0,
                                                          0,
                                                          0,
                                                          1,
                                                          0,
                                                          0,
                                                          kDashShared,
                                                          kSetGenesis,
                                                          kBuiltinScreens,
                                                          4,
                                                          kGenesisPatterns,
                                                          count(kGenesisPatterns),
                                                          "Sega Genesis ROM (.bin/.md/.gen/.smd)",
                                                          nullptr,
                                                          0,
                                                          "brand_genesis.tga",
                                                          nullptr});
// A single-player row and, of the three with a hotkeys panel, the one with the smallest mask. It
// has its own screen list, so the length is counted and not given as 4.
const LauncherSystemProfile kSystemProfileGba = make({"gba",
                                                      "GAME BOY ADVANCE",
                                                      "gba",
                                                      "ROM",
                                                      kGbaButtons,
                                                      count(kGbaButtons),
                                                      "pad_gba.tga",
                                                      nullptr,
                                                      nullptr,
                                                      1,
                                                      0,
                                                      nullptr,
                                                      0,
                                                      nullptr,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      kGbaHotkeys,
                                                      kDashShared,
                                                      kSetGba,
                                                      kGbaScreens,
                                                      count(kGbaScreens),
                                                      kGbaPatterns,
                                                      count(kGbaPatterns),
                                                      "Game Boy Advance ROM (.gba)",
                                                      nullptr,
                                                      0,
                                                      nullptr,
                                                      nullptr});
// The 1 after kNesRenderers is fixed_audio_rate, not the number of renderers. There are two of
// those, and no field holds their number.
const LauncherSystemProfile kSystemProfileNes = make({"nes",
                                                      "NINTENDO ENTERTAINMENT SYSTEM",
                                                      "nes",
                                                      "ROM",
                                                      kNesButtons,
                                                      count(kNesButtons),
                                                      "pad_nes.tga",
                                                      nullptr,
                                                      nullptr,
                                                      4,
                                                      0,
                                                      nullptr,
                                                      0,
                                                      nullptr,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      kDashShared,
                                                      kSetNes,
                                                      kBuiltinScreens,
                                                      4,
                                                      kNesPatterns,
                                                      count(kNesPatterns),
                                                      "NES ROM (.nes)",
                                                      kNesRenderers,
                                                      1,
                                                      "brand_nes.tga",
                                                      nullptr});
// Shares its buttons, screens and patterns with the Game Boy row. What sets the two apart is the
// id, the names, the pictures, the file text and the settings list.
const LauncherSystemProfile kSystemProfileGbc = make({"gbc",
                                                      "GAME BOY COLOR",
                                                      "gbc",
                                                      "ROM",
                                                      kGbButtons,
                                                      count(kGbButtons),
                                                      "pad_gbc.tga",
                                                      nullptr,
                                                      nullptr,
                                                      1,
                                                      0,
                                                      nullptr,
                                                      0,
                                                      nullptr,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      kDashShared,
                                                      kSetGbc,
                                                      kGbScreens,
                                                      count(kGbScreens),
                                                      kGbPatterns,
                                                      count(kGbPatterns),
                                                      "Game Boy Color ROM (.gbc/.gb)",
                                                      nullptr,
                                                      0,
                                                      "brand_gbc.tga",
                                                      nullptr});
// Points at kSetGb and not kSetGbc. The two lists are equal now but separate, so the settings of
// one Game Boy profile can change without the other's.
const LauncherSystemProfile kSystemProfileGb = make({"gb",
                                                     "GAME BOY",
                                                     "gb",
                                                     "ROM",
                                                     kGbButtons,
                                                     count(kGbButtons),
                                                     "pad_gb.tga",
                                                     nullptr,
                                                     nullptr,
                                                     1,
                                                     0,
                                                     nullptr,
                                                     0,
                                                     nullptr,
                                                     0,
                                                     0,
                                                     0,
                                                     0,
                                                     0,
                                                     0,
                                                     kDashShared,
                                                     kSetGb,
                                                     kGbScreens,
                                                     count(kGbScreens),
                                                     kGbPatterns,
                                                     count(kGbPatterns),
                                                     "Game Boy ROM (.gb/.gbc)",
                                                     nullptr,
                                                     0,
                                                     "brand_gb.tga",
                                                     nullptr});
// Borrows the built-in screens and gives the literal 4 for them. The 1 near the end is
// fixed_audio_rate, as in the PSX and NES rows.
const LauncherSystemProfile kSystemProfileNds = make({"nds",
                                                      "NINTENDO DS",
                                                      "nds",
                                                      "ROM",
                                                      kNdsButtons,
                                                      count(kNdsButtons),
                                                      "pad_nds.tga",
                                                      nullptr,
                                                      nullptr,
                                                      1,
                                                      0,
                                                      nullptr,
                                                      0,
                                                      nullptr,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      kDashNds,
                                                      kSetNds,
                                                      kBuiltinScreens,
                                                      4,
                                                      kNdsPatterns,
                                                      count(kNdsPatterns),
                                                      "Nintendo DS ROM (.nds .srl)",
                                                      nullptr,
                                                      1,
                                                      "brand_nds.tga",
                                                      nullptr});
// The sparsest row: no patterns, no file text, no art id and an empty settings list. It borrows
// the SNES button names but not the SNES bind order, so its order pointer is null and its grid 0 x
// 0. The hotkey mask is still set, although no hotkeys panel is listed.
const LauncherSystemProfile kSystemProfile_smsgg = make({"smsgg",
                                                         "MASTER SYSTEM",
                                                         nullptr,
                                                         "ROM",
                                                         kSnesButtons,
                                                         count(kSnesButtons),
                                                         "pad.tga",
                                                         nullptr,
                                                         nullptr,
                                                         2,
                                                         0,
                                                         nullptr,
                                                         0,
                                                         nullptr,
                                                         0,
                                                         0,
                                                         0,
                                                         0,
                                                         0,
                                                         kBasicHotkeys,
                                                         kDashShared,
                                                         kSetEmpty,
                                                         kBuiltinScreens,
                                                         4,
                                                         nullptr,
                                                         0,
                                                         nullptr,
                                                         nullptr,
                                                         0,
                                                         nullptr,
                                                         nullptr});
// Like the Master System row it pairs kBasicHotkeys with an empty settings list and uses the
// common "pad.tga", but it has its own fourteen buttons, a pattern list and a file text.
const LauncherSystemProfile kSystemProfile_vb = make({"vb",
                                                      "VIRTUAL BOY",
                                                      nullptr,
                                                      "ROM",
                                                      kVbButtons,
                                                      count(kVbButtons),
                                                      "pad.tga",
                                                      nullptr,
                                                      nullptr,
                                                      4,
                                                      0,
                                                      nullptr,
                                                      0,
                                                      nullptr,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      kBasicHotkeys,
                                                      kDashShared,
                                                      kSetEmpty,
                                                      kBuiltinScreens,
                                                      4,
                                                      kVbPatterns,
                                                      count(kVbPatterns),
                                                      "Virtual Boy ROM (.vb .vboy .bin)",
                                                      nullptr,
                                                      0,
                                                      nullptr,
                                                      nullptr});

// For walking all profiles by index, 0 for PSX to 10 for Virtual Boy. The lookup by name below
// does not read this table, so a new profile needs an entry here, a larger LAUNCHER_PROFILE_COUNT
// and a name in kAliases. A count raised without an entry would leave a null pointer at the end.
const LauncherSystemProfile *const launcher_system_profiles[LAUNCHER_PROFILE_COUNT] = {
    &kSystemProfilePsx, &kSystemProfileSnes,   &kSystemProfileN64, &kSystemProfileGenesis,
    &kSystemProfileGba, &kSystemProfileNes,    &kSystemProfileGbc, &kSystemProfileGb,
    &kSystemProfileNds, &kSystemProfile_smsgg, &kSystemProfile_vb};

// Compares two strings without regard to ASCII case and returns 1 when they are equal, 0 when not.
// It folds both sides one byte at a time and allocates nothing, so neither string has to be in a
// given case.
int lps_streq_ci(const char *a, const char *b) {
    // Two nulls count as equal, and a null never equals a string, not even an empty one. This has
    // to come before the loop, which reads through both pointers.
    if (!a || !b) return a == b;
    // Stops at the end of the shorter string, so neither pointer moves past its terminator.
    for (; *a && *b; ++a, ++b) {
        unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
        // Only the letters A to Z are folded, by the fixed distance of 32: 'G' is 71 and becomes
        // 103, 'g'. The locale plays no part, and bytes above 127, such as those of UTF-8 text,
        // must match exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return 0;
    }
    // At least one string has ended here, so this is true only when both have. "GAME BOY" against
    // "GAME BOY COLOR" leaves the loop after eight equal characters with a terminator on one side
    // and a space on the other, and gives 0.
    return *a == *b;
}

// Finds the profile for a platform name, in any letter case. The whole name must match: there is
// no trimming and no prefix search, and the short ids are not names here, so "Genesis" is found
// but "snes" is not. The result points at a constant with static lifetime, which the caller must
// not free, or is null when nothing matches.
const LauncherSystemProfile *launcher_profile_by_platform_name(const char *name) {
    // Answers early. The comparison itself would also reject a null name against each alias, since
    // none of those is null.
    if (!name) return nullptr;
    // Pairs one accepted name with a profile. Several names may lead to the same profile, as four
    // do for the NES.
    struct Alias {
        const char *name;
        const LauncherSystemProfile *profile;
    };
    // Holds the display name of each of the eleven profiles plus four further names. The display
    // names are written out again and not read from the profiles, so a change to one in its row
    // has to be repeated here or the new name will not be found.
    static const Alias kAliases[] = {
        {"PLAYSTATION", &kSystemProfilePsx},
        {"SUPER NINTENDO", &kSystemProfileSnes},
        {"NINTENDO 64", &kSystemProfileN64},
        {"SEGA GENESIS", &kSystemProfileGenesis},
        {"GENESIS", &kSystemProfileGenesis},
        {"GAME BOY ADVANCE", &kSystemProfileGba},
        {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes},
        {"NINTENDO", &kSystemProfileNes},
        {"FAMICOM", &kSystemProfileNes},
        {"FAMICOM DISK SYSTEM", &kSystemProfileNes},
        {"GAME BOY COLOR", &kSystemProfileGbc},
        {"GAME BOY", &kSystemProfileGb},
        {"NINTENDO DS", &kSystemProfileNds},
        {"MASTER SYSTEM", &kSystemProfile_smsgg},
        {"VIRTUAL BOY", &kSystemProfile_vb},
    };
    // The first match wins. As no name occurs twice and only whole names match, the order does not
    // affect the result: "GAME BOY" cannot catch "GAME BOY COLOR" by coming first.
    for (const Alias &a : kAliases)
        if (lps_streq_ci(name, a.name)) return a.profile;
    // An unknown or empty name ends here. There is no default profile, so the caller has to handle
    // null.
    return nullptr;
}

} // extern "C"
