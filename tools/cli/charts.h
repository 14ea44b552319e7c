/* SPDX-License-Identifier: BSD-2-Clause */
/* Pictures of a run, drawn with cairo: the chart of sigma over time, the
 * final smoothed histogram and the debug view of the block marks. */
#ifndef VZ_CLI_CHARTS_H
#define VZ_CLI_CHARTS_H

#include "chart.h"
#include "errors.h"
#include "imgcore.h"
#include "picture.h"
#include "report.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vz::cli {

/* True for a name ending in .png (and .svg when svg_too). */
bool chart_name_ok(const std::string &path, bool svg_too);

/* Sigma over time (pts in seconds when every sample has one, else the frame
 * number), one line per plane, broken where there is no estimate and where
 * fresh estimators start: as the chart model, and drawn to a PNG or SVG
 * file by its name. */
vz::report::Chart sigma_chart(const std::vector<PlaneSeries> &series);
void plot_sigma(const std::string &path, const std::vector<PlaneSeries> &series);

/* The smoothed histogram with its peak (in bins) marked. */
vz::report::Chart histogram_chart(const std::vector<uint16_t> &histogram, double peak,
                                  const std::string &caption);
void plot_histogram(const std::string &path, const std::vector<uint16_t> &histogram, double peak,
                    const std::string &caption);

/* The block marks (the estimator's debug image, one pixel per block) scaled
 * up over the frame they were made on, as a PNG of the frame's size. */
void write_debug_view(const std::string &path, const vz::PlaneView &frame, const ic_image_t *marks,
                      int block_width, int block_height);

} // namespace vz::cli

#endif
