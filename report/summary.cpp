// SPDX-License-Identifier: BSD-2-Clause
#include "summary.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vz::report {

namespace {

/* ordered: planes and settings keep the order the line gives them. */
using json = nlohmann::ordered_json;

/* What a measurement can hold, and so all a summary line may say: sigma in
 * 8-bit levels, brightness over the profile's 0..256, counts that a double
 * (the page's sort keys, the charts' axes) holds exactly, segments and
 * their frames as the layer counts them (int32), the profile's lags up to 3
 * pixels and bands up to VZS_PROFILE_MAX_BANDS. */
constexpr double kSigmaMax = 255;
constexpr double kBrightnessMax = 256;
// 255 squared, 65025: the largest variance a sigma within kSigmaMax can give. It bounds the slope
// of a profile's fit and, times 256, its constant.
constexpr double kVarianceMax = kSigmaMax * kSigmaMax;
constexpr int64_t kCountMax = int64_t{1} << 53;
constexpr int64_t kSegmentsMax = INT32_MAX;
constexpr int64_t kLagMax = 3;
constexpr size_t kBandsMax = 64;

/* A number as short as it reads back the same, in powers of ten only when
 * it is very large or small: "3e307", "0.25", "300". */
std::string number_text(double v) {
    char text[40];
    int digits = 1;
    // Tries 1 to 16 digits and stops at the first text that reads back equal. If none does, digits
    // ends at 17, which is enough for every finite double. 0.25 fails with one digit and stops at
    // two.
    for (; digits < 17; digits++) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    // Zero is set apart because log10(0) is minus infinity, which cannot be cast to int.
    const int exponent = v != 0 ? static_cast<int>(std::floor(std::log10(std::fabs(v)))) : 0;
    constexpr int kPlainBelow = 15;
    // %g turns to powers of ten once the exponent reaches the precision, so 300, which reads back
    // from one digit, would print as "3e+02". Raising digits to exponent + 1 = 3 prints "300".
    // From 1e15 up the short form is kept.
    if (exponent >= 0 && exponent < kPlainBelow) digits = std::max(digits, exponent + 1);
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    std::string out = text;
    const size_t e = out.find('e');
    // Tidies the exponent that printf pads: "3e+307" becomes "3e307" and "1e-05" becomes "1e-5".
    // The minus is stepped over, and the last digit is kept even if it is a zero.
    if (e != std::string::npos) {
        size_t at = e + 1;
        if (out[at] == '+') out.erase(at, 1);
        if (out[at] == '-') at++;
        while (at + 1 < out.size() && out[at] == '0') out.erase(at, 1);
    }
    return out;
}

std::string range_text(double lo, double hi) {
    return number_text(lo) + ".." + number_text(hi);
}

/* The fields of one object, with the path to it for messages. */
class Fields {
public:
    // Keeps a reference to the value, not a copy, so the parsed JSON must outlive this object and
    // each one made from it by object(). An empty path marks the top level.
    Fields(const json &value, std::string path) : value_(value), path_(std::move(path)) {
        if (!value_.is_object()) fail(path_, "expected an object");
    }

    // A missing key throws, but a key holding null is returned as it is. Callers that test
    // at(key).is_null() thus demand the key while allowing null.
    const json &at(const std::string &key) const {
        const auto it = value_.find(key);
        if (it == value_.end()) fail(name(key), "missing");
        return *it;
    }
    bool has(const std::string &key) const { return value_.contains(key); }
    // Treats an absent key and a null alike. The has() test comes first because at() would throw
    // on an absent key.
    bool has_value(const std::string &key) const { return has(key) && !at(key).is_null(); }
    // Joins the path with dots, so a message can name "planes.y.fine.median"; at the top level the
    // key stands bare, without a leading dot.
    std::string name(const std::string &key) const {
        return path_.empty() ? key : path_ + "." + key;
    }

    std::string text(const std::string &key) const {
        const json &v = at(key);
        if (!v.is_string()) fail(name(key), "expected a string");
        return v.get<std::string>();
    }
    // Only absence or null gives none; a value of another type still throws, as in text(). The
    // other _or_null readers work the same way.
    std::optional<std::string> text_or_null(const std::string &key) const {
        if (!has_value(key)) return std::nullopt;
        return text(key);
    }
    double number(const std::string &key, double lo, double hi) const {
        return number_of(at(key), name(key), lo, hi);
    }
    /* A number with no bound of its own but that it is finite. */
    double real(const std::string &key) const { return real_of(at(key), name(key)); }
    std::optional<double> real_or_null(const std::string &key) const {
        if (!has_value(key)) return std::nullopt;
        return real(key);
    }
    std::optional<double> number_or_null(const std::string &key, double lo, double hi) const {
        if (!has_value(key)) return std::nullopt;
        return number(key, lo, hi);
    }
    std::optional<double> sigma_or_null(const std::string &key) const {
        return number_or_null(key, 0, kSigmaMax);
    }
    int64_t count(const std::string &key, int64_t hi = kCountMax) const {
        return integer_of(at(key), name(key), 0, hi);
    }
    int64_t integer(const std::string &key, int64_t lo, int64_t hi) const {
        return integer_of(at(key), name(key), lo, hi);
    }
    // The child refers into the same JSON tree and carries the longer path, so errors deeper down
    // name their full place.
    Fields object(const std::string &key) const { return Fields(at(key), name(key)); }
    const json &array(const std::string &key) const {
        const json &v = at(key);
        if (!v.is_array()) fail(name(key), "expected an array");
        return v;
    }
    const json &value() const { return value_; }

    // Static, like the other two checks below it, so that array elements, which have a position
    // but no key, can be checked under a name the caller builds.
    static double real_of(const json &v, const std::string &name) {
        if (!v.is_number()) fail(name, "expected a number");
        const double d = v.get<double>();
        if (!std::isfinite(d)) fail(name, "expected a finite number");
        return d;
    }
    static double number_of(const json &v, const std::string &name, double lo, double hi) {
        const double d = real_of(v, name);
        // A caller passes the largest double as hi to mean no upper bound. The message then says
        // "-1 is below 0" instead of printing a range that ends in a huge number.
        if (d < lo && hi == std::numeric_limits<double>::max())
            fail(name, number_text(d) + " is below " + number_text(lo));
        if (d < lo || d > hi)
            fail(name, number_text(d) + " is out of range " + range_text(lo, hi));
        return d;
    }
    static int64_t integer_of(const json &v, const std::string &name, int64_t lo, int64_t hi) {
        const std::string range = std::to_string(lo) + ".." + std::to_string(hi);
        // Must come before the read as int64_t: an unsigned value above INT64_MAX would turn
        // negative there and be reported wrongly. The cast of hi relies on hi not being negative,
        // which holds for the limits used here.
        if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(hi))
            fail(name, v.dump() + " is out of range " + range);
        // Goes by how the number is written: 3 passes, while 3.0 is held as floating point and is
        // refused.
        if (!v.is_number_integer()) fail(name, "expected a whole number in " + range);
        const int64_t i = v.get<int64_t>();
        if (i < lo || i > hi) fail(name, v.dump() + " is out of range " + range);
        return i;
    }
    // The one way out for a bad value. read_summary catches this exception type and puts the
    // summary's name and the line number before the message.
    [[noreturn]] static void fail(const std::string &name, const std::string &why) {
        throw std::invalid_argument(name.empty() ? why : name + ": " + why);
    }

private:
    const json &value_;
    std::string path_;
};

/* A count that cannot exceed another: settled frames of a plane's frames. */
void at_most(const Fields &f, const std::string &key, int64_t value, const std::string &of,
             int64_t limit) {
    // Equal is allowed. With 12 settled of 10 measured frames the message reads
    // "planes.y.settled_frames: 12 is more than measured_frames (10)".
    if (value > limit)
        Fields::fail(f.name(key), std::to_string(value) + " is more than " + of + " (" +
                                      std::to_string(limit) + ")");
}

std::vector<SeriesPoint> parse_series(const Fields &series) {
    const json &frame = series.array("frame");
    const json &sigma = series.array("sigma");
    const json &settled = series.array("settled");
    // The loop indexes all three arrays by the length of frame, so this check has to come first: a
    // shorter sigma or settled would be read past its end.
    if (sigma.size() != frame.size() || settled.size() != frame.size())
        Fields::fail(series.name("frame"), "frame, sigma and settled differ in length");
    std::vector<SeriesPoint> points(frame.size());
    for (size_t i = 0; i < frame.size(); i++) {
        const std::string at = "[" + std::to_string(i) + "]";
        points[i].frame = Fields::integer_of(frame[i], series.name("frame") + at, 0, kCountMax);
        // A null sigma is accepted and leaves the point without a value set here; its frame and
        // settled flag are still read.
        if (!sigma[i].is_null())
            points[i].sigma = Fields::number_of(sigma[i], series.name("sigma") + at, 0, kSigmaMax);
        if (!settled[i].is_boolean())
            Fields::fail(series.name("settled") + at, "expected true or false");
        points[i].settled = settled[i].get<bool>();
    }
    return points;
}

/* The keyframe reading's median is given from this many pairs on
 * (VZS_KEYFRAME_MIN_PAIRS). */
constexpr int64_t kKeyframeMinPairs = 3;

/* A median with its p5 and p95, each a sigma or null; percentiles of one
 * set of values come in their order. */
Spread parse_spread(const Fields &f) {
    const Spread s{f.sigma_or_null("median"), f.sigma_or_null("p5"), f.sigma_or_null("p95")};
    // Compared only where both values are given, and equal ones pass, as when all frames have the
    // same sigma.
    if (s.p5 && s.median && *s.p5 > *s.median)
        Fields::fail(f.name("p5"),
                     number_text(*s.p5) + " is above the median (" + number_text(*s.median) + ")");
    if (s.median && s.p95 && *s.median > *s.p95)
        Fields::fail(f.name("p95"),
                     number_text(*s.p95) + " is below the median (" + number_text(*s.median) + ")");
    return s;
}

/* The three of a spread given together, or none of them. */
void all_or_none(const Fields &f, const Spread &s) {
    // Two comparisons against the median cover all three. Three nulls pass, so a caller that needs
    // a value must check the median itself.
    if (s.median.has_value() != s.p5.has_value() || s.median.has_value() != s.p95.has_value())
        Fields::fail(f.name("median"), "median, p5 and p95 are not all given or all null");
}

Keyframes parse_keyframes(const Fields &f, int64_t measured_frames) {
    Keyframes k;
    k.pairs = f.count("pairs");
    /* A pair is read on a measured record, one at most. */
    at_most(f, "pairs", k.pairs, "measured_frames", measured_frames);
    k.sigma = parse_spread(f);
    // The pair count and the median must agree in both directions: 2 pairs require a null median,
    // 3 require a number. all_or_none below then makes p5 and p95 follow the median.
    if (k.pairs < kKeyframeMinPairs && k.sigma.median)
        Fields::fail(f.name("median"), "given from " + std::to_string(kKeyframeMinPairs) +
                                           " pairs on, here " + std::to_string(k.pairs));
    if (k.pairs >= kKeyframeMinPairs && !k.sigma.median)
        Fields::fail(f.name("median"), "null with " + std::to_string(k.pairs) + " pairs");
    all_or_none(f, k.sigma);
    return k;
}

PlaneSummary parse_plane(const std::string &name, const Fields &f) {
    PlaneSummary p;
    p.name = name;
    p.sigma_end = f.sigma_or_null("sigma_end");
    // The plane's own spread is checked for order only; unlike the fine and keyframe readings it
    // may have some of its values null.
    const Spread temporal = parse_spread(f);
    p.median = temporal.median;
    p.p5 = temporal.p5;
    p.p95 = temporal.p95;
    p.frames = f.count("frames");
    p.measured_frames = f.count("measured_frames");
    p.settled_frames = f.count("settled_frames");
    p.aligned_frames = f.count("aligned_frames");
    p.failed_frames = f.count("failed_frames");
    /* Settled and aligned frames are measured ones; measured and failed
     * are frames of the plane. */
    at_most(f, "measured_frames", p.measured_frames, "frames", p.frames);
    // Relies on the check before it: with measured_frames no larger than frames, the difference
    // cannot be negative. Of 100 frames with 90 measured, at most 10 may have failed.
    at_most(f, "failed_frames", p.failed_frames, "frames less measured_frames",
            p.frames - p.measured_frames);
    at_most(f, "settled_frames", p.settled_frames, "measured_frames", p.measured_frames);
    at_most(f, "aligned_frames", p.aligned_frames, "measured_frames", p.measured_frames);
    if (f.has_value("fine")) {
        const Fields fine = f.object("fine");
        p.fine = parse_spread(fine);
        all_or_none(fine, *p.fine);
        // all_or_none accepts three nulls, so this is what demands a value. A line with no fine
        // reading leaves the object out or gives null for it.
        if (!p.fine->median) Fields::fail(fine.name("median"), "null in a fine reading");
    }
    // Needs measured_frames read already, as it is the limit for the number of pairs.
    if (f.has_value("keyframes"))
        p.keyframes = parse_keyframes(f.object("keyframes"), p.measured_frames);
    // Tests has(), not has_value(): a series may be left out, but one given as null fails as not
    // an object.
    if (f.has("series")) p.series = parse_series(f.object("series"));
    return p;
}

PlaneProfile parse_profile(const std::string &name, const Fields &f) {
    PlaneProfile p;
    p.name = name;
    const json &bands = f.array("bands");
    if (bands.size() > kBandsMax)
        Fields::fail(f.name("bands"), std::to_string(bands.size()) + " bands, more than " +
                                          std::to_string(kBandsMax));
    for (size_t i = 0; i < bands.size(); i++) {
        const Fields b(bands[i], f.name("bands") + "[" + std::to_string(i) + "]");
        const double lo = b.number("lo", 0, kBrightnessMax);
        // The band's own lo is the lower bound, so a band from 16 to 8 fails with "8 is out of
        // range 16..256". A band of no width passes.
        const double hi = b.number("hi", lo, kBrightnessMax);
        p.bands.push_back({lo, hi, b.sigma_or_null("sigma"), b.count("samples")});
    }
    /* The fit of the variance (levels squared) through bands of at most
     * 255 squared: no steeper than that much within one level, nor further
     * from 0 at black than that slope gives over the range. */
    if (f.has_value("fit")) {
        // With the limits above, a lies within 65025 either way and b within 65025 * 256 =
        // 16646400. The residual has no upper bound but must not be negative.
        const Fields fit = f.object("fit");
        p.fit = ProfileFit{fit.number("a", -kVarianceMax, kVarianceMax),
                           fit.number("b", -kVarianceMax * kBrightnessMax,
                                      kVarianceMax * kBrightnessMax),
                           fit.number("residual", 0, std::numeric_limits<double>::max())};
    }
    if (f.has_value("correlation")) {
        const json &lags = f.array("correlation");
        for (size_t i = 0; i < lags.size(); i++) {
            const Fields l(lags[i], f.name("correlation") + "[" + std::to_string(i) + "]");
            // The range check to -3..3 comes before the cast, so narrowing to int loses nothing. A
            // null rho keeps its lag in the list.
            p.correlation.push_back({static_cast<int>(l.integer("dx", -kLagMax, kLagMax)),
                                     static_cast<int>(l.integer("dy", -kLagMax, kLagMax)),
                                     l.real_or_null("rho")});
        }
    }
    p.grain_size = f.number_or_null("grain_size", 0, std::numeric_limits<double>::max());
    p.sigma = f.sigma_or_null("sigma");
    p.sigma_pixel = f.sigma_or_null("sigma_pixel");
    p.sigma_pixel_source = f.text_or_null("sigma_pixel_source");
    if (p.sigma_pixel_source && *p.sigma_pixel_source != "fine" &&
        *p.sigma_pixel_source != "estimator" && *p.sigma_pixel_source != "bands")
        Fields::fail(f.name("sigma_pixel_source"),
                     "'" + *p.sigma_pixel_source + "' is none of fine, estimator, bands");
    // Holds one way only: a sigma_pixel may come without its source, but a source must have a
    // value to describe.
    if (p.sigma_pixel_source && !p.sigma_pixel)
        Fields::fail(f.name("sigma_pixel_source"), "a source without a sigma_pixel");
    // The only word accepted is "keyframes", which sets the flag; absent or null leaves the flag
    // at its default.
    if (const std::optional<std::string> source = f.text_or_null("source")) {
        if (*source != "keyframes")
            Fields::fail(f.name("source"), "'" + *source + "' is not keyframes");
        p.keyframes = true;
    }
    return p;
}

} // namespace

// Checks and converts one line, throwing std::invalid_argument at the first fault found. Most keys
// that are not read here are ignored, but an unknown plane name is an error.
FileSummary parse_summary_line(const std::string &line) {
    const json value = json::parse(line, nullptr, /*allow_exceptions=*/false);
    // With exceptions turned off the parser reports bad syntax as a discarded value, which is
    // turned here into the same exception type as the other faults.
    if (value.is_discarded()) throw std::invalid_argument("not valid JSON");
    const Fields f(value, "");
    FileSummary s;
    s.file = f.text("file");
    s.status = f.text("status");
    if (s.status != "ok" && s.status != "failed" && s.status != "completed-with-errors")
        Fields::fail("status", "'" + s.status + "' is none of ok, failed, completed-with-errors");
    s.error = f.text_or_null("error");
    s.version = f.text_or_null("version").value_or("");
    s.duration = f.number_or_null("duration", 0, std::numeric_limits<double>::max());
    s.frames_decoded = f.count("frames_decoded");
    s.frames_measured = f.count("frames_measured");
    s.frames_damaged = f.count("frames_damaged");
    // The key must be present, though it may be null; the same goes for planes below. Settings,
    // coding and profile may be left out altogether.
    if (!f.at("sampled").is_null()) {
        const Fields sampled = f.object("sampled");
        s.sampled =
            Sampling{sampled.count("segments", kSegmentsMax), sampled.count("frames", kSegmentsMax)};
    }
    if (f.has_value("settings")) {
        const Fields settings = f.object("settings");
        // Values are kept as JSON text, so a string stays in its quotes and a number or nested
        // object needs no handling of its own.
        for (const auto &[key, v] : settings.value().items())
            s.settings.emplace_back(key, v.dump());
    }
    if (f.has_value("coding")) {
        const std::string coding = f.text("coding");
        if (coding != "lossless" && coding != "intra" && coding != "inter")
            Fields::fail("coding", "'" + coding + "' is none of lossless, intra, inter");
        s.coding = coding;
    }
    if (!f.at("planes").is_null()) {
        const Fields planes = f.object("planes");
        // Planes are stored in the order the line gives them; nothing here sorts them into y, u,
        // v.
        for (const auto &[key, v] : planes.value().items()) {
            if (key != "y" && key != "u" && key != "v")
                Fields::fail(planes.name(key), "is none of the planes y, u, v");
            s.planes.push_back(parse_plane(key, Fields(v, planes.name(key))));
        }
    }
    if (f.has_value("profile")) {
        const Fields profile = f.object("profile");
        for (const auto &[key, v] : profile.value().items()) {
            if (key != "y" && key != "u" && key != "v")
                Fields::fail(profile.name(key), "is none of the planes y, u, v");
            s.profile.push_back(parse_profile(key, Fields(v, profile.name(key))));
        }
    }
    return s;
}

// One bad line fails the whole summary, so a caller gets either all files in line order, at least
// one of them, or a SummaryError.
std::vector<FileSummary> read_summary(std::istream &in, const std::string &name) {
    std::vector<FileSummary> files;
    std::string line;
    for (int64_t number = 1; std::getline(in, line); number++) {
        // Skips blank lines, including a lone carriage return from CRLF endings. They still count,
        // so the number in a message matches the line in the file.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        try {
            files.push_back(parse_summary_line(line));
        } catch (const std::invalid_argument &e) {
            throw SummaryError(name + ":" + std::to_string(number) + ": " + e.what());
        }
    }
    // getline stops at the end of input and on a read error alike; bad() tells them apart. Tested
    // before the empty check, so that a failed read is not reported as a summary without lines.
    if (in.bad()) throw SummaryError(name + ": cannot read");
    if (files.empty()) throw SummaryError(name + ": holds no summary line");
    return files;
}

} // namespace vz::report
