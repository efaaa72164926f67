/* Fixed-width integer names used across the runtime and in generated code. */
#ifndef PSX_TYPES_H
#define PSX_TYPES_H

#include <stddef.h>
#include <stdint.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t i8;
typedef int16_t i16;
typedef int32_t i32;
typedef int64_t i64;

#ifdef __cplusplus
#define PSX_EXTERN_C_BEGIN extern "C" {
#define PSX_EXTERN_C_END }
#else
#define PSX_EXTERN_C_BEGIN
#define PSX_EXTERN_C_END
#endif

#endif
