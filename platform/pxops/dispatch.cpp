// SPDX-License-Identifier: BSD-2-Clause
// Choice of kernel table: which versions this build and processor offer,
// the pick made at first use (PXOPS_IMPL or the fastest), and switching.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "active.h"
#include "pxops.h"

namespace {

constexpr int32_t kMaxOffers = 4;

struct Offers {
    const pxo_kernels *table[kMaxOffers];
    int32_t count;
};

Offers detect() {
    Offers o{};
    o.table[o.count++] = &pxo_kernels_c;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
#endif
#if defined(PXO_HAVE_SSE2)
    if (__builtin_cpu_supports("sse2")) o.table[o.count++] = &pxo_kernels_sse2;
#endif
#if defined(PXO_HAVE_AVX2)
    if (__builtin_cpu_supports("avx2")) o.table[o.count++] = &pxo_kernels_avx2;
#endif
#if defined(__ARM_NEON)
    o.table[o.count++] = &pxo_kernels_neon; // the whole build assumes NEON
#endif
    return o;
}

// Thread-safe once: the processor is asked a single time.
const Offers &offers() {
    static const Offers o = detect();
    return o;
}

const pxo_kernels *find(const char *name) {
    if (!name) return nullptr;
    const Offers &o = offers();
    for (int32_t i = 0; i < o.count; i++)
        if (std::strcmp(o.table[i]->name, name) == 0) return o.table[i];
    return nullptr;
}

const pxo_kernels *initial_choice() {
    const pxo_kernels *k = find(std::getenv("PXOPS_IMPL"));
    if (k) return k;
    const Offers &o = offers();
    return o.table[o.count - 1];
}

extern const pxo_kernels kStandIn;

// The choice, made once; installed unless pxo_set_impl got there first.
const pxo_kernels *chosen() {
    static const pxo_kernels *const first = initial_choice();
    const pxo_kernels *expected = &kStandIn;
    pxo_active_table.compare_exchange_strong(expected, first, std::memory_order_relaxed);
    return pxo_active();
}

uint32_t first_sum_u8(const uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h) {
    return chosen()->sum_u8(p, stride, w, h);
}

void first_sum_sq_u8(const uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h, uint64_t out[2]) {
    chosen()->sum_sq_u8(p, stride, w, h, out);
}

void first_copy_rows(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride,
                     int32_t n, int32_t h) {
    chosen()->copy_rows(dst, dst_stride, src, src_stride, n, h);
}

void first_sub_half_u8(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride,
                       int32_t w, int32_t h) {
    chosen()->sub_half_u8(dst, dst_stride, src, src_stride, w, h);
}

void first_lut_u8(uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h, const uint8_t lut[256]) {
    chosen()->lut_u8(p, stride, w, h, lut);
}

// In use until the first call; its kernels choose and then forward.
const pxo_kernels kStandIn = {
    "", first_sum_u8, first_sum_sq_u8, first_copy_rows, first_sub_half_u8, first_lut_u8,
};

} // namespace

std::atomic<const pxo_kernels *> pxo_active_table{&kStandIn};

extern "C" const char *pxo_impl_name(int32_t index) {
    const Offers &o = offers();
    return index >= 0 && index < o.count ? o.table[index]->name : nullptr;
}

extern "C" int32_t pxo_set_impl(const char *name) {
    const pxo_kernels *k = find(name);
    if (!k) return PXO_EINVAL;
    pxo_active_table.store(k, std::memory_order_relaxed);
    return PXO_OK;
}

extern "C" const char *pxo_get_impl(void) {
    return chosen()->name;
}
