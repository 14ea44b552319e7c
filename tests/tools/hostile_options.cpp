// SPDX-License-Identifier: BSD-2-Clause
/*
 * Hostile option values: empty text where a value belongs, pixel formats the
 * output cannot hold, kernels with empty or tiny taps; and a --help whose
 * every option can be typed as printed and states the range of its number.
 * A bad value is a usage error (status 2) that names the option, refused
 * before anything is written.
 */
#include "hostile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace vz::hostile;
namespace fs = std::filesystem;
using vz::test::Result;

/* An option line of a command's --help: its names, the type of its value
 * ("" for a flag), how many values it takes, and its description. */
struct HelpOption {
    std::string names, type, description;
    int values = 0;
};

std::vector<std::string> commands_of_help(const std::string &help) {
    std::vector<std::string> commands;
    bool on = false;
    for (const std::string &line : lines_of(help)) {
        if (line == "Subcommands:")
            on = true;
        else if (on && line.rfind("  ", 0) == 0 && line.size() > 2 && std::isalpha(line[2]))
            commands.push_back(line.substr(2, line.find(' ', 2) - 2));
        else if (on && line.empty())
            on = false;
    }
    return commands;
}

/* CLI11 puts one space between the names and the value's type, and two or
 * more before the description, which goes to the next line when the left
 * column is full. */
std::vector<HelpOption> options_of_help(const std::string &help) {
    const std::vector<std::string> lines = lines_of(help);
    std::vector<HelpOption> options;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string::npos || line[start] != '-') continue;
        HelpOption o;
        const size_t names_end = std::min(line.find(' ', start), line.size());
        o.names = line.substr(start, names_end - start);
        std::string rest = line.substr(names_end);
        const size_t gap = rest.find("  ");
        std::string left = rest.substr(0, gap);
        if (gap != std::string::npos)
            o.description = rest.substr(rest.find_first_not_of(' ', gap));
        else if (i + 1 < lines.size())
            o.description = lines[i + 1].substr(lines[i + 1].find_first_not_of(' '));
        if (left.size() > 1 && left[0] == ' ' && left[1] != ' ') {
            o.type = left.substr(1, left.find(' ', 1) - 1);
            o.values = left.find(" x 2") != std::string::npos ? 2 : 1;
        }
        options.push_back(o);
    }
    return options;
}

std::vector<std::string> split_names(const std::string &names) {
    std::vector<std::string> out;
    std::istringstream in(names);
    for (std::string name; std::getline(in, name, ',');) out.push_back(name);
    return out;
}

bool is_number_type(const std::string &type) {
    return type.rfind("INT", 0) == 0 || type.rfind("REAL", 0) == 0;
}

std::string joined(const std::vector<std::string> &args) {
    std::string line;
    for (const std::string &a : args) line += a + " ";
    return line;
}

/* An empty value is refused as empty, by the option's name: never read as
 * 0 (--sat-margin '' was 0 levels, --smooth-win '' no smoothing) nor as
 * "not given" (--pix-fmt '', --apply '' ''). */
TEST_F(Hostile, EmptyValuesAreRefusedAsEmpty) {
    const std::string clip = in("clip.y4m").string();
    const fs::path out = fresh_outputs();
    const std::string made = (out / "made.y4m").string();
    struct Case {
        std::vector<std::string> args; /* the empty value last */
        std::string option;            /* as the message names it */
    };
    const Case cases[] = {
        {{"estimate", clip, "--sat-margin", ""}, "--sat-margin"},
        {{"estimate", clip, "--smooth-win", ""}, "--smooth-win"},
        {{"estimate", clip, "--peak-height", ""}, "--peak-height"},
        {{"estimate", clip, "--count", ""}, "--count"},
        {{"estimate", clip, "--jobs", ""}, "--jobs"},
        {{"estimate", clip, "--frames", ""}, "--frames"},
        {{"estimate", clip, "--duration", ""}, "--duration"},
        {{"estimate", clip, "--summary", ""}, "--summary"},
        {{"estimate", clip, "--sample", ""}, "--sample"},
        {{"estimate", clip, "--sample="}, "--sample"},
        {{"estimate", clip, "--plane", ""}, "--plane"},
        {{"grain", clip, "-o", (out / "t.tbl").string(), "--max-level", ""}, "--max-level"},
        {{"synth", "-o", made, "--seed", ""}, "--seed"},
        {{"synth", "-o", made, "--fps", ""}, "--fps"},
        {{"synth", "-o", made, "--pix-fmt", ""}, "--pix-fmt"},
        {{"synth", "-o", made, "--kernel", ""}, "--kernel"},
        {{"thresholds", "--level", "0.1", "--offset", ""}, "--offset"},
        {{"thresholds", "--level", "0.1", "--apply", clip, ""}, "--apply"},
        {{"report", in("none.jsonl").string(), "-o", ""}, "--output"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.args));
        const Result r = run(c.args);
        EXPECT_EQ(r.code, kUsage) << r.err;
        EXPECT_NE(r.err.find(c.option + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("empty"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(names_in(out).empty());
    }
}

/* The same of every option of every command that takes a value, as their
 * --help lists them: none may slip through as 0 or as left out. */
TEST_F(Hostile, EveryOptionOfEveryCommandRefusesAnEmptyValue) {
    const Result top = run({"--help"});
    ASSERT_EQ(top.code, kOk);
    const std::vector<std::string> commands = commands_of_help(top.out);
    ASSERT_GE(commands.size(), 5u) << top.out;
    int checked = 0;
    for (const std::string &command : commands) {
        const Result help = run({command, "--help"});
        ASSERT_EQ(help.code, kOk) << command;
        for (const HelpOption &o : options_of_help(help.out)) {
            if (o.values == 0) continue;
            const std::string name = split_names(o.names).back();
            std::vector<std::string> args{command, name};
            for (int v = 0; v < o.values; v++) args.push_back("");
            SCOPED_TRACE(joined(args));
            const Result r = run(args);
            EXPECT_EQ(r.code, kUsage) << r.err;
            EXPECT_NE(r.err.find(name + ": an empty value"), std::string::npos) << r.err;
            checked++;
        }
    }
    EXPECT_GT(checked, 30);
}

/* YUV4MPEG stores frames as they are, in planar YUV and gray only: any
 * other format is refused before the file exists, by --pix-fmt and the
 * container; a container that converts takes the same format. */
TEST_F(Hostile, SynthRefusesPixelFormatsItsOutputCannotHold) {
    const fs::path out = fresh_outputs();
    struct Case {
        std::string output, pix_fmt, names; /* the container, as the message names it */
    };
    const Case cases[] = {
        {(out / "a.y4m").string(), "rgb24", "YUV4MPEG"},
        {(out / "a.y4m").string(), "nv12", "YUV4MPEG"},
        {(out / "a.y4m").string(), "yuva420p", "YUV4MPEG"},
        {"-", "bgr0", "YUV4MPEG"},
        {(out / "a.png").string(), "pal8", "png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output + " " + c.pix_fmt);
        const Result r = run(
            {"synth", "-o", c.output, "--pix-fmt", c.pix_fmt, "--size", "16x16", "--frames", "1"});
        EXPECT_EQ(r.code, kUsage) << r.err;
        EXPECT_NE(r.err.find("--pix-fmt: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.pix_fmt), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(names_in(out).empty());
        if (c.names != "YUV4MPEG") continue;
        const std::string converted = (out / "b.mkv").string();
        const Result mkv = run(
            {"synth", "-o", converted, "--pix-fmt", c.pix_fmt, "--size", "16x16", "--frames", "1"});
        EXPECT_EQ(mkv.code, kOk) << mkv.err;
        fs::remove(converted);
    }
}

/* A kernel is read tap by tap: an empty tap is a mistake, not a tap left
 * out; and the taps are relative weights, so tiny ones make the clip their
 * multiple in [1, 2) makes. */
TEST_F(Hostile, KernelTapsAreReadInFull) {
    const fs::path out = fresh_outputs();
    const std::string made = (out / "k.y4m").string();
    for (const char *kernel : {"1,,2", "1,", ",1", ",", "1,2,x", "1,2,-1"}) {
        SCOPED_TRACE(kernel);
        const Result r =
            run({"synth", "-o", made, "--size", "16x16", "--frames", "1", "--kernel", kernel});
        EXPECT_EQ(r.code, kUsage) << r.err;
        EXPECT_NE(r.err.find("--kernel: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(kernel), std::string::npos) << r.err;
        EXPECT_TRUE(names_in(out).empty());
    }
    /* The multiple of 1e-300 in [1, 2), written so that it reads back the
     * same. */
    const double tiny = 1e-300;
    char unit[40], twice[40];
    std::snprintf(unit, sizeof(unit), "%.17g", std::ldexp(tiny, -std::ilogb(tiny)));
    std::snprintf(twice, sizeof(twice), "%.17g", 2 * std::ldexp(tiny, -std::ilogb(tiny)));
    struct Pair {
        std::string tiny, same;
    };
    const Pair pairs[] = {
        {"1e-300", unit},
        {"1e-300,2e-300,1e-300", std::string(unit) + "," + twice + "," + unit},
        {"5e-324", "1"},
    };
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.tiny + " as " + p.same);
        std::string clips[2], sigma[2];
        for (int i = 0; i < 2; i++) {
            const std::string path = (out / ("k" + std::to_string(i) + ".y4m")).string();
            const Result r = run({"synth", "-o", path, "--size", "32x32", "--frames", "2",
                                  "--kernel", i ? p.same : p.tiny});
            ASSERT_EQ(r.code, kOk) << r.err;
            clips[i] = slurp(path);
            sigma[i] = r.out.substr(r.out.find("true sigma"));
        }
        EXPECT_EQ(sigma[0], sigma[1]);
        EXPECT_TRUE(clips[0] == clips[1]) << "the clips differ";
    }
}

/* Every option prints as it is typed (CLI11 writes a --no- form as
 * --no-align{false}, which is refused), and every number states its range
 * in its help. */
TEST_F(Hostile, HelpPrintsEveryOptionAsTypedWithItsRange) {
    const Result top = run({"--help"});
    ASSERT_EQ(top.code, kOk);
    int negated = 0;
    for (const std::string &command : commands_of_help(top.out)) {
        const Result help = run({command, "--help"});
        ASSERT_EQ(help.code, kOk) << command;
        for (const HelpOption &o : options_of_help(help.out)) {
            SCOPED_TRACE(command + " " + o.names);
            EXPECT_EQ(o.names.find_first_of("{}"), std::string::npos);
            for (const std::string &name : split_names(o.names)) negated += name == "--no-align";
            if (is_number_type(o.type)) {
                const bool ranged = o.description.find("in [") != std::string::npos ||
                                    o.description.find("in (") != std::string::npos;
                EXPECT_TRUE(ranged) << o.description;
            }
        }
    }
    EXPECT_EQ(negated, 1) << "estimate has --no-align; grain always aligns";
    const Result r = run({"estimate", in("clip.y4m").string(), "--align", "--no-align"});
    EXPECT_EQ(r.code, kOk) << r.err;
    EXPECT_EQ(check_record(r.out), static_cast<size_t>(kFrames));
}

} // namespace
