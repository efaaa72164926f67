/* CRC-32 (reflected 0xEDB88320, slicing by 8), SHA-256 and SHA-1 (FIPS 180-4). Any thread may call. */
#ifndef PSX_CORE_HASH_H
#define PSX_CORE_HASH_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* Continues the reflected CRC without inversion; the caller inverts. */
u32 crc32_update(u32 crc, const u8 *data, size_t len);
/* Standard CRC-32: ~crc32_update(0xFFFFFFFF, ...). */
u32 crc32_compute(const u8 *data, size_t len);

typedef struct PsxSha256Ctx {
    u32 state[8];
    u64 total;      /* message length in bytes */
    u8 buffer[64];
    u64 buffered;   /* bytes in buffer */
} PsxSha256Ctx;

void psx_sha256_init(PsxSha256Ctx *ctx);
void psx_sha256_update(PsxSha256Ctx *ctx, const u8 *data, u64 len);
void psx_sha256_final(PsxSha256Ctx *ctx, u8 out[32]);
void psx_sha256_compute(const u8 *data, u64 len, u8 out[32]);
/* 0 digest written, 1 no such file, 2 not a readable regular file or the read failed. out is
 * untouched unless 0. */
int psx_sha256_file(const char *path, u8 out[32]);

/* SHA-1, for containers whose own checksums are SHA-1 (disc images). */
typedef struct PsxSha1Ctx {
    u32 state[5];
    u64 total;
    u8 buffer[64];
    u64 buffered;
} PsxSha1Ctx;

void psx_sha1_init(PsxSha1Ctx *ctx);
void psx_sha1_update(PsxSha1Ctx *ctx, const u8 *data, u64 len);
void psx_sha1_final(PsxSha1Ctx *ctx, u8 out[20]);
void psx_sha1_compute(const u8 *data, u64 len, u8 out[20]);

PSX_EXTERN_C_END

#endif
