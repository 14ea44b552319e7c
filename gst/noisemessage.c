/*
 * The "noise-level" element message. Per-plane values are GValueArrays, one
 * entry per measured plane, as the audio level element has one per channel.
 */
#include "noisemessage.h"

#include <math.h>

/* GValueArray is deprecated in GLib but remains what message readers (and
 * the level element) use for per-channel values. */
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

/* One per-plane field: its name, its type and how a plane's record gives
 * its value. */
typedef struct PlaneField {
    const gchar *name;
    /* Must be the type that set's g_value_set_* call expects, because the GValue is initialised
       with it before set runs; on a mismatch GLib logs a critical and the value keeps its default. */
    GType type;
    void (*set)(GValue *v, const vzs_plane_record_t *p);
    gboolean shift; /* only with alignment on */
} PlaneField;

static void set_plane(GValue *v, const vzs_plane_record_t *p) {
    /* GLib keeps this pointer without copying the text, so the name must outlive the message. */
    g_value_set_static_string(v, vzs_plane_name(p->plane));
}

static void set_level(GValue *v, const vzs_plane_record_t *p) {
    g_value_set_int(v, p->level);
}

/* A double cannot be null: NaN stands for "no estimate yet". */
static void set_sigma(GValue *v, const vzs_plane_record_t *p) {
    g_value_set_double(v, p->has_estimate ? p->sigma : NAN);
}

static void set_has_estimate(GValue *v, const vzs_plane_record_t *p) {
    g_value_set_boolean(v, p->has_estimate != 0);
}

static void set_settled(GValue *v, const vzs_plane_record_t *p) {
    g_value_set_boolean(v, p->settled != 0);
}

static void set_samples(GValue *v, const vzs_plane_record_t *p) {
    g_value_set_int(v, p->samples);
}

static void set_state(GValue *v, const vzs_plane_record_t *p) {
    g_value_set_static_string(v, vzs_plane_state_name(p->state));
}

static void set_error(GValue *v, const vzs_plane_record_t *p) {
    /* Copied, unlike the plane and state names, so the message stays valid after the record is
       reused or freed. */
    g_value_set_string(v, p->error);
}

/* The shift of a plane not measured in the frame is none: false and 0. */
static gboolean measured(const vzs_plane_record_t *p) {
    return p->state == VZS_MEASURED;
}

/* The measured() test comes first so that shift data of a plane not measured never reaches the
   message; dx, dy and confidence use the same guard. */
static void set_aligned(GValue *v, const vzs_plane_record_t *p) {
    g_value_set_boolean(v, measured(p) && p->aligned);
}

static void set_dx(GValue *v, const vzs_plane_record_t *p) {
    g_value_set_int(v, measured(p) ? p->dx : 0);
}

static void set_dy(GValue *v, const vzs_plane_record_t *p) {
    g_value_set_int(v, measured(p) ? p->dy : 0);
}

static void set_confidence(GValue *v, const vzs_plane_record_t *p) {
    g_value_set_double(v, measured(p) ? p->confidence : 0.0);
}

/* Drives ne_message_structure: each row becomes one array field, added in this order. A new field
   needs a setter, a row whose type matches it, and TRUE in the last column if it has meaning only
   with alignment on. */
static const PlaneField plane_fields[] = {
    {"planes", G_TYPE_STRING, set_plane, FALSE},
    {"level", G_TYPE_INT, set_level, FALSE},
    {"sigma", G_TYPE_DOUBLE, set_sigma, FALSE},
    {"has-estimate", G_TYPE_BOOLEAN, set_has_estimate, FALSE},
    {"settled", G_TYPE_BOOLEAN, set_settled, FALSE},
    {"samples", G_TYPE_INT, set_samples, FALSE},
    {"state", G_TYPE_STRING, set_state, FALSE},
    {"error", G_TYPE_STRING, set_error, FALSE},
    {"aligned", G_TYPE_BOOLEAN, set_aligned, TRUE},
    {"dx", G_TYPE_INT, set_dx, TRUE},
    {"dy", G_TYPE_INT, set_dy, TRUE},
    {"confidence", G_TYPE_DOUBLE, set_confidence, TRUE},
};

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

/* Rows for ne_profile_structure, used without any condition: a missing measurement becomes NaN
   instead of dropping out, so index i means the same plane in each array. */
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
};

/* Calls vzs_profile_json twice: without a buffer to learn the length, then to fill one of that
   size. The structure is created only once the text is ready, so the early returns have nothing to
   release. */
GstStructure *ne_profile_structure(const vzs_profile_t *profiles, int n) {
    const int length = vzs_profile_json(profiles, n, NULL, 0);
    if (length < 0) return NULL;
    /* One byte more than the length, for the terminator. g_try_malloc returns NULL on failure
       where g_malloc would abort the process. */
    gchar *json = g_try_malloc((gsize)length + 1);
    if (!json) return NULL;
    vzs_profile_json(profiles, n, json, (size_t)length + 1);
    /* A line of text in a file, a string here. */
    if (length > 0 && json[length - 1] == '\n') json[length - 1] = '\0';
    GstStructure *s = gst_structure_new_empty(NE_PROFILE_MESSAGE_NAME);
    GValue text = G_VALUE_INIT;
    g_value_init(&text, G_TYPE_STRING);
    /* Hands json to text, and the next call hands text to s, so json is freed with the structure
       and must not be freed here. */
    g_value_take_string(&text, json);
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
    /* Varargs are not converted to the type named before them, so each G_TYPE_UINT64 needs a
       64-bit value, hence the cast of frame, and NULL must end the list. An unknown time travels
       unchanged as GST_CLOCK_TIME_NONE. */
    GstStructure *s = gst_structure_new(
        NE_MESSAGE_NAME, "timestamp", G_TYPE_UINT64, interval->timestamp, "stream-time",
        G_TYPE_UINT64, interval->stream_time, "running-time", G_TYPE_UINT64, interval->running_time,
        "duration", G_TYPE_UINT64, interval->duration, "restart", G_TYPE_STRING,
        vzs_restart_name(interval->restart), "frame", G_TYPE_UINT64, (guint64)record->frame, "pts",
        G_TYPE_UINT64, interval->pts, NULL);

    /* Alignment is on for every plane of a stream or for none. */
    const gboolean shift = record->n_planes > 0 && record->planes[0].has_shift;
    /* With no planes the fields not tied to alignment are still added, each as an empty array; the
       n_planes test above keeps planes[0] from being read then. */
    const guint n = (guint)record->n_planes;
    for (gsize f = 0; f < G_N_ELEMENTS(plane_fields); f++) {
        const PlaneField *field = &plane_fields[f];
        /* Leaves the field out instead of filling it with zeros, so readers must test for its
           presence. Two planes give eight arrays of two entries without alignment, twelve with it. */
        if (field->shift && !shift) continue;
        GValueArray *arr = g_value_array_new(n);
        for (guint i = 0; i < n; i++) {
            GValue v = G_VALUE_INIT;
            g_value_init(&v, field->type);
            field->set(&v, &record->planes[i]);
            /* The array stores its own copy, so v has to be unset on every pass; otherwise the
               duplicated error string would leak once per plane. */
            g_value_array_append(arr, &v);
            g_value_unset(&v);
        }
        take_array(s, field->name, arr);
    }
    return s;
}

G_GNUC_END_IGNORE_DEPRECATIONS
