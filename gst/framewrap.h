/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Video frames as estimator images.
 *
 * A frame is mapped read-only once; each plane (component) of it becomes a
 * one-channel 8-bit image. Planes whose pixels lie next to each other are
 * wrapped without copying: the mapping, and with it the buffer, then stays
 * alive until the last image sharing the plane is deleted, which for the
 * estimator's stored previous frame is when the next frame replaces it.
 * Interleaved planes (the chroma of NV12 and NV21) are copied.
 */
#ifndef VUZUDOVU_GST_FRAMEWRAP_H
#define VUZUDOVU_GST_FRAMEWRAP_H

#include <gst/video/video.h>

#include "imgcore.h"

G_BEGIN_DECLS

typedef struct NeFrame NeFrame;

/* Maps buffer read-only with the layout of info; null when that fails. */
NeFrame *ne_frame_map(const GstVideoInfo *info, GstBuffer *buffer);

/* A new image of component comp (GST_VIDEO_COMP_Y, _U or _V) at the size
 * the format gives it, or null when the image library fails. *copied tells
 * whether the pixels had to be copied. */
ic_image_t *ne_frame_component(NeFrame *frame, gint comp, gboolean *copied);

/* Drops the caller's hold; the mapping ends once no image shares it. */
void ne_frame_unref(NeFrame *frame);

G_END_DECLS

#endif
