/* SPDX-License-Identifier: BSD-2-Clause */
// Measuring whole files from Python: the media library's functions, the
// same the program calls, for vuzudovu.scan.
#ifndef VUZUDOVU_PYTHON_SCAN_H
#define VUZUDOVU_PYTHON_SCAN_H

#include <pybind11/pybind11.h>

namespace vzpy {

// Adds _plan, _measure_segment, _summarize, _measure_file and
// _expand_inputs to the module.
void def_scan(pybind11::module_ &m);

} // namespace vzpy

#endif
