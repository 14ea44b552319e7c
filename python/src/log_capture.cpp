/*
 * Routes the library's log records to the LogCapture living on the writing thread, or to the
 * earlier reporter when there is none. A capture counts records and keeps the last, which
 * raise_if_any turns into a Python exception or warning; that step needs the GIL.
 */
#include "log_capture.h"

#include <cstring>
#include <string>

#include <pybind11/pybind11.h>

#include "diag.h"

namespace vzpy {
namespace {

namespace py = pybind11;

// The library's message for a failed allocation.
constexpr const char *kMsgNoMemory = "Memory allocation failed";

thread_local LogCapture *t_capture = nullptr;
diag_reporter_fn g_previous = nullptr;

// strncpy leaves a cut text unterminated, hence the explicit end. Null becomes an empty text.
void copy_text(char (&dst)[kRecordTextMax], const char *src) {
    std::strncpy(dst, src ? src : "", kRecordTextMax - 1);
    dst[kRecordTextMax - 1] = '\0';
}

void report(int32_t severity, const char *file, const char *func, int32_t line,
            const char *message) {
    if (LogCapture *capture = t_capture)
        capture->keep(severity, func, message);
    else if (g_previous)
        g_previous(severity, file, func, line, message);
}

} // namespace

LogCapture::LogCapture() : outer_(t_capture) {
    t_capture = this;
}

LogCapture::~LogCapture() {
    t_capture = outer_;
}

void LogCapture::keep(int32_t severity, const char *func, const char *message) {
    ++count_;
    last_.severity = severity;
    copy_text(last_.func, func);
    copy_text(last_.message, message);
}

void LogCapture::raise_if_any(const char *context) const {
    if (count_ == 0) return;
    std::string text = last_.message;
    if (context && *context) text += std::string(": ") + context;
    // Larger severity numbers are milder.
    if (last_.severity > DIAG_ERROR) {
        const std::string warning = std::string(last_.func) + ": " + text;
        // Fails when the caller's warning filters turn warnings into exceptions.
        if (PyErr_WarnEx(PyExc_RuntimeWarning, warning.c_str(), 1) < 0)
            throw py::error_already_set();
        return;
    }
    if (std::strcmp(last_.message, kMsgNoMemory) == 0) {
        PyErr_SetString(PyExc_MemoryError, text.c_str());
        throw py::error_already_set();
    }
    throw py::value_error(text);
}

void install_reporter() {
    // A second install would make report its own predecessor, and it would call itself without
    // end.
    if (diag_reporter == &report) return;
    g_previous = diag_reporter;
    diag_reporter = &report;
}

} // namespace vzpy
