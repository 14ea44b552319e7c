#include "report.h"

#include <algorithm>

namespace vz::cli {
namespace {

constexpr double kMilli = 1000.0;

std::vector<double> sigmas_from_age(const PlaneSeries &series, int64_t age) {
    std::vector<double> values;
    for (const Sample &s : series.samples)
        if (s.age >= age) values.push_back(s.sigma);
    return values;
}

} // namespace

Report::Report(OutputFormat format, std::FILE *out) : format_(format), out_(out) {
    if (format_ == OutputFormat::csv) std::fputs("frame,pts,plane,level,sigma\n", out_);
}

size_t Report::plane(const std::string &name) {
    for (size_t i = 0; i < series_.size(); i++)
        if (series_[i].name == name) return i;
    series_.push_back(PlaneSeries{name, {}});
    return series_.size() - 1;
}

void Report::add(size_t plane, const Sample &s) {
    series_[plane].samples.push_back(s);
    const char *name = series_[plane].name.c_str();
    const long long frame = static_cast<long long>(s.frame);
    const long level = static_cast<long>(s.level);
    if (format_ == OutputFormat::csv) {
        if (s.has_pts)
            std::fprintf(out_, "%lld,%.6f,%s,%ld,%.4f\n", frame, s.pts, name, level, s.sigma);
        else
            std::fprintf(out_, "%lld,,%s,%ld,%.4f\n", frame, name, level, s.sigma);
    } else if (format_ == OutputFormat::json) {
        char pts[32] = "null";
        if (s.has_pts) std::snprintf(pts, sizeof(pts), "%.6f", s.pts);
        std::fprintf(out_,
                     "{\"frame\":%lld,\"pts\":%s,\"plane\":\"%s\",\"level\":%ld,"
                     "\"sigma\":%.4f}\n",
                     frame, pts, name, level, s.sigma);
    }
}

SigmaStats settled_stats(const PlaneSeries &series, int32_t count) {
    std::vector<double> values = sigmas_from_age(series, count);
    if (values.empty()) values = sigmas_from_age(series, 1);
    SigmaStats stats;
    stats.frames = values.size();
    if (values.empty()) return stats;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    stats.median = values.size() % 2 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
    stats.min = values.front();
    stats.max = values.back();
    return stats;
}

void Report::finish(const RunInfo &info) {
    if (format_ == OutputFormat::summary) {
        std::fprintf(out_, "input        %s (%s)\n", info.input.c_str(), info.description.c_str());
        std::fprintf(out_, "frames read  %lld\n", static_cast<long long>(info.frames));
        std::fprintf(out_,
                     "sigma in pixel levels, settled = after the first %ld frames "
                     "of each estimator:\n",
                     static_cast<long>(info.count));
        std::fprintf(out_, "  plane   at end   median      min      max  settled frames\n");
        for (const PlaneSeries &series : series_) {
            const SigmaStats stats = settled_stats(series, info.count);
            const double end = series.samples.empty() ? 0.0 : series.samples.back().sigma;
            if (stats.frames)
                std::fprintf(out_, "  %-5s %8.4f %8.4f %8.4f %8.4f  %zu\n", series.name.c_str(),
                             end, stats.median, stats.min, stats.max, stats.frames);
            else
                std::fprintf(out_, "  %-5s %8.4f        -        -        -  0\n",
                             series.name.c_str(), end);
        }
        if (info.has_true_sigma && !series_.empty() && !series_[0].samples.empty()) {
            const double end = series_[0].samples.back().sigma;
            std::fprintf(out_, "true sigma   %.4f (%s at end: %.4f, %+.1f%%)\n", info.true_sigma,
                         series_[0].name.c_str(), end,
                         info.true_sigma > 0.0 ? 100.0 * (end / info.true_sigma - 1.0) : 0.0);
        }
        if (info.align) {
            std::fprintf(out_, "aligned     ");
            for (size_t i = 0; i < series_.size(); i++)
                std::fprintf(out_, "%s %s %lld", i ? "," : "", series_[i].name.c_str(),
                             static_cast<long long>(
                                 i < info.aligned_frames.size() ? info.aligned_frames[i] : 0));
            std::fprintf(out_, " frames compared with the previous frame shifted by the "
                               "global motion\n");
        }
        const double frames = info.frames > 0 ? static_cast<double>(info.frames) : 1.0;
        std::fprintf(out_,
                     "time         estimator %.1f ms (%.3f ms/frame), "
                     "decoding %.1f ms (%.3f ms/frame)\n",
                     info.estimator_seconds * kMilli, info.estimator_seconds * kMilli / frames,
                     info.decode_seconds * kMilli, info.decode_seconds * kMilli / frames);
    }
    std::fflush(out_);
}

} // namespace vz::cli
