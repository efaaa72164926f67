// The debug commands over the sound processor (its registers and counters, the 24 voices, sound
// RAM and the voice event ring) and the audio trace of the output path (the PCM taps, the host
// output's statistics, the audio event ring and the WAV dump request). This family's failures
// carry "err" rather than "error".
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "debug_internal.h"
#include "debug_text.h"
#include "debug_walk.h"
#include "host_diag.h"
#include "spu.h"

namespace {

using ull = unsigned long long;

// The message passes through debug_escaped because it lands between JSON quotes. handle_audio_wav
// returns through this call, so a refused request gets this one reply and none of the success
// text.
void send_err(int id, const char *message) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, debug_escaped(message).c_str());
}

// Kinds count from 1 while the table counts from 0, so kind 4 reads kNames[3], "END_LOOP". Kind 0
// and anything above 5 give "?" instead of reading outside the table. A new kind needs both a name
// at the end and a higher bound.
const char *spu_event_name(u8 kind) {
    static const char *const kNames[] = {"KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
    return kind >= 1 && kind <= 5 ? kNames[kind - 1] : "?";
}

// Works like spu_event_name, with ten names: kind 1 is "REG" and kind 10 is "SINK_DROP". The
// position in the table is the kind's number, so inserting a name in the middle would relabel
// every later kind.
const char *audio_event_name(u16 kind) {
    static const char *const kNames[] = {"REG",    "RENDER",  "SKIP", "UNDERRUN", "MUTE",
                                         "UNMUTE", "CD_PUSH", "DMA",  "XA_ZERO",  "SINK_DROP"};
    return kind >= 1 && kind <= 10 ? kNames[kind - 1] : "?";
}

// Sends what build wrote, or {"err":"alloc"} when it ran out of memory.
template <class Build> void one_line(int id, Build build) {
    debug_send_line(build, [id] { send_err(id, "alloc"); });
}

} // namespace

extern "C" {

// [SECTION] Sound processor ----------------------------------------------------------------

void handle_spu_status(int id, const char *) {
    // Both structs start zeroed, so a field the calls below leave alone prints as 0 rather than as
    // stack garbage.
    PsxSpuDebugInfo d{};
    PsxSpuGlobalState g{};
    spu_debug_info(&d);
    spu_get_global_state(&g);
    DebugText t;
    // The reply is one JSON object written in two pieces. This piece ends on a comma and the next
    // one supplies the closing brace, so neither stands without the other. The mask keeps bits 0
    // to 23, one per voice, which holds the text to six hex digits.
    t.f("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,"
        "\"cd_l\":%d,\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,"
        "\"last_peak\":%d,\"peak\":%d,\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,"
        "\"cd_underflow_frames\":%llu,",
        id, d.control, d.active_mask & 0xFFFFFFu, d.main_vol_l, d.main_vol_r, d.cd_vol_l, d.cd_vol_r,
        d.key_on_count, static_cast<ull>(d.render_frames), static_cast<ull>(d.nonzero_frames), d.last_peak,
        d.peak, d.cd_frames_queued, static_cast<ull>(d.cd_frames_pushed),
        static_cast<ull>(d.cd_overflow_frames), static_cast<ull>(d.cd_underflow_frames));
    t.f("\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,"
        "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\","
        "\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":"
        "\"0x%06X\",\"sweep_main\":%u}",
        g.pmon & 0xFFFFFFu, g.non & 0xFFFFFFu, g.eon & 0xFFFFFFu, g.endx & 0xFFFFFFu, g.irq_flag, g.irq_addr,
        g.reverb_enable, g.reverb_base, g.rev_cur, g.capture_pos, g.noise_lfsr, g.sweep_l_mask & 0xFFFFFFu,
        g.sweep_r_mask & 0xFFFFFFu, g.main_sweep);
    t.send(false);
}

// The register block is read once, before the text is built, and the voices are then read one at a
// time inside the loop. The build runs within one_line, so running out of memory while the text
// grows becomes an error reply.
void handle_spu_voices(int id, const char *) {
    PsxSpuGlobalState g{};
    spu_get_global_state(&g);
    one_line(id, [&](std::string &text) {
        // A voice takes roughly 300 characters, so 24 of them come to some 7 KB plus the header.
        // Reserving more than that up front spares the string from regrowing inside the loop.
        text.reserve(16384);
        debug_appendf(
            text,
            "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\","
            "\"kon\":\"0x%06X\",\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":"
            "\"0x%06X\",\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
            id, g.control, g.main_vol_l, g.main_vol_r, g.kon_latch & 0xFFFFFFu, g.koff_latch & 0xFFFFFFu,
            g.pmon & 0xFFFFFFu, g.non & 0xFFFFFFu, g.eon & 0xFFFFFFu, g.endx & 0xFFFFFFu,
            g.active_mask & 0xFFFFFFu);
        for (u32 v = 0; v < 24; ++v) {
            PsxSpuVoiceState s{};
            spu_get_voice_state(v, &s);
            // start and repeat are scaled by 8 because those registers hold addresses in units of
            // 8 bytes: 0x0200 prints as 0x01000. cur_addr and repeat_addr are printed unscaled.
            // env is cast to u16 so that a negative value shows as four hex digits instead of a
            // sign-extended eight.
            debug_appendf(
                text,
                "%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
                "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":%d,"
                "\"vol_cur_r\":%d}",
                v ? "," : "", static_cast<int>(v), s.active, s.vol_l, s.vol_r, s.pitch, s.start * 8u,
                s.repeat * 8u, s.adsr_lo, s.adsr_hi, s.cur_addr, s.repeat_addr, s.flags, s.sample_idx,
                s.pitch_counter, static_cast<u16>(s.env), s.env_phase, s.cur_vol_l, s.cur_vol_r);
        }
        text += "]}";
    });
}

void handle_spu_ram(int id, const char *line) {
    const u32 addr = static_cast<u32>(json_get_int(line, "addr", 0));
    // The upper limit here equals the size of the stack buffer below, and the two have to change
    // together. A len of 0 or less becomes 1.
    const int len = debug_clamp(json_get_int(line, "len", 16), 1, 4096);
    u8 bytes[4096];
    // n is the length that spu_ram_peek reports, and both the reply's len and the hex loop use it
    // in place of the requested len. A shorter read therefore gives a shorter dump, not stale
    // buffer bytes.
    const u32 n = spu_ram_peek(addr, bytes, static_cast<u32>(len));
    one_line(id, [&](std::string &text) {
        static const char kDigits[] = "0123456789ABCDEF";
        debug_appendf(text, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"", id, addr, n);
        for (u32 i = 0; i < n; ++i) {
            // High nibble first, two digits a byte with no separator: 0x3A becomes "3A", so the
            // hex text is exactly twice len characters.
            text += kDigits[bytes[i] >> 4];
            text += kDigits[bytes[i] & 15];
        }
        text += "\"}";
    });
}

void handle_spu_events(int id, const char *line) {
    const int count = debug_clamp(json_get_int(line, "count", 256), 1, 4096);
    one_line(id, [&](std::string &text) {
        // The vector is allocated inside the build function on purpose: a failed allocation then
        // ends in the "alloc" reply like any other. Its size is also the limit handed to
        // spu_event_get, so the copy and the buffer agree.
        std::vector<PsxSpuEvent> events(static_cast<size_t>(count));
        const u64 n = spu_event_get(events.data(), static_cast<u32>(count));
        // total comes from the recorder's own counter and count from the copy just made, so a
        // client can compare the two to tell that it holds just part of what was recorded.
        debug_appendf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                      static_cast<ull>(spu_event_total()), static_cast<u32>(n));
        for (u64 i = 0; i < n; ++i) {
            const PsxSpuEvent &e = events[i];
            debug_appendf(
                text,
                "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\",\"addr\":"
                "\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\",\"vol_r\":"
                "\"0x%04X\"}",
                i ? "," : "", static_cast<ull>(e.seq), e.frame, spu_event_name(e.kind), e.voice, e.pitch,
                e.addr, e.adsr_lo, e.adsr_hi, e.vol_l, e.vol_r);
        }
        text += "]}";
    });
}

void handle_spu_events_reset(int id, const char *) {
    spu_event_reset();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

// [SECTION] Audio output -------------------------------------------------------------------

void handle_audio_stats(int id, const char *) {
    // The position in this table is the tap number: the same k indexes the arrays in the stats and
    // is passed to audio_trace_tap_rate. Reordering the names would attach them to another tap's
    // figures.
    static const char *const kTaps[] = {"spu_out", "cd_in", "host"};
    PsxAudioTraceStats s{};
    audio_trace_get_stats(&s);
    double fill_ms = 0, target_ms = 0, correction = 0;
    u64 underruns = 0, overflows = 0;
    i32 legacy = 0, rate = 0;
    const PsxDebugHostReaders *h = debug_host_readers();
    // The host's reader is optional. Without one, active is 0 and the values above keep their
    // zeros, so the reply still has its full shape; its mode then reads "bridge-pull", because
    // legacy stays 0.
    const int active = h->audio_out_stats ? h->audio_out_stats(&fill_ms, &target_ms, &underruns, &overflows,
                                                               &correction, &legacy, &rate)
                                          : 0;
    DebugText t;
    t.f("{\"id\":%d,\"ok\":true,\"taps\":[", id);
    for (u32 k = 0; k < 3; ++k)
        t.f("%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
            k ? "," : "", kTaps[k], static_cast<ull>(s.frames[k]), static_cast<ull>(s.nonzero[k]),
            static_cast<ull>(s.audible[k]), s.peak[k], static_cast<u32>(audio_trace_tap_rate(k)));
    t.f("],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,\"queue_lowater\":"
        "%u,"
        "\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,",
        static_cast<ull>(s.pump_calls), static_cast<ull>(s.pump_skips), static_cast<ull>(s.underruns),
        s.queue_hiwater, s.queue_lowater, static_cast<ull>(s.mute_events), static_cast<ull>(s.unmute_events),
        static_cast<ull>(s.events));
    // The underruns in "out" come from the host's reader, while the ones written just before come
    // from the audio trace, so the two may differ. The "spu_out" object here describes the output
    // queue and is separate from the tap of the same name.
    t.f("\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,"
        "\"underruns\":%llu,\"overflow_drops\":%llu,\"correction\":%.5f},\"spu_out\":{\"queued\":%u,"
        "\"drops\":%llu}}",
        active, legacy ? "legacy-push" : "bridge-pull", rate, fill_ms, target_ms, static_cast<ull>(underruns),
        static_cast<ull>(overflows), correction, spu_output_available(),
        static_cast<ull>(spu_output_overflow_drops()));
    t.send(false);
}

void handle_audio_wav(int id, const char *line) {
    char path[512];
    if (!json_get_str(line, "path", path, sizeof path)) return send_err(id, "missing path");
    const int tap = json_get_int(line, "tap", 0);
    char start_text[32];
    // start is taken as text and parsed as 64 bits, so a position beyond the range of int
    // survives. Base 0 lets the prefix choose the radix: "256" and "0x100" are the same position,
    // while "010" is 8. When start is absent, -1 is passed on, which the cast below turns into the
    // largest u64.
    const long long start = json_get_str(line, "start", start_text, sizeof start_text)
                                ? std::strtoll(start_text, nullptr, 0)
                                : -1;
    (void)json_get_int(line, "count", 0);
    const int frames = audio_trace_dump_wav(static_cast<u32>(tap), path, static_cast<u64>(start));
    // A negative result alone counts as failure; a dump of 0 frames would be reported as a success
    // with frames 0.
    if (frames < 0) return send_err(id, "dump failed (bad tap/path or empty ring)");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%d,\"rate\":%u,\"tap_total\":%llu}",
                          id, tap, frames, static_cast<u32>(audio_trace_tap_rate(static_cast<u32>(tap))),
                          static_cast<ull>(audio_trace_tap_total(static_cast<u32>(tap))));
}

// Follows the same steps as handle_spu_events, with a higher limit of 8192 events: clamp the
// count, allocate inside the build, copy, then print the n events that the copy returned.
void handle_audio_events(int id, const char *line) {
    const int count = debug_clamp(json_get_int(line, "count", 256), 1, 8192);
    one_line(id, [&](std::string &text) {
        std::vector<PsxAudioTraceEvent> events(static_cast<size_t>(count));
        const u64 n = audio_trace_events_get(events.data(), static_cast<u32>(count));
        debug_appendf(text, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                      static_cast<ull>(audio_trace_events_total()), static_cast<u32>(n));
        for (u64 i = 0; i < n; ++i) {
            const PsxAudioTraceEvent &e = events[i];
            // a is widened to u32 to match the %X it is printed with. Both a and b are shown raw,
            // without padding, so 0 prints as "0x0".
            debug_appendf(
                text,
                "%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                i ? "," : "", static_cast<ull>(e.seq), static_cast<ull>(e.smp), e.frame,
                audio_event_name(e.kind), static_cast<u32>(e.a), e.b);
        }
        text += "]}";
    });
}

} // extern "C"
