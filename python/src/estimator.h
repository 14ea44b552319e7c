// The Python estimator: one noise_t, the frame size of its stream and the
// memory of the reference frame it keeps; with alignment, the vz_align_t
// that gives it the previous frame shifted by the global motion.
#ifndef VUZUDOVU_PYTHON_ESTIMATOR_H
#define VUZUDOVU_PYTHON_ESTIMATOR_H

#include <atomic>
#include <cstdint>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "align.h"
#include "frame.h"
#include "noise.h"

namespace vzpy {

namespace py = pybind11;

class Estimator {
public:
    // channel 0..2 and count >= 1, checked by the caller. With align, every
    // frame is compared with the previous one shifted by the global motion
    // (when one is found).
    Estimator(int32_t channel, int32_t count, const noise_param_t &param, bool align);
    ~Estimator();
    Estimator(const Estimator &) = delete;
    Estimator &operator=(const Estimator &) = delete;

    // Feeds a frame (and optionally the frame to compare it with, which an
    // aligning estimator refuses); the new level, Q24. Runs the library
    // without the GIL.
    int32_t estimate(py::handle frame, py::handle ref);

    int32_t channel() const { return channel_; }
    int32_t count() const { return count_; }
    void set_count(int32_t count) { count_ = count; }
    const noise_param_t &param() const { return param_; }
    bool align() const { return align_ != nullptr; }
    // (dx, dy, confidence) of the last frame, None without alignment.
    py::object last_shift() const;
    int64_t aligned_frames() const { return aligned_frames_; }

    int32_t level_q24() const;
    int32_t level_ulp() const; // Q16 pixel levels
    py::array_t<uint16_t> histogram() const;
    py::object debug_image() const;
    py::object frame_shape() const;

private:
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

    bool has_reference() const;
    void check_size(const Plane &plane, const char *what) const;

    noise_t *noise_;
    vz_align_t *align_ = nullptr; // null unless aligning
    vz_shift_t shift_{};          // of the last frame
    int64_t aligned_frames_ = 0;  // compared with an aligned reference
    int32_t channel_;
    int32_t count_;
    noise_param_t param_;
    int32_t width_ = 0; // frame size of the stream; 0 before the first
    int32_t height_ = 0;
    bool smoothed_ = false; // the smoothed histogram has been computed
    Span reference_;        // caller memory the stored reference shares
    mutable std::atomic<bool> busy_{false};
};

} // namespace vzpy

#endif
