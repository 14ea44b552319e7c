// SPDX-License-Identifier: BSD-2-Clause
#include "report.h"

#include "diag.h"

namespace vz {

void report_failure(const char *file, const char *func, int32_t line, const char *message) {
    if (diag_level < DIAG_ERROR) return;
    if (diag_reporter) diag_reporter(DIAG_ERROR, diag_strip(file), func, line, message);
    // Independent of the reporter: a backtrace is still requested when none is set, but not below
    // the error level.
    if (diag_backtrace > 0) diag_backtrace_stderr();
}

} // namespace vz
