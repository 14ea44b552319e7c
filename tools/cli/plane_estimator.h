/*
 * One estimator for one plane of the video, and what the debug watch shows
 * of it: the block size, the histograms and the debug image of block marks.
 * With alignment on, an aligner of its own gives the estimator the previous
 * frame shifted onto the current one whenever the picture has moved.
 */
#ifndef VZ_CLI_PLANE_ESTIMATOR_H
#define VZ_CLI_PLANE_ESTIMATOR_H

#include "align.h"
#include "noise.h"
#include "picture.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vz::cli {

/* The block marks of the debug view: one byte per block, row by row. */
struct BlockMarks {
    int columns = 0;
    int rows = 0;
    std::vector<uint8_t> marks;
};

class PlaneEstimator {
public:
    /* Throws RuntimeFailure when the estimator (or, with align, its
     * aligner) cannot be created. */
    PlaneEstimator(const noise_param_t &param, int32_t count, bool align);
    ~PlaneEstimator();
    PlaneEstimator(const PlaneEstimator &) = delete;
    PlaneEstimator &operator=(const PlaneEstimator &) = delete;

    /* Block width and height in pixels: a plane must hold at least one. */
    int block_width() const { return block_width_; }
    int block_height() const { return param_.block_size; }

    /* Feeds the next frame of the plane (without copying its pixels) and
     * returns noise_estimate's level, Q24. Throws RuntimeFailure when the
     * estimator reported a failure. */
    int32_t feed(const Plane &plane);

    /* Frames so far compared with a motion-aligned reference. */
    int64_t aligned_frames() const { return aligned_frames_; }

    /* The smoothed histogram (empty when the watch does not show it), and
     * the centre of its peak in bins as noise_hist_peak finds it. */
    std::vector<uint16_t> smoothed_histogram() const;
    double histogram_peak(const std::vector<uint16_t> &histogram) const;

    /* The debug image; empty unless the debug watch was on when the
     * estimator saw its first frame. */
    BlockMarks block_marks() const;

private:
    noise_t *noise_ = nullptr;
    vz_align_t *align_ = nullptr; /* null unless alignment is on */
    noise_param_t param_;
    int32_t count_;
    int block_width_ = 0;
    int64_t aligned_frames_ = 0;
};

/* Routes the library's log records into a message that feed() reports. */
void install_diag_reporter();

} // namespace vz::cli

#endif
