/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Measuring one input: the program's `estimate` and the Python module's
 * `scan` both call these, so that their summaries are the same by
 * construction.
 *
 * An input is measured as one or more segments. Unsampled, the one segment
 * is the range asked for (--start, --duration, --frames); sampled, N
 * segments of M frames spread evenly over it, each starting at the keyframe
 * a seek finds and each with fresh estimators; a segment of an inter-coded
 * input that holds no keyframe pair by its end reads on to the next
 * keyframe, within read_on_frames. A segment decodes from its
 * keyframe whether its reader was opened for it or sought there from
 * another segment, so a segment measured on its own (a task of a cluster)
 * gives what it gives in a run over the whole file.
 *
 * The estimator shuffles its grid with the process's random(): each segment
 * starts it from the seed a fresh process has, and the measurements of one
 * process take turns, so a file measures the same in any process, on any
 * thread, in any order of files.
 */
#ifndef VZ_MEDIA_MEASURE_H
#define VZ_MEDIA_MEASURE_H

#include "picture.h"
#include "segment_result.h"
#include "video_reader.h"
#include "vzstream.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vz::media {

/* N segments of M frames; segments 0: every frame of the range. */
struct Sampling {
    int32_t segments = 0;
    int32_t frames = 0;
};

/* What --sample alone means: 8 segments of 96 frames (4 s at 24 fps) spread
 * over the whole film. Each segment first runs its fresh estimators for
 * three time constants (24 frames with the default count), whose records
 * are printed and counted but never among the summary's settled frames nor
 * its fine readings: a fresh estimator's first estimates lie far from where
 * it settles. The
 * segments are long because an inter-coded film's noise changes over a
 * group of pictures: the frames just after a keyframe, where every segment
 * starts, copy much of its noise and read low (bench/sampling_bench.py). */
constexpr Sampling kFilmSampling{8, 96};

/* A sampled segment starts at a keyframe, whose pair (with the picture and
 * the keyframe before) it cannot read: where groups of pictures are longer
 * than its warm-up and frames, it holds no keyframe pair by its end. A
 * segment of an inter-coded input with picture types then reads on, its
 * frames measured as any other, up to and including the next intra-coded
 * picture (whose pairs a cut may spoil), for at most this many frames at
 * rate frames per second (0: unknown): 10 s of them (measure.cpp says
 * why), never to the place where the next segment seeks. A segment whose
 * keyframe lies at or before the place of the one before would repeat
 * that one's frames and measures none (the summary's "sampled" counts the
 * others). */
int64_t read_on_frames(double rate);

struct MeasureRequest {
    std::string input; /* as given; "-" standard input */
    std::optional<RawFormat> raw;
    vzs_plane_choice_t planes = VZS_PLANE_Y;
    vzs_settings_t settings{}; /* must pass vzs_settings_check */
    bool tolerate_errors = false;
    int64_t max_frames = 0; /* unsampled: stop after this many; 0 all */
    double start = 0.0;     /* seconds from the start of the stream */
    double duration = 0.0;  /* seconds of the range; 0: to the end */
    Sampling sampling;
    std::string version; /* the program's, for the summary */
};

/* Refuses (UsageFailure) what no input could satisfy: sampling standard
 * input, a negative start. */
void check_request(const MeasureRequest &request);

/* What a measurement tells its caller while it runs. Every call comes from
 * the measuring thread. */
class MeasureSink {
public:
    virtual ~MeasureSink() = default;
    /* A segment (index of segments) has opened its input and expects about
     * this many frames (0 when unknown): a hint for progress. */
    virtual void segment_start(int32_t, int32_t, int64_t) {}
    /* A frame's record, as soon as the frame was decoded and measured;
     * warmup: a sampled segment's warm-up frame, never settled in the
     * summary. */
    virtual void record(const vzs_record_t &, const Picture &, bool /* warmup */) {}
    /* A line for the log: the stream layer's notes, a pixel format
     * converted (no newline, no program name). */
    virtual void log(const std::string &) {}
    /* After the last frame of a segment, with its stream (its estimators,
     * its profile) before the stream is deleted: the place for outputs made
     * from the run's end. */
    virtual void segment_end(const vzs_stream_t *) {}
};

/* The segments of a request: 1 unsampled, else the sampling's N (fewer
 * when the range holds fewer frames). Opens the input for its duration
 * when sampling; throws RuntimeFailure when it cannot. *duration gets the
 * input's duration, 0 when unknown or not looked up. */
int32_t plan_segments(const MeasureRequest &request, double *duration,
                      VideoReader *reader = nullptr);

/* The planning itself, for an input of duration seconds (0: unknown) at
 * rate frames per second (0: unknown). The range sampled runs from
 * --start to --start + --duration or the input's end, whichever is first.
 * Each segment starts at the centre of its one of N equal parts of the
 * range (a seek then goes back to the keyframe before) and reads its
 * warm-up and its M frames: N is at most the number of parts of twice that
 * length the range holds, so that no segment runs past the range's end or
 * into the next (one that reads on for a keyframe pair stops short of the
 * next one's place; its last picture may be the keyframe that one starts
 * at). A range too short for even one segment is one segment
 * from its start (with fewer frames than asked). An empty range, or one
 * that starts at or after the input's end, is refused (RuntimeFailure). */
int32_t segment_count(const MeasureRequest &request, double duration, double rate);
/* Where segment index of segments starts seeking, seconds. */
double segment_time(const MeasureRequest &request, double duration, double rate,
                    int32_t segments, int32_t index);

/* Measures segment `index` of `segments` (duration: as plan_segments gave),
 * with the reader given (which seeks to the segment) or one of its own.
 * Failures of the input end the segment with `error` set; a failed write of
 * the sink (an exception it throws) goes on up. */
SegmentResult measure_segment(const MeasureRequest &request, int32_t segments, double duration,
                              int32_t index, MeasureSink &sink, VideoReader *reader = nullptr);

/* A file's result from its segments in order. */
struct FileResult {
    std::string status;       /* "ok", "failed", "completed-with-errors" */
    std::string error;        /* with "failed" */
    std::string summary_json; /* vzs_summary_json's line */
    SegmentResult total;      /* counts and times of all segments */
    /* With the setting profile: the file's profile per plane, the sums of
     * every segment added (sampled, with each plane's median sigma over the
     * settled frames as its sigma), and its JSON; unsampled, its scenes. */
    std::vector<vzs_profile_t> profiles;
    std::string profile_json;
    std::string scenes_json;
    /* The summary's statistics per plane, in the order the planes came, and
     * the input's coding (vzs_summary_plane, vzs_summary_coding): what the
     * summary line says, for a front-end's own table. */
    std::vector<vzs_plane_summary_t> planes;
    vzs_codec_class_t coding = VZS_CODEC_UNKNOWN;
};

/* error: a failure before any segment ran (the plan), or "". */
FileResult summarize(const MeasureRequest &request, const std::vector<SegmentResult> &segments,
                     const std::string &error);

/* plan_segments, every segment, summarize. */
FileResult measure_file(const MeasureRequest &request, MeasureSink &sink);

/* The input's name in messages: "standard input" for "-", printable_name
 * (inputs.h) for the others. */
std::string input_name(const std::string &input);

} // namespace vz::media

#endif
