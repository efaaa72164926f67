/* The platform layer: the runtime's small services over the operating system (POSIX here).
 *
 * Index
 *   [SECTION] Host time           monotonic milliseconds, precise sleeps
 *   [SECTION] Wait clock          the clock and timed-wait lengths of the render thread, replaceable
 *   [SECTION] Game mode           whether the run starts as a console-like full-screen session
 *   [SECTION] Fibers              cooperative fibers of one thread; the host stack in use
 *   [SECTION] Loopback sockets    TCP on 127.0.0.1 only, for the debug server; thread names
 *   [SECTION] Files (C++)         whole-file and head reads with a cap, durable writes, a fault seam,
 *                                 stale temporaries
 *   [SECTION] Processes (C++)     starting a program with an argument vector, waiting for it; trust
 *   [SECTION] Confined paths (C++) files named from outside, kept inside one state folder
 *   [SECTION] Threads (C++)       the calling thread's scheduling priority
 */
#ifndef PSX_PLATFORM_H
#define PSX_PLATFORM_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Host time --------------------------------------------------------------------- */
/* Host time only: guest time is counted in CPU cycles and never comes from here. Any thread may
 * call these; each sleeper sleeps on its own, nothing is shared between callers. */
u64 psx_host_mono_ms(void);         /* monotonic milliseconds since an arbitrary origin */
void psx_host_sleep_micros(u32 us); /* about us microseconds; 0 returns at once */
void psx_host_sleep_ms(u32 ms);     /* capped at 1,000,000 ms; 0 returns at once */

/* The arithmetic of the two sleeps, apart from the sleeping. */
u32 psx_host_sleep_ms_to_micros(u32 ms); /* 0 for 0, else min(ms, 1,000,000) x 1000 */
u32 psx_host_sleep_fallback_ms(u32 us);  /* coarse sleep: us / 1000 from 1000 us up, else 1; 0 for 0 */

/* The process's page faults and bytes read so far; 1, or 0 when the counter cannot be read. */
int psx_process_page_faults(u64 *out);
int psx_process_read_bytes(u64 *out);

/* The durable write's steps (a hidden temporary beside path, write, fsync, close, rename, fsync
 * of the folder) from async-signal-safe calls only, allocating nothing: for signal handlers.
 * 1 when the file is in place; 0 with the old file left and the temporary removed. */
int psx_signal_safe_write_file(const char *path, const char *data, size_t len);

/* [SECTION] Wait clock -------------------------------------------------------------------- */
/* The render thread reads the time and sizes its timed waits through this one clock, so that a
 * test can drive the time and see which waits were asked for without sleeping through them. */
typedef struct PsxWaitClock {
    u64 (*now_ns)(void *user);                    /* monotonic nanoseconds */
    u32 (*wait_ms)(void *user, u32 requested_ms); /* the wait actually made; may be shorter */
    void *user;
    void (*sleep_us)(void *user, u32 us); /* null: sleeps for real */
} PsxWaitClock;
/* Installs a clock (kept by pointer: it must outlive its use); null restores the host's. Install
 * only while nothing waits on it. */
void psx_wait_clock_install(const PsxWaitClock *clock);
u64 psx_wait_clock_now_ns(void);
u32 psx_wait_clock_wait_ms(u32 requested_ms); /* the host's clock waits what was asked */
void psx_wait_clock_sleep_micros(u32 us);     /* about us microseconds on this clock */

/* [SECTION] Game mode --------------------------------------------------------------------- */
/* What game-mode detection looks at; the host shell fills it from its environment and command
 * line. A null text counts as unset. */
typedef struct PsxGameModeEnv {
    const char *game_mode;         /* PSX_GAME_MODE */
    const char *desktop;           /* XDG_CURRENT_DESKTOP */
    const char *gamescope_display; /* GAMESCOPE_WAYLAND_DISPLAY */
    const char *gamepad_ui;        /* SteamGamepadUI */
    int forced;                    /* 1 --game-mode, 0 --no-game-mode, -1 neither */
} PsxGameModeEnv;

/* 1 when game mode applies, else 0; the rule that decided is stored through reason when it is
 * not null (a static text). */
int psx_game_mode_detect(const PsxGameModeEnv *env, const char **reason);

/* [SECTION] Fibers ------------------------------------------------------------------------ */
/* Cooperative fibers on one thread: exactly one runs, and control moves only by psx_fiber_switch.
 * A thread takes part once it has converted itself; every fiber it creates runs on it alone.
 * Created fibers have their own stack, mapped with a guard page below it. */
typedef struct PsxFiber PsxFiber;
typedef void (*PsxFiberEntry)(void *param); /* must not return: a fiber ends by switching away */

PsxFiber *psx_fiber_convert_thread(void); /* the thread's own fiber; the current one if already converted */
PsxFiber *psx_fiber_current(void);        /* null on a thread that never converted */
/* A suspended fiber that starts in entry(param) when first switched to; null on failure or on a
 * thread that never converted. stack_bytes is rounded up to whole pages. */
PsxFiber *psx_fiber_create(size_t stack_bytes, PsxFiberEntry entry, void *param);
void psx_fiber_switch(PsxFiber *to);      /* switching to the current fiber does nothing */
/* Frees a created fiber and its stack; null and the thread's own fiber are ignored. Never the
 * current fiber. */
void psx_fiber_destroy(PsxFiber *fiber);

/* The host stack the caller runs on: its base (the highest address, stacks grow down) and the
 * caller's current position. Inside a created fiber that is the fiber's stack, else the thread's.
 * 0 when the platform cannot tell. */
int psx_host_stack_query(uintptr_t *base, uintptr_t *pos);

/* [SECTION] Loopback sockets -------------------------------------------------------------- */
/* TCP over IPv4 on 127.0.0.1 only: no call here but the UDP port probe takes an address, so
 * nothing built on them can listen or connect beyond this machine. Every socket is close-on-exec,
 * and every send passes MSG_NOSIGNAL, so a peer that closes early costs an error, never SIGPIPE.
 * err, when not null, gets the errno value of a failure. Any thread may call these on a socket it
 * owns. */
typedef int PsxSocket;
#define PSX_SOCKET_NONE (-1)

PsxSocket psx_sock_tcp(int *err);                              /* a stream socket, or PSX_SOCKET_NONE */
int psx_sock_reuse_addr(PsxSocket s, int *err);                /* SO_REUSEADDR; 0, or -1 */
int psx_sock_bind_loopback(PsxSocket s, u16 port, int *err);   /* 127.0.0.1:port (0 any free); 0, or -1 */
int psx_sock_listen(PsxSocket s, int backlog, int *err);       /* 0, or -1 */
int psx_sock_set_nonblocking(PsxSocket s, int on, int *err);   /* 0, or -1 */
int psx_sock_local_port_for_test(PsxSocket s);                 /* the bound port, -1 when unknown */
/* 1 when s is readable (for_write 0) or writable, 0 on time-out or a signal, -1 on an error. */
int psx_sock_wait_for_test(PsxSocket s, int for_write, int timeout_ms);
/* The same over n sockets for reading: each entry's ready is set to 1 when its socket is
 * readable, closed by the peer or failed (a recv then tells which), else 0. The number ready,
 * 0 on time-out or a signal, -1 on an error. */
typedef struct PsxSockReady {
    PsxSocket sock;
    int ready;
} PsxSockReady;
int psx_sock_wait_any(PsxSockReady *set, int n, int timeout_ms);
PsxSocket psx_sock_accept(PsxSocket s, int *err);              /* blocking, close-on-exec */
PsxSocket psx_sock_connect_loopback_for_test(u16 port, int *err); /* blocking connect to 127.0.0.1:port */
/* Bytes moved (0 from recv: the peer closed), or -1. */
i64 psx_sock_recv(PsxSocket s, void *buf, size_t size, int *err);
i64 psx_sock_send(PsxSocket s, const void *data, size_t size, int *err);
int psx_sock_set_send_timeout(PsxSocket s, u32 ms);            /* each send gives up after ms; 0, or -1 */
void psx_sock_shutdown_write(PsxSocket s);                     /* the peer reads end of file */
void psx_sock_close(PsxSocket s);                              /* PSX_SOCKET_NONE is ignored */
int psx_sock_error_retryable(int err);                         /* 1 for an interrupted or would-block call */
/* 1 when a UDP socket binds ipv4_host_order:port now (no address reuse); the socket is closed at
 * once, so the probe sends nothing and holds no port. For network play's port choice. */
int psx_udp_port_bindable(u16 port, u32 ipv4_host_order);
void psx_thread_set_name(const char *name);                    /* the calling thread's; cut at 15 bytes */

PSX_EXTERN_C_END

/* [SECTION] Files (C++) ------------------------------------------------------------------- */
#ifdef __cplusplus
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Velkaroth::platform {

// How a file was read: not_found means the file (or a folder on its way) does not exist,
// open_failed that it exists but cannot be opened (permissions, a lock) or is not a regular file
// (a folder, a FIFO, a device), refused that a confined read met a symbolic link or a path
// outside its folder, read_failed that reading it failed or it is larger than allowed.
enum class ReadStatus { ok, not_found, open_failed, refused, read_failed };

// Both readers take regular files only: the open never waits (a FIFO without a writer), and a
// folder or a device is refused with "cannot read "<path>": not a regular file".
//
// A folder in confined_to keeps a read inside it, for files found in a folder a user hands over
// (a texture pack, a post-effect chain's folder, the translations folder): path must lie below
// the folder, and every component below it is opened from the one above without following a
// symbolic link, so that no link planted there can take the read elsewhere. Such a path is
// refused with "cannot open "<path>": ..." naming the link or the way out. The
// folder itself is the user's choice and may be reached through links.

// Reads the whole file into out. Fails, with a message naming the path in err and out untouched,
// when the file cannot be opened or read, is not a regular file, or holds more than max_bytes
// (refused before reading when its size says so). status, when given, says which.
bool read_whole_file(const std::filesystem::path &path, uint64_t max_bytes, std::vector<uint8_t> &out,
                     std::string &err, ReadStatus *status = nullptr,
                     const std::filesystem::path &confined_to = {});

// The readers' open, for a file read in pieces (a disc image, a digest): a descriptor of the
// regular file, opened for reading without waiting, or -1 with err and status as the readers
// give them. The caller closes it.
int open_regular_file(const std::filesystem::path &path, std::string &err, ReadStatus *status = nullptr,
                      const std::filesystem::path &confined_to = {});

// The same open handed to a stream: on success stream reads the very file that was checked.
bool open_regular_stream(const std::filesystem::path &path, std::ifstream &stream, std::string &err);

// Replaces path with data so that a crash leaves either the old file or the new one: writes a
// temporary file in the same folder, syncs and closes it (each checked), then renames it over
// path. An existing file's permission bits are kept; one that file_replaceable refuses is left
// as it is. On failure the temporary is removed and err names the step and the path.
bool write_file_durable(const std::filesystem::path &path, std::span<const uint8_t> data, std::string &err);
bool write_file_durable(const std::filesystem::path &path, std::string_view text, std::string &err);

// Whether a durable write may replace path (links followed): a missing file may be made; an
// existing one must be a regular file with a write permission bit, or the rename would replace
// what the user protected. The mode is judged, not access, which the superuser always has. false
// with "<path>" is write-protected, or is not a regular file, in err.
bool file_replaceable(const std::filesystem::path &path, std::string &err);

// Reads at most max_bytes from the start of path into out; more tells whether the file holds
// bytes beyond them. On read_failed out keeps what was read before the error. err names the
// path and the reason for anything but ok. follow_last_link false refuses a path whose last
// component is a symbolic link (for files named by outside input inside a folder of their own).
ReadStatus read_file_head(const std::filesystem::path &path, uint64_t max_bytes, std::vector<uint8_t> &out,
                          bool &more, std::string &err, bool follow_last_link = true,
                          const std::filesystem::path &confined_to = {});

// The steps of a durable write, as the fault seam sees them.
enum class FileStep { create, write, sync, close, rename };

// Choices of a durable write beyond the default. temp_name gives the temporary's path for each
// attempt (empty: a hidden name beside the target); a name that exists already is skipped, up to
// attempts names. new_mode is the permission of a file that did not exist before (less umask).
// no_replace publishes without replacing: a target that exists in any form (a dangling link
// too) is left alone, and so is one that appears while the temporary is written (renameat2 with
// RENAME_NOREPLACE, or link and unlink where the file system refuses the flag); either way the
// temporary is removed, existed is set and the write counts as done. failed_step, when given,
// receives the step a failed write stopped at.
struct DurableWriteOptions {
    std::function<std::filesystem::path(const std::filesystem::path &target)> temp_name;
    int attempts = 16;
    unsigned new_mode = 0666;
    bool no_replace = false;
    bool *existed = nullptr;
    FileStep *failed_step = nullptr;
};

// write_file_durable over data given as consecutive parts, written in order.
bool write_file_durable(const std::filesystem::path &path, std::span<const std::span<const uint8_t>> parts,
                        const DurableWriteOptions &options, std::string &err);

uint64_t current_process_id();

// The names of durable writes' temporaries: hidden ".<name>.<pid>.<n>.tmp" beside the target (the
// default), or suffixed "<target>.tmp.<pid>.<n>"; pid and n in decimal.
enum class TempForm { hidden, suffixed };
std::filesystem::path durable_temp_path(const std::filesystem::path &target, TempForm form, uint64_t pid,
                                        uint32_t seq);

// A run killed while writing leaves its temporary behind. Removes the regular files in dir named
// exactly as form names them, for a target name that owned accepts (null: any), whose process no
// longer runs; say, when given, gets one line per removal or failure. Answers how many went.
int remove_stale_temporaries(const std::filesystem::path &dir, TempForm form,
                             const std::function<bool(std::string_view target)> &owned,
                             const std::function<void(const std::string &line)> &say);

// Flushes a file (or a folder's entries) another process wrote to the disk; false with err.
bool sync_path(const std::filesystem::path &path, std::string &err);

// The user's folder for cached application data: LOCALAPPDATA when set and not empty, else
// XDG_CACHE_HOME when absolute, else $HOME/.cache; empty when none of them gives one.
std::filesystem::path local_app_data_dir();

// Test seam: before each step of a durable write the hook, when set, may return an errno value
// that the step then fails with (0 lets it run). Any thread may set it; null removes it.
using FileFaultHook = int (*)(FileStep step, const std::filesystem::path &target);
void set_file_fault_hook(FileFaultHook hook);
// The errno the hook wants the step on target to fail with, or 0 (no hook, or it lets the step
// run): for file operations outside this unit that tests fail the same way.
int file_fault_for(FileStep step, const std::filesystem::path &target);

/* [SECTION] Processes (C++) --------------------------------------------------------------- */
// How a started program runs: its working folder (empty: ours), environment changes ("NAME=value"
// sets, "NAME" alone removes), and files its standard output and error go to (empty: ours). Its
// standard input is /dev/null and it inherits no descriptor of ours but 0 to 2. The same file for
// both outputs is opened once, so that their lines interleave instead of overwriting each other.
struct ProcessOptions {
    std::filesystem::path cwd;
    std::vector<std::string> env;
    std::filesystem::path stdout_file, stderr_file;
    bool own_group = false;      // a process group of its own, which kill_process_group ends whole
    bool capture_output = false; // standard output and error onto one pipe, read by the caller
    bool nice = false;           // 10 steps below our priority, set as it starts
    bool new_session = false;    // a session of its own: it outlives us and our terminal
};

// Starts argv[0] (a bare name is looked up on PATH) with argv as its arguments, exactly as given:
// no shell, no quoting. Returns the process id, or -1 with err naming the program and the reason
// (and errno holding it). With capture_output, *output (required then) gets the pipe's read end
// (close-on-exec; the caller closes it); it reads end of file once the child and whatever it
// started have closed their ends.
int64_t spawn_process(const std::vector<std::string> &argv, const ProcessOptions &options, std::string &err,
                      int *output = nullptr);
// Waits for a started process: its exit code, 128 + the signal that ended it, or -1.
int wait_process(int64_t pid);
// wait_process for at most timeout_ms: false when the process still runs then (nothing is
// reaped); true with *status (may be null) set as wait_process would.
bool wait_process_for(int64_t pid, int timeout_ms, int *status);
// Ends the process group a process started with own_group leads: SIGTERM to the group, SIGKILL to
// whatever of it still runs 2 s later; the leader is reaped.
void kill_process_group(int64_t pid);
// Whether a process with this id runs (one of another user's included); false for 0.
bool process_running(uint64_t pid);

// Whether the user may trust a file or folder not to have been changed by someone else: it is
// owned by this user or the administrator and no one else may write it. why says what is wrong.
bool path_is_private(const std::filesystem::path &path, std::string &why);

/* [SECTION] Confined paths (C++) ---------------------------------------------------------- */
// Where a file named from outside goes: rel inside state_dir/folder ("screenshots", "debug").
// Refuses an empty or absolute rel, a ".." component and more than 511 bytes; creates the folder
// and those on the way without following a symlink; creates the file itself exclusively (empty),
// so an existing file is refused. out gets the file's path; err says why on a refusal.
bool confined_create_file(const std::filesystem::path &state_dir, std::string_view folder, std::string_view rel,
                          std::filesystem::path &out, std::string &err);
// confined_create_file, then data written durably over the new file; on any failure the file is
// removed again, so nothing cut short is left.
bool confined_write_file(const std::filesystem::path &state_dir, std::string_view folder, std::string_view rel,
                         std::span<const uint8_t> data, std::filesystem::path &out, std::string &err);

// Inside an open folder (extracting an archive): rel, with '/' or '\\' between components, is made
// relative to base_fd, every folder on the way opened (and created when missing) without
// following a symbolic link. Refuses what confined_create_file refuses except the 511-byte limit.
// confined_make_folder_at makes rel itself a folder; confined_write_at creates rel as a new file
// (an existing name is refused), writes data, syncs and closes it, each step checked and each
// preceded by the file fault seam (create, write, sync, close, with rel as the target); a
// failure removes the file again.
bool confined_make_folder_at(int base_fd, std::string_view rel, std::string &err);
bool confined_write_at(int base_fd, std::string_view rel, std::span<const uint8_t> data, std::string &err);

/* [SECTION] Threads (C++) ------------------------------------------------------------------ */
// How much of the processor a background thread asks for: normal runs at the process's own nice
// value, below_normal a few steps nicer, above_normal one step less nice. Sets the calling thread
// only; a refusal (raising priority needs privileges) leaves it as it was.
enum class ThreadPriority { normal, below_normal, above_normal };
void set_current_thread_priority(ThreadPriority priority);

} // namespace Velkaroth::platform
#endif

#endif
