/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * libpxops: primitives on rectangles of 8-bit pixels.
 *
 * A rectangle is given by a pointer to its top-left byte, the row stride in
 * bytes (may be negative or 0), the width and the height in pixels. Row y
 * starts at p + y * stride. A width or height of 0 or less is an empty
 * rectangle: nothing is read or written, sums are 0, and the pointer may be
 * null. Rows of a rectangle that is only read may overlap (stride 0 reads
 * one row h times); rows of a rectangle that is written may not: with h > 1
 * the stride must be at least w in magnitude. Source and destination must
 * not overlap each other.
 *
 * Functions that return int32_t return PXO_OK or a negative error,
 * PXO_EINVAL: a null pointer with a non-empty rectangle, a written
 * rectangle whose rows overlap, a negative bit offset, an unknown name.
 * Nothing is written when an error is returned.
 *
 * Every operation has a portable C version and, where the processor offers
 * them, vector versions (SSE2 and AVX2 on x86, NEON on ARM). All versions
 * give bit-identical results; the fastest one the processor supports is
 * chosen at first use. The environment variable PXOPS_IMPL, read once at
 * first use, names another one to use instead (see pxo_set_impl).
 *
 * Threads: the only shared state is the choice of version, made once in a
 * thread-safe way and changed only by pxo_set_impl; every other function may
 * be called from any thread at once on distinct buffers.
 */
#ifndef VUZUDOVU_PXOPS_H
#define VUZUDOVU_PXOPS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PXO_OK 0
#define PXO_EINVAL (-1)

/* Row alignment in pixels (and bytes) that pxo_align rounds up to. */
#define PXO_ROW_ALIGN 4
/* Alignment of buffers from pxo_malloc, in bytes. */
#define PXO_BUF_ALIGN 32

/* n rounded up to a multiple of PXO_ROW_ALIGN; 0 when n < 1 or when the
 * rounded value would not fit an int32_t. */
int32_t pxo_align(int32_t n);

/* A buffer of size bytes aligned to PXO_BUF_ALIGN, or null: for size 0, for
 * flags other than 0 and PXO_MALLOC_ZERO, or when memory runs out.
 * flags: 0, or PXO_MALLOC_ZERO to clear the buffer. Release with pxo_free. */
#define PXO_MALLOC_ZERO 1
void *pxo_malloc(size_t size, int32_t flags);
void pxo_free(void *ptr); /* accepts null */

/* Sum of the w x h bytes. Exact while w x h <= 8421504 (the sum fits);
 * beyond that the low 32 bits of the sum, which may read as negative.
 * PXO_EINVAL for a null p with a non-empty rectangle. */
int32_t pxo_sum_u8(const uint8_t *p, int32_t stride, int32_t w, int32_t h);

/* out[0] = sum of the bytes, out[1] = sum of their squares, both exact (for
 * fewer than 2^48 bytes). An empty rectangle gives 0 and 0. A null out is
 * PXO_EINVAL. */
int32_t pxo_sum_sq_u8(const uint8_t *p, int32_t stride, int32_t w, int32_t h, uint64_t out[2]);

/* Copies h rows of `bits` bits from src to dst. Row r of the source starts
 * at bit src_bit of byte src + r * src_stride, bits numbered from the most
 * significant bit of each byte (bit 8 is the top bit of the next byte);
 * likewise for dst. Bits of dst outside the copied runs are left as they
 * were, and only bytes holding bits of the runs are accessed. Bit offsets
 * must be >= 0; bits <= 0 or h <= 0 copies nothing. With h > 1 the rows of
 * dst must not share bits: |dst_stride| * 8 >= bits (they may share a byte).
 * Whole bytes (both offsets and bits multiples of 8) take a fast path. */
int32_t pxo_copy_bits(uint8_t *dst, int32_t dst_stride, int32_t dst_bit, const uint8_t *src,
                      int32_t src_stride, int32_t src_bit, int32_t bits, int32_t h);

/* In place: dst = 128 + floor((dst - src) / 2), which always lies within
 * 0..255; equal bytes give 128. w x h bytes of each rectangle. */
int32_t pxo_sub_half_u8(uint8_t *dst, int32_t dst_stride, const uint8_t *src, int32_t src_stride,
                        int32_t w, int32_t h);

/* In place: p = lut[p] for every byte of the rectangle. A null lut is
 * PXO_EINVAL for a non-empty rectangle. */
int32_t pxo_lut_u8(uint8_t *p, int32_t stride, int32_t w, int32_t h, const uint8_t lut[256]);

/*
 * Versions of the operations. Names: "c" (portable, always there), "sse2",
 * "avx2" (x86), "neon" (ARM).
 */

/* Name of the index-th version this build offers and this processor runs,
 * from "c" at index 0 to the fastest; null when index is out of range. */
const char *pxo_impl_name(int32_t index);

/* Uses the version called name from now on, in every thread. PXO_EINVAL,
 * with the choice unchanged, when name is null, unknown or not offered
 * (see pxo_impl_name). Switching is safe while other threads are running
 * operations; each call runs wholly on one version. */
int32_t pxo_set_impl(const char *name);

/* Name of the version in use. At first use (of any function here) that is
 * the one PXOPS_IMPL names, when offered, else the fastest one offered. */
const char *pxo_get_impl(void);

#ifdef __cplusplus
}
#endif

#endif
