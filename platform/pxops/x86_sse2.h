/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * SSE2 row pieces shared by the SSE2 and AVX2 kernels. Each file that
 * includes this gets its own copies (static), compiled with its own
 * instruction flags. A piece covers the bytes [0, n) of one row with 16-,
 * 8- and 4-byte vector steps and a scalar remainder of up to 3 bytes, and
 * never touches a byte outside them.
 */
#ifndef VUZUDOVU_PXOPS_X86_SSE2_H
#define VUZUDOVU_PXOPS_X86_SSE2_H

#include <emmintrin.h>
#include <stddef.h>
#include <stdint.h>

#define PXO_INLINE static inline __attribute__((always_inline))

PXO_INLINE __m128i pxo_load4(const uint8_t *p) {
    int32_t v;
    __builtin_memcpy(&v, p, sizeof v);
    return _mm_cvtsi32_si128(v);
}

PXO_INLINE void pxo_store4(uint8_t *p, __m128i v) {
    const int32_t x = _mm_cvtsi128_si32(v);
    __builtin_memcpy(p, &x, sizeof x);
}

PXO_INLINE __m128i pxo_load8(const uint8_t *p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

PXO_INLINE void pxo_store8(uint8_t *p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}

PXO_INLINE __m128i pxo_load16(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

PXO_INLINE void pxo_store16(uint8_t *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

PXO_INLINE uint64_t pxo_low64(__m128i v) {
    uint64_t x;
    _mm_storel_epi64(reinterpret_cast<__m128i *>(&x), v);
    return x;
}

/* Four rows of 4 bytes, or two rows of 8 bytes, as one register. Packed
 * rows (stride equal to the width, as in a block buffer) are one 16-byte
 * access: a later 16-byte load of them is then served by a single store,
 * where after narrower stores the processor would stall. */
PXO_INLINE __m128i pxo_load_rows4(const uint8_t *r, ptrdiff_t stride) {
    if (stride == 4) return pxo_load16(r);
    const __m128i a = _mm_unpacklo_epi32(pxo_load4(r), pxo_load4(r + stride));
    const __m128i b = _mm_unpacklo_epi32(pxo_load4(r + 2 * stride), pxo_load4(r + 3 * stride));
    return _mm_unpacklo_epi64(a, b);
}

PXO_INLINE void pxo_store_rows4(uint8_t *r, ptrdiff_t stride, __m128i v) {
    if (stride == 4) {
        pxo_store16(r, v);
        return;
    }
    pxo_store4(r, v);
    pxo_store4(r + stride, _mm_srli_si128(v, 4));
    pxo_store4(r + 2 * stride, _mm_srli_si128(v, 8));
    pxo_store4(r + 3 * stride, _mm_srli_si128(v, 12));
}

PXO_INLINE __m128i pxo_load_rows8(const uint8_t *r, ptrdiff_t stride) {
    if (stride == 8) return pxo_load16(r);
    return _mm_unpacklo_epi64(pxo_load8(r), pxo_load8(r + stride));
}

PXO_INLINE void pxo_store_rows8(uint8_t *r, ptrdiff_t stride, __m128i v) {
    if (stride == 8) {
        pxo_store16(r, v);
        return;
    }
    pxo_store8(r, v);
    pxo_store8(r + stride, _mm_unpackhi_epi64(v, v));
}

/* Sum of the two 64-bit lanes. */
PXO_INLINE uint64_t pxo_hsum64(__m128i v) {
    return pxo_low64(_mm_add_epi64(v, _mm_unpackhi_epi64(v, v)));
}

/* Sum of the four 32-bit lanes, modulo 2^32. */
PXO_INLINE uint32_t pxo_hsum32(__m128i v) {
    v = _mm_add_epi32(v, _mm_unpackhi_epi64(v, v));
    v = _mm_add_epi32(v, _mm_srli_si128(v, 4));
    return (uint32_t)_mm_cvtsi128_si32(v);
}

/* Sum of bytes [0, n): the vector part into the 64-bit lanes of *acc, the
 * scalar remainder returned. */
PXO_INLINE uint32_t pxo_sum_piece_sse2(const uint8_t *row, int32_t n, __m128i *acc) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = *acc;
    int32_t x = 0;
    for (; n - x >= 16; x += 16) a = _mm_add_epi64(a, _mm_sad_epu8(pxo_load16(row + x), zero));
    if (n - x >= 8) {
        a = _mm_add_epi64(a, _mm_sad_epu8(pxo_load8(row + x), zero));
        x += 8;
    }
    if (n - x >= 4) {
        a = _mm_add_epi64(a, _mm_sad_epu8(pxo_load4(row + x), zero));
        x += 4;
    }
    uint32_t rest = 0;
    for (; x < n; x++) rest += row[x];
    *acc = a;
    return rest;
}

/* Running sums for sum of squares. sq32 holds four 32-bit lane sums of
 * squares that are moved into the two 64-bit lanes of sq64 in time. */
typedef struct pxo_sq_acc_sse2 {
    __m128i sum; /* two 64-bit lanes */
    __m128i sq32;
    __m128i sq64; /* two 64-bit lanes */
    uint64_t rest_sum, rest_sq;
} pxo_sq_acc_sse2;

PXO_INLINE void pxo_sq_init_sse2(pxo_sq_acc_sse2 *a) {
    a->sum = a->sq32 = a->sq64 = _mm_setzero_si128();
    a->rest_sum = a->rest_sq = 0;
}

PXO_INLINE void pxo_sq_flush_sse2(pxo_sq_acc_sse2 *a) {
    const __m128i zero = _mm_setzero_si128();
    a->sq64 = _mm_add_epi64(a->sq64, _mm_unpacklo_epi32(a->sq32, zero));
    a->sq64 = _mm_add_epi64(a->sq64, _mm_unpackhi_epi32(a->sq32, zero));
    a->sq32 = zero;
}

/* Squares of the 16-bit lanes of w, summed in pairs into 32-bit lanes. */
PXO_INLINE __m128i pxo_sq_words(__m128i acc, __m128i w) {
    return _mm_add_epi32(acc, _mm_madd_epi16(w, w));
}

/* The vector steps over bytes [0, n) of a row: sums into the 64-bit lanes
 * of *sum, squares into the 32-bit lanes of *sq. Returns the bytes taken,
 * n rounded down to a multiple of 4; the caller keeps each 32-bit lane
 * within budget. */
PXO_INLINE int32_t pxo_sq_vec_sse2(const uint8_t *row, int32_t n, __m128i *sum, __m128i *sq) {
    const __m128i zero = _mm_setzero_si128();
    __m128i s = *sum, q = *sq;
    int32_t x = 0;
    for (; n - x >= 16; x += 16) {
        const __m128i v = pxo_load16(row + x);
        s = _mm_add_epi64(s, _mm_sad_epu8(v, zero));
        q = pxo_sq_words(q, _mm_unpacklo_epi8(v, zero));
        q = pxo_sq_words(q, _mm_unpackhi_epi8(v, zero));
    }
    if (n - x >= 8) {
        const __m128i v = pxo_load8(row + x);
        s = _mm_add_epi64(s, _mm_sad_epu8(v, zero));
        q = pxo_sq_words(q, _mm_unpacklo_epi8(v, zero));
        x += 8;
    }
    if (n - x >= 4) {
        const __m128i v = pxo_load4(row + x);
        s = _mm_add_epi64(s, _mm_sad_epu8(v, zero));
        q = pxo_sq_words(q, _mm_unpacklo_epi8(v, zero));
        x += 4;
    }
    *sum = s;
    *sq = q;
    return x;
}

/* Bytes [0, n) of a row; the caller keeps each 32-bit lane within budget. */
PXO_INLINE void pxo_sq_piece_sse2(const uint8_t *row, int32_t n, pxo_sq_acc_sse2 *a) {
    for (int32_t x = pxo_sq_vec_sse2(row, n, &a->sum, &a->sq32); x < n; x++) {
        const uint32_t v = row[x];
        a->rest_sum += v;
        a->rest_sq += v * v;
    }
}

PXO_INLINE void pxo_sq_finish_sse2(pxo_sq_acc_sse2 *a, uint64_t out[2]) {
    pxo_sq_flush_sse2(a);
    out[0] = pxo_hsum64(a->sum) + a->rest_sum;
    out[1] = pxo_hsum64(a->sq64) + a->rest_sq;
}

/* 128 + floor((d - s) / 2) = (d + (255 - s) + 1) >> 1: a rounding average
 * of d and the complement of s. */
PXO_INLINE __m128i pxo_half_diff_sse2(__m128i d, __m128i s) {
    return _mm_avg_epu8(d, _mm_xor_si128(s, _mm_set1_epi8(-1)));
}

PXO_INLINE void pxo_sub_half_piece_sse2(uint8_t *d, const uint8_t *s, int32_t n) {
    int32_t x = 0;
    for (; n - x >= 16; x += 16)
        pxo_store16(d + x, pxo_half_diff_sse2(pxo_load16(d + x), pxo_load16(s + x)));
    if (n - x >= 8) {
        pxo_store8(d + x, pxo_half_diff_sse2(pxo_load8(d + x), pxo_load8(s + x)));
        x += 8;
    }
    if (n - x >= 4) {
        pxo_store4(d + x, pxo_half_diff_sse2(pxo_load4(d + x), pxo_load4(s + x)));
        x += 4;
    }
    for (; x < n; x++) d[x] = (uint8_t)((d[x] + 256u - s[x]) >> 1);
}

/* Copies bytes [0, n). Pieces may overlap one another, which is harmless
 * for a copy, so that no scalar remainder is left above 3 bytes. */
PXO_INLINE void pxo_copy_piece_sse2(uint8_t *d, const uint8_t *s, int32_t n) {
    if (n >= 16) {
        int32_t x = 0;
        for (; n - x >= 16; x += 16) pxo_store16(d + x, pxo_load16(s + x));
        if (x < n) pxo_store16(d + n - 16, pxo_load16(s + n - 16));
    } else if (n >= 8) {
        pxo_store8(d, pxo_load8(s));
        pxo_store8(d + n - 8, pxo_load8(s + n - 8));
    } else if (n >= 4) {
        pxo_store4(d, pxo_load4(s));
        pxo_store4(d + n - 4, pxo_load4(s + n - 4));
    } else {
        for (int32_t x = 0; x < n; x++) d[x] = s[x];
    }
}

#endif
