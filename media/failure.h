/* SPDX-License-Identifier: BSD-2-Clause */
/* Failures of reading and measuring media: the program maps them to its
 * exit statuses, the Python module to exceptions. */
#ifndef VZ_MEDIA_FAILURE_H
#define VZ_MEDIA_FAILURE_H

#include <stdexcept>

namespace vz::media {

/* Something went wrong while running: an unreadable input, a failed write. */
class RuntimeFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/* The request is impossible as asked (a bad size, an unknown format). */
class UsageFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace vz::media

#endif
