/* What the remembered native answers stand on besides the code tracker's own generation
 * (g_dirty_ram_native_key[0]): the game's route and the text windows. Every write of one moves
 * the generation, so that an answer remembered under the generation needs no compare of its own
 * with them. */
#ifndef PSX_CORE_NATIVE_KEY_H
#define PSX_CORE_NATIVE_KEY_H

#include "psx_types.h"

#ifdef __cplusplus
extern "C" u32 g_dirty_ram_native_key[4];

/* Reads as its value; every write moves the generation. */
template <class T> class PsxNativeKeyed {
  public:
    constexpr PsxNativeKeyed(T v) : v_(v) {}
    PsxNativeKeyed(const PsxNativeKeyed &) = delete;
    PsxNativeKeyed &operator=(const PsxNativeKeyed &) = delete;

    operator T() const { return v_; }

    PsxNativeKeyed &operator=(T v) {
        v_ = v;
        ++g_dirty_ram_native_key[0];
        return *this;
    }

  private:
    T v_;
};
#endif

#endif
