/*
 * The "noise-level" element message. Per-plane values are GValueArrays, one
 * entry per measured plane, as the audio level element has one per channel.
 */
#include "noisemessage.h"

#include "noiseparams.h"

/* GValueArray is deprecated in GLib but remains what message readers (and
 * the level element) use for per-channel values. */
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

static void take_array(GstStructure *s, const gchar *field, GValueArray *arr) {
    GValue v = G_VALUE_INIT;
    g_value_init(&v, g_value_array_get_type());
    g_value_take_boxed(&v, arr);
    gst_structure_take_value(s, field, &v);
}

GstStructure *ne_message_structure(const NeMessageTimes *times, guint n, const gchar *const names[],
                                   const gint32 levels[]) {
    GstStructure *s = gst_structure_new(
        NE_MESSAGE_NAME, "timestamp", G_TYPE_UINT64, times->timestamp, "stream-time", G_TYPE_UINT64,
        times->stream_time, "running-time", G_TYPE_UINT64, times->running_time, "duration",
        G_TYPE_UINT64, times->duration, NULL);

    GValueArray *plane_arr = g_value_array_new(n);
    GValueArray *level_arr = g_value_array_new(n);
    GValueArray *sigma_arr = g_value_array_new(n);
    for (guint i = 0; i < n; i++) {
        GValue v = G_VALUE_INIT;
        g_value_init(&v, G_TYPE_STRING);
        g_value_set_string(&v, names[i]);
        g_value_array_append(plane_arr, &v);
        g_value_unset(&v);

        g_value_init(&v, G_TYPE_INT);
        g_value_set_int(&v, levels[i]);
        g_value_array_append(level_arr, &v);
        g_value_unset(&v);

        g_value_init(&v, G_TYPE_DOUBLE);
        g_value_set_double(&v, ne_sigma_from_level(levels[i]));
        g_value_array_append(sigma_arr, &v);
        g_value_unset(&v);
    }
    take_array(s, "planes", plane_arr);
    take_array(s, "level", level_arr);
    take_array(s, "sigma", sigma_arr);
    return s;
}

G_GNUC_END_IGNORE_DEPRECATIONS
