// Table lookup unrolled by eight: eight independent lookups are done before
// any of their results is stored, so the stores cannot hold up the loads
// (the compiler has to assume that a store into the image might change the
// table). Narrow rows take the plain loop, which is quicker there.
#include "kernels.h"

namespace {

constexpr int32_t kUnroll = 8;

}  // namespace

extern "C" void pxo_lut_u8_unrolled(uint8_t *p, ptrdiff_t stride, int32_t w,
                                    int32_t h, const uint8_t lut[256]) {
  if (w < kUnroll) {  // nothing to unroll; the plain loop is quickest
    pxo_kernels_c.lut_u8(p, stride, w, h, lut);
    return;
  }
  for (int32_t y = 0; y < h; y++) {
    uint8_t *row = p + static_cast<ptrdiff_t>(y) * stride;
    int32_t x = 0;
    for (; w - x >= kUnroll; x += kUnroll) {
      uint8_t v[kUnroll];
      for (int32_t i = 0; i < kUnroll; i++) v[i] = lut[row[x + i]];
      for (int32_t i = 0; i < kUnroll; i++) row[x + i] = v[i];
    }
    for (; x < w; x++) row[x] = lut[row[x]];
  }
}
