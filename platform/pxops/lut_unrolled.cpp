// SPDX-License-Identifier: BSD-2-Clause
// Table lookup a 32-bit word at a time: one load and one store for four
// bytes, the four lookups in between taken from the word by shifts. Where
// every byte is loaded and stored alone the loads and stores, not the
// lookups, set the pace. Narrow rows take the plain loop, which is quicker
// there.
#include <string.h>

#include "kernels.h"

namespace {

constexpr int32_t kWord = 4;

inline uint32_t lookup_word(uint32_t v, const uint8_t lut[256]) {
    return uint32_t{lut[v & 0xFF]} | uint32_t{lut[(v >> 8) & 0xFF]} << 8 |
           uint32_t{lut[(v >> 16) & 0xFF]} << 16 | uint32_t{lut[v >> 24]} << 24;
}

} // namespace

extern "C" void pxo_lut_u8_unrolled(uint8_t *p, ptrdiff_t stride, int32_t w, int32_t h,
                                    const uint8_t lut[256]) {
    if (w < 2 * kWord) { // too narrow for the word loop to pay
        pxo_kernels_c.lut_u8(p, stride, w, h, lut);
        return;
    }
    for (int32_t y = 0; y < h; y++) {
        uint8_t *row = p + static_cast<ptrdiff_t>(y) * stride;
        int32_t x = 0;
        // Two words a step: both are loaded before either is stored, so their
        // lookups overlap (a store into the image might change the table, as
        // far as the compiler knows).
        for (; w - x >= 2 * kWord; x += 2 * kWord) {
            uint32_t a, b;
            memcpy(&a, row + x, kWord);
            memcpy(&b, row + x + kWord, kWord);
            a = lookup_word(a, lut);
            b = lookup_word(b, lut);
            memcpy(row + x, &a, kWord);
            memcpy(row + x + kWord, &b, kWord);
        }
        for (; x < w; x++) row[x] = lut[row[x]];
    }
}
