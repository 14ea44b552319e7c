/*
 * noiseestimate: measures the temporal noise of the video passing through.
 *
 * Every frame is mapped read-only and each measured plane is handed to its
 * own estimator as an image that wraps the mapped pixels (framewrap.h). The
 * estimators compare consecutive frames, so anything that breaks the
 * sequence, a new format or size, a flush or a new segment, starts new ones;
 * so does a change of an estimator parameter, which only acts at creation.
 *
 * With "align" on, each estimator has an aligner (align.h) created and
 * deleted with it. It finds the global translation of its plane between
 * frames and hands the estimator the previous frame shifted onto the
 * current one, so that a camera pan does not read as noise. Without motion,
 * or when it cannot tell the motion, it passes nothing and the estimator
 * compares with its stored frame as usual.
 */
#include "gstnoiseestimate.h"

#include <gst/video/video.h>

#include "align.h"
#include "framewrap.h"
#include "noise.h"
#include "noisemessage.h"
#include "noiseparams.h"

GST_DEBUG_CATEGORY_STATIC(gst_noise_estimate_debug);
#define GST_CAT_DEFAULT gst_noise_estimate_debug

#define DEFAULT_PLANE GST_NOISE_ESTIMATE_PLANE_Y
#define DEFAULT_COUNT 8
#define DEFAULT_POST_MESSAGES TRUE
#define DEFAULT_INTERVAL (GST_SECOND / 10)
#define DEFAULT_ALIGN FALSE

/* Every image handed to an estimator has a single channel. */
#define NE_IMAGE_CHANNEL 0

#define NE_MAX_PLANES 3

/* One measured plane. */
typedef struct NeChannel {
    noise_t *noise;    /* null when the plane is too small to measure */
    vz_align_t *align; /* with the estimator when "align" is on, else null */
    gint comp;         /* GST_VIDEO_COMP_Y, _U or _V */
    gint32 level;      /* after the last frame, Q24 */
    guint64 frames;    /* measured since the estimator started */
    guint64 aligned;   /* of them, compared with an aligned reference */
} NeChannel;

struct _GstNoiseEstimate {
    GstBaseTransform parent;

    /* Properties, under the object lock. */
    GstNoiseEstimatePlane plane;
    gint count;
    ne_params_t params;
    gboolean post_messages;
    GstClockTime interval;
    gboolean align;   /* align the reference with the global motion */
    gdouble sigma;    /* first measured plane, after the last frame */
    gboolean restart; /* settings changed: new estimators for the next frame */

    /* Streaming state. */
    gboolean negotiated;
    GstVideoInfo info;
    NeChannel chan[NE_MAX_PLANES];
    guint n_chan;
    gboolean logged_copy;     /* said once that a plane is copied */
    gboolean warn_small;      /* warn of planes too small to measure */
    gboolean msg_open;        /* a frame since the last message */
    GstClockTime msg_start;   /* timestamp of the interval's first frame */
    GstClockTime msg_elapsed; /* video time since then; NONE when unknown */
};

enum {
    PROP_0,
    PROP_PLANE,
    PROP_COUNT,
    PROP_HIST_BITS,
    PROP_HIST_FILL,
    PROP_BLOCK_SIZE,
    PROP_SAT_MARGIN,
    PROP_MIN_LEVEL,
    PROP_MAX_LEVEL,
    PROP_MAX_TRIES,
    PROP_SMOOTH_WIN,
    PROP_PEAK_HEIGHT,
    PROP_POST_MESSAGES,
    PROP_INTERVAL,
    PROP_ALIGN,
    PROP_SIGMA,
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
    static const GEnumValue values[] = {
        {GST_NOISE_ESTIMATE_PLANE_Y, "Luma (Y)", "y"},
        {GST_NOISE_ESTIMATE_PLANE_U, "Chroma U (Cb)", "u"},
        {GST_NOISE_ESTIMATE_PLANE_V, "Chroma V (Cr)", "v"},
        {GST_NOISE_ESTIMATE_PLANE_ALL, "Every plane of the format", "all"},
        {0, NULL, NULL},
    };
    if (g_once_init_enter(&type_id)) {
        GType t = g_enum_register_static("GstNoiseEstimatePlane", values);
        g_once_init_leave(&type_id, t);
    }
    return (GType)type_id;
}

static const gchar *component_name(gint comp) {
    static const gchar *const names[NE_MAX_PLANES] = {"y", "u", "v"};
    return names[comp];
}

/* The components that selection picks from a format with n_comp components,
 * in plane order; returns how many (0 when the format lacks the plane). */
static guint select_components(GstNoiseEstimatePlane selection, guint n_comp,
                               gint comps[NE_MAX_PLANES]) {
    switch (selection) {
    case GST_NOISE_ESTIMATE_PLANE_Y:
        comps[0] = GST_VIDEO_COMP_Y;
        return 1;
    case GST_NOISE_ESTIMATE_PLANE_U:
    case GST_NOISE_ESTIMATE_PLANE_V:
        if (n_comp < NE_MAX_PLANES) return 0;
        comps[0] = selection == GST_NOISE_ESTIMATE_PLANE_U ? GST_VIDEO_COMP_U : GST_VIDEO_COMP_V;
        return 1;
    case GST_NOISE_ESTIMATE_PLANE_ALL:
    default: {
        const guint n = MIN(n_comp, (guint)NE_MAX_PLANES);
        for (guint i = 0; i < n; i++) comps[i] = (gint)i;
        return n;
    }
    }
}

static void close_estimators(GstNoiseEstimate *self) {
    for (guint i = 0; i < self->n_chan; i++) {
        NeChannel *ch = &self->chan[i];
        if (ch->align)
            GST_DEBUG_OBJECT(
                self, "plane %s: %" G_GUINT64_FORMAT " of %" G_GUINT64_FORMAT " frames aligned",
                component_name(ch->comp), ch->aligned, ch->frames);
        /* Both release the frame they still hold, and with it its mapping. */
        vz_align_delete(ch->align);
        ch->align = NULL;
        noise_delete(ch->noise);
        ch->noise = NULL;
        ch->level = 0;
    }
    self->n_chan = 0;
    self->msg_open = FALSE;
}

/* Whether a comp_w x comp_h plane holds at least one block. */
static gboolean plane_fits_block(const noise_param_t *np, gint comp_w, gint comp_h) {
    return comp_w >= ne_block_width(np->block_size) && comp_h >= np->block_size;
}

/* New estimators for the negotiated format and the current properties. */
static gboolean open_estimators(GstNoiseEstimate *self) {
    close_estimators(self);

    GST_OBJECT_LOCK(self);
    const GstNoiseEstimatePlane selection = self->plane;
    const ne_params_t params = self->params;
    const gboolean align = self->align;
    self->restart = FALSE;
    self->sigma = 0.0;
    GST_OBJECT_UNLOCK(self);

    noise_param_t np;
    const char *why = ne_params_to_noise(&params, &np);
    if (why) {
        GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, ("Invalid noise estimator parameters"),
                          ("%s", why));
        return FALSE;
    }

    gint comps[NE_MAX_PLANES];
    const guint n = select_components(selection, GST_VIDEO_INFO_N_COMPONENTS(&self->info), comps);
    if (n == 0) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                          ("Format %s has no plane %s", GST_VIDEO_INFO_NAME(&self->info),
                           selection == GST_NOISE_ESTIMATE_PLANE_U ? "u" : "v"),
                          (NULL));
        return FALSE;
    }

    for (guint i = 0; i < n; i++) {
        NeChannel *ch = &self->chan[i];
        ch->comp = comps[i];
        ch->level = 0;
        ch->frames = 0;
        ch->aligned = 0;
        ch->noise = NULL;
        ch->align = NULL;
        self->n_chan = i + 1;
        const gint w = GST_VIDEO_INFO_COMP_WIDTH(&self->info, ch->comp);
        const gint h = GST_VIDEO_INFO_COMP_HEIGHT(&self->info, ch->comp);
        if (!plane_fits_block(&np, w, h)) {
            if (self->warn_small)
                GST_ELEMENT_WARNING(self, STREAM, FORMAT,
                                    ("Plane %s (%dx%d) is smaller than one block: not measured",
                                     component_name(ch->comp), w, h),
                                    (NULL));
            continue;
        }
        ch->noise = noise_create(NE_IMAGE_CHANNEL, &np);
        if (!ch->noise) {
            GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Could not create a noise estimator"),
                              (NULL));
            close_estimators(self);
            return FALSE;
        }
        if (align) {
            ch->align = vz_align_create();
            if (!ch->align) {
                GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Could not create a motion aligner"),
                                  (NULL));
                close_estimators(self);
                return FALSE;
            }
        }
    }
    self->logged_copy = FALSE;
    self->warn_small = FALSE; /* again after the next caps or settings */
    GST_DEBUG_OBJECT(self, "%u new estimators for %s %dx%d%s", n, GST_VIDEO_INFO_NAME(&self->info),
                     GST_VIDEO_INFO_WIDTH(&self->info), GST_VIDEO_INFO_HEIGHT(&self->info),
                     align ? ", with motion alignment" : "");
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
    /* The same layout again does not break the sequence of frames. */
    if (self->negotiated && gst_video_info_is_equal(&info, &self->info)) return TRUE;

    self->info = info;
    self->warn_small = TRUE;
    self->negotiated = open_estimators(self);
    return self->negotiated;
}

static gboolean gst_noise_estimate_stop(GstBaseTransform *trans) {
    GstNoiseEstimate *self = GST_NOISE_ESTIMATE(trans);
    close_estimators(self);
    self->negotiated = FALSE;
    gst_video_info_init(&self->info);
    return TRUE;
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
    NeMessageTimes times;
    times.timestamp = self->msg_start;
    times.duration = self->msg_elapsed;
    times.stream_time = GST_CLOCK_TIME_NONE;
    times.running_time = GST_CLOCK_TIME_NONE;
    if (seg->format == GST_FORMAT_TIME) {
        times.stream_time = gst_segment_to_stream_time(seg, GST_FORMAT_TIME, self->msg_start);
        times.running_time = gst_segment_to_running_time(seg, GST_FORMAT_TIME, self->msg_start);
    }

    const gchar *names[NE_MAX_PLANES];
    gint32 levels[NE_MAX_PLANES];
    for (guint i = 0; i < self->n_chan; i++) {
        names[i] = component_name(self->chan[i].comp);
        levels[i] = self->chan[i].level;
    }
    GstStructure *s = ne_message_structure(&times, self->n_chan, names, levels);
    gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
}

/* Adds the frame to the current interval and posts the message once the
 * interval is complete. Without known frame durations every frame ends an
 * interval. */
static void end_frame(GstNoiseEstimate *self, const GstBuffer *buf, gboolean post,
                      GstClockTime interval) {
    if (!self->msg_open) {
        self->msg_open = TRUE;
        self->msg_start = GST_BUFFER_PTS(buf);
        self->msg_elapsed = 0;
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
        GST_DEBUG_OBJECT(self, "%s: restarting the estimators", GST_EVENT_TYPE_NAME(event));
        close_estimators(self); /* the next frame opens new ones */
        break;
    case GST_EVENT_EOS: {
        /* Report the last, partial interval too. */
        GST_OBJECT_LOCK(self);
        const gboolean post = self->post_messages;
        GST_OBJECT_UNLOCK(self);
        if (self->msg_open && post) post_message(self);
        self->msg_open = FALSE;
        break;
    }
    default:
        break;
    }
    return GST_BASE_TRANSFORM_CLASS(gst_noise_estimate_parent_class)->sink_event(trans, event);
}

static GstFlowReturn gst_noise_estimate_transform_ip(GstBaseTransform *trans, GstBuffer *buf) {
    GstNoiseEstimate *self = GST_NOISE_ESTIMATE(trans);
    if (!self->negotiated) return GST_FLOW_NOT_NEGOTIATED;

    GST_OBJECT_LOCK(self);
    const gboolean restart = self->restart;
    const gint count = self->count;
    GST_OBJECT_UNLOCK(self);
    /* New settings, or none open since a cut. */
    if (restart) self->warn_small = TRUE;
    if ((restart || self->n_chan == 0) && !open_estimators(self)) return GST_FLOW_ERROR;
    if (GST_BUFFER_FLAG_IS_SET(buf, GST_BUFFER_FLAG_GAP)) {
        GST_LOG_OBJECT(self, "gap buffer: not measured");
        return GST_FLOW_OK;
    }

    NeFrame *frame = ne_frame_map(&self->info, buf);
    if (!frame) {
        GST_ELEMENT_ERROR(self, STREAM, FAILED, ("Could not map a video frame for reading"),
                          (NULL));
        return GST_FLOW_ERROR;
    }
    for (guint i = 0; i < self->n_chan; i++) {
        NeChannel *ch = &self->chan[i];
        if (!ch->noise) continue;
        gboolean copied = FALSE;
        ic_image_t *img = ne_frame_component(frame, ch->comp, &copied);
        if (!img) {
            ne_frame_unref(frame);
            GST_ELEMENT_ERROR(self, RESOURCE, FAILED, ("Could not create an image of a plane"),
                              (NULL));
            return GST_FLOW_ERROR;
        }
        if (copied && !self->logged_copy) {
            GST_INFO_OBJECT(self, "plane %s of %s is copied for the estimator",
                            component_name(ch->comp), GST_VIDEO_INFO_NAME(&self->info));
            self->logged_copy = TRUE;
        }
        /* The aligner keeps its own shared copy of the plane; the reference
         * it returns stays its own until its next call. */
        vz_shift_t shift = {0, 0, 0};
        const ic_image_t *ref =
            ch->align ? vz_align_next(ch->align, img, NE_IMAGE_CHANNEL, &shift) : NULL;
        ch->level = noise_estimate(ch->noise, img, ref, count);
        ic_image_delete(img);
        ch->frames++;
        if (ch->align) {
            if (ref) ch->aligned++;
            GST_LOG_OBJECT(self, "plane %s: shift %d,%d, confidence %.3f%s",
                           component_name(ch->comp), shift.dx, shift.dy,
                           (double)shift.confidence / VZ_ALIGN_CONFIDENCE_ONE,
                           ref ? ", aligned" : "");
        }
    }
    ne_frame_unref(frame);

    GST_OBJECT_LOCK(self);
    self->sigma = ne_sigma_from_level(self->chan[0].level);
    const gboolean post = self->post_messages;
    const GstClockTime interval = self->interval;
    GST_OBJECT_UNLOCK(self);

    GST_LOG_OBJECT(self, "frame %" GST_TIME_FORMAT ": level %d", GST_TIME_ARGS(GST_BUFFER_PTS(buf)),
                   self->chan[0].level);
    end_frame(self, buf, post, interval);
    return GST_FLOW_OK;
}

/* Stores an estimator parameter; a change restarts the estimators. */
static void set_int_param(GstNoiseEstimate *self, gint32 *field, gint value) {
    if (*field != value) {
        *field = value;
        self->restart = TRUE;
    }
}

static void set_double_param(GstNoiseEstimate *self, double *field, gdouble value) {
    if (*field != value) {
        *field = value;
        self->restart = TRUE;
    }
}

static void gst_noise_estimate_set_property(GObject *object, guint prop_id, const GValue *value,
                                            GParamSpec *pspec) {
    GstNoiseEstimate *self = GST_NOISE_ESTIMATE(object);
    ne_params_t *p = &self->params;

    GST_OBJECT_LOCK(self);
    switch (prop_id) {
    case PROP_PLANE: {
        const GstNoiseEstimatePlane plane = g_value_get_enum(value);
        if (self->plane != plane) {
            self->plane = plane;
            self->restart = TRUE;
        }
        break;
    }
    case PROP_COUNT:
        self->count = g_value_get_int(value);
        break;
    case PROP_HIST_BITS:
        set_int_param(self, &p->hist_bits, g_value_get_int(value));
        break;
    case PROP_HIST_FILL:
        set_int_param(self, &p->hist_fill, g_value_get_int(value));
        break;
    case PROP_BLOCK_SIZE:
        set_int_param(self, &p->block_size, g_value_get_int(value));
        break;
    case PROP_SAT_MARGIN:
        set_int_param(self, &p->sat_margin, g_value_get_int(value));
        break;
    case PROP_MIN_LEVEL:
        set_double_param(self, &p->min_level, g_value_get_double(value));
        break;
    case PROP_MAX_LEVEL:
        set_double_param(self, &p->max_level, g_value_get_double(value));
        break;
    case PROP_MAX_TRIES:
        set_double_param(self, &p->max_tries, g_value_get_double(value));
        break;
    case PROP_SMOOTH_WIN:
        set_double_param(self, &p->smooth_win, g_value_get_double(value));
        break;
    case PROP_PEAK_HEIGHT:
        set_double_param(self, &p->peak_height, g_value_get_double(value));
        break;
    case PROP_POST_MESSAGES:
        self->post_messages = g_value_get_boolean(value);
        break;
    case PROP_INTERVAL:
        self->interval = g_value_get_uint64(value);
        break;
    case PROP_ALIGN: {
        const gboolean align = g_value_get_boolean(value);
        if (self->align != align) {
            self->align = align;
            self->restart = TRUE;
        }
        break;
    }
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
        break;
    }
    GST_OBJECT_UNLOCK(self);
}

static void gst_noise_estimate_get_property(GObject *object, guint prop_id, GValue *value,
                                            GParamSpec *pspec) {
    GstNoiseEstimate *self = GST_NOISE_ESTIMATE(object);
    const ne_params_t *p = &self->params;

    GST_OBJECT_LOCK(self);
    switch (prop_id) {
    case PROP_PLANE:
        g_value_set_enum(value, self->plane);
        break;
    case PROP_COUNT:
        g_value_set_int(value, self->count);
        break;
    case PROP_HIST_BITS:
        g_value_set_int(value, p->hist_bits);
        break;
    case PROP_HIST_FILL:
        g_value_set_int(value, p->hist_fill);
        break;
    case PROP_BLOCK_SIZE:
        g_value_set_int(value, p->block_size);
        break;
    case PROP_SAT_MARGIN:
        g_value_set_int(value, p->sat_margin);
        break;
    case PROP_MIN_LEVEL:
        g_value_set_double(value, p->min_level);
        break;
    case PROP_MAX_LEVEL:
        g_value_set_double(value, p->max_level);
        break;
    case PROP_MAX_TRIES:
        g_value_set_double(value, p->max_tries);
        break;
    case PROP_SMOOTH_WIN:
        g_value_set_double(value, p->smooth_win);
        break;
    case PROP_PEAK_HEIGHT:
        g_value_set_double(value, p->peak_height);
        break;
    case PROP_POST_MESSAGES:
        g_value_set_boolean(value, self->post_messages);
        break;
    case PROP_INTERVAL:
        g_value_set_uint64(value, self->interval);
        break;
    case PROP_ALIGN:
        g_value_set_boolean(value, self->align);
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
    close_estimators(GST_NOISE_ESTIMATE(object));
    G_OBJECT_CLASS(gst_noise_estimate_parent_class)->finalize(object);
}

#define NE_PARAM_FLAGS (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING)

static void install_properties(GObjectClass *gobject_class) {
    g_object_class_install_property(
        gobject_class, PROP_PLANE,
        g_param_spec_enum("plane", "Plane",
                          "Planes to measure, each with its own estimator (chroma planes at "
                          "their own size)",
                          GST_TYPE_NOISE_ESTIMATE_PLANE, DEFAULT_PLANE, NE_PARAM_FLAGS));
    g_object_class_install_property(gobject_class, PROP_COUNT,
                                    g_param_spec_int("count", "Count",
                                                     "Time constant of the level filter, in frames",
                                                     1, G_MAXINT32, DEFAULT_COUNT, NE_PARAM_FLAGS));
    g_object_class_install_property(
        gobject_class, PROP_HIST_BITS,
        g_param_spec_int("hist-bits", "Histogram bits",
                         "Base-2 logarithm of the number of histogram bins", 0, NE_HIST_BITS_MAX,
                         NE_DEFAULT_HIST_BITS, NE_PARAM_FLAGS));
    g_object_class_install_property(
        gobject_class, PROP_HIST_FILL,
        g_param_spec_int("hist-fill", "Histogram fill",
                         "Sample-ring entries per histogram bin; (1 << hist-bits) * "
                         "hist-fill must not exceed 65535",
                         1, NE_HIST_FILL_MAX, NE_DEFAULT_HIST_FILL, NE_PARAM_FLAGS));
    g_object_class_install_property(
        gobject_class, PROP_BLOCK_SIZE,
        g_param_spec_int("block-size", "Block size",
                         "Block height in rows; the block width is this rounded up to a "
                         "multiple of 4",
                         1, NE_BLOCK_SIZE_MAX, NE_DEFAULT_BLOCK_SIZE, NE_PARAM_FLAGS));
    g_object_class_install_property(
        gobject_class, PROP_SAT_MARGIN,
        g_param_spec_int("sat-margin", "Saturation margin",
                         "Blocks whose mean lies within this many levels of black or white "
                         "are skipped",
                         0, NE_SAT_MARGIN_MAX, NE_DEFAULT_SAT_MARGIN, NE_PARAM_FLAGS));
    g_object_class_install_property(
        gobject_class, PROP_MIN_LEVEL,
        g_param_spec_double("min-level", "Minimum level",
                            "Lowest noise level measured, as a fraction of the full pixel "
                            "range (1.0 = 255 levels)",
                            NE_MIN_LEVEL_MIN, NE_MIN_LEVEL_MAX, NE_DEFAULT_MIN_LEVEL,
                            NE_PARAM_FLAGS));
    g_object_class_install_property(
        gobject_class, PROP_MAX_LEVEL,
        g_param_spec_double("max-level", "Maximum level",
                            "Bound on a block's mean change between frames, as a fraction of "
                            "the full pixel range; blocks that change more are skipped",
                            0.0, NE_FRACTION_MAX, NE_DEFAULT_MAX_LEVEL, NE_PARAM_FLAGS));
    g_object_class_install_property(
        gobject_class, PROP_MAX_TRIES,
        g_param_spec_double("max-tries", "Maximum tries",
                            "Blocks tried per wanted sample in one frame", 0.0, NE_MAX_TRIES_MAX,
                            NE_DEFAULT_MAX_TRIES, NE_PARAM_FLAGS));
    g_object_class_install_property(
        gobject_class, PROP_SMOOTH_WIN,
        g_param_spec_double("smooth-win", "Smoothing window",
                            "Histogram smoothing window, as a fraction of the number of bins", 0.0,
                            NE_FRACTION_MAX, NE_DEFAULT_SMOOTH_WIN, NE_PARAM_FLAGS));
    g_object_class_install_property(
        gobject_class, PROP_PEAK_HEIGHT,
        g_param_spec_double("peak-height", "Peak height",
                            "Part of the histogram peak, relative to its maximum, taken as "
                            "its top",
                            0.0, NE_FRACTION_MAX, NE_DEFAULT_PEAK_HEIGHT, NE_PARAM_FLAGS));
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
        gobject_class, PROP_ALIGN,
        g_param_spec_boolean("align", "Align",
                             "Follow camera pans: compare each frame with the previous one "
                             "shifted by the global motion of the plane (whole pixels), so that "
                             "a moving picture does not read as noise",
                             DEFAULT_ALIGN, NE_PARAM_FLAGS));
    g_object_class_install_property(
        gobject_class, PROP_SIGMA,
        g_param_spec_double("sigma", "Sigma",
                            "Noise standard deviation in pixel levels after the last frame "
                            "(of the first measured plane)",
                            0.0, G_MAXDOUBLE, 0.0, G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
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

    trans_class->set_caps = GST_DEBUG_FUNCPTR(gst_noise_estimate_set_caps);
    trans_class->transform_ip = GST_DEBUG_FUNCPTR(gst_noise_estimate_transform_ip);
    trans_class->sink_event = GST_DEBUG_FUNCPTR(gst_noise_estimate_sink_event);
    trans_class->stop = GST_DEBUG_FUNCPTR(gst_noise_estimate_stop);

    gst_type_mark_as_plugin_api(GST_TYPE_NOISE_ESTIMATE_PLANE, 0);
}

static void gst_noise_estimate_init(GstNoiseEstimate *self) {
    self->plane = DEFAULT_PLANE;
    self->count = DEFAULT_COUNT;
    ne_params_init(&self->params);
    self->post_messages = DEFAULT_POST_MESSAGES;
    self->interval = DEFAULT_INTERVAL;
    self->align = DEFAULT_ALIGN;
    gst_video_info_init(&self->info);

    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
    gst_base_transform_set_in_place(GST_BASE_TRANSFORM(self), TRUE);
}
