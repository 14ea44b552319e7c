// The library's log records during a call, turned into Python exceptions and
// warnings.
//
// At import the module installs a reporter in libdiag. While a LogCapture
// lives on a thread, records written on that thread are kept there (the
// count and the last one); records of other threads and outside captures go
// on to the reporter that was installed before.
#ifndef VUZUDOVU_PYTHON_LOG_CAPTURE_H
#define VUZUDOVU_PYTHON_LOG_CAPTURE_H

#include <cstdint>

namespace vzpy {

constexpr int kRecordTextMax = 256;

struct LogRecord {
    int32_t severity;
    char func[kRecordTextMax];
    char message[kRecordTextMax];
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    int32_t count() const { return count_; }
    const LogRecord &last() const { return last_; }

    // Raises the last record: MemoryError for a failed allocation,
    // ValueError for other errors (the library's message, then `context`
    // when not empty); a RuntimeWarning for records below errors. Does
    // nothing when no record was written.
    void raise_if_any(const char *context = "") const;

    // Called by the reporter.
    void keep(int32_t severity, const char *func, const char *message);

private:
    LogCapture *outer_;
    int32_t count_ = 0;
    LogRecord last_{};
};

// Installs the reporter (once, at import).
void install_reporter();

} // namespace vzpy

#endif
