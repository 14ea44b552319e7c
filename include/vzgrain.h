/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * vzgrain: film-grain tables for AV1 encoders from a measured noise profile.
 *
 * A noise profile says, per plane, how strong the noise is at each
 * brightness and how it is correlated between neighbouring pixels. An AV1
 * encoder can leave the grain out of the coded picture and have the decoder
 * synthesise it again from a film-grain table: per segment of time, a
 * piecewise-linear scaling function of brightness per plane and the
 * coefficients of a small autoregressive filter that shapes the grain. This
 * library turns the profile into that table, in the text form that
 * `aomenc --film-grain-table FILE` reads, and checks such a table strictly
 * (the encoder itself accepts a malformed one without a word).
 *
 * - vzg_table_write: profile records in, table text out.
 * - vzg_table_from_json: the profile's JSON form in, table text out.
 * - the _levels forms of both, and vzg_levels_text: what the table's levels
 *   came from (the bands, or the profile's one sigma per pixel).
 * - vzg_table_check: table text in, what is wrong with it (if anything) out.
 *
 * grain/README.md describes the model and the mapping. All functions are
 * thread-safe; the library keeps no state.
 */
#ifndef VZGRAIN_H
#define VZGRAIN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VZG_PLANES 3 /* y, cb (u), cr (v) */

/* The noise of one brightness band: blocks whose mean lies in [lo, hi). */
typedef struct vzg_band {
    double lo, hi;   /* pixel levels */
    double sigma;    /* noise standard deviation per pixel; < 0: not measured */
    int64_t samples; /* blocks that entered sigma */
} vzg_band_t;

/* The normalised autocorrelation of the noise at lag (dx, dy), pixels. */
typedef struct vzg_lag {
    int32_t dx, dy;
    double rho;
} vzg_lag_t;

/* One plane's profile. Bands and lags point into the caller's memory. */
typedef struct vzg_plane {
    const vzg_band_t *bands;
    int32_t n_bands;
    const vzg_lag_t *lags; /* any of the lags up to 3 in x and y; others are ignored */
    int32_t n_lags;
    double sigma_pixel; /* sigma per pixel over all bands; < 0: not measured */
} vzg_plane_t;

/* A stretch of time with one profile: one entry of the table. */
typedef struct vzg_segment {
    double start, end; /* seconds; end < 0: to the end of the video */
    vzg_plane_t planes[VZG_PLANES];
    /* Frame-exact times (rate_num 0: start is read): with rate_num > 0 the
     * segment starts at the time the encoder gives frame first_frame of a
     * video of rate_num / rate_den frames per second (vzg_frame_ticks),
     * and the segment before it ends there (its end is not read). Seconds
     * written with a few decimals are a few ticks off that time, which can
     * put a frame into the entry before its own. */
    int64_t first_frame;
    int32_t rate_num, rate_den;
} vzg_segment_t;

typedef struct vzg_options {
    /* Bands with fewer samples are treated as not measured. */
    int64_t min_samples;
    /* A plane whose grain (without the rounding to 8 bits) stays below this
     * standard deviation, pixel levels, gets none. */
    double clean_sigma;
    /* Picks the entries' random seeds; the same seed gives the same table. */
    uint32_t seed;
} vzg_options_t;

/* The defaults: min_samples 100, clean_sigma 0.25, seed 1. */
void vzg_options_default(vzg_options_t *options);

typedef enum vzg_status {
    VZG_OK = 0,
    VZG_BAD_INPUT, /* a segment or plane record is not valid; see the message */
    VZG_BAD_JSON,  /* the profile text is not a profile; see the message */
    VZG_BAD_TABLE, /* the table text is malformed; see the check result */
    VZG_NO_MEMORY
} vzg_status_t;

/* Writes the table for n segments (in order of time, each starting where
 * the one before it ends: no overlap, no gap) into
 * *text, a NUL-terminated string to be released with vzg_free. On failure
 * *text is NULL and message (if not NULL) receives a sentence of at most
 * message_size bytes. options NULL: the defaults. */
vzg_status_t vzg_table_write(const vzg_segment_t *segments, int32_t n, const vzg_options_t *options,
                             char **text, char *message, size_t message_size);

/* The same from a profile's JSON text of length len: either an object keyed
 * by plane name ("y", "u" or "cb", "v" or "cr"), each
 * {"bands":[{"lo","hi","sigma","samples"}...],"correlation":[{"dx","dy",
 * "rho"}...],"sigma_pixel","sigma_pixel_source",...} with null for what was
 * not measured, which
 * gives one entry for the whole video; or {"segments":[{"start","end",
 * "y":...,"u":...,"v":...}...]} with times in seconds, one entry each;
 * beside "segments", "frame_rate":{"num","den"} makes every segment after
 * the first start at its "first_frame" exactly (vzg_segment_t). */
vzg_status_t vzg_table_from_json(const char *json, size_t len, const vzg_options_t *options,
                                 char **text, char *message, size_t message_size);

/* What each plane's levels (its scaling function) came from, over the
 * entries of a table: the profile's bands where some band has min_samples
 * and a sigma; else sigma_pixel, one level at every brightness. */
typedef struct vzg_levels {
    int32_t entries;
    int32_t from_bands[VZG_PLANES];       /* entries whose levels are the bands' */
    int32_t from_sigma_pixel[VZG_PLANES]; /* entries whose one level is sigma_pixel */
    /* The reading sigma_pixel was of in the last such entry, as the JSON's
     * "sigma_pixel_source" named it ("fine", "estimator", "bands"); "" when
     * it named none, and from records, which do not say. */
    char sigma_pixel_source[VZG_PLANES][16];
} vzg_levels_t;

/* vzg_table_write and vzg_table_from_json, also filling *levels (not NULL)
 * with what the table's levels came from; on failure *levels is zero. */
vzg_status_t vzg_table_write_levels(const vzg_segment_t *segments, int32_t n,
                                    const vzg_options_t *options, char **text, vzg_levels_t *levels,
                                    char *message, size_t message_size);
vzg_status_t vzg_table_from_json_levels(const char *json, size_t len, const vzg_options_t *options,
                                        char **text, vzg_levels_t *levels, char *message,
                                        size_t message_size);

/* levels as one line of text without its end, the planes by the profile's
 * names, those that say the same together: "y: the profile's bands; u, v:
 * sigma_pixel (the fine reading), no band having enough blocks"; "no grain"
 * for a plane with none in any entry; with entries of both kinds, how many
 * of each. Returns the length it needs, as snprintf does. */
int vzg_levels_text(const vzg_levels_t *levels, char *buf, size_t size);

/* What a check found. */
typedef struct vzg_check {
    int32_t entries; /* entries read (before the fault, if any) */
    int32_t line;    /* 1-based line of the first fault; 0: none */
    char field[32];  /* the field at fault ("" for the line as a whole) */
    char message[256];
} vzg_check_t;

/* Parses table text of length len strictly: VZG_OK, or VZG_BAD_TABLE with
 * the first fault in *result (line, field, what was expected). Entries
 * follow each other in time, each starting where the one before it ends:
 * an overlap, or a gap whose frames would get no grain, is a fault. */
vzg_status_t vzg_table_check(const char *text, size_t len, vzg_check_t *result);

void vzg_free(char *text);

/* The time of frame `frame` (0: the first) of a video of rate_num / rate_den
 * frames per second in the table's 10 MHz ticks, as the encoder reckons
 * it: floor(frame x rate_den x 10^7 / rate_num), in integers. An entry
 * holds the frames whose time lies in [start, end), so an entry starting at
 * frame k's time holds frame k and not frame k - 1. -1 when frame < 0,
 * rate_num or rate_den < 1, or the time is beyond int64_t. */
int64_t vzg_frame_ticks(int64_t frame, int32_t rate_num, int32_t rate_den);

#ifdef __cplusplus
}
#endif

#endif
