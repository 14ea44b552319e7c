/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Video frames as estimator images: the read-only mapping shared by the
 * images that wrap its planes.
 */
#include "framewrap.h"

#include "vzstream.h"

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
    /* Interleaved with other components, or a stride the image library
     * cannot wrap: an image of its own. */
    *copied = TRUE;
    return vzs_plane_copy((const uint8_t *)GST_VIDEO_FRAME_COMP_DATA(vf, comp), stride,
                          GST_VIDEO_FRAME_COMP_PSTRIDE(vf, comp), width, height);
}
