/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * vzstream: from "frames of some planes arrived" to "the record of that
 * frame". The command-line program, the GStreamer element and the Python
 * module all stand on this layer, so that they accept the same settings,
 * treat failures and format changes the same way and report the same
 * record.
 *
 * - The settings table (vzs_param_*): every setting of a stream with its
 *   names, unit, default, accepted range, help text and the one message
 *   that refuses a value. Front-ends make their options, properties and
 *   keyword arguments from it.
 * - The stream (vzs_stream_*): one estimator per plane and, with alignment
 *   on, one aligner per plane; fresh ones at the first frame, after a change
 *   of size or format and after vzs_stream_reset.
 * - The frame record (vzs_record_t): what a frame gave, per plane, with its
 *   CSV and JSON forms.
 *
 * Threads: the table is constant. A stream is used by one thread at a time;
 * different streams may run in different threads.
 */
#ifndef VZSTREAM_H
#define VZSTREAM_H

#include <stddef.h>
#include <stdint.h>

#include "imgcore.h"
#include "noise.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Fixed point and the sigma of a level ---------------------------- */

/* The noise level in pixel units, Q16: R(255 x level, 8), the estimator's
 * own rounding of its Q24 level. */
int32_t vzs_level_ulp(int32_t level);

/* The noise standard deviation in pixel levels of a Q24 level: the level
 * in pixel units, exactly as the estimator keeps it, divided by 2^16. */
double vzs_sigma_of_level(int32_t level);

/* A Q24 level as a fraction of the full pixel range (1.0 = 255 levels). */
double vzs_fraction_of_level(int32_t level);

/* ---- The settings table ---------------------------------------------- */

typedef enum vzs_param_id {
    VZS_COUNT,     /* time constant of the level filter, frames */
    VZS_HIST_BITS, /* the estimator's nine parameters, in its order */
    VZS_HIST_FILL,
    VZS_BLOCK_SIZE,
    VZS_SAT_MARGIN,
    VZS_MIN_LEVEL,
    VZS_MAX_LEVEL,
    VZS_MAX_TRIES,
    VZS_SMOOTH_WIN,
    VZS_PEAK_HEIGHT,
    VZS_ALIGN,         /* follow the global motion */
    VZS_PROFILE,       /* measure a noise profile beside the estimate */
    VZS_PROFILE_BANDS, /* brightness bands of the profile */
    VZS_PARAM_COUNT
} vzs_param_id_t;

typedef enum vzs_kind {
    VZS_INT,  /* whole numbers */
    VZS_REAL, /* real numbers; Q24 fields of noise_param_t */
    VZS_BOOL  /* 0 or 1 */
} vzs_kind_t;

typedef struct vzs_param_def {
    const char *key;  /* "min_level": the Python keyword */
    const char *name; /* "min-level": the GStreamer property; "--min-level" the option */
    vzs_kind_t kind;
    const char *unit;     /* "fraction of the pixel range (1.0 = 255 levels)", ... */
    double def;           /* default */
    double lo, hi;        /* accepted range of the value alone */
    int lo_open, hi_open; /* whether lo and hi themselves are refused */
    const char *range;    /* the range as text, "[3.05176e-05, 0.5)", made from lo and hi */
    const char *help;     /* one sentence for --help and property blurbs */
} vzs_param_def_t;

/* The table entry of id, or null for an id outside the table. */
const vzs_param_def_t *vzs_param_info(vzs_param_id_t id);

/* The id of a key ("min_level") or name ("min-level"), or -1. */
int vzs_param_find(const char *key_or_name);

/* The values of every setting, in natural units. */
typedef struct vzs_settings {
    double value[VZS_PARAM_COUNT];
} vzs_settings_t;

/* Fills s with the table's defaults. */
void vzs_settings_init(vzs_settings_t *s);

/* Messages that refuse a value are at most this long, with their NUL. */
#define VZS_MESSAGE_MAX 256

/* Checks value against the table entry alone (range, whole number for
 * VZS_INT and VZS_BOOL, NaN refused); 1 when accepted, else 0 with the
 * message in msg (when not null): "min-level: 0.7 is out of range; it must
 * lie in [3.05176e-05, 0.5)". */
int vzs_param_check(vzs_param_id_t id, double value, char msg[VZS_MESSAGE_MAX]);

/* Stores value after vzs_param_check; s is unchanged when it is refused. */
int vzs_settings_set(vzs_settings_t *s, vzs_param_id_t id, double value, char msg[VZS_MESSAGE_MAX]);

/* Checks every value and the limits that tie settings together (the sample
 * ring of (1 << hist-bits) x hist-fill entries holds at most 65535); 1 when
 * the settings make a working stream, else 0 with the message of the first
 * setting refused. Every accepted record is one that noise_create accepts. */
int vzs_settings_check(const vzs_settings_t *s, char msg[VZS_MESSAGE_MAX]);

/* The estimator's record for s (integers as they are, reals as Q24 rounded
 * to nearest, halves away from zero); s must pass vzs_settings_check. */
void vzs_settings_to_noise(const vzs_settings_t *s, noise_param_t *out);

/* Block width in pixels for a block of block_size rows (the row alignment
 * of the pixel primitives). */
int32_t vzs_block_width(int32_t block_size);

/* ---- Planes ---------------------------------------------------------- */

#define VZS_MAX_PLANES 3

typedef enum vzs_plane_choice {
    VZS_PLANE_Y,
    VZS_PLANE_U,
    VZS_PLANE_V,
    VZS_PLANE_ALL
} vzs_plane_choice_t;

/* "y", "u", "v" for planes 0..2; "all" for VZS_PLANE_ALL as a choice. */
const char *vzs_plane_name(int plane);
const char *vzs_plane_choice_name(vzs_plane_choice_t choice);

/* The choice named "y", "u", "v" or "all", or -1. */
int vzs_plane_choice_find(const char *name);

/* The planes a choice measures in a picture of n_planes planes, in order,
 * written to planes[]; returns how many, 0 when the picture lacks the plane
 * chosen. */
int vzs_plane_select(vzs_plane_choice_t choice, int n_planes, int planes[VZS_MAX_PLANES]);

/* An 8-bit image of its own holding a copy of the plane whose pixel (x, y)
 * lies at origin + y x row_step + x x col_step (steps in bytes, of either
 * sign), for a plane the image library cannot wrap: a channel interleaved
 * with others, or rows closer than their width. Null when memory runs out
 * or the size is not that of an image (width or height below 1). */
ic_image_t *vzs_plane_copy(const uint8_t *origin, ptrdiff_t row_step, ptrdiff_t col_step,
                           int32_t width, int32_t height);

/* ---- Coding facts ---------------------------------------------------- */

/* What the codec can do: a lossless codec keeps the noise as it came, an
 * intra-only one codes every picture on its own, an inter codec predicts
 * pictures from others (and copies their noise). */
typedef enum vzs_codec_class {
    VZS_CODEC_UNKNOWN, /* nothing said: no keyframe reading */
    VZS_CODEC_LOSSLESS,
    VZS_CODEC_INTRA,
    VZS_CODEC_INTER
} vzs_codec_class_t;

/* "unknown", "lossless", "intra", "inter"; "?" outside the list. */
const char *vzs_codec_class_name(vzs_codec_class_t c);

/* What the decoder knows of a picture. All zero means "unknown": the frame
 * is measured as before and takes no part in the keyframe reading. */
typedef struct vzs_coding {
    vzs_codec_class_t codec; /* the class of the stream's codec */
    int has_type;            /* the decoder said how the picture was coded */
    int intra;               /* coded on its own: a keyframe or an I picture */
    int key;                 /* decoding can start here */
    char picture_type;       /* 'I', 'P', 'B', 'S', ... (0 unknown) */
    int has_decode_order;
    int64_t decode_order; /* rises in the order the pictures were decoded */
    /* Decoded after a keyframe that is displayed after it: a leading
     * picture of an open group, which takes its noise from that keyframe. */
    int leading;
    /* Decoded from damaged data, as the decoder concealed it: the picture
     * takes no part in a keyframe pair. */
    int damaged;
} vzs_coding_t;

/* The keyframe reading: each intra-coded picture K (not the first of a set
 * of estimators) of an inter-coded stream is compared with the last picture
 * displayed before it that is not a leading picture of K's group (and, where
 * decode orders are known, was decoded before K): two pictures whose noise
 * came from different intra pictures. The pair is motion-aligned, measured
 * on its own (apart from the estimator) from the blocks that pass the
 * estimator's saturation and mean-change tests, and kept when enough of
 * them pass (not across a cut). A run's reading is the median over its
 * pairs, given from VZS_KEYFRAME_MIN_PAIRS pairs on. stream/README.md
 * ("Keyframe reading"). */
#define VZS_KEYFRAME_MIN_PAIRS 3

/* ---- The frame record ------------------------------------------------ */

typedef enum vzs_plane_state {
    VZS_MEASURED,  /* the estimator took the frame */
    VZS_TOO_SMALL, /* the plane holds no whole block: not measured */
    VZS_FAILED     /* the estimator refused the frame (message in error) */
} vzs_plane_state_t;

/* Why a plane failed: the one list of causes, for callers that act on the
 * cause (a module that raises MemoryError) rather than on the text. One per
 * failure the estimator reports, and the layer's own lack of memory. */
typedef enum vzs_error {
    VZS_ERROR_NONE,               /* the plane did not fail */
    VZS_ERROR_NO_MEMORY,          /* memory ran out (estimator, aligner or profile) */
    VZS_ERROR_INVALID_PARAMETERS, /* the estimator refused its parameters or the call */
    VZS_ERROR_INVALID_CHANNEL,    /* the estimator refused the channel */
    VZS_ERROR_BIT_DEPTH,          /* the frame (or reference) is no 8-bit image of the channel */
    VZS_ERROR_INCOMPATIBLE,       /* the frame does not match the reference */
    VZS_ERROR_TOO_SMALL,          /* the frame holds no whole block */
    VZS_ERROR_OTHER,              /* a failure the list does not name */
    VZS_ERROR_COUNT
} vzs_error_t;

/* "none", "no-memory", "invalid-parameters", "invalid-channel", "bit-depth",
 * "incompatible", "too-small", "other"; "?" outside the list. */
const char *vzs_error_name(vzs_error_t error);

typedef struct vzs_plane_record {
    int plane; /* 0 y, 1 u, 2 v */
    vzs_plane_state_t state;
    int32_t level;     /* Q24 after this frame; 0 while there is no estimate */
    int has_estimate;  /* a level has been measured: sigma is valid */
    double sigma;      /* pixel levels, vzs_sigma_of_level(level) */
    int settled;       /* see vzs_stream_settled() */
    int32_t samples;   /* new samples the estimator drew for this frame */
    int64_t updates;   /* estimates made since the estimator started */
    int has_shift;     /* alignment is on: dx, dy and confidence are valid */
    int aligned;       /* compared with a motion-aligned reference */
    int32_t dx, dy;    /* the shift found, previous to current, pixels */
    double confidence; /* and its confidence, 0..1 */
    vzs_error_t code;  /* why the plane failed: VZS_ERROR_NONE unless state is VZS_FAILED */
    char error[VZS_MESSAGE_MAX];
    int has_fine;      /* the fine reading has settled: sigma_fine is valid */
    double sigma_fine; /* the noise's sigma per pixel from the pooled flat tiles,
                          pixel levels (stream/README.md, "The fine reading") */
    int has_keyframe;         /* the frame is a keyframe whose pair was measured */
    double keyframe_sigma;    /* the pair's sigma of one picture's noise, pixel levels */
    int64_t keyframe_partner; /* the index of the pair's other frame */
} vzs_plane_record_t;

typedef enum vzs_restart {
    VZS_CONTINUED,  /* the frame continues the stream */
    VZS_STARTED,    /* the first frame of the stream, or after vzs_stream_reset */
    VZS_RESIZED,    /* a new frame size: fresh estimators */
    VZS_REFORMATTED /* a new pixel format: fresh estimators */
} vzs_restart_t;

typedef struct vzs_record {
    int64_t frame; /* index given by the caller */
    int has_time;
    double time; /* seconds, when has_time */
    vzs_restart_t restart;
    int n_planes;
    vzs_plane_record_t planes[VZS_MAX_PLANES];
    vzs_coding_t coding; /* the frame's, as given */
} vzs_record_t;

/* "continued", "started", "resized", "reformatted". */
const char *vzs_restart_name(vzs_restart_t restart);

/* "measured", "too-small", "failed". */
const char *vzs_plane_state_name(vzs_plane_state_t state);

/* ---- The record's fields --------------------------------------------
 *
 * The output table, the twin of the settings table: every field a record
 * reports, with its key, type, unit, scope and the rule for when it is
 * none. It drives the CSV header and lines, the JSON, the element's message
 * and the module's dicts: a new field is added here once. */

typedef enum vzs_field_id {
    VZS_FIELD_FRAME,
    VZS_FIELD_PTS,
    VZS_FIELD_PLANE,
    VZS_FIELD_LEVEL,
    VZS_FIELD_SIGMA,
    VZS_FIELD_SETTLED,
    VZS_FIELD_SAMPLES,
    VZS_FIELD_ALIGNED,
    VZS_FIELD_DX,
    VZS_FIELD_DY,
    VZS_FIELD_CONFIDENCE,
    VZS_FIELD_STATE,
    VZS_FIELD_RESTART,
    VZS_FIELD_ERROR,
    VZS_FIELD_SIGMA_FINE, /* new fields go last: the CSV columns keep their places */
    VZS_FIELD_KEYFRAME_SIGMA,   /* a keyframe pair's reading, on its keyframe */
    VZS_FIELD_KEYFRAME_PARTNER, /* and the frame it was paired with */
    VZS_FIELD_COUNT
} vzs_field_id_t;

typedef enum vzs_field_kind {
    VZS_FIELD_INT,  /* an integer */
    VZS_FIELD_REAL, /* a real, written with the field's decimals */
    VZS_FIELD_BOOL, /* 1/0 in CSV, true/false in JSON */
    VZS_FIELD_NAME, /* one of a fixed set of words */
    VZS_FIELD_TEXT  /* free text: quoted in CSV where needed, escaped in JSON */
} vzs_field_kind_t;

typedef enum vzs_field_scope {
    VZS_SCOPE_FRAME, /* one value for the frame */
    VZS_SCOPE_PLANE  /* one value per plane */
} vzs_field_scope_t;

/* When a field is none (an empty CSV field, JSON null, None). */
typedef enum vzs_field_none {
    VZS_NONE_NEVER,          /* always a value */
    VZS_NONE_WITHOUT_TIME,   /* the caller gave the frame no time */
    VZS_NONE_UNTIL_ESTIMATE, /* no reading yet (sigma: no estimate; sigma_fine: not settled) */
    VZS_NONE_WITHOUT_SHIFT,  /* alignment off, no frame compared yet, or the plane not measured */
    VZS_NONE_WITHOUT_ERROR,  /* the plane did not fail */
    VZS_NONE_WITHOUT_KEYFRAME /* the frame is no keyframe of a pair measured */
} vzs_field_none_t;

typedef struct vzs_field_def {
    const char *key;     /* CSV column, JSON member, the module's dict key */
    const char *element; /* the element message's field (its per-plane list) */
    vzs_field_kind_t kind;
    vzs_field_scope_t scope;
    vzs_field_none_t none;
    int decimals;     /* VZS_FIELD_REAL: digits after the point in text */
    const char *unit; /* "" when the field has none */
    const char *help;
} vzs_field_def_t;

/* The table entry of id, or null outside it. */
const vzs_field_def_t *vzs_field_info(vzs_field_id_t id);

/* One field's value in a record. */
typedef struct vzs_value {
    int valid;        /* 0: none, by the field's rule */
    int64_t integer;  /* VZS_FIELD_INT and VZS_FIELD_BOOL (0 or 1) */
    double real;      /* VZS_FIELD_REAL */
    const char *text; /* VZS_FIELD_NAME and VZS_FIELD_TEXT, never null */
} vzs_value_t;

/* The value of field id for the record's i-th plane (the frame's value for
 * a frame field); a value that is none when i or id is outside the record
 * or the table. */
vzs_value_t vzs_field_value(const vzs_record_t *r, int i, vzs_field_id_t id);

/* The CSV header line and a record's lines (one per plane), each ending in
 * "\n": frame,pts,plane,level,sigma,settled,samples,aligned,dx,dy,
 * confidence,state,restart,error,sigma_fine,keyframe_sigma,keyframe_partner
 * (pts: the time in seconds). An empty field stands for "none" (no time, no
 * estimate yet, no alignment, no error, no settled fine reading, no
 * keyframe pair).
 * The record functions return the length written, or the length needed
 * (without the NUL) when it does not fit in size bytes, as snprintf does. */
const char *vzs_csv_header(void);
int vzs_record_csv(const vzs_record_t *r, char *buf, size_t size);

/* The record as JSON lines, one object per plane with the same fields as
 * the CSV (null for none). */
int vzs_record_json(const vzs_record_t *r, char *buf, size_t size);

/* The same for the records of several inputs in one output: each line led
 * by the input's name, the CSV's first column and the JSON's first member
 * "file" (as without when file is null); the CSV header with that column
 * first when file_column is not 0. */
const char *vzs_csv_header_of(int file_column);
int vzs_record_csv_of(const vzs_record_t *r, const char *file, char *buf, size_t size);
int vzs_record_json_of(const vzs_record_t *r, const char *file, char *buf, size_t size);

/* ---- The stream ------------------------------------------------------ */

typedef struct vzs_stream vzs_stream_t;

/* Where the stream says what happened to it (new estimators, planes too
 * small, failures); null writes nothing. message has no newline. */
typedef void (*vzs_log_fn)(void *opaque, const char *message);

/* A stream with settings s (refused with the message in msg when they do
 * not pass vzs_settings_check). Null also when memory runs out. */
vzs_stream_t *vzs_stream_create(const vzs_settings_t *s, vzs_log_fn log, void *opaque,
                                char msg[VZS_MESSAGE_MAX]);
void vzs_stream_delete(vzs_stream_t *stream);

/* Forgets the frames seen (a seek, a flush): the next frame starts fresh
 * estimators and aligners. */
void vzs_stream_reset(vzs_stream_t *stream);

/* One frame: the planes to measure, each as an image of one 8-bit channel
 * (channel 0), with their plane numbers (0 y, 1 u, 2 v). The format is the
 * caller's name of the pixel format; a change of it, of the planes or of
 * their sizes starts fresh estimators. */
typedef struct vzs_frame {
    int64_t index;
    int has_time;
    double time;
    const char *format;
    int n_planes;
    int plane[VZS_MAX_PLANES];
    const ic_image_t *image[VZS_MAX_PLANES];
    vzs_coding_t coding; /* what the decoder knows of it; zero: unknown */
} vzs_frame_t;

/* Measures the frame and fills *out. The images are only read during the
 * call; the estimators and aligners keep shared copies of them (see
 * ic_image_copy), so a wrapped buffer must not change until the next frame.
 * Returns the number of planes that failed (0 when all were measured or
 * too small to be); a frame without planes, or with more than
 * VZS_MAX_PLANES, is refused whole with -1.
 *
 * Failure policy: a plane the estimator refuses keeps its level (and
 * estimate) as it was, its aligner forgets the previous frame so that the
 * next frame is not compared with a shift of this one, and its record has
 * state VZS_FAILED with the estimator's message. The stream goes on with
 * the next frame. */
int vzs_stream_feed(vzs_stream_t *stream, const vzs_frame_t *frame, vzs_record_t *out);

/* As vzs_stream_feed, but plane i is compared with ref[i] instead of the
 * previous frame (null entries, or a null ref, keep the previous frame).
 * The estimator keeps ref[i] as its reference from then on, so each must
 * have its plane's size and 8 bits: a frame with a ref of another size, or
 * any ref while alignment is on (the aligners make their own references),
 * is refused whole with -1 and changes nothing. On the first frame of a set
 * of estimators there is nothing to compare yet and ref is not used. */
int vzs_stream_feed_ref(vzs_stream_t *stream, const vzs_frame_t *frame,
                        const ic_image_t *const ref[VZS_MAX_PLANES], vzs_record_t *out);

/* Changes one setting of a running stream: refused as by vzs_settings_set
 * and vzs_settings_check together (1 when taken, else 0 with the message in
 * msg and the stream unchanged). The time constant (count) takes effect at
 * the next frame with the estimators as they are; any other setting makes
 * the next frame start fresh estimators (restart "started"). */
int vzs_stream_set(vzs_stream_t *stream, vzs_param_id_t id, double value,
                   char msg[VZS_MESSAGE_MAX]);

/* Whether a plane's estimate has settled: the estimator has made at least
 * count estimates. The first estimate fills the whole sample ring with new
 * samples and sets the level outright; each later one renews 1/count of the
 * ring and moves the level by 1/count of the way to the new measurement, so
 * after count of them the ring holds no sample older than the first
 * estimate's and the filter has run for one time constant. */
int vzs_stream_settled(int64_t updates, int32_t count);

/* The settings in force. */
const vzs_settings_t *vzs_stream_settings(const vzs_stream_t *stream);

/* The estimator of the stream's i-th measured plane (as in the last
 * record), or null. For debug output only (vzs_debug_*). */
const noise_t *vzs_stream_estimator(const vzs_stream_t *stream, int i);

/* ---- Debug output ---------------------------------------------------- */

/* The estimator's smoothed histogram as the debug watch shows it, copied
 * into bins[0..capacity); returns the number of bins, 0 when the watch does
 * not show it. */
int32_t vzs_debug_histogram(const noise_t *noise, uint16_t *bins, int32_t capacity);

/* The centre of the peak of a smoothed histogram of n bins, in bins (with
 * the fraction noise_hist_peak gives), as the estimator finds it with the
 * peak height of settings s; 0 when there is none. */
double vzs_debug_histogram_peak(const vzs_settings_t *s, const uint16_t *bins, int32_t n);

/* The estimator's debug image of block marks (one pixel per block), or
 * null: it exists only when the debug watch was on at the estimator's
 * first frame. The image belongs to the estimator. */
const ic_image_t *vzs_debug_image(const noise_t *noise);

/* ---- Per-file summary ------------------------------------------------ */

/* What a run over one input gave, per plane: the records of a file fed in
 * order, whatever the restarts between them. */
typedef struct vzs_summary vzs_summary_t;

typedef struct vzs_plane_summary {
    int plane;               /* 0 y, 1 u, 2 v */
    int64_t frames;          /* records of the plane */
    int64_t measured_frames; /* of them, state "measured" */
    int64_t failed_frames;   /* state "failed" */
    int64_t settled_frames;  /* settled records: the statistics below */
    int64_t aligned_frames;  /* compared with a motion-aligned reference */
    int has_end;             /* sigma_end is valid */
    double sigma_end;        /* sigma of the last record with an estimate */
    int has_stats;           /* settled_frames > 0: the statistics are valid */
    double median, p5, p95;  /* of sigma over the settled records */
    int64_t fine_frames;     /* measured records with a settled fine reading */
    int has_fine;            /* fine_frames > 0: the fine statistics are valid */
    /* of sigma_fine over those records */
    double fine_median, fine_p5, fine_p95;
    int64_t keyframe_pairs;  /* records with a keyframe pair's reading */
    int has_keyframes;       /* at least VZS_KEYFRAME_MIN_PAIRS of them: the three below */
    double keyframe_median, keyframe_p5, keyframe_p95; /* of their keyframe_sigma */
} vzs_plane_summary_t;

/* Null when memory runs out. */
vzs_summary_t *vzs_summary_create(void);
void vzs_summary_delete(vzs_summary_t *summary);

/* Adds a record; 0 when memory runs out (the record is then not counted). */
int vzs_summary_add(vzs_summary_t *summary, const vzs_record_t *record);

/* The planes seen, in the order they first appeared, and each one's
 * summary; 0 for an i outside 0..vzs_summary_planes() - 1.
 * Percentiles interpolate linearly between the order statistics: the p-th
 * lies at position p x (n - 1) of the n values sorted. */
int vzs_summary_planes(const vzs_summary_t *summary);
int vzs_summary_plane(const vzs_summary_t *summary, int i, vzs_plane_summary_t *out);

/* Records fed to the summary with at least one plane: the frames measured. */
int64_t vzs_summary_frames(const vzs_summary_t *summary);

/* The class of the input's coding: the codec's class of the records, and
 * "intra" for an inter codec whose pictures were all intra-coded; unknown
 * when no record said. */
vzs_codec_class_t vzs_summary_coding(const vzs_summary_t *summary);

/* Which reading stands for the noise the pictures of an inter-coded input
 * hold, given its keyframe reading (VZS_KEYFRAME_MIN_PAIRS pairs or more).
 * An inter codec copies most of a picture from the one before, noise
 * included, so the temporal reading sees only the noise that changes from
 * frame to frame; the keyframe pairs see two samples of the noise intra
 * pictures hold. The pictures hold at least what changes between them, so
 * the larger of the two stands: 1 for the keyframe median (at least the
 * temporal median, or no temporal median at all), 0 for the temporal. */
int vzs_keyframes_stand(int has_temporal, double temporal_median, double keyframe_median);

/* Records in a plane's series of the summary line, at most. */
#define VZS_SUMMARY_SERIES_MAX 120

/* What the front-end knows of the run beyond its records. */
typedef struct vzs_summary_info {
    const char *file;       /* the input as given */
    const char *version;    /* the program's version */
    const char *status;     /* "ok", "failed" or "completed-with-errors" */
    const char *error;      /* why it failed, or null */
    int has_duration;       /* duration is known */
    double duration;        /* seconds of the input */
    int64_t frames_decoded; /* frames read from the input */
    int64_t frames_damaged; /* of them, damaged or concealed by the decoder */
    int32_t segments;       /* sampled: segments measured (0: the whole input) */
    int32_t segment_frames; /* sampled: frames asked of each segment */
    /* sampled with the setting profile: each segment's profile, as
     * [{"start": seconds, "profile": {...}}, ...]; null otherwise */
    const char *segment_profiles;
} vzs_summary_info_t;

/* The summary as one JSON line, ending in "\n": file, status, error,
 * version, duration, frames_decoded, frames_measured, frames_damaged,
 * sampled (null, or {"segments", "frames"}), settings (every setting of the
 * table under its key), coding ("lossless", "intra", "inter" or null:
 * vzs_summary_coding), planes ({"y": {"sigma_end", "median", "p5", "p95",
 * "frames", "measured_frames", "settled_frames", "aligned_frames",
 * "failed_frames", "fine", "keyframes", "series"}, ...}; fine: {"median",
 * "p5", "p95"} of sigma_fine over the records where it settled, or null;
 * keyframes: {"pairs", "median", "p5", "p95"} of the keyframe pairs' sigma,
 * null below VZS_KEYFRAME_MIN_PAIRS pairs; series: {"frame": [...], "sigma": [...],
 * "settled": [...]} of at most VZS_SUMMARY_SERIES_MAX records evenly spread
 * over the run, the last one among them), profile (profile_json as given, e.g. from
 * vzs_profile_json, or null) and segment_profiles (info's, or null). null
 * for what is not known. Returns the length
 * as vzs_record_json does. */
int vzs_summary_json(const vzs_summary_t *summary, const vzs_summary_info_t *info,
                     const vzs_settings_t *settings, const char *profile_json, char *buf,
                     size_t size);

/* ---- Noise profile ---------------------------------------------------- */

/* With the setting `profile` on, a stream measures a profile of each plane's
 * noise beside the estimator, on the same frame pairs (the motion-aligned
 * reference when alignment gave one, else the previous frame): the noise
 * per brightness band with a fit of its variance, the spatial correlation
 * of the noise, and the estimator's sigma corrected for that correlation.
 * It gathers the settled frames since the estimators last started (the
 * first frame, vzs_stream_reset, a change of size or format); the
 * estimator's level and the record are the same with it on or off.
 * stream/README.md describes every quantity. */

#define VZS_PROFILE_MAX_BANDS 64 /* the top of the profile-bands range */
#define VZS_PROFILE_LAGS 7       /* (1,0) (0,1) (1,1) (2,0) (0,2) (3,0) (0,3) */
#define VZS_PROFILE_MORE_LAGS 7  /* (-1,1) (2,1) (-2,1) (1,2) (-1,2) (2,2) (-2,2) */

typedef struct vzs_profile_band {
    double lo, hi;   /* brightness range of the band's blocks, pixel levels */
    int64_t samples; /* blocks of the band that entered its sigma */
    int has_sigma;   /* enough samples: sigma and mean are valid */
    double sigma;    /* noise standard deviation per pixel, pixel levels */
    double mean;     /* mean brightness of those blocks, pixel levels */
} vzs_profile_band_t;

typedef struct vzs_profile_lag {
    int dx, dy;  /* the lag, pixels */
    int has_rho; /* the block holds pixel pairs this far apart, and some were measured */
    double rho;  /* normalised autocorrelation of the noise at the lag */
} vzs_profile_lag_t;

/* Which reading a profile's sigma_pixel comes from. */
typedef enum vzs_pixel_source {
    VZS_PIXEL_NONE,      /* no sigma_pixel */
    VZS_PIXEL_ESTIMATOR, /* the estimator's sigma corrected for the measured correlation */
    VZS_PIXEL_FINE,      /* the fine reading (sigma_fine), settled */
    VZS_PIXEL_BANDS,     /* the profile's own bands pooled (a profile of keyframe pairs) */
} vzs_pixel_source_t;

/* "estimator", "fine", "bands" (the JSON's "sigma_pixel_source"); null for
 * VZS_PIXEL_NONE and outside the list. */
const char *vzs_pixel_source_name(vzs_pixel_source_t source);

typedef struct vzs_profile {
    int plane;      /* 0 y, 1 u, 2 v */
    int64_t frames; /* frame pairs gathered */
    int64_t blocks; /* blocks that passed the estimator's tests in them */
    int n_bands;
    vzs_profile_band_t bands[VZS_PROFILE_MAX_BANDS];
    int has_fit;             /* two or more bands with a sigma */
    double a, b;             /* variance = a x brightness + b, pixel levels squared */
    double residual;         /* RMS relative deviation of the band variances from the fit */
    double a_error, b_error; /* their standard errors (of the bands' sampling and scatter) */
    int has_correlation;
    vzs_profile_lag_t lags[VZS_PROFILE_LAGS];
    int has_grain;
    double grain_size; /* side of the equivalent square grain, pixels */
    int has_sigma;     /* the estimator has a level */
    double sigma;      /* the estimator's sigma, vzs_sigma_of_level of its level */
    int has_sigma_pixel;
    double sigma_pixel; /* the noise's sigma per pixel: of the reading in sigma_pixel_source */
    /* With has_correlation, the two terms of that correction: the part of
     * the noise variance the estimator's block-mean removal keeps, and the
     * degrees of freedom of a block's variance. */
    double kept_fraction;
    double dof;
    /* With has_correlation, the lags beyond those seven that the model of
     * the noise's correlation measures too: (-1,1), the other diagonal,
     * which differs from (1,1) when the correlation leans one way, and the
     * lags of 2 and 1 or 2 pixels. Sums of an earlier version (without
     * them but (-1,1)) leave has_rho 0. */
    vzs_profile_lag_t more_lags[VZS_PROFILE_MORE_LAGS];
    /* Gathered from the keyframe pairs of an inter-coded stream rather than
     * from the estimator's frame pairs: the noise the pictures hold, not
     * the encoder's residue between them (the JSON says "source":
     * "keyframes"). */
    int keyframes;
    /* Where sigma_pixel came from (VZS_PIXEL_NONE exactly when there is
     * none). Of the estimator's pairs: the fine reading once it settled,
     * within about 1% of the noise per pixel where the estimator's sigma
     * corrected for the correlation reads several percent off; before, that
     * corrected sigma. Of keyframe pairs, which neither of them reads: the
     * profile's own bands pooled. stream/README.md ("Noise profile"). */
    vzs_pixel_source_t sigma_pixel_source;
} vzs_profile_t;

/* The profile of the stream's i-th measured plane (as in the last record)
 * so far; 1 when profiling is on and the plane exists, else 0 with *out
 * cleared. A plane without frame pairs yet gives a profile with nothing
 * valid. Of an inter-coded stream whose keyframe reading measured
 * VZS_KEYFRAME_MIN_PAIRS pairs or more since the estimators started, it is
 * the profile of those pairs (keyframes 1); else of the estimator's pairs.
 * vzs_stream_profile_sums gives the sums of the same profile. */
int vzs_stream_profile(const vzs_stream_t *stream, int i, vzs_profile_t *out);

/* n profiles as one JSON object keyed by plane name, ending in "\n":
 * {"y":{"bands":[{"lo","hi","sigma","samples"}...],"fit":{"a","b",
 * "residual"},"correlation":[{"dx","dy","rho"}...],"grain_size","sigma",
 * "sigma_pixel","more_correlation":[{"dx","dy","rho"}...]}} (more_lags),
 * then "source":"keyframes" for a profile of keyframe pairs (the member is
 * absent otherwise), then "sigma_pixel_source" (vzs_pixel_source_name), null
 * for what is not valid. Returns the length as vzs_record_json does. */
int vzs_profile_json(const vzs_profile_t *profiles, int n, char *buf, size_t size);

/* The same object as a string without the final "\n" (a message's or a
 * property's value rather than a line of a file), in memory from malloc:
 * free() it. Null when out of memory. */
char *vzs_profile_json_text(const vzs_profile_t *profiles, int n);

/* ---- Profile sums ------------------------------------------------------ */

/* The integer sums behind a plane's profile, as one line of text that
 * travels between processes and adds up: the profile of several runs (the
 * segments of a sampled file measured in other processes, say) is the
 * profile of their sums added. */
typedef struct vzs_profile_sums vzs_profile_sums_t;

/* Plane i's sums so far as text, with the plane's fine reading when it has
 * settled, the length returned as vzs_record_json does; -1 when the plane has none: profiling off, no such plane, or a plane
 * too small to hold a block (whose vzs_stream_profile has nothing valid). */
int vzs_stream_profile_sums(const vzs_stream_t *stream, int i, char *buf, size_t size);

/* The sums of such a text; null, with msg saying why, for anything else. */
vzs_profile_sums_t *vzs_profile_sums_parse(const char *text, char msg[VZS_MESSAGE_MAX]);
void vzs_profile_sums_delete(vzs_profile_sums_t *sums);

/* Adds from to into: 1, or 0 with msg (and nothing added) when they are of
 * other planes, blocks or bands, or their frame or block counts would
 * overflow. Sums of keyframe pairs outrank those of frame pairs: added to
 * frame sums they take their place, and frame sums added to them leave
 * them as they are (1). */
int vzs_profile_sums_add(vzs_profile_sums_t *into, const vzs_profile_sums_t *from,
                         char msg[VZS_MESSAGE_MAX]);

/* The profile of the sums, with the estimator's sigma given (has_sigma 0:
 * none). Sums of the estimator's pairs carry the fine reading of the run
 * they came from, settled (vzs_stream_profile_sums), and sums added carry
 * the mean of their runs' fine variances: sigma_pixel is of that reading
 * where they carry one, else the estimator's sigma corrected (none without
 * has_sigma), as vzs_stream_profile gives it. */
void vzs_profile_sums_result(const vzs_profile_sums_t *sums, int has_sigma, double sigma,
                             vzs_profile_t *out);

/* ---- Scenes ------------------------------------------------------------ */

/* With `profile` on, the stream also divides what it gathers into scenes,
 * each with a profile of its own pairs: a scene ends at a cut (most blocks
 * of the first plane that pass the saturation test change their mean by 12
 * levels or more from one frame to the next) and where the noise changes
 * (two pieces of 12 pairs whose profiles differ from the scene's so far in
 * some plane: a band's variance by 10% beyond three of its standard
 * errors, or an axis correlation by 0.05 beyond them; the new scene starts
 * halfway through the first). A scene is at least 12 pairs long: a shorter
 * stretch between cuts joins the next scene. The pair across a cut stays
 * with the scene before it. Scenes start again with the estimators.
 * stream/README.md ("Scenes"). */
typedef enum vzs_scene_start {
    VZS_SCENE_FIRST,  /* the first scene since the estimators started */
    VZS_SCENE_CUT,    /* a cut */
    VZS_SCENE_CHANGE, /* the noise changed */
} vzs_scene_start_t;

typedef struct vzs_scene {
    vzs_scene_start_t start;
    int64_t first_frame, last_frame; /* the frames of its first and last pairs */
    int has_time;                    /* the frames had times */
    double first_time, last_time;    /* their times, seconds */
    int n_planes;
    vzs_profile_t planes[VZS_MAX_PLANES]; /* sigma: the estimator's as the scene ended */
} vzs_scene_t;

/* Scenes so far, the last one still open; 0 with profiling off or before a
 * settled pair. */
int vzs_stream_scenes(const vzs_stream_t *stream);

/* Scene k (0 .. vzs_stream_scenes() - 1); 0 with *out cleared for another k. */
int vzs_stream_scene(const vzs_stream_t *stream, int k, vzs_scene_t *out);

/* n scenes as {"segments":[{"start","end","first_frame","last_frame","began",
 * "y":{...},...},...]}, ending in "\n": the profile of each (as
 * vzs_profile_json has it) over its stretch of time in seconds from origin
 * (the time of the video's first frame): the first from 0, each to the
 * start of the next, the last to the end (null). A scene starts at its
 * first pair's frame, or its first frame's index / rate where the frames
 * had no times (rate 0: none). With a rate, "frame_rate":{"num","den"}
 * follows "segments": the fraction rate is the double of (30000/1001), from
 * which a film-grain table reckons the encoder's times of the scenes' first
 * frames exactly. The input of vzg_table_from_json. */
int vzs_scenes_json(const vzs_scene_t *scenes, int n, double origin, double rate, char *buf,
                    size_t size);

#ifdef __cplusplus
}
#endif

#endif
