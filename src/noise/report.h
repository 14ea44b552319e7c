/* SPDX-License-Identifier: BSD-2-Clause */
// Failure reporting: one error record through libdiag per failure.
#ifndef VUZUDOVU_NOISE_REPORT_H
#define VUZUDOVU_NOISE_REPORT_H

#include <cstdint>

namespace vz {

// Names of the reporting functions.
constexpr const char *kFnCreate = "noise_create";
constexpr const char *kFnEstimate = "noise_estimate";
constexpr const char *kFnSetup = "noise_setup";
constexpr const char *kFnHistSmooth = "noise_hist_smooth";
constexpr const char *kFnHistPeak = "noise_hist_peak";
constexpr const char *kFnLogThresholds = "noise_compute_log_thresholds";

// Messages.
constexpr const char *kMsgInvalidChannel = "Invalid channel";
constexpr const char *kMsgNoMemory = "Memory allocation failed";
constexpr const char *kMsgInvalidParameters = "Invalid parameters";
constexpr const char *kMsgBitDepth = "Unsupported bit depth";
constexpr const char *kMsgIncompatible = "Incompatible image";
constexpr const char *kMsgTooSmall = "Input image too small";

// Writes an error record unless the logging threshold is below errors, then
// a backtrace when one is asked for.
void report_failure(const char *file, const char *func, int32_t line, const char *message);

} // namespace vz

#define NOISE_REPORT(func, message) ::vz::report_failure(__FILE__, (func), __LINE__, (message))

#endif
