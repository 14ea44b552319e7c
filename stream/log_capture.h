/* SPDX-License-Identifier: BSD-2-Clause */
// The estimator's log records during a stream's calls.
//
// The stream layer installs a reporter in libdiag once. While a LogCapture
// lives on a thread, records written on that thread are kept there (the
// last error); records of other threads and outside captures go on to the
// reporter that was installed before.
#ifndef VZSTREAM_LOG_CAPTURE_H
#define VZSTREAM_LOG_CAPTURE_H

#include <cstdint>

#include "vzstream.h"

namespace vz::stream {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    // Whether an error was logged, and "func: message" of the last one.
    bool failed() const { return failed_; }
    const char *message() const { return message_; }
    // The cause of the last error, from the estimator's message.
    vzs_error_t code() const { return code_; }

    void keep(int32_t severity, const char *func, const char *message);

private:
    LogCapture *outer_;
    bool failed_ = false;
    vzs_error_t code_ = VZS_ERROR_NONE;
    char message_[VZS_MESSAGE_MAX] = "";
};

} // namespace vz::stream

#endif
