#include "log_capture.h"

#include <cstdio>

#include "diag.h"

namespace vz::stream {
namespace {

thread_local LogCapture *t_capture = nullptr;
diag_reporter_fn g_previous = nullptr;

void report(int32_t severity, const char *file, const char *func, int32_t line,
            const char *message) {
    if (LogCapture *capture = t_capture)
        capture->keep(severity, func, message);
    else if (g_previous)
        g_previous(severity, file, func, line, message);
}

// Installed the first time a capture is made, before the stream's first call
// into the estimator; a reporter installed later by a host chains to ours.
bool install() {
    g_previous = diag_reporter;
    diag_reporter = report;
    return true;
}

} // namespace

LogCapture::LogCapture() : outer_(t_capture) {
    static const bool installed = install();
    (void)installed;
    t_capture = this;
}

LogCapture::~LogCapture() {
    t_capture = outer_;
}

void LogCapture::keep(int32_t severity, const char *func, const char *message) {
    if (severity > DIAG_ERROR) return;
    failed_ = true;
    std::snprintf(message_, sizeof message_, "%s: %s", func ? func : "?", message ? message : "");
}

} // namespace vz::stream
