// SPDX-License-Identifier: BSD-2-Clause
/*
 * `vuzudovu thresholds`: the estimator's threshold table for logarithmically
 * coded pixels, printed, or applied to the luma of an image file.
 */
#include "commands.h"
#include "errors.h"
#include "imgcore.h"
#include "noise.h"
#include "output.h"
#include "video_writer.h"
#include "vzimage.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vz::cli {
namespace {

// One entry for each value of an 8-bit pixel, 0 to 255.
constexpr int kTableSize = 256;

// The caller owns the image through the pointer; a null from the library becomes a RuntimeFailure
// here, so callers need no check of their own.
vz::ImagePtr create_image(int width, int height) {
    vz::ImagePtr image(ic_image_create(0, 0, 1, IC_TYPE_U8, width, height, 0));
    if (!image)
        throw RuntimeFailure("cannot create a " + std::to_string(width) + "x" +
                             std::to_string(height) + " image");
    return image;
}

void print_table(const std::array<uint8_t, kTableSize> &lut) {
    TextOutput &out = standard_output();
    out.write("value,threshold\n");
    // The uint8_t entry is promoted to int when passed, which is what %d expects.
    for (int i = 0; i < kTableSize; i++) out.print("%d,%d\n", i, lut[static_cast<size_t>(i)]);
    out.flush();
}

void apply(const ThresholdsOptions &options, std::array<uint8_t, kTableSize> &lut) {
    WriterConfig config;
    config.path = options.apply_out;
    config.option = "--apply";
    /* The output's name and folder are checked before the input is read:
     * the input may be a pipe that has not spoken yet. */
    VideoWriter::check_name(config);
    check_output_path(options.apply_out);
    VideoReader reader(options.apply_in, std::nullopt);
    Picture picture;
    if (!reader.read(&picture)) throw RuntimeFailure(options.apply_in + ": no frames");
    const Plane &luma = picture.planes[0];

    vz::ImagePtr image = create_image(luma.width, luma.height);
    int32_t stride = 0;
    uint8_t *pixels = ic_image_write_pixels_c(image.get(), 0, &stride);
    if (!pixels) throw RuntimeFailure("cannot write an image");
    for (int y = 0; y < luma.height; y++)
        std::memcpy(pixels + static_cast<std::ptrdiff_t>(y) * stride,
                    luma.data + static_cast<std::ptrdiff_t>(y) * luma.stride,
                    static_cast<size_t>(luma.width));

    noise_compute_log_thresholds(image.get(), options.level, options.factor, options.offset,
                                 lut.data());

    config.width = luma.width;
    config.height = luma.height;
    config.format = AV_PIX_FMT_GRAY8;
    VideoWriter writer(config);
    FramePtr frame = writer.new_frame();
    const uint8_t *result = ic_image_read_pixels_c(image.get(), 0, &stride);
    for (int y = 0; y < luma.height; y++)
        std::memcpy(frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                    result + static_cast<std::ptrdiff_t>(y) * stride,
                    static_cast<size_t>(luma.width));
    writer.write(frame.get());
    writer.finish();
    standard_output().print("wrote %s: %dx%d thresholds of the luma of %s\n",
                            options.apply_out.c_str(), luma.width, luma.height,
                            options.apply_in.c_str());
}

} // namespace

// An empty apply_in selects printing the table; otherwise only the image is written, with one line
// saying so.
int run_thresholds(const ThresholdsOptions &options) {
    std::array<uint8_t, kTableSize> lut{};
    if (!options.apply_in.empty()) {
        apply(options, lut);
        return kExitOk;
    }
    /* The library fills the table only when it has an image to apply it to. */
    vz::ImagePtr scratch = create_image(1, 1);
    // The pixel of the scratch image is thrown away; the call is made for lut alone.
    noise_compute_log_thresholds(scratch.get(), options.level, options.factor, options.offset,
                                 lut.data());
    print_table(lut);
    return kExitOk;
}

} // namespace vz::cli
