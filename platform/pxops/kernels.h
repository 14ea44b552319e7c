/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Kernels behind the libpxops entry points, one table per instruction set.
 *
 * The entry points check their arguments; a kernel is only called with a
 * non-empty rectangle (w >= 1, h >= 1) and valid pointers. Strides are
 * ptrdiff_t so that row addresses never need an int32_t product.
 *
 * This header is included by files built with vector instruction flags, so
 * it declares only plain types and functions, beside trivial row arithmetic
 * and a template kept in an unnamed namespace: a shared inline function
 * defined here could be emitted with AVX2 instructions and picked by the
 * linker for callers on any processor.
 */
#ifndef VUZUDOVU_PXOPS_KERNELS_H
#define VUZUDOVU_PXOPS_KERNELS_H

#include <stddef.h>
#include <stdint.h>

#define PXO_HIDDEN __attribute__((visibility("hidden")))

/* Vector sums of squares add squares into 32-bit lanes, each lane taking at
 * most one square per byte of the row pieces it has seen, and move the lanes
 * to 64 bits before they have seen more than this many bytes:
 * floor((2^32 - 1) / 255^2). */
#define PXO_SQ_LANE_BUDGET 66051
/* Longest piece of a row a vector sum of squares takes in one go. */
#define PXO_SQ_SPAN 16384

typedef struct pxo_kernels {
    const char *name;
    /* Low 32 bits of the sum of the w x h bytes. */
    uint32_t (*sum_u8)(const uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h);
    /* out[0] = sum, out[1] = sum of squares. */
    void (*sum_sq_u8)(const uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h, uint64_t out[2]);
    /* h rows of n whole bytes. */
    void (*copy_rows)(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride,
                      int32_t n, int32_t h);
    /* dst = 128 + floor((dst - src) / 2). */
    void (*sub_half_u8)(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                        ptrdiff_t src_stride, int32_t w, int32_t h);
    /* p = lut[p]. */
    void (*lut_u8)(uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h, const uint8_t lut[256]);
} pxo_kernels;

#ifdef __cplusplus
extern "C" {
#endif

/* The portable reference; always present. */
PXO_HIDDEN extern const pxo_kernels pxo_kernels_c;

/* Present when the build defines the matching PXO_HAVE_ macro; usable only
 * when the processor supports the instructions. */
PXO_HIDDEN extern const pxo_kernels pxo_kernels_sse2;
PXO_HIDDEN extern const pxo_kernels pxo_kernels_avx2;
PXO_HIDDEN extern const pxo_kernels pxo_kernels_neon;

/* The SSE2 kernels by name, so that the AVX2 ones can hand narrow
 * rectangles to them with a direct jump rather than through the table. */
PXO_HIDDEN uint32_t pxo_sum_u8_sse2(const uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h);
PXO_HIDDEN void pxo_sum_sq_u8_sse2(const uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h,
                                   uint64_t out[2]);
PXO_HIDDEN void pxo_copy_rows_sse2(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                                   ptrdiff_t src_stride, int32_t n, int32_t h);
PXO_HIDDEN void pxo_sub_half_u8_sse2(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                                     ptrdiff_t src_stride, int32_t w, int32_t h);

/* Table lookup in general-purpose registers, unrolled; for instruction sets
 * without a byte shuffle wide enough to pay for 256 entries. */
PXO_HIDDEN void pxo_lut_u8_unrolled(uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h,
                                    const uint8_t lut[256]);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* Row y of a rectangle with rows stride bytes apart. */
inline const uint8_t *row_at(const uint8_t *p, ptrdiff_t stride, int32_t y) {
    return p + static_cast<ptrdiff_t>(y) * stride;
}
inline uint8_t *row_at(uint8_t *p, ptrdiff_t stride, int32_t y) {
    return p + static_cast<ptrdiff_t>(y) * stride;
}

namespace { // each file's instances stay its own, built with its own flags

/* The walk of a vector sum of squares over any number of bytes: the rows in
 * pieces of at most PXO_SQ_SPAN bytes, each handed to piece(row, n), and
 * flush() called whenever the next piece would take the 32-bit lanes past
 * PXO_SQ_LANE_BUDGET bytes since the last flush. */
template <class Piece, class Flush>
inline void pxo_sq_walk(const uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h, Piece piece,
                        Flush flush) {
    int32_t seen = 0; // bytes the 32-bit lanes have covered since the last flush
    for (int32_t y = 0; y < h; y++) {
        const uint8_t *row = row_at(p, stride, y);
        for (int32_t x = 0, n; x < w; x += n) {
            n = w - x < PXO_SQ_SPAN ? w - x : PXO_SQ_SPAN;
            if (seen > PXO_SQ_LANE_BUDGET - n) {
                flush();
                seen = 0;
            }
            piece(row + x, n);
            seen += n;
        }
    }
}

} // namespace
#endif

#endif
