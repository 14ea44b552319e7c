// SPDX-License-Identifier: BSD-2-Clause
// The extension module vuzudovu._vuzudovu: the estimator on the stream
// layer, the layer's settings table and sigma conversion, and the library's
// histogram routines for numpy arrays.
#include <array>
#include <memory>
#include <string>
#include <utility>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "args.h"
#include "estimator.h"
#include "histogram.h"
#ifdef VZ_PY_SCAN
#include "scan.h"
#endif
#include "settings.h"
#include "vzstream.h"

namespace py = pybind11;
using vzpy::Estimator;

namespace {

// Defines the Python module: its doc strings, the Estimator class and the free functions, with the
// settings and record fields drawn from the stream layer's tables instead of being listed here.
// Construction gathers the keyword values into a vzs_settings_t and makes the estimator from it.
// Members then find their estimator through self_of, and those that feed, reset or read the last
// record hold a Busy for the whole call, so that two threads cannot interleave on one estimator.
// estimate and feed take the same path and differ in strictness and in what they return.
constexpr const char *kModuleDoc =
    R"doc(Temporal noise estimation for 8-bit video frames held in numpy arrays.

An Estimator measures the noise of one colour channel of a stream of frames:
hand it every frame in order with estimate() or feed() and read sigma (the
noise's standard deviation in pixel levels, None until there is an estimate)
or the level (Q24 / fraction of the full range). The settings and the frame
record are those of the stream layer (stream/README.md); PARAMETERS lists
the settings.
)doc";

// The class's doc string is put together at import from this text, the generated description of
// the settings and kEstimatorOutro. The blank line at the end here and the one that opens the
// outro set the settings apart.
constexpr const char *kEstimatorIntro =
    R"doc(Noise estimator for one colour channel of a stream of 8-bit frames.

channel: the colour channel measured, an index into the last axis of
(H, W, C) frames: 0, 1 or 2; (H, W) frames have channel 0 only.

The keyword-only settings are the stream layer's (vuzudovu.PARAMETERS has
their table); a value of the wrong type raises TypeError, a value the layer
refuses ValueError with the layer's message, e.g. "min-level: 0.7 is out of
range; it must lie in [3.05176e-05, 0.5)".

)doc";

constexpr const char *kEstimatorOutro =
    R"doc(
A change of frame size starts a fresh estimator (a RuntimeWarning says so,
and the record's restart is "resized"). The estimator's grid of blocks is
shuffled with the C library's random() when an estimator starts (seed it
with libc's srandom() for repeatable levels).
)doc";

constexpr const char *kEstimateDoc =
    R"doc(Feeds the next frame and returns the new level (fraction of full scale,
0.0 while there is no estimate; sigma and feed() say more).

frame  numpy.ndarray of dtype uint8, shape (H, W) or (H, W, C) with C larger
       than the estimator's channel; any strides.
ref    optional frame (same type and size) to compare frame with instead of
       the previous frame. An estimator with align=True makes its own and
       refuses one (ValueError).

The first frame of an estimator is kept as the reference and gives no
estimate; later frames are compared with the previous frame (or ref). A
frame of another size than the previous one starts a fresh estimator, with
a RuntimeWarning.

Memory: a channel whose pixels are adjacent in memory (a 2-D array with unit
column stride, or a planar C x H x W array's transposed view) is used without
copying, and the estimator keeps the frame as its next reference: do not
write into that memory until the next call (a reader that fills one buffer
in place needs estimate(frame.copy()); a RuntimeWarning says so when a frame
comes in memory the estimator still keeps). Interleaved channels and other
column strides are copied.

Raises TypeError for arrays of another dtype or non-arrays, ValueError for
other shapes, empty frames, sides above 65535, a ref of another size, frames
too small for one block, and frames the estimator refuses (the record is
updated first: state "failed", the level kept), MemoryError when memory runs
out, RuntimeError when another thread is using the estimator. The library
runs without the GIL.
)doc";

constexpr const char *kFeedDoc =
    R"doc(Feeds the next frame, as estimate() does, and returns its record: a dict
with the stream layer's fields (stream/README.md): frame, pts, plane, level,
sigma, settled, samples, aligned, dx, dy, confidence, state, restart, error.

pts    the frame's time in seconds, or None.

plane names the channel measured as the layer names planes: "y", "u", "v"
for channels 0, 1, 2.

A frame the estimator refuses does not raise: its record has state "failed"
and the message in error, and a RuntimeWarning says so; the level is kept.
frame counts the frames fed since the estimator was made or reset.
)doc";

constexpr const char *kProfileDoc =
    R"doc(The noise profile with profile=True: a dict of the channel's profile as the
program's --profile file has it under the plane's name (stream/README.md):
bands (a list of {"lo", "hi", "sigma", "samples"}), fit ({"a", "b",
"residual"} or None), correlation (a list of {"dx", "dy", "rho"}),
grain_size, sigma (the estimator's), sigma_pixel (the noise's sigma per
pixel), more_correlation (the lags beyond correlation's seven, as it) and
sigma_pixel_source (the reading sigma_pixel is of: "fine" once the fine
reading settled, "estimator" before), None for what is not measured yet; the numbers are the layer's JSON numbers (six
significant digits). It gathers the settled frames since the estimator
started. None with profile=False, and before the first frame and after
reset().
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

// Eight octaves over 255 steps make 31.875 codes per octave, so a pixel value about 32 higher
// stands for twice the intensity when offset is 0.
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

While it is on, an estimator that starts lays out a debug image
(Estimator.debug_image) marking the blocks it examines. It may be called at
any time from any thread: it waits for frames being measured in other
threads and takes effect from the next frame (the debug image exists for
estimators that started while the watch was on).
)doc";

// Level 65536 is 1/256 of full scale: 255 * 65536 shifted down by 8 is 65280, and 65280 / 65536
// gives a sigma of about 0.996 pixel levels.
constexpr const char *kSigmaOfLevelDoc =
    R"doc(The noise's standard deviation in pixel levels of a Q24 level (as in
Estimator.level_q24 and the record's level): the stream layer's one
conversion, R(255 * level, 8) / 2**16, exactly as the estimator rounds it.
)doc";

// The estimator behind self. Estimator.__new__(Estimator) makes an instance
// whose __init__ never ran: refused, as anything that is not an Estimator.
Estimator &self_of(py::handle self) {
    // Subclasses of Estimator pass this test too. Members take a plain handle, so this is where a
    // wrong self is turned into a TypeError.
    if (!py::isinstance<Estimator>(self))
        throw py::type_error("expected a vuzudovu.Estimator, got " +
                             std::string(py::str(py::type::handle_of(self).attr("__name__"))));
    // Looks at pybind11's own bookkeeping because its ordinary conversion does not report a
    // missing __init__ and can hand out raw storage for such an object. The false asks for an
    // empty result instead of an exception when the type is not found, which the !vh test below
    // catches.
    auto *inst = reinterpret_cast<py::detail::instance *>(self.ptr());
    const py::detail::value_and_holder vh =
        inst->get_value_and_holder(py::detail::get_type_info(typeid(Estimator)), false);
    if (!vh || !vh.holder_constructed())
        throw py::type_error("this vuzudovu.Estimator was not initialised (made with "
                             "Estimator.__new__ without __init__): make one with "
                             "vuzudovu.Estimator(...)");
    // A reference into the Python object, good only while self is alive; the members use it within
    // a single call.
    return *vh.value_ptr<Estimator>();
}

// A field's value as Python holds it: None where JSON has null.
py::object value_object(const vzs_field_def_t &f, const vzs_value_t &v) {
    // Validity is tested before the kind, so a field without a value becomes None whatever its
    // type, and the other members of v are not read.
    if (!v.valid) return py::none();
    switch (f.kind) {
    case VZS_FIELD_INT: return py::int_(v.integer);
    case VZS_FIELD_REAL: return py::float_(v.real);
    // Booleans travel in the integer member; the comparison makes them a real Python bool instead
    // of 0 or 1.
    case VZS_FIELD_BOOL: return py::bool_(v.integer != 0);
    case VZS_FIELD_NAME:
    case VZS_FIELD_TEXT: return py::str(v.text);
    }
    // Reached only if the table holds a kind that the switch does not name; a new kind needs a
    // case above, or its values will show as None.
    return py::none();
}

// A record as Python sees it: every field of the layer's table, in its
// order, for the estimator's one plane.
py::dict record_dict(const vzs_record_t &r) {
    py::dict d;
    for (int id = 0; id < VZS_FIELD_COUNT; id++) {
        const vzs_field_def_t &f = *vzs_field_info(static_cast<vzs_field_id_t>(id));
        // Plane index 0 is the only one in use, whatever the channel measured: the stream has a
        // single plane, and channel 2 is still found at index 0.
        d[f.key] = value_object(f, vzs_field_value(&r, 0, static_cast<vzs_field_id_t>(id)));
    }
    return d;
}

// The record's field names, from the layer's table.
py::tuple record_fields() {
    py::list fields;
    // Walks the ids in the same order as record_dict, so RECORD_FIELDS matches the key order of
    // every record. The list is only for gathering; the tuple returned cannot be altered by
    // callers.
    for (int id = 0; id < VZS_FIELD_COUNT; id++)
        fields.append(vzs_field_info(static_cast<vzs_field_id_t>(id))->key);
    return py::tuple(fields);
}

int32_t channel_arg(py::handle value) {
    // The limit follows the layer's constant but the error text spells the values out, so both
    // have to change together.
    constexpr int32_t kMaxChannel = VZS_MAX_PLANES - 1;
    return vzpy::int_arg(value, "channel", 0, kMaxChannel, "0, 1 or 2");
}

const vzs_plane_record_t *last_plane(const Estimator &e) {
    const vzs_record_t *r = e.last();
    // Null before the first frame and after a reset, so callers must test it. The pointer leads
    // into the estimator's own record, which the next feed or reset may change; use it only while
    // holding a Busy.
    return r ? &r->planes[0] : nullptr;
}

std::unique_ptr<Estimator> make_estimator(py::handle channel, const py::handle *values) {
    // The channel is converted first, so a call with both a bad channel and a bad setting reports
    // the channel.
    const int32_t c = channel_arg(channel);
    vzs_settings_t s;
    vzs_settings_init(&s);
    // values must hold VZS_PARAM_COUNT handles in the order of the parameter ids, since position
    // alone ties a value to its setting. Starting from vzs_settings_init keeps s fully initialised
    // before any single value is set.
    for (int id = 0; id < VZS_PARAM_COUNT; id++)
        vzpy::set_setting(s, static_cast<vzs_param_id_t>(id), values[id]);
    return std::make_unique<Estimator>(c, s);
}

// The number is ignored. It exists so that Setting<I>... can expand an index pack into that many
// parameters, all of type py::object.
template <size_t>
using Setting = py::object;

// A keyword argument named after the table's key, with its default.
py::arg_v setting_arg(size_t id) {
    // Name and default both come from the table, so the Python signature cannot drift from the
    // layer's own defaults.
    const vzs_param_def_t &p = *vzs_param_info(static_cast<vzs_param_id_t>(id));
    return py::arg(p.key) = vzpy::setting_object(p, p.def);
}

// __init__(channel=0, *, <one keyword per setting of the table>).
template <size_t... I>
void def_init(py::class_<Estimator> &cls, std::index_sequence<I...>) {
    cls.def(py::init([](py::object channel, Setting<I>... values) {
                const std::array<py::handle, sizeof...(I)> v{values...};
                return make_estimator(channel, v.data());
            }),
            py::arg("channel") = 0, py::kw_only(), setting_arg(I)...);
}

std::string repr_of(const Estimator &e) {
    // Before any frame, an estimator with channel 0, count 30 and no alignment reads
    // <vuzudovu.Estimator channel=0 count=30 sigma=None>. Settings are stored as reals, so the
    // cast keeps decimals out of the count.
    std::string s = "<vuzudovu.Estimator channel=" + std::to_string(e.channel()) +
                    " count=" + std::to_string(static_cast<int>(e.settings().value[VZS_COUNT]));
    py::object shape = e.frame_shape();
    if (!shape.is_none()) s += " frame_shape=" + std::string(py::str(shape));
    if (e.align()) s += " align=True";
    const vzs_plane_record_t *p = last_plane(e);
    // Both a missing record and a record without an estimate print None. Python's repr gives the
    // shortest text that reads back as the same float, where std::to_string would cut it to six
    // decimals.
    s += " sigma=" + (p && p->has_estimate ? std::string(py::repr(py::float_(p->sigma))) : "None");
    return s + ">";
}

} // namespace

PYBIND11_MODULE(_vuzudovu, m) {
    m.doc() = kModuleDoc;
    m.attr("__version__") = VZ_PY_VERSION;
    m.attr("PARAMETERS") = vzpy::parameters();
    m.attr("RECORD_FIELDS") = record_fields();
#ifdef VZ_PY_SCAN
    vzpy::def_scan(m);
#endif

    // Built at run time because the middle part is generated from the settings table.
    static const std::string estimator_doc =
        std::string(kEstimatorIntro) + vzpy::settings_doc() + kEstimatorOutro;
    py::class_<Estimator> cls(m, "Estimator", estimator_doc.c_str());
    // The number of keywords is the table's size, so a setting added to the layer gets its keyword
    // here without a change to this code.
    def_init(cls, std::make_index_sequence<VZS_PARAM_COUNT>());

    // Every member takes self as a handle: see self_of.
    cls.def(
           "estimate",
           [](py::handle self, py::object frame, py::object ref) {
               Estimator &e = self_of(self);
               // Held until the lambda ends, by return or by exception. It must cover the read of
               // last() as well as feed, or another thread's frame could replace the record in
               // between.
               Estimator::Busy busy(e);
               // With strict set, a frame that could not be measured leaves here as an exception,
               // after its record was kept. The line below therefore runs only when feed returned
               // normally and last() is not null.
               e.feed(frame, ref, py::none(), true);
               // The record's level is Q24: 8388608, which is 2**23, comes out as 0.5.
               return vzs_fraction_of_level(e.last()->planes[0].level);
           },
           py::arg("frame"), py::arg("ref") = py::none(), kEstimateDoc)
        .def(
            "feed",
            [](py::handle self, py::object frame, py::object ref, py::object pts) {
                Estimator &e = self_of(self);
                Estimator::Busy busy(e);
                // Without strict, a refused frame still returns normally and its failure is found
                // in the dict's state and error.
                e.feed(frame, ref, pts, false);
                // The values are copied into a new dict, so one kept by the caller does not change
                // with later frames.
                return record_dict(*e.last());
            },
            py::arg("frame"), py::arg("ref") = py::none(), py::kw_only(),
            py::arg("pts") = py::none(), kFeedDoc)
        .def(
            "reset",
            [](py::handle self) {
                Estimator &e = self_of(self);
                // feed runs the library without the GIL, so another thread can get here in the
                // middle of a frame. Busy turns that into a RuntimeError before the stream is
                // touched.
                Estimator::Busy busy(e);
                e.reset();
            },
            "Forgets the frames seen (after a seek, say): the next frame starts a fresh "
            "estimator, as in a new Estimator with the same settings.")
        .def_property_readonly(
            "last_record",
            [](py::handle self) -> py::object {
                Estimator &e = self_of(self);
                Estimator::Busy busy(e);
                // The explicit py::object gives both branches of the conditional a common type; a
                // dict and None have none of their own.
                return e.last() ? py::object(record_dict(*e.last())) : py::none();
            },
            "The record of the last frame (as feed() returns it), or None before the first "
            "frame and after reset().")
        .def_property_readonly(
            "level",
            [](py::handle self) {
                Estimator &e = self_of(self);
                Estimator::Busy busy(e);
                const vzs_plane_record_t *p = last_plane(e);
                // A missing record counts as level 0, so this property is a float at all times,
                // while sigma says None in the same situation.
                return vzs_fraction_of_level(p ? p->level : 0);
            },
            "The current level, fraction of full scale (0.0 while there is no estimate).")
        .def_property_readonly(
            "level_q24",
            [](py::handle self) {
                Estimator &e = self_of(self);
                Estimator::Busy busy(e);
                const vzs_plane_record_t *p = last_plane(e);
                return p ? p->level : 0;
            },
            "The current level as the library's Q24 integer (level * 2**24; 0 while there is "
            "no estimate).")
        .def_property_readonly(
            "sigma",
            [](py::handle self) -> py::object {
                Estimator &e = self_of(self);
                Estimator::Busy busy(e);
                // Reads sigma through the field table, as record_dict does, so this property and
                // the record's sigma agree, including on when the value is None.
                return e.last() ? value_object(*vzs_field_info(VZS_FIELD_SIGMA),
                                               vzs_field_value(e.last(), 0, VZS_FIELD_SIGMA))
                                : py::none();
            },
            "The noise's standard deviation in pixel levels, sigma_of_level(level_q24); None "
            "until there is an estimate.")
        .def_property_readonly(
            "settled",
            [](py::handle self) {
                Estimator &e = self_of(self);
                Estimator::Busy busy(e);
                const vzs_plane_record_t *p = last_plane(e);
                // False, not None, before the first frame and after a reset.
                return p && p->settled;
            },
            "Whether the estimate has settled: the estimator has made count estimates "
            "(stream/README.md).")
        .def_property_readonly(
            "histogram",
            [](py::handle self) {
                Estimator &e = self_of(self);
                // Busy is held while the bins are copied, so a frame fed from another thread
                // cannot change them halfway.
                Estimator::Busy busy(e);
                return e.histogram();
            },
            "Debug output: a copy of the smoothed histogram of the recent block samples "
            "(uint16, 2**hist_bits bins; zeros before the estimator's second frame).")
        .def_property_readonly(
            "debug_image",
            [](py::handle self) {
                Estimator &e = self_of(self);
                Estimator::Busy busy(e);
                return e.debug_image();
            },
            "Debug output: a copy of the debug image (uint8, one pixel per block, examined "
            "blocks bright, fading), or None when the debug watch was off when the estimator "
            "started.")
        .def_property_readonly(
            "profile",
            [](py::handle self) {
                Estimator &e = self_of(self);
                Estimator::Busy busy(e);
                return e.profile();
            },
            kProfileDoc)
        .def_property_readonly(
            "frame_shape",
            [](py::handle self) {
                Estimator &e = self_of(self);
                Estimator::Busy busy(e);
                return e.frame_shape();
            },
            "(H, W) of the current estimator's frames, or None before the first frame.")
        .def_property_readonly(
            "channel", [](py::handle self) { return self_of(self).channel(); },
            "The colour channel measured.")
        .def_property_readonly(
            "align", [](py::handle self) { return self_of(self).align(); },
            "Whether frames are compared with the previous frame shifted by the global motion "
            "(the align setting).")
        .def_property_readonly(
            "last_shift",
            [](py::handle self) -> py::object {
                Estimator &e = self_of(self);
                Estimator::Busy busy(e);
                // None tells that alignment is off, whatever has been fed; the zero tuple below
                // tells that it is on but has no shift to report.
                if (!e.align()) return py::none();
                const vzs_plane_record_t *p = last_plane(e);
                // A shift counts only if the last frame was measured, so a failed frame gives
                // zeros and not its leftover fields. A low confidence is returned as it is, and
                // the caller compares it with the 0.25 limit.
                if (!p || !p->has_shift || p->state != VZS_MEASURED)
                    return py::make_tuple(0, 0, 0.0);
                return py::make_tuple(p->dx, p->dy, p->confidence);
            },
            "(dx, dy, confidence) that alignment found for the last frame: content at (x, y) "
            "of the previous frame is at (x + dx, y + dy), confidence 0..1 (the shift is used "
            "from 0.25 on); (0, 0, 0.0) before the second frame and after a frame not "
            "measured, None with align=False.")
        .def_property_readonly(
            "aligned_frames", [](py::handle self) { return self_of(self).aligned_frames(); },
            "How many frames were compared with the shifted previous frame since the "
            "estimator was made or reset (always 0 with align=False).")
        .def_property(
            "count",
            [](py::handle self) {
                // The settings table holds count as a real; Python gets a whole number back.
                return static_cast<int>(self_of(self).settings().value[VZS_COUNT]);
            },
            [](py::handle self, py::object count) {
                Estimator &e = self_of(self);
                // The settings belong to the stream that a feed may be using without the GIL, so
                // count can change only between frames; during one, the assignment raises
                // RuntimeError.
                Estimator::Busy busy(e);
                // The object is passed on unconverted: set_count does the checking and goes
                // through the layer, which supplies the message of the ValueError.
                e.set_count(count);
            },
            "The filter's time constant in frames, used from the next frame on (refused as "
            "the count setting is).")
        .def_property_readonly(
            "params", [](py::handle self) { return vzpy::settings_dict(self_of(self).settings()); },
            "The settings in force, keyed as in PARAMETERS (reals as given; the stream layer "
            "rounds them to the estimator's Q24).")
        .def("__repr__", [](py::handle self) {
            Estimator &e = self_of(self);
            // Even printing takes the Busy, since the text reads the last record: repr() of an
            // estimator that another thread is feeding raises RuntimeError.
            Estimator::Busy busy(e);
            return repr_of(e);
        });

    // By the rule in the doc string, win 3 turns [0, 3, 6] into [1, 3, 3]: the first bin is (0 + 0
    // + 3) / 3 and the last (3 + 6 + 0) / 3.
    m.def("hist_smooth", &vzpy::hist_smooth, py::arg("hist"), py::arg("win"), kHistSmoothDoc);
    // With the default height of 0.25 and a maximum of 400, the top is the run of bins holding at
    // least 300.
    m.def("hist_peak", &vzpy::hist_peak, py::arg("hist"), py::arg("height") = 0.25, kHistPeakDoc);
    m.def("log_thresholds", &vzpy::log_thresholds, py::arg("level"), py::arg("factor") = 1.0,
          py::arg("offset") = 0.0, kLogThresholdsDoc);
    m.def(
        "sigma_of_level",
        [](py::handle level) {
            // The full 32-bit range is let through, negative numbers included; larger Python
            // integers are refused here and do not wrap around.
            const int32_t q =
                vzpy::int_arg(level, "level_q24", INT32_MIN, INT32_MAX, "a 32-bit integer");
            return vzs_sigma_of_level(q);
        },
        py::arg("level_q24"), kSigmaOfLevelDoc);
    // The switch is process-wide and belongs to no estimator, so no Busy is taken; set_debug_watch
    // does its own waiting for frames in progress. The argument is converted before that call, so
    // a bad value changes nothing.
    m.def(
        "set_debug_watch",
        [](py::handle enabled) { vzpy::set_debug_watch(vzpy::bool_value(enabled, "enabled")); },
        py::arg("enabled"), kSetDebugWatchDoc);
    m.def("get_debug_watch", &vzpy::debug_watch, "Whether the platform's debug watch is on.");
}
