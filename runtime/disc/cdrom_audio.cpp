// CD audio into the SPU's CD input: XA-ADPCM real-time sectors decoded as the stream reads them
// (4-bit, mono or stereo, 37,800 or 18,900 Hz, linearly resampled to 44,100 Hz), CD-DA sectors
// played at 75 a second with position reports and auto-pause, and the guest's volume matrix over
// both. Mute silences what is pushed but never what is decoded or reported.
#include <algorithm>
#include <cstdlib>

#include "cdrom_internal.h"
#include "spu.h"

namespace cdrom_detail {

namespace {

// Predictor weights in 64ths, picked by the two filter bits of a unit's parameter byte: filter 2
// predicts (115 * last - 52 * the one before) / 64.
constexpr i32 kK0[4] = {0, 60, 115, 98};
constexpr i32 kK1[4] = {0, 0, -52, -55};
constexpr u32 kOutRate = 44100;

i16 sat16(i32 v) { return i16(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// 28 samples of sound unit u of one 128-byte group through the history h.
void decode_unit(const u8 *group, int u, i32 *h, i16 *out, int stride) {
    const u8 param = group[4 + u];
    const int r = param & 15, f = (param >> 4) & 3;
    // Ranges 13 to 15 act like 12. Range 0 gives a shift of 12, so the lowest nibble, -8, becomes
    // -32768 and still fits 16 bits before the prediction is added.
    const int shift = r > 12 ? 0 : 12 - r;
    for (int k = 0; k < 28; ++k) {
        // Two units share a byte, the even one in the low nibble: sample k of unit 5 is the high
        // nibble of group byte 18 + 4k.
        const u8 b = group[16 + 4 * k + u / 2];
        int n = (u & 1) ? b >> 4 : b & 15;
        if (n >= 8) n -= 16;
        const i32 s = n * (1 << shift) + ((h[0] * kK0[f] + h[1] * kK1[f] + 32) >> 6);
        const i16 v = sat16(s);
        // The clamped value enters the history, so the next prediction builds on the sample as
        // output. The older entry has to move first.
        h[1] = h[0];
        h[0] = v;
        out[k * stride] = v;
    }
}

// Decodes one sector's 18 groups into interleaved frames; returns the frame count.
u32 decode_sector(const u8 *data, bool stereo, i16 *frames) {
    // Ends at 2,016 for stereo (18 groups of four unit pairs) and 4,032 for mono, so the caller's
    // buffer must hold 4,032 interleaved frames.
    u32 n = 0;
    for (int g = 0; g < 18; ++g) {
        const u8 *group = data + 128 * g;
        if (stereo) {
            for (int p = 0; p < 4; ++p, n += 28) {
                decode_unit(group, 2 * p, drive.xa_hist_l, frames + 2 * n, 2);
                decode_unit(group, 2 * p + 1, drive.xa_hist_r, frames + 2 * n + 1, 2);
            }
        } else {
            for (int u = 0; u < 8; ++u, n += 28) {
                decode_unit(group, u, drive.xa_hist_l, frames + 2 * n, 2);
                for (u32 k = n; k < n + 28; ++k)
                    frames[2 * k + 1] = frames[2 * k];
            }
        }
    }
    // Mono runs through the left history alone; the copy keeps the right one equal to it, like the
    // duplicated output.
    if (!stereo) std::copy(drive.xa_hist_l, drive.xa_hist_l + 2, drive.xa_hist_r);
    return n;
}

// n frames at rate to 44,100 Hz by linear interpolation, fresh for each sector.
u32 resample(const i16 *in, u32 n, u32 rate, i16 *out) {
    // The phase counts 44,100ths of an input frame. 4,032 mono frames at 18,900 Hz become 9,408,
    // exactly kXaMaxFrames; at 37,800 Hz they become 4,704.
    u32 i = 0, phase = 0, k = 0;
    while (i < n && k < kXaMaxFrames) {
        // The last frame has no successor in this sector, so it is interpolated with itself.
        const u32 j = i + 1 < n ? i + 1 : i;
        for (int c = 0; c < 2; ++c) {
            const i64 a = in[2 * i + c], b = in[2 * j + c];
            // The product can reach 65,535 * 44,099, which does not fit a signed 32-bit value.
            out[2 * k + c] = i16(a + (b - a) * i64(phase) / i64(kOutRate));
        }
        phase += rate;
        while (phase >= kOutRate) {
            phase -= kOutRate;
            ++i;
        }
        ++k;
    }
    return k;
}

// Runs of at least 64 silent frames, as audio trace events (9, lba, first << 14 | length).
void report_silence(const i16 *frames, u32 n, i32 lba, u32 tag) {
    u32 run = 0;
    // The extra pass at k == n closes a run that lasts to the final frame.
    for (u32 k = 0; k <= n; ++k) {
        if (k < n && frames[2 * k] == 0 && frames[2 * k + 1] == 0) {
            ++run;
            continue;
        }
        if (run >= 64) {
            const u32 first = k - run;
            audio_trace_event(AUDIO_EV_XA_ZERO, lba,
                              ((first << 14) & 0x0FFFC000u) | std::min(run, 0x3FFFu) | tag);
        }
        run = 0;
    }
}

// CD-DA play report, made at absolute frames 0, 10, .., 70 while no interrupt is pending.
void cdda_report(const i16 *frames) {
    const i32 a = std::max(drive.cdda_lba + 150, 0);
    const i32 frame = a % 75;
    // A report that falls due while an interrupt is unacknowledged is dropped, not postponed.
    if (frame % 10 || drive.irq_flag) return;
    const i32 start = i32(iso_cdda_track_start_lba(iso_handle, drive.cdda_track));
    u8 r[8];
    r[0] = drive.stat_reg;
    r[1] = to_bcd(u32(drive.cdda_track));
    r[2] = drive.cdda_lba >= start ? 1 : 0;
    // Frames 0, 20, 40 and 60 report the absolute position; 10, 30, 50 and 70 report the distance
    // from the track start, marked by bit 7 of the seconds, which BCD up to 59 leaves free.
    const bool relative = (frame / 10) & 1;
    const i32 t = relative ? std::abs(drive.cdda_lba - start) : a;
    r[3] = to_bcd(u32(t / 4500));
    r[4] = u8(to_bcd(u32((t / 75) % 60)) + (relative ? 0x80 : 0));
    r[5] = to_bcd(u32(t % 75));
    // Left channel only, taken from the disc samples before Mute and the volume matrix. The cap
    // keeps -32768, whose magnitude is 32768, within 15 bits.
    i32 peak = 0;
    for (u32 k = 0; k < kCddaFrames; ++k)
        peak = std::max(peak, std::abs(i32(frames[2 * k])));
    peak = std::min(peak, 0x7FFF);
    r[6] = u8(peak);
    r[7] = u8(peak >> 8);
    respond(r, 8);
    set_irq(1);
    present_cdrom_irq();
    drive.response_read = 0;
}

bool cdda_track_ended() {
    const int t = drive.cdda_track, n = iso_cdda_track_count(iso_handle);
    // A track ends where the pregap of the next one begins, the last track at the end of the disc.
    // An end of 0 counts as ended, so playback cannot run on without a limit.
    const u32 end =
        (t > 0 && t < n) ? iso_cdda_track_pregap_lba(iso_handle, t + 1) : iso_cdda_sector_count(iso_handle);
    return end == 0 || u32(drive.cdda_lba) >= end;
}

void cdda_sector() {
    psx_timeline_note(PSX_TL_EV_CDDA, u32(drive.cdda_lba));
    u8 raw[kRawBytes];
    i16 frames[2 * kCddaFrames];
    // An unreadable sector plays as silence, and the position still moves on.
    if (!iso_read_cdda_sector(iso_handle, drive.cdda_lba, raw, kRawBytes)) std::memset(raw, 0, sizeof raw);
    for (u32 k = 0; k < 2 * kCddaFrames; ++k)
        frames[k] = i16(u16(raw[2 * k] | raw[2 * k + 1] << 8));
    if (drive.mode_reg & kModeReport) cdda_report(frames);
    if (drive.cd_muted) std::memset(frames, 0, sizeof frames);
    apply_volume_matrix(frames, kCddaFrames);
    spu_cd_audio_push(frames, kCddaFrames);
    ++drive.cdda_sectors_played;
    trace_cdrom('d', 0, drive.cdda_lba, u8(drive.cdda_track));
    // Adding the period rather than assigning it carries the overshoot over: a delay of -1000
    // becomes 450584, so the average stays at 75 sectors a second.
    drive.cdda_delay += i32(kSingleSpeedPeriod);
    ++drive.cdda_lba;
    if (!cdda_track_ended()) return;
    const int t = drive.cdda_track, n = iso_cdda_track_count(iso_handle);
    // Playback runs on into a following audio track without touching cdda_lba, which already
    // stands at that track's pregap.
    if (!(drive.mode_reg & kModeAutoPause) && t < n && iso_cdda_track_is_audio(iso_handle, t + 1)) {
        drive.cdda_track = t + 1;
        return;
    }
    stop_cdda();
    // Set after stop_cdda, which clears it. If an interrupt is still unacknowledged, such as this
    // sector's own report, the flag stays set and the end is delivered later.
    drive.cdda_data_end_pending = 1;
    if (!drive.irq_flag) deliver_cdda_data_end();
}

} // namespace

void apply_volume_matrix(i16 *frames, u32 n) {
    const i32 ll = cd_decode_vol[0], lr = cd_decode_vol[1], rl = cd_decode_vol[2], rr = cd_decode_vol[3];
    // 0x80 is unity, since the products are shifted right by 7; the identity matrix leaves the
    // samples untouched.
    if (ll == 0x80 && rr == 0x80 && lr == 0 && rl == 0) return;
    for (u32 k = 0; k < n; ++k) {
        // Both inputs are read before either output is written, because the frame is changed in
        // place.
        const i32 l = frames[2 * k], r = frames[2 * k + 1];
        frames[2 * k] = sat16(((l * ll) >> 7) + ((r * rl) >> 7));
        frames[2 * k + 1] = sat16(((l * lr) >> 7) + ((r * rr) >> 7));
    }
}

void xa_reset() {
    drive.xa_hist_l[0] = drive.xa_hist_l[1] = drive.xa_hist_r[0] = drive.xa_hist_r[1] = 0;
    drive.xa_stream_file = drive.xa_stream_channel = drive.xa_stream_coding = 0xFF;
    // With no active stream, the next accepted sector counts as a new one whatever its file,
    // channel and coding.
    drive.xa_stream_active = 0;
}

bool xa_consider(const u8 *raw, u8 header_mode, const u8 sub[4], i32 lba) {
    // Under Mute the sector is still consumed and decoded (the history stays right), and silence
    // takes its place, as with CD-DA.
    if (!raw || header_mode != 2 || !(drive.mode_reg & kModeXa) || (sub[2] & 0x44) != 0x44) return false;
    const u32 id = u32(sub[0]) << 16 | u32(sub[1]) << 8 | sub[3];
    if ((drive.mode_reg & kModeFilter) && (sub[0] != drive.filter_file || sub[1] != drive.filter_channel)) {
        trace_cdrom('a', 0, i32(id), 0);
        return false;
    }
    const u8 coding = sub[3];
    // Accepts rate codes 0 and 1 and 4-bit samples. Anything else is refused before the stream
    // state or the histories change.
    if (((coding >> 2) & 3) > 1 || ((coding >> 4) & 3) != 0) {
        trace_cdrom('X', 0, i32(id), 0);
        return false;
    }
    // The histories belong to one stream; carrying them into another file, channel or coding would
    // predict from unrelated samples.
    if (!drive.xa_stream_active || sub[0] != drive.xa_stream_file || sub[1] != drive.xa_stream_channel ||
        coding != drive.xa_stream_coding) {
        drive.xa_hist_l[0] = drive.xa_hist_l[1] = drive.xa_hist_r[0] = drive.xa_hist_r[1] = 0;
        drive.xa_stream_file = sub[0];
        drive.xa_stream_channel = sub[1];
        drive.xa_stream_coding = coding;
        drive.xa_stream_active = 1;
    }
    i16 decoded[2 * 4032];
    i16 out[2 * kXaMaxFrames];
    // The sound groups follow 12 sync, 4 header and 8 subheader bytes.
    const u32 n = decode_sector(raw + 24, (coding & 1) != 0, decoded);
    report_silence(decoded, n, lba, 0);
    const u32 frames = resample(decoded, n, ((coding >> 2) & 3) ? 18900 : 37800, out);
    if (drive.cd_muted) std::memset(out, 0, sizeof(i16) * 2 * frames);
    apply_volume_matrix(out, frames);
    report_silence(out, frames, lba, 0x10000000u);
    spu_cd_audio_push(out, frames);
    trace_cdrom('A', 0,
                i32(u32(sub[0]) << 24 | u32(sub[1]) << 16 | u32(coding) << 8 | ((frames / 32) & 0xFF)), 0);
    return true;
}

void stop_cdda() {
    drive.cdda_playing = 0;
    drive.cdda_track = 0;
    drive.cdda_delay = 0;
    drive.cdda_data_end_pending = 0;
    drive.stat_reg &= u8(~kStatPlaying);
}

// Leaves stat_reg alone: the caller sets the playing bit. The first sector is due one full period
// later.
void start_cdda(i32 track, i32 lba) {
    drive.cdda_playing = 1;
    drive.cdda_track = track;
    drive.cdda_lba = lba;
    drive.cdda_delay = i32(kSingleSpeedPeriod);
    drive.cdda_data_end_pending = 0;
}

void deliver_cdda_data_end() {
    drive.cdda_data_end_pending = 0;
    respond1(drive.stat_reg);
    set_irq(4);
    present_cdrom_irq();
}

void cdda_advance(u32 cycles) {
    if (!drive.cdda_playing) return;
    drive.cdda_delay = i32(std::max<i64>(i64(drive.cdda_delay) - cycles, -0x7FFFFFFF));
    if (drive.cdda_delay > 0) return;
    // At most 16 sectors are played per call and the remaining backlog is dropped. An advance of
    // 20 periods right after a start plays 16 sectors, then waits a fresh period.
    for (int n = 0; n < 16 && drive.cdda_playing && drive.cdda_delay <= 0; ++n)
        cdda_sector();
    if (drive.cdda_playing && drive.cdda_delay <= 0) drive.cdda_delay = i32(kSingleSpeedPeriod);
}

} // namespace cdrom_detail
