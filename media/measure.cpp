// SPDX-License-Identifier: BSD-2-Clause
#include "measure.h"
#include "vzstream.hpp"

#include "failure.h"
#include "inputs.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace vz::media {
namespace {

using Clock = std::chrono::steady_clock;

/* The state random() has in a fresh process (glibc starts as if seeded
 * with 1): an unsampled file measured anywhere shuffles as the program's
 * first file always has. Segment i of a sampled file starts from seed
 * 1 + i instead: in the few dozen frames of a segment a fresh estimator
 * visits only the first blocks of its shuffled grid, and with one seed
 * for all every segment would look at the same part of the picture. */
constexpr unsigned kFreshSeed = 1;

/* random() is one state per process: measurements take turns. */
std::mutex g_measure_mutex;

struct StreamDeleter {
    void operator()(vzs_stream_t *stream) const { vzs_stream_delete(stream); }
};
using StreamPtr = std::unique_ptr<vzs_stream_t, StreamDeleter>;

void release_owner(void *opaque) {
    delete static_cast<std::shared_ptr<const void> *>(opaque);
}

/* A zero-copy image of a plane that keeps the plane's pixels alive for as
 * long as the estimator or the aligner holds on to them. */
ImagePtr wrap(const Plane &plane) {
    auto *owner = new std::shared_ptr<const void>(plane.owner);
    ImagePtr image = wrap_plane(plane, release_owner, owner);
    if (!image) {
        delete owner;
        throw RuntimeFailure("cannot wrap a " + std::to_string(plane.width) + "x" +
                             std::to_string(plane.height) + " plane as an image");
    }
    return image;
}

void log_to_sink(void *opaque, const char *message) {
    static_cast<MeasureSink *>(opaque)->log(message);
}

/* The range of the input a request covers, in seconds from the stream's
 * start: to start + duration or the input's end (duration, when known),
 * whichever comes first; end 0 when it runs to an end not known. */
double range_end(const MeasureRequest &r, double duration) {
    if (r.duration <= 0.0) return duration;
    const double end = r.start + r.duration;
    return duration > 0.0 && duration < end ? duration : end;
}

/* A fresh estimator's level starts from one frame pair and follows the
 * frames with the time constant count: a sampled segment lets it run for
 * kWarmupConstants of them before its records count as settled in the
 * summary, when what is left of the start is (1 - 1/count)^(3 count), under
 * 5 %. */
constexpr int64_t kWarmupConstants = 3;

int64_t warmup_frames(const vzs_settings_t &s) {
    return kWarmupConstants * static_cast<int64_t>(s.value[VZS_COUNT]);
}

/* The frames a sampled segment reads: its warm-up and its frames. */
int64_t segment_length(const MeasureRequest &r) {
    return warmup_frames(r.settings) + r.sampling.frames;
}

/* A sampled segment of an inter-coded input that holds no keyframe pair
 * at its end reads on to the next intra-coded picture, for at most this
 * long. x264's and x265's longest group by default is 250 frames, 10 s at
 * 25 fps: from the keyframe it starts at, a segment that reads its warm-up
 * and frames (120 by default) and 10 s more reaches the next keyframe of
 * such a group at 14 fps or more, and of every group of up to 10 s at any
 * rate. Beyond that (a file of one keyframe, keyframes minutes apart) the
 * segment ends with no pair, at most 10 s of frames later than it would
 * have: the cost of the search stays a small part of a film's. */
constexpr double kReadOnSeconds = 10.0;
/* The same at an unknown rate: 10 s at 25 fps; and at most, whatever
 * rate a container claims: 10 s at 1000 fps. */
constexpr int64_t kReadOnFrames = 250;
constexpr int64_t kMaxReadOn = 10000;

/* Whether a picture's stream can give keyframe pairs at all: an inter
 * codec whose picture types are known. Lossless and intra-only codecs
 * have no keyframe reading, and without picture types no keyframe is
 * seen: a segment of those never reads on. */
bool pairs_possible(const vzs_coding_t &c) {
    return c.codec == VZS_CODEC_INTER && c.has_type != 0;
}

/* Measures the frames of one segment from an open reader. */
class Segment {
public:
    Segment(const MeasureRequest &request, MeasureSink &sink, SegmentResult &result)
        : request_(request), sink_(sink), result_(result) {
        char message[VZS_MESSAGE_MAX] = "";
        stream_.reset(vzs_stream_create(&request.settings, log_to_sink, &sink, message));
        /* The settings were checked before: what is left to fail is memory. */
        if (!stream_) throw RuntimeFailure(message);
    }

    /* warmup: a sampled segment's warm-up frame, which is counted in the
     * summary but enters none of its statistics: neither among the settled
     * frames nor among the fine reading's. True when the frame's record
     * holds a keyframe pair's reading in some plane. */
    bool feed(const Picture &picture, int64_t index, bool warmup) {
        int chosen[VZS_MAX_PLANES];
        const int n =
            vzs_plane_select(request_.planes, static_cast<int>(picture.planes.size()), chosen);
        if (n == 0)
            throw RuntimeFailure(input_name(request_.input) + ": the " +
                                 pix_fmt_name(picture.format) + " frames have no " +
                                 vzs_plane_choice_name(request_.planes) + " plane");
        const std::string format = pix_fmt_name(picture.format);
        vzs_frame_t frame{};
        frame.index = index;
        frame.has_time = picture.has_pts;
        frame.time = picture.pts;
        frame.format = format.c_str();
        frame.coding = picture.coding;
        frame.n_planes = n;
        ImagePtr images[VZS_MAX_PLANES];
        for (int i = 0; i < n; i++) {
            images[i] = wrap(picture.planes[static_cast<size_t>(chosen[i])]);
            frame.plane[i] = chosen[i];
            frame.image[i] = images[i].get();
        }
        vzs_record_t record;
        const auto start = Clock::now();
        const int failed = vzs_stream_feed(stream_.get(), &frame, &record);
        result_.estimator_seconds += std::chrono::duration<double>(Clock::now() - start).count();
        if (failed < 0) throw RuntimeFailure("the stream layer refused a frame");
        bool paired = false;
        for (int i = 0; i < record.n_planes; i++) {
            const vzs_plane_record_t &p = record.planes[i];
            result_.failed_planes += p.state == VZS_FAILED;
            result_.too_small_planes += p.state == VZS_TOO_SMALL;
            PlaneMark m;
            m.plane = static_cast<uint8_t>(p.plane);
            m.state = static_cast<uint8_t>(p.state);
            m.first = i == 0;
            m.settled = p.settled != 0 && !warmup;
            m.aligned = p.aligned != 0;
            m.has_estimate = p.has_estimate != 0;
            m.sigma = p.sigma;
            m.frame = record.frame;
            m.has_keyframe = p.has_keyframe != 0;
            m.keyframe_sigma = p.keyframe_sigma;
            m.coding = record.coding;
            m.has_fine = p.has_fine != 0 && !warmup;
            m.sigma_fine = p.sigma_fine;
            result_.marks.push_back(m);
            paired = paired || m.has_keyframe;
        }
        sink_.record(record, picture, warmup);
        return paired;
    }

    const vzs_stream_t *stream() const { return stream_.get(); }

private:
    const MeasureRequest &request_;
    MeasureSink &sink_;
    SegmentResult &result_;
    StreamPtr stream_;
};

/* The profile of a segment's stream as the segment ends: JSON, sums and
 * scenes (times from origin, the input's start). */
void keep_profile(const vzs_stream_t *stream, double origin, double rate, SegmentResult &result) {
    const std::vector<vzs_profile_t> profiles = vz::stream_profiles(stream);
    result.profile_json = vz::profile_json(profiles);
    for (size_t i = 0; i < profiles.size(); i++)
        result.sums.push_back({vz::profile_sums(stream, static_cast<int>(i)),
                               profiles[i].has_sigma != 0, profiles[i].sigma});
    const std::vector<vzs_scene_t> scenes = vz::stream_scenes(stream);
    if (!scenes.empty()) result.scenes_json = vz::scenes_json(scenes, origin, rate);
}

void run_segment(const MeasureRequest &r, int32_t segments, double duration, int32_t index,
                 MeasureSink &sink, VideoReader *open, SegmentResult &result) {
    std::unique_ptr<VideoReader> own;
    if (!open) {
        own = std::make_unique<VideoReader>(r.input, r.raw, r.tolerate_errors);
        open = own.get();
    }
    VideoReader &reader = *open;
    reader.set_note([&sink](const std::string &note) { sink.log(note); });
    const int64_t decoded_before = reader.frames_read();
    const Damage damage_before = reader.damage();
    const double seconds_before = reader.decode_seconds();
    result.description = reader.description();
    result.has_duration = reader.duration(&result.duration);
    const bool sampled = r.sampling.segments > 0;
    const double rate = reader.frame_rate();
    const double from = sampled ? segment_time(r, duration, rate, segments, index) : r.start;
    const bool seeked = from > 0.0 || reader.frames_read() > 0;
    if (seeked && !reader.seek(from))
        throw RuntimeFailure(input_name(r.input) + ": cannot seek to " + std::to_string(from) +
                             " s");
    /* Unsampled, the range is exact: frames before its start are decoded
     * (from the keyframe) but not measured. A sampled segment starts at
     * the keyframe itself. */
    const double end = range_end(r, 0.0);
    const double origin = reader.start_time();
    const int64_t warmup = sampled ? warmup_frames(r.settings) : 0;
    const int64_t wanted = sampled ? warmup + r.sampling.frames : r.max_frames;
    /* Reading on for a keyframe pair: at most read_on frames more, and
     * never to the place where the next segment seeks. */
    const int64_t read_on = sampled ? read_on_frames(rate) : 0;
    const bool has_next = sampled && index + 1 < segments;
    const double next = has_next ? segment_time(r, duration, rate, segments, index + 1) : 0.0;
    /* Where the segment before seeks, in the stream's ticks, as the seek
     * reckons it: a keyframe at or before it is the one that segment starts
     * at too (none lies between it and this segment's place), so this
     * segment would repeat that one's frames. */
    const bool has_previous = sampled && index > 0;
    const int64_t previous =
        has_previous ? reader.seek_timestamp(segment_time(r, duration, rate, segments, index - 1))
                     : 0;
    bool repeat = false;
    const int64_t expected = reader.expected_frames();
    sink.segment_start(index, segments,
                       wanted > 0 && (expected == 0 || wanted < expected) ? wanted : expected);
    Segment segment(r, sink, result);
    int64_t measured = 0;
    /* A keyframe pair read; whether the stream can give one; an intra
     * picture reached while reading on, which ends the segment whether it
     * gave a pair or not (one across a cut gives none): a segment that
     * reads on ends at a keyframe, at most the one the next segment starts
     * at. */
    bool paired = false, pairable = false, reached = false;
    const auto more = [&] {
        if (wanted <= 0 || measured < wanted) return true;
        return sampled && pairable && !paired && !reached && measured < wanted + read_on;
    };
    Picture picture;
    /* What the reader counted in this segment, however it ends. */
    struct Finish {
        SegmentResult &result;
        const VideoReader &reader;
        int64_t decoded;
        Damage damage;
        double seconds;
        ~Finish() {
            const Damage &d = reader.damage();
            result.frames_decoded = reader.frames_read() - decoded;
            result.frames_damaged = d.frames - damage.frames;
            result.packets_dropped = d.packets_dropped - damage.packets_dropped;
            /* The reader's first word on damage, when this segment met
             * damage or the reader met it opening for this segment. */
            const bool met = result.frames_damaged > 0 || result.packets_dropped > 0 ||
                             d.first != damage.first || decoded == 0;
            if (met) result.first_damage = d.first;
            result.decode_seconds = reader.decode_seconds() - seconds;
        }
    } finish{result, reader, decoded_before, damage_before, seconds_before};
    while (more() && reader.read(&picture)) {
        const double t = picture.pts - origin;
        if (!sampled && seeked && picture.has_pts && t < r.start) continue;
        if (r.duration > 0.0 && picture.has_pts && t >= end) break;
        /* A segment that reads on stops short of the place where the next
         * one seeks. */
        if (measured >= wanted && has_next && (!picture.has_pts || t >= next)) break;
        /* A segment that would repeat the one before measures nothing:
         * each frame and each keyframe pair is in the summary once. */
        repeat = measured == 0 && has_previous && picture.has_pts && picture.timestamp <= previous;
        if (repeat) break;
        const int64_t frame = seeked && picture.has_pts && rate > 0.0
                                  ? static_cast<int64_t>(std::llround(t * rate))
                                  : picture.index;
        paired = segment.feed(picture, frame, measured < warmup) || paired;
        pairable = pairs_possible(picture.coding);
        reached = reached || (sampled && measured >= wanted && picture.coding.intra);
        measured++;
    }
    result.start = from;
    if (repeat) return;
    if (r.settings.value[VZS_PROFILE] != 0.0) keep_profile(segment.stream(), origin, rate, result);
    sink.segment_end(segment.stream());
}

} // namespace

int64_t read_on_frames(double rate) {
    if (!(rate > 0.0)) return kReadOnFrames;
    /* In doubles: a broken container may claim any rate. */
    const double frames = std::ceil(kReadOnSeconds * rate);
    return frames < static_cast<double>(kMaxReadOn) ? static_cast<int64_t>(frames) : kMaxReadOn;
}

std::string input_name(const std::string &input) {
    return input == "-" ? "standard input" : printable_name(input);
}

void check_request(const MeasureRequest &r) {
    if (r.sampling.segments > 0 && r.input == "-")
        throw UsageFailure("--sample: standard input cannot be sampled (it cannot seek)");
    if (!(r.start >= 0.0) || !(r.duration >= 0.0))
        throw UsageFailure("--start and --duration must not be negative");
}

int32_t segment_count(const MeasureRequest &r, double duration, double rate) {
    if (r.sampling.segments <= 0) return 1;
    const double span = range_end(r, duration) - r.start;
    if (!(span > 0.0))
        throw RuntimeFailure(input_name(r.input) + ": the range starts at or after the end (" +
                             std::to_string(duration) + " s)");
    /* Each segment runs from the centre of its part for its warm-up and
     * its frames: parts of half a segment's length or more keep every one
     * inside the range, and none over the next. In doubles: a broken
     * container may claim any duration. */
    const double fit = std::floor(span * rate / (2.0 * static_cast<double>(segment_length(r))));
    if (!(rate > 0.0) || !(fit >= 1.0)) return 1;
    return fit < static_cast<double>(r.sampling.segments) ? static_cast<int32_t>(fit)
                                                          : r.sampling.segments;
}

double segment_time(const MeasureRequest &r, double duration, double rate, int32_t segments,
                    int32_t index) {
    const double span = range_end(r, duration) - r.start;
    /* A range too short for one segment from its centre is measured from
     * its start. */
    if (segments == 1 && rate > 0.0 &&
        !(span * rate >= 2.0 * static_cast<double>(segment_length(r))))
        return r.start;
    return r.start + span * (2.0 * index + 1.0) / (2.0 * segments);
}

int32_t plan_segments(const MeasureRequest &r, double *duration, VideoReader *open) {
    *duration = 0.0;
    if (r.sampling.segments <= 0) return 1;
    std::unique_ptr<VideoReader> own;
    if (!open) {
        own = std::make_unique<VideoReader>(r.input, r.raw, r.tolerate_errors);
        open = own.get();
    }
    VideoReader &reader = *open;
    if (!reader.duration(duration))
        throw RuntimeFailure(input_name(r.input) +
                             ": cannot sample: the input does not say how long it is");
    return segment_count(r, *duration, reader.frame_rate());
}

SegmentResult measure_segment(const MeasureRequest &r, int32_t segments, double duration,
                              int32_t index, MeasureSink &sink, VideoReader *reader) {
    SegmentResult result;
    std::lock_guard<std::mutex> lock(g_measure_mutex);
    srandom(kFreshSeed + static_cast<unsigned>(index));
    try {
        run_segment(r, segments, duration, index, sink, reader, result);
    } catch (const RuntimeFailure &e) {
        result.error = e.what();
    }
    return result;
}

/* The file's profile: unsampled, the one segment's; sampled, the sums of
 * every segment added, each plane with its median sigma over the settled
 * frames (the segments' estimators each had their own last level). */
void file_profile(const MeasureRequest &r, const std::vector<SegmentResult> &segments,
                  const vzs_summary_t *summary, FileResult &file) {
    using SumsPtr = std::unique_ptr<vzs_profile_sums_t, void (*)(vzs_profile_sums_t *)>;
    std::vector<SumsPtr> planes;
    std::vector<PlaneSums> last;
    for (const SegmentResult &s : segments) {
        for (size_t i = 0; i < s.sums.size(); i++) {
            char msg[VZS_MESSAGE_MAX] = "";
            SumsPtr sums(vzs_profile_sums_parse(s.sums[i].text.c_str(), msg),
                         vzs_profile_sums_delete);
            if (!sums) throw RuntimeFailure(input_name(r.input) + ": a segment's profile: " + msg);
            if (i >= planes.size())
                planes.push_back(std::move(sums));
            else if (!vzs_profile_sums_add(planes[i].get(), sums.get(), msg))
                throw RuntimeFailure(input_name(r.input) + ": a segment's profile: " + msg);
        }
        if (!s.sums.empty()) last = s.sums;
        if (!s.error.empty()) break;
    }
    const bool sampled = r.sampling.segments > 0;
    for (size_t i = 0; i < planes.size(); i++) {
        vzs_profile_t p;
        vzs_plane_summary_t plane{};
        if (sampled && vzs_summary_plane(summary, static_cast<int>(i), &plane))
            vzs_profile_sums_result(planes[i].get(), plane.has_stats, plane.median, &p);
        else if (i < last.size())
            vzs_profile_sums_result(planes[i].get(), last[i].has_sigma, last[i].sigma, &p);
        else
            vzs_profile_sums_result(planes[i].get(), 0, 0.0, &p);
        file.profiles.push_back(p);
    }
    if (!file.profiles.empty()) file.profile_json = vz::profile_json(file.profiles);
    if (!sampled && segments.size() == 1) file.scenes_json = segments[0].scenes_json;
}

/* Each sampled segment's profile for the summary: [{"start", "profile"}...]. */
std::string segment_profiles(const std::vector<SegmentResult> &segments) {
    std::string t = "[";
    for (const SegmentResult &s : segments) {
        if (s.profile_json.empty()) continue;
        char start[32];
        std::snprintf(start, sizeof start, "%.6f", s.start);
        std::string profile = s.profile_json;
        while (!profile.empty() && profile.back() == '\n') profile.pop_back();
        t += std::string(t.size() > 1 ? "," : "") + "{\"start\":" + start +
             ",\"profile\":" + profile + "}";
    }
    return t + "]";
}

FileResult summarize(const MeasureRequest &r, const std::vector<SegmentResult> &segments,
                     const std::string &error) {
    FileResult file;
    file.error = error;
    SegmentResult &t = file.total;
    std::unique_ptr<vzs_summary_t, void (*)(vzs_summary_t *)> summary(vzs_summary_create(),
                                                                      vzs_summary_delete);
    if (!summary) throw std::bad_alloc();
    for (const SegmentResult &s : segments) {
        t.frames_decoded += s.frames_decoded;
        t.frames_damaged += s.frames_damaged;
        t.packets_dropped += s.packets_dropped;
        t.failed_planes += s.failed_planes;
        t.too_small_planes += s.too_small_planes;
        t.decode_seconds += s.decode_seconds;
        t.estimator_seconds += s.estimator_seconds;
        if (t.first_damage.empty()) t.first_damage = s.first_damage;
        if (t.description.empty()) t.description = s.description;
        if (!t.has_duration && s.has_duration) {
            t.has_duration = true;
            t.duration = s.duration;
        }
        if (file.error.empty()) file.error = s.error;
        /* The records again, as far as the summary reads them. */
        vzs_record_t record{};
        auto add = [&] {
            if (record.n_planes > 0 && !vzs_summary_add(summary.get(), &record))
                throw std::bad_alloc();
            record.n_planes = 0;
        };
        for (const PlaneMark &m : s.marks) {
            if (m.first) {
                add();
                record.frame = m.frame;
                record.coding = m.coding;
            }
            vzs_plane_record_t &p = record.planes[record.n_planes++];
            p.plane = m.plane;
            p.state = static_cast<vzs_plane_state_t>(m.state);
            p.settled = m.settled;
            p.aligned = m.aligned;
            p.has_estimate = m.has_estimate;
            p.sigma = m.sigma;
            p.has_keyframe = m.has_keyframe;
            p.keyframe_sigma = m.keyframe_sigma;
            p.has_fine = m.has_fine;
            p.sigma_fine = m.sigma_fine;
        }
        add();
        /* A run stops at its first failing segment; so does its summary. */
        if (!s.error.empty()) break;
    }
    if (file.error.empty() && vzs_summary_frames(summary.get()) == 0)
        file.error = input_name(r.input) + ": no frames";
    const bool troubled = t.frames_damaged > 0 || t.packets_dropped > 0 ||
                          !t.first_damage.empty() || t.failed_planes > 0 || t.too_small_planes > 0;
    file.status = !file.error.empty() ? "failed" : troubled ? "completed-with-errors" : "ok";

    vzs_summary_info_t info{};
    info.file = r.input.c_str();
    info.version = r.version.c_str();
    info.status = file.status.c_str();
    info.error = file.error.empty() ? nullptr : file.error.c_str();
    info.has_duration = t.has_duration;
    info.duration = t.duration;
    info.frames_decoded = t.frames_decoded;
    info.frames_damaged = t.frames_damaged;
    if (r.sampling.segments > 0) {
        /* The segments measured: not one after the first that would have
         * repeated the frames of the one before (it ended with no record
         * and no error). */
        info.segments = static_cast<int32_t>(segments.size());
        for (size_t i = 1; i < segments.size(); i++)
            info.segments -= segments[i].marks.empty() && segments[i].error.empty();
        info.segment_frames = r.sampling.frames;
    }
    for (int i = 0; i < vzs_summary_planes(summary.get()); i++) {
        vzs_plane_summary_t plane{};
        if (vzs_summary_plane(summary.get(), i, &plane)) file.planes.push_back(plane);
    }
    file.coding = vzs_summary_coding(summary.get());
    file_profile(r, segments, summary.get(), file);
    const char *profile_json = file.profile_json.empty() ? nullptr : file.profile_json.c_str();
    const std::string per_segment =
        r.sampling.segments > 0 && !file.profiles.empty() ? segment_profiles(segments) : "";
    if (!per_segment.empty()) info.segment_profiles = per_segment.c_str();
    file.summary_json = vz::text_of([&](char *buf, size_t size) {
        return vzs_summary_json(summary.get(), &info, &r.settings, profile_json, buf, size);
    });
    return file;
}

FileResult measure_file(const MeasureRequest &r, MeasureSink &sink) {
    double duration = 0.0;
    int32_t segments = 0;
    /* Sampled, one reader seeks from segment to segment: opening a file
     * costs more than the frames of a segment. */
    std::unique_ptr<VideoReader> reader;
    try {
        if (r.sampling.segments > 0)
            reader = std::make_unique<VideoReader>(r.input, r.raw, r.tolerate_errors);
        segments = plan_segments(r, &duration, reader.get());
    } catch (const RuntimeFailure &e) {
        return summarize(r, {}, e.what());
    }
    std::vector<SegmentResult> results;
    for (int32_t i = 0; i < segments; i++) {
        results.push_back(measure_segment(r, segments, duration, i, sink, reader.get()));
        if (!results.back().error.empty()) break;
    }
    return summarize(r, results, "");
}

} // namespace vz::media
