// The run report (psx_last_run_report.json), the exit and fault handlers that write it, and the
// fatal halt. The report may be written inside a signal handler: it is built in one static buffer
// by fixed-size formatting and written with the signal-safe durable write; nothing here allocates
// once the handlers are installed.
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "core/cross_probe.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "crash_internal.h"
#include "debug_internal.h"
#include "debug_recorders.h"
#include "host_diag.h"
#include "host_profile.h"
#include "overlays.h"
#include "platform.h"

// Turns the state of the guest CPU, guest memory, overlay loader and native stack into one JSON
// report when the run exits, faults, aborts or halts. Each path ends in dump, which takes the
// single static buffer, appends the sections in order and writes the file twice, so that a fault
// in the later stack walk still leaves a complete first version. The install call should come
// early: it collects the image ranges, stack bounds, probe pipe and alternate stack that the
// handlers use later. The first fatal reason is kept for the whole run and suppresses the ordinary
// exit report, which would otherwise replace the fatal one.
u32 g_debug_current_func_addr;

namespace {

using ull = unsigned long long;

// Counts the terminating null too, so the longest report is one byte less than 8 MiB.
constexpr size_t kReportCap = 8u << 20;
constexpr const char *kReportFile = "psx_last_run_report.json";

char s_buf[kReportCap];
// Between appends s_pos stays below kReportCap and s_buf[s_pos] is 0; append and append_text both
// compute their room from that.
size_t s_pos;
std::atomic<const char *> s_exit_origin{"unknown"};
// Holds only the pointer, so the text behind it must last until the process ends.
std::atomic<const char *> s_fatal_reason{nullptr};
std::atomic<int> s_halted{0};
// 1 while a reporter owns s_buf, s_pos and the static scratch arrays inside the append functions.
// Those arrays have no other guard, so the functions must run only from dump.
std::atomic<int> s_report_busy{0};
std::atomic<int> s_installed{0};
std::atomic<int> s_test_scan_fault{0};
std::atomic<unsigned> s_test_hold_ms{0};
// Static because psx_fatal_reason_set keeps a pointer to it after on_abort has moved on.
char s_signal_reason[64];

// Buffers of the inserted texts, static so that a handler allocates nothing.
char s_re954[8 * 1024];
char s_stack_profile[24 * 1024];
char s_xprobe[1 << 20];
char s_ce_profile[48 * 1024];

// The program's own image and its executable segment (what stands for ".text"), and the
// executable segments of every image loaded at start-up, for the fault's stack scan.
struct ExecRange {
    // lo and hi are run-time addresses with hi exclusive, and base is what reported offsets are
    // relative to. name is the loader's own string, not a copy, and may be empty.
    uintptr_t base, lo, hi;
    const char *name;
};
constexpr int kMaxImages = 96;
ExecRange s_images[kMaxImages];
int s_image_count;
// The two text bounds are offsets from s_main_base, not addresses. A nonzero s_text_hi_rva also
// marks the image list as taken.
uintptr_t s_main_base, s_text_lo_rva, s_text_hi_rva;

// The installing thread's stack (pthread_getattr_np reads a file for it, so it is taken once).
pthread_t s_main_thread;
uintptr_t s_main_stack_lo, s_main_stack_hi;
// Read end, then write end, of the pipe that readable uses; -1 until opened.
int s_probe[2] = {-1, -1};
char s_altstack[64 * 1024];

// The load bias plus the lowest loadable address, rounded down to a 4 KiB page. With a bias of 0
// and a lowest segment at 0x400000 the base is 0x400000; a position-independent image whose lowest
// segment is at 0 has its bias as base.
uintptr_t image_base(const dl_phdr_info *info) {
    uintptr_t low = ~static_cast<uintptr_t>(0);
    for (int i = 0; i < info->dlpi_phnum; i++)
        if (info->dlpi_phdr[i].p_type == PT_LOAD && info->dlpi_phdr[i].p_vaddr < low)
            low = info->dlpi_phdr[i].p_vaddr;
    return info->dlpi_addr + (low == ~static_cast<uintptr_t>(0) ? 0 : low & ~static_cast<uintptr_t>(0xFFF));
}

// The first image listed is the program itself.
int phdr_cb(dl_phdr_info *info, size_t, void *data) {
    bool *first = static_cast<bool *>(data);
    const bool main_image = *first;
    *first = false;
    const uintptr_t base = image_base(info);
    if (main_image) s_main_base = base;
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        // Only loaded segments with execute permission can hold return addresses, so data segments
        // are left out.
        if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
        const uintptr_t lo = info->dlpi_addr + ph.p_vaddr, hi = lo + ph.p_memsz;
        // Only the program's first executable segment is taken as its text; the zero test keeps a
        // second one from replacing it.
        if (main_image && s_text_hi_rva == 0) {
            s_text_lo_rva = lo - base;
            s_text_hi_rva = hi - base;
        }
        if (s_image_count < kMaxImages)
            s_images[s_image_count++] = {base, lo, hi, info->dlpi_name ? info->dlpi_name : ""};
    }
    // Zero tells dl_iterate_phdr to go on to the next image.
    return 0;
}

// Does its work once. dump calls it as well, for a report written before the handlers were
// installed.
void take_images() {
    if (s_text_hi_rva) return;
    s_image_count = 0;
    bool first = true;
    dl_iterate_phdr(phdr_cb, &first);
}

// Leaves both bounds at 0 on failure, which callers read as unknown; append_native_stack then
// emits no frames.
void take_stack_bounds(pthread_t t, uintptr_t *lo, uintptr_t *hi) {
    *lo = *hi = 0;
    pthread_attr_t attr;
    if (pthread_getattr_np(t, &attr) != 0) return;
    void *addr = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &addr, &size) == 0) {
        *lo = reinterpret_cast<uintptr_t>(addr);
        *hi = *lo + size;
    }
    pthread_attr_destroy(&attr);
}

void current_stack_bounds(uintptr_t *lo, uintptr_t *hi) {
    // The installing thread uses the cached bounds, so a fault on it needs no pthread query.
    // Another thread has to ask at the time of the report.
    if (s_main_stack_hi && pthread_equal(pthread_self(), s_main_thread)) {
        *lo = s_main_stack_lo;
        *hi = s_main_stack_hi;
        return;
    }
    take_stack_bounds(pthread_self(), lo, hi);
}

// Readable memory, asked of the kernel: a write from it into a pipe fails with EFAULT otherwise.
// The raw system calls, so that a sanitizer's check of the buffer does not stand in for the
// kernel's.
bool readable(uintptr_t addr, size_t len) {
    if (s_probe[1] < 0) return false;
    const int saved = errno;
    const long n = syscall(SYS_write, s_probe[1], reinterpret_cast<const void *>(addr), len);
    bool ok = n == static_cast<long>(len);
    char drain[16];
    // Empties the pipe after each probe, so that repeated probes cannot fill it and make readable
    // memory look unreadable. The loop ends because the pipe is non-blocking: an empty one returns
    // an error instead of waiting.
    while (syscall(SYS_read, s_probe[0], drain, sizeof drain) > 0) {
    }
    // The failed read above sets errno, and the code interrupted by a signal may be about to look
    // at its own value.
    errno = saved;
    return ok;
}

// The stack scans read whatever the stack holds, the redzones of instrumented frames included; each
// page was probed readable first.
#if defined(__clang__) || defined(__GNUC__)
__attribute__((no_sanitize("address")))
#endif
uintptr_t stack_word(uintptr_t p) {
    return *reinterpret_cast<const volatile uintptr_t *>(p);
}

int append(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Adds a formatted piece whole or not at all. When the text does not fit, vsnprintf has already
// written part of it, so the terminator is put back at s_pos and the position stays where it was.
int append(const char *fmt, ...) {
    const size_t room = kReportCap - s_pos;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(s_buf + s_pos, room, fmt, ap);
    va_end(ap);
    if (n >= 0 && static_cast<size_t>(n) < room)
        s_pos += static_cast<size_t>(n);
    else
        s_buf[s_pos] = 0;
    return n;
}

void append_text(const char *text) {
    const size_t len = std::strlen(text);
    if (len < kReportCap - s_pos) {
        // The extra byte copies the terminator, which keeps s_buf a valid string at the new
        // position.
        std::memcpy(s_buf + s_pos, text, len + 1);
        s_pos += len;
    }
}

// Escapes with a backslash before '"' and '\'; bytes below `low` are dropped, or turned into a
// blank when blank is set; at most max characters of output.
void escape(char *out, size_t out_size, const char *in, size_t max, unsigned char low, bool blank) {
    size_t o = 0;
    // Leaves room for the terminator whichever of max and out_size is smaller. With max 383 and a
    // 400 byte array the limit is 383; with max equal to out_size it is out_size - 1.
    const size_t limit = max < out_size ? max : out_size - 1;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(in ? in : ""); *p; p++) {
        unsigned char c = *p;
        if (c < low) {
            if (!blank) continue;
            c = ' ';
        }
        const bool esc = c == '"' || c == '\\';
        // Tested before either byte is written, so an escape pair is never cut in half. A lone
        // backslash at the end would swallow the closing quote in the JSON.
        if (o + (esc ? 2 : 1) > limit) break;
        if (esc) out[o++] = '\\';
        out[o++] = static_cast<char>(c);
    }
    out[o] = 0;
}

void append_ram_peek(const char *name, u32 addr, u32 len, bool comma) {
    // Callers may ask for at most 1024 bytes, the size of this array, since crash_guest_peek
    // limits the copy by the source region and by len, not by the destination.
    static u8 bytes[1024];
    const u32 n = crash_guest_peek(addr, len, bytes);
    // len reports what was copied, not what was asked for, so an address outside guest memory
    // shows up as len 0 with an empty hex string.
    append("%s\"%s\":{\"addr\":\"0x%08X\",\"len\":%u,\"hex\":\"", comma ? "," : "", name, addr, n);
    static const char digits[] = "0123456789abcdef";
    // Each round writes two digits and a terminator, and the test for more than 3 free bytes keeps
    // all of them inside the buffer.
    for (u32 i = 0; i < n && kReportCap - s_pos > 3; i++) {
        s_buf[s_pos++] = digits[bytes[i] >> 4];
        s_buf[s_pos++] = digits[bytes[i] & 15];
        s_buf[s_pos] = 0;
    }
    append("\"}");
}

bool word_in_guest(u32 addr) {
    u8 w[4];
    return crash_guest_peek(addr, 4, w) == 4;
}

void append_cpu_and_peeks() {
    const CPUState *c = debug_cpu_ptr;
    if (c) {
        const u32 sr = c->cop0[12];
        append("  \"cpu\": {\n    \"pc\": \"0x%08X\",\n    \"hi\": \"0x%08X\",\n    \"lo\": \"0x%08X\",\n    "
               "\"sr\": "
               "\"0x%08X\",\n    \"cause\": \"0x%08X\",\n    \"epc\": \"0x%08X\",\n    \"iec\": %u,\n    "
               "\"im2\": %u,\n"
               "    \"gpr\": [",
               c->pc, c->hi, c->lo, sr, c->cop0[13], c->cop0[14], sr & 1u, (sr >> 10) & 1u);
        for (int i = 0; i < 32; i++)
            append("%s\"0x%08X\"", i ? ", " : "", c->gpr[i]);
        append("]\n  },\n");
    } else {
        append("  \"cpu\": null,\n");
    }
    // Without a CPU the three registers count as 0, so the same peek keys are emitted and a reader
    // of the report needs no special case.
    const u32 ra = c ? c->gpr[31] : 0, s0 = c ? c->gpr[16] : 0, pc = c ? c->pc : 0;
    append("  \"ram_peeks\": {");
    const u32 ra4 = ra & ~3u, s04 = s0 & ~3u, pc4 = pc & ~3u;
    // Begins 32 bytes before the return address, to show the call and what leads up to it. For ra
    // 0x80012348 the 64 bytes start at 0x80012328. Below 32 the window starts at ra itself, as the
    // subtraction would wrap around.
    append_ram_peek("ra", ra4 < 32 ? ra4 : ra4 - 32, 64, false);
    append_ram_peek("s0", s04 < 16 ? s04 : s04 - 16, 48, true);
    bool jal = false;
    // A MIPS call returns past its delay slot, so the call instruction is 8 bytes before ra. The
    // test ra > 7 keeps that subtraction from wrapping.
    if (ra > 7 && word_in_guest(ra4 - 8)) {
        u8 b[4];
        crash_guest_peek(ra4 - 8, 4, b);
        // Guest memory is little-endian, and the word is put together byte by byte so that no
        // aligned access is needed.
        const u32 w = static_cast<u32>(b[0]) | static_cast<u32>(b[1]) << 8 | static_cast<u32>(b[2]) << 16 |
                      static_cast<u32>(b[3]) << 24;
        if ((w >> 26) == 2 || (w >> 26) == 3) {
            // The target is the 26-bit field times 4, within the 256 MiB region of the call. For
            // ra 0x80012348 the call is at 0x80012340, and a word 0x0C004000 there has opcode 3
            // and field 0x4000, which gives 0x80010000.
            append_ram_peek("jal_target", ((ra4 - 8) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2), 64, true);
            jal = true;
        }
    }
    // Covers both an unreadable call site and a register call, which has no target in its
    // instruction word; the key is present either way.
    if (!jal) append_text(",\"jal_target\":{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    append_ram_peek("pc", pc4 < 64 ? pc4 : pc4 - 64, 128, true);
    append_ram_peek("overlay_80165000", 0x80165000u, 64, true);
    append_ram_peek("scratchpad", 0x1F800000u, memory_get_scratchpad_ptr() ? 1024 : 0, true);
    append("},\n");
}

// Adds the section for a hardware fault, from the signal's own record and the registers saved when
// it struck.
void append_seh(const siginfo_t *si, const ucontext_t *uc) {
    const greg_t *g = uc->uc_mcontext.gregs;
    const uintptr_t rip = static_cast<uintptr_t>(g[REG_RIP]), rsp = static_cast<uintptr_t>(g[REG_RSP]);
    const int sig = si->si_signo;
    const char *access = "?";
    uintptr_t fault = 0;
    if (sig == SIGSEGV || sig == SIGBUS) {
        const ull err = static_cast<ull>(g[REG_ERR]);
        // Bits of the x86 page fault error code: 0x10 is an instruction fetch and 0x2 a write. The
        // fetch is tested first, so 0x14 gives execute, 0x6 gives write and 0x4 gives read.
        access = (err & 0x10) ? "execute" : (err & 0x2) ? "write" : "read";
        fault = reinterpret_cast<uintptr_t>(si->si_addr);
    }
    uintptr_t lo = 0, hi = 0;
    current_stack_bounds(&lo, &hi);
    Dl_info info{};
    const bool found = dladdr(reinterpret_cast<void *>(rip), &info) && info.dli_fname;
    static char module[1024];
    escape(module, sizeof module, found ? info.dli_fname : "", 519, 0x20, false);
    // The module offset below is rip minus this base, a value that stays the same between runs
    // even when the image is loaded elsewhere.
    const uintptr_t mbase = found ? reinterpret_cast<uintptr_t>(info.dli_fbase) : 0;
    append("  \"seh\": {\n    \"code\": \"0x%08lX\",\n    \"address\": \"0x%llX\",\n    \"access\": \"%s\",\n"
           "    \"fault_addr\": \"0x%llX\",\n    \"rip\": \"0x%llX\",\n    \"rsp\": \"0x%llX\",\n"
           "    \"stack_base\": \"0x%llX\",\n    \"stack_limit\": \"0x%llX\",\n    \"thread_id\": %u,\n",
           static_cast<unsigned long>(sig), static_cast<ull>(rip), access, static_cast<ull>(fault),
           static_cast<ull>(rip), static_cast<ull>(rsp), static_cast<ull>(hi), static_cast<ull>(lo),
           static_cast<unsigned>(syscall(SYS_gettid)));
    append("    \"registers\": {\"rax\": \"0x%llX\", \"rcx\": \"0x%llX\", \"rdx\": \"0x%llX\", \"r8\": "
           "\"0x%llX\", "
           "\"r9\": \"0x%llX\"},\n",
           static_cast<ull>(g[REG_RAX]), static_cast<ull>(g[REG_RCX]), static_cast<ull>(g[REG_RDX]),
           static_cast<ull>(g[REG_R8]), static_cast<ull>(g[REG_R9]));
    append("    \"module\": \"%s\",\n    \"module_base\": \"0x%llX\",\n    \"module_offset\": \"0x%llX\",\n"
           "    \"stack_scan\": [",
           module, static_cast<ull>(mbase), static_cast<ull>(found ? rip - mbase : 0));
    int emitted = 0;
    uintptr_t page = 0;
    // Looks at no more than 512 words, 4 KiB of stack, and stops after 24 hits. A hit is a word
    // that points into executable memory, so stale values left on the stack can be listed beside
    // real return addresses.
    for (int slot = 0; slot < 512 && emitted < 24; slot++) {
        const uintptr_t p = (rsp & ~static_cast<uintptr_t>(7)) + static_cast<uintptr_t>(slot) * 8;
        // The kernel is asked once per page, when the scan enters it. Slots are 8-byte aligned, so
        // none of them straddles two pages.
        if ((p & ~static_cast<uintptr_t>(0xFFF)) != page) {
            page = p & ~static_cast<uintptr_t>(0xFFF);
            if (!readable(p, 8)) break;
        }
        const uintptr_t v = stack_word(p);
        if (v <= 0xFFFF) continue;
        for (int i = 0; i < s_image_count; i++) {
            if (v < s_images[i].lo || v >= s_images[i].hi) continue;
            // An image listed without a name is the program itself, so its invocation name stands
            // in.
            const char *name = *s_images[i].name ? s_images[i].name : program_invocation_name;
            const char *slash = std::strrchr(name, '/');
            static char file[1024];
            escape(file, sizeof file, slash ? slash + 1 : name, 519, 0x20, false);
            append("%s\n      {\"module\": \"%s\", \"offset\": \"0x%llX\"}", emitted ? "," : "", file,
                   static_cast<ull>(v - s_images[i].base));
            emitted++;
            break;
        }
    }
    append("\n    ]\n  },\n");
}

// Tells a likely return address from other words that point into the text, by looking for a call
// instruction just before it. It reads up to 6 bytes back; the caller rejects values below text_lo
// + 7 so that these reads stay in the segment.
bool call_before(uintptr_t v) {
    const u8 *b = reinterpret_cast<const u8 *>(v);
    // A direct call is opcode E8 and a 4-byte displacement, 5 bytes in all, so its opcode lies 5
    // bytes before the return address.
    if (b[-5] == 0xE8) return true;
    if (b[-3] == 0xFF && ((b[-2] & 0xF8) == 0x10 || (b[-2] & 0xF8) == 0xD0)) return true;
    // A call through a RIP-relative pointer is FF 15 and a 4-byte displacement, 6 bytes in all.
    if (b[-6] == 0xFF && b[-5] == 0x15) return true;
    if (b[-4] == 0xFF && (b[-3] & 0xF8) == 0x50) return true;
    return false;
}

// Walks the stack without frame pointers or unwind tables: it tests each word from the stack
// pointer up to the top of the stack and keeps those that pass as return addresses into the
// program. Libraries are left out.
void append_native_stack(const ucontext_t *uc) {
    append("  \"native_stack\": {\n    \"module_base\": \"0x%llX\",\n    \"text_lo_rva\": \"0x%llX\",\n"
           "    \"text_hi_rva\": \"0x%llX\",\n    \"frames\": [",
           static_cast<ull>(s_main_base), static_cast<ull>(s_text_lo_rva), static_cast<ull>(s_text_hi_rva));
    // A fault starts at the interrupted code's stack pointer; without a context the walk starts at
    // this function's own frame.
    uintptr_t start = uc ? static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP])
                         : reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    start &= ~static_cast<uintptr_t>(7);
    uintptr_t lo = 0, hi = 0;
    current_stack_bounds(&lo, &hi);
    const uintptr_t text_lo = s_main_base + s_text_lo_rva, text_hi = s_main_base + s_text_hi_rva;
    int total = 0, runs = 0, last_n = 0, hist_count = 0;
    u32 last_rva = 0;
    static u32 hist_rva[24], hist_n[24];
    if (s_test_scan_fault.exchange(0)) {
        // The seam: one slot read without its probe, as an unprobed scan would.
        volatile uintptr_t bad = 16; // volatile: the compiler does not see the address
        start = *reinterpret_cast<const volatile uintptr_t *>(bad);
    }
    uintptr_t page = 0;
    // An unknown stack top or text range gives an empty frame list. The limit of 300000 counts
    // frames found, not words read, and bounds the work after a runaway recursion.
    for (uintptr_t p = start; start && s_text_hi_rva && hi && p + 8 <= hi && total < 300000; p += 8) {
        if ((p & ~static_cast<uintptr_t>(0xFFF)) != page) {
            page = p & ~static_cast<uintptr_t>(0xFFF);
            if (!readable(p, 8)) break;
        }
        const uintptr_t v = stack_word(p);
        if (v < text_lo + 7 || v >= text_hi || !call_before(v)) continue;
        total++;
        const u32 rva = static_cast<u32>(v - s_main_base);
        // Equal neighbours are folded into one run: frames A A A B become A with n 3, then B with
        // n 1. Direct recursion thus takes one entry however deep it went.
        if (last_n && rva == last_rva) {
            last_n++;
        } else {
            // A run is written only when the next one starts, so the last is still pending when
            // the loop ends and is flushed after it. Beyond 256 runs the walk goes on for the
            // totals and the histogram.
            if (last_n && runs < 256)
                append("%s{\"rva\":\"0x%X\",\"n\":%d}", runs++ ? "," : "", last_rva, last_n);
            last_rva = rva;
            last_n = 1;
        }
        // Mutual recursion, A B A B, defeats the run folding, but here it shows as two high
        // counts. The first 24 distinct addresses get a row; later new ones are counted only in
        // total. hist_count starts at 0, so rows left by an earlier report are not read.
        int h = 0;
        while (h < hist_count && hist_rva[h] != rva)
            h++;
        if (h < hist_count) {
            hist_n[h]++;
        } else if (hist_count < 24) {
            hist_rva[hist_count] = rva;
            hist_n[hist_count++] = 1;
        }
    }
    const int runs_walk = runs;
    if (last_n && runs < 256) append("%s{\"rva\":\"0x%X\",\"n\":%d}", runs ? "," : "", last_rva, last_n);
    append("],\n    \"total_frames\": %d,\n    \"runs_emitted\": %d,\n    \"histogram\": [", total,
           runs_walk);
    for (int h = 0; h < hist_count; h++)
        append("%s{\"rva\":\"0x%X\",\"n\":%u}", h ? "," : "", hist_rva[h], hist_n[h]);
    append("]\n  },\n");
}

void append_tails() {
    const u64 dtotal = crash_trace_dispatch_seq_get();
    // At most the newest 256 dispatches are shown, oldest first. With a total of 300 the loop runs
    // from 44 to 299.
    const u64 dcount = dtotal < 256 ? dtotal : 256;
    append("  \"dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %llu,\n    \"addrs\": [",
           static_cast<ull>(dtotal), static_cast<ull>(dcount));
    // The sequence number keeps growing while the ring has 65536 slots. For a total of 70000 the
    // loop runs from 69744 to 69999, which are slots 4208 to 4463.
    for (u64 n = dtotal - dcount; n < dtotal; n++)
        append("%s\"0x%08X\"", n > dtotal - dcount ? "," : "",
               static_cast<u32>(crash_trace_dispatch_ring_get(n % 65536u)));
    append("]\n  },\n");
    const u64 utotal = crash_trace_unknown_seq_get();
    const u64 ucount = utotal < 50 ? utotal : 50;
    append("  \"unknown_dispatch_tail\": {\n    \"total\": %llu,\n    \"count\": %llu,\n    \"entries\": [",
           static_cast<ull>(utotal), static_cast<ull>(ucount));
    for (u64 n = utotal - ucount; n < utotal; n++) {
        // Zeroed for each entry, so that nothing of the previous record can carry over into this
        // one.
        PsxUnknownDispatchRecord r{};
        crash_trace_unknown_get(&r, static_cast<u32>(n));
        append("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
               "\"a1\":"
               "\"0x%08X\",\"frame\":%u}",
               n > utotal - ucount ? "," : "", static_cast<ull>(r.seq), r.addr, r.phys, r.ra, r.a0, r.a1,
               r.frame);
    }
    append("]\n  },\n");
    static u32 pcs[50], homes[50], kinds[50];
    static u64 counts[50];
    const unsigned rows = psx_segment_miss_summary(pcs, homes, counts, kinds, 50);
    append("  \"segment_misses\": {\n    \"total\": %llu,\n    \"unique\": %u,\n    \"top\": [",
           static_cast<ull>(psx_segment_miss_total()), psx_segment_miss_unique());
    for (unsigned i = 0; i < rows; i++)
        append("%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "",
               pcs[i], homes[i], static_cast<ull>(counts[i]),
               psx_segment_miss_kind_name(static_cast<int>(kinds[i])));
    append("]\n  },\n");
    // This build keeps no modified-code block log: its count stays 0.
    append("  \"dirty_block_tail\": {\n    \"total\": 0,\n    \"count\": 0,\n    \"entries\": [");
    // Closes the last section without a comma; dump adds the final brace. A section placed after
    // this one would need the comma here.
    append("]\n  }\n");
}

// Adds everything that comes before the native stack. Each section ends in a comma, because dump
// always puts a native_stack key after it.
void append_head(const char *reason, const siginfo_t *si, const ucontext_t *uc) {
    static char esc_reason[400];
    escape(esc_reason, sizeof esc_reason, reason, 383, 0x20, false);
    if (!esc_reason[0]) std::strcpy(esc_reason, "(unknown)");
    append("{\n  \"reason\": \"%s\",\n  \"exit_origin\": \"%s\",\n", esc_reason, s_exit_origin.load());
    // Set once and never changed after, so it reads safely here.
    static char esc_degraded[1300];
    const char *degraded = autocompile_degraded_reason();
    escape(esc_degraded, sizeof esc_degraded, degraded, sizeof esc_degraded - 1, 0x20, false);
    append("  \"autocompile_degraded\": %d,\n  \"autocompile_degraded_reason\": \"%s\",\n",
           degraded[0] ? 1 : 0, esc_degraded);
    append("  \"build\": \"%s\",\n", "velkaroth 1.0 (" __DATE__ " " __TIME__ ")");
    // Stays empty if the time cannot be converted, which still prints as a valid string.
    char stamp[32] = "";
    const time_t now = time(nullptr);
    struct tm tm_utc;
    if (gmtime_r(&now, &tm_utc)) strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm_utc);
    append("  \"timestamp\": \"%s\",\n  \"frame\": %llu,\n  \"dispatch_depth\": %d,\n  \"last_func_addr\": "
           "\"0x%08X\",\n  \"last_store_pc\": \"0x%08X\",\n",
           stamp, static_cast<ull>(s_frame_count), g_psx_dispatch_depth, g_debug_current_func_addr,
           g_debug_last_store_pc);
    const PsxLastUnsupported &u = g_dirty_last_unsupported;
    append(
        "  \"interp_unsupported\": {\n    \"midblock_count\": %llu,\n    \"pc\": \"0x%08X\",\n    \"insn\": "
        "\"0x%08X\",\n    \"reason\": \"%s\",\n    \"block_entry\": \"0x%08X\",\n    \"entry_ra\": "
        "\"0x%08X\",\n"
        "    \"entry_sp\": \"0x%08X\",\n    \"insns_into_block\": %llu\n  },\n",
        static_cast<ull>(g_dirty_ram_unsupported_midblock), u.pc, u.insn, u.reason ? u.reason : "(none)",
        u.entry_pc, u.r31, u.r29, static_cast<ull>(u.insns));
    // Present only for a fault; the other paths pass null and the report has no seh key.
    if (si && uc) append_seh(si, uc);
    append_cpu_and_peeks();
    const int frozen = overlay_loader_load_frozen();
    const int resim = 0; // no network-play resimulation in this build
    i32 active = 0, valid = 0, file_found = 0;
    u32 regions_checked = 0, last_crc = 0, loads = 0, invalidations = 0, revalidations = 0;
    u64 stale = 0, native = 0, interp = 0;
    // The null arguments are outputs that the report does not use.
    overlay_loader_get_status(&active, &valid, &regions_checked, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                              &last_crc, &file_found);
    overlay_loader_get_counters(&loads, &invalidations, nullptr, &native, &interp, &stale, nullptr, nullptr, nullptr,
                                nullptr, &revalidations);
    append("  \"overlay_loader\": {\n    \"inprogress\": \"0x%08X\",\n    \"load_freeze\": %d,\n    "
           "\"resimulating\": "
           "%d,\n    \"loads_allowed\": %d,\n    \"active\": %d,\n    \"valid_count\": %d,\n    "
           "\"registered\": %d,\n"
           "    \"regions_checked\": %d,\n    \"last_crc\": \"0x%08X\",\n    \"last_file_found\": %d,\n"
           "    \"loads\": %u,\n    \"invalidations\": %u,\n    \"revalidations\": %u,\n    "
           "\"stale_blocked\": %llu,\n"
           "    \"disp_native\": %llu,\n    \"disp_interp\": %llu\n  },\n",
           overlay_loader_get_inprogress(), frozen, resim, frozen == 0 && resim == 0, active, valid,
           overlay_loader_registered_count(), static_cast<int>(regions_checked), last_crc, file_found, loads,
           invalidations, revalidations, static_cast<ull>(stale), static_cast<ull>(native), static_cast<ull>(interp));
    // This build keeps no recursion guard target nor recent-function ring.
    append("  \"recursion_func\": \"0x%08X\",\n", 0u);
    append("  \"recent_fn\": {\n    \"total\": 0,\n    \"count\": 0,\n    \"addrs\": []\n  },\n");
    // Inserted exactly as produced, unlike the three texts after it, which get their key and comma
    // here.
    if (dirty_ram_re954_json(s_re954, sizeof s_re954) > 0) append_text(s_re954);
    // The reader is optional, so the pointer is tested before the call. A result of 0 or less
    // leaves the whole key out rather than printing a stale or empty buffer.
    const auto read_stack = debug_host_readers()->stack_profile_json;
    if (read_stack && read_stack(s_stack_profile, sizeof s_stack_profile) > 0)
        append("  \"stack_profile\": %s,\n", s_stack_profile);
    if (dirty_ram_xprobe_json(s_xprobe, sizeof s_xprobe) > 0) append("  \"xprobe\": %s,\n", s_xprobe);
    if (ce_profile_json(s_ce_profile, sizeof s_ce_profile) > 0)
        append("  \"ce_profile\": %s,\n", s_ce_profile);
}

void write_report() { psx_signal_safe_write_file(kReportFile, s_buf, s_pos); }

// Takes the one report buffer: a second reporter waits at most 1 s by the clock (a loaded machine
// stretches each short sleep), then gives up.
bool take_buffer() {
    const auto ms_now = [] {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t); // async-signal-safe
        return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    };
    const long long until = ms_now() + 1000;
    for (;;) {
        // Set again in each round, because a failed exchange overwrites it with the value found.
        int expected = 0;
        if (s_report_busy.compare_exchange_strong(expected, 1)) return true;
        if (ms_now() >= until) return false;
        const timespec ms{0, 1000000};
        nanosleep(&ms, nullptr);
    }
}

// The one place where a report is built. A fault raised while this thread already holds the buffer
// cannot get it a second time: that report waits its second and is skipped, and the first pass
// stays on disk.
void dump(const char *reason, const siginfo_t *si, const ucontext_t *uc) {
    if (!take_buffer()) {
        static const char line[] = "velkaroth: another run report is being written; this one is skipped\n";
        // Uses the raw write call, as stdio may be locked by the code the signal interrupted.
        [[maybe_unused]] ssize_t w = ::write(2, line, sizeof line - 1);
        return;
    }
    // Opened here only when no handler installation has done so. If it fails, readable answers
    // false and the stack scans come out empty.
    if (s_probe[0] < 0) (void)pipe2(s_probe, O_NONBLOCK | O_CLOEXEC);
    take_images();
    s_pos = 0;
    s_buf[0] = 0;
    append_head(reason, si, uc);
    // Pass one: the provisional end, written without moving the position.
    const size_t mark = s_pos;
    // Makes the text a complete JSON document before the riskier stack walk begins, so the head
    // survives if the walk kills the process.
    append_text("  \"native_stack\": null\n}\n");
    write_report();
    // Goes back to just before the provisional end, so the real native_stack section overwrites it
    // and the key does not appear twice.
    s_pos = mark;
    s_buf[s_pos] = 0;
    // Held between the two passes, when the first file is already written and the buffer is still
    // taken.
    if (const unsigned hold = s_test_hold_ms.load()) {
        const timespec t{static_cast<time_t>(hold / 1000), static_cast<long>(hold % 1000) * 1000000L};
        nanosleep(&t, nullptr);
    }
    append_native_stack(uc);
    append_tails();
    append_text("}\n");
    write_report();
    // Released only after the second write; earlier, another reporter could reset s_pos while the
    // text is still being written out.
    s_report_busy.store(0);
}

void say(const char *text) { [[maybe_unused]] ssize_t w = ::write(2, text, std::strlen(text)); }

// Ends the process by the original signal, so that the parent sees the true cause of death and a
// core dump can be made. The signal is blocked while its handler runs, so without the unblock the
// raise would only stay pending.
void reraise(int sig) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

void handle(int sig, void (*fn)(int, siginfo_t *, void *)) {
    struct sigaction sa {};
    sa.sa_sigaction = fn;
    // SA_ONSTACK moves the handler to the alternate stack where the thread has one; after a stack
    // overflow there is no room left on the normal one. SA_SIGINFO supplies the fault record and
    // the context.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
}

// A run that reaches no safe point (a host window before the game, a wedged guest) would never
// honour the exit request: after this long it ends as a second signal would.
constexpr unsigned kExitDeadlineS = 5;

void on_exit_deadline(int, siginfo_t *, void *) {
    say("velkaroth: the run did not end within 5 s of the exit signal; exiting now\n");
    // _exit skips the atexit handlers, so the report has to be written here. After a fatal event
    // it is left out, to keep the fatal report on disk.
    if (!s_fatal_reason.load()) dump("atexit", nullptr, nullptr);
    _exit(0);
}

// A fatal path's dump uses stdio, which the fault may have left locked: it must not hang.
void fatal_dump_deadline() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGALRM, &dfl, nullptr);
    alarm(5);
}

// SIGINT, SIGTERM, SIGHUP, SIGQUIT: the origin and the core's exit request; the scheduler ends
// the run in order at its next safe point. A second one while that is pending ends at once.
void on_soft_exit(int sig, siginfo_t *si, void *) {
    // A signal the terminal generates carries SI_KERNEL, while one sent by kill does not. Ctrl-C
    // therefore gives console_ctrl_c and kill -INT gives signal_sigint; a SIGQUIT sent by kill
    // keeps signal_soft.
    const bool terminal = si && si->si_code == SI_KERNEL;
    const char *origin = "signal_soft";
    if (sig == SIGINT)
        origin = terminal ? "console_ctrl_c" : "signal_sigint";
    else if (sig == SIGTERM)
        origin = "signal_sigterm";
    else if (sig == SIGHUP)
        origin = "console_close";
    else if (sig == SIGQUIT && terminal)
        origin = "console_ctrl_break";
    if (debug_server_request_exit_from_signal(origin)) {
        // The handler goes in before the alarm is set, since the default action of SIGALRM would
        // end the run without a report.
        handle(SIGALRM, on_exit_deadline);
        alarm(kExitDeadlineS);
        return;
    }
    say("velkaroth: second exit signal while the first is pending; exiting now\n");
    if (!s_fatal_reason.load()) dump("atexit", nullptr, nullptr);
    _exit(0);
}

// An abort has no faulting address to show, so dump gets no record and the report has no seh
// section.
void on_abort(int sig, siginfo_t *, void *) {
    std::snprintf(s_signal_reason, sizeof s_signal_reason, "signal_%d", sig);
    dump(s_signal_reason, nullptr, nullptr);
    psx_fatal_reason_set(s_signal_reason);
    fatal_dump_deadline();
    freeze_heartbeat_fatal_dump(s_signal_reason);
    reraise(sig);
}

// The report comes first because it needs no stdio. The deadline is armed just before the
// heartbeat's dump, which might hang, and the signal is raised again last, as that ends the
// process.
void on_fault(int sig, siginfo_t *si, void *uc) {
    dump("seh", si, static_cast<const ucontext_t *>(uc));
    psx_fatal_reason_set("seh");
    fatal_dump_deadline();
    freeze_heartbeat_fatal_dump("seh");
    reraise(sig);
}

// Runs on std::exit and on a return from main. Skipping it after a fatal event keeps the fatal
// report from being overwritten by an atexit one.
void on_exit_report() {
    if (!s_fatal_reason.load()) dump("atexit", nullptr, nullptr);
}

} // namespace

// out must have room for len bytes. A range that runs past the end of its region is cut short, not
// wrapped, so callers have to check the returned count.
u32 crash_guest_peek(u32 addr, u32 len, u8 *out) {
    // The mask drops the segment bits and the low 10 bits, so the scratchpad is recognised through
    // its mirrors too: 0x9F800010 matches as 0x1F800010 does.
    if ((addr & 0x1FFFFC00u) == 0x1F800000u) {
        const u8 *sp = memory_get_scratchpad_ptr();
        if (!sp) return 0;
        // Cuts the copy at the end of the 1 KiB. For 0x1F8003F0 and len 64 the offset is 1008 and
        // 16 bytes are copied.
        const u32 off = addr & 0x3FFu, n = len < 1024 - off ? len : 1024 - off;
        std::memcpy(out, sp + off, n);
        return n;
    }
    const u32 phys = addr & 0x1FFFFFFFu;
    // A zero mask is treated as no RAM, and without this test the size below would come out as 1.
    if (phys >= 0x800000u || !g_psx_ram_mask) return 0;
    // The mask is the RAM size minus 1, which makes smaller memories repeat below 8 MiB. With 2
    // MiB, mask 0x1FFFFF, the physical address 0x200010 reads offset 0x10.
    const u32 off = phys & g_psx_ram_mask, size = g_psx_ram_mask + 1;
    const u32 n = len < size - off ? len : size - off;
    std::memcpy(out, g_psx_ram + off, n);
    return n;
}

const char *psx_fatal_reason(void) { return s_fatal_reason.load(); }
// The first caller wins and later reasons are dropped with a result of 0. A null reason is stored
// as "(fatal)", as null in the variable means that nothing fatal has happened.
int psx_fatal_reason_set(const char *reason) {
    const char *expected = nullptr;
    return s_fatal_reason.compare_exchange_strong(expected, reason ? reason : "(fatal)");
}
const char *psx_crash_trace_exit_origin(void) { return s_exit_origin.load(); }
void psx_crash_trace_fault_in_scan_for_test(int on) { s_test_scan_fault.store(on); }
void psx_crash_trace_hold_for_test(unsigned hold_ms) { s_test_hold_ms.store(hold_ms); }
int psx_crash_trace_test_busy(void) { return s_report_busy.load(); }

extern "C" {

// Keeps the pointer and does not copy, and append_head prints the text without escaping. Pass a
// string that lasts until the process ends and holds no quotes or backslashes; null leaves the
// origin as it was.
void psx_crash_trace_set_exit_origin(const char *reason) {
    if (reason) s_exit_origin.store(reason);
}

// The second argument is the fault's record (siginfo_t, then its ucontext_t) or null.
void psx_crash_trace_dump(const char *reason, ...) {
    va_list ap;
    va_start(ap, reason);
    // A second argument is read on every call, so callers must pass a null pointer when they have
    // no record. The context is read only after a non-null record.
    const siginfo_t *si = va_arg(ap, const siginfo_t *);
    const ucontext_t *uc = si ? va_arg(ap, const ucontext_t *) : nullptr;
    va_end(ap);
    dump(reason, si, uc);
}

void psx_crash_trace_install_handlers(void) {
    // Only the first call in a process does anything, so the thread that makes it is the one whose
    // stack bounds are cached.
    if (s_installed.exchange(1)) return;
    if (s_probe[0] < 0) (void)pipe2(s_probe, O_NONBLOCK | O_CLOEXEC);
    take_images();
    s_main_thread = pthread_self();
    take_stack_bounds(s_main_thread, &s_main_stack_lo, &s_main_stack_hi);
    // The alternate stack belongs to the calling thread alone; other threads run these handlers on
    // their own stacks.
    stack_t ss{};
    ss.ss_sp = s_altstack;
    ss.ss_size = sizeof s_altstack;
    sigaltstack(&ss, nullptr);
    handle(SIGINT, on_soft_exit);
    handle(SIGTERM, on_soft_exit);
    handle(SIGHUP, on_soft_exit);
    handle(SIGQUIT, on_soft_exit);
    handle(SIGABRT, on_abort);
    handle(SIGSEGV, on_fault);
    handle(SIGBUS, on_fault);
    handle(SIGILL, on_fault);
    handle(SIGFPE, on_fault);
    // Registered after everything the report relies on has been set up.
    std::atexit(on_exit_report);
}

// Does not return. With a debug server listening it stays alive to answer queries; otherwise the
// process exits with status 1.
void psx_fatal_halt(const char *msg) {
    // Only the first halt writes the dumps. A later call, from another thread or from within a
    // dump, goes straight on to the steps below.
    if (!s_halted.exchange(1)) {
        psx_fatal_reason_set(msg ? msg : "(fatal)");
        // Reads the stored reason back instead of using msg, so an earlier fatal event stays the
        // one reported.
        dump(psx_fatal_reason(), nullptr, nullptr);
        freeze_heartbeat_fatal_dump(psx_fatal_reason());
    }
    int listening = 0, port = 0;
    debug_server_get_status(&listening, &port, nullptr);
    if (!listening) {
        // Said on the console too, so that a run without tools shows why it ended.
        std::fprintf(stderr, "FATAL: %s\n", psx_fatal_reason());
        std::fflush(stderr);
        // The exit report that this triggers sees the fatal reason and writes nothing.
        std::exit(1);
    }
    std::fprintf(stderr,
                 "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for "
                 "post-mortem ring "
                 "queries.\n",
                 psx_fatal_reason(), port);
    std::fflush(stderr);
    // The guest never runs again: a quit or an exit signal ends the process from this loop.
    g_in_scheduler_run = 0;
    for (;;) {
        debug_server_poll();
        if (debug_server_exit_requested()) {
            const timespec t{0, 100 * 1000000L}; // the I/O thread sends the quit's reply
            nanosleep(&t, nullptr);
            std::exit(1);
        }
        const timespec ms{0, 1000000};
        // The 1 ms sleep keeps the halted process from using a whole core while it polls.
        nanosleep(&ms, nullptr);
    }
}

} // extern "C"
