// The extension module vuzudovu._vuzudovu: the estimator and the library's
// histogram routines for numpy arrays.
#include <memory>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "args.h"
#include "estimator.h"
#include "histogram.h"
#include "imgcore.h"
#include "log_capture.h"

namespace py = pybind11;
using vzpy::Estimator;

namespace {

constexpr const char *kModuleDoc =
    R"doc(Temporal noise estimation for 8-bit video frames held in numpy arrays.

An Estimator measures the noise of one colour channel of a stream of frames
of one size: hand it every frame in order with estimate() and read the level
(a fraction of the full range 0..255) or sigma (pixel levels).
)doc";

constexpr const char *kEstimatorDoc =
    R"doc(Noise estimator for one colour channel of a stream of 8-bit frames.

Estimator(channel=0, *, count=8, hist_bits=7, hist_fill=4, block_size=4,
          sat_margin=16, min_level=0.0001, max_level=0.05, max_tries=4.0,
          smooth_win=0.1, peak_height=0.25, align=False)

channel      colour channel measured: index into the last axis of H x W x C
             frames (0, 1 or 2); 2-D frames have channel 0 only.
count        time constant of the level's recursive filter, in frames, >= 1.
hist_bits    log2 of the number of histogram bins, 0..8.
hist_fill    samples kept per histogram bin, >= 1, with
             2**hist_bits * hist_fill <= 65535.
block_size   block height in rows, 1..180; the block width is block_size
             rounded up to a multiple of 4.
sat_margin   blocks whose mean lies within this many levels of black or
             white are skipped, 0..127.
min_level    lowest level measured, fraction of full scale, 0 < x < 0.5.
max_level    bound on a block's mean change between frames, fraction of full
             scale, 0 < x < 128.
max_tries    block tries per wanted sample in one call, 0 < x < 128.
smooth_win   histogram smoothing window as a fraction of the bins, 0..1.
peak_height  relative height of the histogram peak's top, 0..1.
align        follow camera pans: find the global translation of the channel
             between the previous and the current frame (whole pixels) and
             compare the current frame with the previous one shifted onto
             it, so that a moving picture does not read as noise. Without a
             shift, or without confidence in one, the frame is compared with
             the previous one in place as usual. True or False (default).

The real-valued parameters are stored in the library's fixed point with 24
fraction bits (rounded to nearest); `params` gives the values in force.
Invalid values raise ValueError naming the parameter and its range, values of
the wrong type TypeError.

The estimator's grid of blocks is shuffled with the C library's random() on
the first frame (seed it with libc's srandom() for repeatable levels).
)doc";

constexpr const char *kEstimateDoc =
    R"doc(Feeds the next frame and returns the new level (fraction of full scale).

frame  numpy.ndarray of dtype uint8, shape (H, W) or (H, W, C) with C larger
       than the estimator's channel; any strides. Every frame of a stream has
       the same H and W (ValueError "Incompatible image" otherwise, and the
       estimator is left as it was).
ref    optional frame (same type and size) to compare frame with instead of
       the previous frame. An estimator with align=True makes its own and
       refuses one (ValueError).

The first call stores the frame as the reference and returns 0.0 (ref is not
used then); later calls compare the frame with the previous frame (or ref)
and return the filtered level.

Memory: a channel whose pixels are adjacent in memory (a 2-D array with unit
column stride, or a planar C x H x W array's transposed view) is used without
copying, and the estimator keeps the frame as its next reference until the
following call: do not write into that memory in the meantime (a reader that
fills one buffer in place needs estimate(frame.copy()); a RuntimeWarning says
so when it notices). Interleaved channels and other column strides are copied.

Raises TypeError for arrays of another dtype or non-arrays, ValueError for
other shapes, empty frames, sides above 65535, a size change, and frames too
small for one block ("Input image too small"), MemoryError when memory runs
out, RuntimeError when another thread is using the estimator. The library
runs without the GIL.
)doc";

constexpr const char *kHistSmoothDoc =
    R"doc(Box-filters a histogram: each bin becomes the mean of the `win` bins centred
on it (bins outside the histogram count as 0), rounded.

hist  1-D numpy.ndarray of dtype uint16, any strides.
win   window length in bins, >= 1.

Returns a new uint16 array of the same length.
)doc";

constexpr const char *kHistPeakDoc =
    R"doc(Centre of the dominant peak of a histogram, in bins (a multiple of 1/256).

hist    1-D numpy.ndarray of dtype uint16, any strides.
height  part of the peak, relative to its maximum, that counts as its top,
        0..1 (the estimator uses its peak_height).

The peak's top is the run of bins around the maximum at or above
(1 - height) times the maximum; its centroid is returned. 0.0 for an empty
histogram or one without counts.
)doc";

constexpr const char *kLogThresholdsDoc =
    R"doc(The noise threshold of each of the 256 values of logarithmically coded
pixels, in pixel levels, as a uint8 array of 256 entries.

level   noise level, fraction of full scale, 0..1 (Estimator.level).
factor  multiplier of the level, 0..127.
offset  logarithmic code that pixel value 0 stands for, 0 <= offset < 255
        (value 255 stands for code 255).

The code spans eight octaves over 255 steps. Apply the table to an image of
such pixels with lut[image].
)doc";

constexpr const char *kSetDebugWatchDoc =
    R"doc(Switches the platform's debug watch on or off for the whole process.

While it is on, estimators lay out a debug image (Estimator.debug_image) on
their first frame, marking the blocks they examine. Set it before estimators
in other threads start.
)doc";

double level_of(int32_t q24) {
    return vzpy::from_fixed(q24, vzpy::kQ24Bits);
}

std::string repr_of(const Estimator &e) {
    std::string s = "<vuzudovu.Estimator channel=" + std::to_string(e.channel()) +
                    " count=" + std::to_string(e.count());
    py::object shape = e.frame_shape();
    if (!shape.is_none()) s += " frame_shape=" + std::string(py::str(shape));
    if (e.align()) s += " align=True";
    s += " sigma=" + std::string(py::str(py::float_(e.level_ulp() / 65536.0)));
    return s + ">";
}

} // namespace

PYBIND11_MODULE(_vuzudovu, m) {
    m.doc() = kModuleDoc;
    m.attr("__version__") = VZ_PY_VERSION;
    vzpy::install_reporter();

    py::class_<Estimator>(m, "Estimator", kEstimatorDoc)
        .def(py::init([](py::object channel, py::object count, py::object hist_bits,
                         py::object hist_fill, py::object block_size, py::object sat_margin,
                         py::object min_level, py::object max_level, py::object max_tries,
                         py::object smooth_win, py::object peak_height, py::object align) {
                 const int32_t c = vzpy::channel_arg(channel);
                 const int32_t n = vzpy::count_arg(count);
                 const noise_param_t p =
                     vzpy::to_param({hist_bits, hist_fill, block_size, sat_margin, min_level,
                                     max_level, max_tries, smooth_win, peak_height});
                 const bool a = vzpy::bool_arg(align, "align");
                 return std::make_unique<Estimator>(c, n, p, a);
             }),
             py::arg("channel") = 0, py::kw_only(), py::arg("count") = 8, py::arg("hist_bits") = 7,
             py::arg("hist_fill") = 4, py::arg("block_size") = 4, py::arg("sat_margin") = 16,
             py::arg("min_level") = 0.0001, py::arg("max_level") = 0.05, py::arg("max_tries") = 4.0,
             py::arg("smooth_win") = 0.1, py::arg("peak_height") = 0.25, py::arg("align") = false)
        .def(
            "estimate",
            [](Estimator &e, py::object frame, py::object ref) {
                return level_of(e.estimate(frame, ref));
            },
            py::arg("frame"), py::arg("ref") = py::none(), kEstimateDoc)
        .def_property_readonly(
            "level", [](const Estimator &e) { return level_of(e.level_q24()); },
            "The current level, fraction of full scale (0.0 before the second frame).")
        .def_property_readonly("level_q24", &Estimator::level_q24,
                               "The current level as the library's Q24 integer "
                               "(level * 2**24).")
        .def_property_readonly(
            "sigma", [](const Estimator &e) { return e.level_ulp() / 65536.0; },
            "The current level in pixel levels: the noise's standard deviation, as the "
            "library rounds it (a multiple of 1/65536).")
        .def_property_readonly("histogram", &Estimator::histogram,
                               "A copy of the smoothed histogram of the recent block samples "
                               "(uint16, 2**hist_bits bins; zeros before the second frame).")
        .def_property_readonly("debug_image", &Estimator::debug_image,
                               "A copy of the debug image (uint8, one pixel per block, "
                               "examined blocks bright, fading), or None when the debug "
                               "watch was off at the first frame.")
        .def_property_readonly("frame_shape", &Estimator::frame_shape,
                               "(H, W) of the stream's frames, or None before the first.")
        .def_property_readonly("channel", &Estimator::channel, "The colour channel measured.")
        .def_property_readonly("align", &Estimator::align,
                               "Whether frames are compared with the previous frame shifted by "
                               "the global motion (the align argument).")
        .def_property_readonly("last_shift", &Estimator::last_shift,
                               "(dx, dy, confidence) that alignment found for the last frame: "
                               "content at (x, y) of the previous frame is at (x + dx, y + dy), "
                               "confidence 0..1 (the shift is used from 0.25 on); (0, 0, 0.0) "
                               "before the second frame, None with align=False.")
        .def_property_readonly("aligned_frames", &Estimator::aligned_frames,
                               "How many frames were compared with the shifted previous frame "
                               "(always 0 with align=False).")
        .def_property(
            "count", &Estimator::count,
            [](Estimator &e, py::object count) { e.set_count(vzpy::count_arg(count)); },
            "The filter's time constant in frames (>= 1), used from the next frame on.")
        .def_property_readonly(
            "params", [](const Estimator &e) { return vzpy::param_dict(e.param()); },
            "The parameters in force, in natural units (after rounding to fixed point).")
        .def("__repr__", &repr_of);

    m.def("hist_smooth", &vzpy::hist_smooth, py::arg("hist"), py::arg("win"), kHistSmoothDoc);
    m.def("hist_peak", &vzpy::hist_peak, py::arg("hist"), py::arg("height") = 0.25, kHistPeakDoc);
    m.def("log_thresholds", &vzpy::log_thresholds, py::arg("level"), py::arg("factor") = 1.0,
          py::arg("offset") = 0.0, kLogThresholdsDoc);
    m.def(
        "set_debug_watch", [](bool enabled) { ic_watch_debug = enabled ? 1 : 0; },
        py::arg("enabled"), kSetDebugWatchDoc);
    m.def(
        "get_debug_watch", []() { return ic_watch_debug != 0; },
        "Whether the platform's debug watch is on.");
}
