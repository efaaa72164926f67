/* The heaps: the user heap that InitHeap sets up for malloc and free, and the kernel's own memory
 * from which the reset path takes the control blocks (B(00h) alloc_kernel_memory). Both are the
 * same first-fit allocator over one contiguous area: every block starts with a header word that
 * holds the block's whole size (header included, a multiple of 8) and bit 0 set while it is in
 * use; the blocks tile the area without gaps. Free neighbours are merged when a block is freed
 * and while a search walks past them, so a freed block is found again by the next request that
 * fits it. Portable: builds natively for the host tests. */
#include "kernel.h"

#define HDR 8u
#define USED 1u

struct heap {
    unsigned char *lo, *hi; /* hi exclusive; lo == hi: no heap */
};

static struct heap s_user, s_kernel;

/* Blocks start 8-aligned (heap_init rounds the area, sizes are multiples of 8). */
static uint32_t *hdr(unsigned char *b) { return (uint32_t *)(void *)b; }

static void heap_init(struct heap *h, void *addr, size_t size) {
    uintptr_t a = ((uintptr_t)addr + 7u) & ~(uintptr_t)7u;
    uintptr_t e = ((uintptr_t)addr + size) & ~(uintptr_t)7u;
    if (addr == 0 || e <= a + HDR) {
        h->lo = h->hi = 0;
        return;
    }
    h->lo = (unsigned char *)a;
    h->hi = (unsigned char *)e;
    *hdr(h->lo) = (uint32_t)(e - a);
}

/* Joins the free blocks that follow the free block b. */
static void merge_after(struct heap *h, unsigned char *b) {
    for (;;) {
        unsigned char *n = b + (*hdr(b) & ~USED);
        if (n >= h->hi || (*hdr(n) & USED)) return;
        *hdr(b) += *hdr(n);
    }
}

static void *heap_alloc(struct heap *h, size_t size) {
    uint32_t need;
    if (h->lo == h->hi || size > 0x7FFFFFF0u) return 0;
    need = (uint32_t)((size + 7u) & ~7u) + HDR;
    for (unsigned char *b = h->lo; b < h->hi; b += *hdr(b) & ~USED) {
        uint32_t have;
        if (*hdr(b) & USED) continue;
        merge_after(h, b);
        have = *hdr(b);
        if (have < need) continue;
        if (have - need >= 2 * HDR) {
            *hdr(b + need) = have - need;
            have = need;
        }
        *hdr(b) = have | USED;
        return b + HDR;
    }
    return 0;
}

static int heap_owns(const struct heap *h, void *p) {
    unsigned char *b;
    if (p == 0) return 0;
    b = (unsigned char *)p - HDR;
    return b >= h->lo && b < h->hi && (*hdr(b) & USED);
}

static void heap_free(struct heap *h, void *p) {
    unsigned char *b;
    if (!heap_owns(h, p)) return;
    b = (unsigned char *)p - HDR;
    *hdr(b) &= ~USED;
    merge_after(h, b);
}

void k_init_heap(void *addr, size_t size) { heap_init(&s_user, addr, size); }
void *k_malloc(size_t size) { return heap_alloc(&s_user, size); }
void k_free(void *p) { heap_free(&s_user, p); }

void *k_calloc(size_t n, size_t size) {
    void *p;
    if (size && n > 0x7FFFFFF0u / size) return 0;
    p = k_malloc(n * size);
    if (p) k_memset(p, 0, n * size);
    return p;
}

/* A new block, the old contents copied up to the smaller size, the old block freed; a null
 * pointer allocates, a zero size frees. */
void *k_realloc(void *p, size_t size) {
    void *q;
    size_t old;
    if (p == 0) return k_malloc(size);
    if (size == 0) {
        k_free(p);
        return 0;
    }
    if (!heap_owns(&s_user, p)) return 0;
    old = (*hdr((unsigned char *)p - HDR) & ~USED) - HDR;
    q = k_malloc(size);
    if (q == 0) return 0;
    k_memcpy(q, p, old < size ? old : size);
    k_free(p);
    return q;
}

void k_kernel_memory_reset(void) {
#if defined(__mips__)
    heap_init(&s_kernel, (void *)KSEG0(K_KERNEL_MEMORY), K_KERNEL_MEMORY_END - K_KERNEL_MEMORY);
#endif
}

void *k_alloc_kernel_memory(size_t size) { return heap_alloc(&s_kernel, size); }
void k_free_kernel_memory(void *p) { heap_free(&s_kernel, p); }
