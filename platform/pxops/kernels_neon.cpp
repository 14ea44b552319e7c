// SPDX-License-Identifier: BSD-2-Clause
// NEON kernels, for builds whose flags enable NEON (__ARM_NEON, e.g.
// -mfpu=neon on 32-bit ARM); written with intrinsics that 32-bit ARM and
// AArch64 share. Rows go 16 bytes a step, then 8, then 4, then bytes.
#if defined(__ARM_NEON)

#include <arm_neon.h>

#include "kernels.h"

namespace {

// 4 bytes in the low half of a register, zeros above.
inline uint8x8_t load4(const uint8_t *p) {
    uint32_t v;
    __builtin_memcpy(&v, p, sizeof v);
    return vreinterpret_u8_u32(vset_lane_u32(v, vdup_n_u32(0), 0));
}

inline void store4(uint8_t *p, uint8x8_t v) {
    const uint32_t x = vget_lane_u32(vreinterpret_u32_u8(v), 0);
    __builtin_memcpy(p, &x, sizeof x);
}

// Pairwise sums of 8 bytes, widened, as four 32-bit lane additions.
inline uint32x4_t add_bytes8(uint32x4_t acc, uint8x8_t v) {
    return vpadalq_u16(acc, vcombine_u16(vpaddl_u8(v), vdup_n_u16(0)));
}

inline uint32_t hsum32(uint32x4_t v) {
    const uint64x2_t s = vpaddlq_u32(v);
    return static_cast<uint32_t>(vgetq_lane_u64(s, 0) + vgetq_lane_u64(s, 1));
}

inline uint64_t hsum64(uint64x2_t v) {
    return vgetq_lane_u64(v, 0) + vgetq_lane_u64(v, 1);
}

// The 32-bit lanes may wrap: only the low 32 bits of the total are wanted.
uint32_t sum_u8_neon(const uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h) {
    uint32x4_t acc = vdupq_n_u32(0);
    uint32_t rest = 0;
    for (int32_t y = 0; y < h; y++) {
        const uint8_t *row = row_at(p, stride, y);
        int32_t x = 0;
        for (; w - x >= 16; x += 16) acc = vpadalq_u16(acc, vpaddlq_u8(vld1q_u8(row + x)));
        if (w - x >= 8) {
            acc = add_bytes8(acc, vld1_u8(row + x));
            x += 8;
        }
        if (w - x >= 4) {
            acc = add_bytes8(acc, load4(row + x));
            x += 4;
        }
        for (; x < w; x++) rest += row[x];
    }
    return hsum32(acc) + rest;
}

// Sums and sums of squares in 32-bit lanes, moved to 64 bits in time.
struct SqAcc {
    uint32x4_t sum32, sq32;
    uint64x2_t sum64, sq64;
    uint64_t rest_sum, rest_sq;
};

inline void flush(SqAcc *a) {
    a->sum64 = vpadalq_u32(a->sum64, a->sum32);
    a->sq64 = vpadalq_u32(a->sq64, a->sq32);
    a->sum32 = a->sq32 = vdupq_n_u32(0);
}

inline void sq8(SqAcc *a, uint8x8_t v) {
    a->sum32 = add_bytes8(a->sum32, v);
    a->sq32 = vpadalq_u16(a->sq32, vmull_u8(v, v));
}

// Bytes [0, n) of a row; the caller keeps each 32-bit lane within budget.
inline void sq_span(SqAcc *a, const uint8_t *row, int32_t n) {
    int32_t x = 0;
    for (; n - x >= 16; x += 16) {
        const uint8x16_t v = vld1q_u8(row + x);
        const uint8x8_t lo = vget_low_u8(v), hi = vget_high_u8(v);
        a->sum32 = vpadalq_u16(a->sum32, vpaddlq_u8(v));
        a->sq32 = vpadalq_u16(a->sq32, vmull_u8(lo, lo));
        a->sq32 = vpadalq_u16(a->sq32, vmull_u8(hi, hi));
    }
    if (n - x >= 8) {
        sq8(a, vld1_u8(row + x));
        x += 8;
    }
    if (n - x >= 4) {
        sq8(a, load4(row + x));
        x += 4;
    }
    for (; x < n; x++) {
        const uint32_t v = row[x];
        a->rest_sum += v;
        a->rest_sq += v * v;
    }
}

void sum_sq_u8_neon(const uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h, uint64_t out[2]) {
    SqAcc a;
    a.sum32 = a.sq32 = vdupq_n_u32(0);
    a.sum64 = a.sq64 = vdupq_n_u64(0);
    a.rest_sum = a.rest_sq = 0;
    if (static_cast<int64_t>(w) * h <= PXO_SQ_LANE_BUDGET) {
        // So few bytes that not even the sum of all their squares reaches 2^32:
        // no moves to 64 bits, and the 32-bit lanes add up without overflow.
        for (int32_t y = 0; y < h; y++) sq_span(&a, row_at(p, stride, y), w);
        out[0] = hsum32(a.sum32) + a.rest_sum;
        out[1] = hsum32(a.sq32) + a.rest_sq;
        return;
    }
    pxo_sq_walk(
        p, stride, w, h, [&](const uint8_t *row, int32_t n) { sq_span(&a, row, n); },
        [&] { flush(&a); });
    flush(&a);
    out[0] = hsum64(a.sum64) + a.rest_sum;
    out[1] = hsum64(a.sq64) + a.rest_sq;
}

// Pieces may overlap one another, which is harmless for a copy.
void copy_rows_neon(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride,
                    int32_t n, int32_t h) {
    for (int32_t y = 0; y < h; y++) {
        uint8_t *d = row_at(dst, dst_stride, y);
        const uint8_t *s = row_at(src, src_stride, y);
        if (n >= 16) {
            int32_t x = 0;
            for (; n - x >= 16; x += 16) vst1q_u8(d + x, vld1q_u8(s + x));
            if (x < n) vst1q_u8(d + n - 16, vld1q_u8(s + n - 16));
        } else if (n >= 8) {
            vst1_u8(d, vld1_u8(s));
            vst1_u8(d + n - 8, vld1_u8(s + n - 8));
        } else if (n >= 4) {
            store4(d, load4(s));
            store4(d + n - 4, load4(s + n - 4));
        } else {
            for (int32_t x = 0; x < n; x++) d[x] = s[x];
        }
    }
}

// 128 + floor((d - s) / 2) = (d + (255 - s) + 1) >> 1: a rounding halving
// add of d and the complement of s.
void sub_half_u8_neon(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride,
                      int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; y++) {
        uint8_t *d = row_at(dst, dst_stride, y);
        const uint8_t *s = row_at(src, src_stride, y);
        int32_t x = 0;
        for (; w - x >= 16; x += 16)
            vst1q_u8(d + x, vrhaddq_u8(vld1q_u8(d + x), vmvnq_u8(vld1q_u8(s + x))));
        if (w - x >= 8) {
            vst1_u8(d + x, vrhadd_u8(vld1_u8(d + x), vmvn_u8(vld1_u8(s + x))));
            x += 8;
        }
        if (w - x >= 4) {
            store4(d + x, vrhadd_u8(load4(d + x), vmvn_u8(load4(s + x))));
            x += 4;
        }
        for (; x < w; x++) d[x] = static_cast<uint8_t>((d[x] + 256u - s[x]) >> 1);
    }
}

// The table as 8 blocks of 32 entries. The first lookup gives 0 for
// indices past its block; each later one takes index - 32k, which falls in
// 0..31 only for the bytes of block k, and leaves the others as they are.
constexpr int kLutBlocks = 8;
constexpr int kLutBlockSize = 32;

inline uint8x8x4_t lut_block(const uint8_t *t) {
    uint8x8x4_t b;
    b.val[0] = vld1_u8(t);
    b.val[1] = vld1_u8(t + 8);
    b.val[2] = vld1_u8(t + 16);
    b.val[3] = vld1_u8(t + 24);
    return b;
}

inline uint8x8_t lookup8(const uint8x8x4_t *blocks, uint8x8_t v) {
    const uint8x8_t step = vdup_n_u8(kLutBlockSize);
    uint8x8_t r = vtbl4_u8(blocks[0], v);
    for (int k = 1; k < kLutBlocks; k++) {
        v = vsub_u8(v, step);
        r = vtbx4_u8(r, blocks[k], v);
    }
    return r;
}

void lut_u8_neon(uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h, const uint8_t lut[256]) {
    if (w < 8) { // too narrow to pay for loading the table
        pxo_kernels_c.lut_u8(p, stride, w, h, lut);
        return;
    }
    uint8x8x4_t blocks[kLutBlocks];
    for (int k = 0; k < kLutBlocks; k++) blocks[k] = lut_block(lut + kLutBlockSize * k);
    for (int32_t y = 0; y < h; y++) {
        uint8_t *row = row_at(p, stride, y);
        int32_t x = 0;
        for (; w - x >= 8; x += 8) vst1_u8(row + x, lookup8(blocks, vld1_u8(row + x)));
        for (; x < w; x++) row[x] = lut[row[x]];
    }
}

} // namespace

extern "C" const pxo_kernels pxo_kernels_neon = {
    "neon", sum_u8_neon, sum_sq_u8_neon, copy_rows_neon, sub_half_u8_neon, lut_u8_neon,
};

#endif
