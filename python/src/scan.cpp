// SPDX-License-Identifier: BSD-2-Clause
#include "scan.h"

#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "av_util.h"
#include "failure.h"
#include "inputs.h"
#include "measure.h"
#include "settings.h"

namespace vzpy {
namespace {

namespace py = pybind11;
using vz::media::MeasureRequest;

// The options of a scan as vuzudovu/scan.py hands them over: a dict of
// settings (the table's keys) and the keys below.
MeasureRequest request_of(const std::string &path, const py::dict &options) {
    // The checks run in a fixed order: each setting by itself, the settings together, the scan's
    // own keys, then the library's check of the whole request. The first that fails decides the
    // exception Python sees. A key missing from the dict leaves the request's own default in
    // place.
    MeasureRequest r;
    r.input = path;
    r.version = VZ_PY_VERSION;
    // Has to come before the loop, which overwrites just the settings that were given; the others
    // keep the values set here.
    vzs_settings_init(&r.settings);
    if (options.contains("settings"))
        for (auto item : options["settings"].cast<py::dict>()) {
            const std::string key = py::str(item.first);
            // A negative id means that no setting has this key. The error is a TypeError worded
            // like Python's own for an unknown keyword, since the keys began as keyword arguments.
            const int id = vzs_param_find(key.c_str());
            if (id < 0)
                throw py::type_error("scan() got an unexpected keyword argument '" + key + "'");
            // Converts the value by the setting's kind and throws by itself on a wrong type or a
            // refused value, so nothing is tested here.
            set_setting(r.settings, static_cast<vzs_param_id_t>(id), item.second);
        }
    char message[VZS_MESSAGE_MAX];
    // Looks at the settings as a whole once all are stored, so the order of the dict's keys has no
    // part in it. refuse does not return.
    if (!vzs_settings_check(&r.settings, message)) refuse(message);
    if (options.contains("plane")) {
        // py::str takes any object, so plane=3 is looked up as the text "3" and a refusal can
        // quote it.
        const std::string plane = py::str(options["plane"]);
        const int choice = vzs_plane_choice_find(plane.c_str());
        if (choice < 0) throw py::value_error("plane: '" + plane + "' is not y, u, v or all");
        r.planes = static_cast<vzs_plane_choice_t>(choice);
    }
    if (options.contains("start")) r.start = options["start"].cast<double>();
    if (options.contains("duration")) r.duration = options["duration"].cast<double>();
    if (options.contains("frames")) r.max_frames = options["frames"].cast<int64_t>();
    if (options.contains("tolerate_errors"))
        r.tolerate_errors = options["tolerate_errors"].cast<bool>();
    // None counts as not given and leaves the request's own sampling. Anything else must convert
    // to a pair of 32-bit integers, segments first.
    if (options.contains("sample") && !options["sample"].is_none()) {
        const auto nm = options["sample"].cast<std::pair<int32_t, int32_t>>();
        // (1, 1) is the smallest pair accepted; (0, 5) is refused before the library sees it.
        if (nm.first < 1 || nm.second < 1)
            throw py::value_error("sample: segments and frames must be at least 1");
        r.sampling = {nm.first, nm.second};
    }
    try {
        vz::media::check_request(r);
    } catch (const vz::media::UsageFailure &e) {
        // Turned into ValueError, the type a refused setting raises too, so a caller catches one
        // type for bad values.
        throw py::value_error(e.what());
    }
    return r;
}

// Gathers what the stream and the reader say, for warnings once the
// measurement is over (they come from a thread without the GIL).
class Notes : public vz::media::MeasureSink {
public:
    // Stores a C++ string and touches no Python object, as it may run without the GIL.
    void log(const std::string &message) override { lines_.push_back(message); }
    // Needs the GIL, so it is called after the block that released it. Each line becomes a warning
    // of its own with the path in front.
    void warn(const std::string &path) const {
        for (const std::string &line : lines_) {
            const std::string text = path + ": " + line;
            PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1);
        }
    }

private:
    std::vector<std::string> lines_;
};

void capture_log_once() {
    // A local static is initialised once, even with several threads arriving together: the first
    // call runs the lambda, later ones find the flag set and do nothing.
    static const bool captured = [] {
        vz::media::capture_av_log(false);
        return true;
    }();
    (void)captured;
}

} // namespace

void def_scan(py::module_ &m) {
    // The pair has the order the "sample" option takes, segments then frames, so it can be handed
    // back as that option.
    m.attr("_FILM_SAMPLING") =
        py::make_tuple(vz::media::kFilmSampling.segments, vz::media::kFilmSampling.frames);
    // The path is a placeholder and the request is thrown away: what counts is whether request_of
    // throws.
    m.def(
        "_check", [](const py::dict &options) { request_of("file", options); }, py::arg("options"),
        "Refuses options as a scan would, before reading anything.");
    m.def(
        "_plan",
        [](const std::string &path, const py::dict &options) {
            // Reads the dict, so it has to be done while the GIL is still held; from here on the
            // work needs just the C++ request.
            const MeasureRequest r = request_of(path, options);
            capture_log_once();
            double duration = 0.0;
            int32_t segments = 0;
            // Stays empty on success. A RuntimeFailure is returned as this text instead of being
            // raised, with segments still 0, because the throw comes before the assignment.
            std::string error;
            {
                // Lets other Python threads run during the slow part. Nothing in this block may
                // use a Python object; the GIL comes back at the closing brace, also when an
                // exception leaves the block.
                py::gil_scoped_release free;
                try {
                    segments = vz::media::plan_segments(r, &duration);
                } catch (const vz::media::RuntimeFailure &e) {
                    error = e.what();
                }
            }
            return py::make_tuple(segments, duration, error);
        },
        py::arg("path"), py::arg("options"),
        "(segments, duration, error) of a file: how many segments the options measure.");
    m.def(
        "_measure_segment",
        [](const std::string &path, const py::dict &options, int32_t segments, double duration,
           int32_t index) {
            // Each call builds its request anew and shares no state with other calls, so the
            // caller passes the same options again, with the segments and duration that _plan
            // returned.
            const MeasureRequest r = request_of(path, options);
            capture_log_once();
            Notes notes;
            std::string bytes;
            {
                py::gil_scoped_release free;
                // The result is packed into a std::string here, without the GIL; the Python bytes
                // object is made after the lock is back.
                bytes = vz::media::measure_segment(r, segments, duration, index, notes).to_bytes();
            }
            notes.warn(path);
            return py::bytes(bytes);
        },
        py::arg("path"), py::arg("options"), py::arg("segments"), py::arg("duration"),
        py::arg("index"), "One segment of a file, as bytes for _summarize.");
    // Joins the parts made by _measure_segment. They are decoded and handed to summarize in the
    // order of the list, with the caller's error text beside them.
    m.def(
        "_summarize",
        [](const std::string &path, const py::dict &options, const std::vector<py::bytes> &parts,
           const std::string &error) {
            const MeasureRequest r = request_of(path, options);
            std::vector<vz::media::SegmentResult> segments;
            for (const py::bytes &b : parts)
                segments.push_back(vz::media::SegmentResult::from_bytes(std::string(b)));
            return vz::media::summarize(r, segments, error).summary_json;
        },
        py::arg("path"), py::arg("options"), py::arg("segments"), py::arg("error") = "",
        "The summary line of a file from its segments.");
    m.def(
        "_measure_file",
        [](const std::string &path, const py::dict &options) {
            const MeasureRequest r = request_of(path, options);
            capture_log_once();
            Notes notes;
            std::string line;
            {
                py::gil_scoped_release free;
                // Does in one call what _plan, _measure_segment and _summarize do in steps; just
                // the summary line is kept from the result.
                line = vz::media::measure_file(r, notes).summary_json;
            }
            notes.warn(path);
            return line;
        },
        py::arg("path"), py::arg("options"), "The summary line of a whole file.");
    m.def(
        "_expand_inputs",
        [](const std::vector<py::bytes> &paths, bool recursive) {
            // Paths arrive as bytes, not str, so a name that is not valid UTF-8 reaches the
            // library unchanged.
            std::vector<std::string> given(paths.begin(), paths.end());
            vz::media::Inputs inputs;
            try {
                inputs = vz::media::expand_inputs(given, {}, recursive);
            } catch (const vz::media::UsageFailure &e) {
                // A folder that cannot be listed: a failure of the file system.
                PyErr_SetString(PyExc_OSError, e.what());
                // Picks up the exception set on the line before, so the two must stay in this
                // order.
                throw py::error_already_set();
            }
            // Names as os.fsdecode makes them: any bytes come back.
            py::list files;
            // The decoder returns a new reference, which reinterpret_steal takes over; borrowing
            // it instead would leak one string per file.
            for (const std::string &f : inputs.files)
                files.append(py::reinterpret_steal<py::str>(
                    PyUnicode_DecodeFSDefaultAndSize(f.data(), static_cast<Py_ssize_t>(f.size()))));
            return py::make_tuple(files, inputs.notes);
        },
        py::arg("paths"), py::arg("recursive"),
        "(files, notes): the paths (bytes) with folders expanded into their video files, as "
        "the program takes them (media/inputs.h), and what was skipped.");
}

} // namespace vzpy
