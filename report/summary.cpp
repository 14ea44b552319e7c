/*
 * Reads a summary of one JSON object per line into FileSummary records, and refuses a malformed
 * line with a message that says where it went wrong. read_summary splits the stream, and
 * parse_summary_line checks each line through Fields, handing nested objects to parse_plane,
 * parse_profile and, below a plane, parse_series. These report trouble as std::invalid_argument
 * with the path of the field; read_summary adds the name and line number and throws SummaryError.
 * One bad line ends the whole read, so a caller never gets a partial list.
 */
#include "summary.h"

#include <nlohmann/json.hpp>

namespace vz::report {

namespace {

/* ordered: planes and settings keep the order the line gives them. */
using json = nlohmann::ordered_json;

/* The fields of one object, with the path to it for messages. */
class Fields {
public:
    // Checked once here, so the lookups by key below can count on an object.
    Fields(const json &value, std::string path) : value_(value), path_(std::move(path)) {
        if (!value_.is_object()) fail(path_, "expected an object");
    }

    // Throws for a missing key, so optional fields must be tested with has first. The reference
    // points into the parsed document.
    const json &at(const std::string &key) const {
        const auto it = value_.find(key);
        if (it == value_.end()) fail(name(key), "missing");
        return *it;
    }
    bool has(const std::string &key) const { return value_.contains(key); }
    // The outermost object has an empty path, which gives "status" and not ".status".
    std::string name(const std::string &key) const {
        return path_.empty() ? key : path_ + "." + key;
    }

    std::string text(const std::string &key) const {
        const json &v = at(key);
        if (!v.is_string()) fail(name(key), "expected a string");
        return v.get<std::string>();
    }
    // A missing key and a null both mean none, but a value of the wrong type still throws.
    std::optional<std::string> text_or_null(const std::string &key) const {
        if (!has(key) || at(key).is_null()) return std::nullopt;
        return text(key);
    }
    double number(const std::string &key) const { return number_of(at(key), name(key)); }
    std::optional<double> number_or_null(const std::string &key) const {
        if (!has(key) || at(key).is_null()) return std::nullopt;
        return number(key);
    }
    int64_t count(const std::string &key) const { return count_of(at(key), name(key)); }
    // The result refers to the document, not to this Fields, so it may outlive it.
    Fields object(const std::string &key) const { return Fields(at(key), name(key)); }
    const json &array(const std::string &key) const {
        const json &v = at(key);
        if (!v.is_array()) fail(name(key), "expected an array");
        return v;
    }
    const json &value() const { return value_; }

    // Static, with the name passed in, so that array elements, which have no key, can be checked
    // too.
    static double number_of(const json &v, const std::string &name) {
        if (!v.is_number()) fail(name, "expected a number");
        return v.get<double>();
    }
    static int64_t count_of(const json &v, const std::string &name) {
        // 3.0 is refused like -1, since the parser stores a number with a decimal point as
        // floating point.
        if (!v.is_number_integer() || v.get<int64_t>() < 0)
            fail(name, "expected a count (a whole number, 0 or more)");
        return v.get<int64_t>();
    }
    // Being noreturn lets callers carry on after a failed check without a return of their own.
    [[noreturn]] static void fail(const std::string &name, const std::string &why) {
        throw std::invalid_argument(name.empty() ? why : name + ": " + why);
    }

private:
    // Only a reference: the JSON value must live as long as the Fields that reads it.
    const json &value_;
    std::string path_;
};

// The three arrays run in parallel: index i in each describes the same point.
std::vector<SeriesPoint> parse_series(const Fields &series) {
    const json &frame = series.array("frame");
    const json &sigma = series.array("sigma");
    const json &settled = series.array("settled");
    // Must come before the loop, which uses the length of frame to index all three.
    if (sigma.size() != frame.size() || settled.size() != frame.size())
        Fields::fail(series.name("frame"), "frame, sigma and settled differ in length");
    std::vector<SeriesPoint> points(frame.size());
    for (size_t i = 0; i < frame.size(); i++) {
        const std::string at = "[" + std::to_string(i) + "]";
        points[i].frame = Fields::count_of(frame[i], series.name("frame") + at);
        // A null leaves the point without a sigma, which the chart over time shows as a gap.
        if (!sigma[i].is_null())
            points[i].sigma = Fields::number_of(sigma[i], series.name("sigma") + at);
        if (!settled[i].is_boolean())
            Fields::fail(series.name("settled") + at, "expected true or false");
        points[i].settled = settled[i].get<bool>();
    }
    return points;
}

// The four statistics may be missing or null, but the five counts are required. Without a series
// the plane keeps an empty one and adds nothing to the chart over time.
PlaneSummary parse_plane(const std::string &name, const Fields &f) {
    PlaneSummary p;
    p.name = name;
    p.sigma_end = f.number_or_null("sigma_end");
    p.median = f.number_or_null("median");
    p.p5 = f.number_or_null("p5");
    p.p95 = f.number_or_null("p95");
    p.frames = f.count("frames");
    p.measured_frames = f.count("measured_frames");
    p.settled_frames = f.count("settled_frames");
    p.aligned_frames = f.count("aligned_frames");
    p.failed_frames = f.count("failed_frames");
    if (f.has("series")) p.series = parse_series(f.object("series"));
    return p;
}

PlaneProfile parse_profile(const std::string &name, const Fields &f) {
    PlaneProfile p;
    p.name = name;
    const json &bands = f.array("bands");
    for (size_t i = 0; i < bands.size(); i++) {
        // The index goes into the path, so a fault reads like "profile.y.bands[2].lo: missing".
        const Fields b(bands[i], f.name("bands") + "[" + std::to_string(i) + "]");
        p.bands.push_back(
            {b.number("lo"), b.number("hi"), b.number_or_null("sigma"), b.count("samples")});
    }
    // has comes first because at would throw on a missing key.
    if (f.has("fit") && !f.at("fit").is_null()) {
        const Fields fit = f.object("fit");
        p.fit = ProfileFit{fit.number("a"), fit.number("b"), fit.number("residual")};
    }
    if (f.has("correlation") && !f.at("correlation").is_null()) {
        const json &lags = f.array("correlation");
        for (size_t i = 0; i < lags.size(); i++) {
            const Fields l(lags[i], f.name("correlation") + "[" + std::to_string(i) + "]");
            // A lag whose rho is null is kept, and the page shows it with a dash.
            p.correlation.push_back({static_cast<int>(l.number("dx")),
                                     static_cast<int>(l.number("dy")), l.number_or_null("rho")});
        }
    }
    p.grain_size = f.number_or_null("grain_size");
    p.sigma = f.number_or_null("sigma");
    p.sigma_pixel = f.number_or_null("sigma_pixel");
    return p;
}

} // namespace

FileSummary parse_summary_line(const std::string &line) {
    // With exceptions off, bad JSON comes back as a discarded value. It is then reported as
    // std::invalid_argument, the one type read_summary catches.
    const json value = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) throw std::invalid_argument("not valid JSON");
    const Fields f(value, "");
    FileSummary s;
    s.file = f.text("file");
    s.status = f.text("status");
    if (s.status != "ok" && s.status != "failed" && s.status != "completed-with-errors")
        Fields::fail("status", "'" + s.status + "' is none of ok, failed, completed-with-errors");
    s.error = f.text_or_null("error");
    // An empty version stands for none, and make_page leaves it out of its tally.
    s.version = f.text_or_null("version").value_or("");
    s.duration = f.number_or_null("duration");
    s.frames_decoded = f.count("frames_decoded");
    s.frames_measured = f.count("frames_measured");
    s.frames_damaged = f.count("frames_damaged");
    // The key must be present, but may be null; the page then shows the sampling as "full".
    if (!f.at("sampled").is_null()) {
        const Fields sampled = f.object("sampled");
        s.sampled = Sampling{sampled.count("segments"), sampled.count("frames")};
    }
    if (f.has("settings") && !f.at("settings").is_null()) {
        const Fields settings = f.object("settings");
        // dump keeps the JSON form, so a string value keeps its quotes and a number such as 5
        // stays 5.
        for (const auto &[key, v] : settings.value().items())
            s.settings.emplace_back(key, v.dump());
    }
    // Required like sampled; null leaves the list empty, and the table shows dashes for that file.
    if (!f.at("planes").is_null()) {
        const Fields planes = f.object("planes");
        // The order of the keys matters: make_table takes the settled and aligned counts from the
        // first plane.
        for (const auto &[key, v] : planes.value().items())
            s.planes.push_back(parse_plane(key, Fields(v, planes.name(key))));
    }
    if (f.has("profile") && !f.at("profile").is_null()) {
        const Fields profile = f.object("profile");
        for (const auto &[key, v] : profile.value().items())
            s.profile.push_back(parse_profile(key, Fields(v, profile.name(key))));
    }
    return s;
}

std::vector<FileSummary> read_summary(std::istream &in, const std::string &name) {
    std::vector<FileSummary> files;
    std::string line;
    // Blank lines are counted as well, so the number in a message matches the line in the file.
    for (int64_t number = 1; std::getline(in, line); number++) {
        // The \r covers blank lines that end in CRLF, as getline removes only the \n.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        try {
            files.push_back(parse_summary_line(line));
        } catch (const std::invalid_argument &e) {
            // Gives messages such as "name:3: planes.y.frames: missing".
            throw SummaryError(name + ":" + std::to_string(number) + ": " + e.what());
        }
    }
    // getline stops alike at the end and on a read error; bad tells them apart. It is tested
    // before the empty check, so that a failed read is not reported as an empty summary.
    if (in.bad()) throw SummaryError(name + ": cannot read");
    if (files.empty()) throw SummaryError(name + ": holds no summary line");
    return files;
}

} // namespace vz::report
