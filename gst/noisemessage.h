/*
 * The "noise-level" element message of the noiseestimate element.
 *
 * Fields:
 *   timestamp, stream-time, running-time, duration (GstClockTime): the
 *     start of the measured interval (the first frame's timestamp) in buffer,
 *     stream and running time, and the video time it covers;
 *   planes (GValueArray of gchararray): the measured planes, "y", "u", "v";
 *   level (GValueArray of gint): per plane the raw level after the interval's
 *     last frame, Q24 (16777216 = the full range of 255 levels);
 *   sigma (GValueArray of gdouble): the same level as the noise standard
 *     deviation in pixel levels.
 * A message follows every complete interval and, at the end of the stream,
 * the last partial one; a cut (see below) drops a partial interval.
 * A level of 0 means that the estimator has no estimate yet (its first frame
 * after a start, caps change, flush or seek).
 */
#ifndef VUZUDOVU_GST_NOISEMESSAGE_H
#define VUZUDOVU_GST_NOISEMESSAGE_H

#include <gst/gst.h>

G_BEGIN_DECLS

#define NE_MESSAGE_NAME "noise-level"

typedef struct NeMessageTimes {
    GstClockTime timestamp;
    GstClockTime stream_time;
    GstClockTime running_time;
    GstClockTime duration;
} NeMessageTimes;

/* The message's structure for n planes named names[i] with levels[i]. */
GstStructure *ne_message_structure(const NeMessageTimes *times, guint n, const gchar *const names[],
                                   const gint32 levels[]);

G_END_DECLS

#endif
