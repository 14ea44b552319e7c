// SPDX-License-Identifier: BSD-2-Clause
/*
 * Hostile outputs: an output that names an input, a link, a folder, a named
 * pipe nobody reads, standard output under another name, a name near the
 * system's limit, and runs that fail with earlier files in place. Every
 * case must refuse before any work, or end with a result that loses
 * nothing: no input replaced, no earlier file wiped, no run left hanging.
 */
#include "hostile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace vz::hostile;
namespace fs = std::filesystem;
using vz::test::Result;
using vz::test::slurp;

/* A case that would hang is ended after this long and fails. */
constexpr int kDeadlineSeconds = 60;
constexpr const char *kPrecious = "PRECIOUS\n";

class HostileOutputs : public Hostile {
protected:
    /* A fresh folder holding the clip as c.y4m and a one-frame image as
     * in.png, the inputs of the cases. */
    static fs::path fresh_inputs() {
        const fs::path out = fresh_outputs();
        fs::copy_file(in("clip.y4m"), out / "c.y4m");
        if (!fs::exists(in("frame.png"))) {
            const Result r =
                run({"synth", "-o", in("frame.png").string(), "--size", kSize, "--frames", "1"});
            EXPECT_EQ(r.code, kOk) << r.err;
        }
        fs::copy_file(in("frame.png"), out / "in.png");
        return out;
    }

    /* Runs the program in folder cwd with standard input from in_fd (or
     * /dev/null); a run still going after kDeadlineSeconds is killed and
     * reported as 128 + SIGKILL. */
    static Result run_until(const std::vector<std::string> &args, const fs::path &cwd,
                            int in_fd = -1) {
        const fs::path out = scratch() / "until-out.txt", err = scratch() / "until-err.txt";
        /* Made before fork(): a reader thread may hold the allocator. */
        std::vector<char *> argv{const_cast<char *>(kProgram)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        Result r;
        const pid_t pid = fork();
        if (pid < 0) return r;
        if (pid == 0) {
            const int in = in_fd >= 0 ? in_fd : open("/dev/null", O_RDONLY);
            const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || o < 0 || e < 0 || chdir(cwd.c_str()) != 0) _exit(127);
            dup2(in, 0);
            dup2(o, 1);
            dup2(e, 2);
            execv(kProgram, argv.data());
            _exit(127);
        }
        int status = 0;
        constexpr int kStepMs = 10;
        for (int waited = 0;; waited += kStepMs) {
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) break;
            if (waited >= kDeadlineSeconds * 1000) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(kStepMs * 1000);
        }
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = slurp(out);
        r.err = slurp(err);
        return r;
    }

    /* A line for /bin/sh, run in folder cwd. */
    static Result shell(const std::string &line, const fs::path &cwd) {
        return vz::test::run_program("/bin/sh", {"-c", "cd '" + cwd.string() + "' && " + line},
                                     scratch());
    }
};

std::string joined(const std::vector<std::string> &args) {
    std::string line;
    for (const std::string &a : args) line += a + " ";
    return line;
}

/* An output that is an input, by any name, is refused before any work and
 * the input stays as it was. */
TEST_F(HostileOutputs, AnOutputThatIsAnInputIsRefused) {
    struct Case {
        std::vector<std::string> args; /* in a folder with c.y4m and in.png */
        const char *option;            /* named in the message */
        const char *input;             /* the input that must stay */
        bool stdin_clip = false;       /* standard input is c.y4m */
    };
    const Case cases[] = {
        {{"estimate", "c.y4m", "-o", "c.y4m"}, "-o", "c.y4m"},
        {{"estimate", "c.y4m", "--summary", "c.y4m"}, "--summary", "c.y4m"},
        {{"estimate", "c.y4m", "--profile", "c.y4m"}, "--profile", "c.y4m"},
        {{"estimate", "c.y4m", "--grain-table", "c.y4m"}, "--grain-table", "c.y4m"},
        {{"estimate", "c.y4m", "--report", "c.y4m"}, "--report", "c.y4m"},
        {{"estimate", "in.png", "--plot", "in.png"}, "--plot", "in.png"},
        {{"estimate", "in.png", "--histogram", "in.png"}, "--histogram", "in.png"},
        {{"estimate", "in.png", "--debug-view", "in.png"}, "--debug-view", "in.png"},
        {{"estimate", "in.png", "--profile-plot", "in.png"}, "--profile-plot", "in.png"},
        {{"grain", "c.y4m", "-o", "c.y4m"}, "-o", "c.y4m"},
        {{"thresholds", "--level", "0.01", "--apply", "in.png", "in.png"}, "--apply", "in.png"},
        /* Through a symbolic link, a hard link, a folder's dots. */
        {{"estimate", "c.y4m", "-o", "soft.csv"}, "-o", "c.y4m"},
        {{"estimate", "c.y4m", "-o", "hard.csv"}, "-o", "c.y4m"},
        {{"estimate", "./c.y4m", "--summary", "../out/c.y4m"}, "--summary", "c.y4m"},
        /* The file behind standard input, and a list of inputs. */
        {{"estimate", "-", "-o", "c.y4m"}, "-o", "c.y4m", true},
        {{"estimate", "--files-from", "list.txt", "-o", "list.txt"}, "-o", "list.txt"},
        /* An image of a sequence FFmpeg reads by a pattern. */
        {{"estimate", "img%03d.png", "--summary", "img002.png"}, "--summary", "img002.png"},
        {{"estimate", "./img%03d.png", "--profile", "../out/img001.png"}, "--profile",
         "img001.png"},
        {{"estimate", "img%d.png", "--report", "soft.png"}, "--report", "img001.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.args));
        const fs::path out = fresh_inputs();
        fs::create_symlink("c.y4m", out / "soft.csv");
        fs::create_hard_link(out / "c.y4m", out / "hard.csv");
        for (const char *image : {"img001.png", "img002.png"}) fs::copy_file(out / "in.png", out / image);
        fs::create_symlink("img001.png", out / "soft.png");
        std::ofstream(out / "list.txt") << "c.y4m\n";
        const std::string before = slurp(out / c.input);
        std::vector<std::string> names = names_in(out);
        std::sort(names.begin(), names.end());
        int in_fd = -1;
        if (c.stdin_clip) in_fd = open((out / "c.y4m").c_str(), O_RDONLY);
        const Result r = run_until(c.args, out, in_fd);
        if (in_fd >= 0) close(in_fd);
        EXPECT_EQ(r.code, kUsage) << r.err;
        EXPECT_NE(r.err.find(std::string("usage error: ") + c.option + ": '"), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("an output never replaces an input"), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(slurp(out / c.input), before) << "the input was replaced";
        std::vector<std::string> after = names_in(out);
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, names);
        EXPECT_TRUE(fs::is_symlink(out / "soft.csv"));
    }
}

/* A run that stops leaves an earlier file as it was; what it wrote to a
 * stream of records or summary lines is kept beside it, under a name it
 * prints. A run that completes with errors puts its files in place. */
TEST_F(HostileOutputs, AFailedRunLeavesEarlierFilesAsTheyWere) {
    const std::string bytes = slurp(in("clip.y4m"));
    struct Case {
        std::vector<std::string> inputs; /* typo*.mkv: missing; cut.y4m: damaged half way */
        const char *option;              /* the output, named "earlier" */
        const char *partial;             /* what the kept file begins with; "" none kept */
    };
    const Case cases[] = {
        {{"typo.mkv"}, "-o", ""}, /* nothing was written */
        {{"typo.mkv"}, "--summary", "{\"file\":\"typo.mkv\",\"status\":\"failed\""},
        {{"typo.mkv"}, "--report", ""},
        {{"cut.y4m"}, "-o", kCsvHeader},
        {{"cut.y4m"}, "--summary", "{\"file\":\"cut.y4m\",\"status\":\"failed\""},
        {{"cut.y4m"}, "--report", ""},
        /* Several inputs, none measured. */
        {{"typo.mkv", "typo2.mkv"}, "-o", ""},
        {{"typo.mkv", "typo2.mkv"}, "--summary", "{\"file\":\"typo.mkv\",\"status\":\"failed\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.inputs) + c.option);
        const fs::path out = fresh_outputs();
        std::ofstream(out / "cut.y4m", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        std::ofstream(out / "earlier") << kPrecious;
        std::vector<std::string> args{"estimate", "--format", "csv", c.option, "earlier"};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const Result r = run_until(args, out);
        EXPECT_EQ(r.code, kStopped) << r.err;
        EXPECT_EQ(slurp(out / "earlier"), kPrecious) << "an earlier file was replaced";
        const bool kept = *c.partial != '\0';
        EXPECT_EQ(fs::exists(out / "earlier.partial"), kept);
        if (kept) {
            EXPECT_EQ(slurp(out / "earlier.partial").rfind(c.partial, 0), 0u)
                << slurp(out / "earlier.partial");
            EXPECT_NE(r.err.find("earlier: not replaced, as the run stopped; what it wrote is in "
                                 "earlier.partial"),
                      std::string::npos)
                << r.err;
        }
        if (std::string(c.option) == "-o" && kept) {
            EXPECT_GE(check_record(slurp(out / "earlier.partial")), 1u);
        }
        /* Nothing else: no temporary file left. */
        std::vector<std::string> names = names_in(out);
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected{"cut.y4m", "earlier"};
        if (kept) expected.push_back("earlier.partial");
        EXPECT_EQ(names, expected);
    }

    /* Completed with errors: every frame read was reported, the files take
     * their places; an earlier .partial is never replaced. */
    const fs::path out = fresh_outputs();
    std::ofstream(out / "cut.y4m", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    for (const char *name : {"r.csv", "r.csv.partial"}) std::ofstream(out / name) << kPrecious;
    const Result done = run_until({"estimate", "cut.y4m", "--tolerate-errors", "-o", "r.csv"}, out);
    EXPECT_EQ(done.code, kWithErrors) << done.err;
    EXPECT_GE(check_record(slurp(out / "r.csv")), 1u);
    const Result stopped = run_until({"estimate", "cut.y4m", "-o", "r.csv"}, out);
    EXPECT_EQ(stopped.code, kStopped) << stopped.err;
    EXPECT_EQ(slurp(out / "r.csv.partial"), kPrecious);
    EXPECT_EQ(slurp(out / "r.csv.partial.1").rfind(kCsvHeader, 0), 0u);
}

/* The pictures of a segment are drawn once the file has been measured: a
 * sampled run that fails in a later segment leaves earlier pictures as they
 * were. */
TEST_F(HostileOutputs, APictureOfAFailedRunIsNotMade) {
    const fs::path out = fresh_outputs();
    constexpr int kLongFrames = 200;
    const Result made = run({"synth", "-o", (out / "long.y4m").string(), "--size", kSize,
                             "--frames", std::to_string(kLongFrames)});
    ASSERT_EQ(made.code, kOk) << made.err;
    const std::string bytes = slurp(out / "long.y4m");
    /* The second of two segments runs into damage (frames zeroed three
     * quarters in): a cut would only shorten the file the segments are
     * placed in. */
    std::string damaged = bytes;
    constexpr size_t kZeroed = 4096;
    damaged.replace(damaged.size() * 3 / 4, kZeroed, kZeroed, '\0');
    std::ofstream(out / "cut.y4m", std::ios::binary) << damaged;
    for (const char *option : {"--histogram", "--debug-view"}) {
        SCOPED_TRACE(option);
        std::ofstream(out / "earlier.png") << kPrecious;
        const Result r = run_until(
            {"estimate", "cut.y4m", "--sample", "2x40", "--count", "2", option, "earlier.png"},
            out);
        EXPECT_EQ(r.code, kStopped) << r.err;
        EXPECT_NE(r.err.find("cut.y4m: reading failed"), std::string::npos) << r.err;
        EXPECT_EQ(slurp(out / "earlier.png"), kPrecious) << "a picture of a failed run was made";
        /* The whole clip, sampled the same way, gets its picture. */
        const Result whole = run_until(
            {"estimate", "long.y4m", "--sample", "2x40", "--count", "2", option, "earlier.png"},
            out);
        EXPECT_EQ(whole.code, kOk) << whole.err;
        EXPECT_TRUE(is_png(out / "earlier.png"));
    }
}

/* Links are followed to the files they name, whether those exist yet or
 * not: two outputs of one file are refused, and an output through a link
 * replaces its target while the link stays a link. */
TEST_F(HostileOutputs, OutputsThroughLinksAreTheirTargets) {
    struct Case {
        std::vector<std::string> options; /* link.* -> the first output's name */
        const char *message;
    };
    const Case cases[] = {
        {{"--plot", "same.png", "--profile-plot", "link.png"}, "--profile-plot: 'link.png'"},
        {{"--profile", "same.json", "--grain-table", "link.tbl"}, "--grain-table: 'link.tbl'"},
        {{"--summary", "same.jsonl", "--report", "link.html"}, "--report: 'link.html'"},
        {{"-o", "same.csv", "--summary", "sub/link.jsonl"}, "--summary: 'sub/link.jsonl'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.options));
        const fs::path out = fresh_inputs();
        fs::create_directories(out / "sub");
        const fs::path link = out / c.options[3];
        fs::create_symlink(link.parent_path() == out ? c.options[1] : "../" + c.options[1], link);
        std::vector<std::string> args{"estimate", "c.y4m"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const Result r = run_until(args, out);
        EXPECT_EQ(r.code, kUsage) << r.err;
        EXPECT_NE(
            r.err.find(std::string(c.message) + " is the file " + c.options[0] + " writes too"),
            std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(out / c.options[1]));
    }

    /* -o through a link to a file not made yet, and to one that exists. */
    for (const bool exists : {false, true}) {
        SCOPED_TRACE(exists ? "target exists" : "target not made yet");
        const fs::path out = fresh_inputs();
        fs::create_directories(out / "sub");
        if (exists) std::ofstream(out / "sub" / "target.csv") << kPrecious;
        fs::create_symlink("sub/target.csv", out / "link.csv");
        const Result r = run_until({"estimate", "c.y4m", "-o", "link.csv"}, out);
        EXPECT_EQ(r.code, kOk) << r.err;
        EXPECT_TRUE(fs::is_symlink(out / "link.csv")) << "the link was replaced";
        EXPECT_EQ(fs::read_symlink(out / "link.csv"), "sub/target.csv");
        EXPECT_EQ(check_record(slurp(out / "sub" / "target.csv")), static_cast<size_t>(kFrames));
        EXPECT_EQ(names_in(out / "sub"), std::vector<std::string>{"target.csv"});
    }
}

/* A folder named as an output file fails at once, before the first frame,
 * whichever option names it. */
TEST_F(HostileOutputs, AFolderAsAnOutputFailsBeforeAnyFrame) {
    const char *options[] = {"-o",           "--summary",      "--report",
                             "--profile",    "--plot",         "--histogram",
                             "--debug-view", "--profile-plot", "--grain-table"};
    for (const char *option : options) {
        SCOPED_TRACE(option);
        const fs::path out = fresh_inputs();
        /* A folder whose name a picture option takes. */
        fs::create_directories(out / "folder.png");
        const Result r =
            run_until({"estimate", "c.y4m", "--format", "csv", option, "folder.png"}, out);
        EXPECT_EQ(r.code, kStopped) << r.err;
        EXPECT_NE(r.err.find("vuzudovu: error: folder.png: is a folder"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "") << "frames were measured before the output was tried";
        EXPECT_TRUE(fs::is_empty(out / "folder.png"));
    }
    /* grain -o, the same. */
    const fs::path out = fresh_inputs();
    fs::create_directories(out / "t.tbl");
    const Result r = run_until({"grain", "c.y4m", "-o", "t.tbl"}, out);
    EXPECT_EQ(r.code, kStopped) << r.err;
    EXPECT_NE(r.err.find("t.tbl: is a folder"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

/* A name the system takes (up to 255 bytes) is written: the temporary
 * name beside it is short, not the name with more added. */
TEST_F(HostileOutputs, NamesUpToTheSystemsLimitAreWritten) {
    struct Case {
        const char *option;
        const char *extension;
        size_t bytes; /* of the whole name */
    };
    const Case cases[] = {
        {"-o", ".csv", 255},         {"--summary", ".jsonl", 250}, {"--plot", ".png", 255},
        {"--profile", ".json", 248}, {"--report", ".html", 252},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.option + std::string(" ") + std::to_string(c.bytes));
        const fs::path out = fresh_inputs();
        const std::string extension = c.extension;
        const std::string name = std::string(c.bytes - extension.size(), 'n') + extension;
        const Result r = run_until({"estimate", "c.y4m", c.option, name}, out);
        EXPECT_EQ(r.code, kOk) << r.err;
        EXPECT_FALSE(slurp(out / name).empty());
    }
}

/* A named pipe nobody reads fails with a message instead of hanging; one
 * with a reader gets the records, and stays a pipe. */
TEST_F(HostileOutputs, ANamedPipeWithoutAReaderFailsInsteadOfHanging) {
    for (const char *option : {"-o", "--summary"}) {
        SCOPED_TRACE(option);
        const fs::path out = fresh_inputs();
        ASSERT_EQ(mkfifo((out / "pipe").c_str(), 0600), 0);
        const Result r = run_until({"estimate", "c.y4m", option, "pipe"}, out);
        EXPECT_EQ(r.code, kStopped) << r.err;
        EXPECT_NE(r.err.find("vuzudovu: error: pipe: no process reads the named pipe"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(fs::is_fifo(out / "pipe"));
    }
    const fs::path out = fresh_inputs();
    ASSERT_EQ(mkfifo((out / "pipe").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = slurp(out / "pipe"); });
    const Result r = run_until({"estimate", "c.y4m", "--format", "csv", "-o", "pipe"}, out);
    reader.join();
    EXPECT_EQ(r.code, kOk) << r.err;
    EXPECT_EQ(check_record(received), static_cast<size_t>(kFrames));
    EXPECT_TRUE(fs::is_fifo(out / "pipe"));
}

/* An output that is standard output under another name would mix with
 * the records, or replace the file the shell opened: refused. A device
 * that keeps nothing (/dev/null) may take any output. */
TEST_F(HostileOutputs, StandardOutputByAnotherNameIsRefused) {
    const std::string program = kProgram;
    struct Case {
        std::string options;
        std::string sink; /* where the shell sends standard output */
        int code;
        const char *message; /* "" for none */
    };
    const Case cases[] = {
        {"--summary /dev/stdout", "| cat > got.txt", kUsage,
         "--summary: '/dev/stdout' is standard output, which this command writes too"},
        {"--report /dev/fd/1", "| cat > got.txt", kUsage,
         "--report: '/dev/fd/1' is standard output, which this command writes too"},
        {"--summary /dev/stdout", "> got.txt", kUsage,
         "--summary: '/dev/stdout' is the file standard output goes to"},
        {"-o /dev/stdout", ">> got.txt", kUsage, "-o: '/dev/stdout' is the file standard output"},
        {"--summary /dev/stderr", "2>> got.txt > /dev/null", kUsage,
         "--summary: '/dev/stderr' is the file standard error goes to"},
        {"--summary /dev/stdout -o /dev/null", "> /dev/null", kOk, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options + " " + c.sink);
        const fs::path out = fresh_inputs();
        std::ofstream(out / "got.txt") << kPrecious;
        const Result r = shell("{ '" + program + "' estimate c.y4m --format csv " + c.options +
                                   "; echo $? > status.txt; } " + c.sink,
                               out);
        EXPECT_EQ(slurp(out / "status.txt"), std::to_string(c.code) + "\n") << r.err;
        if (c.code == kUsage) {
            /* The refusal is on stderr, which the case may send to got.txt:
             * after what got.txt held, which is never replaced. */
            const std::string got = slurp(out / "got.txt");
            EXPECT_NE((r.err + got).find(c.message), std::string::npos) << r.err << got;
            EXPECT_TRUE(got.empty() || got.rfind(kPrecious, 0) == 0) << got;
            EXPECT_EQ(got.find("frame,"), std::string::npos) << got;
        } else {
            EXPECT_EQ(r.err, "");
        }
    }
    /* With -o, standard output carries nothing else: the records alone,
     * whole, through the pipe. */
    const fs::path out = fresh_inputs();
    ASSERT_EQ(
        shell("'" + program + "' estimate c.y4m --format csv -o /dev/stdout | cat > got.txt", out)
            .code,
        kOk);
    EXPECT_EQ(check_record(slurp(out / "got.txt")), static_cast<size_t>(kFrames));
}

/* "-" names standard output for every output: what goes there is the one
 * output that takes it, whole, and no file called "-" is ever made. Two
 * takers, or a taker beside the records, are refused before any work. */
TEST_F(HostileOutputs, DashIsStandardOutputForEveryOutput) {
    const std::string program = kProgram;
    struct Case {
        std::string command;
        int code;
        const char *begins; /* standard output's first bytes, or the refusal */
    };
    const Case cases[] = {
        {"estimate c.y4m -o -", kOk, "frame,pts,plane"},
        {"estimate c.y4m --align -o r.csv --profile -", kOk, "{\"y\":{\"bands\":"},
        {"estimate c.y4m --align -o r.csv --grain-table -", kOk, "filmgrn1"},
        {"estimate c.y4m -o r.csv --report -", kOk, "<!DOCTYPE html>"},
        {"estimate c.y4m -o r.csv --summary s.jsonl && '" + program +
             "' report s.jsonl -o -",
         kOk, "<!DOCTYPE html>"},
        {"estimate c.y4m -o - --summary -", kUsage,
         "--summary: '-' is standard output, which -o takes already"},
        {"estimate c.y4m --align --profile -", kUsage,
         "--profile: '-' is standard output, which this command writes too"},
        {"estimate c.y4m --summary - --report -", kUsage,
         "--report: '-' is standard output, which --summary takes already"},
        {"grain c.y4m -o -", kUsage, "-o: '-' is standard output, which this command writes too"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        const fs::path out = fresh_inputs();
        const Result r = shell("'" + program + "' " + c.command + " > got.txt", out);
        EXPECT_EQ(r.code, c.code) << r.err;
        const std::string got = slurp(out / "got.txt");
        if (c.code == kOk)
            EXPECT_EQ(got.rfind(c.begins, 0), 0u) << got.substr(0, 200) << r.err;
        else
            EXPECT_NE(r.err.find(c.begins), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out / "-"));
    }
}

/* Behind an input pipe that has not spoken yet, an output that cannot be
 * written is found at once: outputs are checked before the first byte of
 * input is read. */
TEST_F(HostileOutputs, OutputsAreCheckedBeforeASilentInputSpeaks) {
    struct Case {
        std::vector<std::string> args;
        const char *path; /* named in the message */
    };
    const Case cases[] = {
        {{"thresholds", "--level", "0.01", "--apply", "-", "missing/t.png"}, "missing/t.png"},
        {{"estimate", "-", "--profile", "folder"}, "folder"},
        {{"estimate", "-", "--report", "folder"}, "folder"},
        {{"grain", "-", "-o", "folder"}, "folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(joined(c.args));
        const fs::path out = fresh_inputs();
        fs::create_directories(out / "folder");
        int silent[2];
        ASSERT_EQ(pipe(silent), 0);
        /* The write end stays open and empty while the run goes. */
        const Result r = run_until(c.args, out, silent[0]);
        close(silent[0]);
        close(silent[1]);
        EXPECT_EQ(r.code, kStopped) << r.err;
        EXPECT_NE(r.err.find(std::string("vuzudovu: error: ") + c.path + ": "), std::string::npos)
            << r.err;
    }
}

} // namespace
