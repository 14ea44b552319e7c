// SPDX-License-Identifier: BSD-2-Clause
#include "log_capture.h"

#include <cstdio>
#include <cstring>

#include "diag.h"

namespace vz::stream {
namespace {

// The estimator's messages, each with its cause.
struct Cause {
    const char *message;
    vzs_error_t code;
};
constexpr Cause kCauses[] = {
    {"Memory allocation failed", VZS_ERROR_NO_MEMORY},
    {"Invalid parameters", VZS_ERROR_INVALID_PARAMETERS},
    {"Invalid channel", VZS_ERROR_INVALID_CHANNEL},
    {"Unsupported bit depth", VZS_ERROR_BIT_DEPTH},
    {"Incompatible image", VZS_ERROR_INCOMPATIBLE},
    {"Input image too small", VZS_ERROR_TOO_SMALL},
};

vzs_error_t cause_of(const char *message) {
    for (const Cause &c : kCauses)
        if (message && !std::strcmp(message, c.message)) return c.code;
    return VZS_ERROR_OTHER;
}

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
    code_ = cause_of(message);
    std::snprintf(message_, sizeof message_, "%s: %s", func ? func : "?", message ? message : "");
}

} // namespace vz::stream
