/*
 * Video frames as estimator images: the read-only mapping shared by the
 * images that wrap its planes.
 */
#include "framewrap.h"

#include <string.h>

struct NeFrame {
    GstVideoFrame frame; /* holds a reference to the buffer */
    gint refs;           /* the caller's hold plus one per wrapped image */
};

NeFrame *ne_frame_map(const GstVideoInfo *info, GstBuffer *buffer) {
    NeFrame *f = g_new0(NeFrame, 1);
    /* The info is only read; the API takes a non-const pointer. */
    if (!gst_video_frame_map(&f->frame, (GstVideoInfo *)info, buffer, GST_MAP_READ)) {
        g_free(f);
        return NULL;
    }
    f->refs = 1;
    return f;
}

void ne_frame_unref(NeFrame *frame) {
    if (frame && g_atomic_int_dec_and_test(&frame->refs)) {
        gst_video_frame_unmap(&frame->frame);
        g_free(frame);
    }
}

/* The image library's release callback of a wrapped plane. */
static void release_plane(void *opaque) {
    ne_frame_unref((NeFrame *)opaque);
}

/* An image of its own holding the pixels of a component that lies
 * interleaved with others (pixel stride above 1) or has a stride the image
 * library cannot wrap. */
static ic_image_t *copy_component(const GstVideoFrame *vf, gint comp, gint width, gint height) {
    ic_image_t *img = ic_image_create(0, 0, 1, IC_TYPE_U8, width, height, 0);
    int32_t dst_stride = 0;
    uint8_t *dst = ic_image_write_pixels_c(img, 0, &dst_stride);
    if (!dst) {
        ic_image_delete(img);
        return NULL;
    }
    const guint8 *src = (const guint8 *)GST_VIDEO_FRAME_COMP_DATA(vf, comp);
    const gint src_stride = GST_VIDEO_FRAME_COMP_STRIDE(vf, comp);
    const gint pstride = GST_VIDEO_FRAME_COMP_PSTRIDE(vf, comp);
    for (gint y = 0; y < height; y++) {
        const guint8 *s = src + (gssize)y * src_stride;
        uint8_t *d = dst + (gssize)y * dst_stride;
        if (pstride == 1) {
            memcpy(d, s, (size_t)width);
        } else {
            for (gint x = 0; x < width; x++) d[x] = s[(gssize)x * pstride];
        }
    }
    return img;
}

ic_image_t *ne_frame_component(NeFrame *frame, gint comp, gboolean *copied) {
    const GstVideoFrame *vf = &frame->frame;
    const gint width = GST_VIDEO_FRAME_COMP_WIDTH(vf, comp);
    const gint height = GST_VIDEO_FRAME_COMP_HEIGHT(vf, comp);
    const gint stride = GST_VIDEO_FRAME_COMP_STRIDE(vf, comp);

    *copied = FALSE;
    if (GST_VIDEO_FRAME_COMP_PSTRIDE(vf, comp) == 1 && stride >= width) {
        g_atomic_int_inc(&frame->refs);
        ic_image_t *img = ic_image_wrap_u8((const uint8_t *)GST_VIDEO_FRAME_COMP_DATA(vf, comp),
                                           stride, width, height, release_plane, frame);
        if (img) return img;
        /* A failed wrap does not call release: drop the image's hold. */
        ne_frame_unref(frame);
    }
    *copied = TRUE;
    return copy_component(vf, comp, width, height);
}
