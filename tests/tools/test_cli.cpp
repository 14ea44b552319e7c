// SPDX-License-Identifier: BSD-2-Clause
/*
 * End-to-end tests of the installed program: clips written by `synth`,
 * measured by `estimate`, and the exit codes and messages of bad input.
 */
#include <gtest/gtest.h>

#include "imgcore.h"
#include "program_suite.h"
#include "noise.h"
#include "qmath.h"
#include "vzimage.hpp"
#include "vzstream.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vz::test::names_in;
using vz::test::png_size;
using vz::test::Result;
using vz::test::run_program;
using vz::test::slurp;

// Set by the build. The runs start it through execv and execl, which do not search PATH, so it has
// to be a path to the program; if it cannot be executed, the child ends with status 127.
constexpr const char *kProgram = VZ_CLI_PROGRAM;
// The size and length that synth() gives a clip unless told otherwise; row counts and picture
// sizes below are checked against them.
constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kFrames = 30;
constexpr size_t kDefaultCount = 8; /* the time constant --count defaults to */

class Cli : public vz::test::ProgramSuite {
protected:
    /* Another program (the ffmpeg program, for one). */
    static Result run_other(const std::string &program, const std::vector<std::string> &args) {
        return run_program(program, args, scratch());
    }

    /* Writes a clip and returns the true sigma of its luma. */
    static double synth(const std::string &name, double sigma, const std::string &motion,
                        std::vector<std::string> extra = {}, int frames = kFrames,
                        int width = kWidth, int height = kHeight) {
        // Width and height are passed as one WxH word. extra follows the fixed options; callers
        // use it for the pixel format.
        std::vector<std::string> args{"synth",
                                      "-o",
                                      path(name).string(),
                                      "--sigma",
                                      std::to_string(sigma),
                                      "--motion",
                                      motion,
                                      "--size",
                                      std::to_string(width) + "x" + std::to_string(height),
                                      "--frames",
                                      std::to_string(frames)};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = run(args);
        EXPECT_EQ(r.code, 0) << r.err;
        const size_t at = r.out.find("true sigma ");
        EXPECT_NE(at, std::string::npos) << r.out;
        // Skips the 11 characters of "true sigma " and lets atof stop at the first character that
        // is no number, so when several planes are listed the first one, luma, is returned. If the
        // text is missing, the expectation above has failed already and 0 is returned.
        return at == std::string::npos ? 0.0 : std::atof(r.out.c_str() + at + 11);
    }

};

/* One line of the record. */
struct Row {
    long frame = 0;
    double pts = 0.0;
    std::string plane;
    long level = 0;
    bool has_sigma = false; /* empty / null before the first estimate */
    double sigma = 0.0;
    bool settled = false;
    long samples = 0;
    // aligned is "1" or "0" for a run with alignment and empty for one without; parse_json turns
    // true, false and null into the same three texts, so rows of both formats can be compared
    // directly.
    std::string aligned, state, restart;
};

constexpr const char *kCsvHeader =
    "frame,pts,plane,level,sigma,settled,samples,aligned,dx,dy,confidence,state,restart,error,"
    "sigma_fine,keyframe_sigma,keyframe_partner";
constexpr size_t kCsvFields = 17;

// The last line break does not open another line: "a\nb\n" gives two lines. Counts of lines are
// therefore counts of rows, and an empty text gives none.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

/* The fields of a CSV line; a quoted field may hold commas and "" quotes. */
std::vector<std::string> csv_fields(const std::string &line) {
    // Starts with one open field and opens another at each comma outside quotes, so n commas give
    // n + 1 fields, empty ones included. A row ending in a comma thus still has its last, empty
    // field.
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); i++) {
        const char c = line[i];
        // Has to come before the plain quote test: inside quotes, two quotes in a row stand for
        // one character. The field "a""b" in quotes gives a"b; taken singly, the two quotes would
        // close and reopen the field and be lost.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += c;
            i++;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::vector<Row> parse_csv(const std::string &text) {
    std::vector<std::string> lines = lines_of(text);
    EXPECT_FALSE(lines.empty());
    // The expectation above records a failure but does not leave the function, so the empty case
    // needs its own exit before lines[0] is read.
    if (lines.empty()) return {};
    EXPECT_EQ(lines[0], kCsvHeader);
    std::vector<Row> rows;
    for (size_t i = 1; i < lines.size(); i++) {
        const std::vector<std::string> f = csv_fields(lines[i]);
        EXPECT_EQ(f.size(), kCsvFields) << lines[i];
        // A row with another number of fields is reported and left out, since reading by position
        // could run past its end.
        if (f.size() != kCsvFields) continue;
        Row r;
        r.frame = std::atol(f[0].c_str());
        r.pts = std::atof(f[1].c_str());
        r.plane = f[2];
        r.level = std::atol(f[3].c_str());
        r.has_sigma = !f[4].empty();
        // An empty field reads as 0 here, so has_sigma is what tells a missing estimate from a
        // measured 0.
        r.sigma = std::atof(f[4].c_str());
        EXPECT_TRUE(f[5] == "0" || f[5] == "1") << lines[i];
        r.settled = f[5] == "1";
        r.samples = std::atol(f[6].c_str());
        r.aligned = f[7];
        r.state = f[11];
        r.restart = f[12];
        rows.push_back(r);
    }
    return rows;
}

/* The value of "key": in a flat JSON object of numbers, strings and
 * literals. */
std::string json_field(const std::string &line, const std::string &key) {
    // The quotes and the colon belong to the search, so a key cannot match as part of a longer
    // one. No space may stand between the colon and the value.
    const std::string tag = "\"" + key + "\":";
    const size_t at = line.find(tag);
    EXPECT_NE(at, std::string::npos) << key << " in " << line;
    if (at == std::string::npos) return "";
    size_t begin = at + tag.size();
    // The value runs to the next comma or closing brace, inside a string as well. The keys read
    // here must therefore have values without those two characters.
    size_t end = line.find_first_of(",}", begin);
    std::string value = line.substr(begin, end - begin);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    return value;
}

std::vector<Row> parse_json(const std::string &text) {
    std::vector<Row> rows;
    for (const std::string &line : lines_of(text)) {
        EXPECT_TRUE(line.size() > 2 && line.front() == '{' && line.back() == '}') << line;
        Row r;
        r.frame = std::atol(json_field(line, "frame").c_str());
        r.pts = std::atof(json_field(line, "pts").c_str());
        r.plane = json_field(line, "plane");
        r.level = std::atol(json_field(line, "level").c_str());
        const std::string sigma = json_field(line, "sigma");
        r.has_sigma = sigma != "null";
        r.sigma = std::atof(sigma.c_str());
        const std::string settled = json_field(line, "settled");
        EXPECT_TRUE(settled == "true" || settled == "false") << line;
        r.settled = settled == "true";
        r.samples = std::atol(json_field(line, "samples").c_str());
        r.aligned = json_field(line, "aligned");
        // null is emptied first; the next line then maps true and false and leaves the empty text
        // as it is.
        if (r.aligned == "null") r.aligned.clear();
        r.aligned = r.aligned == "true" ? "1" : r.aligned == "false" ? "0" : r.aligned;
        r.state = json_field(line, "state");
        r.restart = json_field(line, "restart");
        rows.push_back(r);
    }
    return rows;
}

/* The stream layer's message refusing value for setting id, the others at
 * their defaults. */
std::string layer_refusal(vzs_param_id_t id, double value) {
    // Gives the tests the layer's own wording to look for, so a changed message does not have to
    // be copied into the cases. The one changed value must be refused, or the expectation below
    // fails.
    vzs_settings_t s;
    vzs_settings_init(&s);
    s.value[id] = value;
    char message[VZS_MESSAGE_MAX] = "";
    EXPECT_FALSE(vzs_settings_check(&s, message));
    return message;
}

/* Tolerated error of the estimate against the true sigma. */
double allowed_error(double sigma) {
    // The fixed part keeps the tolerance from vanishing for weak noise: 0.15 at sigma 1, 0.65 at
    // sigma 6.
    return 0.1 * sigma + 0.05;
}

TEST_F(Cli, EstimateFindsTheSigmaOfSynthesisedClips) {
    struct Case {
        double sigma;
        const char *motion;
        const char *file;
    };
    const Case cases[] = {
        {1.0, "none", "n1.mkv"}, {3.0, "object", "o3.y4m"}, {6.0, "ramp", "r6.mkv"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const double truth = synth(c.file, c.sigma, c.motion);
        // The estimates are compared with the sigma that the clip really has, as synth reports it;
        // this checks that it lies near the one asked for.
        EXPECT_NEAR(truth, c.sigma, 0.1);
        const Result r = run({"estimate", path(c.file).string()});
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<Row> rows = parse_csv(r.out);
        ASSERT_EQ(rows.size(), static_cast<size_t>(kFrames));
        /* The first frame gives no estimate: its sigma is empty, not 0. */
        EXPECT_EQ(rows.front().level, 0);
        EXPECT_FALSE(rows.front().has_sigma);
        EXPECT_EQ(rows.front().restart, "started");
        /* Every later frame makes one estimate; the estimate has settled
         * once the estimator has made count (8 by default) of them. */
        for (size_t i = 1; i < rows.size(); i++) {
            EXPECT_TRUE(rows[i].has_sigma) << i;
            // Frame 0 makes no estimate, so frame i has the i-th one: frame 7 is not settled yet,
            // frame 8 is.
            EXPECT_EQ(rows[i].settled, i >= kDefaultCount) << i;
            EXPECT_EQ(rows[i].state, "measured") << i;
            EXPECT_EQ(rows[i].restart, "continued") << i;
            EXPECT_GT(rows[i].samples, 0) << i;
        }
        EXPECT_NEAR(rows.back().sigma, truth, allowed_error(truth));
    }
}

TEST_F(Cli, AlignFollowsAPan) {
    /* The scene pans by a whole pixel per frame. Without alignment the
     * moving texture reads as noise; the plain estimate is printed for the
     * record. The frame is large enough for the aligner's full search; grey
     * frames keep the clips quick to write. */
    constexpr int kPanWidth = 320, kPanHeight = 240, kPanFrames = 40;
    for (const double sigma : {1.0, 2.0, 4.0}) {
        SCOPED_TRACE(sigma);
        const std::string file = "pan" + std::to_string(static_cast<int>(sigma)) + ".y4m";
        const double truth =
            synth(file, sigma, "pan", {"--pix-fmt", "gray"}, kPanFrames, kPanWidth, kPanHeight);
        const Result plain = run({"estimate", path(file).string()});
        const Result aligned = run({"estimate", path(file).string(), "--align"});
        ASSERT_EQ(plain.code, 0) << plain.err;
        ASSERT_EQ(aligned.code, 0) << aligned.err;
        const std::vector<Row> a = parse_csv(plain.out);
        const std::vector<Row> b = parse_csv(aligned.out);
        ASSERT_EQ(a.size(), static_cast<size_t>(kPanFrames));
        ASSERT_EQ(b.size(), a.size());
        EXPECT_FALSE(b.front().has_sigma);
        /* Every frame after the first is compared with a shifted reference. */
        for (size_t i = 1; i < b.size(); i++) EXPECT_EQ(b[i].aligned, "1") << i;
        // Without --align the field is empty, not "0", so a reader can tell that no alignment was
        // asked for.
        for (const Row &row : a) EXPECT_EQ(row.aligned, "") << row.frame;
        EXPECT_NEAR(b.back().sigma, truth, 0.1 * truth);
        // Printed for the reader: nothing is required of the plain estimate, and the aligned one
        // has been checked above.
        std::printf("pan at sigma %.4f: %.4f plain (%+.1f%%), %.4f aligned (%+.1f%%)\n", truth,
                    a.back().sigma, 100.0 * (a.back().sigma / truth - 1.0), b.back().sigma,
                    100.0 * (b.back().sigma / truth - 1.0));

        /* The summary counts the frames compared with a shifted reference:
         * every one after the first. */
        const Result summary =
            run({"estimate", path(file).string(), "--align", "--format", "summary"});
        ASSERT_EQ(summary.code, 0) << summary.err;
        // The leading line break ties the match to the start of a line, so the word cannot be
        // found in the middle of some other text.
        const size_t at = summary.out.find("\naligned ");
        ASSERT_NE(at, std::string::npos) << summary.out;
        long count = -1;
        EXPECT_EQ(std::sscanf(summary.out.c_str() + at, "\naligned y %ld frames", &count), 1);
        // 40 frames make 39 comparisons, as the first frame has nothing to be compared with.
        EXPECT_EQ(count, kPanFrames - 1);
    }
}

TEST_F(Cli, DefaultPathIsThePlainEstimator) {
    /* The golden levels come from the library alone, each frame compared
     * with the previous one in place. The program gives the same without
     * --align (and with it too: a still scene has no shift to follow). Its
     * grid is shuffled by random() unseeded, which is seed 1 as in the
     * golden runs. */
    const char *const clips[] = {"textured-64x48-s2", "textured-160x120-s0.7", "textured-97x61-s6"};
    for (const char *clip : clips) {
        SCOPED_TRACE(clip);
        const std::string base = std::string(VZ_TEST_DATA) + "/golden/" + clip;
        std::vector<long> golden;
        // Each line after the header holds the frame number, a comma and the level; the loop reads
        // the number behind the comma.
        const std::vector<std::string> lines = lines_of(slurp(base + ".default.count8.csv"));
        ASSERT_GT(lines.size(), 1u);
        for (size_t i = 1; i < lines.size(); i++)
            golden.push_back(std::atol(lines[i].c_str() + lines[i].find(',') + 1));
        for (const bool align : {false, true}) {
            SCOPED_TRACE(align ? "--align" : "default");
            std::vector<std::string> args{"estimate", base + ".y4m"};
            if (align) args.push_back("--align");
            const Result r = run(args);
            ASSERT_EQ(r.code, 0) << r.err;
            std::vector<long> levels;
            for (const Row &row : parse_csv(r.out)) levels.push_back(row.level);
            // Levels are whole numbers and are compared exactly, over all frames at once, so a
            // clip with too few or too many rows fails as well.
            EXPECT_EQ(levels, golden);
        }
        const Result summary = run({"estimate", base + ".y4m", "--format", "summary"});
        EXPECT_EQ(summary.out.find("aligned"), std::string::npos) << summary.out;
    }
}

TEST_F(Cli, CsvAndJsonAgree) {
    synth("agree.mkv", 2.0, "object");
    const Result csv = run({"estimate", path("agree.mkv").string(), "--format", "csv"});
    const Result json = run({"estimate", path("agree.mkv").string(), "--format", "json"});
    ASSERT_EQ(csv.code, 0) << csv.err;
    ASSERT_EQ(json.code, 0) << json.err;
    const std::vector<Row> a = parse_csv(csv.out);
    const std::vector<Row> b = parse_json(json.out);
    ASSERT_EQ(a.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a[i].frame, static_cast<long>(i));
        EXPECT_EQ(b[i].frame, a[i].frame);
        EXPECT_EQ(b[i].plane, "y");
        EXPECT_EQ(a[i].plane, "y");
        // Both numbers come from printed text, so this holds when the two formats print pts with
        // the same precision.
        EXPECT_DOUBLE_EQ(b[i].pts, a[i].pts);
        EXPECT_EQ(b[i].level, a[i].level);
        EXPECT_EQ(b[i].has_sigma, a[i].has_sigma);
        EXPECT_DOUBLE_EQ(b[i].sigma, a[i].sigma);
        EXPECT_EQ(b[i].settled, a[i].settled);
        EXPECT_EQ(b[i].samples, a[i].samples);
        EXPECT_EQ(b[i].state, a[i].state);
        EXPECT_EQ(b[i].restart, a[i].restart);
        /* sigma is the level in pixel levels, to the printed precision. */
        if (a[i].has_sigma) {
            // Half a unit of the fourth decimal: the largest difference that rounding the printed
            // sigma to four decimals can make.
            EXPECT_NEAR(a[i].sigma, vzs_sigma_of_level(static_cast<int32_t>(a[i].level)), 0.00005);
        }
    }
    EXPECT_GT(a.back().pts, a.front().pts);
}

TEST_F(Cli, PlaneAllMeasuresEveryPlaneOfA420Clip) {
    // Called through run() and not synth(), because the test needs the true sigma of each of the
    // three planes and synth() returns the first one.
    const Result s = run({"synth", "-o", path("yuv.mkv").string(), "--sigma", "2.5", "--size",
                          "160x120", "--frames", "20", "--pix-fmt", "yuv420p"});
    ASSERT_EQ(s.code, 0) << s.err;
    double truth[3] = {0, 0, 0};
    ASSERT_EQ(std::sscanf(s.out.c_str() + s.out.find("true sigma"),
                          "true sigma %lf (y), %lf (u), %lf (v)", &truth[0], &truth[1], &truth[2]),
              3)
        << s.out;
    const Result r = run({"estimate", path("yuv.mkv").string(), "--plane", "all"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<Row> rows = parse_csv(r.out);
    ASSERT_EQ(rows.size(), 3u * 20u);
    std::map<std::string, double> last;
    for (size_t i = 0; i < rows.size(); i++) {
        // Rows come frame by frame with the planes in the order y, u, v: row 7 is frame 7 / 3 = 2
        // and plane 7 % 3 = 1, which is u.
        EXPECT_EQ(rows[i].frame, static_cast<long>(i / 3));
        EXPECT_EQ(rows[i].plane, std::string(1, "yuv"[i % 3]));
        // Each row overwrites the one before it, so what is left is the sigma of the last frame,
        // which rests on the most estimates.
        last[rows[i].plane] = rows[i].sigma;
    }
    EXPECT_NEAR(last["y"], truth[0], allowed_error(truth[0]));
    EXPECT_NEAR(last["u"], truth[1], allowed_error(truth[1]));
    EXPECT_NEAR(last["v"], truth[2], allowed_error(truth[2]));
}

TEST_F(Cli, SizeChangeStartsANewEstimator) {
    const std::string pattern = path("seq_%03d.png").string();
    ASSERT_EQ(run({"synth", "-o", pattern, "--size", "160x120", "--frames", "10"}).code, 0);
    // --start 10 numbers the second run's files 010 to 019, right after 000 to 009 of the first,
    // so the pattern reads them as one sequence of 20 frames with the size change at frame 10.
    ASSERT_EQ(
        run({"synth", "-o", pattern, "--size", "128x96", "--frames", "10", "--start", "10"}).code,
        0);
    /* With --align the aligner starts afresh with its estimator. */
    for (const char *extra : {"", "--align"}) {
        SCOPED_TRACE(extra);
        std::vector<std::string> args{"estimate", pattern};
        // The empty text stands for no option; passed on, it would be an argument of its own.
        if (*extra) args.push_back(extra);
        const Result r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("frame 10: the frame size changes from 160x120 to 128x96"),
                  std::string::npos)
            << r.err;
        const std::vector<Row> rows = parse_csv(r.out);
        ASSERT_EQ(rows.size(), 20u);
        for (size_t i = 0; i < rows.size(); i++) {
            EXPECT_EQ(rows[i].frame, static_cast<long>(i));
            /* Only the first frame of each estimator has no estimate. */
            EXPECT_EQ(rows[i].has_sigma, !(i == 0 || i == 10)) << i;
            EXPECT_EQ(rows[i].restart, i == 0 ? "started" : i == 10 ? "resized" : "continued") << i;
        }
    }
}

TEST_F(Cli, OtherFormatsAreConvertedOnce) {
    synth("deep.mkv", 2.0, "none", {"--pix-fmt", "yuv420p10le"});
    const Result r = run({"estimate", path("deep.mkv").string(), "--plane", "all"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string notice = "converting yuv420p10le frames to yuv420p";
    const size_t at = r.err.find(notice);
    EXPECT_NE(at, std::string::npos) << r.err;
    // Searching on from one character after the first hit must find nothing: the notice is given
    // once for the clip, not for each of its 30 frames.
    EXPECT_EQ(r.err.find(notice, at + 1), std::string::npos) << r.err;
    EXPECT_EQ(parse_csv(r.out).size(), 3u * kFrames);
}

TEST_F(Cli, BadInputGivesItsExitCodeAndMessage) {
    synth("good.y4m", 2.0, "none");
    synth("good.mkv", 2.0, "none");
    const std::string good_y4m = slurp(path("good.y4m"));
    std::ofstream(path("cut.y4m"), std::ios::binary) << good_y4m.substr(0, good_y4m.size() * 2 / 3);
    std::string mkv = slurp(path("good.mkv"));
    for (size_t i = mkv.size() / 2; i < mkv.size() / 2 + 256; i++)
        mkv[i] = static_cast<char>(mkv[i] ^ 0x5a);
    std::ofstream(path("damaged.mkv"), std::ios::binary) << mkv;
    std::ofstream(path("junk.mkv"), std::ios::binary) << std::string(4096, '\x17');
    /* A WAV file: sound only. */
    {
        std::ofstream wav(path("sound.wav"), std::ios::binary);
        const unsigned char header[44] = {
            'R', 'I', 'F', 'F', 36 + 200, 0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
            ' ', 16,  0,   0,   0,        1, 0,   1,   0,   0x40, 0x1f, 0,   0,   0x80, 0x3e,
            0,   0,   2,   0,   16,       0, 'd', 'a', 't', 'a',  200,  0,   0,   0};
        wav.write(reinterpret_cast<const char *>(header), sizeof(header));
        wav << std::string(200, '\0');
    }
    std::ofstream(path("tiny.raw"), std::ios::binary) << std::string(2 * 2 * 3, '\x80');
    std::ofstream(path("width0.y4m"), std::ios::binary)
        << "YUV4MPEG2 W0 H240 F25:1 Ip A1:1 C420jpeg\nFRAME\n"
        << std::string(1000, '\0');
    synth("apply-in.png", 2.0, "none", {}, 1);
    fs::create_directories(path("outdir"));

    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
        bool partial; /* some frames were reported before the error */
    };
    const std::string dir = path("").string();
    const Case cases[] = {
        {{"estimate", dir + "missing.mkv"}, 1, "cannot open: No such file", false},
        {{"estimate", dir + "junk.mkv"}, 1, "cannot open", false},
        {{"estimate", dir + "sound.wav"}, 1, "no video stream", false},
        {{"estimate", dir + "cut.y4m"}, 1, "truncated", true},
        {{"estimate", dir + "damaged.mkv"}, 1, "damaged data", true},
        {{"estimate", "--raw", "2x2", dir + "tiny.raw"}, 3, "smaller than one block", false},
        {{"estimate", dir + "good.mkv", "--hist-bits", "9"},
         2,
         "hist-bits: 9 is out of range; it must lie in [1, 8]",
         false},
        {{"estimate", dir + "good.mkv", "--count", "2.5"}, 2, "count: 2.5 is not a whole", false},
        {{"estimate", dir + "good.mkv", "--min-level", "1.5"},
         2,
         layer_refusal(VZS_MIN_LEVEL, 1.5),
         false},
        {{"estimate", dir + "good.mkv", "--hist-fill", "1000"},
         2,
         layer_refusal(VZS_HIST_FILL, 1000),
         false},
        {{"estimate", dir + "good.mkv", "--plane", "w"}, 2, "--plane", false},
        {{"estimate", dir + "good.mkv", "--plot", dir + "plot.gif"}, 2, "--plot", false},
        {{"estimate"}, 2, "give at least one INPUT", false},
        {{"synth", "-o", dir + "clip.unknown"}, 2, "--output", false},
        /* FFmpeg's own reason, not the error code's generic text. */
        {{"estimate", dir + "width0.y4m"}, 1, "Picture size 0x240 is invalid", false},
        /* Refused before writing, with the muxer's reason. */
        {{"synth", "-o", dir + "rgb.y4m", "--pix-fmt", "rgb24", "--size", "16x16"},
         2,
         "yuv4mpeg can only handle",
         false},
        /* The option that named the output. */
        {{"thresholds", "--level", "0.01", "--apply", dir + "apply-in.png", dir + "outdir"},
         2,
         "--apply: cannot tell a container from the name",
         false},
        {{}, 2, "subcommand", false},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const Result r = run(c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (c.code == 1) {
            EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err; /* one clear message */
        }
        if (!c.partial && c.code != 3) {
            EXPECT_EQ(r.out, "") << "nothing printed before the input opened";
        }
        if (c.partial) {
            const std::vector<Row> rows = parse_csv(r.out);
            EXPECT_GT(rows.size(), 1u);
            EXPECT_LT(rows.size(), static_cast<size_t>(kFrames));
            EXPECT_NE(r.err.find(std::to_string(rows.size()) + " frames"), std::string::npos)
                << r.err;
        }
    }

    /* With --tolerate-errors the damaged input is read to its end, and the
     * run says so and ends with "completed with errors". */
    struct Tolerated {
        const char *file;
        int code;
        const char *cause; /* in the message */
    };
    const Tolerated tolerated[] = {
        {"damaged.mkv", 3, "damaged input (first: "},
        {"cut.y4m", 3, "damaged input (first: truncated: "},
        {"good.mkv", 0, ""},
    };
    for (const Tolerated &t : tolerated) {
        SCOPED_TRACE(t.file);
        const Result strict = run({"estimate", dir + t.file});
        const Result r = run({"estimate", dir + t.file, "--tolerate-errors"});
        EXPECT_EQ(r.code, t.code) << r.err;
        /* Every frame the strict run reported, and on past the damage. */
        const size_t rows = parse_csv(r.out).size();
        EXPECT_GE(rows, parse_csv(strict.out).size());
        EXPECT_LE(rows, static_cast<size_t>(kFrames));
        if (t.code == 0) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(rows, static_cast<size_t>(kFrames));
            continue;
        }
        EXPECT_EQ(strict.code, 1);
        EXPECT_NE(r.err.find("completed with errors: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(t.cause), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" of " + std::to_string(rows) + " frames decoded from damaged data"),
                  std::string::npos)
            << r.err;
        const Result summary =
            run({"estimate", dir + t.file, "--tolerate-errors", "--format", "summary"});
        EXPECT_EQ(summary.code, t.code);
        EXPECT_NE(summary.out.find("\ndamaged "), std::string::npos) << summary.out;
    }
}

TEST_F(Cli, SummaryCountsSettledFramesAndShowsNoneForNoEstimate) {
    /* A clip of one frame has no estimate: the summary says "-", never 0. */
    synth("single.y4m", 2.0, "none", {}, 1);
    const Result one =
        run({"estimate", path("single.y4m").string(), "--format", "summary", "--true-sigma", "2"});
    ASSERT_EQ(one.code, 0) << one.err;
    EXPECT_NE(one.out.find("\n  y            -        -        -        -  0                     -\n"), std::string::npos)
        << one.out;
    EXPECT_NE(one.out.find("(y at end: -)"), std::string::npos) << one.out;

    /* The statistics cover the settled frames only: those from the count-th
     * estimate on, as the record's settled flag says; they are the summary
     * line's median and percentiles. */
    synth("settle.y4m", 2.0, "none", {}, 20);
    for (const int count : {4, 8, 19, 30}) {
        SCOPED_TRACE(count);
        const std::string c = std::to_string(count);
        const Result csv = run({"estimate", path("settle.y4m").string(), "--count", c});
        const Result summary =
            run({"estimate", path("settle.y4m").string(), "--count", c, "--format", "summary"});
        ASSERT_EQ(csv.code, 0) << csv.err;
        ASSERT_EQ(summary.code, 0) << summary.err;
        std::vector<double> settled;
        for (const Row &row : parse_csv(csv.out))
            if (row.settled) settled.push_back(row.sigma);
        EXPECT_EQ(settled.size(), static_cast<size_t>(std::max(0, 20 - count)));
        const size_t at = summary.out.find("\n  y ");
        ASSERT_NE(at, std::string::npos) << summary.out;
        char end[16] = "", median[16] = "", low[16] = "", high[16] = "";
        long frames = -1;
        ASSERT_EQ(std::sscanf(summary.out.c_str() + at, "\n  y %15s %15s %15s %15s %ld", end,
                              median, low, high, &frames),
                  5)
            << summary.out;
        EXPECT_EQ(frames, static_cast<long>(settled.size()));
        if (settled.empty()) {
            EXPECT_STREQ(median, "-");
            EXPECT_STREQ(low, "-");
            EXPECT_STREQ(high, "-");
        } else {
            /* The summary line's percentiles: the p-th at p (n - 1) of the
             * values sorted, between order statistics linearly. */
            std::sort(settled.begin(), settled.end());
            const auto percentile = [&](double p) {
                const double place = p * static_cast<double>(settled.size() - 1);
                const size_t i = static_cast<size_t>(place);
                const size_t j = std::min(i + 1, settled.size() - 1);
                return settled[i] + (place - static_cast<double>(i)) * (settled[j] - settled[i]);
            };
            EXPECT_NEAR(std::atof(median), percentile(0.5), 1e-4);
            EXPECT_NEAR(std::atof(low), percentile(0.05), 1e-4);
            EXPECT_NEAR(std::atof(high), percentile(0.95), 1e-4);
        }
    }
}

TEST_F(Cli, SampledSummaryTableGivesTheSummaryLine) {
    /* Sampled, each segment starts with 3 x count frames of warm-up, which
     * enter no statistic: the table's fine median is that of the fine
     * readings after the warm-ups, and the summary line's. */
    synth("sampled.y4m", 3.0, "none", {}, 60, 160, 128);
    const std::string clip = path("sampled.y4m").string();
    const std::vector<std::string> common{"estimate", clip, "--sample", "2x10", "--count", "2"};
    auto args = common;
    args.insert(args.end(), {"--format", "summary", "--summary", path("sampled.jsonl").string()});
    const Result table = run(args);
    const Result csv = run(common);
    ASSERT_EQ(table.code, 0) << table.err;
    ASSERT_EQ(csv.code, 0) << csv.err;
    constexpr int kWarmup = 3 * 2;
    std::vector<double> fine;
    int in_segment = 0;
    for (const std::string &line : lines_of(csv.out)) {
        const std::vector<std::string> f = csv_fields(line);
        if (f.size() != kCsvFields || f[0] == "frame") continue;
        in_segment = f[12] == "started" ? 0 : in_segment + 1;
        if (in_segment >= kWarmup && !f[14].empty()) fine.push_back(std::atof(f[14].c_str()));
    }
    ASSERT_FALSE(fine.empty()) << csv.out;
    std::sort(fine.begin(), fine.end());
    const size_t n = fine.size();
    const double median = n % 2 ? fine[n / 2] : 0.5 * (fine[n / 2 - 1] + fine[n / 2]);
    const size_t at = table.out.find("\n  y ");
    ASSERT_NE(at, std::string::npos) << table.out;
    char cells[6][16] = {};
    ASSERT_EQ(std::sscanf(table.out.c_str() + at, "\n  y %15s %15s %15s %15s %15s %15s", cells[0],
                          cells[1], cells[2], cells[3], cells[4], cells[5]),
              6)
        << table.out;
    EXPECT_NEAR(std::atof(cells[5]), median, 1e-4) << table.out;
    /* The same numbers as the summary line's. */
    const std::string line = slurp(path("sampled.jsonl"));
    for (const auto &[key, cell] : {std::pair<std::string, int>{"\"median\":", 1},
                                    {"\"p5\":", 2},
                                    {"\"p95\":", 3},
                                    {"\"fine\":{\"median\":", 5}}) {
        const size_t k = line.find(key);
        ASSERT_NE(k, std::string::npos) << key << " in " << line;
        EXPECT_NEAR(std::atof(line.c_str() + k + key.size()), std::atof(cells[cell]), 1e-4)
            << key << " in " << line;
    }
}

TEST_F(Cli, LostOutputIsAFailure) {
    /* Every command that prints to standard output fails, with the cause,
     * when the output cannot be written. */
    synth("full.y4m", 2.0, "none", {}, 5);
    const std::string clip = path("full.y4m").string();
    // The first synth case writes its clip to a file and loses its report; the second sends the
    // clip itself to standard output. --help is here because its text can be lost in the same way.
    const std::vector<std::string> cases[] = {
        {"estimate", clip, "--format", "csv"},
        {"estimate", clip, "--format", "json"},
        {"estimate", clip, "--format", "summary"},
        {"thresholds", "--level", "0.01"},
        {"synth", "-o", path("full-copy.y4m").string(), "--frames", "2"},
        {"synth", "-o", "-", "--frames", "2", "--size", "64x48"},
        {"estimate", "--help"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        // Each write to /dev/full fails as if the disk were full. With a file given for standard
        // output, run() reads nothing back, so only the status and the error text are checked.
        const Result r = run(args, "", "/dev/full");
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("standard output: cannot write"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
        /* And the same run into /dev/null, which takes everything, succeeds. */
        EXPECT_EQ(run(args, "", "/dev/null").code, 0);
    }
}

TEST_F(Cli, FailedRunsLeaveEarlierFilesAsTheyWere) {
    const fs::path dir = path("keep");
    fs::create_directories(dir);
    const std::string old_clip = "YUV4MPEG2 an earlier clip\n";
    struct Case {
        const char *what;
        std::vector<std::string> args;
        long file_size_limit;
    };
    const std::string existing = (dir / "existing.y4m").string();
    const Case cases[] = {
        /* The muxer refuses the pixel format once the file would be open. */
        {"refused format", {"synth", "-o", existing, "--pix-fmt", "rgb24", "--size", "16x16"}, 0},
        /* The file size limit stops the run half way, as a full disk would. */
        {"write fails half way", {"synth", "-o", existing, "--frames", "30"}, 64 * 1024},
        {"chart write fails",
         {"estimate", path("clip.y4m").string(), "--plot", (dir / "existing.svg").string()},
         1024},
    };
    synth("clip.y4m", 2.0, "none", {}, 10);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const char *name : {"existing.y4m", "existing.svg"})
            std::ofstream(dir / name, std::ios::binary) << old_clip;
        fs::permissions(dir / "existing.y4m", fs::perms(0640));
        const std::set<std::string> before = names_in(dir);
        const Result r = run(c.args, "", "", c.file_size_limit);
        EXPECT_NE(r.code, 0) << r.err;
        EXPECT_EQ(slurp(dir / "existing.y4m"), old_clip);
        EXPECT_EQ(slurp(dir / "existing.svg"), old_clip);
        EXPECT_EQ(names_in(dir), before) << "a partial file was left";
    }

    /* A new name that fails leaves nothing; one that succeeds replaces the
     * file and keeps its permissions. */
    EXPECT_NE(run({"synth", "-o", (dir / "new.y4m").string(), "--pix-fmt", "rgb24"}).code, 0);
    EXPECT_FALSE(fs::exists(dir / "new.y4m"));
    const Result ok = run({"synth", "-o", existing, "--size", "16x16", "--frames", "2"});
    ASSERT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(slurp(existing).rfind("YUV4MPEG2 W16 H16", 0), 0u);
    EXPECT_EQ(fs::status(existing).permissions() & fs::perms::all, fs::perms(0640));
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"existing.svg", "existing.y4m"}));
}

TEST_F(Cli, AnInterruptedRunLeavesNoPartialFile) {
    const fs::path dir = path("interrupt");
    fs::create_directories(dir);
    const fs::path target = dir / "long.y4m";
    std::ofstream(target, std::ios::binary) << "earlier";
    const std::string out = target.string();
    /* The signal comes the moment the temporary file appears: a few runs,
     * as a signal between making the file and listing it for removal only
     * shows now and then. */
    constexpr int kRuns = 10;
    for (int i = 0; i < kRuns; i++) {
        SCOPED_TRACE("run " + std::to_string(i));
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            execl(kProgram, kProgram, "synth", "-o", out.c_str(), "--size", "16x16", "--pix-fmt",
                  "gray", "--frames", "100000000", static_cast<char *>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        const int status = vz::test::interrupt_once_written(pid, dir, 2);
        ASSERT_NE(status, -1) << "the run ended early";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
        EXPECT_EQ(slurp(target), "earlier");
        ASSERT_EQ(names_in(dir), std::set<std::string>{"long.y4m"});
    }
}

TEST_F(Cli, PipesAndDevicesAreWrittenDirectly) {
    const fs::path dir = path("direct");
    fs::create_directories(dir);
    /* A link to /dev/null stays a link to it. */
    fs::create_symlink("/dev/null", dir / "null.y4m");
    const Result null = run({"synth", "-o", (dir / "null.y4m").string(), "--frames", "2"});
    EXPECT_EQ(null.code, 0) << null.err;
    EXPECT_TRUE(fs::is_symlink(dir / "null.y4m"));
    EXPECT_EQ(fs::read_symlink(dir / "null.y4m"), "/dev/null");

    /* A named pipe gets the clip and stays a pipe. */
    const fs::path fifo = dir / "pipe.y4m";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Has to run beside the program: opening a named pipe for writing waits until someone opens it
    // for reading. slurp returns once the program has closed its end.
    std::thread reader([&] { received = slurp(fifo); });
    const Result piped = run(
        {"synth", "-o", fifo.string(), "--frames", "2", "--size", "16x16", "--pix-fmt", "gray"});
    // received belongs to the thread until this point and must not be read earlier.
    reader.join();
    EXPECT_EQ(piped.code, 0) << piped.err;
    /* The same clip as in a file of its own. */
    const Result file = run({"synth", "-o", path("as-file.y4m").string(), "--frames", "2", "--size",
                             "16x16", "--pix-fmt", "gray"});
    ASSERT_EQ(file.code, 0) << file.err;
    EXPECT_EQ(received, slurp(path("as-file.y4m")));
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(names_in(dir), (std::set<std::string>{"null.y4m", "pipe.y4m"}));
}

TEST_F(Cli, TwoOutputsOfOneFileAreRefused) {
    synth("shared.y4m", 2.0, "none", {}, 5);
    const std::string clip = path("shared.y4m").string();
    const std::string a = path("same.png").string();
    // The same file as a, spelled with an extra "/./", so comparing the two names as text would
    // not show that they are one.
    const std::string b = (path("") / "." / "same.png").string();
    struct Case {
        std::vector<std::string> options;
        const char *message;
    };
    const Case cases[] = {
        {{"--plot", a, "--histogram", a}, "--histogram: '"},
        {{"--plot", a, "--debug-view", b}, "--debug-view: '"},
        {{"--histogram", b, "--debug-view", a}, "--debug-view: '"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[2]);
        std::vector<std::string> args{"estimate", clip};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = run(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("is the file"), std::string::npos) << r.err;
        // The refusal must come before an output is opened. Checking a is enough, since b is the
        // same file.
        EXPECT_FALSE(fs::exists(a));
    }
}

TEST_F(Cli, EveryNumericOptionRefusesNonNumbers) {
    synth("numbers.y4m", 2.0, "none", {}, 3);
    const std::string clip = path("numbers.y4m").string();
    const std::string out = path("numbers-out.y4m").string();
    /* The command before the option, and the option's name as its message
     * gives it. */
    struct Option {
        std::vector<std::string> command;
        std::string option;
    };
    // The options that belong to the program itself; those of the stream layer are added from its
    // table below. The last two thresholds cases get a valid --level, so that the bad value is
    // what is left to refuse.
    std::vector<Option> options = {
        {{"estimate", clip}, "--true-sigma"},
        {{"estimate", clip}, "--frames"},
        {{"synth", "-o", out}, "--sigma"},
        {{"synth", "-o", out}, "--fps"},
        {{"synth", "-o", out}, "--frames"},
        {{"synth", "-o", out}, "--start"},
        {{"thresholds"}, "--level"},
        {{"thresholds"}, "--sigma"},
        {{"thresholds", "--level", "0.01"}, "--factor"},
        {{"thresholds", "--level", "0.01"}, "--offset"},
    };
    for (int id = 0; id < VZS_PARAM_COUNT; id++) {
        const vzs_param_def_t &p = *vzs_param_info(static_cast<vzs_param_id_t>(id));
        // On/off settings are left out, as they take no number.
        if (p.kind != VZS_BOOL) options.push_back({{"estimate", clip}, std::string("--") + p.name});
    }
    /* NaN for every option, and an infinity or a text in turn. */
    const char *const others[] = {"-inf", "text", "inf"};
    for (size_t i = 0; i < options.size(); i++) {
        const Option &o = options[i];
        // Index 0 gets -inf, 1 gets text, 2 gets inf, 3 gets -inf again: each option sees nan and
        // one other value, which keeps the number of runs at two per option.
        for (const char *value : {"nan", others[i % 3]}) {
            SCOPED_TRACE(o.command[0] + " " + o.option + " " + value);
            std::vector<std::string> args = o.command;
            args.push_back(o.option);
            args.push_back(value);
            const Result r = run(args);
            EXPECT_EQ(r.code, 2) << r.err;
            /* The message names the option (the layer's settings without
             * their dashes). */
            EXPECT_NE(r.err.find(o.option.substr(2)), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "");
            // out is shared by the synth cases and is never to be created, so a bad value must be
            // found before the output is opened.
            EXPECT_FALSE(fs::exists(out));
        }
    }
}

TEST_F(Cli, APartialLastFrameIsDamageOnAPipeToo) {
    synth("whole.y4m", 2.0, "none", {}, 10);
    const std::string whole = slurp(path("whole.y4m"));
    struct Case {
        const char *what;
        size_t cut; /* bytes taken off the end */
    };
    // The pixels of a 4:2:0 frame take 160 x 120 x 3 / 2 = 28800 bytes. The largest cut removes
    // just that and leaves the tenth frame's header, so in each case nine frames remain whole.
    const Case cases[] = {
        {"half a frame", kWidth * kHeight},
        {"a frame header only", kWidth * kHeight * 3 / 2},
        {"one byte", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path("partial.y4m"), std::ios::binary)
            << whole.substr(0, whole.size() - c.cut);
        const Result file = run({"estimate", path("partial.y4m").string()});
        // The dash makes the program read its standard input, which run() connects to the file.
        const Result pipe = run({"estimate", "-"}, path("partial.y4m").string());
        for (const Result *r : {&file, &pipe}) {
            EXPECT_EQ(r->code, 1) << r->err;
            EXPECT_NE(r->err.find("truncated: "), std::string::npos) << r->err;
            /* What was measured before is kept. */
            EXPECT_EQ(parse_csv(r->out).size(), 9u);
        }
        /* The same judgement, whichever way the bytes came. */
        EXPECT_EQ(pipe.out, file.out);
        // Compared from "truncated" on, because the text before it names the input and differs
        // between the two runs.
        EXPECT_EQ(pipe.err.substr(pipe.err.find("truncated")),
                  file.err.substr(file.err.find("truncated")));
    }
    /* The whole clip through a pipe is whole. */
    const Result r = run({"estimate", "-"}, path("whole.y4m").string());
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(parse_csv(r.out).size(), 10u);
}

TEST_F(Cli, AnEditListIsNoDamage) {
    /* An MP4 cut without re-encoding from H.264 with B-frames, as phones and
     * editors write them: its edit list shows fewer frames than the track
     * announces, and FFmpeg decodes it cleanly. */
    const std::string ffmpeg = VZ_FFMPEG_PROGRAM;
    if (ffmpeg.empty()) GTEST_SKIP() << "no ffmpeg program";
    synth("long.y4m", 2.0, "object", {}, 100);
    const std::string long_mp4 = path("long.mp4").string(), cut = path("cut.mp4").string();
    // B-frames and a keyframe at most 30 frames apart: a cut made without re-encoding has to start
    // at a keyframe, so the file can hold frames from before the wanted time, which the edit list
    // hides.
    const Result encoded = run_other(ffmpeg, {"-v", "error", "-y", "-i", path("long.y4m").string(),
                                              "-c:v", "libx264", "-bf", "3", "-g", "30", long_mp4});
    if (encoded.code != 0) GTEST_SKIP() << "the ffmpeg program cannot write H.264: " << encoded.err;
    ASSERT_EQ(
        run_other(ffmpeg, {"-v", "error", "-y", "-ss", "1.3", "-i", long_mp4, "-c", "copy", cut})
            .code,
        0);
    /* The frames FFmpeg decodes, one line each (lines with # are comments). */
    const Result frames = run_other(
        ffmpeg, {"-v", "error", "-i", cut, "-vsync", "passthrough", "-f", "framemd5", "-"});
    ASSERT_EQ(frames.code, 0) << frames.err;
    size_t decoded = 0;
    // Passthrough keeps FFmpeg from doubling or dropping frames to even out the rate, so these
    // lines count the frames as decoded.
    for (const std::string &line : lines_of(frames.out)) decoded += !line.empty() && line[0] != '#';
    // Guards the comparison below, which would pass with nothing decoded on either side.
    ASSERT_GT(decoded, 0u);

    const Result r = run({"estimate", cut});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(parse_csv(r.out).size(), decoded);

    /* Damage in the same file is still found by what the demuxer says. */
    const std::string bytes = slurp(cut);
    // Half of the file, under a new name, so that the message can be checked for the name of the
    // damaged input.
    std::ofstream(path("cut-short.mp4"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    const Result short_file = run({"estimate", path("cut-short.mp4").string()});
    EXPECT_EQ(short_file.code, 1);
    EXPECT_NE(short_file.err.find("cut-short.mp4: "), std::string::npos) << short_file.err;
}

/* The value just inside or just outside an end of a setting's range: one
 * Q24 step for real settings, one for whole ones. */
double beside_end(const vzs_param_def_t &p, bool high, bool inside) {
    // A closed end belongs to the range and an open one does not. With a closed upper end of 127
    // for a whole setting, inside gives 127 and outside 128. With an open upper end the end itself
    // is outside and one step below it is inside. At the lower end the step points the other way.
    const double end = high ? p.hi : p.lo;
    const bool open = high ? p.hi_open : p.lo_open;
    const double step = p.kind == VZS_REAL ? std::ldexp(1.0, -QM_Q24) : 1.0;
    const double outward = high ? step : -step;
    if (inside) return open ? end - outward : end;
    return open ? end : end + outward;
}

TEST_F(Cli, SettingsAreAcceptedAndRefusedAsTheLayerSays) {
    /* Large enough for the largest block. */
    synth("extremes.y4m", 2.0, "none", {"--pix-fmt", "gray"}, 3, 192, 184);
    const std::string clip = path("extremes.y4m").string();
    for (int id = 0; id < VZS_PARAM_COUNT; id++) {
        const vzs_param_def_t &p = *vzs_param_info(static_cast<vzs_param_id_t>(id));
        if (p.kind == VZS_BOOL) continue;
        for (const bool high : {false, true})
            for (const bool inside : {true, false}) {
                const double value = beside_end(p, high, inside);
                char text[40];
                // 17 significant digits bring a double back unchanged. With fewer, a value one
                // small step past the end could be rounded onto the end and be accepted.
                std::snprintf(text, sizeof(text), "%.17g", value);
                SCOPED_TRACE(std::string(p.name) + " " + text);
                std::vector<std::string> args{"estimate", clip, std::string("--") + p.name, text};
                /* The longest ring per bin needs the fewest bins. */
                if (id == VZS_HIST_FILL && high) {
                    // The upper bound of hist-fill depends on hist-bits, as the sample ring has a
                    // largest size for all bins together: with 7 bits the limit is 511. The full
                    // range of the table is reached with the fewest bins.
                    args.push_back("--hist-bits");
                    args.push_back("1");
                }
                const Result r = run(args);
                if (inside) {
                    EXPECT_EQ(r.code, 0) << r.err;
                    EXPECT_EQ(parse_csv(r.out).size(), 3u);
                    continue;
                }
                char message[VZS_MESSAGE_MAX] = "";
                EXPECT_FALSE(vzs_param_check(static_cast<vzs_param_id_t>(id), value, message));
                EXPECT_EQ(r.code, 2);
                // The message must be the layer's own behind the program's prefix, so the program
                // may not check ranges with words of its own.
                EXPECT_EQ(lines_of(r.err).at(0), std::string("vuzudovu: usage error: ") + message);
                EXPECT_EQ(r.out, "");
            }
    }
}

TEST_F(Cli, HelpAndVersion) {
    for (const char *command : {"estimate", "synth", "thresholds"}) {
        const Result r = run({command, "--help"});
        EXPECT_EQ(r.code, 0) << command;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << command;
    }
    const Result estimate = run({"estimate", "--help"});
    EXPECT_NE(estimate.out.find("Exit status: 0 success"), std::string::npos) << estimate.out;
    /* Every setting of the stream layer's table is an option, with its range
     * and default; an on/off one has its --no- form beside it. */
    for (int id = 0; id < VZS_PARAM_COUNT; id++) {
        const vzs_param_def_t &p = *vzs_param_info(static_cast<vzs_param_id_t>(id));
        const std::string option = std::string("--") + p.name;
        /* --profile names the profile's file rather than switching it on. */
        const bool flag = p.kind == VZS_BOOL && id != VZS_PROFILE;
        // An on/off option is listed together with its --no- form. For the others the space ends
        // the name, so an option that merely begins with the same letters does not match.
        const size_t at = estimate.out.find(flag ? option + ",--no-" + p.name : option + " ");
        ASSERT_NE(at, std::string::npos) << option << "\n" << estimate.out;
        const std::string line = estimate.out.substr(at, estimate.out.find('\n', at) - at);
        if (p.kind != VZS_BOOL) {
            EXPECT_NE(line.find(p.range), std::string::npos) << line;
            char def[32];
            // The default is looked for between an equals sign and a space, so a default of 1 is
            // not found in a printed 10.
            std::snprintf(def, sizeof(def), "=%g ", p.def);
            EXPECT_NE(line.find(def), std::string::npos) << line;
        }
    }
    const Result v = run({"--version"});
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(v.out.rfind("vuzudovu ", 0), 0u) << v.out;
}

TEST_F(Cli, PicturesAreValidImages) {
    synth("pictures.mkv", 2.0, "object");
    const Result r = run({"estimate", path("pictures.mkv").string(), "--plane", "all", "--plot",
                          path("sigma.png").string(), "--histogram", path("hist.png").string(),
                          "--debug-view", path("blocks.png").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    // png_size gives 0 x 0 for a file that is no PNG, so asking for a size above 0 checks the
    // format as well.
    const auto plot = png_size(path("sigma.png"));
    EXPECT_GT(plot.first, 0u);
    EXPECT_GT(plot.second, 0u);
    EXPECT_GT(png_size(path("hist.png")).first, 0u);
    /* The block marks cover the frame they were drawn over. */
    EXPECT_EQ(png_size(path("blocks.png")), std::make_pair(unsigned{kWidth}, unsigned{kHeight}));

    ASSERT_EQ(
        run({"estimate", path("pictures.mkv").string(), "--plot", path("sigma.svg").string()}).code,
        0);
    const std::string svg = slurp(path("sigma.svg"));
    // Searching backwards from position 0 can match at the very start and nowhere else, so this
    // asks whether the text begins with the declaration. The same form is used for other prefixes
    // here.
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

/* The pixels of the first frame of a grey YUV4MPEG file, row by row; empty
 * when it is not one. */
std::string y4m_grey_frame(const fs::path &file, int *width, int *height) {
    const std::string data = slurp(file);
    const size_t header_end = data.find('\n');
    if (data.rfind("YUV4MPEG2 ", 0) != 0 || header_end == std::string::npos) return "";
    const std::string header = data.substr(0, header_end);
    if (header.find(" C") != std::string::npos && header.find(" Cmono") == std::string::npos)
        return "";
    // The leading space makes each letter match at the start of a header field. atoi then stops at
    // the space or the line end behind the number.
    const size_t w = header.find(" W"), h = header.find(" H");
    if (w == std::string::npos || h == std::string::npos) return "";
    *width = std::atoi(header.c_str() + w + 2);
    *height = std::atoi(header.c_str() + h + 2);
    const size_t frame = data.find("FRAME\n", header_end);
    const size_t size = static_cast<size_t>(*width) * static_cast<size_t>(*height);
    // 6 is the length of "FRAME\n". The length test refuses a file that ends within the frame,
    // where substr would quietly return fewer pixels.
    if (frame == std::string::npos || data.size() < frame + 6 + size) return "";
    return data.substr(frame + 6, size);
}

/* The library's table for a level, factor and offset in natural units. */
std::vector<int> library_table(double level, double factor, double offset) {
    uint8_t lut[256] = {0};
    vz::ImagePtr scratch(ic_image_create(0, 0, 1, IC_TYPE_U8, 1, 1, 0));
    EXPECT_TRUE(scratch);
    // The library takes fixed-point numbers: level times 2 to the power QM_Q24, and factor and
    // offset times 2 to the power QM_Q16. Rounding to the nearest step matters, as cutting off
    // could give a level one step below the one the program uses.
    noise_compute_log_thresholds(
        scratch.get(), static_cast<int32_t>(std::lround(std::ldexp(level, QM_Q24))),
        static_cast<int32_t>(std::lround(std::ldexp(factor, QM_Q16))),
        static_cast<int32_t>(std::lround(std::ldexp(offset, QM_Q16))), lut);
    return std::vector<int>(lut, lut + 256);
}

/* The table the program prints, value by value. */
std::vector<int> printed_table(const Result &r) {
    const std::vector<std::string> lines = lines_of(r.out);
    // One header line and one line for each of the 256 pixel values, which must come in order from
    // 0.
    EXPECT_EQ(lines.size(), 257u) << r.out;
    EXPECT_TRUE(!lines.empty() && lines[0] == "value,threshold");
    std::vector<int> table;
    for (size_t i = 1; i < lines.size(); i++) {
        int value = -1, threshold = -1;
        EXPECT_EQ(std::sscanf(lines[i].c_str(), "%d,%d", &value, &threshold), 2) << lines[i];
        EXPECT_EQ(value, static_cast<int>(i) - 1);
        table.push_back(threshold);
    }
    return table;
}

TEST_F(Cli, ThresholdsTableAndApply) {
    /* The program prints the library's table for the level the options
     * name, as a fraction of full scale or in pixel levels. */
    struct Case {
        std::vector<std::string> args;
        double level, factor, offset;
    };
    // The first two cases name one level in two units: 2.55 pixel levels are 2.55 / 255 = 0.01 of
    // full scale, so both must print the same table.
    const Case cases[] = {
        {{"--level", "0.01"}, 0.01, 1.0, 0.0},
        {{"--sigma", "2.55"}, 0.01, 1.0, 0.0},
        {{"--level", "0.02", "--factor", "0.5", "--offset", "10"}, 0.02, 0.5, 10.0},
        {{"--sigma", "5", "--factor", "3"}, 5.0 / QM_FULL_SCALE, 3.0, 0.0},
        {{"--level", "0"}, 0.0, 1.0, 0.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::vector<std::string> args{"thresholds"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<int> expected = library_table(c.level, c.factor, c.offset);
        EXPECT_EQ(printed_table(r), expected);
        /* The table means something: a noise level gives thresholds that
         * fall from the dark end, no level gives none. */
        if (c.level > 0.0)
            EXPECT_GT(expected.front(), expected.back());
        else
            EXPECT_EQ(expected, std::vector<int>(256, 0));
    }

    /* --apply maps every pixel of the luma through that table. */
    synth("still.y4m", 2.0, "none", {"--pix-fmt", "gray"}, 1);
    const Result applied = run({"thresholds", "--level", "0.01", "--apply",
                                path("still.y4m").string(), path("map.y4m").string()});
    ASSERT_EQ(applied.code, 0) << applied.err;
    int w = 0, h = 0, mw = 0, mh = 0;
    const std::string in = y4m_grey_frame(path("still.y4m"), &w, &h);
    const std::string out = y4m_grey_frame(path("map.y4m"), &mw, &mh);
    // Also catches an unreadable input, for which y4m_grey_frame can return before it sets the
    // sizes, leaving them at 0.
    ASSERT_EQ(std::make_pair(w, h), std::make_pair(kWidth, kHeight));
    ASSERT_EQ(std::make_pair(mw, mh), std::make_pair(w, h));
    ASSERT_EQ(out.size(), in.size());
    const std::vector<int> table = library_table(0.01, 1.0, 0.0);
    size_t changed = 0;
    for (size_t i = 0; i < in.size(); i++) {
        // char may be signed, so a pixel of 128 or more could turn into a negative index without
        // this cast.
        const auto value = static_cast<unsigned char>(in[i]);
        ASSERT_EQ(static_cast<unsigned char>(out[i]), table[value]) << "pixel " << i;
        changed += out[i] != in[i];
    }
    EXPECT_GT(changed, in.size() / 2); /* not a copy of the input */
}

} // namespace
