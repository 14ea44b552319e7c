/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The "noise-level" element message. Per-plane values are GValueArrays, one
 * entry per measured plane, as the audio level element has one per channel.
 */
#include "noisemessage.h"

#include <math.h>
#include <stdlib.h>

/* GValueArray is deprecated in GLib but remains what message readers (and
 * the level element) use for per-channel values. */
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

/* A plane field's GType, from its kind in the layer's table. */
static GType type_of(const vzs_field_def_t *f) {
    switch (f->kind) {
    case VZS_FIELD_INT: return G_TYPE_INT;
    case VZS_FIELD_REAL: return G_TYPE_DOUBLE;
    case VZS_FIELD_BOOL: return G_TYPE_BOOLEAN;
    case VZS_FIELD_NAME:
    case VZS_FIELD_TEXT: return G_TYPE_STRING;
    }
    return G_TYPE_INVALID;
}

/* A value in a list cannot be null: a reading that is none is NaN, any
 * other none is 0, FALSE or "". */
static void set_value(GValue *v, const vzs_field_def_t *f, const vzs_value_t *value) {
    switch (f->kind) {
    case VZS_FIELD_INT:
        g_value_set_int(v, value->valid ? (gint)value->integer : 0);
        break;
    case VZS_FIELD_REAL:
        g_value_set_double(v, value->valid                          ? value->real
                              : f->none == VZS_NONE_UNTIL_ESTIMATE ? NAN
                                                                    : 0.0);
        break;
    case VZS_FIELD_BOOL:
        g_value_set_boolean(v, value->valid && value->integer != 0);
        break;
    case VZS_FIELD_NAME:
    case VZS_FIELD_TEXT:
        g_value_set_string(v, value->text);
        break;
    }
}

/* Moves arr into s without copying. Ownership passes from arr to v and on to the structure, so the
   caller must not free arr afterwards, and unsetting v here would leave the structure with freed
   memory. */
static void take_array(GstStructure *s, const gchar *field, GValueArray *arr) {
    GValue v = G_VALUE_INIT;
    g_value_init(&v, g_value_array_get_type());
    g_value_take_boxed(&v, arr);
    gst_structure_take_value(s, field, &v);
}

/* One per-plane field of the profile message. */
typedef struct ProfileField {
    const gchar *name;
    GType type;
    void (*set)(GValue *v, const vzs_profile_t *p);
} ProfileField;

/* A double cannot be null: NaN stands for what is not measured. */
static double or_nan(int valid, double v) {
    return valid ? v : NAN;
}

static void set_profile_plane(GValue *v, const vzs_profile_t *p) {
    g_value_set_static_string(v, vzs_plane_name(p->plane));
}

static void set_profile_frames(GValue *v, const vzs_profile_t *p) {
    g_value_set_uint64(v, (guint64)p->frames);
}

static void set_profile_sigma(GValue *v, const vzs_profile_t *p) {
    g_value_set_double(v, or_nan(p->has_sigma, p->sigma));
}

static void set_sigma_pixel(GValue *v, const vzs_profile_t *p) {
    g_value_set_double(v, or_nan(p->has_sigma_pixel, p->sigma_pixel));
}

static void set_grain_size(GValue *v, const vzs_profile_t *p) {
    g_value_set_double(v, or_nan(p->has_grain, p->grain_size));
}

/* The one flag has_fit governs all five fit fields, so a plane's fit values are passed on together
   or are all NaN. */
static void set_fit_a(GValue *v, const vzs_profile_t *p) {
    g_value_set_double(v, or_nan(p->has_fit, p->a));
}

static void set_fit_b(GValue *v, const vzs_profile_t *p) {
    g_value_set_double(v, or_nan(p->has_fit, p->b));
}

static void set_fit_residual(GValue *v, const vzs_profile_t *p) {
    g_value_set_double(v, or_nan(p->has_fit, p->residual));
}

static void set_fit_a_error(GValue *v, const vzs_profile_t *p) {
    g_value_set_double(v, or_nan(p->has_fit, p->a_error));
}

static void set_fit_b_error(GValue *v, const vzs_profile_t *p) {
    g_value_set_double(v, or_nan(p->has_fit, p->b_error));
}

/* Strings of a list cannot be null either: "" for a member the JSON leaves
 * out or has as null. */
static void set_profile_source(GValue *v, const vzs_profile_t *p) {
    g_value_set_static_string(v, p->keyframes ? "keyframes" : "");
}

static void set_sigma_pixel_source(GValue *v, const vzs_profile_t *p) {
    const char *name = p->has_sigma_pixel ? vzs_pixel_source_name(p->sigma_pixel_source) : NULL;
    g_value_set_static_string(v, name ? name : "");
}

static const ProfileField profile_fields[] = {
    {"planes", G_TYPE_STRING, set_profile_plane},
    {"frames", G_TYPE_UINT64, set_profile_frames},
    {"sigma", G_TYPE_DOUBLE, set_profile_sigma},
    {"sigma-pixel", G_TYPE_DOUBLE, set_sigma_pixel},
    {"grain-size", G_TYPE_DOUBLE, set_grain_size},
    {"fit-a", G_TYPE_DOUBLE, set_fit_a},
    {"fit-b", G_TYPE_DOUBLE, set_fit_b},
    {"fit-residual", G_TYPE_DOUBLE, set_fit_residual},
    {"fit-a-error", G_TYPE_DOUBLE, set_fit_a_error},
    {"fit-b-error", G_TYPE_DOUBLE, set_fit_b_error},
    {"source", G_TYPE_STRING, set_profile_source},
    {"sigma-pixel-source", G_TYPE_STRING, set_sigma_pixel_source},
};

GstStructure *ne_profile_structure(const vzs_profile_t *profiles, int n) {
    /* The layer's text without its line's end: a string here. */
    char *json = vzs_profile_json_text(profiles, n);
    if (!json) return NULL;
    GstStructure *s = gst_structure_new_empty(NE_PROFILE_MESSAGE_NAME);
    GValue text = G_VALUE_INIT;
    g_value_init(&text, G_TYPE_STRING);
    g_value_set_string(&text, json);
    free(json);
    gst_structure_take_value(s, "json", &text);
    for (gsize f = 0; f < G_N_ELEMENTS(profile_fields); f++) {
        const ProfileField *field = &profile_fields[f];
        GValueArray *arr = g_value_array_new((guint)n);
        for (int i = 0; i < n; i++) {
            GValue v = G_VALUE_INIT;
            g_value_init(&v, field->type);
            field->set(&v, &profiles[i]);
            g_value_array_append(arr, &v);
            g_value_unset(&v);
        }
        take_array(s, field->name, arr);
    }
    return s;
}

GstStructure *ne_message_structure(const NeInterval *interval, const vzs_record_t *record) {
    GstStructure *s = gst_structure_new(
        NE_MESSAGE_NAME, "timestamp", G_TYPE_UINT64, interval->timestamp, "stream-time",
        G_TYPE_UINT64, interval->stream_time, "running-time", G_TYPE_UINT64, interval->running_time,
        "duration", G_TYPE_UINT64, interval->duration, "restart", G_TYPE_STRING,
        vzs_restart_name(interval->restart), "frame", G_TYPE_UINT64, (guint64)record->frame, "pts",
        G_TYPE_UINT64, interval->pts, NULL);

    /* Alignment is on for every plane of a stream or for none: its fields
     * are there when the stream has a shift. */
    const gboolean shift = record->n_planes > 0 && record->planes[0].has_shift;
    const guint n = (guint)record->n_planes;
    /* The keyframe pair's fields only on a keyframe whose pair was read. */
    gboolean keyframe = FALSE;
    for (guint i = 0; i < n; i++)
        keyframe = keyframe || vzs_field_value(record, (int)i, VZS_FIELD_KEYFRAME_SIGMA).valid;
    for (int id = 0; id < VZS_FIELD_COUNT; id++) {
        const vzs_field_def_t *f = vzs_field_info((vzs_field_id_t)id);
        if (f->scope != VZS_SCOPE_PLANE || (f->none == VZS_NONE_WITHOUT_SHIFT && !shift) ||
            (f->none == VZS_NONE_WITHOUT_KEYFRAME && !keyframe))
            continue;
        GValueArray *arr = g_value_array_new(n);
        for (guint i = 0; i < n; i++) {
            const vzs_value_t value = vzs_field_value(record, (int)i, (vzs_field_id_t)id);
            GValue v = G_VALUE_INIT;
            g_value_init(&v, type_of(f));
            set_value(&v, f, &value);
            g_value_array_append(arr, &v);
            g_value_unset(&v);
        }
        take_array(s, f->element, arr);
        /* sigma's validity as a list of its own, for readers that do not
         * test for NaN. */
        if (id == VZS_FIELD_SIGMA) {
            GValueArray *has = g_value_array_new(n);
            for (guint i = 0; i < n; i++) {
                GValue v = G_VALUE_INIT;
                g_value_init(&v, G_TYPE_BOOLEAN);
                g_value_set_boolean(&v, vzs_field_value(record, (int)i, VZS_FIELD_SIGMA).valid);
                g_value_array_append(has, &v);
                g_value_unset(&v);
            }
            take_array(s, "has-estimate", has);
        }
    }
    return s;
}

G_GNUC_END_IGNORE_DEPRECATIONS
