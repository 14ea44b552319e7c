// SPDX-License-Identifier: BSD-2-Clause
/*
 * The installed program over many files: -j N against -j 1, the file
 * column and the summary lines, folders and lists, ranges and sampling,
 * outputs checked before decoding, records that flow through a pipe.
 */
#include <gtest/gtest.h>

#include "program_suite.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vz::test::names_in;
using vz::test::Result;
using vz::test::slurp;

// The path comes from the build. The two tests that fork need it for execl, because they must act
// on the program while it is still running.
constexpr const char *kProgram = VZ_CLI_PROGRAM;
// At kFps this is 20 / 25 = 0.8 seconds of video.
constexpr int kFrames = 20;
// Ties seconds to frame numbers: time t falls on frame t x 25, which the range cases below rely
// on.
constexpr int kFps = 25;

/* The fields every summary line carries (stream/README.md), and those of
 * each plane measured. */
const char *const kSummaryFields[] = {
    "file",     "status",         "error",           "version",
    "duration", "frames_decoded", "frames_measured", "frames_damaged",
    "sampled",  "settings",       "planes",          "profile"};
// Expected only where a plane was measured, so the summary line of a file that could not be opened
// must have none of them.
const char *const kPlaneFields[] = {
    "sigma_end",      "median",         "p5",           "p95", "frames", "measured_frames",
    "settled_frames", "aligned_frames", "failed_frames"};

class Library : public vz::test::ProgramSuite {
protected:
    /* Names as strings: most go straight into the program's arguments. */
    static std::string path(const std::string &name) { return (scratch() / name).string(); }
    // Makes the parent folders first, so a name such as tree/sub/y.y4m works directly. A failed
    // ASSERT in here returns from this helper only, and the calling test carries on with the
    // failure recorded.
    static void synth(const std::string &name, double sigma, int frames = kFrames) {
        fs::create_directories(fs::path(path(name)).parent_path());
        const Result r =
            run({"synth", "-o", path(name), "--sigma", std::to_string(sigma), "--size", "64x48",
                 "--frames", std::to_string(frames), "--fps", std::to_string(kFps)});
        ASSERT_EQ(r.code, 0) << r.err;
    }
};

// Splits at newlines. A final newline adds no empty line, but a blank line in the middle is kept:
// "a\n\nb\n" gives "a", "", "b". Text after the last newline counts as a line, because substr
// clamps the oversized length when find returns npos.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

/* The first field of a CSV line, or the "file" member leading a JSON line. */
std::string file_of(const std::string &line) {
    // The opening {"file":" is 9 characters long, so the name starts at index 9 and runs to the
    // next quote. Paths that JSON would have to escape do not come back unchanged.
    if (line.rfind("{\"file\":\"", 0) == 0) return line.substr(9, line.find('"', 9) - 9);
    // Without a comma find gives npos and the whole line is returned.
    return line.substr(0, line.find(','));
}

/* The files in the order their blocks of lines come, each once. */
std::vector<std::string> blocks(const std::vector<std::string> &lines) {
    // Only neighbouring repeats are merged. Lines from a, a, b, a give a, b, a, so files whose
    // records were mixed together show up as extra entries and fail the comparison.
    std::vector<std::string> order;
    for (const std::string &line : lines)
        if (order.empty() || order.back() != file_of(line)) order.push_back(file_of(line));
    return order;
}

TEST_F(Library, ManyJobsPrintWhatOneJobPrints) {
    synth("jobs/a.mkv", 1.0);
    synth("jobs/b.y4m", 2.0);
    synth("jobs/c.mkv", 4.0);
    std::ofstream(path("jobs/bad.mp4")) << "not a video";
    // The broken file sits second, so the test also shows that a failure in the middle neither
    // stops later files nor shifts their place in the output.
    const std::vector<std::string> files = {path("jobs/a.mkv"), path("jobs/bad.mp4"),
                                            path("jobs/b.y4m"), path("jobs/c.mkv")};
    for (const std::string format : {"csv", "json"}) {
        SCOPED_TRACE(format);
        Result runs[2];
        std::string summaries[2];
        const char *jobs[2] = {"1", "4"};
        for (int i = 0; i < 2; i++) {
            std::vector<std::string> args{"estimate",  "--format",        format, "-j", jobs[i],
                                          "--summary", path("jobs.jsonl")};
            args.insert(args.end(), files.begin(), files.end());
            runs[i] = run(args);
            // Both runs write to the same summary path, so it must be read before the next run
            // replaces it.
            summaries[i] = slurp(path("jobs.jsonl"));
            // One bad file makes the status of the whole run 1, even though the other three were
            // measured.
            EXPECT_EQ(runs[i].code, 1) << "a file failed: " << runs[i].err;
        }
        // Compared byte for byte: four jobs may finish in another order, but the records, messages
        // and summaries must still come out in the order of the arguments.
        EXPECT_EQ(runs[0].out, runs[1].out);
        EXPECT_EQ(runs[0].err, runs[1].err);
        EXPECT_EQ(summaries[0], summaries[1]);
        EXPECT_NE(runs[0].err.find("bad.mp4: cannot open"), std::string::npos) << runs[0].err;

        /* Every record names its file; the files come whole, in order. */
        std::vector<std::string> records = lines_of(runs[0].out);
        // CSV has one header for the whole run, not one per file. It is checked and removed so
        // that what remains is one line per frame, 3 x 20 = 60. JSON lines have no header.
        if (std::string(format) == "csv") {
            ASSERT_FALSE(records.empty());
            EXPECT_EQ(records[0].rfind("file,frame,pts,plane,", 0), 0u) << records[0];
            records.erase(records.begin());
        }
        EXPECT_EQ(records.size(), 3u * kFrames);
        // The broken file, at index 1, contributes no records and so has no block.
        EXPECT_EQ(blocks(records), (std::vector<std::string>{files[0], files[2], files[3]}));

        const std::vector<std::string> lines = lines_of(summaries[0]);
        // Unlike the records, the summary has a line for the failed file too. The status array
        // below runs parallel to files.
        ASSERT_EQ(lines.size(), files.size());
        const char *status[] = {"\"status\":\"ok\"", "\"status\":\"failed\"", "\"status\":\"ok\"",
                                "\"status\":\"ok\""};
        for (size_t i = 0; i < lines.size(); i++) {
            SCOPED_TRACE(lines[i]);
            EXPECT_EQ(file_of(lines[i]), files[i]);
            EXPECT_NE(lines[i].find(status[i]), std::string::npos);
            // A closing brace at the end shows that the line was not cut short.
            EXPECT_EQ(lines[i].back(), '}');
            for (const char *field : kSummaryFields)
                EXPECT_NE(lines[i].find(std::string("\"") + field + "\":"), std::string::npos)
                    << field;
            // Compares two truths: the field is found exactly when the file is not the broken one.
            // This fails both on a missing field and on one that should not be there.
            for (const char *field : kPlaneFields)
                EXPECT_EQ(lines[i].find(std::string("\"") + field + "\":") != std::string::npos,
                          i != 1)
                    << field;
        }
        EXPECT_NE(lines[1].find("\"error\":\"" + files[1] + ": cannot open"), std::string::npos);
        EXPECT_NE(lines[0].find("\"frames_decoded\":" + std::to_string(kFrames)),
                  std::string::npos);
    }
}

TEST_F(Library, OnlyTheOneFileFormLeavesTheFileOut) {
    synth("single/only.mkv", 2.0);
    const Result one = run({"estimate", path("single/only.mkv"), "--format", "csv"});
    ASSERT_EQ(one.code, 0) << one.err;
    // rfind with position 0 can match only at the start, so this tests a prefix: with one path
    // given directly, the header begins at frame and has no file column.
    EXPECT_EQ(one.out.rfind("frame,pts,", 0), 0u);
    /* A folder that holds one file still names it. */
    const Result folder = run({"estimate", path("single"), "--format", "csv"});
    ASSERT_EQ(folder.code, 0) << folder.err;
    EXPECT_EQ(folder.out.rfind("file,frame,pts,", 0), 0u);
}

TEST_F(Library, FoldersAndLists) {
    // Four frames are enough here, because only the names and their order are compared.
    synth("tree/x.mkv", 2.0, 4);
    synth("tree/sub/y.y4m", 2.0, 4);
    // Neither this file nor notes.txt appears in the expected lists: a folder scan has to pass
    // over both without failing.
    synth("tree/.hidden.mkv", 2.0, 4);
    std::ofstream(path("tree/notes.txt")) << "not a video";
    // The blank line must be ignored, and the order is the reverse of what the recursive scan
    // gives, so a list that was sorted or rescanned would be noticed.
    std::ofstream(path("list.txt")) << path("tree/sub/y.y4m") << "\n\n"
                                    << path("tree/x.mkv") << "\n";
    struct Case {
        std::vector<std::string> args;
        // Handed to run as its second argument. It is filled only for the case that takes its list
        // from standard input.
        std::string in;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {{path("tree")}, "", {path("tree/x.mkv")}},
        {{path("tree"), "--recursive"}, "", {path("tree/x.mkv"), path("tree/sub/y.y4m")}},
        {{"--files-from", path("list.txt")}, "", {path("tree/sub/y.y4m"), path("tree/x.mkv")}},
        {{"--files-from", "-"}, path("list.txt"), {path("tree/sub/y.y4m"), path("tree/x.mkv")}},
    };
    for (const Case &c : cases) {
        // Sends the summary to standard output, one line per file. No records may be mixed in,
        // since every line is taken as a file.
        std::vector<std::string> args{"estimate", "--summary", "-"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.back());
        const Result r = run(args, c.in);
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<std::string> files;
        for (const std::string &line : lines_of(r.out)) files.push_back(file_of(line));
        EXPECT_EQ(files, c.files);
    }
}

TEST_F(Library, RangesSamplingAndRawRate) {
    // 60 frames last 2.4 seconds, which leaves room for two sampled segments of 10 frames apart
    // from each other.
    synth("range.mkv", 2.0, 60);
    const std::string clip = path("range.mkv");
    {
        std::ofstream raw(path("grey.raw"), std::ios::binary);
        // Six headerless frames of 256 bytes, each a flat grey of 100, 101 or 102.
        for (int i = 0; i < 6; i++) raw << std::string(16 * 16, static_cast<char>(100 + i % 3));
    }
    struct Case {
        std::vector<std::string> args;
        // A first of -1 leaves the frame numbers unchecked and compares only the number of
        // records.
        int first, last, records; /* frames of the records */
        std::string in_summary;
    };
    // The expected numbers follow from the rates. At 25 frames a second, 0.4 seconds in is frame
    // 10, and 0.4 seconds more is 10 frames, ending at 19. Each segment takes 3 x 2 + 4 = 10
    // frames, so two make 20. The raw clip has 6 frames at 50 a second, or 0.12 seconds.
    const Case cases[] = {
        {{clip, "--start", "0.4", "--duration", "0.4"}, 10, 19, 10, "\"sampled\":null"},
        {{clip, "--frames", "5"}, 0, 4, 5, "\"frames_measured\":5"},
        /* Two segments, each 3 x count frames of warm-up and 4 frames. */
        {{clip, "--sample", "2x4", "--count", "2"},
         -1,
         -1,
         20,
         "\"frames_measured\":20,\"frames_damaged\":0,\"sampled\":{\"segments\":2,\"frames\":4}"},
        {{"--raw", "16x16", "--rate", "50", path("grey.raw")}, 0, 5, 6, "\"duration\":0.120000"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"estimate", "--format", "csv", "--summary",
                                      path("range.jsonl")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[1]);
        const Result r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<std::string> lines = lines_of(r.out);
        ASSERT_GT(lines.size(), 1u);
        lines.erase(lines.begin());
        EXPECT_EQ(lines.size(), static_cast<size_t>(c.records));
        if (c.first >= 0) {
            // stoi stops at the first comma, so it reads the frame number. That works because a
            // single file has no file column in front.
            EXPECT_EQ(std::stoi(lines.front()), c.first);
            EXPECT_EQ(std::stoi(lines.back()), c.last);
        }
        EXPECT_NE(slurp(path("range.jsonl")).find(c.in_summary), std::string::npos)
            << slurp(path("range.jsonl"));
        // The header is already gone, so lines[1] is the second record, frame 1. At 50 frames a
        // second its time is 1 / 50 = 0.02, which proves that --rate reached the records.
        if (c.args[0] == "--raw") {
            EXPECT_EQ(lines[1].rfind("1,0.020000,", 0), 0u) << lines[1];
        }
    }
    /* The segments start fresh estimators at frames spread over the clip. */
    const Result sampled = run({"estimate", clip, "--sample", "2x4", "--count", "2"});
    std::vector<std::string> starts;
    for (const std::string &line : lines_of(sampled.out))
        if (line.find(",started,") != std::string::npos) starts.push_back(line.substr(0, 3));
    // One start for each of the two segments. A single estimator carried across the gap would
    // report only one.
    EXPECT_EQ(starts.size(), 2u);
}

TEST_F(Library, UsageErrorsComeFirst) {
    synth("usage.mkv", 2.0, 4);
    const std::string clip = path("usage.mkv");
    // Most of these options are valid alone and clash together: one plot for two files, standard
    // input claimed twice, or one path for both records and summary. The clip itself is sound, so
    // the refusal has to come from the arguments. Each case needs at least two entries, because
    // the trace prints the second.
    const std::vector<std::string> cases[] = {
        {clip, clip, "--plot", path("p.png")},
        {"-", "--sample"},
        {clip, "--rate", "25"},
        {"--raw", "16x16", "--rate", "fast", clip},
        {clip, "--summary", "-", "-o", path("r.csv")},
        {clip, "-j", "0"},
        {clip, "--sample", "0x4"},
        {clip, "-o", path("same.txt"), "--summary", path("same.txt")},
        {"-", "--files-from", "-"},
        {"-", clip, "-"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"estimate"};
        args.insert(args.end(), c.begin(), c.end());
        SCOPED_TRACE(c[1]);
        const Result r = run(args);
        // Status 2 means the command line was refused, as distinct from 1 for a file or output
        // that failed.
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Library, UnwritableOutputsFailBeforeAnyFrame) {
    synth("outputs.mkv", 2.0, kFrames);
    // An ordinary file in the place of a folder, so that nothing below it can be created.
    std::ofstream(path("plain-file")) << "a file, not a folder";
    const std::string nowhere = path("plain-file") + "/out";
    for (const std::string option : {"-o", "--summary", "--plot", "--histogram", "--debug-view"}) {
        SCOPED_TRACE(option);
        // Records and summary are text, while the other three options write pictures and get a
        // picture's extension, so that the path is what fails and not the type.
        const std::string name =
            nowhere + (option == "-o" || option == "--summary" ? ".txt" : ".png");
        const Result r = run({"estimate", path("outputs.mkv"), "--format", "csv", option, name});
        EXPECT_EQ(r.code, 1) << r.err;
        // For every option but -o the records would go to standard output. Finding it empty shows
        // that the output was tried before the first record was printed.
        EXPECT_EQ(r.out, "") << "frames were measured before the output was tried";
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
    }
}

TEST_F(Library, AKilledRunLeavesNoOutputs) {
    const fs::path dir = path("killed");
    fs::create_directories(dir);
    const std::string out = (dir / "records.csv").string();
    const std::string summary = (dir / "summary.jsonl").string();
    // The test forks by itself because it needs the process id in order to signal the program in
    // the middle of its work.
    const pid_t pid = fork();
    if (pid == 0) {
        const int zero = open("/dev/zero", O_RDONLY);
        const int null = open("/dev/null", O_WRONLY);
        // Zeros without end as input keep the run from finishing by itself before the signal
        // arrives.
        dup2(zero, 0);
        dup2(null, 2);
        /* Endless frames of nothing from standard input. */
        execl(kProgram, kProgram, "estimate", "--raw", "64x48", "-", "-o", out.c_str(), "--summary",
              summary.c_str(), static_cast<char *>(nullptr));
        // Reached only if execl fails. _exit leaves at once, so the child neither returns into the
        // test runner nor flushes output buffers copied from the parent.
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // The 2 matches the two outputs asked for, records and summary.
    const int status = vz::test::interrupt_once_written(pid, dir, 2);
    ASSERT_NE(status, -1) << "the run ended early";
    // The program must still die of SIGTERM after tidying up, and not exit with a status of its
    // own, so that its parent can tell it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    // The folder must be wholly empty, which covers temporary names as well as the two final ones.
    EXPECT_EQ(names_in(dir), std::set<std::string>{});
}

TEST_F(Library, RecordsFlowThroughAPipeFrameByFrame) {
    /* Frames go into a pipe one at a time; the record of frame k must come
     * out of the program's own pipe while frame k + 1 is still unwritten,
     * not when a block buffer fills or the program ends. */
    constexpr int kSide = 32;
    constexpr int kLive = 6;
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The copies on 0 and 1 stay open. If the child kept in[1], its own standard input would
        // never reach the end, and the waitpid below would hang.
        for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(kProgram, kProgram, "estimate", "--raw", "32x32", "--format", "csv", "-",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    close(in[0]);
    // With the parent's copy closed, a child that dies early makes read return 0 and the test
    // fails at once. Otherwise it would sit out the full poll timeout.
    close(out[1]);
    std::string received;
    for (int k = 0; k < kLive; k++) {
        // One 32x32 frame is 1024 bytes of values from 100 to 108. Frame 0 starts 100, 107, 105,
        // and each next frame moves the pattern on by one, so no two frames in a row are alike.
        std::string frame(kSide * kSide, '\0');
        for (size_t i = 0; i < frame.size(); i++)
            frame[i] = static_cast<char>(100 + (i * 7 + k) % 9);
        ASSERT_EQ(write(in[1], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
        /* Wait (a guard against hanging, not a measure of time) for the
         * record of frame k. */
        const std::string wanted = "\n" + std::to_string(k) + ",";
        // A read can return part of a line or several lines, so the bytes are gathered in
        // received, which is kept from frame to frame.
        while (received.find(wanted) == std::string::npos) {
            pollfd p{out[0], POLLIN, 0};
            // Thirty seconds without output counts as a failure. The next frame is not written
            // until this loop ends, so a program that holds its records back gets no more input to
            // push them out.
            ASSERT_GT(poll(&p, 1, 30000), 0) << "no record of frame " << k << " while live";
            char buf[4096];
            const ssize_t n = read(out[0], buf, sizeof buf);
            ASSERT_GT(n, 0);
            received.append(buf, static_cast<size_t>(n));
        }
    }
    // Closing the last write end is the end of input for the program, which can then finish. This
    // must come before waitpid, or both sides would wait for each other.
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Kept open until the program has ended, so that its last output does not meet a closed pipe.
    close(out[0]);
}

} // namespace
