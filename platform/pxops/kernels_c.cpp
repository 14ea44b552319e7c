// SPDX-License-Identifier: BSD-2-Clause
// Portable kernels: the reference every vector version must match bit for
// bit. Plain loops over rows; row addresses are formed from a ptrdiff_t
// product so that no pointer ever leaves the rectangle.
#include <cstring>

#include "kernels.h"

namespace {

uint32_t sum_u8_c(const uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h) {
    uint32_t sum = 0; // wraps modulo 2^32 on purpose: callers want the low bits
    for (int32_t y = 0; y < h; y++) {
        const uint8_t *row = row_at(p, stride, y);
        for (int32_t x = 0; x < w; x++) sum += row[x];
    }
    return sum;
}

void sum_sq_u8_c(const uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h, uint64_t out[2]) {
    uint64_t sum = 0;
    uint64_t sq = 0;
    for (int32_t y = 0; y < h; y++) {
        const uint8_t *row = row_at(p, stride, y);
        for (int32_t x = 0; x < w; x++) {
            const uint32_t v = row[x];
            sum += v;
            sq += v * v;
        }
    }
    out[0] = sum;
    out[1] = sq;
}

void copy_rows_c(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride,
                 int32_t n, int32_t h) {
    const size_t len = static_cast<size_t>(n);
    for (int32_t y = 0; y < h; y++)
        std::memcpy(row_at(dst, dst_stride, y), row_at(src, src_stride, y), len);
}

void sub_half_u8_c(uint8_t *dst, ptrdiff_t dst_stride, const uint8_t *src, ptrdiff_t src_stride,
                   int32_t w, int32_t h) {
    for (int32_t y = 0; y < h; y++) {
        uint8_t *d = row_at(dst, dst_stride, y);
        const uint8_t *s = row_at(src, src_stride, y);
        // 128 + floor((d - s) / 2) == (d - s + 256) >> 1, and d - s + 256 > 0.
        for (int32_t x = 0; x < w; x++) d[x] = static_cast<uint8_t>((d[x] + 256u - s[x]) >> 1);
    }
}

void lut_u8_c(uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h, const uint8_t lut[256]) {
    for (int32_t y = 0; y < h; y++) {
        uint8_t *row = row_at(p, stride, y);
        for (int32_t x = 0; x < w; x++) row[x] = lut[row[x]];
    }
}

} // namespace

extern "C" const pxo_kernels pxo_kernels_c = {
    "c", sum_u8_c, sum_sq_u8_c, copy_rows_c, sub_half_u8_c, lut_u8_c,
};
