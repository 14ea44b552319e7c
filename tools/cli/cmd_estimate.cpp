/*
 * `vuzudovu estimate`: one estimator per chosen plane over every frame of the
 * input. A change of frame size or pixel format starts new estimators from
 * that frame on, so that no estimator sees frames of two shapes. With
 * --align each estimator has an aligner of its own, started with it.
 */
#include "charts.h"
#include "commands.h"
#include "errors.h"
#include "imgcore.h"
#include "plane_estimator.h"
#include "progress.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace vz::cli {
namespace {

using Clock = std::chrono::steady_clock;

const char *const kPlaneNames[] = {"y", "u", "v"};

/* The estimators of a run of frames of one shape. */
struct Segment {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    std::vector<std::pair<int, int>> sizes; /* of every plane of the picture */
    std::vector<int> planes;                /* the planes estimated */
    std::vector<size_t> series;             /* their series in the report */
    std::vector<std::unique_ptr<PlaneEstimator>> estimators;
    int64_t first_frame = 0;
};

std::vector<std::pair<int, int>> sizes_of(const Picture &picture) {
    std::vector<std::pair<int, int>> sizes;
    for (const Plane &p : picture.planes) sizes.emplace_back(p.width, p.height);
    return sizes;
}

std::string size_text(const std::pair<int, int> &size) {
    return std::to_string(size.first) + "x" + std::to_string(size.second);
}

std::vector<int> chosen_planes(PlaneChoice choice, const Picture &picture,
                               const std::string &input) {
    const int available = static_cast<int>(picture.planes.size());
    if (choice == PlaneChoice::all) {
        std::vector<int> all;
        for (int p = 0; p < available; p++) all.push_back(p);
        return all;
    }
    const int wanted = choice == PlaneChoice::y ? 0 : choice == PlaneChoice::u ? 1 : 2;
    if (wanted >= available)
        throw RuntimeFailure(input + ": the " + pix_fmt_name(picture.format) + " frames have no " +
                             kPlaneNames[wanted] + " plane");
    return {wanted};
}

Segment start_segment(const EstimateOptions &options, const Picture &picture, Report &report) {
    Segment segment;
    segment.format = picture.format;
    segment.sizes = sizes_of(picture);
    segment.first_frame = picture.index;
    segment.planes = chosen_planes(options.planes, picture, options.input);
    for (int p : segment.planes) {
        auto estimator =
            std::make_unique<PlaneEstimator>(options.param, options.count, options.align);
        const Plane &plane = picture.planes[static_cast<size_t>(p)];
        if (plane.width < estimator->block_width() || plane.height < estimator->block_height())
            throw RuntimeFailure("frame " + std::to_string(picture.index) + ": plane " +
                                 kPlaneNames[p] + " is " + std::to_string(plane.width) + "x" +
                                 std::to_string(plane.height) + ", smaller than one block of " +
                                 std::to_string(estimator->block_width()) + "x" +
                                 std::to_string(estimator->block_height()) + " pixels");
        segment.estimators.push_back(std::move(estimator));
        segment.series.push_back(report.plane(kPlaneNames[p]));
    }
    return segment;
}

void announce_change(const Segment &old, const Picture &picture) {
    const auto sizes = sizes_of(picture);
    if (old.sizes.empty() || sizes.empty() || old.sizes[0] != sizes[0])
        std::fprintf(stderr,
                     "vuzudovu: frame %lld: the frame size changes from %s to %s; "
                     "new estimators start here\n",
                     static_cast<long long>(picture.index),
                     old.sizes.empty() ? "?" : size_text(old.sizes[0]).c_str(),
                     sizes.empty() ? "?" : size_text(sizes[0]).c_str());
    else
        std::fprintf(stderr,
                     "vuzudovu: frame %lld: the pixel format changes from %s to %s; "
                     "new estimators start here\n",
                     static_cast<long long>(picture.index), pix_fmt_name(old.format).c_str(),
                     pix_fmt_name(picture.format).c_str());
}

void draw_pictures(const EstimateOptions &options, const Report &report, const Segment &segment,
                   const Plane &last_plane) {
    if (!options.plot.empty()) plot_sigma(options.plot, report.series());
    if (segment.estimators.empty()) return;
    const PlaneEstimator &first = *segment.estimators[0];
    if (!options.histogram.empty()) {
        const std::vector<uint16_t> histogram = first.smoothed_histogram();
        if (histogram.empty())
            throw RuntimeFailure(options.histogram +
                                 ": the debug watch shows no histogram of the estimator");
        const double peak = first.histogram_peak(histogram);
        const auto &samples = report.series()[segment.series[0]].samples;
        char caption[96];
        std::snprintf(caption, sizeof(caption), "plane %s, sigma %.4f",
                      kPlaneNames[segment.planes[0]], samples.empty() ? 0.0 : samples.back().sigma);
        plot_histogram(options.histogram, histogram, peak, caption);
    }
    if (!options.debug_view.empty()) {
        const BlockMarks marks = first.block_marks();
        if (marks.marks.empty())
            throw RuntimeFailure(options.debug_view +
                                 ": the debug watch shows no debug image of the estimator");
        write_debug_view(options.debug_view, last_plane, marks, first.block_width(),
                         first.block_height());
    }
}

/* Adds the aligned frames of the segment's estimators to their series' totals. */
void count_aligned(const Segment &segment, std::vector<int64_t> &totals) {
    for (size_t i = 0; i < segment.estimators.size(); i++) {
        const size_t series = segment.series[i];
        if (totals.size() <= series) totals.resize(series + 1, 0);
        totals[series] += segment.estimators[i]->aligned_frames();
    }
}

} // namespace

int run_estimate(const EstimateOptions &options) {
    install_diag_reporter();
    /* The estimators create their debug images on their first frame while
     * the watch is on. */
    if (!options.debug_view.empty()) ic_watch_debug = 1;

    VideoReader reader(options.input, options.raw, options.tolerate_errors);
    Report report(options.format, stdout);
    Progress progress(options.max_frames > 0 && reader.expected_frames() > options.max_frames
                          ? options.max_frames
                          : reader.expected_frames());
    Segment segment;
    std::vector<int64_t> aligned_frames; /* per series, of segments that ended */
    Plane last_plane;
    double estimator_seconds = 0.0;
    std::string failure;
    try {
        Picture picture;
        while ((options.max_frames <= 0 || reader.frames_read() < options.max_frames) &&
               reader.read(&picture)) {
            if (segment.estimators.empty() || picture.format != segment.format ||
                sizes_of(picture) != segment.sizes) {
                if (!segment.estimators.empty()) announce_change(segment, picture);
                count_aligned(segment, aligned_frames);
                segment = Segment();
                segment = start_segment(options, picture, report);
            }
            for (size_t i = 0; i < segment.planes.size(); i++) {
                const Plane &plane = picture.planes[static_cast<size_t>(segment.planes[i])];
                const auto start = Clock::now();
                const int32_t level = segment.estimators[i]->feed(plane);
                estimator_seconds += std::chrono::duration<double>(Clock::now() - start).count();
                Sample sample;
                sample.frame = picture.index;
                sample.pts = picture.pts;
                sample.has_pts = picture.has_pts;
                sample.age = picture.index - segment.first_frame;
                sample.level = level;
                sample.sigma = sigma_of_level(level);
                report.add(segment.series[i], sample);
            }
            if (!options.debug_view.empty())
                last_plane = picture.planes[static_cast<size_t>(segment.planes[0])];
            progress.update(reader.frames_read());
        }
    } catch (const RuntimeFailure &e) {
        failure = e.what();
    }
    progress.finish();

    RunInfo info;
    info.input = options.input == "-" ? "standard input" : options.input;
    info.description = reader.description();
    info.frames = reader.frames_read();
    info.count = options.count;
    info.estimator_seconds = estimator_seconds;
    info.decode_seconds = reader.decode_seconds();
    info.has_true_sigma = options.true_sigma.has_value();
    info.true_sigma = options.true_sigma.value_or(0.0);
    info.align = options.align;
    count_aligned(segment, aligned_frames);
    info.aligned_frames = aligned_frames;
    report.finish(info);
    if (!failure.empty()) throw RuntimeFailure(failure);
    if (info.frames == 0) throw RuntimeFailure(info.input + ": no frames");
    draw_pictures(options, report, segment, last_plane);
    return kExitOk;
}

} // namespace vz::cli
