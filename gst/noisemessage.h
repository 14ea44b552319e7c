/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The "noise-level" element message of the noiseestimate element: the
 * stream layer's frame record (vzstream.h) of the last frame of an
 * interval, with the interval's times.
 *
 * Fields of the interval:
 *   timestamp, stream-time, running-time (GstClockTime): the interval's
 *     first frame in buffer, stream and running time;
 *   duration (GstClockTime): the video time the interval covers;
 *   restart (string): how the interval's first frame began, the record's
 *     restart ("started", "resized", "reformatted"; "continued" when it
 *     went on from the frame before).
 * Fields of the record, of the interval's last frame:
 *   frame (guint64): its index, counted from 0 since the element started;
 *   pts (GstClockTime): its timestamp;
 *   and, as the level element posts one entry per channel, a GValueArray
 *   with one entry per measured plane for each of the record's plane fields:
 *   planes (strings "y", "u", "v"), level (gint, Q24), sigma (gdouble; NaN
 *   where has-estimate is false), has-estimate, settled (gboolean), samples
 *   (gint), state (string), error (string, "" for none); with alignment on,
 *   also aligned (gboolean), dx, dy (gint) and confidence (gdouble), which
 *   are false and 0 for a plane not measured in that frame.
 *
 * The "noise-profile" element message, posted at the end of the stream
 * with the setting profile on: the stream layer's noise profile of each
 * measured plane over the settled frames since the estimators started.
 *   json (string): the profile as the layer writes it (vzs_profile_json,
 *     without its final newline), the program's --profile file: bands, fit,
 *     correlation and the rest;
 *   and a GValueArray with one entry per measured plane for each of:
 *   planes (strings), frames (guint64, frame pairs gathered), sigma (the
 *   estimator's), sigma-pixel (derived), grain-size, fit-a, fit-b,
 *   fit-residual, fit-a-error, fit-b-error (gdouble; NaN for what the JSON
 *   has as null).
 */
#ifndef VUZUDOVU_GST_NOISEMESSAGE_H
#define VUZUDOVU_GST_NOISEMESSAGE_H

#include <gst/gst.h>

#include "vzstream.h"

G_BEGIN_DECLS

#define NE_MESSAGE_NAME "noise-level"
#define NE_PROFILE_MESSAGE_NAME "noise-profile"

typedef struct NeInterval {
    GstClockTime timestamp;
    GstClockTime stream_time;
    GstClockTime running_time;
    GstClockTime duration;
    vzs_restart_t restart; /* of its first frame */
    GstClockTime pts;      /* of the frame of the record */
} NeInterval;

/* The message's structure for an interval whose last frame gave record. */
GstStructure *ne_message_structure(const NeInterval *interval, const vzs_record_t *record);

/* The "noise-profile" message's structure for n planes' profiles; NULL when
 * memory runs out. */
GstStructure *ne_profile_structure(const vzs_profile_t *profiles, int n);

G_END_DECLS

#endif
