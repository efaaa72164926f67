// The two places where the launcher meets the host's fixed-layout records: the game record read
// into a complete view, and the settings record mapped to and from the model's working settings.
// Only members the record places are touched; its reserved bytes are never read or written.
#include <cstring>

#include "codegen_host.h"
#include "launcher_model.h"

namespace {

// A host text, forced to end within its array.
template <size_t N, size_t M> void copy_text(char (&dst)[N], const char (&src)[M]) {
    // The copy below takes its length from the destination alone, so a narrower source would be
    // read past its end and a wider one cut short. A mismatch stops the build instead.
    static_assert(N == M, "a mapped text keeps its width");
    // The last byte is left out because it is overwritten next. A host text that fills its whole
    // array therefore loses its final character in our copy, while a shorter one arrives complete.
    std::memcpy(dst, src, N - 1);
    dst[N - 1] = '\0';
}

// Writes a text back only when it changed, so that the bytes of an untouched text (past its end
// too) come back as they went.
template <size_t N> void write_text(char (&host)[N], const char (&ours)[N]) {
    // Comparing N - 1 bytes matches what copy_text carried over. A host text filling all N bytes
    // differs from our copy in the last byte alone; comparing that byte too would count as a
    // change and overwrite the host's final character.
    if (std::strncmp(host, ours, N - 1) == 0) return;
    // Once the text has changed the full width is copied, including whatever follows our
    // terminator. Both arrays share the one N, so a pair of different widths does not compile.
    std::memcpy(host, ours, N);
}

} // namespace

// Builds the view in two stages, first from the game record and then from the host's
// code-generation slots. It only assigns members: no entry supplied by the host is called, apart
// from the getter that fetches the slots.
extern "C" void lm_game_info_view(const MorvekLauncherCGameInfo *info, LauncherGameInfoView *view) {
    if (!view) return;
    // Clearing first gives every early return below a defined result. With no record the platform
    // name is null, so launcher_settings_supported answers 0 and the config file is neither read
    // nor written.
    std::memset(view, 0, sizeof *view);
    if (!info) return;
    view->title = info->title;
    view->region = info->subtitle;
    // Pointers such as this one are taken over without duplicating the text, so the view is good
    // only as long as the host keeps its strings. Null or empty is allowed here: settings_path
    // then uses config.ini.
    view->config_path = info->config_ini_path;
    view->player_count = info->players;
    // This text decides whether the settings file is used at all, since load and save return at
    // once unless it matches the Super Nintendo name.
    view->platform_name = info->platform_name;
    view->pad_mode_offered = info->flag_128;
    view->pad_mode_selectable = info->pad_mode_selectable;
    view->forced_pad_mode = info->controller_mode;
    view->window_sizes_offered = info->flag_148;
    // Flags like this one also gate rows of the settings table. While it is zero, a Renderer line
    // in the file is ignored on load and left alone on save.
    view->renderer_choice_offered = info->has_renderer_choice;
    view->bios_applies = info->bios_selectable;
    view->deadzone_offered = info->flag_196;
    view->media_noun = info->media_word;
    // A list and its count travel as separate members, here and for the renderers and discs below,
    // so a change to one must carry the other.
    view->languages = info->language_labels;
    view->language_count = info->language_count;
    view->disc_verify = info->disc_verify;
    view->memcard_inspect = info->memcard_inspect;
    view->renderer_labels = info->renderer_labels;
    view->renderer_count = info->renderer_count;
    view->setup_required = info->setup_required;
    view->bios_verify = info->bios_verify;
    view->disc_prepare = info->disc_prepare;
    view->disc_prepare_label = info->disc_prepare_label;
    view->disc_prepare_hint = info->disc_prepare_hint;
    view->mod_provider = info->mod_provider;
    view->regenerate = info->regenerate;
    // One flag governs all three keys of the Rewind section: Enabled, Depth and Interval.
    view->rewind_offered = info->has_rewind;
    view->vsync_offered = info->has_vsync;
    view->shader_offered = info->has_shader;
    view->discs = info->discs;
    view->disc_count = info->disc_count;
    view->frame_blend_offered = info->has_frame_blend;
    view->run_ahead_offered = info->has_run_ahead;
    view->aspect_bits = info->has_aspect_choice;
    view->render_pipeline_offered = info->offer_render_pipeline;
    view->bios_prepare = info->bios_prepare;
    view->bios_prepare_title = info->bios_prepare_title;
    view->bios_prepare_note = info->bios_prepare_note;
    view->bios_prepare_button = info->bios_prepare_button;
    view->bios_prepare_busy = info->bios_prepare_busy;
    view->bios_prepare_done = info->bios_prepare_done;
    view->image_locked = info->disc_selection_locked;
    view->regional_artwork = info->regional_artwork;
    // No flag of its own is read for this: memory cards count as offered exactly when the host
    // supplies an inspect entry.
    view->memcards_offered = info->memcard_inspect != nullptr;
    // Covers both Msu1Enabled and Msu1Dir in the settings table.
    view->msu1_offered = info->has_msu1;
    view->quick_controls = info->quick_controls;

    // The code-generation set-up has no place in the record: the host keeps it beside.
    const VelkarothCodegenSetupSlots *slots = psx_game_codegen_setup_slots();
    // Without slots the members below stay zero from the clearing above, while those already
    // filled from the record remain valid. Anything that comes from the record must therefore be
    // assigned before this return.
    if (!slots) return;
    view->needs_setup = slots->needs_setup;
    view->setup_mode = slots->setup_supported;
    view->rebuild_label = slots->rebuild_label;
    view->rebuild_description = slots->rebuild_description;
    view->persist = slots->persist_setup;
    view->persist_discs = slots->persist_setup_discs;
    view->persist_user = slots->persist_setup_ctx;
    // The label doubles as the flag: it is null when generation is not offered, even if the host
    // filled in a label. The related texts below are copied either way, so they do not tell
    // whether generation is available.
    view->generate_label = slots->generate_offered ? slots->generate_label : nullptr;
    view->generate_busy_text = slots->generate_busy_text;
    view->generate_done_text = slots->generate_done_text;
    view->build_after_generate = slots->build_after_generate;
    view->restart_after_build = slots->restart_after_build;
    view->rebuild_busy_text = slots->rebuild_busy_text;
    view->rebuild_exit_text = slots->rebuild_exit_text;
    view->pgo_busy_text = slots->pgo_busy_text;
    view->pgo_exit_text = slots->pgo_exit_text;
    view->toolchain_step_offered = slots->toolchain_step;
    view->toolchain_is_ready = slots->toolchain_is_ready;
    view->toolchain_update_available = slots->toolchain_update_available;
    view->toolchain_note = slots->toolchain_repair_note;
    view->rebuild = slots->rebuild_game;
    view->pgo_optimize = slots->pgo_optimize;
    view->ensure_toolchain = slots->ensure_toolchain;
}

// Each placed pair once; read and write walk the same table so they cannot drift apart.
#define LM_SETTINGS_I32(X)                                                                                   \
    X(output_method, output_method)                                                                          \
    X(scale, window_scale)                                                                                   \
    X(fullscreen, fullscreen)                                                                                \
    X(linear_filter, linear_filtering)                                                                       \
    X(widescreen, widescreen)                                                                                \
    X(audio_rate, audio_freq)                                                                                \
    X(volume, volume)                                                                                        \
    X(player_source[0], source_p1)                                                                           \
    X(player_source[1], source_p2)                                                                           \
    X(player_deadzone[0], deadzone)                                                                          \
    X(player_deadzone[1], deadzone_p2)                                                                       \
    X(skip_launcher, skip_launcher)                                                                          \
    X(msu1_enabled, msu1_enabled)                                                                            \
    X(player_pad_mode[0], controller_mode)                                                                   \
    X(aspect, display_aspect)                                                                                \
    X(window_width, window_width)                                                                            \
    X(renderer_index, renderer_index)                                                                        \
    X(internal_resolution, resolution_preset)                                                                \
    X(frame_interp, frame_interpolation)                                                                     \
    X(interp_fps, frame_interpolation_fps)                                                                   \
    X(skip_fmv, skip_fmv)                                                                                    \
    X(turbo_loads, turbo_loads)                                                                              \
    X(language, language_index)                                                                              \
    X(memcard_enabled[0], memcard1_inserted)                                                                 \
    X(memcard_enabled[1], memcard2_inserted)                                                                 \
    X(multitap, controller_option)                                                                           \
    X(multitap_analog, multitap_analog)                                                                      \
    X(fast_forward_speed, fast_forward_tenths)                                                               \
    X(rewind_depth, rewind_depth)                                                                            \
    X(rewind_interval, rewind_interval)                                                                      \
    X(vsync, vsync)                                                                                          \
    X(rewind_enabled, rewind_enabled)                                                                        \
    X(selected_disc, selected_disc)                                                                          \
    X(frame_blend, frame_blend)                                                                              \
    X(run_ahead, run_ahead)                                                                                  \
    X(ignore_aspect, ignore_aspect_ratio)                                                                    \
    X(audio_enabled, enable_audio)

// Kept apart from the integers because arrays cannot be assigned with '='; they need copy_text and
// write_text. Each entry names our member first and the host's second, and both must be char
// arrays of the same width.
#define LM_SETTINGS_TEXT(X)                                                                                  \
    X(msu1_dir, msu1_dir)                                                                                    \
    X(bios_path, bios_path)                                                                                  \
    X(memcard_path[0], memcard1_path)                                                                        \
    X(memcard_path[1], memcard2_path)                                                                        \
    X(player_guid[0], guid_p1)                                                                               \
    X(player_guid[1], guid_p2)                                                                               \
    X(shader_path, shader)                                                                                   \
    X(renderer_id, renderer)                                                                                 \
    X(netplay_nickname, player_name)

// Produces a complete working copy from the host's record. Numbers are taken as they come, with no
// range check; the limits in the settings table are applied only when the config file is loaded or
// saved.
extern "C" void lm_settings_view_read(const MorvekLauncherCSettings *host, LauncherSettings *out) {
    if (!out) return;
    // Members in neither list end up zero, and a null host gives an all-zero result instead of
    // leaving old values behind.
    std::memset(out, 0, sizeof *out);
    if (!host) return;
// The list calls this once per pair: X(scale, window_scale) becomes out->scale =
// host->window_scale. It is undefined after use so that the same name can be given the text form
// for the second list.
#define READ(ours, theirs) out->ours = host->theirs;
    LM_SETTINGS_I32(READ)
#undef READ
#define READ(ours, theirs) copy_text(out->ours, host->theirs);
    LM_SETTINGS_TEXT(READ)
#undef READ
}

// The host record is not cleared first, unlike the copy in lm_settings_view_read, because whatever
// the lists do not name must keep its bytes. A null on either side leaves everything as it was.
extern "C" void lm_settings_view_write(const LauncherSettings *in, MorvekLauncherCSettings *host) {
    if (!in || !host) return;
// The same pair now runs the other way: host->window_scale = in->scale. Integers are stored
// whether or not they changed, as storing an equal value alters nothing; only texts need the
// comparison in write_text.
#define WRITE(ours, theirs) host->theirs = in->ours;
    LM_SETTINGS_I32(WRITE)
#undef WRITE
#define WRITE(ours, theirs) write_text(host->theirs, in->ours);
    LM_SETTINGS_TEXT(WRITE)
#undef WRITE
}
