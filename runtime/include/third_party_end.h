// Ends what third_party_begin.h began. No include guard: it is meant to be included again.
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
