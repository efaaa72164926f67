/* The files on the demo disc and their layouts, as tools/demoassets writes them. All numbers are
 * little-endian. */
#ifndef DEMO_ASSETS_H
#define DEMO_ASSETS_H

/* TEX.BIN: the object's texture, TEX_SIZE x TEX_SIZE 15-bit texels. */
#define TEX_FILE "TEX.BIN"
#define TEX_SIZE 64

/* ATLAS.BIN: 16 CLUT entries, then ATLAS_W x ATLAS_H 4-bit texels (two a byte, low first): the
 * font's 8x8 cells for the characters 20h..5Fh, 16 a row, from the top; two 32x32 sprites, the
 * ball and the star, at (0, 32) and (32, 32). */
#define ATLAS_FILE "ATLAS.BIN"
#define ATLAS_W 128
#define ATLAS_H 64
#define ATLAS_BYTES (32 + ATLAS_W * ATLAS_H / 2)

/* SAMPLES.BIN: "VSMP", a count, per instrument {offset into the data, bytes, pitch that plays
 * A4}, then the SPU-ADPCM data: the plucked melody, the looped bass and the drum. */
#define SAMPLES_FILE "SAMPLES.BIN"
#define SAMPLES_MAX 32768

/* MOVIE.BIN: "VMOV", frames, width, height, 0 (16 bits each), the luminance and colour quant
 * tables (64 bytes each), the scale table (64 halfwords), then per frame its word count and the
 * MDEC words (macroblocks column by column, padded to 32 words). */
#define MOVIE_FILE "MOVIE.BIN"
#define MOVIE_HEADER_BYTES (12 + 128 + 128)
#define MOVIE_MAX_W 160
#define MOVIE_MAX_H 112
#define MOVIE_MAX_BYTES 131072

/* VOICE.XA: the speech line, real-time XA-ADPCM (4-bit mono, 37800 Hz) of file 1, channel 1,
 * interleaved with 15 silent channels. */
#define VOICE_FILE "VOICE.XA"
#define VOICE_XA_FILE 1
#define VOICE_XA_CHANNEL 1

/* Track 2: the CD-DA jingle under the movie. */
#define JINGLE_TRACK 2

#endif
