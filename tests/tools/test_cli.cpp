/*
 * End-to-end tests of the installed program: clips written by `synth`,
 * measured by `estimate`, and the exit codes and messages of bad input.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char *kProgram = VZ_CLI_PROGRAM;
constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kFrames = 30;

struct Result {
    int code = -1;
    std::string out, err;
};

std::string slurp(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Cli : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/vz-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = new fs::path(pattern);
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
        dir_ = nullptr;
    }

    static fs::path path(const std::string &name) { return *dir_ / name; }

    /* Runs the program with args, stdin from stdin_file (or /dev/null). */
    static Result run(const std::vector<std::string> &args, const std::string &stdin_file = "") {
        const fs::path out = path("stdout.txt"), err = path("stderr.txt");
        const pid_t pid = fork();
        if (pid == 0) {
            const int in = open(stdin_file.empty() ? "/dev/null" : stdin_file.c_str(), O_RDONLY);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || o < 0 || e < 0) _exit(127);
            dup2(in, 0);
            dup2(o, 1);
            dup2(e, 2);
            std::vector<char *> argv{const_cast<char *>(kProgram)};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(kProgram, argv.data());
            _exit(127);
        }
        Result r;
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid)
            r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    /* Writes a clip and returns the true sigma of its luma. */
    static double synth(const std::string &name, double sigma, const std::string &motion,
                        std::vector<std::string> extra = {}, int frames = kFrames,
                        int width = kWidth, int height = kHeight) {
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
        return at == std::string::npos ? 0.0 : std::atof(r.out.c_str() + at + 11);
    }

    static fs::path *dir_;
};

fs::path *Cli::dir_ = nullptr;

struct Row {
    long frame = 0;
    double pts = 0.0;
    std::string plane;
    long level = 0;
    double sigma = 0.0;
};

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<Row> parse_csv(const std::string &text) {
    std::vector<std::string> lines = lines_of(text);
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return {};
    EXPECT_EQ(lines[0], "frame,pts,plane,level,sigma");
    std::vector<Row> rows;
    for (size_t i = 1; i < lines.size(); i++) {
        Row r;
        char plane[8] = {0};
        EXPECT_EQ(std::sscanf(lines[i].c_str(), "%ld,%lf,%7[^,],%ld,%lf", &r.frame, &r.pts, plane,
                              &r.level, &r.sigma),
                  5)
            << lines[i];
        r.plane = plane;
        rows.push_back(r);
    }
    return rows;
}

/* The value of "key": in a flat JSON object of numbers and strings. */
std::string json_field(const std::string &line, const std::string &key) {
    const std::string tag = "\"" + key + "\":";
    const size_t at = line.find(tag);
    if (at == std::string::npos) return "";
    size_t begin = at + tag.size();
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
        r.sigma = std::atof(json_field(line, "sigma").c_str());
        rows.push_back(r);
    }
    return rows;
}

/* Width and height from a PNG's IHDR chunk; 0 x 0 if it is no PNG. */
std::pair<unsigned, unsigned> png_size(const fs::path &file) {
    const std::string data = slurp(file);
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    if (data.size() < 24 || data.compare(0, 8, kSignature, 8) != 0 ||
        data.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto be32 = [&](size_t at) {
        unsigned v = 0;
        for (size_t i = 0; i < 4; i++) v = (v << 8) | static_cast<unsigned char>(data[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

/* Tolerated error of the estimate against the true sigma. */
double allowed_error(double sigma) {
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
        EXPECT_NEAR(truth, c.sigma, 0.1);
        const Result r = run({"estimate", path(c.file).string()});
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<Row> rows = parse_csv(r.out);
        ASSERT_EQ(rows.size(), static_cast<size_t>(kFrames));
        EXPECT_EQ(rows.front().level, 0); /* the first frame gives no estimate */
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
        EXPECT_EQ(b.front().level, 0);
        EXPECT_NEAR(b.back().sigma, truth, 0.1 * truth);
        std::printf("pan at sigma %.4f: %.4f plain (%+.1f%%), %.4f aligned (%+.1f%%)\n", truth,
                    a.back().sigma, 100.0 * (a.back().sigma / truth - 1.0), b.back().sigma,
                    100.0 * (b.back().sigma / truth - 1.0));

        /* The summary counts the frames compared with a shifted reference:
         * every one after the first. */
        const Result summary =
            run({"estimate", path(file).string(), "--align", "--format", "summary"});
        ASSERT_EQ(summary.code, 0) << summary.err;
        const size_t at = summary.out.find("\naligned ");
        ASSERT_NE(at, std::string::npos) << summary.out;
        long count = -1;
        EXPECT_EQ(std::sscanf(summary.out.c_str() + at, "\naligned y %ld frames", &count), 1);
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
        EXPECT_DOUBLE_EQ(b[i].pts, a[i].pts);
        EXPECT_EQ(b[i].level, a[i].level);
        EXPECT_DOUBLE_EQ(b[i].sigma, a[i].sigma);
        /* sigma is the level in pixel levels: R(255 x level, 8) / 2^16. */
        const double sigma = static_cast<double>((a[i].level * 255 + 128) >> 8) / 65536.0;
        EXPECT_NEAR(a[i].sigma, sigma, 0.00005);
    }
    EXPECT_GT(a.back().pts, a.front().pts);
}

TEST_F(Cli, PlaneAllMeasuresEveryPlaneOfA420Clip) {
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
        EXPECT_EQ(rows[i].frame, static_cast<long>(i / 3));
        EXPECT_EQ(rows[i].plane, std::string(1, "yuv"[i % 3]));
        last[rows[i].plane] = rows[i].sigma;
    }
    EXPECT_NEAR(last["y"], truth[0], allowed_error(truth[0]));
    EXPECT_NEAR(last["u"], truth[1], allowed_error(truth[1]));
    EXPECT_NEAR(last["v"], truth[2], allowed_error(truth[2]));
}

TEST_F(Cli, SizeChangeStartsANewEstimator) {
    const std::string pattern = path("seq_%03d.png").string();
    ASSERT_EQ(run({"synth", "-o", pattern, "--size", "160x120", "--frames", "10"}).code, 0);
    ASSERT_EQ(
        run({"synth", "-o", pattern, "--size", "128x96", "--frames", "10", "--start", "10"}).code,
        0);
    /* With --align the aligner starts afresh with its estimator. */
    for (const char *extra : {"", "--align"}) {
        SCOPED_TRACE(extra);
        std::vector<std::string> args{"estimate", pattern};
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
            EXPECT_EQ(rows[i].level == 0, i == 0 || i == 10) << i;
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

    struct Case {
        std::vector<std::string> args;
        int code;
        const char *message;
        bool partial; /* some frames were reported before the error */
    };
    const std::string dir = path("").string();
    const Case cases[] = {
        {{"estimate", dir + "missing.mkv"}, 1, "cannot open: No such file", false},
        {{"estimate", dir + "junk.mkv"}, 1, "cannot open", false},
        {{"estimate", dir + "sound.wav"}, 1, "no video stream", false},
        {{"estimate", dir + "cut.y4m"}, 1, "truncated", true},
        {{"estimate", dir + "damaged.mkv"}, 1, "damaged data", true},
        {{"estimate", "--raw", "2x2", dir + "tiny.raw"}, 1, "smaller than one block", false},
        {{"estimate", dir + "good.mkv", "--hist-bits", "9"},
         2,
         "--hist-bits: 9 is out of range 0..8",
         false},
        {{"estimate", dir + "good.mkv", "--min-level", "1.5"}, 2, "--min-level", false},
        {{"estimate", dir + "good.mkv", "--hist-fill", "1000"}, 2, "--hist-fill", false},
        {{"estimate", dir + "good.mkv", "--plane", "w"}, 2, "--plane", false},
        {{"estimate", dir + "good.mkv", "--plot", dir + "plot.gif"}, 2, "--plot", false},
        {{"estimate"}, 2, "INPUT is required", false},
        {{"synth", "-o", dir + "clip.unknown"}, 2, "--output", false},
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
        if (c.partial) {
            const std::vector<Row> rows = parse_csv(r.out);
            EXPECT_GT(rows.size(), 1u);
            EXPECT_LT(rows.size(), static_cast<size_t>(kFrames));
            EXPECT_NE(r.err.find(std::to_string(rows.size()) + " frames"), std::string::npos)
                << r.err;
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
    EXPECT_NE(estimate.out.find("--align"), std::string::npos) << estimate.out;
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
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

TEST_F(Cli, ThresholdsTableAndApply) {
    const Result table = run({"thresholds", "--level", "0.01"});
    ASSERT_EQ(table.code, 0) << table.err;
    const std::vector<std::string> lines = lines_of(table.out);
    ASSERT_EQ(lines.size(), 257u);
    EXPECT_EQ(lines[0], "value,threshold");
    for (int i = 0; i < 256; i++) {
        int value = -1, threshold = -1;
        ASSERT_EQ(
            std::sscanf(lines[static_cast<size_t>(i) + 1].c_str(), "%d,%d", &value, &threshold), 2);
        EXPECT_EQ(value, i);
        EXPECT_GE(threshold, 0);
        EXPECT_LE(threshold, 255);
    }

    synth("still.png", 2.0, "none", {}, 1);
    const Result applied = run({"thresholds", "--level", "0.01", "--apply",
                                path("still.png").string(), path("map.png").string()});
    ASSERT_EQ(applied.code, 0) << applied.err;
    EXPECT_EQ(png_size(path("map.png")), std::make_pair(unsigned{kWidth}, unsigned{kHeight}));
}

} // namespace
