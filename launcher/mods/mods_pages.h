// The launcher's mods pages: the installed packages with the ROM patch section, the features tab,
// the option widgets and the pickers for a feature's files. Everything is read from the game's
// mod provider on every frame and changed only through its entries; a failure ends in the model's
// mods status text. UI thread only.
//
// Index
//   [SECTION] Provider records
//   [SECTION] Features tab
//   [SECTION] Option widgets and resource pickers
#ifndef PSX_LAUNCHER_MODS_MODS_PAGES_H
#define PSX_LAUNCHER_MODS_MODS_PAGES_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher.h"
#include "launcher_model.h"
#include "launcher_theme.h"

// [SECTION] Provider records ----------------------------------------------------------------

namespace modrec {
// No loop over a provider's records goes past this many, whatever count it reports.
constexpr int kCountMax = 4096;
inline int clamp_count(int n) { return n < 0 ? 0 : n > kCountMax ? kCountMax : n; }
inline const MorvekLauncherCModProvider *provider(const LauncherModel *model) {
    return model ? static_cast<const MorvekLauncherCModProvider *>(model->game.mod_provider) : nullptr;
}
// Zero-fill, ask, then terminate every text field: a record is never read past its end.
bool get_package(const MorvekLauncherCModProvider *p, int index, MorvekLauncherCModPackage &out);
bool get_feature(const MorvekLauncherCModProvider *p, int index, MorvekLauncherCModFeature &out);
void seal(MorvekLauncherCModFeature &f);
void seal(MorvekLauncherCModOption &o);
void seal(MorvekLauncherCModChoice &c);
void seal(MorvekLauncherCModVersion &v);
void seal(MorvekLauncherCModDiagnostic &d);
void seal(MorvekLauncherCModResource &r);
// The provider's last error text, or "The mod operation failed." when it has none.
std::string error_text(const MorvekLauncherCModProvider *p);
// "%s" with the text into the model's mods status; a notice (success) draws in the success colour.
void set_status(LauncherModel *model, const std::string &text, bool notice = false);
bool status_is_notice(const LauncherModel *model);
// The provider's package extension (".zidura" without one) and its file-type label.
const char *package_extension(const MorvekLauncherCModProvider *p);
const char *package_file_type(const MorvekLauncherCModProvider *p);
// The BIOS refresh after a mod change, when the BIOS applies and the game can verify one.
void refresh_bios(LauncherModel *model);
} // namespace modrec

// An address from a manifest: a link only for http: and https:, else plain text with the address
// in its tooltip.
bool mod_link_openable(const char *url);
void draw_mod_link(const char *label, const char *url, const LauncherTheme &theme);
// Hands a folder's file: URL to the desktop opener; false with error set when it cannot start.
bool mod_open_folder_url(const std::string &url, std::string &error);

// [SECTION] Features tab --------------------------------------------------------------------

struct ModFeatureListItem {
    int index = 0;
    MorvekLauncherCModFeature feature{};
};

void draw_mods_page(LauncherModel *model, const LauncherTheme &theme);
void draw_mod_features(LauncherModel *model, const LauncherTheme &theme);
bool mod_feature_less(const ModFeatureListItem &a, const ModFeatureListItem &b);
bool mod_text_matches(const char *query, const MorvekLauncherCModPackage &package);
// ASCII-only, case-free substring search; bytes at 0x80 and above compare as they are.
bool mod_text_contains_folded(const std::string &haystack, const char *needle);
void change_mod_feature(LauncherModel *model, const MorvekLauncherCModFeature &feature, bool enable);
void mod_note_error(LauncherModel *model);
void draw_mod_feature_diagnostics(const MorvekLauncherCModProvider *provider, const LauncherTheme &theme,
                                  const MorvekLauncherCModFeature &feature);
// The author text cut into plain runs (link -1) and linked names (the link's index): at each
// point the link whose name occurs first wins, the lower index on a tie.
struct ModAuthorPiece {
    std::string text;
    int link = -1;
};
std::vector<ModAuthorPiece> mod_author_pieces(const char *author, const MorvekLauncherCModAuthorLink *links,
                                              int link_count);
void draw_linkified_mod_author(const char *author, const MorvekLauncherCModAuthorLink *links, int link_count,
                               const LauncherTheme &theme);
// Switches every listed, enabled feature off; on a failure the ones this call switched off go
// back on. The outcome is in the mods status.
void disable_all_mod_features(LauncherModel *model);

// [SECTION] Option widgets and resource pickers ---------------------------------------------

void draw_mod_feature_option(LauncherModel *model, const MorvekLauncherCModFeature &feature,
                             const MorvekLauncherCModOption &option);
// A choice option's combo preview: the label (else the value) of the choice equal to the current
// value, or the current value itself when none is.
const char *mod_choice_preview(const MorvekLauncherCModOption &option,
                               const MorvekLauncherCModChoice *choices, size_t count);
// Text wrapped at the window's edge.
void mod_text_wrapped(const char *text);
// The provider has every operation the features page needs.
bool mod_provider_has_feature_ops(const MorvekLauncherCModProvider *provider);
// The combo of a choice option over its fetched choices; a pick writes its value.
bool draw_mod_choice_option(const MorvekLauncherCModOption &option, const MorvekLauncherCModChoice *choices,
                            size_t count, char *value, size_t value_size);
bool draw_mod_text_option(const MorvekLauncherCModOption &option, char *value, size_t value_size);
bool draw_mod_integer_option(const MorvekLauncherCModOption &option, char *value, size_t value_size);
// The value clamped to [min, max] and moved down onto the grid min, min + step, ...; a step below
// 2 is 1. Exact over the whole signed 64-bit range.
int64_t mod_integer_snap(int64_t value, int64_t min, int64_t max, int64_t step);
// The option's text as a number: strtoll's rules; out of range or trailing text gives min.
int64_t mod_integer_parse(const char *text, int64_t min);
void pick_mod_feature_resource(LauncherModel *model, const char *package_id, const char *feature_id,
                               const MorvekLauncherCModResource &resource,
                               std::function<void(const char *path, bool applied)> on_done);
void prompt_missing_mod_resources(LauncherModel *model, const std::string &package_id,
                                  const std::string &feature_id, int start);
// The completions of the install buttons (translated is the features tab's wording) and of the
// ROM patch button; null paths are cancels.
void mod_install_done(LauncherModel *model, const char *path, bool translated);
void mod_rom_patch_done(LauncherModel *model, const char *path);

#endif
