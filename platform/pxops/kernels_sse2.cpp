// SPDX-License-Identifier: BSD-2-Clause
// SSE2 kernels. Built with -msse2 (a no-op on x86-64, needed on i386) and
// chosen only when the processor reports SSE2. Rows of 4 and 8 bytes, the
// estimator's narrow blocks, are packed four or two to a register.
#if defined(PXO_HAVE_SSE2)

#include "kernels.h"
#include "x86_sse2.h"

namespace {

// The general loops, one row at a time, for widths without a packed loop
// and for the rows a packed loop leaves over. Out of line, so that the
// packed loops need no registers saved.
#define PXO_ROWS __attribute__((noinline))

PXO_ROWS uint32_t sum_rows(const uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h) {
    __m128i acc = _mm_setzero_si128();
    uint32_t rest = 0;
    for (int32_t y = 0; y < h; y++) rest += pxo_sum_piece_sse2(row_at(p, stride, y), w, &acc);
    return static_cast<uint32_t>(pxo_hsum64(acc)) + rest;
}

// Any number of bytes: the 32-bit lane sums of squares are moved to 64 bits
// before they can overflow.
PXO_ROWS void sum_sq_long(const uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h,
                          uint64_t out[2]) {
    pxo_sq_acc_sse2 a;
    pxo_sq_init_sse2(&a);
    pxo_sq_walk(
        p, stride, w, h, [&](const uint8_t *row, int32_t n) { pxo_sq_piece_sse2(row, n, &a); },
        [&] { pxo_sq_flush_sse2(&a); });
    pxo_sq_finish_sse2(&a, out);
}

PXO_ROWS void sub_half_rows(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                            ptrdiff_t src_stride, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; y++)
        pxo_sub_half_piece_sse2(row_at(dst, dst_stride, y), row_at(src, src_stride, y), w);
}

PXO_ROWS void copy_rows_any(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                            ptrdiff_t src_stride, int32_t n, int32_t h) {
    for (int32_t y = 0; y < h; y++)
        pxo_copy_piece_sse2(row_at(dst, dst_stride, y), row_at(src, src_stride, y), n);
}

} // namespace

extern "C" uint32_t pxo_sum_u8_sse2(const uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    int32_t y = 0;
    if (w == 4) {
        for (; h - y >= 4; y += 4)
            acc = _mm_add_epi64(acc,
                                _mm_sad_epu8(pxo_load_rows4(row_at(p, stride, y), stride), zero));
    } else if (w == 8) {
        for (; h - y >= 2; y += 2)
            acc = _mm_add_epi64(acc,
                                _mm_sad_epu8(pxo_load_rows8(row_at(p, stride, y), stride), zero));
    } else if (w == 16) {
        for (; y < h; y++)
            acc = _mm_add_epi64(acc, _mm_sad_epu8(pxo_load16(row_at(p, stride, y)), zero));
    }
    uint32_t sum = static_cast<uint32_t>(pxo_hsum64(acc));
    if (y < h) sum += sum_rows(row_at(p, stride, y), stride, w, h - y);
    return sum;
}

extern "C" void pxo_sum_sq_u8_sse2(const uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h,
                                   uint64_t out[2]) {
    if (static_cast<int64_t>(w) * h > PXO_SQ_LANE_BUDGET) {
        sum_sq_long(p, stride, w, h, out);
        return;
    }
    // So few bytes that not even the sum of all their squares reaches 2^32:
    // every sum fits 32 bits, and the four 32-bit lanes add up without overflow.
    __m128i sum = _mm_setzero_si128(), sq = sum;
    uint32_t rest_sum = 0, rest_sq = 0;
    for (int32_t y = 0; y < h; y++) {
        const uint8_t *row = row_at(p, stride, y);
        for (int32_t x = pxo_sq_vec_sse2(row, w, &sum, &sq); x < w; x++) {
            const uint32_t v = row[x];
            rest_sum += v;
            rest_sq += v * v;
        }
    }
    out[0] = pxo_hsum64(sum) + rest_sum;
    out[1] = pxo_hsum32(sq) + rest_sq;
}

extern "C" void pxo_copy_rows_sse2(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                                   ptrdiff_t src_stride, int32_t n, int32_t h) {
    int32_t y = 0;
    switch (n) {
    case 4:
        for (; h - y >= 4; y += 4)
            pxo_store_rows4(row_at(dst, dst_stride, y), dst_stride,
                            pxo_load_rows4(row_at(src, src_stride, y), src_stride));
        for (; y < h; y++)
            pxo_store4(row_at(dst, dst_stride, y), pxo_load4(row_at(src, src_stride, y)));
        break;
    case 8:
        for (; h - y >= 2; y += 2)
            pxo_store_rows8(row_at(dst, dst_stride, y), dst_stride,
                            pxo_load_rows8(row_at(src, src_stride, y), src_stride));
        for (; y < h; y++)
            pxo_store8(row_at(dst, dst_stride, y), pxo_load8(row_at(src, src_stride, y)));
        break;
    case 16:
        for (; y < h; y++)
            pxo_store16(row_at(dst, dst_stride, y), pxo_load16(row_at(src, src_stride, y)));
        break;
    default:
        copy_rows_any(dst, dst_stride, src, src_stride, n, h);
        break;
    }
}

extern "C" void pxo_sub_half_u8_sse2(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                                     ptrdiff_t src_stride, int32_t w, int32_t h) {
    int32_t y = 0;
    if (w == 4) {
        for (; h - y >= 4; y += 4) {
            uint8_t *d = row_at(dst, dst_stride, y);
            const __m128i v =
                pxo_half_diff_sse2(pxo_load_rows4(d, dst_stride),
                                   pxo_load_rows4(row_at(src, src_stride, y), src_stride));
            pxo_store_rows4(d, dst_stride, v);
        }
    } else if (w == 8) {
        for (; h - y >= 2; y += 2) {
            uint8_t *d = row_at(dst, dst_stride, y);
            const __m128i v =
                pxo_half_diff_sse2(pxo_load_rows8(d, dst_stride),
                                   pxo_load_rows8(row_at(src, src_stride, y), src_stride));
            pxo_store_rows8(d, dst_stride, v);
        }
    } else if (w == 16) {
        for (; y < h; y++) {
            uint8_t *d = row_at(dst, dst_stride, y);
            pxo_store16(d,
                        pxo_half_diff_sse2(pxo_load16(d), pxo_load16(row_at(src, src_stride, y))));
        }
    }
    if (y < h)
        sub_half_rows(row_at(dst, dst_stride, y), dst_stride, row_at(src, src_stride, y),
                      src_stride, w, h - y);
}

// SSE2 has no byte shuffle, so the lookup stays in general registers.
extern "C" const pxo_kernels pxo_kernels_sse2 = {
    "sse2",
    pxo_sum_u8_sse2,
    pxo_sum_sq_u8_sse2,
    pxo_copy_rows_sse2,
    pxo_sub_half_u8_sse2,
    pxo_lut_u8_unrolled,
};

#endif
