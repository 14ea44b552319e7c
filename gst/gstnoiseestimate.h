/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * noiseestimate: measures the temporal noise of the video passing through.
 *
 * A pass-through in-place filter: buffers leave it unchanged. The planes
 * chosen by the "plane" property are measured by one stream of the stream
 * layer (vzstream.h), and its frame record is posted as "noise-level"
 * element messages (noisemessage.h) once per "interval". The layer's
 * settings table gives the element one property per setting.
 */
#ifndef VUZUDOVU_GST_NOISEESTIMATE_H
#define VUZUDOVU_GST_NOISEESTIMATE_H

#include <gst/base/gstbasetransform.h>

G_BEGIN_DECLS

/* The "plane" property's enum: the layer's plane choices (vzs_plane_choice_t). */
#define GST_TYPE_NOISE_ESTIMATE_PLANE (gst_noise_estimate_plane_get_type())
GType gst_noise_estimate_plane_get_type(void);

#define GST_TYPE_NOISE_ESTIMATE (gst_noise_estimate_get_type())
G_DECLARE_FINAL_TYPE(GstNoiseEstimate, gst_noise_estimate, GST, NOISE_ESTIMATE, GstBaseTransform)

GST_ELEMENT_REGISTER_DECLARE(noiseestimate);

G_END_DECLS

#endif
