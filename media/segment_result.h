/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * What one segment of an input gave (media/measure.h measures it), and its
 * compact form for handing it from one process to another: the program's
 * workers and the Python module's cluster tasks. This part needs no FFmpeg,
 * so that its fuzzer builds everywhere.
 */
#ifndef VZ_MEDIA_SEGMENT_RESULT_H
#define VZ_MEDIA_SEGMENT_RESULT_H

#include <cstdint>
#include <string>
#include <vector>

#include "vzstream.h"

namespace vz::media {

/* The part of a plane record the summary reads. */
struct PlaneMark {
    uint8_t plane = 0;
    uint8_t state = 0;
    bool first = false; /* the first plane of its record */
    bool settled = false, aligned = false, has_estimate = false;
    double sigma = 0.0;
    int64_t frame = 0; /* the record's frame number in the input */
    bool has_fine = false; /* the fine reading, settled */
    double sigma_fine = 0.0;
    bool has_keyframe = false; /* the keyframe pair's reading */
    double keyframe_sigma = 0.0;
    /* The frame's coding facts that the summary reads: the codec's class,
     * whether the picture's type is known and whether it was intra. */
    vzs_coding_t coding{};
};

/* A plane's profile sums at the end of a segment, with the estimator's
 * sigma then. */
struct PlaneSums {
    std::string text; /* vzs_stream_profile_sums */
    bool has_sigma = false;
    double sigma = 0.0;
};

/* What one segment gave. */
struct SegmentResult {
    std::vector<PlaneMark> marks;
    int64_t frames_decoded = 0;
    int64_t frames_damaged = 0;
    int64_t packets_dropped = 0;
    int64_t failed_planes = 0;    /* plane records the estimator refused */
    int64_t too_small_planes = 0; /* plane records too small to measure */
    std::string first_damage;     /* FFmpeg's word on the first damage */
    std::string error;            /* why the segment stopped, "" when it ended */
    bool has_duration = false;
    double duration = 0.0; /* seconds of the whole input */
    std::string description;
    /* With the setting profile: the segment's noise profile, its sums per
     * plane, and its scenes (vzs_scenes_json, times from the input's
     * start). */
    std::string profile_json;
    std::vector<PlaneSums> sums;
    std::string scenes_json;
    double start = 0.0; /* seconds from the input's start where it was asked to begin */
    double decode_seconds = 0.0, estimator_seconds = 0.0;

    /* A compact form for handing a segment from one process to another.
     * from_bytes takes exactly what to_bytes made of a segment's result
     * and refuses anything else (RuntimeFailure "not a segment result:
     * ..."): cut short, bytes after the end, counts larger than the bytes
     * hold or out of range, reals that are not finite, records that are
     * not records, sums the stream layer does not read. The profile's JSON
     * is made anew of the sums. */
    std::string to_bytes() const;
    static SegmentResult from_bytes(const std::string &bytes);
};

} // namespace vz::media

#endif
