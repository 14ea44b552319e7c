/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * libdiag: logging.
 *
 * A record is written by calling the function held in diag_reporter, but only
 * while the threshold diag_level is at or above its severity: severities are
 * more severe the more negative they are, and raising diag_level makes the
 * output more verbose (-3 keeps only fatal records, 0 adds warnings and
 * info). Callers make that test; reporters write whatever they are given.
 * After a record, callers print a backtrace with diag_backtrace_stderr() when
 * diag_backtrace is above 0.
 *
 * Threads: diag_level, diag_reporter and diag_backtrace are plain variables;
 * set them before other threads start logging. The default reporter and
 * diag_backtrace_stderr may be called from several threads at once; each
 * writes whole lines with one write(2) so that lines never interleave.
 */
#ifndef VUZUDOVU_DIAG_H
#define VUZUDOVU_DIAG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Severities. Lower is more severe; the estimator only uses DIAG_ERROR. */
#define DIAG_FATAL (-3)
#define DIAG_ERROR (-2)
#define DIAG_WARNING (-1)
#define DIAG_INFO 0
#define DIAG_DEBUG 1

typedef void (*diag_reporter_fn)(int32_t severity, const char *file, const char *func, int32_t line,
                                 const char *message);

/* A record of severity s is written while diag_level >= s. Default: DIAG_INFO. */
extern int32_t diag_level;

/* The function that writes a record. Default: diag_report_stderr. Never null
 * while libdiag's own default is in place; callers that set it own it. */
extern diag_reporter_fn diag_reporter;

/* Above 0: a backtrace follows each record. Default: 0. */
extern int32_t diag_backtrace;

/* Reduces a source path to its file name: "src/noise/intake.cpp" gives
 * "intake.cpp". Returns a pointer into path; null gives "". */
const char *diag_strip(const char *path);

/* Writes the calling thread's stack to stderr, one line per frame (each
 * with one write), innermost first. Returns the number of frames written, or
 * -1 when none could be obtained (also where the C library cannot walk the
 * stack). */
int32_t diag_backtrace_stderr(void);

/* The default reporter: one line on stderr, written with one write(2),
 * "<severity name>: <file>:<line>: <func>: <message>\n", for example
 * "error: intake.cpp:123: noise_estimate: Incompatible image". file is
 * written as given (callers reduce it with diag_strip); null strings are
 * written as empty ones; a line longer than DIAG_LINE_MAX - 1 bytes is cut,
 * keeping its final newline. */
#define DIAG_LINE_MAX 1024
void diag_report_stderr(int32_t severity, const char *file, const char *func, int32_t line,
                        const char *message);

/* "fatal", "error", "warning", "info", "debug", or "severity" for others. */
const char *diag_severity_name(int32_t severity);

#ifdef __cplusplus
}
#endif

#endif
