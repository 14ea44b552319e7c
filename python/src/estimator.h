/* SPDX-License-Identifier: BSD-2-Clause */
// The Python estimator: a stream of the stream layer with one plane, the
// channel of the caller's arrays it measures, the record of the last frame,
// and the caller's memory the stream still shares.
#ifndef VUZUDOVU_PYTHON_ESTIMATOR_H
#define VUZUDOVU_PYTHON_ESTIMATOR_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "frame.h"
#include "vzstream.h"

namespace vzpy {

namespace py = pybind11;

class Estimator {
public:
    // channel 0..2, checked by the caller; settings as the layer checks them
    // (ValueError with its message, MemoryError).
    Estimator(int32_t channel, const vzs_settings_t &settings);
    ~Estimator();
    Estimator(const Estimator &) = delete;
    Estimator &operator=(const Estimator &) = delete;

    // Feeds a frame (compared with ref instead of the previous frame when
    // ref is not None), pts the time in seconds or None. The layer's
    // messages become RuntimeWarnings. With `strict`, a frame that was not
    // measured raises once the record is kept: ValueError (MemoryError when
    // memory ran out), with the message instead of its warning. Runs the
    // library without the GIL.
    void feed(py::handle frame, py::handle ref, py::handle pts, bool strict);

    // Forgets the frames seen: the next one starts a fresh estimator.
    void reset();

    // The record of the last frame fed since the start or reset, or null.
    const vzs_record_t *last() const;

    int32_t channel() const { return channel_; }
    const vzs_settings_t &settings() const { return *vzs_stream_settings(stream_); }
    // Through the layer: ValueError with its message.
    void set_count(py::handle count);
    bool align() const { return settings().value[VZS_ALIGN] != 0.0; }
    int64_t aligned_frames() const { return aligned_frames_; }
    // (H, W) of the frames of the current estimator, or None.
    py::object frame_shape() const;
    // Debug output, read through the debug watch.
    py::array_t<uint16_t> histogram() const;
    py::object debug_image() const;
    // The noise profile of the channel as the layer's JSON gives it, parsed
    // (the dict of the plane), or None without profiling or frames.
    py::object profile() const;

    // Marks the estimator busy for a call; RuntimeError when another thread
    // is in one.
    class Busy {
    public:
        explicit Busy(const Estimator &e);
        ~Busy();
        Busy(const Busy &) = delete;
        Busy &operator=(const Busy &) = delete;

    private:
        std::atomic<bool> &flag_;
    };

private:
    static void log(void *opaque, const char *message);
    void report(bool strict);

    vzs_stream_t *stream_ = nullptr;
    int32_t channel_;
    vzs_record_t record_{};
    bool has_record_ = false;
    int64_t frames_ = 0;         // fed since the start or reset: the next index
    int64_t aligned_frames_ = 0; // of them, compared with an aligned reference
    int32_t width_ = 0;          // frame size of the current estimator; 0 for none
    int32_t height_ = 0;
    bool compared_ = false;         // the current estimator has compared two frames
    std::string too_small_;         // the layer's word that the plane is too small
    std::vector<std::string> said_; // the layer's messages during a call
    HeldFrames held_;               // caller memory the stream shares
    mutable std::atomic<bool> busy_{false};
};

// The platform's debug watch switch, which estimators read during their
// calls without the GIL: switched between frames, never during one, so any
// thread may switch it at any time.
void set_debug_watch(bool on);
bool debug_watch();

} // namespace vzpy

#endif
