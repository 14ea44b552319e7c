// SPDX-License-Identifier: BSD-2-Clause
/*
 * The program's noise profile outputs: --profile writes the stream layer's
 * JSON of the frames it measured, byte for byte; --profile-plot a picture of
 * the documented size; both are checked before any decoding and refused
 * with the other outputs' rules.
 */
#include <gtest/gtest.h>

#include "program_suite.h"
#include "vzimage.hpp"
#include "vzstream.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vz::test::png_size;
using vz::test::Result;
using vz::test::slurp;

/* The picture's size, as the program's README and --help describe it. */
constexpr unsigned kPlotWidth = 960;
constexpr unsigned kPlotHeight = 480;

class ProfileCli : public vz::test::ProgramSuite {
protected:
    /* A grey clip of 160x120 and 20 frames (or as many as given) with noise
     * of variance 0.05 I + 1 through a [1 2 1] blur; extra options of
     * `synth` after the rest. */
    static std::string clip(const std::string &name, const std::vector<std::string> &extra = {},
                            int frames = 20) {
        std::vector<std::string> args{"synth",
                                      "-o",
                                      path(name).string(),
                                      "--sigma",
                                      "1",
                                      "--signal-gain",
                                      "0.05",
                                      "--kernel",
                                      "1,2,1",
                                      "--size",
                                      "160x120",
                                      "--frames",
                                      std::to_string(frames),
                                      "--pix-fmt",
                                      "gray"};
        // The extras follow the fixed options, so a caller can add a motion or a seed without
        // restating the format, which stays gray as y4m_grey_frames needs.
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = run(args);
        // EXPECT and not ASSERT, because a fatal assertion returns void and this function returns
        // a string. After a failed synth the caller still gets the name and goes on.
        EXPECT_EQ(r.code, 0) << r.err;
        return path(name).string();
    }

};

/* Every frame of a grey YUV4MPEG file; empty when it is not one. */
std::vector<std::string> y4m_grey_frames(const std::string &file, int *width, int *height) {
    const std::string data = slurp(file);
    // The stream header is the first line. rfind(..., 0) can match only at position 0, so it tests
    // for a prefix without scanning the file.
    const size_t header_end = data.find('\n');
    if (data.rfind("YUV4MPEG2 ", 0) != 0 || header_end == std::string::npos) return {};
    const std::string header = data.substr(0, header_end);
    // The leading space ties the letter to the start of a header token. The offset of 2 below
    // skips the space and the letter, and atoi stops at the next space: " W160 H120" gives 160 and
    // 120.
    const size_t w = header.find(" W"), h = header.find(" H");
    if (w == std::string::npos || h == std::string::npos) return {};
    *width = std::atoi(header.c_str() + w + 2);
    *height = std::atoi(header.c_str() + h + 2);
    // One byte for each pixel and no chroma planes: 160x120 makes 19200 bytes a frame. A file with
    // chroma would be cut at the wrong places.
    const size_t size = static_cast<size_t>(*width) * static_cast<size_t>(*height);
    std::vector<std::string> frames;
    // Each search resumes after the pixels of the frame just read, so pixel bytes that happen to
    // spell FRAME are not taken for a frame header.
    for (size_t at = data.find("FRAME", header_end); at != std::string::npos;
         at = data.find("FRAME", at + size)) {
        // The pixels begin after the end of the FRAME line, whatever parameters it carries. If
        // there is no newline, npos + 1 wraps to 0, which the next line catches. A frame cut short
        // discards the whole result, not just that frame.
        at = data.find('\n', at) + 1;
        if (at == 0 || data.size() < at + size) return {};
        frames.push_back(data.substr(at, size));
    }
    return frames;
}

/* The stream layer's profile JSON of a grey clip's frames with settings s,
 * the estimator's grid shuffled from random()'s first state as in a fresh
 * program. */
std::string layer_profile(const std::string &file, vzs_settings_t s) {
    int width = 0, height = 0;
    const std::vector<std::string> frames = y4m_grey_frames(file, &width, &height);
    EXPECT_FALSE(frames.empty());
    // s is a copy, so switching the profile on here leaves the caller's settings as they were.
    s.value[VZS_PROFILE] = 1.0;
    // Seeded at each call and before the stream exists: the cases share this process, and numbers
    // drawn for an earlier case would otherwise shift the shuffle away from that of a newly
    // started program.
    srandom(1);
    char msg[VZS_MESSAGE_MAX];
    vzs_stream_t *stream = vzs_stream_create(&s, nullptr, nullptr, msg);
    EXPECT_NE(stream, nullptr) << msg;
    // The EXPECT above records the failure but does not stop the function, so the null stream has
    // to be turned away here.
    if (!stream) return "";
    for (size_t i = 0; i < frames.size(); i++) {
        // Rows are packed with no padding, so the stride and the width are the same number. The
        // pixels belong to frames, which lives until after the stream is deleted.
        const vz::PlaneView view{reinterpret_cast<const uint8_t *>(frames[i].data()), width, width,
                                 height};
        vz::ImagePtr image = vz::wrap_plane(view, nullptr, nullptr);
        // Zeroed first, so the fields not set below are zero or null. The frame only borrows the
        // image: image keeps it alive through the feed and releases it at the end of the
        // iteration.
        vzs_frame_t f{};
        f.index = static_cast<int64_t>(i);
        f.format = "gray";
        f.n_planes = 1;
        f.image[0] = image.get();
        vzs_record_t record;
        // The record of each frame is needed only as a place to write to; what is compared is the
        // profile gathered over all the feeds.
        EXPECT_EQ(vzs_stream_feed(stream, &f, &record), 0);
    }
    vzs_profile_t profile;
    // Read after the last feed and before the stream is deleted. The profile is filled into a
    // local, which the JSON below is made from once the stream is gone.
    EXPECT_EQ(vzs_stream_profile(stream, 0, &profile), 1);
    vzs_stream_delete(stream);
    char json[1 << 14];
    const int n = vzs_profile_json(&profile, 1, json, sizeof json);
    EXPECT_GT(n, 0);
    // The length must be under the 16384 bytes of the buffer, so that a text too long for it shows
    // up here and not as a puzzling mismatch in the caller.
    EXPECT_LT(static_cast<size_t>(n), sizeof json);
    return json;
}

// The same clip takes two routes, through the program and through the stream layer in this
// process, and the two texts must be equal. That leaves no tolerance: a change in number
// formatting on one side alone fails the test.
TEST_F(ProfileCli, TheFileIsTheLayersProfileOfTheFramesMeasured) {
    struct Case {
        const char *name;
        std::vector<std::string> synth, options;
        std::vector<std::pair<vzs_param_id_t, double>> settings;
    };
    // options and settings must say the same thing, once for the command line and once for the
    // layer. "--block-size 6" is paired with VZS_BLOCK_SIZE at 6.0, for instance; a row with only
    // one of them would compare two different measurements. synth shapes the clip itself, which
    // both routes read.
    const Case cases[] = {
        {"still", {}, {}, {}},
        {"pan, aligned", {"--motion", "pan"}, {"--align"}, {{VZS_ALIGN, 1.0}}},
        {"bands and blocks",
         {"--seed", "7"},
         {"--profile-bands", "5", "--block-size", "6"},
         {{VZS_PROFILE_BANDS, 5.0}, {VZS_BLOCK_SIZE, 6.0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The clip and the JSON keep their names from case to case, and each run writes over the
        // last one's.
        const std::string file = clip("profile.y4m", c.synth);
        const fs::path json = path("profile.json");
        std::vector<std::string> args{"estimate", file, "--profile", json.string()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        vzs_settings_t s;
        // Defaults first, then the case's overrides, so a setting the row leaves out has the
        // layer's default, as an option left out should have in the program.
        vzs_settings_init(&s);
        for (const auto &[id, value] : c.settings) s.value[id] = value;
        EXPECT_EQ(slurp(json), layer_profile(file, s));
        /* The records are those of a run without the profile. */
        std::vector<std::string> plain{"estimate", file};
        plain.insert(plain.end(), c.options.begin(), c.options.end());
        // Standard output is compared whole, so asking for a profile may not alter or add a single
        // byte there.
        EXPECT_EQ(run(plain).out, r.out);
    }
}

/* Whether each plane's colour (the program's: y blue, u green, v red) is
 * in the picture's band panel and in its correlation panel, the picture
 * read back by the ffmpeg program; empty without it. */
using Colours = std::vector<std::pair<bool, bool>>;
Colours plane_colours(const std::string &ffmpeg, const fs::path &png, const fs::path &scratch) {
    if (ffmpeg.empty()) return {};
    const fs::path raw = scratch / "picture.rgb";
    const Result r = vz::test::run_program(ffmpeg,
                                           {"-v", "error", "-y", "-i", png.string(), "-f",
                                            "rawvideo", "-pix_fmt", "rgb24", raw.string()},
                                           scratch);
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string rgb = slurp(raw);
    EXPECT_EQ(rgb.size(), size_t{kPlotWidth} * kPlotHeight * 3);
    if (rgb.size() != size_t{kPlotWidth} * kPlotHeight * 3) return {};
    const int colours[3][3] = {{26, 64, 179}, {26, 140, 51}, {191, 38, 26}};
    /* The panels meet between x 610 and 700. */
    constexpr unsigned kBetweenPanels = 650;
    Colours found(3, {false, false});
    for (size_t i = 0; i < rgb.size(); i += 3) {
        const bool right = (i / 3) % kPlotWidth >= kBetweenPanels;
        for (int c = 0; c < 3; c++) {
            bool near = true;
            for (int k = 0; k < 3; k++)
                near =
                    near && std::abs(static_cast<unsigned char>(rgb[i + k]) - colours[c][k]) <= 6;
            if (near) (right ? found[c].second : found[c].first) = true;
        }
    }
    return found;
}

TEST_F(ProfileCli, EveryPlaneAndThePicture) {
    const Result help = run({"estimate", "--help"});
    EXPECT_NE(help.out.find(std::to_string(kPlotWidth) + "x" + std::to_string(kPlotHeight)),
              std::string::npos)
        << help.out;
    const std::string file = path("planes.y4m").string();
    const Result made = run({"synth", "-o", file, "--sigma", "2", "--signal-gain", "0.02", "--size",
                             "128x96", "--frames", "16"});
    ASSERT_EQ(made.code, 0) << made.err;
    struct Case {
        const char *name;
        std::vector<std::string> options;
        const char *json_start;   /* of the JSON, or null when none is asked */
        std::vector<bool> planes; /* drawn in either panel: y, u, v */
    };
    const Case cases[] = {
        {"every plane", {"--plane", "all"}, "{\"y\":{\"bands\":[", {true, true, true}},
        {"chroma", {"--plane", "v"}, "{\"v\":{\"bands\":[", {false, false, true}},
        {"picture alone", {}, nullptr, {true, false, false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path("p.json"));
        fs::remove(path("p.png"));
        std::vector<std::string> args{"estimate", file, "--profile-plot", path("p.png").string()};
        if (c.json_start) args.insert(args.end(), {"--profile", path("p.json").string()});
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(png_size(path("p.png")), std::make_pair(kPlotWidth, kPlotHeight));
        const Colours colours = plane_colours(VZ_FFMPEG_PROGRAM, path("p.png"), scratch());
        for (size_t p = 0; p < colours.size(); p++) {
            EXPECT_EQ(colours[p].first, c.planes[p]) << "band panel, plane " << p;
            EXPECT_EQ(colours[p].second, c.planes[p]) << "correlation panel, plane " << p;
        }
        EXPECT_EQ(fs::exists(path("p.json")), c.json_start != nullptr);
        if (!c.json_start) continue;
        const std::string json = slurp(path("p.json"));
        EXPECT_EQ(json.rfind(c.json_start, 0), 0u) << json;
        const bool all = c.options.size() > 1 && c.options[1] == "all";
        EXPECT_EQ(json.find(",\"u\":{\"bands\":[") != std::string::npos, all) << json;
        EXPECT_EQ(json.find(",\"v\":{\"bands\":[") != std::string::npos, all) << json;
    }
}

TEST_F(ProfileCli, OutputsAreCheckedBeforeAnyDecoding) {
    const std::string file = clip("checked.y4m");
    const std::string shared = path("shared.png").string();
    struct Case {
        std::vector<std::string> options;
        int code;
        const char *message;
    };
    const Case cases[] = {
        {{"--profile-plot", path("p.svg").string()}, 2, "--profile-plot: '"},
        {{"--profile-plot", path("p.json").string()}, 2, "' must end in .png"},
        {{"--profile", shared, "--plot", shared}, 2, "--profile: '"},
        {{"--profile-plot", shared, "--histogram", shared}, 2, "is the file"},
        {{"--profile", path("p.json").string(), "--profile-plot", path("p.json").string()},
         2,
         "' must end in .png"},
        /* The table's on/off setting gave way to the file option. */
        {{"--profile"}, 2, "--profile"},
        {{"--profile", path("missing/p.json").string()}, 1, "cannot create a file beside it"},
        {{"--profile-plot", path("missing/p.png").string()}, 1, "cannot create a file beside it"},
        {{"--profile", path("p.json").string(), "--block-size", "0"}, 2, "block-size: 0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options[0] + (c.options.size() > 1 ? " " + c.options[1] : ""));
        std::vector<std::string> args{"estimate", file};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = run(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, ""); /* nothing was measured */
        EXPECT_FALSE(fs::exists(path("p.json")));
        EXPECT_FALSE(fs::exists(shared));
    }
    /* Nothing is left behind by the checks. */
    for (const auto &entry : fs::directory_iterator(scratch()))
        EXPECT_NE(entry.path().filename().string().rfind('.', 0), 0u) << entry.path();
}

} // namespace

namespace {

TEST_F(ProfileCli, SynthRefusesKernelsAndGainsItCannotUse) {
    struct Case {
        std::vector<std::string> options;
        const char *message;
    };
    // The second kernel has sixteen taps, one past the limit. "nan" has its own row because each
    // ordered comparison with it is false, so a plain test for below zero would let it through.
    // Where only the option's name is expected, the rest of the message may change freely.
    const Case cases[] = {
        {{"--kernel", "0,0,0"}, "--kernel: needs a tap other than 0"},
        {{"--kernel", "1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1"}, "--kernel: at most 15 taps"},
        {{"--kernel", "1,-1"}, "--kernel"},
        {{"--signal-gain", "-0.5"}, "--signal-gain"},
        {{"--signal-gain", "nan"}, "--signal-gain"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options[1]);
        // Two frames keep the clip short should a refusal ever fail to happen.
        std::vector<std::string> args{"synth", "-o", path("refused.y4m").string(), "--frames", "2"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = run(args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The refusal has to come before the output is created, so not even a header is written.
        EXPECT_FALSE(fs::exists(path("refused.y4m")));
    }
}

} // namespace

namespace {

// The film-grain table: `grain` measures every plane and writes the table
// that `estimate --grain-table` writes for the same frames, which its own
// check accepts; a malformed table is refused with the line at fault.
TEST_F(ProfileCli, GrainTableFromTheMeasuredProfile) {
    const std::string input = clip("grain.y4m");
    const std::string made = path("made.tbl").string();
    const Result g = run({"grain", input, "-o", made});
    ASSERT_EQ(g.code, 0) << g.err;
    // It says what the levels came from: a grey clip's luma bands.
    EXPECT_NE(g.err.find("vuzudovu: " + made +
                         ": the film-grain table's levels, y: the profile's bands; u, v: no "
                         "grain\n"),
              std::string::npos)
        << g.err;
    const std::string table = slurp(made);
    EXPECT_EQ(table.rfind("filmgrn1\nE 0 ", 0), 0u) << table;
    // Luma has grain: scaling points, not an empty function.
    EXPECT_EQ(table.find("\tsY 0\n"), std::string::npos) << table;

    const Result same = run({"estimate", input, "--plane", "all", "--format", "csv", "--align",
                             "--grain-table", path("estimate.tbl").string()});
    ASSERT_EQ(same.code, 0) << same.err;
    EXPECT_EQ(slurp(path("estimate.tbl")), table);

    const Result ok = run({"grain", "--check", made});
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_NE(ok.out.find("a valid film-grain table of 1 entries"), std::string::npos) << ok.out;

    const std::string broken = path("broken.tbl").string();
    std::ofstream(broken) << "filmgrn1\nE 0 1 1 7 1\n\tp 1 2 3\n";
    const Result bad = run({"grain", "--check", broken});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find(broken + ": line 3"), std::string::npos) << bad.err;

    struct Usage {
        std::vector<std::string> args;
        const char *message;
    } usages[] = {
        {{"grain", input}, "--output"},
        {{"grain", "-o", path("none.tbl").string()}, "INPUT"},
        {{"grain", "--check", made, input}, "--check"},
    };
    for (const Usage &u : usages) {
        const Result r = run(u.args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(u.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(path("none.tbl")));

    // Planes too small for a band of 100 blocks take sigma_pixel, of the
    // estimator where the fine reading has no tile to settle on: 24 x 24,
    // chroma of 12 x 12.
    const std::string tiny = path("tiny.y4m").string();
    ASSERT_EQ(run({"synth", "-o", tiny, "--sigma", "3", "--size", "24x24", "--frames", "30"}).code,
              0);
    const Result small = run({"grain", tiny, "-o", path("tiny.tbl").string()});
    ASSERT_EQ(small.code, 0) << small.err;
    EXPECT_NE(small.err.find("levels, y: the profile's bands; u, v: sigma_pixel (the "
                             "estimator's sigma corrected), no band having enough blocks\n"),
              std::string::npos)
        << small.err;

    // An unwritable table fails before any frame is decoded.
    const Result nowhere = run({"grain", input, "-o", path("missing/t.tbl").string()});
    EXPECT_EQ(nowhere.code, 1);
    EXPECT_EQ(nowhere.out, "");
}

} // namespace

namespace {

// Two shots joined by the ffmpeg program: the table has an entry for each,
// the second from the cut (frame 40 at 25 fps: 1.6 s, in 10 MHz ticks). A
// steady pan is one entry: `grain` follows the motion; a table made without
// it is refused, since the moving picture would read as grain that keeps
// changing.
TEST_F(ProfileCli, GrainTableHasAnEntryPerScene) {
    const std::string ffmpeg = VZ_FFMPEG_PROGRAM;
    if (ffmpeg.empty()) GTEST_SKIP() << "no ffmpeg program";
    const auto synth = [&](const std::string &name, const std::vector<std::string> &options) {
        std::vector<std::string> args{"synth", "-o", path(name).string()};
        args.insert(args.end(), options.begin(), options.end());
        const Result r = run(args);
        EXPECT_EQ(r.code, 0) << r.err;
    };
    synth("a.y4m", {"--sigma", "2", "--frames", "40"});
    synth("b.y4m",
          {"--sigma", "5", "--motion", "pan", "--start", "60", "--seed", "2", "--frames", "40"});
    std::ofstream(path("shots.txt"))
        << "file '" << path("a.y4m").string() << "'\nfile '" << path("b.y4m").string() << "'\n";
    const std::string joined = path("shots.mkv").string();
    const Result concat =
        vz::test::run_program(ffmpeg,
                              {"-v", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                               path("shots.txt").string(), "-c:v", "ffv1", joined},
                              scratch());
    ASSERT_EQ(concat.code, 0) << concat.err;

    const Result g = run({"grain", joined, "-o", path("shots.tbl").string()});
    ASSERT_EQ(g.code, 0) << g.err;
    const auto entries_of = [&](const std::string &name) {
        const std::string table = slurp(path(name));
        std::vector<std::string> entries;
        for (size_t at = table.find("\nE "); at != std::string::npos;
             at = table.find("\nE ", at + 1))
            entries.push_back(table.substr(at + 1, table.find('\n', at + 1) - at - 1));
        return entries;
    };
    const std::vector<std::string> entries = entries_of("shots.tbl");
    ASSERT_EQ(entries.size(), 2u) << slurp(path("shots.tbl"));
    EXPECT_EQ(entries[0].rfind("E 0 16000000 1 ", 0), 0u) << entries[0];
    EXPECT_EQ(entries[1].rfind("E 16000000 9223372036854775807 1 ", 0), 0u) << entries[1];
    EXPECT_EQ(run({"grain", "--check", path("shots.tbl").string()}).code, 0);

    synth("pan.y4m", {"--sigma", "5", "--motion", "pan", "--frames", "80"});
    ASSERT_EQ(run({"grain", path("pan.y4m").string(), "-o", path("pan.tbl").string()}).code, 0);
    EXPECT_EQ(entries_of("pan.tbl").size(), 1u);
    // The same table from estimate with --align; without it, or grain
    // with --no-align, none: the pan would read as strong grain that
    // keeps changing.
    ASSERT_EQ(run({"estimate", path("pan.y4m").string(), "--plane", "all", "--align",
                   "--grain-table", path("aligned.tbl").string(), "-o", path("r.csv").string()})
                  .code,
              0);
    EXPECT_EQ(slurp(path("aligned.tbl")), slurp(path("pan.tbl")));
    const std::vector<std::string> unaligned[] = {
        {"estimate", path("pan.y4m").string(), "--plane", "all", "--grain-table",
         path("loose.tbl").string()},
        {"estimate", path("pan.y4m").string(), "--no-align", "--grain-table",
         path("loose.tbl").string()},
    };
    for (const std::vector<std::string> &args : unaligned) {
        const Result r = run(args);
        EXPECT_EQ(r.code, 2) << args[0] << " " << args[2] << ": " << r.err;
        EXPECT_NE(r.err.find("--grain-table needs --align"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("loose.tbl"))) << args[2];
    }
}

// The summary line carries the profile the run measured, as --profile
// writes it; without the setting it is null.
TEST_F(ProfileCli, SummaryLineCarriesTheProfile) {
    const std::string input = clip("summary.y4m");
    const Result r = run({"estimate", input, "--format", "csv", "--profile",
                          path("p.json").string(), "--summary", path("s.jsonl").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    // The file ends its JSON with a newline, but the summary embeds the same text in the middle of
    // a line, so the newline has to go before the search.
    std::string profile = slurp(path("p.json"));
    while (!profile.empty() && profile.back() == '\n') profile.pop_back();
    ASSERT_FALSE(profile.empty());
    const std::string line = slurp(path("s.jsonl"));
    // The closing brace and newline are part of the search, so these two keys must also be the
    // last of the line.
    EXPECT_NE(line.find("\"profile\":" + profile + ",\"segment_profiles\":null}\n"),
              std::string::npos)
        << line;

    // With "-" the summary goes to standard output after the CSV, which is why out is searched and
    // not compared whole.
    const Result plain = run({"estimate", input, "--format", "csv", "--summary", "-"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_NE(plain.out.find("\"profile\":null,\"segment_profiles\":null}\n"), std::string::npos)
        << plain.out;
}

// Sampled, the file's profile adds the sums of every segment, with the
// median sigma of the settled frames as its sigma; the summary carries
// each segment's profile too. A film-grain table needs every scene.
TEST_F(ProfileCli, SampledProfileAddsTheSegments) {
    // Two segments of 24 + 30 frames, each from the centre of its half.
    const std::string input = clip("sampled.y4m", {}, 216);
    const Result r = run({"estimate", input, "--format", "csv", "--sample", "2x30", "--profile",
                          path("p.json").string(), "--profile-plot", path("p.png").string(),
                          "--summary", path("s.jsonl").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string profile = slurp(path("p.json"));
    const std::string line = slurp(path("s.jsonl"));
    EXPECT_TRUE(fs::exists(path("p.png")));
    // Samples per band: about the segments' added (a band's outliers are
    // cut from its median anew in the sum).
    const auto samples = [](const std::string &text, size_t from, size_t to) {
        std::vector<long long> out;
        for (size_t at = text.find("\"samples\":", from); at < to;
             at = text.find("\"samples\":", at + 1))
            out.push_back(std::atoll(text.c_str() + at + 10));
        return out;
    };
    const std::vector<long long> file = samples(profile, 0, profile.size());
    const size_t list = line.find("\"segment_profiles\":[{\"start\":");
    ASSERT_NE(list, std::string::npos) << line;
    const size_t second = line.find("{\"start\":", list + 22);
    ASSERT_NE(second, std::string::npos) << line;
    const std::vector<long long> first_segment = samples(line, list, second);
    const std::vector<long long> second_segment = samples(line, second, line.size());
    ASSERT_EQ(file.size(), 16u);
    ASSERT_EQ(first_segment.size(), 16u);
    ASSERT_EQ(second_segment.size(), 16u);
    long long total = 0, parts = 0;
    for (size_t b = 0; b < file.size(); b++) {
        total += file[b];
        parts += first_segment[b] + second_segment[b];
    }
    EXPECT_GT(total, 0);
    EXPECT_NEAR(static_cast<double>(total), static_cast<double>(parts), 0.02 * parts);
    // The file's sigma is the median the summary gives.
    const size_t median = line.find("\"median\":");
    ASSERT_NE(median, std::string::npos);
    const double sigma = std::atof(line.c_str() + median + 9);
    const size_t at = profile.find("\"sigma\":", profile.find("\"grain_size\""));
    ASSERT_NE(at, std::string::npos) << profile;
    EXPECT_NEAR(std::atof(profile.c_str() + at + 8), sigma, 1e-4) << profile;
    // Its sigma per pixel pools the segments' fine readings, which their
    // sums carried: the root of the mean of their variances.
    const auto sigma_pixel = [](const std::string &text, size_t from) {
        const size_t p = text.find("\"sigma_pixel\":", from);
        return p == std::string::npos ? -1.0 : std::atof(text.c_str() + p + 14);
    };
    const double f1 = sigma_pixel(line, list), f2 = sigma_pixel(line, second);
    ASSERT_GT(f1, 0.0) << line;
    ASSERT_GT(f2, 0.0) << line;
    EXPECT_NEAR(sigma_pixel(profile, 0), std::sqrt((f1 * f1 + f2 * f2) / 2.0), 1e-4) << profile;
    for (const std::string *text : {&profile, &line})
        EXPECT_NE(text->find("\"sigma_pixel_source\":\"fine\""), std::string::npos) << *text;

    const Result table =
        run({"estimate", input, "--sample", "2x30", "--grain-table", path("t.tbl").string()});
    EXPECT_EQ(table.code, 2);
    EXPECT_NE(table.err.find("--grain-table: a film-grain table covers every scene"),
              std::string::npos)
        << table.err;
    EXPECT_FALSE(fs::exists(path("t.tbl")));
}

// Several inputs: --profile writes a line per file in input order, each
// with the profile that file alone gives (byte for byte, the one-file form
// unchanged), and each summary line carries its own file's; -j 1 and -j 4
// write the same; a file that fails has a null profile and the others are
// still written. A picture or a film-grain table is of one input.
TEST_F(ProfileCli, SeveralInputsEachHaveTheirOwnProfile) {
    const fs::path folder = path("several");
    fs::create_directories(folder);
    struct Clip {
        std::string name, sigma;
    };
    const std::vector<Clip> clips = {{"a.y4m", "1"}, {"b.y4m", "3"}};
    std::vector<std::string> alone; // each file's profile, measured alone
    for (const Clip &c : clips) {
        const std::string file = (folder / c.name).string();
        const Result made = run({"synth", "-o", file, "--sigma", c.sigma, "--size", "160x120",
                                 "--frames", "20", "--pix-fmt", "gray"});
        ASSERT_EQ(made.code, 0) << made.err;
        const Result r =
            run({"estimate", file, "--profile", path("alone.json").string(), "--format", "csv"});
        ASSERT_EQ(r.code, 0) << r.err;
        std::string profile = slurp(path("alone.json"));
        ASSERT_FALSE(profile.empty());
        ASSERT_EQ(profile.back(), '\n');
        profile.pop_back();
        alone.push_back(profile);
    }
    ASSERT_NE(alone[0], alone[1]);
    const auto line_of = [&](size_t i) {
        return "{\"file\":\"" + (folder / clips[i].name).string() + "\",\"profile\":" + alone[i] +
               "}\n";
    };

    for (const char *jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const fs::path lines = path(std::string("several-") + jobs + ".jsonl");
        const fs::path summary = path(std::string("summary-") + jobs + ".jsonl");
        const Result r = run({"estimate", folder.string(), "-j", jobs, "--profile", lines.string(),
                              "--summary", summary.string(), "--format", "csv"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(slurp(lines), line_of(0) + line_of(1));
        // Each summary line: its own file's profile.
        const std::string text = slurp(summary);
        const size_t second = text.find('\n') + 1;
        ASSERT_GT(second, 0u);
        EXPECT_NE(text.find("\"profile\":" + alone[0] + ","), std::string::npos);
        EXPECT_LT(text.find("\"profile\":" + alone[0] + ","), second);
        EXPECT_GT(text.find("\"profile\":" + alone[1] + ","), second);
    }

    // A file that fails among them: its line says null, the others are theirs.
    const fs::path bad = path("bad.mp4");
    {
        std::ofstream out(bad);
        out << "not a video";
    }
    const fs::path lines = path("with-bad.jsonl");
    const Result failed =
        run({"estimate", (folder / "a.y4m").string(), bad.string(), (folder / "b.y4m").string(),
             "--profile", lines.string(), "--format", "csv"});
    EXPECT_EQ(failed.code, 1) << failed.err;
    EXPECT_EQ(slurp(lines),
              line_of(0) + "{\"file\":\"" + bad.string() + "\",\"profile\":null}\n" + line_of(1));

    for (const char *option : {"--profile-plot", "--grain-table"}) {
        SCOPED_TRACE(option);
        const fs::path out = path(std::string("one-input") + (option[2] == 'p' ? ".png" : ".tbl"));
        const Result r = run({"estimate", folder.string(), option, out.string()});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("describe one input; give one file"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

} // namespace
