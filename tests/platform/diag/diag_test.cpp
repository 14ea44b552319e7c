// SPDX-License-Identifier: BSD-2-Clause
/* libdiag: defaults, path stripping, severity names, the reporter hook and
 * the lines written to stderr. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "diag.h"

namespace {

/* Sends file descriptor 2 into a pipe while alive; take() returns what was
 * written. A reader thread drains the pipe so that writers never block. */
class StderrCapture {
public:
    StderrCapture() {
        // Text buffered before the capture has to leave through the old descriptor, or it would
        // turn up in the pipe.
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        int fds[2];
        if (pipe(fds) != 0) ADD_FAILURE() << "pipe";
        dup2(fds[1], STDERR_FILENO);
        // Descriptor 2 is now the one write end this class keeps. With fds[1] left open, the
        // reader would never see end of file and take() would hang in join().
        close(fds[1]);
        read_fd_ = fds[0];
        // The loop ends when read() returns 0, once all write ends are closed, or a negative value
        // on error.
        reader_ = std::thread([this] {
            char buf[4096];
            ssize_t n;
            while ((n = read(read_fd_, buf, sizeof buf)) > 0) text_.append(buf, size_t(n));
        });
    }
    // Restores stderr even when a test returns early from a failed ASSERT, and joins the reader,
    // since destroying a joinable std::thread terminates the program.
    ~StderrCapture() { take(); }

    // Ends the capture as well as returning the text. A second call, such as the one from the
    // destructor, skips the shutdown and returns the same text.
    std::string take() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            dup2(saved_, STDERR_FILENO); /* closes the pipe's last write end */
            close(saved_);
            saved_ = -1;
            // Joining comes before closing read_fd_, which the reader still uses, and before text_
            // is read.
            reader_.join();
            close(read_fd_);
        }
        return text_;
    }

private:
    // A value of -1 means that the capture is over and stderr is back in place.
    int saved_ = -1;
    int read_fd_ = -1;
    std::thread reader_;
    // Appended to by the reader thread without a lock, so other threads may read it only after the
    // join in take().
    std::string text_;
};

// Splits at newlines and drops them: "a\nb" and "a\nb\n" both give two lines, an empty text gives
// none, and an empty line in the middle is kept as an empty string.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (start < text.size()) out.push_back(text.substr(start)); /* an unterminated rest */
    return out;
}

/* Runs first in this program (tests run in order of definition). */
TEST(Diag, Defaults) {
    EXPECT_EQ(diag_level, DIAG_INFO);
    EXPECT_EQ(diag_reporter, &diag_report_stderr);
    EXPECT_EQ(diag_backtrace, 0);
}

TEST(Diag, Strip) {
    struct Case {
        const char *path;
        size_t offset; /* where the result starts within path */
    };
    const Case cases[] = {
        {"src/noise/intake.cpp", 10},
        {"intake.cpp", 0},
        {"/abs/path/x.c", 10},
        {"dir/", 4},
        {"", 0},
        {"./a.cpp", 2},
        {"a//b", 3},
        {"/", 1},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.path);
        // Compares pointers, not text: the result must point into the path passed in, just after
        // its last slash. For "src/noise/intake.cpp" that is 4 + 6 = 10 characters in.
        EXPECT_EQ(diag_strip(t.path), t.path + t.offset);
    }
    // A null path must still give a usable empty string, so that callers can print the result
    // unchecked.
    ASSERT_NE(diag_strip(nullptr), nullptr);
    EXPECT_STREQ(diag_strip(nullptr), "");
    EXPECT_STREQ(diag_strip(__FILE__), "diag_test.cpp");
}

TEST(Diag, SeverityNames) {
    struct Case {
        int32_t severity;
        const char *name;
    };
    // The codes just outside DIAG_FATAL and DIAG_DEBUG, and the extremes of the type, must fall
    // back to the generic name.
    const Case cases[] = {
        {DIAG_FATAL, "fatal"},        {DIAG_ERROR, "error"},   {DIAG_WARNING, "warning"},
        {DIAG_INFO, "info"},          {DIAG_DEBUG, "debug"},   {DIAG_FATAL - 1, "severity"},
        {DIAG_DEBUG + 1, "severity"}, {INT32_MIN, "severity"}, {INT32_MAX, "severity"},
    };
    for (const Case &t : cases) EXPECT_STREQ(diag_severity_name(t.severity), t.name) << t.severity;
}

// Holds one reported message. The texts are copied into strings, so they outlive the pointers
// passed to the reporter.
struct Record {
    int32_t severity, line;
    std::string file, func, message;
};
std::vector<Record> g_records;

// Stands in for the default reporter and must keep its signature. It needs non-null texts, since
// they are turned into std::string, and is for one thread at a time, as g_records has no lock.
void capture(int32_t severity, const char *file, const char *func, int32_t line,
             const char *message) {
    g_records.push_back({severity, line, file, func, message});
}

TEST(Diag, ReporterCanBeReplaced) {
    g_records.clear();
    diag_reporter = capture;
    {
        StderrCapture err;
        diag_reporter(DIAG_ERROR, diag_strip("src/noise/intake.cpp"), "noise_estimate", 123,
                      "Incompatible image");
        EXPECT_EQ(err.take(), "") << "the default reporter must not run";
    }
    // The hook is global, so it is put back before the first ASSERT, which would leave the test on
    // failure and keep capture installed for later tests.
    diag_reporter = diag_report_stderr;
    ASSERT_EQ(g_records.size(), 1u);
    EXPECT_EQ(g_records[0].severity, DIAG_ERROR);
    EXPECT_EQ(g_records[0].file, "intake.cpp");
    EXPECT_EQ(g_records[0].func, "noise_estimate");
    EXPECT_EQ(g_records[0].line, 123);
    EXPECT_EQ(g_records[0].message, "Incompatible image");
}

TEST(Diag, StderrLineFormat) {
    struct Case {
        int32_t severity;
        const char *file, *func;
        int32_t line;
        const char *message, *expect;
    };
    // Beyond the plain layout, the rows fix that null texts print as nothing, that an unknown
    // severity still gives a line, and that percent signs in a message are copied and not taken as
    // a format.
    const Case cases[] = {
        {DIAG_ERROR, "intake.cpp", "noise_estimate", 123, "Incompatible image",
         "error: intake.cpp:123: noise_estimate: Incompatible image\n"},
        {DIAG_WARNING, "a.c", "f", 0, "m", "warning: a.c:0: f: m\n"},
        {DIAG_DEBUG, "a.c", "f", -7, "", "debug: a.c:-7: f: \n"},
        {42, "a.c", "f", INT32_MAX, "x", "severity: a.c:2147483647: f: x\n"},
        {DIAG_FATAL, nullptr, nullptr, INT32_MIN, nullptr, "fatal: :-2147483648: : \n"},
        {DIAG_INFO, "a.c", "f", 1, "100% %s %n", "info: a.c:1: f: 100% %s %n\n"},
    };
    for (const Case &t : cases) {
        SCOPED_TRACE(t.expect);
        StderrCapture err;
        diag_report_stderr(t.severity, t.file, t.func, t.line, t.message);
        EXPECT_EQ(err.take(), t.expect);
    }
}

TEST(Diag, LongMessagesAreCutToOneLine) {
    const std::string message(5000, 'm');
    StderrCapture err;
    diag_report_stderr(DIAG_ERROR, "f.c", "fn", 9, message.c_str());
    const std::string out = err.take();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(lines_of(out).size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(out.rfind("error: f.c:9: fn: mmm", 0), 0u);
    // The newline counts towards this length, so the cut shortens the message and never the line
    // ending.
    EXPECT_EQ(out.size(), size_t(DIAG_LINE_MAX - 1));
}

TEST(Diag, ConcurrentLinesStayWhole) {
    constexpr int kThreads = 4, kLines = 200;
    std::set<std::string> expect;
    // Each thread has its own letter, number and message length (100, 150, 200 and 250), so a line
    // made of pieces from two threads matches no expected line.
    for (int t = 0; t < kThreads; t++)
        expect.insert("error: t" + std::to_string(t) + ".cpp:" + std::to_string(t) +
                      ": w: " + std::string(size_t(100 + 50 * t), char('a' + t)));
    // The messages alone come to 200 * 700 = 140000 bytes, more than a pipe usually holds, so this
    // test relies on the reader thread draining it meanwhile.
    StderrCapture err;
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; t++) {
        pool.emplace_back([t] {
            const std::string file = "t" + std::to_string(t) + ".cpp";
            const std::string msg(size_t(100 + 50 * t), char('a' + t));
            for (int i = 0; i < kLines; i++)
                diag_report_stderr(DIAG_ERROR, file.c_str(), "w", t, msg.c_str());
        });
    }
    // All writers must be done before take() puts the real stderr back, or their last lines would
    // miss the capture.
    for (std::thread &th : pool) th.join();
    const std::vector<std::string> lines = lines_of(err.take());
    // The count finds lost or split lines; the loop below finds lines with mixed content.
    EXPECT_EQ(lines.size(), size_t(kThreads) * kLines);
    for (const std::string &l : lines) ASSERT_EQ(expect.count(l), 1u) << "mixed line: " << l;
}

TEST(Diag, BacktraceWritesOneLinePerFrame) {
    StderrCapture err;
    const int32_t frames = diag_backtrace_stderr();
    const std::string out = err.take();
#if defined(__GLIBC__)
    // With glibc a backtrace must be available, and the returned count has to equal the lines
    // written.
    ASSERT_GT(frames, 0);
    EXPECT_EQ(lines_of(out).size(), size_t(frames));
#else
    // Elsewhere a negative result is accepted, provided that nothing was written.
    if (frames < 0) EXPECT_EQ(out, "");
#endif
}

} // namespace
