// SPDX-License-Identifier: BSD-2-Clause
/*
 * Hostile input for the installed program: damaged, truncated and mutated
 * files in the containers it writes, absurd options, outputs that cannot be
 * written, and pipes. Every case must end in a correct result, or in a
 * non-zero status with a message that names the cause; never in a crash, a
 * partial output file, or status 0 after output was lost.
 */
#include "hostile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace vz::hostile;
namespace fs = std::filesystem;
using vz::test::Result;
using vz::test::slurp;

// Runs each container against each mutation, once strict and once with --tolerate-errors, and lets
// the exit status choose the checks. A stopped run must explain itself and leave no file, while a
// finished one must have records and a readable plot.
TEST_F(Hostile, DamagedFilesGiveAResultOrNameTheCause) {
    const Mutation mutations[] = {
        {"cut at 10%", Cut::truncate, 0.1},  {"cut at 50%", Cut::truncate, 0.5},
        {"cut at 99%", Cut::truncate, 0.99}, {"header flipped", Cut::flip, 0.0},
        {"middle flipped", Cut::flip, 0.5},  {"junk appended", Cut::junk, 1.0},
        {"empty", Cut::empty, 0.0},
    };
    // Indexed by exit status, which is why kWithErrors has to be the largest of the three statuses
    // accepted below.
    int outcomes[kWithErrors + 1] = {};
    for (const std::string &container : *containers_) {
        // The sound bytes are read once per container and each mutation starts from them, so
        // damage from one case does not carry over to the next.
        const std::string bytes = slurp(in("clip." + container));
        for (const Mutation &m : mutations) {
            const std::string name = "bad." + container;
            // The unnamed stream is destroyed at the end of this statement, which flushes and
            // closes the file before the program opens it.
            std::ofstream(in(name), std::ios::binary) << mutate(bytes, m);
            for (const bool tolerate : {false, true}) {
                SCOPED_TRACE(container + ", " + m.name + (tolerate ? ", --tolerate-errors" : ""));
                // Asked for again before each run, because the checks below compare the whole
                // content of the folder and not just the plot.
                const fs::path out = fresh_outputs();
                std::vector<std::string> args{"estimate", in(name).string(), "--plot",
                                              (out / "sigma.png").string()};
                if (tolerate) args.push_back("--tolerate-errors");
                const Result r = run(args);
                // Has to be an ASSERT placed before the count: a crash gives some other status,
                // which could index past the end of outcomes.
                ASSERT_TRUE(r.code == kOk || r.code == kStopped || r.code == kWithErrors)
                    << "status " << r.code << "\n"
                    << r.err;
                outcomes[r.code]++;
                if (r.code == kStopped) {
                    /* The cause, on the input by its name. */
                    EXPECT_NE(r.err.find("vuzudovu: error: " + in(name).string() + ": "),
                              std::string::npos)
                        << r.err;
                    EXPECT_TRUE(names_in(out).empty()) << "an output of a failed run was left";
                    // Records may already have been printed when the run stopped. None at all is
                    // accepted, but those that came out must still be well formed.
                    if (!r.out.empty()) check_record(r.out);
                    continue;
                }
                if (r.code == kWithErrors)
                    EXPECT_NE(r.err.find("completed with errors: "), std::string::npos) << r.err;
                else
                    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
                // Damage is no excuse for an empty success: both finishing statuses need at least
                // one record.
                EXPECT_GE(check_record(r.out), 1u);
                // Comparing the full list, and not just looking for the plot, also catches a
                // temporary file left beside it.
                EXPECT_EQ(names_in(out), std::vector<std::string>{"sigma.png"});
                EXPECT_TRUE(is_png(out / "sigma.png"));
            }
        }
    }
    // Printed for information only. How the runs divide among the three statuses is not asserted,
    // so a change in that split does not fail the test.
    std::printf("outcomes: %d measured, %d stopped, %d completed with errors\n", outcomes[kOk],
                outcomes[kStopped], outcomes[kWithErrors]);
}

TEST_F(Hostile, AbsurdOptionsAreRefusedByName) {
    const std::string clip = in("clip.y4m").string();
    // One folder serves every case, since a refused run must leave it empty for the next one.
    const fs::path out = fresh_outputs();
    const std::string made = (out / "made.y4m").string();
    struct Case {
        std::vector<std::string> args;
        const char *names; /* what the message must name */
    };
    // Several cases are wrong only in combination: one.png is a usable name until --frames 2 asks
    // for two pictures, and 256 is one more than 8 bits can hold. Keep the other arguments of a
    // case valid, or the message may name a different option.
    const Case cases[] = {
        {{"estimate", clip, "--raw", "0x0"}, "--raw"},
        {{"estimate", clip, "--raw", "70000x2"}, "--raw"},
        {{"estimate", clip, "--raw", "64x48:nosuchformat"}, "unknown pixel format"},
        {{"estimate", clip, "--frames", "0"}, "--frames"},
        {{"estimate", clip, "--count", "0"}, "count: 0 is out of range"},
        {{"estimate", clip, "--block-size", "181"}, "block-size: 181 is out of range"},
        {{"estimate", clip, "--hist-bits", "8", "--hist-fill", "256"}, "hist-fill: 256"},
        {{"estimate", clip, "--max-tries", "1e300"}, "max-tries"},
        {{"estimate", clip, "--plane", "w"}, "--plane"},
        {{"estimate", clip, "--format", "xml"}, "--format"},
        {{"estimate", clip, "--plot", made}, "--plot"},
        {{"synth", "-o", made, "--size", "0x0"}, "--size"},
        {{"synth", "-o", made, "--size", "99999x99999"}, "--size"},
        {{"synth", "-o", made, "--size", "-4x4"}, "--size"},
        {{"synth", "-o", made, "--fps", "0"}, "--fps"},
        {{"synth", "-o", made, "--frames", "-1"}, "--frames"},
        {{"synth", "-o", made, "--motion", "spin"}, "--motion"},
        {{"synth", "-o", made, "--pix-fmt", "nosuchformat"}, "--pix-fmt"},
        {{"synth", "-o", (out / "one.png").string(), "--frames", "2"}, "--output"},
        {{"thresholds", "--level", "0.1", "--offset", "255"}, "--offset"},
        {{"thresholds", "--level", "0.1", "--sigma", "2"}, "--sigma"},
        {{"thresholds"}, "--level or --sigma"},
    };
    for (const Case &c : cases) {
        std::string line;
        for (const std::string &a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        const Result r = run(c.args);
        EXPECT_EQ(r.code, kUsage) << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << r.err;
        // A refusal has to come before any work: nothing on standard output, and no made.y4m begun
        // by synth.
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(names_in(out).empty());
    }
}

TEST_F(Hostile, UnwritableOutputsFailWithTheirPath) {
    const std::string clip = in("clip.y4m").string();
    const fs::path out = fresh_outputs();
    // A regular file used as a folder makes opening a path below it fail for every user. Removing
    // write permission would not stop a run as root.
    std::ofstream(out / "file") << "a file, not a folder";
    // On Linux /dev/full can be opened but refuses writes with "no space left", so this case fails
    // while writing, where the others fail on the path itself.
    fs::create_symlink("/dev/full", out / "full.png");
    const std::string under_file = (out / "file").string() + "/";
    const std::string missing = (out / "missing").string() + "/";
    struct Case {
        std::vector<std::string> args;
        std::string path; /* named in the message */
    };
    const Case cases[] = {
        {{"synth", "-o", under_file + "x.y4m"}, under_file + "x.y4m"},
        {{"synth", "-o", missing + "x.mkv"}, missing + "x.mkv"},
        {{"estimate", clip, "--plot", under_file + "p.png"}, under_file + "p.png"},
        {{"estimate", clip, "--histogram", missing + "h.svg"}, missing + "h.svg"},
        {{"estimate", clip, "--plot", (out / "full.png").string()}, (out / "full.png").string()},
        {{"thresholds", "--level", "0.01", "--apply", clip, under_file + "t.png"},
         under_file + "t.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const Result r = run(c.args);
        EXPECT_EQ(r.code, kStopped) << r.err;
        EXPECT_NE(r.err.find("vuzudovu: error: " + c.path + ": "), std::string::npos) << r.err;
        /* Nothing but what was there before. */
        std::vector<std::string> names = names_in(out);
        // Folder listings come in no fixed order, so the names are sorted before they are
        // compared.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"file", "full.png"}));
        // The name alone would not show that the link had been replaced by a regular file, for
        // example by renaming a finished picture over it.
        EXPECT_TRUE(fs::is_symlink(out / "full.png"));
    }
}

// The shell reports the status of the last command in a pipeline, so the code checked here is that
// of estimate and not of synth, cat or head. Paths stand in single quotes to survive spaces, and
// must not contain such a quote themselves.
TEST_F(Hostile, PipesAreJudgedLikeFiles) {
    const std::string program = kProgram;
    const std::string clip = in("clip.y4m").string();
    const std::string bytes = slurp(clip);
    std::ofstream(in("garbage"), std::ios::binary) << std::string(4096, '\x5a');
    struct Case {
        std::string shell; /* a pipeline for /bin/sh */
        int code;
        const char *message; /* "" for a correct result of kFrames frames */
    };
    // The first pipeline writes its frame count as a plain 8, which has to agree with kFrames for
    // the record check to pass. It also discards what synth says on standard error, since a
    // correct result is expected to leave that stream empty. The two head cases cut at opposite
    // ends: one loses the last 100 bytes, the other keeps only the first 30.
    const Case cases[] = {
        {"'" + program + "' synth -o - --size 64x48 --frames 8 2>/dev/null | '" + program +
             "' estimate -",
         kOk, ""},
        {"cat '" + clip + "' | '" + program + "' estimate -", kOk, ""},
        {"head -c " + std::to_string(bytes.size() - 100) + " '" + clip + "' | '" + program +
             "' estimate -",
         kStopped, "standard input: truncated: "},
        {"head -c 30 '" + clip + "' | '" + program + "' estimate -", kStopped, "standard input: "},
        {"cat '" + in("garbage").string() + "' | '" + program + "' estimate -", kStopped,
         "standard input: cannot open"},
        {"'" + program + "' estimate - < /dev/null", kStopped, "standard input: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shell);
        const Result r = vz::test::run_program("/bin/sh", {"-c", c.shell}, scratch());
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.code == kOk) {
            EXPECT_EQ(r.err, "");
            // A pipe must yield the full number of records, so frames lost at its end do not pass
            // as success.
            EXPECT_EQ(check_record(r.out), static_cast<size_t>(kFrames));
        } else {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
}

} // namespace
