// SPDX-License-Identifier: BSD-2-Clause
// pxo_copy_bits: bit runs with any offsets. Bits are numbered from the most
// significant bit of each byte. When source and destination start at the
// same bit within their bytes, whole bytes go through the copy_rows kernel
// and only the partial bytes at either end are merged here; otherwise each
// destination byte is assembled from two neighbouring source bytes.
//
// Only bytes holding bits of a run are ever read or written.
#include <cstring>

#include "active.h"
#include "pxops.h"

namespace {

constexpr unsigned kByteBits = 8;
constexpr unsigned kBitMask = kByteBits - 1;

// Mask of n bits (1..8) starting at bit o (o + n <= 8), MSB first.
inline unsigned bit_mask(unsigned o, unsigned n) {
    return ((1u << n) - 1u) << (kByteBits - o - n);
}

// Bits [pos, pos + n) of s, 1 <= n <= 8, right-aligned; reads only the one
// or two bytes holding them.
inline unsigned read_bits(const uint8_t *s, uint32_t pos, unsigned n) {
    const uint8_t *b = s + (pos >> 3);
    const unsigned o = pos & kBitMask;
    unsigned v = static_cast<unsigned>(b[0]) << kByteBits;
    if (o + n > kByteBits) v |= b[1];
    return (v >> (2 * kByteBits - o - n)) & ((1u << n) - 1u);
}

// Stores the n low bits of v into bits [o, o + n) of *d.
inline void write_bits(uint8_t *d, unsigned o, unsigned n, unsigned v) {
    const unsigned shift = kByteBits - o - n;
    const unsigned mask = bit_mask(o, n);
    *d = static_cast<uint8_t>((*d & ~mask) | ((v << shift) & mask));
}

// Takes the bits under mask from s into d.
inline void merge(uint8_t *d, const uint8_t *s, unsigned mask) {
    *d = static_cast<uint8_t>((*d & ~mask) | (*s & mask));
}

inline ptrdiff_t row_offset(int32_t stride, int32_t y) {
    return static_cast<ptrdiff_t>(y) * stride;
}

// Both runs start at bit o of their first byte.
void copy_in_phase(uint8_t *d, int32_t ds, const uint8_t *s, int32_t ss, unsigned o, uint32_t bits,
                   int32_t h) {
    uint32_t left = bits;
    if (o != 0) {
        const unsigned n = left < kByteBits - o ? left : kByteBits - o;
        const unsigned mask = bit_mask(o, n);
        for (int32_t y = 0; y < h; y++) merge(d + row_offset(ds, y), s + row_offset(ss, y), mask);
        left -= n;
        if (left == 0) return;
        d++;
        s++;
    }
    const uint32_t whole = left >> 3;
    if (whole != 0) pxo_active()->copy_rows(d, ds, s, ss, static_cast<int32_t>(whole), h);
    const unsigned tail = left & kBitMask;
    if (tail != 0) {
        const unsigned mask = bit_mask(0, tail);
        for (int32_t y = 0; y < h; y++)
            merge(d + row_offset(ds, y) + whole, s + row_offset(ss, y) + whole, mask);
    }
}

// One row whose runs start at different bits db != sb of their bytes.
void copy_row_shifted(uint8_t *d, unsigned db, const uint8_t *s, unsigned sb, uint32_t bits) {
    uint32_t pos = sb; // next source bit, counted from the top bit of s[0]
    uint32_t left = bits;
    if (db != 0) {
        const unsigned n = left < kByteBits - db ? left : kByteBits - db;
        write_bits(d, db, n, read_bits(s, pos, n));
        pos += n;
        left -= n;
        if (left == 0) return;
        d++;
    }
    // d is at a byte boundary now; every output byte spans two source bytes.
    const uint32_t whole = left >> 3;
    const uint8_t *q = s + (pos >> 3);
    const unsigned o = pos & kBitMask;
    if (o == 0) {
        std::memcpy(d, q, whole);
    } else {
        for (uint32_t i = 0; i < whole; i++)
            d[i] = static_cast<uint8_t>((q[i] << o) | (q[i + 1] >> (kByteBits - o)));
    }
    const unsigned tail = left & kBitMask;
    if (tail != 0) write_bits(d + whole, 0, tail, read_bits(s, pos + 8 * whole, tail));
}

// Runs that start or end inside a byte. Kept out of line so that the
// entry point stays small for whole bytes, the common case.
__attribute__((noinline)) void copy_partial(uint8_t *d, int32_t ds, unsigned db, const uint8_t *s,
                                            int32_t ss, unsigned sb, uint32_t bits, int32_t h) {
    if (db == sb) {
        copy_in_phase(d, ds, s, ss, db, bits, h);
    } else {
        for (int32_t y = 0; y < h; y++)
            copy_row_shifted(d + row_offset(ds, y), db, s + row_offset(ss, y), sb, bits);
    }
}

} // namespace

extern "C" int32_t pxo_copy_bits(uint8_t *dst, int32_t dst_stride, int32_t dst_bit,
                                 const uint8_t *src, int32_t src_stride, int32_t src_bit,
                                 int32_t bits, int32_t h) {
    if (dst_bit < 0 || src_bit < 0) return PXO_EINVAL;
    if (bits <= 0 || h <= 0) return PXO_OK;
    if (!dst || !src) return PXO_EINVAL;
    // Destination rows must not share bits, or the result would depend on
    // the order of the writes.
    const int64_t ds = dst_stride;
    if (h > 1 && (ds < 0 ? -ds : ds) * 8 < bits) return PXO_EINVAL;
    uint8_t *d = dst + (dst_bit >> 3);
    const uint8_t *s = src + (src_bit >> 3);
    if (((dst_bit | src_bit | bits) & kBitMask) == 0) { // whole bytes
        pxo_active()->copy_rows(d, dst_stride, s, src_stride, bits >> 3, h);
    } else {
        copy_partial(d, dst_stride, static_cast<unsigned>(dst_bit) & kBitMask, s, src_stride,
                     static_cast<unsigned>(src_bit) & kBitMask, static_cast<uint32_t>(bits), h);
    }
    return PXO_OK;
}
