// Save-state slots: twelve slot files per game entry, BIOS, disc and mod set, with a thumbnail and
// a texture-residency side file each; the requests the menu, hotkeys and tools make at any time and
// the poll that serves them at the next guest safe point; the one-time move of older slot files
// into per-BIOS folders, and the removal of temporaries a killed run left; and the status the
// display and the debug server read.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "cdrom.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/interrupts.h"
#include "core/scheduler.h"
#include "core/threads.h"
#include "host.h"
#include "mods.h"
#include "platform.h"
#include "present.h"
#include "state_internal.h"
#include "textures.h"

using namespace psx_state;
namespace fs = std::filesystem;

// Queues save and load requests and serves them later from savestate_poll, which the guest's CPU
// state is handed to at a safe point. A request passes its refusal checks, stores a slot number
// and raises this flag; the poll returns at once while the flag is down. A save may wait over
// several polls for a usable resume address, and a load waits behind it. Both take their file name
// from side_path, so savestate_configure and the disc and content scopes have to be set before
// slots can be found. Results go out through one-shot flags, a generation counter and frontend
// callbacks.
PSX_SWITCH_DEFINE(g_psx_savestate_pending);

namespace {

// How long a save may keep waiting for a usable resume address before serve_save reports it as
// failed.
constexpr double kDeferGiveUpMs = 2000.0;
constexpr size_t kPathMax = 600; // slot paths up to 599 characters
constexpr size_t kSlotFileMax = 16u << 20;
// Its presence in the root folder is what keeps migrate_legacy_slots from running again.
constexpr const char *kMarker = ".pst_bios_isolated";

// Configuration and scope.
bool s_configured;
char s_root[512];
char s_token[32];
// Zero means no sum is known, and then migrate_legacy_slots files nothing under openbios.
u32 s_openbios_wordsum;
// Where slot files live: root/token, or the root itself when there is no token or the joined path
// does not fit.
char s_dir[512];
u32 s_bios, s_entry;
// Empty or "_disc" and a number. The longest, "_disc2147483647", is 15 characters and fills the
// array with its terminator.
char s_disc_scope[16];
// Empty or "_mods_" and a 64-digit digest: 6 + 64 + 1 = 71 bytes with the terminator.
char s_content_token[72];
bool s_scope_valid = true;
bool s_title_blocked;

// Requests: -1 for none.
int s_save_slot = -1, s_load_slot = -1, s_defer_slot = -1;
// Means something only while s_defer_slot names the slot being saved.
double s_defer_since_ms;
// A malloc copy owned here. While it is set, serve_load takes the state from it and not from a
// slot file.
u8 *s_blob;
size_t s_blob_len;

// Results, each taken (read and cleared) by its own call.
int s_load_failed, s_load_completed, s_save_failed;
// The address the last successful save resumes at; 0 after a failure, a cancellation or a new save
// request.
u32 s_last_save_pc;

// Status.
u32 s_generation;
// A new request overwrites the operation and slot at once but not s_last_ok, so while a request is
// pending s_last_ok still tells of the one that finished before it.
int s_last_ok, s_last_op, s_last_slot = -1;
// Polls seen since the latest request, including those that could do nothing.
u32 s_polls;
// Why the pending request has not been served: "boundary" until the first poll, then
// "mod_callback" or "resume_pc".
const char *s_wait = "";

// Goes through a pointer so that a test can run the deferral time-out on its own clock.
double (*s_now_ms)(void) = boot_state_mono_ms;

enum { kOpSave = 0, kOpLoad = 1 };

bool slot_ok(int slot) { return slot >= 0 && slot < SAVESTATE_SLOTS; }
bool usable() { return s_configured && s_scope_valid; }

// Records a served request. The generation goes up on success and failure alike, so a reader that
// polls the status can tell two equal results apart.
void finish_status(int op, int slot, int ok) {
    s_last_op = op;
    s_last_slot = slot;
    s_last_ok = ok;
    ++s_generation;
}

// Works the flag out from the slots again instead of clearing it, so a request queued by a
// frontend callback during the poll stays pending.
void refresh_pending() { g_psx_savestate_pending = s_save_slot >= 0 || s_load_slot >= 0; }

void free_blob() {
    std::free(s_blob);
    s_blob = nullptr;
    s_blob_len = 0;
}

// Drops whatever is queued and raises the failure flag of each kind that was waiting, so a caller
// polling the take functions gets an answer. It does not go through finish_status, so the
// generation stays as it was.
void cancel_pending() {
    if (s_save_slot >= 0 || s_defer_slot >= 0) s_save_failed = 1;
    if (s_load_slot >= 0) s_load_failed = 1;
    s_save_slot = s_load_slot = s_defer_slot = -1;
    s_last_save_pc = 0;
    g_psx_savestate_pending = 0;
    free_blob();
}

// Every missing folder along the path, either separator; failures are left to the file writes.
void make_folders(const char *path) {
    std::string p(path);
    // Stops at one character so that a bare "/" remains the root folder.
    while (p.size() > 1 && (p.back() == '/' || p.back() == '\\'))
        p.pop_back();
    if (p.empty()) return;
    std::error_code ec;
    fs::create_directories(fs::path(p), ec);
}

// Builds the one name a slot's files share, differing only in extension. Entry 0x80010000, disc 2,
// no mods and slot 3 give "state_80010000_disc2_slot03.pst" under s_dir. Slots count from 0 here.
bool side_path(int slot, const char *ext, char *buf, size_t size) {
    if (!usable() || !slot_ok(slot) || !buf || size == 0) {
        // The buffer is left as an empty string on failure, so a caller that ignores the result
        // does not use old contents.
        if (buf && size) buf[0] = 0;
        return false;
    }
    const int n = std::snprintf(buf, size, "%s%sstate_%08X%s%s_slot%02d.%s", s_dir, s_dir[0] ? "/" : "", s_entry,
                                s_disc_scope, s_content_token, slot, ext);
    // snprintf returns the length it needed, so n equal to size already means the last character
    // was cut. A shortened path would name a different file. The kPathMax test holds for larger
    // caller buffers too, since the functions here use buffers of that size.
    if (n < 0 || static_cast<size_t>(n) >= size || static_cast<size_t>(n) >= kPathMax) {
        buf[0] = 0;
        return false;
    }
    return true;
}

bool write_durable(const char *path, std::span<const std::span<const u8>> parts, std::string &err) {
    return Velkaroth::platform::write_file_durable(path, parts, {}, err);
}

// A slot file that is missing is an empty slot; one that exists and cannot be read says why.
void say_unreadable(int slot, const char *what, Velkaroth::platform::ReadStatus status, const std::string &err) {
    if (status == Velkaroth::platform::ReadStatus::ok || status == Velkaroth::platform::ReadStatus::not_found) return;
    std::fprintf(stderr, "savestate: slot %d %s not read: %s\n", slot, what, err.c_str());
}

// Temporaries of our slot files and of the folder's marker that a killed run left; their
// process is gone, so nothing will finish them.
void remove_stale_temporaries(const char *folder) {
    if (!folder[0]) return;
    Velkaroth::platform::remove_stale_temporaries(
        fs::path(folder), Velkaroth::platform::TempForm::hidden,
        [](std::string_view target) { return target == kMarker || target.starts_with("state_"); },
        [](const std::string &line) { std::fprintf(stderr, "savestate: %s\n", line.c_str()); });
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "state_", 1 to 8 hex digits, "_slot", two digits, ".pst": slot names from before disc and
// content tokens.
bool legacy_slot_name(const std::string &n) {
    if (n.rfind("state_", 0) != 0) return false;
    size_t i = 6, digits = 0;
    // Counting runs on to a ninth digit so that the next test can refuse it:
    // "state_123456789_slot01.pst" stops at 9 digits and is not a legacy name.
    while (i < n.size() && is_hex(n[i]) && digits < 9)
        ++i, ++digits;
    if (digits < 1 || digits > 8) return false;
    // The tail is 5 + 2 + 4 = 11 characters. For "state_80010000_slot03.pst" i is 14 and the size
    // 25. A disc or content token after the digits breaks the match, so newer names are not moved.
    return n.size() == i + 11 && n.compare(i, 5, "_slot") == 0 && std::isdigit(static_cast<unsigned char>(n[i + 5])) &&
           std::isdigit(static_cast<unsigned char>(n[i + 6])) && n.compare(i + 7, 5, ".pst") == 0;
}

// Sorts legacy files in the root into "openbios" or "scph1001" by their first 12 bytes; whatever
// is not recognised as the former goes to the latter. A run that is killed before the marker is
// written starts again next time with the files still in the root.
void migrate_legacy_slots() {
    const fs::path root(s_root);
    std::error_code ec;
    if (fs::exists(root / kMarker, ec)) return;
    make_folders(s_root);
    int moved = 0, skipped = 0;
    // Names are collected before anything is moved, because renaming entries while a directory is
    // being iterated leaves it unspecified which ones the iterator still returns.
    std::vector<fs::path> files;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory(ec) && legacy_slot_name(it->path().filename().string())) files.push_back(it->path());
    for (const fs::path &f : files) {
        std::vector<u8> head;
        bool more = false;
        std::string err;
        const auto status = Velkaroth::platform::read_file_head(f, 12, head, more, err);
        if (status == Velkaroth::platform::ReadStatus::open_failed) {
            // Not a slot file we can read (a FIFO, a device, no permission): left where it is.
            std::fprintf(stderr, "savestate: %s; left in place\n", err.c_str());
            ++skipped;
            continue;
        }
        const u8 *h = head.data();
        // The size test comes first, so a short or empty file is never read past its end. The
        // words at offsets 0, 4 and 8 must then be the magic, a value from 7 to 9, and the
        // configured sum.
        const bool openbios = head.size() == 12 && rd32(h) == BOOT_STATE_MAGIC && rd32(h + 4) >= 7 &&
                              rd32(h + 4) <= 9 && s_openbios_wordsum != 0 && rd32(h + 8) == s_openbios_wordsum;
        const fs::path folder = root / (openbios ? "openbios" : "scph1001");
        fs::create_directories(folder, ec);
        const fs::path target = folder / f.filename();
        // A rename can replace an existing file without warning, so a slot already in the folder
        // wins and the older file stays in the root.
        if (fs::exists(target, ec)) {
            ++skipped;
            continue;
        }
        fs::rename(f, target, ec);
        ec ? ++skipped : ++moved;
    }
    char text[96];
    std::snprintf(text, sizeof text, "velkaroth-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    std::string err;
    // Written last and also when files were skipped, so those are not tried again at each start.
    Velkaroth::platform::write_file_durable(root / kMarker, std::string_view(text), err);
    if (moved || skipped)
        std::printf("velkaroth: savestate BIOS isolate — migrated %d legacy .pst (skipped %d) under %s\n", moved, skipped,
                    s_root);
}

void note_slots_without_disc_token() {
    // With no disc scope the current names carry no disc token either, so there is nothing to tell
    // apart.
    if (!s_disc_scope[0]) return;
    std::error_code ec;
    int n = 0;
    for (fs::directory_iterator it(fs::path(s_dir), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The minimum of 14 characters, "state_" and 8 digits, keeps the indexing and the compare
        // at position 14 below within the name.
        if (name.rfind("state_", 0) != 0 || name.size() < 14 || name.compare(name.size() - 4, 4, ".pst") != 0)
            continue;
        bool hex8 = true;
        for (size_t i = 6; i < 14; ++i)
            hex8 = hex8 && is_hex(name[i]);
        // "state_80010000_slot03.pst" is counted; "state_80010000_disc2_slot03.pst" is not.
        if (hex8 && name.compare(14, 5, "_disc") != 0) ++n;
    }
    if (n > 0)
        std::printf("velkaroth: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says "
                    "which disc they were taken on, so rename with the disc token to use one.\n",
                    n, s_dir);
}

// The first gate every request passes: the title, the content plan and the mod set allow it.
bool refused_by_scope(int op, int slot) {
    // The first reason that applies is the one reported, both to stderr and to the frontend.
    const char *why = nullptr;
    if (!s_scope_valid)
        why = "Save states require a verified content plan";
    else if (s_title_blocked)
        why = "Save states are unavailable in this game mode";
    else if (!psx_mod_netplay_savestates_supported())
        why = "Save states are unavailable in this netplay mode";
    if (!why) return false;
    std::fprintf(stderr, "savestate: %s\n", why);
    psx_frontend_on_savestate_refused(op, slot, why);
    return true;
}

bool refused_unconfigured(int op, int slot) {
    if (s_configured) return false;
    std::fprintf(stderr, "savestate: not configured\n");
    psx_frontend_on_savestate_refused(op, slot, "Save states are not available yet");
    return true;
}

// Asked for loads only: a successful load ends in psx_scheduler_resume_at, while a save simply
// returns to the guest.
bool refused_scheduler(int slot) {
    if (psx_hle_scheduler_enabled()) return false;
    std::fprintf(stderr, "savestate: load requires the HLE scheduler (default); PSX_HLE_SCHEDULER=0 run cannot load "
                         "states.\n");
    psx_frontend_on_savestate_refused(kOpLoad, slot, "Cannot load: this run uses the legacy thread scheduler");
    return true;
}

void queued(int op, int slot) {
    g_psx_savestate_pending = 1;
    s_wait = "boundary";
    s_polls = 0;
    s_last_op = op;
    s_last_slot = slot;
}

// Returns 1 when the save is queued, not when it is done. A second request before the poll
// replaces the slot of the first. A slot out of range returns 0 without a message.
int request_save(int slot) {
    if (refused_by_scope(kOpSave, slot) || refused_unconfigured(kOpSave, slot) || !slot_ok(slot)) return 0;
    s_save_failed = 0;
    s_last_save_pc = 0;
    // Ends any wait in progress, so a repeated request for the same slot gets the full deferral
    // time again.
    s_defer_slot = -1;
    s_save_slot = slot;
    queued(kOpSave, slot);
    return 1;
}

// Leaves a pending save alone: both kinds may be queued together, and the poll serves the save
// first.
int request_load(int slot) {
    if (refused_by_scope(kOpLoad, slot) || refused_unconfigured(kOpLoad, slot) || !slot_ok(slot) ||
        refused_scheduler(slot))
        return 0;
    s_load_failed = 0;
    s_load_completed = 0;
    s_load_slot = slot;
    queued(kOpLoad, slot);
    return 1;
}

// Prints the candidate addresses choose_resume_pc considered, from h[1] on. A pc of 0 is shown as
// safe=0 without asking the interrupt code.
void print_resume_fields(const char *head, int slot, const u32 h[7], u32 pc) {
    std::fprintf(stderr,
                 "savestate: %s slot %d — no safe resume PC (hint=0x%08X cpu=0x%08X compiled=0x%08X last=0x%08X "
                 "sticky=0x%08X ra=0x%08X safe=%d site=%d)\n",
                 head, slot, h[1], h[2], h[3], h[4], h[5], h[6], pc ? psx_irq_resume_context_snapshot_safe_at(pc) : 0,
                 static_cast<int>(psx_irq_resume_context_snapshot_site()));
}

// Keeps the side file in step with the state just saved. When there is nothing to write or the
// write fails, the older file is removed, as it would otherwise be loaded with a state it does not
// belong to.
void write_residency(int slot) {
    char path[kPathMax];
    if (!side_path(slot, "hdres", path, sizeof path)) return;
    u8 *data = nullptr;
    size_t len = 0;
    std::error_code ec;
    if (!gpu_hd_textures_residency_save(&data, &len) || !data || len == 0) {
        std::free(data);
        fs::remove(path, ec);
        return;
    }
    std::string err;
    const std::span<const u8> part(data, len);
    if (!write_durable(path, std::span(&part, 1), err)) fs::remove(path, ec);
    std::free(data);
}

// Serves a pending save; returns false when it has to wait for a better safe point.
bool serve_save(CPUState *cpu, u32 resume_pc) {
    const int slot = s_save_slot;
    u32 hints[7];
    const u32 pc = choose_resume_pc(cpu, resume_pc, hints);
    // Without a resume address from the caller, the chosen one must be the CPU's own. The mask
    // drops the top three address bits, which only select a mirror of the same memory: 0x80010000
    // and 0xA0010000 differ by 0x20000000, which masks to 0.
    const bool go = pc && psx_irq_resume_context_snapshot_safe_at(pc) &&
                    (resume_pc != 0 || ((pc ^ cpu->pc) & 0x1FFFFFFFu) == 0);
    if (!go) {
        const double now = s_now_ms();
        // The first unsuitable poll for a slot starts the clock and logs once; later ones wait
        // quietly.
        if (s_defer_slot != slot) {
            s_defer_slot = slot;
            s_defer_since_ms = now;
            print_resume_fields("deferring", slot, hints, pc);
            return false;
        }
        // Checked only when a poll comes, so the wait can run longer. Deferred at 5000 ms, a poll
        // at 6999 still waits and one at 7000 gives up.
        if (now - s_defer_since_ms < kDeferGiveUpMs) return false;
        s_save_slot = s_defer_slot = -1;
        s_save_failed = 1;
        s_last_save_pc = 0;
        finish_status(kOpSave, slot, 0);
        print_resume_fields("SAVE FAILED", slot, hints, pc);
        psx_frontend_on_savestate_notify(kOpSave, slot, 0);
        return true;
    }
    if (resume_pc == 0) std::fprintf(stderr, "savestate: slot %d resume_pc was 0 — using fallback pc=0x%08X\n", slot, pc);
    // Cleared before the frontend is notified, so that a new request made from the callback is not
    // wiped out here.
    s_save_slot = s_defer_slot = -1;
    // The chosen address goes into a copy; the running guest keeps its own pc and carries on after
    // the save.
    CPUState copy = *cpu;
    copy.pc = pc;
    char path[kPathMax];
    const bool have_path = side_path(slot, "pst", path, sizeof path);
    if (have_path) make_folders(s_dir);
    const int ok = have_path && boot_state_save(&copy, s_bios, s_entry, path);
    if (ok) {
        s_last_save_pc = pc;
        s_save_failed = 0;
        // Only the state file decides the result. A thumbnail or residency file that cannot be
        // written does not turn the save into a failure.
        savestate_capture_thumb(slot);
        write_residency(slot);
    } else {
        s_save_failed = 1;
        s_last_save_pc = 0;
    }
    finish_status(kOpSave, slot, ok);
    std::fprintf(stderr, "savestate: %s slot %d @ pc=0x%08X -> %s\n", ok ? "SAVED" : "SAVE FAILED", slot, pc,
                 have_path ? path : "(no path)");
    psx_frontend_on_savestate_notify(kOpSave, slot, ok);
    return true;
}

// Serves a pending load; the pc to resume the guest at after a success, 0 after a failure.
u32 serve_load(CPUState *cpu, double poll_start) {
    const int slot = s_load_slot;
    // Remembered now, because free_blob clears s_blob before the later steps need to know where
    // the state came from.
    const bool blob = s_blob != nullptr;
    s_load_slot = -1;
    u8 *rollback = nullptr;
    size_t rollback_len = 0;
    // A snapshot of the machine as it is, taken because the resume address can be judged only
    // after the load has overwritten the CPU state.
    boot_state_save_buffer_raw(cpu, s_bios, s_entry, &rollback, &rollback_len);

    const double t0 = s_now_ms();
    int ok = 0;
    char path[kPathMax] = "";
    if (blob) {
        ok = boot_state_load_buffer(s_blob, s_blob_len, s_bios, s_entry, cpu);
        if (!ok) std::fprintf(stderr, "savestate: LOAD FAILED blob (%zu bytes, entry=%08X)\n", s_blob_len, s_entry);
        // The blob is used up by one attempt, whether it loaded or not.
        free_blob();
    } else if (side_path(slot, "pst", path, sizeof path)) {
        ok = boot_state_load(path, s_bios, s_entry, cpu);
        if (!ok) std::fprintf(stderr, "savestate: LOAD FAILED slot %d %s\n", slot, path);
    } else {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d (no path)\n", slot);
    }
    const double boot_ms = s_now_ms() - t0;
    // A state can load correctly and still name an address the guest cannot be resumed at; that
    // counts as a failed load.
    if (ok && !resume_pc_usable(cpu->pc)) {
        std::fprintf(stderr, "savestate: LOAD FAILED slot %d — resume pc=0x%08X (null/undispatchable)%s\n", slot, cpu->pc,
                     blob ? " [blob]" : "");
        ok = 0;
        // Puts the machine back as it was before the load. This is possible only if the snapshot
        // was made.
        if (rollback) boot_state_load_buffer(rollback, rollback_len, s_bios, s_entry, cpu);
        // Cleared so that nothing the two loads left in it outlives the failed request.
        g_boot_state_cpu_timing_restored = 0;
    }
    std::free(rollback);
    if (!ok) {
        s_load_failed = 1;
        finish_status(kOpLoad, slot, 0);
        psx_frontend_on_savestate_notify(kOpLoad, slot, 0);
        return 0;
    }
    // Cycle, interrupt, drive and projection state are brought in line with the loaded machine
    // before the frontend hears of it.
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    cdrom_accelerate_after_savestate();
    psx_projection_reset_session(); // the loaded frame pairs with no capture from before it
    s_load_completed = 1;
    finish_status(kOpLoad, slot, 1);
    const double f0 = s_now_ms();
    psx_frontend_on_savestate_loaded();
    // A blob is queued under slot 0 without belonging to it, so reading the side file would apply
    // slot 0's textures to an unrelated state.
    if (!blob) savestate_read_hd_residency(slot);
    const double frontend_ms = s_now_ms() - f0;
    std::fprintf(stderr, "savestate: LOADED slot %d -> resuming pc=0x%08X (boot=%.1f frontend=%.1f poll_total=%.1f ms)%s\n",
                 slot, cpu->pc, boot_ms, frontend_ms, s_now_ms() - poll_start, blob ? " [blob]" : "");
    psx_frontend_on_savestate_notify(kOpLoad, slot, 1);
    return cpu->pc;
}

} // namespace

extern "C" {

// [SECTION] Set-up -----------------------------------------------------------------------------

void savestate_configure(const char *root, u32 bios_checksum, u32 entry_pc, const char *bios_token,
                         u32 openbios_wordsum) {
    // Identity is stored first and counts as configured even without a root; slot paths then have
    // no folder part.
    s_bios = bios_checksum;
    s_entry = entry_pc;
    s_configured = true;
    s_dir[0] = s_root[0] = s_token[0] = 0;
    if (!root || !*root) return;
    std::snprintf(s_root, sizeof s_root, "%s", root);
    for (size_t n = std::strlen(s_root); n > 1 && (s_root[n - 1] == '/' || s_root[n - 1] == '\\'); --n)
        s_root[n - 1] = 0;
    if (!bios_token || !*bios_token) {
        // Without a BIOS token slots live directly in the root, and no migration takes place.
        std::snprintf(s_dir, sizeof s_dir, "%s", s_root);
        make_folders(s_dir);
        remove_stale_temporaries(s_dir);
        return;
    }
    std::snprintf(s_token, sizeof s_token, "%s", bios_token);
    // Has to be set before migrate_legacy_slots, which compares file heads with it.
    s_openbios_wordsum = openbios_wordsum;
    remove_stale_temporaries(s_root);
    migrate_legacy_slots();
    if (std::snprintf(s_dir, sizeof s_dir, "%s/%s", s_root, s_token) >= static_cast<int>(sizeof s_dir))
        std::snprintf(s_dir, sizeof s_dir, "%s", s_root);
    make_folders(s_dir);
    // When s_dir fell back to the root, that folder has been cleaned already.
    if (std::strcmp(s_dir, s_root) != 0) remove_stale_temporaries(s_dir);
    note_slots_without_disc_token();
}

void savestate_set_disc_scope(int disc) {
    if (disc <= 0)
        s_disc_scope[0] = 0;
    else
        std::snprintf(s_disc_scope, sizeof s_disc_scope, "_disc%d", disc);
}

const char *savestate_disc_scope(void) { return s_disc_scope; }

// Takes null or empty for no mods, or exactly 64 lowercase hex digits. Anything else makes the
// scope invalid, which refuses requests and slot paths until a valid digest is set. Returns
// whether the digest was accepted.
int savestate_set_content_scope(const char *digest) {
    char token[sizeof s_content_token] = "";
    bool valid = true;
    if (digest && *digest) {
        valid = std::strlen(digest) == 64;
        for (const char *p = digest; valid && *p; ++p)
            valid = (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f');
        if (valid) std::snprintf(token, sizeof token, "_mods_%s", digest);
    }
    // A queued request was meant for the files of the old mod set, and its path is built only when
    // served. Setting the same scope again leaves requests alone.
    if (valid != s_scope_valid || std::strcmp(token, s_content_token) != 0) cancel_pending();
    s_scope_valid = valid;
    std::memcpy(s_content_token, token, sizeof token);
    return valid;
}

// Blocks new requests and drops queued ones, but slot paths still resolve, so existing slots can
// be listed and read.
void savestate_set_title_blocked(int blocked) {
    s_title_blocked = blocked != 0;
    if (s_title_blocked) cancel_pending();
}

int savestate_title_blocked(void) { return s_title_blocked; }
const char *savestate_dir(void) { return s_dir; }
const char *savestate_root_dir(void) { return s_root; }
const char *savestate_bios_token(void) { return s_token; }
u32 savestate_openbios_wordsum(void) { return s_openbios_wordsum; }

void savestate_get_integrity(u32 *out_checksum, u32 *out_entry) {
    if (out_checksum) *out_checksum = s_bios;
    if (out_entry) *out_entry = s_entry;
}

void savestate_test_support_set_clock(double (*now_ms)(void)) { s_now_ms = now_ms ? now_ms : boot_state_mono_ms; }

void savestate_test_support_reset(void) {
    cancel_pending();
    s_configured = false;
    s_root[0] = s_token[0] = s_dir[0] = s_disc_scope[0] = s_content_token[0] = 0;
    s_scope_valid = true;
    s_title_blocked = false;
    // Must follow cancel_pending, which raises failure flags for requests it drops.
    s_load_failed = s_load_completed = s_save_failed = 0;
    s_generation = 0;
    s_last_ok = s_last_op = 0;
    s_last_slot = -1;
    s_polls = 0;
    s_wait = "";
    s_now_ms = boot_state_mono_ms;
}

// [SECTION] Slot files -------------------------------------------------------------------------

int savestate_slot_path(int slot, char *buf, size_t size) { return side_path(slot, "pst", buf, size); }

// A file of zero length counts as an empty slot.
int savestate_slot_exists(int slot) {
    char path[kPathMax];
    if (!side_path(slot, "pst", path, sizeof path)) return 0;
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return !ec && n > 0;
}

int savestate_slot_mtime(int slot, i64 *out_time) {
    if (!savestate_slot_exists(slot)) return 0;
    char path[kPathMax];
    side_path(slot, "pst", path, sizeof path);
    std::error_code ec;
    const auto t = fs::last_write_time(path, ec);
    if (ec) return 0;
    // The file clock's epoch depends on the library, so the time is converted to the system clock
    // first and comes out as seconds since 1970.
    if (out_time)
        *out_time = std::chrono::duration_cast<std::chrono::seconds>(
                        std::chrono::file_clock::to_sys(t).time_since_epoch())
                        .count();
    return 1;
}

// Writes three 32-bit words, magic, width and height, and then one 32-bit word per pixel, so pixel
// i starts at byte 12 + 4 * i.
int savestate_capture_thumb(int slot) {
    char path[kPathMax];
    if (!side_path(slot, "thumb", path, sizeof path)) return 0;
    std::vector<u8> file(12 + 4 * SAVESTATE_THUMB_W * SAVESTATE_THUMB_H);
    wr32(file.data(), SAVESTATE_THUMB_MAGIC);
    wr32(file.data() + 4, SAVESTATE_THUMB_W);
    wr32(file.data() + 8, SAVESTATE_THUMB_H);
    std::vector<u32> px(SAVESTATE_THUMB_W * SAVESTATE_THUMB_H);
    capture_display_thumb(px.data(), 0xFF000000u);
    for (size_t i = 0; i < px.size(); ++i)
        wr32(file.data() + 12 + 4 * i, px[i]);
    std::string err;
    const std::span<const u8> part(file);
    return write_durable(path, std::span(&part, 1), err);
}

int savestate_read_thumb(int slot, u32 *pixels, int width, int height) {
    char path[kPathMax];
    if (!pixels || width != SAVESTATE_THUMB_W || height != SAVESTATE_THUMB_H || !side_path(slot, "thumb", path, sizeof path))
        return 0;
    std::vector<u8> head;
    bool more = false;
    std::string err;
    const size_t need = 12 + 4 * SAVESTATE_THUMB_W * SAVESTATE_THUMB_H;
    const auto status = Velkaroth::platform::read_file_head(path, need, head, more, err);
    say_unreadable(slot, "thumbnail", status, err);
    // The length is tested before the header words are read, so a truncated file is refused
    // without touching bytes it does not have. The caller's pixels are written only after all
    // tests pass.
    if (status != Velkaroth::platform::ReadStatus::ok || head.size() != need ||
        rd32(head.data()) != SAVESTATE_THUMB_MAGIC || rd32(head.data() + 4) != SAVESTATE_THUMB_W ||
        rd32(head.data() + 8) != SAVESTATE_THUMB_H)
        return 0;
    for (int i = 0; i < SAVESTATE_THUMB_W * SAVESTATE_THUMB_H; ++i)
        pixels[i] = rd32(head.data() + 12 + 4 * i);
    return 1;
}

// On success the caller owns the buffer and releases it with free. On failure whichever outputs
// were given are null and 0.
int savestate_read_slot(int slot, u8 **out_data, size_t *out_len) {
    if (out_data) *out_data = nullptr;
    if (out_len) *out_len = 0;
    char path[kPathMax];
    if (!out_data || !out_len || !side_path(slot, "pst", path, sizeof path)) return 0;
    std::vector<u8> buf;
    std::string err;
    auto status = Velkaroth::platform::ReadStatus::ok;
    const bool read = Velkaroth::platform::read_whole_file(path, kSlotFileMax, buf, err, &status);
    say_unreadable(slot, "state file", status, err);
    if (!read || buf.empty()) return 0;
    // The vector's memory goes away with it and could not be given to free, so the bytes are
    // copied into a malloc block.
    u8 *p = static_cast<u8 *>(std::malloc(buf.size()));
    if (!p) return 0;
    std::memcpy(p, buf.data(), buf.size());
    *out_data = p;
    *out_len = buf.size();
    return 1;
}

// Stores the bytes as given, without checking that they form a state; savestate_slot_compatible
// can answer that afterwards.
int savestate_write_slot(int slot, const u8 *data, size_t len) {
    if (!data || len == 0) return 0;
    char path[kPathMax];
    if (!side_path(slot, "pst", path, sizeof path)) {
        std::fprintf(stderr, "savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n", slot,
                     s_dir, s_configured ? 1 : 0);
        return 0;
    }
    make_folders(s_dir);
    std::string err;
    const std::span<const u8> part(data, len);
    if (!write_durable(path, std::span(&part, 1), err)) {
        std::fprintf(stderr, "savestate: write_slot('%s') failed: %s\n", path, err.c_str());
        return 0;
    }
    return 1;
}

int savestate_slot_compatible(int slot, char *reason, size_t size) {
    // Returns 0 so that a refusal can set its reason and leave in one statement.
    auto say = [&](const char *text) {
        if (reason && size) std::snprintf(reason, size, "%s", text);
        return 0;
    };
    if (reason && size) reason[0] = 0;
    if (!s_configured) return say("not_configured");
    u8 *data = nullptr;
    size_t len = 0;
    // An empty or unreadable slot file is reported as "missing" as well.
    if (!savestate_read_slot(slot, &data, &len)) return say("missing");
    const int ok = boot_state_check_buffer(data, len, s_bios, s_entry, reason, size);
    std::free(data);
    return ok;
}

// Optional for a load: serve_load ignores the result, so a state without this file still resumes.
int savestate_read_hd_residency(int slot) {
    char path[kPathMax];
    if (!side_path(slot, "hdres", path, sizeof path)) return 0;
    std::vector<u8> buf;
    std::string err;
    auto status = Velkaroth::platform::ReadStatus::ok;
    const bool read = Velkaroth::platform::read_whole_file(path, BOOT_STATE_MAX_BYTES, buf, err, &status);
    say_unreadable(slot, "texture residency", status, err);
    if (!read || buf.empty()) return 0;
    if (!gpu_hd_textures_residency_load(buf.data(), buf.size())) {
        std::fprintf(stderr,
                     "savestate: slot %d HD texture residency not restored (different pack or VRAM); replacements "
                     "resume on new uploads\n",
                     slot);
        return 0;
    }
    return 1;
}

// [SECTION] Requests ---------------------------------------------------------------------------

int savestate_request_save(int slot) { return request_save(slot); }
int savestate_request_load(int slot) { return request_load(slot); }
int savestate_request_save_protocol(int slot) { return request_save(slot); }

int savestate_request_load_protocol(int slot) {
    // serve_load prefers a blob to the slot file, so one still waiting is dropped to make this
    // request read the slot.
    free_blob();
    return request_load(slot);
}

int savestate_request_load_blob_protocol(const u8 *data, size_t len) {
    if (refused_by_scope(kOpLoad, -1)) return 0;
    if (!s_configured) {
        std::fprintf(stderr, "savestate: load_blob — not configured\n");
        return 0;
    }
    if (!data || len < 1 || len > BOOT_STATE_MAX_BYTES) return 0;
    if (!psx_hle_scheduler_enabled()) {
        std::fprintf(stderr, "savestate: load_blob requires the HLE scheduler\n");
        psx_frontend_on_savestate_refused(kOpLoad, -1, "Cannot load: this run uses the legacy thread scheduler");
        return 0;
    }
    // The load happens at a later poll, when the caller's buffer may no longer exist.
    u8 *copy = static_cast<u8 *>(std::malloc(len));
    if (!copy) {
        std::fprintf(stderr, "savestate: load_blob malloc(%zu) failed\n", len);
        return 0;
    }
    std::memcpy(copy, data, len);
    // The earlier blob is released only once the new copy exists, so a failed allocation leaves it
    // in place.
    free_blob();
    s_blob = copy;
    s_blob_len = len;
    s_load_failed = 0;
    s_load_completed = 0;
    // Any slot from 0 up marks a load as pending. Slot 0 stands in for the blob, and status and
    // callbacks report that number.
    s_load_slot = 0;
    queued(kOpLoad, 0);
    return 1;
}

int savestate_pending(void) { return g_psx_savestate_pending; }

void savestate_get_status(PsxSavestateStatus *status) {
    if (!status) return;
    *status = {s_generation, g_psx_savestate_pending, s_last_ok, s_last_op, s_last_slot};
}

// Writes members without the enclosing braces, for the caller to place in an object of its own. A
// null buffer writes nothing and returns the length needed, as snprintf does.
int savestate_status_json(char *buf, size_t size) {
    return std::snprintf(buf, buf ? size : 0,
                         "\"generation\":%u,\"pending\":%d,\"last_ok\":%d,\"last_op\":\"%s\",\"last_slot\":%d,"
                         "\"polls\":%u,\"wait\":\"%s\"",
                         s_generation, g_psx_savestate_pending ? 1 : 0, s_last_ok, s_last_op == kOpLoad ? "load" : "save",
                         s_last_slot, s_polls, g_psx_savestate_pending ? s_wait : "");
}

// Reads and clears, so each result is seen by one caller once.
static int take(int &flag) {
    const int v = flag;
    flag = 0;
    return v;
}
int savestate_take_load_completed(void) { return take(s_load_completed); }
int savestate_take_load_failed(void) { return take(s_load_failed); }
int savestate_take_save_failed(void) { return take(s_save_failed); }
u32 savestate_last_save_pc(void) { return s_last_save_pc; }

// [SECTION] Poll -------------------------------------------------------------------------------

void savestate_poll(CPUState *cpu, u32 resume_pc) {
    if (!g_psx_savestate_pending || !cpu) return;
    ++s_polls;
    // Requests stay queued while a mod's function entry is active, and this time does not start a
    // save's deferral clock.
    if (psx_mod_function_entry_active()) {
        s_wait = "mod_callback";
        return;
    }
    s_wait = "resume_pc";
    const double start = s_now_ms();
    // The save goes first so that it captures the machine before a load replaces it. A save that
    // gives up returns true, and the load then proceeds in the same poll.
    if (s_save_slot >= 0 && !serve_save(cpu, resume_pc)) return; // a pending load waits too
    u32 resume = 0;
    if (s_load_slot >= 0) resume = serve_load(cpu, start);
    // Has to come before the resume, which does not return here; otherwise the flag would stay up
    // for a request already served.
    refresh_pending();
    // Nothing with a destructor may be alive here: the resume unwinds to the scheduler loop.
    if (resume) psx_scheduler_resume_at(resume);
}

} // extern "C"
