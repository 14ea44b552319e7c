/*
 * `vuzudovu estimate`: every decoded picture goes to one stream of the
 * stream layer, which measures the chosen planes and gives the record that
 * is printed. The layer starts fresh estimators when the size or the pixel
 * format changes and says so through its log, printed on stderr.
 */
#include "charts.h"
#include "commands.h"
#include "errors.h"
#include "imgcore.h"
#include "progress.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace vz::cli {
namespace {

using Clock = std::chrono::steady_clock;

/* The bins of the largest histogram the settings allow. */
int32_t max_bins() {
    return int32_t{1} << static_cast<int>(vzs_param_info(VZS_HIST_BITS)->hi);
}

void print_log(void *, const char *message) {
    std::fprintf(stderr, "vuzudovu: %s\n", message);
}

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

/* Counts of what went wrong in planes the stream could not measure. */
struct Trouble {
    int64_t failed = 0;    /* plane records the estimator refused */
    int64_t too_small = 0; /* plane records too small to measure */
};

class Estimation {
public:
    Estimation(const EstimateOptions &options, Report &report)
        : options_(options), report_(report) {
        char message[VZS_MESSAGE_MAX] = "";
        stream_.reset(vzs_stream_create(&options.settings, print_log, nullptr, message));
        /* The settings were checked when the options were read: what is
         * left to fail is memory. */
        if (!stream_) throw RuntimeFailure(message);
    }

    /* Measures the picture's chosen planes and reports the record. */
    void feed(const Picture &picture) {
        int chosen[VZS_MAX_PLANES];
        const int n =
            vzs_plane_select(options_.planes, static_cast<int>(picture.planes.size()), chosen);
        if (n == 0)
            throw RuntimeFailure((options_.input == "-" ? "standard input" : options_.input) +
                                 ": the " + pix_fmt_name(picture.format) + " frames have no " +
                                 vzs_plane_choice_name(options_.planes) + " plane");
        const std::string format = pix_fmt_name(picture.format);
        vzs_frame_t frame{};
        frame.index = picture.index;
        frame.has_time = picture.has_pts;
        frame.time = picture.pts;
        frame.format = format.c_str();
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
        seconds_ += std::chrono::duration<double>(Clock::now() - start).count();
        if (failed < 0) throw RuntimeFailure("the stream layer refused a frame");
        for (int i = 0; i < record.n_planes; i++) {
            trouble_.failed += record.planes[i].state == VZS_FAILED;
            trouble_.too_small += record.planes[i].state == VZS_TOO_SMALL;
        }
        report_.add(record);
        /* The debug view is drawn over the last frame, which is kept for it. */
        if (!options_.debug_view.empty())
            last_plane_ = picture.planes[static_cast<size_t>(chosen[0])];
        last_record_ = record;
    }

    double seconds() const { return seconds_; }
    const Trouble &trouble() const { return trouble_; }

    /* The chart of sigma, and the debug output of the first plane's estimator. */
    void draw() const {
        if (!options_.plot.empty()) plot_sigma(options_.plot, report_.series());
        const noise_t *noise = vzs_stream_estimator(stream_.get(), 0);
        if (!options_.histogram.empty()) draw_histogram(noise);
        if (!options_.debug_view.empty()) {
            const ic_image_t *marks = vzs_debug_image(noise);
            if (!marks)
                throw RuntimeFailure(options_.debug_view +
                                     ": the debug watch shows no debug image of the estimator");
            const int32_t rows = static_cast<int32_t>(options_.settings.value[VZS_BLOCK_SIZE]);
            write_debug_view(options_.debug_view, last_plane_, marks, vzs_block_width(rows), rows);
        }
        write_profile_outputs(options_.profile, stream_.get(), last_record_.n_planes);
    }

private:
    void draw_histogram(const noise_t *noise) const {
        std::vector<uint16_t> bins(static_cast<size_t>(max_bins()));
        const int32_t n = vzs_debug_histogram(noise, bins.data(), max_bins());
        if (n <= 0)
            throw RuntimeFailure(options_.histogram +
                                 ": the debug watch shows no histogram of the estimator");
        bins.resize(static_cast<size_t>(n));
        const double peak = vzs_debug_histogram_peak(&options_.settings, bins.data(), n);
        const vzs_plane_record_t &p = last_record_.planes[0];
        char caption[96];
        if (p.has_estimate)
            std::snprintf(caption, sizeof(caption), "plane %s, sigma %.4f", vzs_plane_name(p.plane),
                          p.sigma);
        else
            std::snprintf(caption, sizeof(caption), "plane %s, no estimate",
                          vzs_plane_name(p.plane));
        plot_histogram(options_.histogram, bins, peak, caption);
    }

    const EstimateOptions &options_;
    Report &report_;
    StreamPtr stream_;
    double seconds_ = 0.0;
    Trouble trouble_;
    Plane last_plane_;
    vzs_record_t last_record_{};
};

} // namespace

int run_estimate(const EstimateOptions &options) {
    /* The estimators create their debug images on their first frame while
     * the watch is on. */
    if (!options.debug_view.empty()) ic_watch_debug = 1;

    VideoReader reader(options.input, options.raw, options.tolerate_errors);
    Report report(options.format, standard_output());
    Estimation estimation(options, report);
    Progress progress(options.max_frames > 0 && reader.expected_frames() > options.max_frames
                          ? options.max_frames
                          : reader.expected_frames());
    std::string failure;
    try {
        Picture picture;
        while ((options.max_frames <= 0 || reader.frames_read() < options.max_frames) &&
               reader.read(&picture)) {
            estimation.feed(picture);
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
    info.count = static_cast<int32_t>(options.settings.value[VZS_COUNT]);
    info.estimator_seconds = estimation.seconds();
    info.decode_seconds = reader.decode_seconds();
    info.has_true_sigma = options.true_sigma.has_value();
    info.true_sigma = options.true_sigma.value_or(0.0);
    info.align = options.settings.value[VZS_ALIGN] != 0.0;
    const Damage &damage = reader.damage();
    info.damaged = damage.any();
    info.first_damage = damage.first;
    info.damaged_frames = damage.frames;
    info.dropped_packets = damage.packets_dropped;
    report.finish(info);
    if (!failure.empty()) throw RuntimeFailure(failure);
    if (info.frames == 0) throw RuntimeFailure(info.input + ": no frames");
    estimation.draw();
    const Trouble &t = estimation.trouble();
    if (t.failed == 0 && t.too_small == 0 && !damage.any()) return kExitOk;
    if (damage.any())
        std::fprintf(stderr,
                     "vuzudovu: completed with errors: damaged input (first: %s); %lld of "
                     "%lld frames decoded from damaged data, %lld damaged packets dropped\n",
                     damage.first.c_str(), static_cast<long long>(damage.frames),
                     static_cast<long long>(info.frames),
                     static_cast<long long>(damage.packets_dropped));
    if (t.failed > 0 || t.too_small > 0)
        std::fprintf(stderr,
                     "vuzudovu: completed with errors: %lld plane records not measured "
                     "(%lld failed, %lld too small)\n",
                     static_cast<long long>(t.failed + t.too_small),
                     static_cast<long long>(t.failed), static_cast<long long>(t.too_small));
    return kExitIncomplete;
}

} // namespace vz::cli
