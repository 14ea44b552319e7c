/* SPDX-License-Identifier: BSD-2-Clause */
/* Failures of the program and the exit codes they map to. */
#ifndef VZ_CLI_ERRORS_H
#define VZ_CLI_ERRORS_H

#include "failure.h"

namespace vz::cli {

/* The exit statuses, as README.md and --help list them. */
constexpr int kExitOk = 0;
constexpr int kExitRuntime = 1;    /* the run stopped: unreadable input, a failed write, ... */
constexpr int kExitUsage = 2;      /* bad options or arguments, refused before any work */
constexpr int kExitIncomplete = 3; /* completed with errors: every frame read was reported,
                                      but some were damaged or could not be measured */

/* Reading and measuring (media/) fail the program's way: RuntimeFailure is
 * exit code 1, UsageFailure exit code 2. The program's own code uses the
 * media library's names as its own. */
using namespace vz::media;

} // namespace vz::cli

#endif
