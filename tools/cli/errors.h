/* Failures of the program and the exit codes they map to. */
#ifndef VZ_CLI_ERRORS_H
#define VZ_CLI_ERRORS_H

#include <stdexcept>
#include <string>

namespace vz::cli {

/* The exit statuses, as README.md and --help list them. */
constexpr int kExitOk = 0;
constexpr int kExitRuntime = 1;    /* the run stopped: unreadable input, a failed write, ... */
constexpr int kExitUsage = 2;      /* bad options or arguments, refused before any work */
constexpr int kExitIncomplete = 3; /* completed with errors: every frame read was reported,
                                      but some were damaged or could not be measured */

/* Something went wrong while running: exit code 1. */
class RuntimeFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/* The command line asks for something impossible: exit code 2. */
class UsageFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace vz::cli

#endif
