/*
 * noiseestimate: measures the temporal noise of the video passing through.
 *
 * A pass-through in-place filter: buffers leave it unchanged. One estimator
 * runs per measured plane (the "plane" property) and the levels are posted as
 * "noise-level" element messages (noisemessage.h) once per "interval". With
 * "align" the estimators follow camera pans.
 */
#ifndef VUZUDOVU_GST_NOISEESTIMATE_H
#define VUZUDOVU_GST_NOISEESTIMATE_H

#include <gst/base/gstbasetransform.h>

G_BEGIN_DECLS

/* Which planes are measured. */
typedef enum {
    GST_NOISE_ESTIMATE_PLANE_Y,
    GST_NOISE_ESTIMATE_PLANE_U,
    GST_NOISE_ESTIMATE_PLANE_V,
    GST_NOISE_ESTIMATE_PLANE_ALL,
} GstNoiseEstimatePlane;

#define GST_TYPE_NOISE_ESTIMATE_PLANE (gst_noise_estimate_plane_get_type())
GType gst_noise_estimate_plane_get_type(void);

#define GST_TYPE_NOISE_ESTIMATE (gst_noise_estimate_get_type())
G_DECLARE_FINAL_TYPE(GstNoiseEstimate, gst_noise_estimate, GST, NOISE_ESTIMATE, GstBaseTransform)

GST_ELEMENT_REGISTER_DECLARE(noiseestimate);

G_END_DECLS

#endif
