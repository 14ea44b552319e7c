// SPDX-License-Identifier: BSD-2-Clause
// Entry points of libpxops: argument checks, then the active kernels.
#include <cstdlib>
#include <cstring>

#include "active.h"
#include "pxops.h"

namespace {

constexpr int64_t kRowAlignMask = PXO_ROW_ALIGN - 1;
constexpr int32_t kKnownMallocFlags = PXO_MALLOC_ZERO;

inline bool empty(int32_t w, int32_t h) {
    return w <= 0 || h <= 0;
}

// Rows of a rectangle that is written must not share bytes; otherwise the
// result would depend on the order in which a version visits them.
inline bool rows_overlap(int32_t stride, int32_t w, int32_t h) {
    const int64_t s = stride;
    return h > 1 && (s < 0 ? -s : s) < w;
}

} // namespace

extern "C" int32_t pxo_align(int32_t n) {
    if (n < 1) return 0;
    const int64_t up = (static_cast<int64_t>(n) + kRowAlignMask) & ~kRowAlignMask;
    return up > INT32_MAX ? 0 : static_cast<int32_t>(up);
}

extern "C" void *pxo_malloc(size_t size, int32_t flags) {
    if (size == 0 || (flags & ~kKnownMallocFlags) != 0) return nullptr;
    // aligned_alloc wants a multiple of the alignment.
    const size_t slack = PXO_BUF_ALIGN - 1;
    if (size > SIZE_MAX - slack) return nullptr;
    const size_t rounded = (size + slack) & ~slack;
    void *ptr = std::aligned_alloc(PXO_BUF_ALIGN, rounded);
    if (ptr && (flags & PXO_MALLOC_ZERO)) std::memset(ptr, 0, size);
    return ptr;
}

extern "C" void pxo_free(void *ptr) {
    std::free(ptr);
}

extern "C" int32_t pxo_sum_u8(const uint8_t *p, int32_t stride, int32_t w, int32_t h) {
    if (empty(w, h)) return 0;
    if (!p) return PXO_EINVAL;
    const uint32_t sum = pxo_active()->sum_u8(p, stride, w, h);
    // Low 32 bits, read as two's complement without an out-of-range cast.
    return sum <= INT32_MAX ? static_cast<int32_t>(sum)
                            : static_cast<int32_t>(sum - 0x80000000u) + INT32_MIN;
}

extern "C" int32_t pxo_sum_sq_u8(const uint8_t *p, int32_t stride, int32_t w, int32_t h,
                                 uint64_t out[2]) {
    if (!out) return PXO_EINVAL;
    if (empty(w, h)) {
        out[0] = 0;
        out[1] = 0;
        return PXO_OK;
    }
    if (!p) return PXO_EINVAL;
    pxo_active()->sum_sq_u8(p, stride, w, h, out);
    return PXO_OK;
}

extern "C" int32_t pxo_sub_half_u8(uint8_t *dst, int32_t dst_stride, const uint8_t *src,
                                   int32_t src_stride, int32_t w, int32_t h) {
    if (empty(w, h)) return PXO_OK;
    if (!dst || !src || rows_overlap(dst_stride, w, h)) return PXO_EINVAL;
    pxo_active()->sub_half_u8(dst, dst_stride, src, src_stride, w, h);
    return PXO_OK;
}

extern "C" int32_t pxo_lut_u8(uint8_t *p, int32_t stride, int32_t w, int32_t h,
                              const uint8_t lut[256]) {
    if (empty(w, h)) return PXO_OK;
    if (!p || !lut || rows_overlap(stride, w, h)) return PXO_EINVAL;
    pxo_active()->lut_u8(p, stride, w, h, lut);
    return PXO_OK;
}
