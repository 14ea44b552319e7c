// SPDX-License-Identifier: BSD-2-Clause
#include "settings.h"

#include "args.h"

namespace vzpy {
namespace {

// The words shown in parameters() and settings_doc(). With no default case, a compiler can point
// out a kind that has no name yet.
const char *kind_name(vzs_kind_t kind) {
    switch (kind) {
    case VZS_INT:
        return "int";
    case VZS_REAL:
        return "real";
    case VZS_BOOL:
        return "bool";
    }
    return "?";
}

// Takes ids from 0 to VZS_PARAM_COUNT - 1; the table entry is used without a test for null.
const vzs_param_def_t &def_of(int id) {
    return *vzs_param_info(static_cast<vzs_param_id_t>(id));
}

} // namespace

// The layer holds each value as a double; the kind restores the type, so 12.0 comes back as int 12
// and 1.0 of a bool as True.
py::object setting_object(const vzs_param_def_t &def, double value) {
    switch (def.kind) {
    case VZS_INT:
        return py::int_(static_cast<long long>(value));
    case VZS_BOOL:
        return py::bool_(value != 0.0);
    case VZS_REAL:
        break;
    }
    return py::float_(value);
}

// A setting's place in the tuple is its id, and its default and limits have the type of its kind.
py::tuple parameters() {
    py::tuple out(static_cast<size_t>(VZS_PARAM_COUNT));
    for (int id = 0; id < VZS_PARAM_COUNT; id++) {
        const vzs_param_def_t &p = def_of(id);
        py::dict d;
        d["key"] = p.key;
        d["name"] = p.name;
        d["kind"] = kind_name(p.kind);
        d["unit"] = p.unit;
        d["default"] = setting_object(p, p.def);
        d["lo"] = setting_object(p, p.lo);
        d["hi"] = setting_object(p, p.hi);
        d["lo_open"] = py::bool_(p.lo_open != 0);
        d["hi_open"] = py::bool_(p.hi_open != 0);
        d["range"] = p.range;
        d["help"] = p.help;
        out[static_cast<size_t>(id)] = d;
    }
    return out;
}

py::dict settings_dict(const vzs_settings_t &s) {
    py::dict d;
    for (int id = 0; id < VZS_PARAM_COUNT; id++)
        d[def_of(id).key] = setting_object(def_of(id), s.value[id]);
    return d;
}

void refuse(const char *message) {
    throw py::value_error(message);
}

// Converts by kind first, then lets the layer judge the range. A bool travels as 1.0 or 0.0.
void set_setting(vzs_settings_t &s, vzs_param_id_t id, py::handle value) {
    const vzs_param_def_t &p = def_of(id);
    double v = 0.0;
    switch (p.kind) {
    case VZS_INT:
        v = whole_value(value, p.key);
        break;
    case VZS_REAL:
        v = real_value(value, p.key);
        break;
    case VZS_BOOL:
        v = bool_value(value, p.key) ? 1.0 : 0.0;
        break;
    }
    char msg[VZS_MESSAGE_MAX];
    if (!vzs_settings_set(&s, id, v, msg)) refuse(msg);
}

// The default goes through repr of the Python object, so a bool reads True or False, not 1 or 0.
std::string settings_doc() {
    std::string doc;
    for (int id = 0; id < VZS_PARAM_COUNT; id++) {
        const vzs_param_def_t &p = def_of(id);
        doc += std::string(p.key) + ": " + p.help + ". " + kind_name(p.kind) + ", " + p.unit +
               ", " + p.range + "; default " + std::string(py::repr(setting_object(p, p.def))) +
               ".\n";
    }
    return doc;
}

} // namespace vzpy
