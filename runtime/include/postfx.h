/* Post-effect chains: the "pfx 1" chain format, the built-in bloom and FXAA chains, the four slots
 * the present path runs (0 bloom, 1 the user's chain file, 2 fxaa, 3 fxaa_hq), their settings and
 * the live uniform table other code pushes values into by name.
 *
 * Index:
 *   [SECTION] Chains     the parsed record, the parser, chain files and built-ins
 *   [SECTION] Slots      what the present path runs and the switches it reads
 *   [SECTION] Settings   the setters and getters (the renderer's option surface)
 */
#ifndef PSX_POSTFX_H
#define PSX_POSTFX_H

#include <stddef.h>

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Chains ------------------------------------------------------------------------------ */

#define PFX_MAX_PASSES 16
#define PFX_MAX_INPUTS 4
#define PFX_MAX_UNIFORMS 8
#define PFX_NAME_SIZE 32 /* names hold at most 31 characters */
#define PFX_FILE_MAX 1048576

/* Input sources other than an earlier pass's index. */
enum {
    PFX_SRC_SOURCE = -1,      /* the picture at full size */
    PFX_SRC_MASK = -2,        /* the renderer's mask of glowing primitives */
    PFX_SRC_SOURCE_DOWN = -3, /* the picture scaled to the pass's output size */
    PFX_SRC_DEPTH = -4,       /* linearised depth */
    PFX_SRC_HISTORY = -5      /* the pass's own output of the last real frame */
};

typedef struct PfxInput {
    char sampler[PFX_NAME_SIZE];
    i32 source;
} PfxInput;

typedef struct PfxUniform {
    char name[PFX_NAME_SIZE];
    i32 count; /* 1..4 */
    float values[4];
} PfxUniform;

typedef struct PfxPass {
    char name[PFX_NAME_SIZE];
    char *shader; /* owned fragment shader body */
    float scale;  /* output size over the picture rectangle, 0 < scale <= 4 */
    i32 format;   /* 0 rgba8, 1 rgba16f */
    i32 filter;   /* 0 linear, 1 nearest */
    i32 generated; /* 1 reuse the last real frame's output on generated frames, 0 run */
    i32 blend;     /* 0 replace, 1 screen */
    i32 ninputs, nuniforms;
    PfxInput inputs[PFX_MAX_INPUTS];
    PfxUniform uniforms[PFX_MAX_UNIFORMS];
} PfxPass;

typedef struct PfxChain {
    char name[PFX_NAME_SIZE];
    i32 npasses;
    i32 needs_mask, needs_depth;
    PfxPass passes[PFX_MAX_PASSES];
} PfxChain;

/* An owned shader body for a "shader" argument, or null with the reason in err. */
typedef char *(*PfxShaderLoader)(const char *argument, const char *folder, char *err, size_t err_size);

/* Parses NUL-terminated chain text into chain (zeroed first). A null loader takes built-in shaders
 * only. 1, or 0 with the message in err and nothing left allocated. */
int pfx_chain_parse(const char *text, const char *name, PfxShaderLoader loader, const char *folder, PfxChain *chain,
                    char *err, size_t err_size);
/* Reads and parses a chain file; its shader files resolve inside the file's own folder. */
int pfx_chain_load_file(const char *path, PfxChain *chain, char *err, size_t err_size);
/* The whole file, NUL-terminated, in a new buffer (free()), at most PFX_FILE_MAX bytes; null with err. */
char *pfx_read_file(const char *path, char *err, size_t err_size);
char *pfx_file_loader(const char *argument, const char *folder, char *err, size_t err_size);
char *pfx_builtin_only(const char *argument, const char *folder, char *err, size_t err_size);
/* The static body of a built-in shader (fxaa, bloom_bright, blur, bloom_composite), or null. */
const char *pfx_builtin_shader(const char *name);
/* Parses the built-in preset bloom, fxaa or fxaa_hq. */
int pfx_chain_builtin(const char *name, PfxChain *chain, char *err, size_t err_size);
void pfx_chain_free(PfxChain *chain); /* null accepted */
/* Sets every uniform of that name in every pass; the number of matches. */
int pfx_chain_set_uniform(PfxChain *chain, const char *name, int n, const float *values);

/* [SECTION] Slots ------------------------------------------------------------------------------- */

#define PFX_SLOTS 4

/* One slot: its chain, its state, and the GL objects of each pass (the present path's). */
typedef struct PfxStage {
    PfxChain chain;
    i32 loaded, failed;
    u64 start_ticks; /* first run; the source of u_time */
    u32 program[PFX_MAX_PASSES];
    i32 locations[PFX_MAX_PASSES][18];
    u32 out_tex[PFX_MAX_PASSES], out_fbo[PFX_MAX_PASSES];
    u32 down_tex[PFX_MAX_PASSES], down_fbo[PFX_MAX_PASSES];
    i32 down_w[PFX_MAX_PASSES], down_h[PFX_MAX_PASSES];
    i32 out_w[PFX_MAX_PASSES], out_h[PFX_MAX_PASSES];
    u32 hist_tex[PFX_MAX_PASSES], hist_fbo[PFX_MAX_PASSES];
    i32 hist_w[PFX_MAX_PASSES], hist_h[PFX_MAX_PASSES];
    i32 uses_history[PFX_MAX_PASSES];
} PfxStage;

typedef struct PfxLiveUniform {
    char name[PFX_NAME_SIZE];
    float values[4];
} PfxLiveUniform;

PfxStage *pfx_stage(int slot); /* null outside 0..3 */
/* Loads the slot once: 1 loaded, 0 failed now or before. */
int pfx_stage_load(int slot);
/* Recomputes the projection publication, mask and depth switches; the new mask switch. */
int pfx_mask_wanted_update(void);
int pfx_mask_wanted(void);
int pfx_depth_wanted(void);
float pfx_bloom_threshold(void);
const char *pfx_user_path(void); /* empty: no user chain */
/* Copies the live table under its lock; the number of entries. */
int pfx_live_copy(PfxLiveUniform out[16]);
/* Stored under the live table's lock when the name is 1..31 characters and all values finite; a
 * 17th distinct name is dropped. Any thread. */
void psx_host_set_post_uniform(const char *name, float x, float y, float z, float w);

/* [SECTION] Settings ---------------------------------------------------------------------------- */

/* Filled by gl_renderer_bloom_debug; GPU time is not measured, so the timing fields stay 0. */
typedef struct GlBloomDiag {
    float strength, threshold;
    u64 passes;
    u64 timed;
    double us_mean;
    u64 gen_timed;
    double gen_us_mean;
    u64 reused;
} GlBloomDiag;

/* gl_renderer_set_post_aa, gl_renderer_set_bloom and gl_renderer_set_post_shader are in gl.h. */
float gl_renderer_get_bloom(void);
void gl_renderer_bloom_debug(float strength, float threshold, float time, GlBloomDiag *out);
int gl_renderer_post_aa(void);
u64 gl_renderer_post_aa_passes(void);
double gl_renderer_post_aa_gpu_us(void);
int gl_renderer_post_shader_loaded(void);
/* Three JSON members ("path", "status", "uniforms") without braces; the length, or 0 and an
 * empty string when they do not fit. */
int gl_renderer_post_shader_debug(char *buf, int size);

/* What the render thread and the precise-geometry renderer provide (stand-ins until they land). */
void gl_renderer_render_thread_sync(const char *reason);
void gl_renderer_note_mask_wanted(int on); /* the precise-render switch follows the mask switch */
void pfx_stage_release_gl(PfxStage *stage); /* deletes and zeroes a torn-down slot's GL objects */

/* What the present path reads and counts: the anti-aliasing mode as stored (no hand-over), the
 * user chain's status text, and the per-slot present counters. */
int pfx_post_aa_mode(void);
void pfx_set_user_status(const char *text);
void pfx_count_slot_run(int slot); /* slot 0 counts a bloom present, 2 and 3 an anti-aliasing one */
void pfx_count_reused(void);
u64 pfx_reused_count(void);
u64 pfx_bloom_present_count(void);

/* Tests only: the settings, slots and live table as at start-up, the environment override untaken. */
void pfx_settings_reset_for_test(void);

PSX_EXTERN_C_END

#endif
