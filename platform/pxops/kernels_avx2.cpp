// SPDX-License-Identifier: BSD-2-Clause
// AVX2 kernels. Built with -mavx2 and chosen only when the processor (and
// the operating system) report AVX2. Rows of 32 bytes or more go 32 bytes a
// step, the rest of a row through the SSE2 pieces. Narrower rectangles gain
// nothing from 32-byte registers (gathering two rows into one costs what it
// saves), so they are handed to the SSE2 kernels whole; table lookup is the
// exception, as the shuffles dominate its cost.
#if defined(PXO_HAVE_AVX2)

#include <immintrin.h>

#include "kernels.h"
#include "x86_sse2.h"

#if !defined(PXO_HAVE_SSE2)
#error "the AVX2 kernels lean on the SSE2 ones"
#endif

namespace {

constexpr int32_t kWide = 32;
constexpr int32_t kHalf = 16;

inline __m256i load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

inline void store32(uint8_t *p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

// 16 bytes of row a in the low half, 16 bytes of row b in the high half.
inline __m256i load_pair(const uint8_t *a, const uint8_t *b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(pxo_load16(a)), pxo_load16(b), 1);
}

inline void store_pair(uint8_t *a, uint8_t *b, __m256i v) {
    pxo_store16(a, _mm256_castsi256_si128(v));
    pxo_store16(b, _mm256_extracti128_si256(v, 1));
}

inline __m128i fold(__m256i v) {
    return _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// The kernels for rows of kWide bytes or more; narrower ones go to SSE2
// (see the table at the end).
#define PXO_WIDE __attribute__((noinline))

PXO_WIDE uint32_t sum_u8_wide(const uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i wide = zero;
    __m128i narrow = _mm_setzero_si128();
    uint32_t rest = 0;
    for (int32_t y = 0; y < h; y++) {
        const uint8_t *row = row_at(p, stride, y);
        int32_t x = 0;
        for (; w - x >= kWide; x += kWide)
            wide = _mm256_add_epi64(wide, _mm256_sad_epu8(load32(row + x), zero));
        rest += pxo_sum_piece_sse2(row + x, w - x, &narrow);
    }
    return static_cast<uint32_t>(pxo_hsum64(_mm_add_epi64(fold(wide), narrow))) + rest;
}

// 256-bit running sums beside the SSE2 ones; both sets of 32-bit lanes are
// moved to 64 bits together.
struct SqAcc {
    __m256i sum, sq32, sq64;
    pxo_sq_acc_sse2 narrow;
};

inline void flush(SqAcc *a) {
    const __m256i zero = _mm256_setzero_si256();
    a->sq64 = _mm256_add_epi64(a->sq64, _mm256_unpacklo_epi32(a->sq32, zero));
    a->sq64 = _mm256_add_epi64(a->sq64, _mm256_unpackhi_epi32(a->sq32, zero));
    a->sq32 = zero;
    pxo_sq_flush_sse2(&a->narrow);
}

// Bytes [0, n) of a row, n <= PXO_SQ_SPAN.
inline void sq_span(SqAcc *a, const uint8_t *row, int32_t n) {
    const __m256i zero = _mm256_setzero_si256();
    int32_t x = 0;
    for (; n - x >= kWide; x += kWide) {
        const __m256i v = load32(row + x);
        const __m256i lo = _mm256_unpacklo_epi8(v, zero), hi = _mm256_unpackhi_epi8(v, zero);
        a->sum = _mm256_add_epi64(a->sum, _mm256_sad_epu8(v, zero));
        a->sq32 = _mm256_add_epi32(a->sq32, _mm256_madd_epi16(lo, lo));
        a->sq32 = _mm256_add_epi32(a->sq32, _mm256_madd_epi16(hi, hi));
    }
    pxo_sq_piece_sse2(row + x, n - x, &a->narrow);
}

PXO_WIDE void sum_sq_u8_wide(const uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h,
                             uint64_t out[2]) {
    SqAcc a;
    a.sum = a.sq32 = a.sq64 = _mm256_setzero_si256();
    pxo_sq_init_sse2(&a.narrow);
    pxo_sq_walk(
        p, stride, w, h, [&](const uint8_t *row, int32_t n) { sq_span(&a, row, n); },
        [&] { flush(&a); });
    flush(&a);
    uint64_t narrow[2];
    pxo_sq_finish_sse2(&a.narrow, narrow);
    out[0] = pxo_hsum64(fold(a.sum)) + narrow[0];
    out[1] = pxo_hsum64(fold(a.sq64)) + narrow[1];
}

PXO_WIDE void copy_rows_wide(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                             ptrdiff_t src_stride, int32_t n, int32_t h) {
    for (int32_t y = 0; y < h; y++) {
        uint8_t *d = row_at(dst, dst_stride, y);
        const uint8_t *s = row_at(src, src_stride, y);
        int32_t x = 0;
        for (; n - x >= kWide; x += kWide) store32(d + x, load32(s + x));
        if (x < n) store32(d + n - kWide, load32(s + n - kWide)); // overlaps, same bytes
    }
}

inline __m256i half_diff(__m256i d, __m256i s) {
    return _mm256_avg_epu8(d, _mm256_xor_si256(s, _mm256_set1_epi8(-1)));
}

PXO_WIDE void sub_half_u8_wide(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src,
                               ptrdiff_t src_stride, int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; y++) {
        uint8_t *d = row_at(dst, dst_stride, y);
        const uint8_t *s = row_at(src, src_stride, y);
        int32_t x = 0;
        for (; w - x >= kWide; x += kWide) store32(d + x, half_diff(load32(d + x), load32(s + x)));
        pxo_sub_half_piece_sse2(d + x, s + x, w - x);
    }
}

// Table lookup with byte shuffles, which look up 16 entries at a time: the
// table as 16 rows of 16 bytes, each row in both halves of a register.
// Pass k takes x = v - 16k with signed saturation (from v ^ 0x80 and the
// constant 16k - 128) and shuffles row k of a transformed table U by x;
// the results of all passes are combined by exclusive or. The shuffle
// gives 0 where x has bit 7 set, that is where v < 16k, so a byte with
// v >> 4 == h collects from passes 0..h: U_k[v & 15] from the passes with
// h - k < 8, and U_k[15] from those further back, where v - 16k saturated
// at 127. With P_k = U_0 ^ ... ^ U_k that is
//   P_h[l] ^ P_{h-8}[l] ^ P_{h-8}[15]   (terms with negative index are 0),
// which must equal lut[16h + l]; so P_h = T_h ^ P_{h-8} ^ (P_{h-8}[15] in
// every byte), and U_k = P_k ^ P_{k-1}. Three operations a pass.
constexpr int kLutRows = 16;
constexpr int kLutReach = 8; // passes before v - 16k saturates

struct LutRows {
    __m256i u[kLutRows];
};

inline void lut_rows(LutRows *t, const uint8_t lut[256]) {
    const __m256i last = _mm256_set1_epi8(15);
    __m256i p[kLutRows];
    for (int k = 0; k < kLutRows; k++) {
        p[k] = _mm256_broadcastsi128_si256(pxo_load16(lut + 16 * k));
        if (k >= kLutReach) {
            const __m256i back = p[k - kLutReach];
            p[k] = _mm256_xor_si256(p[k], _mm256_xor_si256(back, _mm256_shuffle_epi8(back, last)));
        }
        t->u[k] = k == 0 ? p[0] : _mm256_xor_si256(p[k], p[k - 1]);
    }
}

// n registers through the passes together. Each row of U is loaded once for
// all of them, and the pass constant is kept up to date by one add; the pass
// loop is left rolled, since unrolled the 16 constants and rows outgrow the
// registers and are spilled and reloaded every pass.
template <int n>
inline void lookup(const LutRows *t, __m256i v[n]) {
    __m256i s[n], r[n];
    for (int i = 0; i < n; i++) {
        s[i] = _mm256_xor_si256(v[i], _mm256_set1_epi8(-128));
        r[i] = _mm256_setzero_si256();
    }
    const __m256i step = _mm256_set1_epi8(16);
    __m256i c = _mm256_set1_epi8(-128);
#pragma GCC unroll 1
    for (int k = 0; k < kLutRows; k++) {
        const __m256i u = t->u[k];
        for (int i = 0; i < n; i++)
            r[i] = _mm256_xor_si256(r[i], _mm256_shuffle_epi8(u, _mm256_subs_epi8(s[i], c)));
        c = _mm256_add_epi8(c, step);
    }
    for (int i = 0; i < n; i++) v[i] = r[i];
}

constexpr int kLutBatch = 4; // registers looked up together

// Rows of 16 to 31 bytes: 16 bytes of two rows a register, the rest plainly.
// Returns the rows done, a multiple of 2 * n.
template <int n>
int32_t lut_row_pairs(uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h, const LutRows *t,
                      const uint8_t lut[256]) {
    int32_t y = 0;
    for (; h - y >= 2 * n; y += 2 * n) {
        __m256i v[n];
        for (int i = 0; i < n; i++)
            v[i] = load_pair(row_at(p, stride, y + 2 * i), row_at(p, stride, y + 2 * i + 1));
        lookup<n>(t, v);
        for (int i = 0; i < n; i++) {
            uint8_t *a = row_at(p, stride, y + 2 * i), *b = row_at(p, stride, y + 2 * i + 1);
            store_pair(a, b, v[i]);
            for (int32_t x = kHalf; x < w; x++) {
                a[x] = lut[a[x]];
                b[x] = lut[b[x]];
            }
        }
    }
    return y;
}

void lut_u8_avx2(uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h, const uint8_t lut[256]) {
    if (w < kHalf) { // too narrow to pay for the 16 shuffles
        pxo_lut_u8_unrolled(p, stride, w, h, lut);
        return;
    }
    LutRows rows;
    lut_rows(&rows, lut);
    int32_t y = 0;
    if (w < kWide) {
        y = lut_row_pairs<kLutBatch>(p, stride, w, h, &rows, lut);
        y += lut_row_pairs<1>(row_at(p, stride, y), stride, w, h - y, &rows, lut);
    }
    for (; y < h; y++) {
        uint8_t *row = row_at(p, stride, y);
        int32_t x = 0;
        for (; w - x >= kLutBatch * kWide; x += kLutBatch * kWide) {
            __m256i v[kLutBatch];
            for (int i = 0; i < kLutBatch; i++) v[i] = load32(row + x + i * kWide);
            lookup<kLutBatch>(&rows, v);
            for (int i = 0; i < kLutBatch; i++) store32(row + x + i * kWide, v[i]);
        }
        for (; w - x >= kHalf; x += kHalf) {
            // 16 or 32 bytes; a last 16 go in the low half of a register.
            __m256i v[1] = {w - x >= kWide ? load32(row + x)
                                           : _mm256_castsi128_si256(pxo_load16(row + x))};
            lookup<1>(&rows, v);
            if (w - x >= kWide) {
                store32(row + x, v[0]);
                x += kHalf;
            } else {
                pxo_store16(row + x, _mm256_castsi256_si128(v[0]));
            }
        }
        for (; x < w; x++) row[x] = lut[row[x]];
    }
}

// The width test alone, so that a narrow rectangle costs a compare and a
// jump here rather than the set-up of the wide loops.
uint32_t sum_u8_avx2(const uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h) {
    return w < kWide ? pxo_sum_u8_sse2(p, stride, w, h) : sum_u8_wide(p, stride, w, h);
}

void sum_sq_u8_avx2(const uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h, uint64_t out[2]) {
    if (w < kWide)
        pxo_sum_sq_u8_sse2(p, stride, w, h, out);
    else
        sum_sq_u8_wide(p, stride, w, h, out);
}

void copy_rows_avx2(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride,
                    int32_t n, int32_t h) {
    if (n < kWide)
        pxo_copy_rows_sse2(dst, dst_stride, src, src_stride, n, h);
    else
        copy_rows_wide(dst, dst_stride, src, src_stride, n, h);
}

void sub_half_u8_avx2(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride,
                      int32_t w, int32_t h) {
    if (w < kWide)
        pxo_sub_half_u8_sse2(dst, dst_stride, src, src_stride, w, h);
    else
        sub_half_u8_wide(dst, dst_stride, src, src_stride, w, h);
}

} // namespace

extern "C" const pxo_kernels pxo_kernels_avx2 = {
    "avx2", sum_u8_avx2, sum_sq_u8_avx2, copy_rows_avx2, sub_half_u8_avx2, lut_u8_avx2,
};

#endif
