// SPDX-License-Identifier: BSD-2-Clause
/*
 * vuzudovu: measures the temporal noise of video files.
 *
 *   vuzudovu estimate INPUT [options]   noise per frame and plane
 *   vuzudovu synth -o FILE [options]    a test clip with noise of known sigma
 *   vuzudovu thresholds --level L ...   the log-threshold table
 *   vuzudovu grain INPUT -o FILE.tbl    the AV1 film-grain table of its noise
 *   vuzudovu report SUMMARY -o FILE.html  the HTML page of a measured folder
 *
 * Exit statuses: see kExitStatusText and errors.h.
 */
#include "charts.h"
#include "cmd_report.h"
#include "commands.h"
#include "errors.h"
#include "inputs.h"
#include "options.h"
#include "output.h"
#include "qmath.h"
#include "vzgrain.h"

extern "C" {
#include <libavutil/parseutils.h>
}

#include <CLI/CLI.hpp>
#include <cairo.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <sstream>
#include <unistd.h>

namespace {

using namespace vz::cli;

// Limit for each side of synth's --size, handed to parse_size; 16384 itself is allowed, as the
// option's help gives a closed range.
constexpr int kMaxSide = 16384;
constexpr double kMaxSigma = 100.0;
// Shared by --frames of estimate, grain and synth and by synth's --start. The largest start and
// count together make 200000000, which still fits a 32-bit int.
constexpr int64_t kMaxFrames = 100000000;
constexpr int kMaxFps = 1000;
constexpr size_t kMaxKernelTaps = 15;
/* Noise variance per level of brightness: 10 gives sigma 50 at white. */
constexpr double kMaxSignalGain = 10.0;
/* Kernel taps are relative weights; the kernel is rescaled. */
constexpr double kMaxKernelTap = 1000.0;
// In Q16 this is 127 x 65536 = 8323072, so finish_thresholds can put any accepted factor in an
// int32_t.
constexpr double kMaxFactor = 127.0;
// Exclusive: an offset must stay below 255, both as typed and after rounding to Q16 (see
// finish_thresholds).
constexpr double kOffsetLimit = 255.0;
// Divisor that turns a sigma in pixel levels into a fraction of full scale, and so also the
// largest --sigma of thresholds.
constexpr double kFullScale = QM_FULL_SCALE;

constexpr int kMaxJobs = 1024;
constexpr double kMaxSeconds = 1e9;
// parse_sampling passes this one limit to parse_size for the whole NxM, so it bounds the frames
// per segment as well as the segments.
constexpr int32_t kMaxSegments = 100000;

constexpr const char *kExitStatusText =
    "Exit status: 0 success; 1 a run stopped (unreadable or damaged input, a failed "
    "write): with several files, some file failed (its summary says why; the others were "
    "measured), what was measured until then is printed; 2 usage error, refused before any "
    "work; 3 completed with errors: every frame read was reported, but some were damaged "
    "or could not be measured (stderr says how many). Output files take their places when "
    "the run got to its end (status 0 or 3, or 1 after measuring some of several inputs); a "
    "run that stopped leaves an earlier file as it was and keeps what it wrote to -o or "
    "--summary beside it as FILE.partial. An output that is an input is refused. '-' names "
    "standard output for any output but a picture, and one output at most takes it.";


// The two FFmpeg versions come from the headers this program was built with, while
// cairo_version_string() asks the cairo library loaded at run time.
std::string version_text() {
    return std::string("vuzudovu ") + VZ_VERSION + " (libavformat " +
           AV_STRINGIFY(LIBAVFORMAT_VERSION) + ", libavcodec " + AV_STRINGIFY(LIBAVCODEC_VERSION) +
           ", cairo " + cairo_version_string() + ")";
}

/* Options of `estimate` as typed, converted once parsing has succeeded. */
struct EstimateArgs {
    // Holds the values that need no conversion. finish_estimate copies it and fills in the rest
    // from the fields below.
    EstimateOptions options;
    // Separate from options.settings, which finish_estimate overwrites with this one; a setting
    // written to options.settings before that is lost.
    vzs_settings_t settings{};
    // Indexed by setting id. Only the entries of on/off settings are read back: finish_estimate
    // turns them into 1.0 or 0.0 in settings.value.
    bool flags[VZS_PARAM_COUNT] = {}; /* the values of the on/off settings */
    std::vector<std::string> inputs;
    std::string files_from;
    bool recursive = false;
    std::vector<std::string> sample; /* given: [NxM] */
    // Stays null for grain, which registers no --sample, so test the pointer before calling
    // count() on it.
    CLI::Option *sample_option = nullptr;
    std::string raw, rate, plane = "y", format;
    // Negative means not given. The option's range starts at 0, so a typed 0 is a real value and
    // is kept.
    double true_sigma = -1.0;
};

/* The lines of --files-from, one name each; empty lines are left out. */
std::vector<std::string> list_lines(const std::string &list) {
    std::ifstream file;
    // Reads through a pointer, so that standard input and an opened file share the loop below.
    std::istream *in = &std::cin;
    if (list != "-") {
        file.open(list, std::ios::binary);
        if (!file)
            throw UsageFailure("--files-from: cannot read '" + vz::media::printable_name(list) +
                               "': " + std::strerror(errno));
        in = &file;
    }
    std::vector<std::string> names;
    // Counts empty lines too, so the number in the message is the one an editor shows.
    int64_t number = 0;
    for (std::string line; std::getline(*in, line);) {
        number++;
        // Lists with CRLF line ends work: getline leaves the carriage return on the name. A line
        // holding nothing else becomes empty here and is then skipped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        /* No file name holds a NUL byte: this is no list of names. */
        if (line.find('\0') != std::string::npos)
            throw UsageFailure("--files-from " + vz::media::input_name(list) + ": line " +
                               std::to_string(number) + " holds a NUL byte: not a list of names");
        if (!line.empty()) names.push_back(line);
    }
    // getline stops in the same way at the end of the list and at a read error; bad() tells them
    // apart. After an error the names read so far are dropped, so a cut list is not measured as if
    // it were whole.
    if (in->bad())
        throw UsageFailure("--files-from: cannot read '" + vz::media::printable_name(list) + "'");
    return names;
}

/* The inputs in order: names as given, folders as their video files, and
 * the lines of --files-from (media/inputs.h: the rules). */
vz::media::Inputs expand_inputs(const EstimateArgs &a) {
    // Standard input can be consumed once, so the uses of it are counted before anything reads
    // from it: as the list, and as an input.
    const auto stdin_inputs = std::count(a.inputs.begin(), a.inputs.end(), "-");
    if (a.files_from == "-" && stdin_inputs > 0)
        throw UsageFailure("--files-from -: standard input holds the list; it cannot be an "
                           "input too");
    if (stdin_inputs > 1) throw UsageFailure("estimate: standard input (-) can be read once");
    const std::vector<std::string> listed =
        a.files_from.empty() ? std::vector<std::string>{} : list_lines(a.files_from);
    vz::media::Inputs inputs = vz::media::expand_inputs(a.inputs, listed, a.recursive);
    // Notes go to standard error, to keep them out of records that may be going to standard
    // output.
    for (const std::string &note : inputs.notes)
        std::fprintf(stderr, "vuzudovu: %s\n", note.c_str());
    return inputs;
}

// Turns the NxM of --sample into segments and frames: "40x96" gives 40 segments of 96 frames.
// Called only when the option was given, since no value at all is an error here.
vz::media::Sampling parse_sampling(const std::vector<std::string> &given) {
    /* Alone, the option gives its default, 8x96; an empty value is refused
     * before parsing (refuse_empty_optional_values). */
    if (given.empty() || given[0].empty())
        throw UsageFailure("--sample: an empty value; give NxM, or --sample alone for " +
                           std::to_string(vz::media::kFilmSampling.segments) + "x" +
                           std::to_string(vz::media::kFilmSampling.frames));
    int n = 0, m = 0;
    parse_size(given[0], "--sample", kMaxSegments, &n, &m);
    return vz::media::Sampling{n, m};
}

// %g keeps six significant digits and drops trailing zeros, so 2.0 shows as "2" in the help. Its
// longest output is far shorter than the buffer.
std::string number_text(double v) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g", v);
    return text;
}

/* One option per setting of the stream layer's table, with the table's
 * help, unit, range and default: the layer, not the program, checks the
 * values. An on/off setting has a --no- form too. A command may hold
 * on/off settings on (on: VZS_PARAM_COUNT flags): those have no option. */
void add_settings(CLI::App &cmd, EstimateArgs &a, const bool *on = nullptr) {
    // Must come before the loop: the options bind straight to settings.value, and one that is not
    // typed leaves its value as this call set it.
    vzs_settings_init(&a.settings);
    auto *group =
        cmd.add_option_group("Settings", "Checked by the stream layer (stream/README.md)");
    for (int id = 0; id < VZS_PARAM_COUNT; id++) {
        const vzs_param_def_t &p = *vzs_param_info(static_cast<vzs_param_id_t>(id));
        const std::string name = std::string("--") + p.name;
        /* --profile names the file the profile goes to (add_profile_options). */
        if (id == VZS_PROFILE) continue;
        if (p.kind == VZS_BOOL) {
            // Set before the skip below, so that a setting the command holds on is true even
            // though no option can reach it. For the rest this is the table's default, which stays
            // when neither form of the flag is typed.
            a.flags[id] = p.def != 0.0 || (on && on[id]);
            if (on && on[id]) continue;
            // The "!" before --no- makes that form store false in the same bool, so one array
            // entry serves both spellings.
            group->add_flag(name + ",!--no-" + p.name, a.flags[id],
                            std::string(p.help) + (a.flags[id] ? "; on" : "; off") + " by default");
            continue;
        }
        // any_number() only asks for a number. The range shown in the help is enforced later, by
        // vzs_settings_check in finish_estimate.
        group
            ->add_option(name, a.settings.value[id],
                         std::string(p.help) + "; " + p.unit + ", in " + p.range)
            ->type_name(p.kind == VZS_INT ? "INT" : "REAL")
            ->check(any_number())
            ->default_str(number_text(p.def));
    }
}

// Declares the options and binds them to a, with checks of single values only. Rules that join two
// options, and defaults that depend on the run, are left to finish_estimate.
void add_estimate(CLI::App &app, EstimateArgs &a) {
    CLI::App *cmd = app.add_subcommand(
        "estimate", "Measure the temporal noise of a video, frame by frame and plane by plane");
    EstimateOptions &o = a.options;
    cmd->add_option("INPUT", a.inputs,
                    "Video files or streams FFmpeg can open, image sequences such as "
                    "frame_%03d.png, folders (their video files by name: .mp4, .mkv, .mov, "
                    ".mxf, .ts, .y4m, ...; each file once, link loops skipped), or - for "
                    "standard input; an existing file is read as that file");
    cmd->add_option("--files-from", a.files_from,
                    "Also measure the files listed in LIST, one path a line (- for standard "
                    "input); a line names a file, never a stream or URL")
        ->type_name("LIST");
    cmd->add_flag("--recursive,-r", a.recursive, "Folders: their subfolders' files too");
    // 0 lies outside the range that --jobs accepts, so finish_estimate can tell that nothing was
    // typed. The grain command does not pass here and keeps the struct's default of one job.
    o.jobs = 0; /* the machine's cores, once known */
    add_number(*cmd, "-j,--jobs", o.jobs,
               "Files measured at once, each in a process of its own (default: the "
               "machine's cores); the output is the same as with -j 1",
               whole_range(1, kMaxJobs));
    cmd->add_option("-o,--output", o.output, "Write the records (or the summary table) to FILE")
        ->type_name("FILE");
    cmd->add_option("--summary", o.summary,
                    "Write one summary line of JSON per file to FILE (- for standard output, "
                    "instead of the records); the fields: see stream/README.md")
        ->type_name("FILE");
    cmd->add_option("--report", o.report,
                    "Write the HTML page of the run's files at the end, as vuzudovu report "
                    "makes it of the summary lines")
        ->type_name("FILE.html");
    add_number(*cmd, "--start", o.start, "Measure from this time on (seconds)",
               real_range(0.0, kMaxSeconds))
        ->capture_default_str();
    // The lower end is left out of the range, so a typed 0 is refused and the field's initial 0.0
    // can stand for "to the end".
    add_number(*cmd, "--duration", o.duration,
               "Measure this long (seconds, more than 0); without it, to the end",
               real_range(0.0, kMaxSeconds, false, true));
    // The option itself is kept because its count tells a bare --sample from none at all. Given
    // alone, it yields the default string set here, which parse_sampling then reads like a typed
    // value.
    a.sample_option =
        cmd->add_option("--sample", a.sample,
                        "Measure N segments of M frames spread evenly over the file (or the "
                        "range of --start and --duration), each from a keyframe with fresh "
                        "estimators, reading on to the next keyframe (10 s at most) for a "
                        "keyframe pair; alone: 8x96, for films")
            ->expected(0, 1)
            ->default_str(std::to_string(vz::media::kFilmSampling.segments) + "x" +
                          std::to_string(vz::media::kFilmSampling.frames))
            ->type_name("[NxM]");
    cmd->add_option("--raw", a.raw,
                    "Read raw frames of WxH pixels in an FFmpeg pixel format (default gray)")
        ->type_name("WxH[:PIXFMT]");
    cmd->add_option("--rate", a.rate,
                    "Frame rate of --raw input, frames per second (25, 30000/1001): sets the "
                    "records' pts")
        ->type_name("FPS");
    cmd->add_option("--plane", a.plane,
                    "Plane to measure; all: one estimator per plane, chroma at its own size")
        ->check(non_empty())
        ->check(CLI::IsMember({"y", "u", "v", "all"}))
        ->capture_default_str();
    // Empty means not typed; finish_estimate then chooses by where standard output leads.
    cmd->add_option("--format", a.format,
                    "Output: csv (a line per frame and plane), json (an object per line) "
                    "or summary; default summary on a terminal, csv otherwise. The fields: "
                    "see stream/README.md")
        ->check(non_empty())
        ->check(CLI::IsMember({"csv", "json", "summary"}));
    add_number(*cmd, "--frames", o.max_frames, "Stop after this many frames (default: all)",
               whole_range(1, kMaxFrames));
    cmd->add_flag("--tolerate-errors", o.tolerate_errors,
                  "Go on past damaged or truncated data (frames FFmpeg conceals are measured "
                  "as concealed) instead of failing; stderr then says how much was damaged "
                  "and the run ends with status 3");
    add_settings(*cmd, a);
    cmd->add_option("--plot", o.plot, "Chart of sigma over time, one line per plane")
        ->type_name("FILE.png|FILE.svg");
    cmd->add_option("--histogram", o.histogram, "The final smoothed histogram with its peak marked")
        ->type_name("FILE.png|FILE.svg");
    cmd->add_option("--debug-view", o.debug_view,
                    "Switch the debug watch on and draw the block marks of the first "
                    "plane over the last frame")
        ->type_name("FILE.png");
    add_profile_options(*cmd, o.profile);
    add_number(*cmd, "--true-sigma", a.true_sigma,
               "Known noise sigma of the input, shown beside the estimate in the summary",
               real_range(0.0, kMaxSigma));
}

// Turns the parsed arguments into the options run_estimate takes, and throws UsageFailure on a bad
// combination. It serves grain too, which fills in the arguments itself. It works on a copy of
// a.options, so results must go into o, not a.
EstimateOptions finish_estimate(EstimateArgs &a) {
    EstimateOptions o = a.options;
    o.settings = a.settings;
    // Moves the on/off values from the bools the flags are bound to into the settings. It has to
    // follow the copy of a.settings, which would undo it, and precede the check.
    for (int id = 0; id < VZS_PARAM_COUNT; id++)
        if (vzs_param_info(static_cast<vzs_param_id_t>(id))->kind == VZS_BOOL)
            o.settings.value[id] = a.flags[id] ? 1.0 : 0.0;
    // Gets the settings before vzs_settings_check does, so the check judges them as this call
    // leaves them.
    finish_profile_options(o.profile, o.settings);
    char message[VZS_MESSAGE_MAX];
    if (!vzs_settings_check(&o.settings, message)) throw UsageFailure(message);
    if (!a.raw.empty()) o.raw = parse_raw_format(a.raw, "--raw");
    if (!a.rate.empty()) {
        // The rate is stored inside the raw format, so --raw has to be parsed first and o.raw must
        // hold a value by now.
        if (!o.raw) throw UsageFailure("--rate: only raw input (--raw) takes a frame rate");
        // Parsed only to validate: "30000/1001" gives 30000 over 1001 and passes, while a zero or
        // negative part is refused. What is passed on is the text as typed.
        AVRational rate{0, 1};
        if (av_parse_video_rate(&rate, a.rate.c_str()) < 0 || rate.num <= 0 || rate.den <= 0)
            throw UsageFailure("--rate: '" + a.rate + "' is not a frame rate (25, 30000/1001)");
        o.raw->rate = a.rate;
    }
    // Reads the --files-from list, which may wait on standard input, so the settings, --raw and
    // --rate are checked before it.
    const vz::media::Inputs inputs = expand_inputs(a);
    o.inputs = inputs.files;
    if (o.inputs.empty())
        throw UsageFailure(a.inputs.empty() && a.files_from.empty()
                               ? "estimate: give at least one INPUT (or --files-from)"
                               : "estimate: no video files in the folders and lists given");
    /* Only the one-file form prints records without the file. */
    o.file_column = !(a.inputs.size() == 1 && a.files_from.empty() && !inputs.found);
    // file_column stands for "possibly several inputs" here. A list that names a single file sets
    // it too, so a picture is refused there as well.
    if (o.file_column && (!o.plot.empty() || !o.histogram.empty() || !o.debug_view.empty()))
        throw UsageFailure("--plot, --histogram and --debug-view draw one input; give one file");
    /* Several inputs: --profile writes a line per file; a picture or a
     * film-grain table is of one video. */
    if (o.file_column && (!o.profile.plot.empty() || !o.profile.grain_table.empty()))
        throw UsageFailure("--profile-plot and --grain-table describe one input; give one file "
                           "(with several, --profile writes each file's profile, a line each)");
    // Without --sample, o.sampling keeps the value it was constructed with.
    if (a.sample_option && a.sample_option->count() > 0) o.sampling = parse_sampling(a.sample);
    /* A table's entries cover every scene of the video; samples leave most
     * of them out. */
    if (a.sample_option && a.sample_option->count() > 0 && !o.profile.grain_table.empty())
        throw UsageFailure("--grain-table: a film-grain table covers every scene of the video, "
                           "so it cannot be made with --sample");
    // hardware_concurrency() may return 0 when the number is unknown; the maximum with 1 keeps at
    // least one job.
    if (o.jobs == 0) o.jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // The lookup result is cast without a test, because the name is one of y, u, v and all: the
    // option's check admits nothing else, and grain sets "all" itself. A new plane name has to be
    // added to that check and to the lookup alike.
    o.planes = static_cast<vzs_plane_choice_t>(vzs_plane_choice_find(a.plane.c_str()));
    // A person at a terminal gets the summary, while a pipe or a file gets csv. Grain sets its
    // format beforehand, so its output does not depend on this.
    if (a.format.empty())
        o.format = isatty(STDOUT_FILENO) ? OutputFormat::summary : OutputFormat::csv;
    else
        o.format = a.format == "json"      ? OutputFormat::json
                   : a.format == "summary" ? OutputFormat::summary
                                           : OutputFormat::csv;
    // The second argument of chart_name_ok tells whether .svg will do besides .png; the debug view
    // below passes false.
    if (!o.plot.empty() && !chart_name_ok(o.plot, true))
        throw UsageFailure("--plot: '" + o.plot + "' must end in .png or .svg");
    if (!o.histogram.empty() && !chart_name_ok(o.histogram, true))
        throw UsageFailure("--histogram: '" + o.histogram + "' must end in .png or .svg");
    if (!o.debug_view.empty() && !chart_name_ok(o.debug_view, false))
        throw UsageFailure("--debug-view: '" + o.debug_view + "' must end in .png");
    // With --summary - the summary lines replace the records on standard output, so records sent
    // to a file as well would be a second, conflicting request.
    if (is_standard_output(o.summary) && !o.output.empty() && !is_standard_output(o.output))
        throw UsageFailure("--summary -: the summary takes standard output; -o writes the "
                           "records to a file, so give --summary a file too");
    // Paths the run reads, each with the option that named it, to be compared with the outputs. It
    // uses the expanded list, so a video found in a folder is protected from being overwritten
    // too.
    NamedPaths named_inputs;
    for (const std::string &input : o.inputs) named_inputs.push_back({"INPUT", input});
    // The list file is an input as well: an output of the same name would replace it. A list on
    // standard input has no path to compare.
    if (!a.files_from.empty() && a.files_from != "-")
        named_inputs.push_back({"--files-from", a.files_from});
    /* Records (or the summary table, or --summary -) go to standard output
     * unless -o takes them. */
    refuse_unsafe_outputs({{"-o", o.output},
                           {"--summary", o.summary},
                           {"--report", o.report},
                           {"--plot", o.plot},
                           {"--histogram", o.histogram},
                           {"--debug-view", o.debug_view},
                           {"--profile", o.profile.json},
                           {"--profile-plot", o.profile.plot},
                           {"--grain-table", o.profile.grain_table}},
                          named_inputs, o.output.empty() && !is_standard_output(o.summary));
    /* -o - is standard output, where the records go without -o. */
    if (is_standard_output(o.output)) o.output.clear();
    // Each input's request is checked before the first is measured, so a refusal for the last of
    // many files comes at once and not after hours of work.
    for (const std::string &input : o.inputs) {
        vz::media::MeasureRequest r;
        r.input = input;
        r.start = o.start;
        r.duration = o.duration;
        r.sampling = o.sampling;
        vz::media::check_request(r);
    }
    if (a.true_sigma >= 0.0) o.true_sigma = a.true_sigma;
    check_profile_paths(o.profile);
    return o;
}

struct SynthArgs {
    SynthOptions options;
    std::string size = "320x240";
    // An element may hold several taps, and finish_synth joins the elements in order: "1,2"
    // followed by "1" is the kernel 1,2,1.
    std::vector<std::string> kernel; /* as typed: taps separated by commas */
};

/* A kernel's taps as typed, each a weight in [0, kMaxKernelTap]: an empty
 * tap (1,,2 or 1,) is a mistake, not a tap left out. */
std::string check_kernel_taps(const std::string &text) {
    // As CLI11 validators do, this returns the error text, and an empty string when the value is
    // good.
    if (text.empty()) return "an empty value";
    const CLI::Validator tap = number_in(real_range(0.0, kMaxKernelTap));
    size_t begin = 0;
    for (;;) {
        // Without a further comma find() gives npos, which min() turns into the end of the text.
        // For "1,2,1" the taps begin at 0, 2 and 4 and end at 1, 3 and 5; 5 is the size, so the
        // loop stops there.
        const size_t end = std::min(text.find(',', begin), text.size());
        std::string weight = text.substr(begin, end - begin);
        if (weight.empty()) return "'" + text + "' has an empty tap";
        const std::string error = tap(weight);
        if (!error.empty()) return "'" + text + "': tap " + error;
        if (end == text.size()) return "";
        // After a trailing comma begin equals the size: "1," gives begin 2, the next tap is empty,
        // and the value is refused rather than read as one tap.
        begin = end + 1;
    }
}

void add_synth(CLI::App &app, SynthArgs &a) {
    CLI::App *cmd = app.add_subcommand(
        "synth", "Write a clip of a textured test scene with Gaussian noise of known sigma");
    SynthOptions &o = a.options;
    // Required at parsing, unlike grain's -o, which run_grain checks by hand because --check goes
    // without it.
    cmd->add_option("-o,--output", o.output,
                    "Output: .y4m, .mkv/.avi/.nut (lossless FFV1), an image sequence such "
                    "as frame_%03d.png, or - for YUV4MPEG on standard output")
        ->type_name("FILE")
        ->required();
    add_number(*cmd, "--sigma", o.sigma, "Noise standard deviation, pixel levels",
               real_range(0.0, kMaxSigma))
        ->capture_default_str();
    add_number(*cmd, "--signal-gain", o.signal_gain,
               "Brightness-dependent noise: a pixel of brightness I gets noise of "
               "variance sigma^2 + gain x I (pixel levels squared)",
               real_range(0.0, kMaxSignalGain))
        ->capture_default_str();
    cmd->add_option("--kernel", a.kernel,
                    "Spatially correlated noise (default: none, white): white noise through "
                    "this kernel along x and then y, rescaled to keep sigma per pixel, e.g. "
                    "1,2,1; up to " +
                        std::to_string(kMaxKernelTaps) + " taps, each a relative weight in " +
                        range_text(real_range(0.0, kMaxKernelTap)))
        ->check(CLI::Validator(check_kernel_taps, ""))
        ->type_name("W,W,...");
    cmd->add_option("--size", a.size,
                    "Frame size, each side in [1, " + std::to_string(kMaxSide) + "]")
        ->type_name("WxH")
        ->capture_default_str();
    add_number(*cmd, "--frames", o.frames, "Number of frames", whole_range(1, kMaxFrames))
        ->capture_default_str();
    // A frame index, not a time: estimate's option of the same name is in seconds.
    add_number(*cmd, "--start", o.first,
               "Index of the first frame (and number of the first image of a sequence)",
               whole_range(0, kMaxFrames))
        ->capture_default_str();
    cmd->add_option("--motion", o.motion,
                    "none, object (a bright disc moving 3 px per frame), pan (1 px per "
                    "frame) or ramp (global brightness)")
        ->check(non_empty())
        ->check(CLI::IsMember({"none", "object", "pan", "ramp"}))
        ->capture_default_str();
    // The upper end is that of the uint32_t it is stored in, so no accepted seed is cut to a
    // smaller one.
    add_number(*cmd, "--seed", o.seed, "Seed of the noise",
               whole_range(0, std::numeric_limits<uint32_t>::max()))
        ->capture_default_str();
    cmd->add_option("--pix-fmt", o.pix_fmt,
                    "Stored pixel format, an FFmpeg name (default yuv420p; gray for image "
                    "files); YUV4MPEG holds planar YUV and gray only")
        ->type_name("PIXFMT");
    add_number(*cmd, "--fps", o.fps, "Frame rate", whole_range(1, kMaxFps))->capture_default_str();
}

// Completes synth's options: size and kernel are converted from text here, while the other values
// were stored in a.options by the parser.
SynthOptions finish_synth(SynthArgs &a) {
    SynthOptions o = a.options;
    parse_size(a.size, "--size", kMaxSide, &o.width, &o.height);
    for (const std::string &taps : a.kernel) {
        std::istringstream in(taps);
        // strtod needs no error check, since check_kernel_taps has already passed these same
        // pieces as numbers in range.
        for (std::string tap; std::getline(in, tap, ',');)
            o.kernel.push_back(std::strtod(tap.c_str(), nullptr));
    }
    // Counted after joining. The validator looks at one typed value at a time and cannot see that
    // several together hold too many taps.
    if (o.kernel.size() > kMaxKernelTaps)
        throw UsageFailure("--kernel: at most " + std::to_string(kMaxKernelTaps) + " taps");
    // The largest tap decides both whether the kernel is usable and how it is scaled: 1,2,1 has
    // largest 2 and binary exponent 1, so the taps become 0.5, 1, 0.5. max_element must not be
    // dereferenced on an empty kernel, hence the condition.
    const double largest =
        o.kernel.empty() ? 0.0 : *std::max_element(o.kernel.begin(), o.kernel.end());
    // A kernel of zeros passes nothing through and cannot be rescaled to keep sigma; the scaling
    // below also needs a largest tap above 0 for its exponent.
    if (!o.kernel.empty() && largest == 0.0)
        throw UsageFailure("--kernel: needs a tap other than 0");
    /* The taps are relative weights: scaled by a power of two to put the
     * largest in [1, 2), they keep every product exact, and a kernel of
     * tiny taps (1e-300) is the kernel it is a multiple of instead of one
     * whose energy underflows to nothing. */
    if (largest > 0.0)
        for (double &w : o.kernel) w = std::ldexp(w, -std::ilogb(largest));
    /* The line that says what was written goes to standard output, unless
     * the clip does (-o -). */
    refuse_unsafe_outputs({{"--output", o.output}}, {}, !is_standard_output(o.output));
    return o;
}

struct ThresholdsArgs {
    // The -1 of level and sigma means not given, as both options accept values from 0 up. A level
    // of 0 is therefore a valid choice.
    double level = -1.0, sigma = -1.0, factor = 1.0, offset = 0.0;
    std::vector<std::string> apply;
};

void add_thresholds(CLI::App &app, ThresholdsArgs &a) {
    CLI::App *cmd = app.add_subcommand(
        "thresholds",
        "Print the 256-entry noise threshold table (value,threshold) for logarithmically "
        "coded pixels, or apply it to an image");
    auto *level = add_number(*cmd, "--level", a.level,
                             "Noise level, fraction of full scale (as estimate's level / 2^24)",
                             real_range(0.0, 1.0));
    // Typing both --level and --sigma is a parse error, so finish_thresholds need not settle which
    // one wins.
    add_number(*cmd, "--sigma", a.sigma, "The noise level in pixel levels instead",
               real_range(0.0, kFullScale))
        ->excludes(level);
    add_number(*cmd, "--factor", a.factor, "Multiplier of the level", real_range(0.0, kMaxFactor))
        ->capture_default_str();
    add_number(*cmd, "--offset", a.offset, "Logarithmic code that pixel value 0 stands for",
               real_range(0.0, kOffsetLimit, true))
        ->capture_default_str();
    cmd->add_option("--apply", a.apply,
                    "Apply the table to the luma of image IN and write the grey image OUT")
        ->expected(2)
        ->type_name("IN OUT");
}

// Converts the noise level, factor and offset to the fixed-point numbers the library takes: Q24
// for the level, Q16 for the other two.
ThresholdsOptions finish_thresholds(const ThresholdsArgs &a) {
    if (a.level < 0.0 && a.sigma < 0.0)
        throw UsageFailure("thresholds: give the noise level with --level or --sigma");
    // Written as a negated "in range" so that a NaN, for which each comparison is false, is
    // refused as well.
    if (!(a.offset >= 0.0 && a.offset < kOffsetLimit)) {
        char value[32];
        std::snprintf(value, sizeof(value), "%g", a.offset);
        throw UsageFailure(std::string("--offset: ") + value + " is out of range 0 <= x < 255");
    }
    ThresholdsOptions o;
    // Both spellings end as a fraction of full scale: --level is one already, and --sigma is
    // divided by kFullScale.
    const double level = a.level >= 0.0 ? a.level : a.sigma / kFullScale;
    // Scaled by 2^24 and rounded to nearest: a level of 0.5 becomes 8388608 and the largest, 1.0,
    // becomes 16777216, well inside int32_t.
    o.level = static_cast<int32_t>(std::lround(std::ldexp(level, QM_Q24)));
    o.factor = static_cast<int32_t>(std::lround(std::ldexp(a.factor, QM_Q16)));
    o.offset = static_cast<int32_t>(std::lround(std::ldexp(a.offset, QM_Q16)));
    // Rounding can reach the limit from below: 254.999999 passes the check above, but times 65536
    // it is 16711679.93, which rounds to 16711680, exactly 255 in Q16.
    if (o.offset >= static_cast<int32_t>(std::ldexp(kOffsetLimit, QM_Q16)))
        throw UsageFailure("--offset: out of range 0 <= x < 255 at the resolution 2^-16");
    // Without --apply both paths stay empty, and run_thresholds takes an empty apply_in as the
    // request to print the table.
    if (a.apply.size() == 2) {
        o.apply_in = a.apply[0];
        o.apply_out = a.apply[1];
        /* The line that says what was written goes to standard output. */
        refuse_unsafe_outputs({{"--apply", o.apply_out}}, {{"--apply", o.apply_in}}, true);
    }
    return o;
}

/* `grain`: the measurement of `estimate` on every plane, with the film-grain
 * table as its output; or the strict check of a table. */
struct GrainArgs {
    // Filled partly by grain's own options and partly by run_grain, then converted by
    // finish_estimate. What neither sets keeps the defaults of EstimateArgs.
    EstimateArgs estimate;
    std::string output, check;
};

void add_grain(CLI::App &app, GrainArgs &g) {
    CLI::App *cmd = app.add_subcommand(
        "grain", "Make the AV1 film-grain table that reproduces the noise of a video (for "
                 "aomenc --film-grain-table), or check a table");
    EstimateOptions &o = g.estimate.options;
    // Optional to the parser, because --check is given without a video. run_grain asks for the
    // input when there is a measurement to make.
    cmd->add_option("INPUT", g.estimate.inputs, "Video to measure, as for estimate")
        ->expected(0, 1);
    cmd->add_option("-o,--output", g.output, "The table to write")->type_name("FILE.tbl");
    cmd->add_option("--check", g.check,
                    "Read a table strictly and say what is wrong with it, instead of measuring "
                    "(aomenc itself says nothing of a malformed table)")
        ->type_name("FILE.tbl");
    add_number(*cmd, "--frames", o.max_frames, "Stop after this many frames (default: all)",
               whole_range(1, kMaxFrames));
    /* Motion that the comparison of frames does not follow reads as noise
     * and as a change of it (a new entry): the grain is measured on
     * motion-aligned references, always (estimate --grain-table likewise
     * needs --align). */
    bool on[VZS_PARAM_COUNT] = {};
    // add_settings then creates neither --align nor --no-align and leaves flags[VZS_ALIGN] true,
    // which finish_estimate stores as 1.0.
    on[VZS_ALIGN] = true;
    add_settings(*cmd, g.estimate, on);
}

/* A table's check: status 0 and what it holds, or 1 and the first fault. */
int run_grain_check(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RuntimeFailure(path + ": cannot open: " + std::strerror(errno));
    // The table is read whole, because vzg_table_check takes one block and its length. The
    // parentheses around the first iterator keep C++ from reading the line as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw RuntimeFailure(path + ": cannot read: " + std::strerror(errno));
    vzg_check_t check;
    /* The message names the line and the field at fault. */
    if (vzg_table_check(text.data(), text.size(), &check) != VZG_OK)
        throw RuntimeFailure(path + ": " + check.message);
    standard_output().print("%s: a valid film-grain table of %ld entries\n", path.c_str(),
                            static_cast<long>(check.entries));
    return kExitOk;
}

// Runs one of two modes. With --check it only reads a table; otherwise it completes the arguments
// as if estimate had been typed with them, and returns run_estimate's status.
int run_grain(GrainArgs &g) {
    if (!g.check.empty()) {
        if (!g.estimate.inputs.empty() || !g.output.empty())
            throw UsageFailure("--check: a table is checked alone, without INPUT or --output");
        return run_grain_check(g.check);
    }
    if (g.estimate.inputs.empty()) throw UsageFailure("INPUT: a video to measure is required");
    if (g.output.empty()) throw UsageFailure("--output: the table to write is required");
    /* By the option's name here, before --grain-table's check. */
    refuse_unsafe_outputs({{"-o", g.output}}, {{"INPUT", g.estimate.inputs[0]}}, true);
    // Plane and format are given as the text a user would type, since finish_estimate converts
    // them. Left empty, the format would turn to csv whenever standard output is not a terminal.
    g.estimate.plane = "all";
    g.estimate.format = "summary";
    // Has to be set before finish_estimate, which hands the profile to finish_profile_options and
    // compares the table's path with the inputs.
    g.estimate.options.profile.grain_table = g.output;
    return run_estimate(finish_estimate(g.estimate));
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"vuzudovu: estimates the temporal noise of 8-bit video", "vuzudovu"};
    app.formatter(help_formatter()); /* before the commands: they take it over */
    app.set_version_flag("--version", version_text(), "Print the version and exit");
    // Exactly one command is needed, so the last branch of the dispatch below can take thresholds
    // without asking for its name.
    app.require_subcommand(1);
    bool verbose = false;
    app.add_flag("--verbose", verbose, "Let FFmpeg print its own warnings");
    // The parser keeps references to the fields of these structs and writes to them in app.parse,
    // so they must stay in place and outlive that call.
    EstimateArgs estimate;
    SynthArgs synth;
    ThresholdsArgs thresholds;
    GrainArgs grain;
    add_estimate(app, estimate);
    add_synth(app, synth);
    add_thresholds(app, thresholds);
    add_grain(app, grain);
    ReportArgs report;
    add_report(app, report);
    app.footer(kExitStatusText);
    // Called once the commands have been added, when their options exist.
    refuse_empty_values(app);
    // With an empty filter get_subcommands returns the commands registered; without an argument it
    // would return those parsed, of which there are none yet.
    for (CLI::App *command : app.get_subcommands({})) {
        command->fallthrough(); /* --verbose after the command name too */
        command->footer(kExitStatusText);
    }

    int status = kExitOk;
    try {
        // Looks at the raw arguments, so it runs before the parser does, and inside the try
        // because a refusal is thrown.
        refuse_empty_optional_values(app, argc, argv);
        app.parse(argc, argv);
        // After parsing, when verbose has its final value, and before a command makes its first
        // call into FFmpeg.
        capture_av_log(verbose);
        // In this dispatch the finish_ functions complete before the run_ functions start, so a
        // usage error they throw comes before any measuring or writing.
        if (app.got_subcommand("estimate"))
            status = run_estimate(finish_estimate(estimate));
        else if (app.got_subcommand("synth"))
            status = run_synth(finish_synth(synth));
        else if (app.got_subcommand("grain"))
            status = run_grain(grain);
        else if (app.got_subcommand("report"))
            status = run_report(report);
        else
            status = run_thresholds(finish_thresholds(thresholds));
    } catch (const CLI::ParseError &e) {
        /* The help goes through standard output's checked writes, so that
         * a failed write says why (ENOSPC) when it happens. */
        std::ostringstream help;
        // CLI11 throws for --help and --version too, and exit() returns 0 for these, with their
        // text in help. Real parse errors have various codes of their own, which become the single
        // status 2; their message goes to standard error.
        status = app.exit(e, help) == 0 ? kExitOk : kExitUsage;
        // Needs a try of its own: an exception thrown inside a handler is not caught by the
        // handlers beside it and would end the program without a message.
        try {
            standard_output().write(help.str());
            standard_output().flush();
        } catch (const RuntimeFailure &lost) {
            std::fprintf(stderr, "vuzudovu: error: %s\n", lost.what());
            status = kExitRuntime;
        }
    } catch (const UsageFailure &e) {
        // Handlers are tried in order, so the specific ones stand before std::exception, which
        // would otherwise take bad_alloc and report it with the library's wording.
        std::fprintf(stderr, "vuzudovu: usage error: %s\nRun with --help for more information.\n",
                     e.what());
        status = kExitUsage;
    } catch (const std::bad_alloc &) {
        // A fixed text, so that reporting the lack of memory does not build a string.
        std::fprintf(stderr, "vuzudovu: error: out of memory\n");
        status = kExitRuntime;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vuzudovu: error: %s\n", e.what());
        status = kExitRuntime;
    }
    /* Whatever went to standard output, the help included, must have been
     * written: a lost result is a failure. */
    const std::string lost = close_standard_output();
    // Checked after the handlers, so failed runs pass here too. A run that had ended with 0 or 3
    // now ends with 1, but a usage error keeps its 2, as it was refused before any work.
    if (!lost.empty()) {
        std::fprintf(stderr, "vuzudovu: error: %s\n", lost.c_str());
        if (status != kExitUsage) status = kExitRuntime;
    }
    return status;
}
