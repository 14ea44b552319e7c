/* SPDX-License-Identifier: BSD-2-Clause */
// The stream layer's settings table as Python sees it: keyword arguments,
// their defaults and documentation, vuzudovu.PARAMETERS, and values checked
// by the layer.
#ifndef VUZUDOVU_PYTHON_SETTINGS_H
#define VUZUDOVU_PYTHON_SETTINGS_H

#include <string>

#include <pybind11/pybind11.h>

#include "vzstream.h"

namespace vzpy {

namespace py = pybind11;

// A setting's value as a Python object of its kind (int, float or bool).
py::object setting_object(const vzs_param_def_t &def, double value);

// The table as a tuple of dicts (key, name, kind, unit, default, lo, hi,
// lo_open, hi_open, range, help).
py::tuple parameters();

// The settings as a dict keyed by the table's keys.
py::dict settings_dict(const vzs_settings_t &s);

// Stores `value` for setting id: TypeError when it is not of the setting's
// kind, ValueError with the layer's message when the layer refuses it.
void set_setting(vzs_settings_t &s, vzs_param_id_t id, py::handle value);

// The layer's message as a ValueError.
[[noreturn]] void refuse(const char *message);

// One paragraph per setting for the Estimator's docstring.
std::string settings_doc();

} // namespace vzpy

#endif
