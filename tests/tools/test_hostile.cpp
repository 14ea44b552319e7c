/*
 * Hostile input for the installed program: damaged, truncated and mutated
 * files in the containers it writes, absurd options, outputs that cannot be
 * written, and pipes. Every case must end in a correct result, or in a
 * non-zero status with a message that names the cause; never in a crash, a
 * partial output file, or status 0 after output was lost.
 */
#include <gtest/gtest.h>

#include "runner.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vz::test::Result;
using vz::test::slurp;

constexpr const char *kProgram = VZ_CLI_PROGRAM;
// PipesAreJudgedLikeFiles spells this count as a literal 8 in one shell line and then compares the
// records with kFrames, so the two must change together.
constexpr int kFrames = 8;
constexpr const char *kSize = "64x48";
constexpr const char *kCsvHeader =
    "frame,pts,plane,level,sigma,settled,samples,aligned,dx,dy,confidence,state,restart,error";
/* Exit statuses the program documents. */
constexpr int kOk = 0, kStopped = 1, kUsage = 2, kWithErrors = 3;

// The clips are made once for the suite and then only read. Tests put damaged copies beside them
// under other names, such as "bad.mkv" or "garbage", so a new test must not write to a "clip."
// name.
class Hostile : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer
        // to a literal.
        char pattern[] = "/tmp/vz-hostile-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = new fs::path(pattern);
        fs::create_directories(*dir_ / "in");
        // The extension is what selects the container, as the synth calls below differ in nothing
        // else. "y4m" has to stay in the list: the ffmpeg step reads clip.y4m, and so do the other
        // tests.
        containers_ = new std::vector<std::string>{"y4m", "mkv", "avi"};
        for (const std::string &container : *containers_) {
            const Result r = run({"synth", "-o", in("clip." + container).string(), "--size", kSize,
                                  "--frames", std::to_string(kFrames)});
            ASSERT_EQ(r.code, 0) << r.err;
        }
        /* H.264 in MP4, the file users have most, when the ffmpeg program
         * can write it. */
        const std::string ffmpeg = VZ_FFMPEG_PROGRAM;
        // MP4 joins the list only when ffmpeg is configured and exits with 0; otherwise the tests
        // that loop over containers_ run with one container fewer instead of failing.
        if (!ffmpeg.empty() &&
            vz::test::run_program(ffmpeg,
                                  {"-v", "error", "-y", "-i", in("clip.y4m").string(), "-c:v",
                                   "libx264", "-bf", "2", in("clip.mp4").string()},
                                  *dir_)
                    .code == 0)
            containers_->push_back("mp4");
    }
    static void TearDownTestSuite() {
        delete containers_;
        containers_ = nullptr;
        fs::remove_all(*dir_);
        delete dir_;
        dir_ = nullptr;
    }

    static Result run(const std::vector<std::string> &args, const std::string &stdin_file = "") {
        return vz::test::run_program(kProgram, args, *dir_, stdin_file);
    }
    static fs::path in(const std::string &name) { return *dir_ / "in" / name; }

    /* A fresh, empty folder for a case's outputs. */
    static fs::path fresh_outputs() {
        // Deleting the whole folder first means that whatever names_in later finds there was
        // written since this call. Files of an earlier case are gone, so check them before calling
        // this again.
        const fs::path out = *dir_ / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        return out;
    }

    /* The containers of the clips damaged: those users have. */
    static std::vector<std::string> *containers_;
    static fs::path *dir_;
};

std::vector<std::string> *Hostile::containers_ = nullptr;
fs::path *Hostile::dir_ = nullptr;

// getline drops the newline, and a final newline adds no empty line: "a\nb\n" gives two lines and
// an empty text gives none.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Directory iteration has no defined order, so a caller that expects more than one name must sort
// the result before comparing.
std::vector<std::string> names_in(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    return names;
}

/* The record is well formed: the header, then one line per frame, frames
 * numbered from 0 without a gap. Returns the number of frames. */
size_t check_record(const std::string &out) {
    const std::vector<std::string> lines = lines_of(out);
    EXPECT_FALSE(lines.empty());
    // EXPECT_FALSE above records the failure but does not return, so this guard is what keeps
    // lines[0] from being read on empty output.
    if (lines.empty()) return 0;
    EXPECT_EQ(lines[0], kCsvHeader);
    for (size_t i = 1; i < lines.size(); i++)
        EXPECT_EQ(lines[i].rfind(std::to_string(i - 1) + ",", 0), 0u) << lines[i];
    return lines.size() - 1;
}

// Compares just the eight signature bytes at the start of the file; the image data behind them is
// not decoded.
bool is_png(const fs::path &file) {
    return slurp(file).rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

/* A small deterministic generator for the mutations. */
struct Lcg {
    uint32_t state;
    // Unsigned arithmetic wraps modulo 2^32, which is the generator's modulus. Callers take the
    // top byte with >> 24 because the low bits of such a generator repeat after short periods.
    // From state 1 the next state is 1015568748, whose top byte is 60.
    uint32_t next() { return state = state * 1664525u + 1013904223u; }
};

// truncate, flip and zero act from the mutation's offset onwards. junk appends at the end whatever
// the offset, which then only feeds the seed, and empty ignores it.
enum class Cut { truncate, flip, zero, junk, empty };

struct Mutation {
    const char *name;
    Cut cut;
    double at; /* where, as a fraction of the file */
};

// Takes the bytes by value and edits that copy, so the caller can reuse the undamaged clip for the
// next mutation.
std::string mutate(std::string bytes, const Mutation &m) {
    // The fraction is rounded down to a byte offset: 0.99 of 1000 bytes is 990. A fraction of 1.0
    // gives the size itself, one past the last byte, so fractions must stay within 0 and 1.
    const size_t at = static_cast<size_t>(static_cast<double>(bytes.size()) * m.at);
    constexpr size_t kSpan = 64;
    // The seed depends on the offset alone, so the same clip and mutation give the same damage in
    // each run and a failure can be repeated.
    Lcg lcg{static_cast<uint32_t>(at) + 1};
    switch (m.cut) {
    case Cut::truncate:
        return bytes.substr(0, at);
    case Cut::flip:
        // Damages up to 64 bytes and stops at the end of the file, so an offset near the end
        // damages fewer.
        for (size_t i = at; i < at + kSpan && i < bytes.size(); i++)
            bytes[i] = static_cast<char>(bytes[i] ^ static_cast<char>(lcg.next() >> 24));
        return bytes;
    case Cut::zero:
        for (size_t i = at; i < at + kSpan * 16 && i < bytes.size(); i++) bytes[i] = '\0';
        return bytes;
    case Cut::junk:
        // Appends 64 * 16 = 1024 generated bytes behind a clip that is itself left intact.
        for (size_t i = 0; i < kSpan * 16; i++) bytes += static_cast<char>(lcg.next() >> 24);
        return bytes;
    case Cut::empty:
        return "";
    }
    // Each enumerator returns inside the switch, so control gets here only with a value outside
    // the enum.
    return bytes;
}

// Runs seven mutations per container, each with and without --tolerate-errors: 42 runs for three
// containers, 56 with MP4. Which status a mutation gives is left open; what is checked is that
// output, message and files fit the status that came.
TEST_F(Hostile, DamagedFilesGiveAResultOrNameTheCause) {
    const Mutation mutations[] = {
        {"cut at 10%", Cut::truncate, 0.1},  {"cut at 50%", Cut::truncate, 0.5},
        {"cut at 99%", Cut::truncate, 0.99}, {"header flipped", Cut::flip, 0.0},
        {"middle flipped", Cut::flip, 0.5},  {"junk appended", Cut::junk, 1.0},
        {"empty", Cut::empty, 0.0},
    };
    // Indexed by exit status, with kWithErrors as the highest, so there are four slots. The slot
    // for kUsage stays 0 because the assertion on the status refuses it.
    int outcomes[kWithErrors + 1] = {};
    for (const std::string &container : *containers_) {
        const std::string bytes = slurp(in("clip." + container));
        for (const Mutation &m : mutations) {
            const std::string name = "bad." + container;
            // The unnamed stream is destroyed at the end of this statement, which flushes and
            // closes the file before the program opens it. Opening also discards the previous
            // mutation's bytes.
            std::ofstream(in(name), std::ios::binary) << mutate(bytes, m);
            for (const bool tolerate : {false, true}) {
                SCOPED_TRACE(container + ", " + m.name + (tolerate ? ", --tolerate-errors" : ""));
                const fs::path out = fresh_outputs();
                std::vector<std::string> args{"estimate", in(name).string(), "--plot",
                                              (out / "sigma.png").string()};
                if (tolerate) args.push_back("--tolerate-errors");
                const Result r = run(args);
                // Must be a fatal assertion: the status is the index into outcomes on the next
                // statement, and another value could fall outside the array.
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
                    // Records printed before the stop are allowed, but what did come out must
                    // still have the header and unbroken frame numbers.
                    if (!r.out.empty()) check_record(r.out);
                    continue;
                }
                if (r.code == kWithErrors)
                    EXPECT_NE(r.err.find("completed with errors: "), std::string::npos) << r.err;
                else
                    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
                // A run that claims a result must have measured at least one frame; a header alone
                // counts as 0 and fails here.
                EXPECT_GE(check_record(r.out), 1u);
                // Comparing the complete listing also catches a temporary file left beside the
                // plot.
                EXPECT_EQ(names_in(out), std::vector<std::string>{"sigma.png"});
                EXPECT_TRUE(is_png(out / "sigma.png"));
            }
        }
    }
    std::printf("outcomes: %d measured, %d stopped, %d completed with errors\n", outcomes[kOk],
                outcomes[kStopped], outcomes[kWithErrors]);
}

// Each case must exit with the usage status, print nothing on standard output and leave the output
// folder empty. The folder is made once for the whole loop, since no case may write into it.
TEST_F(Hostile, AbsurdOptionsAreRefusedByName) {
    const std::string clip = in("clip.y4m").string();
    const fs::path out = fresh_outputs();
    const std::string made = (out / "made.y4m").string();
    struct Case {
        std::vector<std::string> args;
        const char *names; /* what the message must name */
    };
    // Some values are wrong only next to another argument: 256 needs nine bits where --hist-bits
    // gives 8, and "one.png" is a single image for two frames.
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
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(names_in(out).empty());
    }
}

// These command lines are well formed, so the expected status is kStopped and not kUsage: the
// failure comes from the file system.
TEST_F(Hostile, UnwritableOutputsFailWithTheirPath) {
    const std::string clip = in("clip.y4m").string();
    const fs::path out = fresh_outputs();
    // A path below a regular file, or below a folder that does not exist, cannot be created by any
    // user, so these cases do not depend on permissions and hold for root too.
    std::ofstream(out / "file") << "a file, not a folder";
    // /dev/full can be opened but fails each write with "no space left". This tests an error that
    // shows up while writing, where the other cases fail on opening. The link gives the device a
    // name ending in .png.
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
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"file", "full.png"}));
        // is_symlink looks at the link itself, so this fails if the program deleted the link or
        // put a regular file in its place.
        EXPECT_TRUE(fs::is_symlink(out / "full.png"));
    }
}

TEST_F(Hostile, PipesAreJudgedLikeFiles) {
    const std::string program = kProgram;
    const std::string clip = in("clip.y4m").string();
    const std::string bytes = slurp(clip);
    std::ofstream(in("garbage"), std::ios::binary) << std::string(4096, '\x5a');
    struct Case {
        // The shell reports the status of the last command of a pipeline, so the code checked is
        // that of estimate and not of synth, cat or head.
        std::string shell; /* a pipeline for /bin/sh */
        int code;
        const char *message; /* "" for a correct result of kFrames frames */
    };
    // In the first case synth's messages go to /dev/null because the error text must be empty and
    // should be estimate's alone. A 64x48 frame has 3072 luma samples, so dropping 100 bytes cuts
    // into the last frame, and 30 bytes cannot hold even one.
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
        const Result r = vz::test::run_program("/bin/sh", {"-c", c.shell}, *dir_);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.code == kOk) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(check_record(r.out), static_cast<size_t>(kFrames));
        } else {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        }
    }
}

} // namespace
