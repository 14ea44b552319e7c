/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * noiseestimate: measures the temporal noise of the video passing through.
 *
 * The element is a thin front-end of the stream layer (vzstream.h): the
 * layer's settings table gives its properties, the layer checks them, owns
 * the estimators and aligners of the measured planes, starts fresh ones at
 * a change of size or format, applies the failure policy and fills the frame
 * record that the element posts. What the element keeps of its own is what
 * belongs to GStreamer: caps, events, buffer mapping and the messages.
 *
 * Every frame is mapped read-only and each measured plane is handed to the
 * stream as an image that wraps the mapped pixels (framewrap.h). The stream
 * compares consecutive frames, so a flush or a new segment resets it, and a
 * change of a setting or of the plane choice replaces it (checking the new
 * settings first).
 */
#include "gstnoiseestimate.h"

#include <gst/video/video.h>
#include <math.h>

#include "framewrap.h"
#include "noisemessage.h"
#include "vzstream.h"

GST_DEBUG_CATEGORY_STATIC(gst_noise_estimate_debug);
#define GST_CAT_DEFAULT gst_noise_estimate_debug

#define DEFAULT_PLANE VZS_PLANE_Y
#define DEFAULT_POST_MESSAGES TRUE
#define DEFAULT_INTERVAL (GST_SECOND / 10)

/* The "sigma" property while the first measured plane has no estimate. */
#define NO_SIGMA (-1.0)

struct _GstNoiseEstimate {
    GstBaseTransform parent;

    /* Properties, under the object lock. */
    vzs_plane_choice_t plane;
    vzs_settings_t settings;
    gboolean post_messages;
    GstClockTime interval;
    gdouble sigma;    /* first measured plane after the last frame, or NO_SIGMA */
    gboolean changed; /* settings or plane changed: a new stream for the next frame */

    /* Streaming state. */
    vzs_stream_t *stream;
    gboolean negotiated;
    GstVideoInfo info;
    int planes[VZS_MAX_PLANES]; /* the measured planes of the format */
    int n_planes;
    guint64 frames;                   /* frames seen since the element started */
    gboolean failing[VZS_MAX_PLANES]; /* the plane failed in the last frame */
    gboolean logged_copy;             /* said once that a plane is copied */
    vzs_record_t record;              /* of the last measured frame */
    GstClockTime record_pts;          /* its timestamp */
    gboolean msg_open;                /* a frame since the last message */
    GstClockTime msg_start;           /* timestamp of the interval's first frame */
    GstClockTime msg_elapsed;         /* video time since then; NONE when unknown */
    vzs_restart_t msg_restart;        /* how the interval's first frame began */
};

/* The layer's settings follow the element's own properties, one property
 * per table entry, PROP_SETTING + its id. */
enum {
    PROP_0,
    PROP_PLANE,
    PROP_POST_MESSAGES,
    PROP_INTERVAL,
    PROP_SIGMA,
    PROP_SETTING,
};

#define NE_CAPS GST_VIDEO_CAPS_MAKE("{ GRAY8, I420, YV12, NV12, NV21, Y42B, Y444 }")

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS(NE_CAPS));
static GstStaticPadTemplate src_template =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS(NE_CAPS));

G_DEFINE_TYPE(GstNoiseEstimate, gst_noise_estimate, GST_TYPE_BASE_TRANSFORM)
GST_ELEMENT_REGISTER_DEFINE(noiseestimate, "noiseestimate", GST_RANK_NONE, GST_TYPE_NOISE_ESTIMATE)

GType gst_noise_estimate_plane_get_type(void) {
    static gsize type_id = 0;
    static const gchar *const descriptions[] = {
        [VZS_PLANE_Y] = "Luma (Y)",
        [VZS_PLANE_U] = "Chroma U (Cb)",
        [VZS_PLANE_V] = "Chroma V (Cr)",
        [VZS_PLANE_ALL] = "Every plane of the format",
    };
    /* The nicks are the layer's names of the choices; one entry more ends
     * the list. */
    static GEnumValue values[G_N_ELEMENTS(descriptions) + 1];
    if (g_once_init_enter(&type_id)) {
        for (gint c = VZS_PLANE_Y; c <= VZS_PLANE_ALL; c++) {
            values[c].value = c;
            values[c].value_name = descriptions[c];
            values[c].value_nick = vzs_plane_choice_name((vzs_plane_choice_t)c);
        }
        GType t = g_enum_register_static("GstNoiseEstimatePlane", values);
        g_once_init_leave(&type_id, t);
    }
    return (GType)type_id;
}

/* The layer says what happened to the stream (fresh estimators after a
 * change of size or format, planes too small, failures). */
static void log_stream(void *opaque, const char *message) {
    GST_INFO_OBJECT(opaque, "%s", message);
}

/* The planes the plane choice measures in the negotiated format. */
static gboolean choose_planes(GstNoiseEstimate *self) {
    GST_OBJECT_LOCK(self);
    const vzs_plane_choice_t choice = self->plane;
    GST_OBJECT_UNLOCK(self);
    self->n_planes =
        vzs_plane_select(choice, (int)GST_VIDEO_INFO_N_COMPONENTS(&self->info), self->planes);
    if (self->n_planes == 0) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                          ("Format %s has no plane %s", GST_VIDEO_INFO_NAME(&self->info),
                           vzs_plane_choice_name(choice)),
                          (NULL));
        return FALSE;
    }
    return TRUE;
}

/* A new stream with the current settings, refused with the layer's message
 * when they do not make a working stream. */
static gboolean open_stream(GstNoiseEstimate *self) {
    vzs_stream_delete(self->stream);
    self->stream = NULL;

    GST_OBJECT_LOCK(self);
    const vzs_settings_t settings = self->settings;
    self->changed = FALSE;
    self->sigma = NO_SIGMA;
    GST_OBJECT_UNLOCK(self);

    char msg[VZS_MESSAGE_MAX];
    if (!vzs_settings_check(&settings, msg)) {
        GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("%s", msg), (NULL));
        return FALSE;
    }
    self->stream = vzs_stream_create(&settings, log_stream, self, msg);
    if (!self->stream) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("%s", msg), (NULL));
        return FALSE;
    }
    for (int i = 0; i < VZS_MAX_PLANES; i++) self->failing[i] = FALSE;
    self->msg_open = FALSE;
    self->logged_copy = FALSE;
    GST_DEBUG_OBJECT(self, "new stream%s",
                     settings.value[VZS_ALIGN] != 0.0 ? ", with motion alignment" : "");
    return TRUE;
}

static gboolean gst_noise_estimate_start(GstBaseTransform *trans) {
    GstNoiseEstimate *self = GST_NOISE_ESTIMATE(trans);
    self->frames = 0;
    self->negotiated = FALSE;
    return open_stream(self);
}

static gboolean gst_noise_estimate_stop(GstBaseTransform *trans) {
    GstNoiseEstimate *self = GST_NOISE_ESTIMATE(trans);
    /* The estimators and aligners release the frames they still hold, and
     * with them their mappings. */
    vzs_stream_delete(self->stream);
    self->stream = NULL;
    self->negotiated = FALSE;
    gst_video_info_init(&self->info);
    return TRUE;
}

static gboolean gst_noise_estimate_set_caps(GstBaseTransform *trans, GstCaps *incaps,
                                            GstCaps *outcaps) {
    GstNoiseEstimate *self = GST_NOISE_ESTIMATE(trans);
    (void)outcaps; /* the same: the element is a pass-through */

    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, incaps)) {
        GST_ERROR_OBJECT(self, "invalid caps %" GST_PTR_FORMAT, incaps);
        return FALSE;
    }
    /* The stream itself sees a change of format or size in the frames and
     * starts fresh estimators there. */
    self->info = info;
    self->negotiated = choose_planes(self);
    return self->negotiated;
}

/* The video time one frame covers, or GST_CLOCK_TIME_NONE. */
static GstClockTime frame_duration(const GstNoiseEstimate *self, const GstBuffer *buf) {
    if (GST_BUFFER_DURATION_IS_VALID(buf)) return GST_BUFFER_DURATION(buf);
    if (GST_VIDEO_INFO_FPS_N(&self->info) > 0)
        return gst_util_uint64_scale_int(GST_SECOND, GST_VIDEO_INFO_FPS_D(&self->info),
                                         GST_VIDEO_INFO_FPS_N(&self->info));
    return GST_CLOCK_TIME_NONE;
}

static void post_message(GstNoiseEstimate *self) {
    const GstSegment *seg = &GST_BASE_TRANSFORM(self)->segment;
    NeInterval interval;
    interval.timestamp = self->msg_start;
    interval.duration = self->msg_elapsed;
    interval.stream_time = GST_CLOCK_TIME_NONE;
    interval.running_time = GST_CLOCK_TIME_NONE;
    if (seg->format == GST_FORMAT_TIME) {
        interval.stream_time = gst_segment_to_stream_time(seg, GST_FORMAT_TIME, self->msg_start);
        interval.running_time = gst_segment_to_running_time(seg, GST_FORMAT_TIME, self->msg_start);
    }
    interval.restart = self->msg_restart;
    interval.pts = self->record_pts;
    GstStructure *s = ne_message_structure(&interval, &self->record);
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
}

/* With the setting profile on, the profile of every measured plane, once
 * at the end of the stream. */
static void post_profile(GstNoiseEstimate *self) {
    if (!self->stream || vzs_stream_settings(self->stream)->value[VZS_PROFILE] == 0.0) return;
    vzs_profile_t profiles[VZS_MAX_PLANES];
    int n = 0;
    while (n < self->record.n_planes && vzs_stream_profile(self->stream, n, &profiles[n])) n++;
    if (n == 0) return; /* no frame since the stream started */
    GstStructure *s = ne_profile_structure(profiles, n);
    if (!s) {
        GST_ELEMENT_WARNING(self, RESOURCE, FAILED, ("Out of memory for the noise profile"),
                            (NULL));
        return;
    }
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
}

/* Adds the frame of the last record to the current interval and posts the
 * message once the interval is complete. Fresh estimators drop a partial
 * interval: its levels belong to estimators that are gone. Without known
 * frame durations every frame ends an interval. */
static void end_frame(GstNoiseEstimate *self, const GstBuffer *buf, gboolean post,
                      GstClockTime interval) {
    if (self->record.restart != VZS_CONTINUED) self->msg_open = FALSE;
    if (!self->msg_open) {
        self->msg_open = TRUE;
        self->msg_start = GST_BUFFER_PTS(buf);
        self->msg_elapsed = 0;
        self->msg_restart = self->record.restart;
    }
    const GstClockTime dur = frame_duration(self, buf);
    if (GST_CLOCK_TIME_IS_VALID(dur) && GST_CLOCK_TIME_IS_VALID(self->msg_elapsed)) {
        self->msg_elapsed += dur;
        if (self->msg_elapsed < interval) return;
    } else {
        self->msg_elapsed = GST_CLOCK_TIME_NONE;
    }
    self->msg_open = FALSE;
    if (post) post_message(self);
}

static gboolean gst_noise_estimate_sink_event(GstBaseTransform *trans, GstEvent *event) {
    GstNoiseEstimate *self = GST_NOISE_ESTIMATE(trans);

    switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_FLUSH_STOP:
    case GST_EVENT_SEGMENT:
        /* Never compare frames across a cut. Both events travel in the
         * streaming thread, in order with the buffers. */
        GST_DEBUG_OBJECT(self, "%s: restarting the stream", GST_EVENT_TYPE_NAME(event));
        vzs_stream_reset(self->stream);
        self->msg_open = FALSE;
        break;
    case GST_EVENT_EOS: {
        /* Report the last, partial interval too. */
        GST_OBJECT_LOCK(self);
        const gboolean post = self->post_messages;
        GST_OBJECT_UNLOCK(self);
        if (self->msg_open && post) post_message(self);
        self->msg_open = FALSE;
        post_profile(self);
        break;
    }
    default:
        break;
    }
    return GST_BASE_TRANSFORM_CLASS(gst_noise_estimate_parent_class)->sink_event(trans, event);
}

/* Warns of planes that cannot be measured: once per plane too small for a
 * block when the stream starts, and when a plane fails after a frame that
 * did not (the layer logs every failure). */
static void report_planes(GstNoiseEstimate *self) {
    const vzs_record_t *r = &self->record;
    for (int i = 0; i < r->n_planes; i++) {
        const vzs_plane_record_t *p = &r->planes[i];
        const char *name = vzs_plane_name(p->plane);
        if (p->state == VZS_TOO_SMALL && r->restart != VZS_CONTINUED)
            GST_ELEMENT_WARNING(self, STREAM, FORMAT,
                                ("Plane %s is smaller than one block: not measured", name), (NULL));
        const gboolean failed = p->state == VZS_FAILED;
        if (failed && !self->failing[i])
            GST_ELEMENT_WARNING(self, STREAM, FAILED, ("Plane %s: %s", name, p->error),
                                ("frame %" G_GINT64_FORMAT, (gint64)r->frame));
        self->failing[i] = failed;
        GST_LOG_OBJECT(self,
                       "frame %" G_GINT64_FORMAT ", plane %s: %s, level %d, shift %d,%d, "
                       "confidence %.3f%s",
                       (gint64)r->frame, name, vzs_plane_state_name(p->state), p->level, p->dx,
                       p->dy, p->confidence, p->aligned ? ", aligned" : "");
    }
}

/* Measures the planes of buf into self->record; FALSE (with an element
 * error posted) when the frame cannot be handed to the stream. */
static gboolean measure(GstNoiseEstimate *self, GstBuffer *buf, guint64 index) {
    NeFrame *frame = ne_frame_map(&self->info, buf);
    if (!frame) {
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Could not map a video frame for reading"),
                          (NULL));
        return FALSE;
    }
    vzs_frame_t f = {0};
    f.index = (int64_t)index;
    f.has_time = GST_BUFFER_PTS_IS_VALID(buf);
    f.time = f.has_time ? (double)GST_BUFFER_PTS(buf) / GST_SECOND : 0.0;
    f.format = GST_VIDEO_INFO_NAME(&self->info);
    ic_image_t *images[VZS_MAX_PLANES] = {NULL};
    gboolean ok = TRUE;
    for (int i = 0; i < self->n_planes && ok; i++) {
        gboolean copied = FALSE;
        images[i] = ne_frame_component(frame, self->planes[i], &copied);
        ok = images[i] != NULL;
        if (copied && !self->logged_copy) {
            GST_INFO_OBJECT(self, "plane %s of %s is copied for the estimator",
                            vzs_plane_name(self->planes[i]), GST_VIDEO_INFO_NAME(&self->info));
            self->logged_copy = TRUE;
        }
        f.plane[i] = self->planes[i];
        f.image[i] = images[i];
        f.n_planes = i + 1;
    }
    /* The estimators and aligners keep shared copies of the planes they
     * need; the mapping lasts as long as the last of them. */
    if (ok) ok = vzs_stream_feed(self->stream, &f, &self->record) >= 0;
    for (int i = 0; i < f.n_planes; i++) ic_image_delete(images[i]);
    ne_frame_unref(frame);
    if (!ok) {
        GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Could not hand a plane to the estimator"),
                          (NULL));
        return FALSE;
    }
    self->record_pts = GST_BUFFER_PTS(buf);
    return TRUE;
}

static GstFlowReturn gst_noise_estimate_transform_ip(GstBaseTransform *trans, GstBuffer *buf) {
    GstNoiseEstimate *self = GST_NOISE_ESTIMATE(trans);
    if (!self->negotiated) return GST_FLOW_NOT_NEGOTIATED;

    GST_OBJECT_LOCK(self);
    const gboolean changed = self->changed;
    GST_OBJECT_UNLOCK(self);
    if (changed && (!choose_planes(self) || !open_stream(self))) return GST_FLOW_ERROR;
    if (!self->stream) return GST_FLOW_ERROR; /* refused settings, already said */

    const guint64 index = self->frames++;
    if (GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_GAP)) {
        GST_LOG_OBJECT(self, "gap buffer: not measured");
        return GST_FLOW_OK;
    }
    if (!measure(self, buf, index)) return GST_FLOW_ERROR;
    report_planes(self);

    const vzs_plane_record_t *first = &self->record.planes[0];
    GST_OBJECT_LOCK(self);
    self->sigma = first->has_estimate ? first->sigma : NO_SIGMA;
    const gboolean post = self->post_messages;
    const GstClockTime interval = self->interval;
    GST_OBJECT_UNLOCK(self);
    end_frame(self, buf, post, interval);
    return GST_FLOW_OK;
}

/* The table entry of a property id, or null for the element's own. */
static const vzs_param_def_t *setting_of(guint prop_id, vzs_param_id_t *id) {
    if (prop_id < PROP_SETTING || prop_id >= PROP_SETTING + VZS_PARAM_COUNT) return NULL;
    *id = (vzs_param_id_t)(prop_id - PROP_SETTING);
    return vzs_param_info(*id);
}

static double setting_from_value(const vzs_param_def_t *d, const GValue *value) {
    switch (d->kind) {
    case VZS_INT:
        return g_value_get_int(value);
    case VZS_REAL:
        return g_value_get_double(value);
    case VZS_BOOL:
    default:
        return g_value_get_boolean(value) ? 1.0 : 0.0;
    }
}

static void setting_to_value(const vzs_param_def_t *d, double v, GValue *value) {
    switch (d->kind) {
    case VZS_INT:
        g_value_set_int(value, (gint)v);
        break;
    case VZS_REAL:
        g_value_set_double(value, v);
        break;
    case VZS_BOOL:
    default:
        g_value_set_boolean(value, v != 0.0);
        break;
    }
}

/* Stores a setting unchecked: the layer refuses it when the stream starts,
 * with the same message as every other front-end. A change (NaN is one
 * each time) replaces the stream at the next frame. */
static void set_setting(GstNoiseEstimate *self, vzs_param_id_t id, const vzs_param_def_t *d,
                        const GValue *value) {
    const double v = setting_from_value(d, value);
    char msg[VZS_MESSAGE_MAX];
    if (!vzs_param_check(id, v, msg))
        GST_WARNING_OBJECT(self, "%s: the element will not start with it", msg);
    GST_OBJECT_LOCK(self);
    if (!(self->settings.value[id] == v)) {
        self->settings.value[id] = v;
        self->changed = TRUE;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_noise_estimate_set_property(GObject *object, guint prop_id, const GValue *value,
                                            GParamSpec *pspec) {
    GstNoiseEstimate *self = GST_NOISE_ESTIMATE(object);
    vzs_param_id_t id;
    const vzs_param_def_t *d = setting_of(prop_id, &id);
    if (d) {
        set_setting(self, id, d, value);
        return;
    }

    GST_OBJECT_LOCK(self);
    switch (prop_id) {
    case PROP_PLANE: {
        const vzs_plane_choice_t plane = (vzs_plane_choice_t)g_value_get_enum(value);
        if (self->plane != plane) {
            self->plane = plane;
            self->changed = TRUE;
        }
        break;
    }
    case PROP_POST_MESSAGES:
        self->post_messages = g_value_get_boolean(value);
        break;
    case PROP_INTERVAL:
        self->interval = g_value_get_uint64(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
        break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_noise_estimate_get_property(GObject *object, guint prop_id, GValue *value,
                                            GParamSpec *pspec) {
    GstNoiseEstimate *self = GST_NOISE_ESTIMATE(object);
    vzs_param_id_t id;
    const vzs_param_def_t *d = setting_of(prop_id, &id);

    GST_OBJECT_LOCK(self);
    if (d) {
        setting_to_value(d, self->settings.value[id], value);
        GST_OBJECT_UNLOCK(self);
        return;
    }
    switch (prop_id) {
    case PROP_PLANE:
        g_value_set_enum(value, self->plane);
        break;
    case PROP_POST_MESSAGES:
        g_value_set_boolean(value, self->post_messages);
        break;
    case PROP_INTERVAL:
        g_value_set_uint64(value, self->interval);
        break;
    case PROP_SIGMA:
        g_value_set_double(value, self->sigma);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
        break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_noise_estimate_finalize(GObject *object) {
    vzs_stream_delete(GST_NOISE_ESTIMATE(object)->stream);
    G_OBJECT_CLASS(gst_noise_estimate_parent_class)->finalize(object);
}

#define NE_PARAM_FLAGS (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)
/* The blurbs of the settings are made from the table, and copied. */
#define NE_SETTING_FLAGS                                                                           \
    (G_PARAM_READWRITE | G_PARAM_STATIC_NAME | G_PARAM_STATIC_NICK | GST_PARAM_MUTABLE_PLAYING)

/* A property for a table entry. Its range is every value the type holds, so
 * that the layer, not GLib, refuses a value and says why; its blurb tells
 * the range the layer accepts. */
static GParamSpec *setting_spec(const vzs_param_def_t *d) {
    GParamSpec *property;
    gchar *blurb;
    switch (d->kind) {
    case VZS_INT:
        blurb = g_strdup_printf("%s. Unit: %s. Accepted: %s", d->help, d->unit, d->range);
        property = g_param_spec_int(d->name, d->name, blurb, G_MININT, G_MAXINT, (gint)d->def,
                                    NE_SETTING_FLAGS);
        break;
    case VZS_REAL:
        blurb = g_strdup_printf("%s. Unit: %s. Accepted: %s", d->help, d->unit, d->range);
        /* GLib counts NaN as out of any range; lax validation lets it
         * through (clamping keeps it NaN) for the layer to refuse. */
        property = g_param_spec_double(d->name, d->name, blurb, -INFINITY, INFINITY, d->def,
                                       NE_SETTING_FLAGS | G_PARAM_LAX_VALIDATION);
        break;
    case VZS_BOOL:
    default:
        /* A boolean property holds nothing but the two values. */
        blurb = g_strdup_printf("%s. Unit: %s", d->help, d->unit);
        property = g_param_spec_boolean(d->name, d->name, blurb, d->def != 0.0, NE_SETTING_FLAGS);
        break;
    }
    g_free(blurb);
    return property;
}

static void install_properties(GObjectClass *gobject_class) {
    g_object_class_install_property(
        gobject_class, PROP_PLANE,
        g_param_spec_enum("plane", "Plane",
                          "Planes to measure, each with its own estimator (chroma planes at "
                          "their own size)",
                          GST_TYPE_NOISE_ESTIMATE_PLANE, DEFAULT_PLANE, NE_PARAM_FLAGS));
    for (int id = 0; id < VZS_PARAM_COUNT; id++)
        g_object_class_install_property(gobject_class, PROP_SETTING + (guint)id,
                                        setting_spec(vzs_param_info((vzs_param_id_t)id)));
    g_object_class_install_property(
        gobject_class, PROP_POST_MESSAGES,
        g_param_spec_boolean("post-messages", "Post messages",
                             "Post a noise-level element message on the bus every interval",
                             DEFAULT_POST_MESSAGES, NE_PARAM_FLAGS));
    g_object_class_install_property(
        gobject_class, PROP_INTERVAL,
        g_param_spec_uint64("interval", "Interval",
                            "Interval of video time between messages (in ns)", 1, G_MAXUINT64,
                            DEFAULT_INTERVAL, NE_PARAM_FLAGS));
    g_object_class_install_property(
        gobject_class, PROP_SIGMA,
        g_param_spec_double("sigma", "Sigma",
                            "Noise standard deviation in pixel levels after the last frame "
                            "(of the first measured plane); -1 while it has no estimate",
                            NO_SIGMA, G_MAXDOUBLE, NO_SIGMA,
                            G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
}

static void gst_noise_estimate_class_init(GstNoiseEstimateClass *klass) {
    GObjectClass *gobject_class = G_OBJECT_CLASS(klass);
    GstElementClass *element_class = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass *trans_class = GST_BASE_TRANSFORM_CLASS(klass);

    GST_DEBUG_CATEGORY_INIT(gst_noise_estimate_debug, "noiseestimate", 0,
                            "temporal noise measurement");

    gobject_class->set_property = gst_noise_estimate_set_property;
    gobject_class->get_property = gst_noise_estimate_get_property;
    gobject_class->finalize = gst_noise_estimate_finalize;
    install_properties(gobject_class);

    gst_element_class_add_static_pad_template(element_class, &sink_template);
    gst_element_class_add_static_pad_template(element_class, &src_template);
    gst_element_class_set_static_metadata(
        element_class, "Noise estimate", "Filter/Analyzer/Video",
        "Measures the temporal noise of video and posts it as messages", "vuzudovu developers");

    trans_class->start = GST_DEBUG_FUNCPTR(gst_noise_estimate_start);
    trans_class->stop = GST_DEBUG_FUNCPTR(gst_noise_estimate_stop);
    trans_class->set_caps = GST_DEBUG_FUNCPTR(gst_noise_estimate_set_caps);
    trans_class->transform_ip = GST_DEBUG_FUNCPTR(gst_noise_estimate_transform_ip);
    trans_class->sink_event = GST_DEBUG_FUNCPTR(gst_noise_estimate_sink_event);

    gst_type_mark_as_plugin_api(GST_TYPE_NOISE_ESTIMATE_PLANE, 0);
}

static void gst_noise_estimate_init(GstNoiseEstimate *self) {
    self->plane = DEFAULT_PLANE;
    vzs_settings_init(&self->settings);
    self->post_messages = DEFAULT_POST_MESSAGES;
    self->interval = DEFAULT_INTERVAL;
    self->sigma = NO_SIGMA;
    gst_video_info_init(&self->info);

    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}
