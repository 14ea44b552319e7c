// SPDX-License-Identifier: BSD-2-Clause
// Debug view: while the debug watch is on, a small image with one pixel per
// block shows which blocks the estimator examines. Marks are set to full
// scale and fade every call by the share of the grid a call sets out to
// sample, so recent marks stand out.
#include "estimator.h"
#include "fixed.h"

namespace vz {
namespace {

constexpr int32_t kFadeMin = 0x101; // about 1/255: one 8-bit level
constexpr int32_t kDebugChannelMask = 7;
constexpr int32_t kDebugChannel = 0;

} // namespace

void debug_view_setup(noise_t *noise, const ic_image_t *frame) {
    if (!ic_watch_debug) return;
    if (noise->debug.update) ic_image_delete(noise->debug.update);
    const int32_t columns = ic_image_get_width(frame) / noise->block.width;
    const int32_t rows = ic_image_get_height(frame) / noise->param.block_size;
    noise->debug.update = ic_image_create(0, 0, kDebugChannelMask, IC_TYPE_U8, columns, rows, 0);
    if (noise->debug.update) ic_logic_single(noise->debug.update, kDebugChannel, IC_LOGIC_CLEAR);
}

bool debug_view_begin_call(noise_t *noise, int32_t goal) {
    if (!ic_watch_debug || !noise->debug.update) return false;
    int32_t fade = wrap32(round_div(mul64(goal, kQ16One), noise->block.count));
    if (fade < kFadeMin) fade = kFadeMin;
    if (fade > kQ16One) fade = kQ16One;
    ic_pixop_single(noise->debug.update, kDebugChannel, IC_PIXOP_FADE, &fade);
    return true;
}

void debug_view_mark(noise_t *noise, noise_block_pos block) {
    ic_image_set_pixel_c(noise->debug.update, kDebugChannel, block.x / noise->block.width,
                         block.y / noise->param.block_size, kQ16One);
}

} // namespace vz
