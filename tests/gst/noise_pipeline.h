/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * appsrc ! noiseestimate ! fakesink, driven frame by frame from a test:
 * pushes synthetic noisy frames, records what reaches the sink and collects
 * the bus messages.
 */
#ifndef VUZUDOVU_TESTS_GST_NOISE_PIPELINE_H
#define VUZUDOVU_TESTS_GST_NOISE_PIPELINE_H

#include <gst/gst.h>
#include <gst/video/video.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "noisy_frames.h"

namespace vz_gst_test {

/* Frames of 40 ms (25 per second). */
constexpr int kFpsN = 25;
constexpr GstClockTime kFrameDuration = GST_SECOND / kFpsN;

/* One "noise-level" message: the interval's times and the frame record of
 * its last frame, one entry per plane in each per-plane field. */
struct NoiseMessage {
    GstClockTime timestamp = GST_CLOCK_TIME_NONE;
    GstClockTime stream_time = GST_CLOCK_TIME_NONE;
    GstClockTime running_time = GST_CLOCK_TIME_NONE;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    std::string restart;
    guint64 frame = 0;
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    std::vector<std::string> planes;
    std::vector<int> levels;
    std::vector<double> sigmas;
    std::vector<bool> has_estimate;
    std::vector<bool> settled;
    std::vector<int> samples;
    std::vector<std::string> states;
    std::vector<std::string> errors;
    /* Present with alignment on only. */
    bool has_shift = false;
    std::vector<bool> aligned;
    std::vector<int> dx;
    std::vector<int> dy;
    std::vector<double> confidence;
    bool well_formed = false; /* every field present with its type and length */
    std::vector<std::string> fields; /* the names of all the message's fields */
};

/* One "noise-profile" message: the profile's JSON and its per-plane fields. */
struct ProfileMessage {
    std::string json;
    std::vector<std::string> planes;
    std::vector<guint64> frames;
    std::vector<double> sigma, sigma_pixel, grain_size, fit_a, fit_b, fit_residual, fit_a_error,
        fit_b_error;
    /* The JSON's source and sigma_pixel_source; "" where it has none. */
    std::vector<std::string> source, sigma_pixel_source;
    size_t after = 0;         /* noise-level messages posted before it */
    bool well_formed = false; /* every field present with its type and length */
};

/* An error or warning from the bus. */
struct BusReport {
    GQuark domain = 0;
    int code = 0;
    std::string message;
};

/* A frame as the sink saw it. */
struct Handoff {
    uint64_t hash = 0;
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    bool same_buffer = false; /* the very buffer that was pushed */
    /* References to this frame and to the one before while the sink had it;
     * the test holds one of each, and none besides once push() returns. */
    int refs = 0;
    int prev_refs = 0;
};

class NoisePipeline {
public:
    /* element_props: gst-launch style properties of noiseestimate. */
    explicit NoisePipeline(const std::string &element_props = "");
    ~NoisePipeline();
    NoisePipeline(const NoisePipeline &) = delete;
    NoisePipeline &operator=(const NoisePipeline &) = delete;

    GstElement *estimator() const { return estimator_; }

    /* The format of the frames pushed from now on (caps of appsrc). */
    void set_format(GstVideoFormat format, int width, int height);
    /* Frames pushed from now on pan left by this many luma pixels each
     * (keep it even for subsampled chroma). */
    void set_pan(int pixels_per_frame) { pan_step_ = pixels_per_frame; }
    /* The scene of the frames pushed from now on (waves at first). */
    void set_scene(Scene scene) { scene_ = scene; }
    /* Pushes the next frame, 40 ms after the previous one. */
    void push(const PlaneSigmas &sigma);
    void push_frames(size_t n, const PlaneSigmas &sigma);
    /* Waits until every pushed frame has reached the sink. */
    void drain();
    /* A flushing seek to pos; later frames start there. */
    bool seek(GstClockTime pos);
    /* Ends the stream and collects the bus messages up to EOS or an error. */
    void finish();

    const std::vector<NoiseMessage> &messages() const { return messages_; }
    const std::vector<ProfileMessage> &profiles() const { return profiles_; }
    /* The messages of the errors and warnings posted, and the errors whole. */
    const std::vector<std::string> &errors() const { return errors_; }
    const std::vector<std::string> &warnings() const { return warnings_; }
    const std::vector<BusReport> &error_reports() const { return error_reports_; }
    std::vector<Handoff> handoffs();
    /* Hashes and timestamps of the pushed frames, in order. */
    const std::vector<uint64_t> &pushed_hashes() const { return pushed_hashes_; }
    const std::vector<GstClockTime> &pushed_pts() const { return pushed_pts_; }
    /* Whether frame i follows a start or seek: the source then marks it as
     * a discontinuity, on a copy since the test holds a reference. */
    bool after_discont(size_t i) const;
    /* References now held on each pushed frame (the test's own included). */
    std::vector<int> pushed_refs() const;
    /* Stops the pipeline (state NULL). */
    void stop();

private:
    static void on_handoff(GstElement *sink, GstBuffer *buffer, GstPad *pad, gpointer self);
    static gboolean on_seek_data(GstElement *src, guint64 offset, gpointer self);

    GstElement *pipeline_ = nullptr;
    GstElement *src_ = nullptr;
    GstElement *estimator_ = nullptr;
    GstVideoInfo info_;
    GaussianSource noise_{1};
    int pan_step_ = 0;
    int pan_ = 0; /* the scene's offset in the next frame */
    Scene scene_ = Scene::waves;
    GstClockTime next_pts_ = 0;
    GstClockTime seek_pos_ = GST_CLOCK_TIME_NONE;
    std::vector<size_t> discont_; /* first frames after start and seeks */

    std::vector<uint64_t> pushed_hashes_;
    std::vector<GstClockTime> pushed_pts_;
    std::vector<NoiseMessage> messages_;
    std::vector<ProfileMessage> profiles_;
    std::vector<std::string> errors_;
    std::vector<std::string> warnings_;
    std::vector<BusReport> error_reports_;

    mutable std::mutex mutex_;
    std::condition_variable handed_off_;
    std::vector<GstBuffer *> pushed_; /* under mutex_, one reference each */
    std::vector<Handoff> handoffs_;   /* under mutex_ */
};

} // namespace vz_gst_test

#endif
