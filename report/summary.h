/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * The summary lines of a measured folder, as the report reads them: one
 * FileSummary per line of `estimate --summary` (stream/README.md, "Per-file
 * summary", lists the fields). Fields a later version adds are ignored,
 * and lines from before the fine and keyframe readings and the coding are
 * read without them;
 * fields the report needs are checked, values against what a measurement
 * can hold (sigma in 0..255 levels, counts 0..2^53, brightness in 0..256,
 * lags up to 3 pixels, keyframe pairs no more than the measured frames,
 * the coding one of its words, ...), so a damaged or made-up file is refused with
 * its line and the field at fault rather than drawn wrong.
 */
#ifndef VZ_REPORT_SUMMARY_H
#define VZ_REPORT_SUMMARY_H

#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vz::report {

/* A summary line that cannot be read: "FILE:LINE: what is wrong". */
class SummaryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SeriesPoint {
    int64_t frame = 0;
    std::optional<double> sigma; /* none: the record had no estimate */
    bool settled = false;
};

/* A reading's median with its 5th and 95th percentile. */
struct Spread {
    std::optional<double> median, p5, p95;
};

/* The keyframe reading of an inter-coded file: the pairs read, and their
 * spread from VZS_KEYFRAME_MIN_PAIRS pairs on (none below). */
struct Keyframes {
    int64_t pairs = 0;
    Spread sigma;
};

struct PlaneSummary {
    std::string name; /* "y", "u" or "v" */
    std::optional<double> sigma_end, median, p5, p95;
    std::optional<Spread> fine;         /* none: no fine reading, or a line before it */
    std::optional<Keyframes> keyframes; /* none: a line from before the keyframe reading */
    int64_t frames = 0, measured_frames = 0, settled_frames = 0, aligned_frames = 0,
            failed_frames = 0;
    std::vector<SeriesPoint> series;
};

struct ProfileBand {
    double lo = 0, hi = 0;
    std::optional<double> sigma;
    int64_t samples = 0;
};

struct ProfileFit {
    double a = 0, b = 0, residual = 0; /* variance = a x brightness + b */
};

struct ProfileLag {
    int dx = 0, dy = 0;
    std::optional<double> rho;
};

struct PlaneProfile {
    std::string name;
    std::vector<ProfileBand> bands;
    std::optional<ProfileFit> fit;
    std::vector<ProfileLag> correlation;
    std::optional<double> grain_size, sigma, sigma_pixel;
    /* Which reading sigma_pixel is of: "fine", "estimator" or "bands";
     * none without sigma_pixel, or in a line from before the member. */
    std::optional<std::string> sigma_pixel_source;
    bool keyframes = false; /* of the keyframe pairs ("source": "keyframes") */
};

struct Sampling {
    int64_t segments = 0, frames = 0;
};

struct FileSummary {
    std::string file, status, version;
    std::optional<std::string> error;
    std::optional<double> duration;
    int64_t frames_decoded = 0, frames_measured = 0, frames_damaged = 0;
    std::optional<Sampling> sampled; /* none: the whole input */
    /* Each setting under its key, its value as JSON text; empty when the run
     * never got as far as its settings. */
    std::vector<std::pair<std::string, std::string>> settings;
    /* "lossless", "intra" or "inter"; none when the front-end said nothing
     * of the coding, or the line is from before it did. */
    std::optional<std::string> coding;
    std::vector<PlaneSummary> planes;  /* in the line's order */
    std::vector<PlaneProfile> profile; /* empty: no profile measured */

    bool failed() const { return status == "failed"; }
};

/* One line; throws std::invalid_argument naming the field at fault. */
FileSummary parse_summary_line(const std::string &line);

/* Every non-blank line of a JSON-lines summary; name is the file's name for
 * messages. Throws SummaryError "name:LINE: ..." on the first bad line, or
 * when there is no line at all. */
std::vector<FileSummary> read_summary(std::istream &in, const std::string &name);

} // namespace vz::report

#endif
