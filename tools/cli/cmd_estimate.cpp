// SPDX-License-Identifier: BSD-2-Clause
/*
 * `vuzudovu estimate`: each input is measured by the media library
 * (media/measure.h), the same function the Python module's scan calls, and
 * its records are printed as each frame is measured. With -j N several
 * files are measured at once, each in a process of its own; their output
 * comes out file by file in input order, as a run with -j 1 prints it.
 */
#include "charts.h"
#include "cmd_report.h"
#include "commands.h"
#include "errors.h"
#include "imgcore.h"
#include "output.h"
#include "progress.h"
#include "vzjson.hpp"
#include "vzimage.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

namespace vz::cli {
namespace {

/* Frames between two progress reports of a file. */
constexpr int64_t kProgressFrames = 16;

/* The bins of the largest histogram the settings allow. */
int32_t max_bins() {
    return int32_t{1} << static_cast<int>(vzs_param_info(VZS_HIST_BITS)->hi);
}

/* A write that failed: the run ends (status 1) whatever file was being
 * measured; not a failure of that file's input. */
class OutputLost : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/* Where a file's output goes: straight to the outputs, or (a worker
 * process) down a pipe to the process that prints it in order. */
class Emitter {
public:
    virtual ~Emitter() = default;
    virtual void records(const std::string &text) = 0; /* records, the summary table */
    virtual void note(const std::string &line) = 0;    /* a line for stderr */
    virtual void summary(const std::string &line) = 0; /* the summary's JSON line */
    virtual void profile(const std::string &line) = 0; /* a file's line of --profile */
    virtual void progress(int64_t frames, int64_t expected) = 0;
};

/* The outputs of the run, opened (and so checked) before any decoding. */
struct Outputs {
    std::unique_ptr<OutputFile> records_file, summary_file, profile_file;
    std::FILE *records_stream = nullptr, *summary_stream = nullptr, *profile_stream = nullptr;
    std::unique_ptr<TextOutput> records_text, summary_text, profile_text;
    TextOutput *records = nullptr, *summary = nullptr; /* null: not written */
    TextOutput *profiles = nullptr;        /* --profile of several inputs, a line each */
    std::vector<std::string> report_lines; /* the summary lines, for --report */
    bool report = false;
    std::string header; /* printed before the first record: nothing before an input opens */

    ~Outputs() {
        if (records_stream) std::fclose(records_stream);
        if (summary_stream) std::fclose(summary_stream);
        if (profile_stream) std::fclose(profile_stream);
    }

    /* A run that stopped: the files named stay as they were, and what was
     * written to them is kept beside them, each named on stderr. */
    void keep_partial(const EstimateOptions &options) {
        keep(records_file, records_stream, options.output);
        keep(summary_file, summary_stream, options.summary);
        keep(profile_file, profile_stream, options.profile.json);
    }

private:
    static void keep(std::unique_ptr<OutputFile> &file, std::FILE *&stream,
                     const std::string &name) {
        if (!file) return;
        if (stream) std::fclose(stream); /* what it could write, whatever failed */
        stream = nullptr;
        const std::string kept = file->keep_partial();
        file.reset();
        if (!kept.empty())
            std::fprintf(stderr,
                         "vuzudovu: %s: not replaced, as the run stopped; what it "
                         "wrote is in %s\n",
                         name.c_str(), kept.c_str());
    }
};

std::FILE *open_output(OutputFile &file, const std::string &name) {
    std::FILE *stream = std::fopen(file.path().c_str(), "w");
    if (!stream) throw RuntimeFailure(name + ": cannot write: " + std::strerror(errno));
    return stream;
}

/* Closes a file output and puts it in place. */
void finish_output(std::unique_ptr<OutputFile> &file, std::FILE *&stream, TextOutput &text,
                   const std::string &name) {
    text.flush();
    const int closed = std::fclose(stream);
    stream = nullptr;
    if (closed != 0) throw RuntimeFailure(name + ": cannot write: " + std::strerror(errno));
    file->commit();
}

/* An output made at the end (a chart): a file beside it must be possible
 * before any frame is decoded. */
void check_writable(const std::string &path) {
    if (!path.empty()) check_output_path(path);
}

/* What one file's measurement reports as it goes. */
class FileSink : public vz::media::MeasureSink {
public:
    FileSink(const EstimateOptions &options, const std::string &input, Emitter &emitter)
        : options_(options), input_(input), emitter_(emitter),
          prefix_(options.file_column ? vz::media::input_name(input) + ": " : "") {}

    void segment_start(int32_t, int32_t segments, int64_t expected) override {
        expected_ = expected * segments;
    }

    void record(const vzs_record_t &record, const Picture &picture, bool warmup) override {
        report_.add(record, warmup);
        frames_++;
        try {
            emitter_.records(record_text(options_.format, record,
                                         options_.file_column ? input_.c_str() : nullptr));
            if (frames_ % kProgressFrames == 0) emitter_.progress(frames_, expected_);
        } catch (const RuntimeFailure &e) {
            throw OutputLost(e.what());
        }
        /* The debug view is drawn over the last frame, which is kept for it. */
        if (!options_.debug_view.empty() && record.n_planes > 0)
            last_plane_ = picture.planes[static_cast<size_t>(record.planes[0].plane)];
        last_record_ = record;
    }

    void log(const std::string &message) override {
        emitter_.note("vuzudovu: " + prefix_ + message + "\n");
    }

    /* The histogram and the debug view show the estimator of the last
     * segment as it ended: kept here, drawn by draw_pictures() once the
     * file has been measured, so that a run that fails later leaves an
     * earlier picture as it was. */
    void segment_end(const vzs_stream_t *stream) override {
        if (last_record_.n_planes == 0) return;
        const noise_t *noise = vzs_stream_estimator(stream, 0);
        if (!options_.histogram.empty()) keep_histogram(noise);
        if (!options_.debug_view.empty()) {
            const ic_image_t *marks = vzs_debug_image(noise);
            if (!marks)
                throw RuntimeFailure(options_.debug_view +
                                     ": the debug watch shows no debug image of the estimator");
            /* Pixels shared until the estimator writes its own again. */
            marks_.reset(ic_image_copy(marks, IC_LOD_SOURCE, 0));
            if (!marks_) throw std::bad_alloc();
            marked_plane_ = last_plane_;
        }
    }

    /* The pictures of the last segment. */
    void draw_pictures() const {
        if (!options_.histogram.empty() && !bins_.empty())
            plot_histogram(options_.histogram, bins_, peak_, caption_);
        if (!options_.debug_view.empty() && marks_) {
            const int32_t rows = static_cast<int32_t>(options_.settings.value[VZS_BLOCK_SIZE]);
            write_debug_view(options_.debug_view, marked_plane_, marks_.get(),
                             vzs_block_width(rows), rows);
        }
    }

    const Report &report() const { return report_; }

private:
    void keep_histogram(const noise_t *noise) {
        std::vector<uint16_t> bins(static_cast<size_t>(max_bins()));
        const int32_t n = vzs_debug_histogram(noise, bins.data(), max_bins());
        if (n <= 0)
            throw RuntimeFailure(options_.histogram +
                                 ": the debug watch shows no histogram of the estimator");
        bins.resize(static_cast<size_t>(n));
        peak_ = vzs_debug_histogram_peak(&options_.settings, bins.data(), n);
        const vzs_plane_record_t &p = last_record_.planes[0];
        char caption[96];
        if (p.has_estimate)
            std::snprintf(caption, sizeof(caption), "plane %s, sigma %.4f", vzs_plane_name(p.plane),
                          p.sigma);
        else
            std::snprintf(caption, sizeof(caption), "plane %s, no estimate",
                          vzs_plane_name(p.plane));
        caption_ = caption;
        bins_ = std::move(bins);
    }

    const EstimateOptions &options_;
    const std::string &input_;
    Emitter &emitter_;
    const std::string prefix_; /* of log lines: the file, when files are named */
    Report report_;
    int64_t frames_ = 0, expected_ = 0;
    Plane last_plane_;
    vzs_record_t last_record_{};
    /* The last segment's pictures, as it ended. */
    std::vector<uint16_t> bins_;
    double peak_ = 0.0;
    std::string caption_;
    vz::ImagePtr marks_;
    Plane marked_plane_;
};

vz::media::MeasureRequest request_of(const EstimateOptions &o, const std::string &input) {
    vz::media::MeasureRequest r;
    r.input = input;
    r.raw = o.raw;
    r.planes = o.planes;
    r.settings = o.settings;
    r.tolerate_errors = o.tolerate_errors;
    r.max_frames = o.max_frames;
    r.start = o.start;
    r.duration = o.duration;
    r.sampling = o.sampling;
    r.version = VZ_VERSION;
    return r;
}

/* After a file's run: the outputs made from all its records. Several
 * inputs have --profile alone, a line each (profile_line). */
void after_file(const EstimateOptions &options, const FileSink &sink,
                const vz::media::FileResult &result, Emitter &emitter) {
    sink.draw_pictures();
    if (!options.plot.empty()) plot_sigma(options.plot, sink.report().series());
    if (options.file_column) return;
    /* Each line it says, as the program's own. */
    std::istringstream said(write_profile_outputs(options.profile, result));
    for (std::string line; std::getline(said, line);) emitter.note("vuzudovu: " + line + "\n");
}

/* A file's line of --profile with several inputs: {"file": the input as the
 * summary names it, "profile": its profile, null when none was measured
 * (a failed file; its summary line says why)}. */
std::string profile_line(const std::string &input, const vz::media::FileResult &result) {
    vz::json::Writer w;
    w.begin_object().key("file").value(input).key("profile").raw(result.profile_json);
    return w.end_object().text() + "\n";
}

/* Measures input i and reports it through emitter; the file's exit status. */
int run_file(const EstimateOptions &options, size_t i, Emitter &emitter) {
    const std::string &input = options.inputs[i];
    const vz::media::MeasureRequest request = request_of(options, input);
    FileSink sink(options, input, emitter);
    const vz::media::FileResult result = vz::media::measure_file(request, sink);
    const vz::media::SegmentResult &t = result.total;
    const bool failed = result.status == "failed";
    if (!failed) after_file(options, sink, result, emitter);
    if (options.file_column && !options.profile.json.empty())
        emitter.profile(profile_line(input, result));

    if (options.format == OutputFormat::summary) {
        RunInfo info;
        info.input = vz::media::input_name(input);
        info.description = t.description;
        info.frames = t.frames_decoded;
        info.count = static_cast<int32_t>(options.settings.value[VZS_COUNT]);
        info.estimator_seconds = t.estimator_seconds;
        info.decode_seconds = t.decode_seconds;
        info.has_true_sigma = options.true_sigma.has_value();
        info.true_sigma = options.true_sigma.value_or(0.0);
        info.align = options.settings.value[VZS_ALIGN] != 0.0;
        info.damaged = t.frames_damaged > 0 || t.packets_dropped > 0 || !t.first_damage.empty();
        info.first_damage = t.first_damage;
        info.damaged_frames = t.frames_damaged;
        info.dropped_packets = t.packets_dropped;
        info.planes = result.planes;
        info.coding = result.coding;
        emitter.records(summary_table(info));
    }
    emitter.summary(result.summary_json);
    if (failed) {
        emitter.note("vuzudovu: error: " + result.error + "\n");
        return kExitRuntime;
    }
    if (result.status == "ok") return kExitOk;
    const std::string lead =
        "vuzudovu: " + (options.file_column ? vz::media::input_name(input) + ": " : std::string());
    char line[512];
    if (t.frames_damaged > 0 || t.packets_dropped > 0 || !t.first_damage.empty()) {
        std::snprintf(line, sizeof line,
                      "completed with errors: damaged input (first: %s); %lld of "
                      "%lld frames decoded from damaged data, %lld damaged packets dropped\n",
                      t.first_damage.c_str(), static_cast<long long>(t.frames_damaged),
                      static_cast<long long>(t.frames_decoded),
                      static_cast<long long>(t.packets_dropped));
        emitter.note(lead + line);
    }
    if (t.failed_planes > 0 || t.too_small_planes > 0) {
        std::snprintf(line, sizeof line,
                      "completed with errors: %lld plane records not measured "
                      "(%lld failed, %lld too small)\n",
                      static_cast<long long>(t.failed_planes + t.too_small_planes),
                      static_cast<long long>(t.failed_planes),
                      static_cast<long long>(t.too_small_planes));
        emitter.note(lead + line);
    }
    return kExitIncomplete;
}

/* The statuses of several files as the run's: any failure is 1, else any
 * completion with errors 3. */
int combine(int a, int b) {
    if (a == kExitRuntime || b == kExitRuntime) return kExitRuntime;
    return a == kExitIncomplete || b == kExitIncomplete ? kExitIncomplete : kExitOk;
}

/* Writes a file's output as it comes: the in-process runs of -j 1. */
class DirectEmitter : public Emitter {
public:
    DirectEmitter(Outputs &outputs, Progress &progress, size_t file)
        : outputs_(outputs), progress_(progress), file_(file) {}
    void records(const std::string &text) override {
        if (!outputs_.records) return;
        if (!outputs_.header.empty()) {
            outputs_.records->write(outputs_.header);
            outputs_.header.clear();
        }
        outputs_.records->write(text);
        outputs_.records->flush();
    }
    void note(const std::string &line) override {
        progress_.finish();
        std::fputs(line.c_str(), stderr);
    }
    void summary(const std::string &line) override {
        if (outputs_.report) outputs_.report_lines.push_back(line);
        if (!outputs_.summary) return;
        outputs_.summary->write(line);
        outputs_.summary->flush();
    }
    void profile(const std::string &line) override {
        if (!outputs_.profiles) return;
        outputs_.profiles->write(line);
        outputs_.profiles->flush();
    }
    void progress(int64_t frames, int64_t expected) override {
        progress_.frames(file_, frames, expected);
    }

private:
    Outputs &outputs_;
    Progress &progress_;
    size_t file_;
};

/* Messages of a worker process to the printing one: a kind, the length of
 * the text, the text. */
enum class Kind : char {
    records = 'r',
    note = 'e',
    summary = 's',
    profile = 'f',
    progress = 'p',
    status = 'x'
};

struct Message {
    Kind kind;
    std::string text;
};

void write_all(int fd, const char *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(kExitRuntime); /* the printing process is gone */
        data += n;
        size -= static_cast<size_t>(n);
    }
}

class PipeEmitter : public Emitter {
public:
    explicit PipeEmitter(int fd) : fd_(fd) {}
    void send(Kind kind, const std::string &text) {
        const auto size = static_cast<uint32_t>(text.size());
        char head[1 + sizeof size];
        head[0] = static_cast<char>(kind);
        std::memcpy(head + 1, &size, sizeof size);
        write_all(fd_, head, sizeof head);
        write_all(fd_, text.data(), text.size());
    }
    void records(const std::string &text) override { send(Kind::records, text); }
    void note(const std::string &line) override { send(Kind::note, line); }
    void summary(const std::string &line) override { send(Kind::summary, line); }
    void profile(const std::string &line) override { send(Kind::profile, line); }
    void progress(int64_t frames, int64_t expected) override {
        send(Kind::progress, std::to_string(frames) + " " + std::to_string(expected));
    }

private:
    int fd_;
};

/* A worker process measuring one file. */
struct Worker {
    pid_t pid = -1;
    int fd = -1;
    std::string buffer; /* bytes read, not yet a whole message */
    std::vector<Message> held;
    bool done = false;
    int status = -1; /* -1 until the worker said */
};

/* Splits whole messages off w.buffer. */
void take_messages(Worker &w, Progress &progress, size_t file) {
    constexpr size_t kHead = 1 + sizeof(uint32_t);
    while (w.buffer.size() >= kHead) {
        uint32_t size = 0;
        std::memcpy(&size, w.buffer.data() + 1, sizeof size);
        if (w.buffer.size() < kHead + size) return;
        Message m{static_cast<Kind>(w.buffer[0]), w.buffer.substr(kHead, size)};
        w.buffer.erase(0, kHead + size);
        if (m.kind == Kind::progress) {
            long long frames = 0, expected = 0;
            std::sscanf(m.text.c_str(), "%lld %lld", &frames, &expected);
            progress.frames(file, frames, expected);
        } else if (m.kind == Kind::status) {
            w.status = std::atoi(m.text.c_str());
        } else {
            w.held.push_back(std::move(m));
        }
    }
}

pid_t start_worker(const EstimateOptions &options, size_t file, int *fd) {
    int ends[2];
    if (pipe(ends) != 0)
        throw RuntimeFailure(std::string("cannot make a pipe: ") + std::strerror(errno));
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        throw RuntimeFailure(std::string("cannot start a process: ") + std::strerror(errno));
    if (pid == 0) {
        ::close(ends[0]);
        /* The outputs belong to the printing process: a signal here must
         * not remove them. */
        forget_pending_outputs();
        PipeEmitter emitter(ends[1]);
        int status = kExitRuntime;
        try {
            status = run_file(options, file, emitter);
        } catch (const std::exception &e) {
            emitter.note(std::string("vuzudovu: error: ") + e.what() + "\n");
        }
        emitter.send(Kind::status, std::to_string(status));
        _exit(0);
    }
    ::close(ends[1]);
    *fd = ends[0];
    return pid;
}

/* Measures the files in worker processes, at most jobs at a time, and
 * prints each file's output whole, in input order. */
int run_parallel(const EstimateOptions &options, Outputs &outputs, Progress &progress,
                 bool *measured) {
    const size_t n = options.inputs.size();
    std::vector<Worker> workers(n);
    size_t next_start = 0, next_print = 0, running = 0;
    int status = kExitOk;
    DirectEmitter out(outputs, progress, 0);
    while (next_print < n) {
        while (running < static_cast<size_t>(options.jobs) && next_start < n) {
            workers[next_start].pid = start_worker(options, next_start, &workers[next_start].fd);
            next_start++;
            running++;
        }
        std::vector<pollfd> fds;
        std::vector<size_t> which;
        for (size_t i = next_print; i < next_start; i++)
            if (!workers[i].done) {
                fds.push_back(pollfd{workers[i].fd, POLLIN, 0});
                which.push_back(i);
            }
        if (!fds.empty() && poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            throw RuntimeFailure(std::string("cannot wait for the workers: ") +
                                 std::strerror(errno));
        for (size_t k = 0; k < fds.size(); k++) {
            if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Worker &w = workers[which[k]];
            char data[65536];
            const ssize_t got = ::read(w.fd, data, sizeof data);
            if (got < 0 && errno == EINTR) continue;
            if (got > 0) {
                w.buffer.append(data, static_cast<size_t>(got));
                take_messages(w, progress, which[k]);
                continue;
            }
            ::close(w.fd);
            int wait_status = 0;
            while (waitpid(w.pid, &wait_status, 0) < 0 && errno == EINTR) {}
            if (w.status < 0) {
                /* Killed, or crashed: the file failed, the others go on. */
                const std::string why =
                    WIFSIGNALED(wait_status)
                        ? std::string("ended by signal ") + strsignal(WTERMSIG(wait_status))
                        : "ended without a result";
                w.held.push_back({Kind::note, "vuzudovu: error: " +
                                                  vz::media::input_name(options.inputs[which[k]]) +
                                                  ": the measuring process " + why + "\n"});
                w.status = kExitRuntime;
            }
            w.done = true;
            running--;
            progress.file_done(which[k]);
        }
        /* Whatever the first file not yet printed has said goes out now. */
        while (next_print < n) {
            Worker &w = workers[next_print];
            for (const Message &m : w.held) {
                if (m.kind == Kind::records) out.records(m.text);
                if (m.kind == Kind::note) out.note(m.text);
                if (m.kind == Kind::summary) out.summary(m.text);
                if (m.kind == Kind::profile) out.profile(m.text);
            }
            w.held.clear();
            if (!w.done) break;
            status = combine(status, w.status);
            if (w.status != kExitRuntime) *measured = true;
            next_print++;
        }
    }
    return status;
}

/* Every output is opened, or tried beside, before anything is decoded: a
 * path that cannot be written fails now, not after hours. */
void open_outputs(const EstimateOptions &options, Outputs &outputs) {
    if (!options.output.empty()) {
        outputs.records_file = std::make_unique<OutputFile>(options.output);
        outputs.records_stream = open_output(*outputs.records_file, options.output);
        outputs.records_text = std::make_unique<TextOutput>(outputs.records_stream, options.output);
        outputs.records = outputs.records_text.get();
    } else if (!is_standard_output(options.summary)) {
        outputs.records = &standard_output();
    }
    if (is_standard_output(options.summary)) {
        outputs.summary = &standard_output();
    } else if (!options.summary.empty()) {
        outputs.summary_file = std::make_unique<OutputFile>(options.summary);
        outputs.summary_stream = open_output(*outputs.summary_file, options.summary);
        outputs.summary_text =
            std::make_unique<TextOutput>(outputs.summary_stream, options.summary);
        outputs.summary = outputs.summary_text.get();
    }
    if (options.file_column && is_standard_output(options.profile.json)) {
        outputs.profiles = &standard_output();
    } else if (options.file_column && !options.profile.json.empty()) {
        outputs.profile_file = std::make_unique<OutputFile>(options.profile.json);
        outputs.profile_stream = open_output(*outputs.profile_file, options.profile.json);
        outputs.profile_text =
            std::make_unique<TextOutput>(outputs.profile_stream, options.profile.json);
        outputs.profiles = outputs.profile_text.get();
    }
    check_writable(options.plot);
    check_writable(options.report);
    outputs.report = !options.report.empty();
    check_writable(options.histogram);
    check_writable(options.debug_view);
}

/* Measures every input; the run's status. *measured: some input was
 * measured (to its end, or with errors). */
int measure_all(const EstimateOptions &options, Outputs &outputs, Progress &progress,
                bool *measured) {
    if (options.jobs > 1 && options.inputs.size() > 1)
        return run_parallel(options, outputs, progress, measured);
    int status = kExitOk;
    for (size_t i = 0; i < options.inputs.size(); i++) {
        DirectEmitter emitter(outputs, progress, i);
        const int file_status = run_file(options, i, emitter);
        if (file_status != kExitRuntime) *measured = true;
        status = combine(status, file_status);
        progress.file_done(i);
    }
    return status;
}

} // namespace

/*
 * The rule of the outputs: records go to standard output as they come, and
 * a named file takes its place when the run got to its end, that is when it
 * measured something: it ended with status 0 or 3, or with status 1 after
 * some of several inputs failed (each has its error line and its summary
 * line "failed"). A run that stopped (its input, or every input, failed; a
 * write failed) leaves an earlier file as it was: what it wrote to -o and
 * --summary is kept beside it (OutputFile::keep_partial), and the pictures
 * and --report of the end are not made.
 */
int run_estimate(const EstimateOptions &options) {
    /* A film-grain table is measured on motion-aligned references: where
     * the picture moves, frames compared as they are read the motion as
     * grain, and as grain that keeps changing (a table of strong, wrongly
     * correlated grain, an entry every few frames). */
    if (!options.profile.grain_table.empty() && options.settings.value[VZS_ALIGN] == 0.0)
        throw UsageFailure("--grain-table needs --align: a film-grain table is measured on "
                           "motion-aligned references, since a moving picture compared "
                           "unaligned reads as grain (grain always aligns)");
    Outputs outputs;
    open_outputs(options, outputs);

    /* The estimators create their debug images on their first frame while
     * the watch is on. */
    if (!options.debug_view.empty()) ic_watch_debug = 1;

    if (options.format == OutputFormat::csv) outputs.header = csv_header(options.file_column);
    Progress progress(options.inputs.size());
    bool measured = false;
    int status = kExitOk;
    try {
        status = measure_all(options, outputs, progress, &measured);
    } catch (...) {
        progress.finish();
        outputs.keep_partial(options);
        throw;
    }
    progress.finish();
    if (!measured) {
        outputs.keep_partial(options);
        if (outputs.records == &standard_output() || outputs.summary == &standard_output())
            standard_output().flush();
        return status;
    }
    try {
        if (outputs.records_file)
            finish_output(outputs.records_file, outputs.records_stream, *outputs.records_text,
                          options.output);
        if (outputs.summary_file)
            finish_output(outputs.summary_file, outputs.summary_stream, *outputs.summary_text,
                          options.summary);
        if (outputs.profile_file)
            finish_output(outputs.profile_file, outputs.profile_stream, *outputs.profile_text,
                          options.profile.json);
    } catch (...) {
        outputs.keep_partial(options);
        throw;
    }
    if (outputs.report)
        write_report(outputs.report_lines,
                     options.inputs.size() == 1 ? options.inputs[0]
                                                : std::to_string(options.inputs.size()) + " inputs",
                     options.report);
    if (outputs.records == &standard_output() || outputs.summary == &standard_output())
        standard_output().flush();
    return status;
}

} // namespace vz::cli
