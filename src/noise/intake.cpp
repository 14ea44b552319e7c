// SPDX-License-Identifier: BSD-2-Clause
// Frame intake: the checks of noise_estimate, the reference frame and the
// grid set-up on the first frame.
#include <cstdlib>

#include "estimator.h"
#include "report.h"

namespace {

// The five properties that a frame must share with its reference, in the
// order they are compared.
using image_property = int32_t (*)(const ic_image_t *);
const image_property kComparedProperties[] = {
    ic_image_get_lod, ic_image_get_xpos, ic_image_get_ypos, ic_image_get_width, ic_image_get_height,
};

bool is_8bit(const ic_image_t *image, int32_t channel) {
    return ic_image_get_type_c(image, channel) == IC_TYPE_U8;
}

// True when the stored reference and the frame agree in every property, and
// the frame has the size the block grid was laid out for.
bool matches_reference(const noise_t *noise, const ic_image_t *frame) {
    for (image_property property : kComparedProperties)
        if (property(noise->image) != property(frame)) return false;
    return ic_image_get_width(frame) == noise->block.frame_width &&
           ic_image_get_height(frame) == noise->block.frame_height;
}

// Makes room for n block origins; false when memory runs out (the list is
// then null).
bool reserve_blocks(noise_t *noise, int64_t n) {
    if (noise->block.list && n <= noise->block.capacity) return true;
    std::free(noise->block.list);
    noise->block.list = nullptr;
    noise->block.capacity = 0;
    if (n > INT32_MAX / static_cast<int64_t>(sizeof(noise_block_pos))) return false;
    noise->block.list = static_cast<noise_block_pos *>(
        std::malloc(static_cast<size_t>(n) * sizeof(noise_block_pos)));
    if (!noise->block.list) return false;
    noise->block.capacity = static_cast<int32_t>(n);
    return true;
}

// Lays the grid out row by row, then shuffles it with the process's random().
void lay_out_blocks(noise_t *noise, int32_t columns, int32_t rows) {
    noise_block_pos *list = noise->block.list;
    const int32_t n = columns * rows;
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < columns; ++c)
            list[r * columns + c] = {static_cast<uint16_t>(c * noise->block.width),
                                     static_cast<uint16_t>(r * noise->param.block_size)};
    for (int32_t i = 0; i < n; ++i) {
        const int32_t j = static_cast<int32_t>(random() % n);
        const noise_block_pos swap = list[i];
        list[i] = list[j];
        list[j] = swap;
    }
}

// Grid set-up on the first frame (and again after the reference was lost).
// Always returns 0.
int32_t noise_setup(noise_t *noise, const ic_image_t *frame) {
    const int32_t width = ic_image_get_width(frame);
    const int32_t height = ic_image_get_height(frame);
    const int32_t columns = width / noise->block.width;
    const int32_t rows = height / noise->param.block_size;
    const int64_t n = int64_t{columns} * rows;

    if (n == 0) {
        NOISE_REPORT(vz::kFnSetup, vz::kMsgTooSmall);
    } else if (!reserve_blocks(noise, n)) {
        NOISE_REPORT(vz::kFnSetup, vz::kMsgNoMemory);
    } else {
        lay_out_blocks(noise, columns, rows);
        noise->block.count = static_cast<int32_t>(n);
        noise->block.pos = 0;
        noise->block.frame_width = width;
        noise->block.frame_height = height;
        noise->image = ic_image_copy(frame, ic_image_get_lod(frame), 0);
    }
    vz::debug_view_setup(noise, frame);
    return 0;
}

} // namespace

extern "C" NOISE_API int32_t noise_estimate(noise_t *noise, const ic_image_t *frame,
                                            const ic_image_t *ref, int32_t count) {
    if (!noise || count <= 0) {
        NOISE_REPORT(vz::kFnEstimate, vz::kMsgInvalidParameters);
        return 0;
    }
    if (!is_8bit(frame, noise->channel) || (ref && !is_8bit(ref, noise->channel))) {
        NOISE_REPORT(vz::kFnEstimate, vz::kMsgBitDepth);
        return 0;
    }
    if (!noise->image) return noise_setup(noise, frame);

    if (ref) {
        ic_image_delete(noise->image);
        noise->image = ic_image_copy(ref, IC_LOD_SOURCE, 0);
    }
    if (!noise->image || !matches_reference(noise, frame)) {
        NOISE_REPORT(vz::kFnEstimate, vz::kMsgIncompatible);
        return 0;
    }

    // While there is no estimate yet, the first call gathers a whole ring and
    // sets the level outright.
    const int32_t c = noise->level == 0 ? 1 : count;
    vz::sample_blocks(noise, frame, c);
    return vz::update_level(noise, frame, c);
}
