// SPDX-License-Identifier: BSD-2-Clause
#include "picture.h"

#include <cstring>
#include <new>

namespace vz::media {
namespace {

// Turns a decoded AVFrame into 8-bit planes, pointing into the frame's own memory where the layout
// allows and copying where it does not. native_layout reads a pixel format's descriptor and either
// refuses it or fills a PlaneLayout; planes_of uses that layout to pick pointers, strides and
// sizes, and conversion_target names a format to convert to instead. planes_of checks nothing
// again, so its layout must come from a successful native_layout call for the frame's own format.
constexpr int kEightBits = 8;
// One of these flags is enough to refuse a format: palette data holds indices rather than samples,
// for instance, and bitstream samples are not byte-aligned.
constexpr uint64_t kNotNative = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL |
                                AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                                AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BAYER;

bool is_byte(const AVComponentDescriptor &c) {
    return c.depth == kEightBits && c.shift == 0;
}

/* A picture's frame shared by every plane that points into it. */
std::shared_ptr<const void> share_frame(const AVFrame *frame) {
    AVFrame *ref = av_frame_clone(frame);
    if (!ref) throw std::bad_alloc();
    // av_frame_free wants the address of a non-const pointer, which it sets to null, hence the
    // cast into a local. Only this reference is dropped, not the caller's frame.
    return std::shared_ptr<const void>(ref, [](const void *p) {
        AVFrame *f = static_cast<AVFrame *>(const_cast<void *>(p));
        av_frame_free(&f);
    });
}

/* A width x height plane in a packed buffer of its own, rows filled by
 * fill_row(y, row). */
template <class FillRow>
Plane own_plane(int width, int height, FillRow fill_row) {
    auto buffer = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(width) *
                                                         static_cast<size_t>(height));
    // The cast widens before multiplying, so the offset of a late row in a huge picture cannot
    // overflow int.
    for (int y = 0; y < height; y++) fill_row(y, buffer->data() + static_cast<size_t>(y) * width);
    Plane plane;
    plane.data = buffer->data();
    plane.stride = width;
    plane.width = width;
    plane.height = height;
    plane.owner = buffer;
    return plane;
}

/* A copy of rows into a buffer of our own (for negative strides). */
Plane copy_plane(const uint8_t *src, int src_stride, int width, int height) {
    return own_plane(width, height, [&](int y, uint8_t *out) {
        // The signed offset matters: with a stride of -64, row 2 lies at src - 128. The copy comes
        // out with a positive stride equal to the width.
        std::memcpy(out, src + static_cast<std::ptrdiff_t>(y) * src_stride,
                    static_cast<size_t>(width));
    });
}

/* One channel of interleaved pairs, every step-th byte from offset. */
Plane split_plane(const uint8_t *src, int src_stride, int offset, int step, int width, int height) {
    return own_plane(width, height, [&](int y, uint8_t *out) {
        const uint8_t *row = src + static_cast<std::ptrdiff_t>(y) * src_stride + offset;
        for (int x = 0; x < width; x++) out[x] = row[static_cast<std::ptrdiff_t>(x) * step];
    });
}

} // namespace

bool native_layout(AVPixelFormat format, PlaneLayout *layout) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
    if (!d || (d->flags & kNotNative) || d->nb_components < 1) return false;
    const AVComponentDescriptor &y = d->comp[0];
    // A luma step other than 1 means packed pixels, as in YUYV, where luma is every second byte.
    if (!is_byte(y) || y.step != 1 || y.offset != 0) return false;

    PlaneLayout l;
    l.luma_plane = y.plane;
    l.chroma_shift_x = d->log2_chroma_w;
    l.chroma_shift_y = d->log2_chroma_h;
    // The chroma shifts have no effect here, since a single plane is luma. Any alpha is left out.
    if (d->nb_components < 3) { /* grey, possibly with alpha */
        l.planes = 1;
        *layout = l;
        return true;
    }
    const AVComponentDescriptor &u = d->comp[1];
    const AVComponentDescriptor &v = d->comp[2];
    if (!is_byte(u) || !is_byte(v) || u.plane == y.plane || v.plane == y.plane) return false;
    l.planes = 3;
    l.u_plane = u.plane;
    l.v_plane = v.plane;
    if (u.plane != v.plane && u.step == 1 && v.step == 1 && u.offset == 0 && v.offset == 0) {
        *layout = l;
        return true;
    }
    // Offsets summing to 1 are 0 and 1 in either order, so both NV12 and NV21 pass.
    if (u.plane == v.plane && u.step == 2 && v.step == 2 && u.offset + v.offset == 1) {
        l.semi_planar = true;
        l.u_offset = u.offset;
        l.v_offset = v.offset;
        *layout = l;
        return true;
    }
    return false;
}

AVPixelFormat conversion_target(AVPixelFormat format) {
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
    if (!d || (d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER)))
        return AV_PIX_FMT_YUV444P;
    if (d->nb_components < 3) return AV_PIX_FMT_GRAY8;
    struct Subsampling {
        int x, y;
        AVPixelFormat format;
    };
    static const Subsampling kPlanar[] = {
        {0, 0, AV_PIX_FMT_YUV444P}, {1, 0, AV_PIX_FMT_YUV422P}, {1, 1, AV_PIX_FMT_YUV420P},
        {0, 1, AV_PIX_FMT_YUV440P}, {2, 0, AV_PIX_FMT_YUV411P}, {2, 2, AV_PIX_FMT_YUV410P},
    };
    // Depth plays no part in the match: 10-bit 4:2:0 has shifts 1 and 1 and so gives YUV420P.
    for (const Subsampling &s : kPlanar)
        if (s.x == d->log2_chroma_w && s.y == d->log2_chroma_h) return s.format;
    return AV_PIX_FMT_YUV444P;
}

int plane_width(const PlaneLayout &layout, int plane, int width) {
    // Rounds up: a width of 1919 with shift 1 gives 960 chroma columns, where a plain shift would
    // lose the last.
    return plane == 0 ? width : AV_CEIL_RSHIFT(width, layout.chroma_shift_x);
}

int plane_height(const PlaneLayout &layout, int plane, int height) {
    return plane == 0 ? height : AV_CEIL_RSHIFT(height, layout.chroma_shift_y);
}

std::vector<Plane> planes_of(const AVFrame *frame, const PlaneLayout &layout) {
    std::shared_ptr<const void> owner;
    std::vector<Plane> planes;
    for (int p = 0; p < layout.planes; p++) {
        const int w = plane_width(layout, p, frame->width);
        const int h = plane_height(layout, p, frame->height);
        const int index = p == 0 ? layout.luma_plane : p == 1 ? layout.u_plane : layout.v_plane;
        const uint8_t *data = frame->data[index];
        const int stride = frame->linesize[index];
        if (p > 0 && layout.semi_planar) {
            planes.push_back(
                split_plane(data, stride, p == 1 ? layout.u_offset : layout.v_offset, 2, w, h));
        } else if (stride < w) {
            // A negative stride is always below the width, so bottom-up frames come here.
            planes.push_back(copy_plane(data, stride, w, h));
        } else {
            // Made on first need and shared, so three planar channels cost one frame reference,
            // and a frame whose planes are all copied costs none.
            if (!owner) owner = share_frame(frame);
            planes.push_back(Plane{{data, stride, w, h}, owner});
        }
    }
    return planes;
}

} // namespace vz::media
