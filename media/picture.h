/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Decoded pictures as 8-bit planes.
 *
 * A Plane is a view of 8-bit pixels that something else owns; `owner` keeps
 * them alive (a reference to the decoder's frame, or a buffer of our own), so
 * a plane can be handed to the estimator without copying.
 */
#ifndef VZ_MEDIA_PICTURE_H
#define VZ_MEDIA_PICTURE_H

#include "av_util.h"
#include "vzstream.h"
#include "vzimage.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vz::media {

struct Plane : vz::PlaneView {
    std::shared_ptr<const void> owner;
};

struct Picture {
    int64_t index = 0; /* 0 for the first frame of the input */
    double pts = 0.0;  /* presentation time in seconds */
    int64_t timestamp = 0; /* the same in the stream's time base */
    bool has_pts = false;
    AVPixelFormat format = AV_PIX_FMT_NONE; /* of the planes below */
    std::vector<Plane> planes;              /* y only, or y, u and v */
    vzs_coding_t coding{};                  /* what the decoder said of it (coding.h) */
};

/* How the planes of an 8-bit planar or semi-planar YUV or grey format lie. */
struct PlaneLayout {
    int planes = 0;           /* 1 (grey) or 3 (y, u, v) */
    bool semi_planar = false; /* u and v interleaved in one plane */
    int luma_plane = 0;
    int u_plane = 0, v_plane = 0;               /* data[] indices of u and v */
    int u_offset = 0, v_offset = 0;             /* byte offsets within a semi-planar pixel */
    int chroma_shift_x = 0, chroma_shift_y = 0; /* log2 of the subsampling */
};

/* True, with *layout filled, when format can be taken as it comes. */
bool native_layout(AVPixelFormat format, PlaneLayout *layout);

/* The 8-bit planar format that a non-native format is converted to: grey
 * for grey sources, planar YUV of the same subsampling for YUV, 4:4:4 YUV
 * for RGB and everything else. */
AVPixelFormat conversion_target(AVPixelFormat format);

/* Plane p's size for a picture of width x height. */
int plane_width(const PlaneLayout &layout, int plane, int width);
int plane_height(const PlaneLayout &layout, int plane, int height);

/* Builds the planes of a frame in a native format. Planar channels refer to
 * the frame itself; semi-planar chroma is split into buffers of our own. */
std::vector<Plane> planes_of(const AVFrame *frame, const PlaneLayout &layout);

} // namespace vz::media

#endif
