// SPDX-License-Identifier: BSD-2-Clause
// From a noise profile to table entries, and back from an entry to the grain
// it makes the decoder synthesise (what the tests hold the mapping to).
#ifndef VZ_GRAIN_MAP_HPP
#define VZ_GRAIN_MAP_HPP

#include <string>

#include "model.hpp"
#include "table.hpp"
#include "vzgrain.h"

namespace vz::grain {

// What each plane's levels came from over a table's entries, and the last
// entry whose levels were a plane's sigma_pixel (-1: none), whose profile
// names the reading.
struct LevelsFound {
    vzg_levels_t counts{};
    int32_t last_pixel_entry[kPlanes] = {-1, -1, -1};
};

// The table for n segments; false with *error set when a record is not
// valid. With levels, what each plane's levels came from too.
bool make_table(const vzg_segment_t *segments, int n, const vzg_options_t &options, Table *table,
                std::string *error, LevelsFound *levels = nullptr);

// The grain an entry synthesises according to the model: its standard
// deviation at pixel value x of a plane, rounding to whole levels included,
// and its autocorrelation (rounding included) at a lag.
class Prediction {
public:
    explicit Prediction(const Entry &entry);
    double sigma(int plane, double x) const;
    double rho(int plane, int dx, int dy) const;
    bool has_grain(int plane) const;

private:
    Entry entry_;
    std::vector<ArFilter> filters_;
};

} // namespace vz::grain

#endif
