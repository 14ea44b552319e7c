// SPDX-License-Identifier: BSD-2-Clause
/*
 * Logging: the threshold and reporter variables, the default reporter that
 * writes one line per record to stderr, and stack traces.
 */
#include "diag.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#if defined(__has_include)
#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define DIAG_HAVE_EXECINFO 1
#endif
#endif

namespace {

/* Deepest stack diag_backtrace_stderr shows. */
constexpr int kMaxFrames = 64;

const char *or_empty(const char *s) {
    return s ? s : "";
}

/* Writes all n bytes unless the descriptor fails; a line that fits the pipe
 * buffer goes out in one write(2). */
void write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        const ssize_t r = write(fd, p, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += r;
        n -= size_t(r);
    }
}

} // namespace

extern "C" {

int32_t diag_level = DIAG_INFO;
diag_reporter_fn diag_reporter = diag_report_stderr;
int32_t diag_backtrace = 0;

const char *diag_strip(const char *path) {
    if (!path) return "";
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

const char *diag_severity_name(int32_t severity) {
    switch (severity) {
    case DIAG_FATAL:
        return "fatal";
    case DIAG_ERROR:
        return "error";
    case DIAG_WARNING:
        return "warning";
    case DIAG_INFO:
        return "info";
    case DIAG_DEBUG:
        return "debug";
    default:
        return "severity";
    }
}

void diag_report_stderr(int32_t severity, const char *file, const char *func, int32_t line,
                        const char *message) {
    char buf[DIAG_LINE_MAX];
    const int n =
        std::snprintf(buf, sizeof buf, "%s: %s:%ld: %s: %s\n", diag_severity_name(severity),
                      or_empty(file), static_cast<long>(line), or_empty(func), or_empty(message));
    if (n < 0) return;
    size_t len = size_t(n);
    if (len >= sizeof buf) {
        len = sizeof buf - 1;
        buf[len - 1] = '\n';
    }
    write_all(STDERR_FILENO, buf, len);
}

int32_t diag_backtrace_stderr(void) {
#ifdef DIAG_HAVE_EXECINFO
    void *frames[kMaxFrames];
    const int n = backtrace(frames, kMaxFrames);
    if (n <= 0) return -1;
    /* One line per frame, each in a single write. */
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
    return n;
#else
    return -1;
#endif
}

} // extern "C"
