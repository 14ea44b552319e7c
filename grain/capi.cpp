// SPDX-License-Identifier: BSD-2-Clause
// The C interface: the profile's JSON form read into segment records, and
// the results handed out as malloc'd text.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <new>
#include <string>

#include "json.hpp"
#include "map.hpp"
#include "table.hpp"
#include "vzgrain.h"

using namespace vz::grain;

namespace {

// These apply only where the caller passes no options: write_levels fills its own copy from
// vzg_options_default first, then replaces the whole copy when options are given.
constexpr int64_t kDefaultMinSamples = 100;
constexpr double kDefaultCleanSigma = 0.25;
constexpr uint32_t kDefaultSeed = 1;

// The message buffer is optional: with a null pointer or size 0 the text is dropped. snprintf cuts
// a longer text to size - 1 characters and still ends it with a zero byte.
void say(char *message, size_t size, const std::string &text) {
    if (message && size > 0) std::snprintf(message, size, "%s", text.c_str());
}

// The block comes from malloc because vzg_free hands it to free, so the two must change together.
// The size + 1 carries the terminating zero along. Null means the allocation failed, which
// write_levels reports as VZG_NO_MEMORY.
char *copy_out(const std::string &s) {
    char *t = static_cast<char *>(std::malloc(s.size() + 1));
    if (t) std::memcpy(t, s.c_str(), s.size() + 1);
    return t;
}

// The names a plane goes by in a profile.
constexpr const char *kPlaneKeys[VZG_PLANES][2] = {{"y", "y"}, {"u", "cb"}, {"v", "cr"}};

// The storage behind the segment records made of a JSON profile.
struct PlaneStore {
    std::vector<vzg_band_t> bands;
    std::vector<vzg_lag_t> lags;
};

// The reading each plane's sigma_pixel is of, as a segment's JSON names it
// ("": not named); told back with the levels alone.
using PixelSources = std::array<std::string, VZG_PLANES>;

// A missing value and one of the wrong kind both give the fallback without an error, so "samples":
// "12" counts as not given. Callers that must have a number check the kind themselves.
double number_or(const json::Value *v, double otherwise) {
    return v && v->kind == json::Value::number ? v->n : otherwise;
}

// Appends to the store as it goes, so after a false return the store may hold part of the plane.
// The callers then give up the whole profile, and no record is made from it.
bool read_plane(const json::Value &p, const std::string &name, PlaneStore *store,
                double *sigma_pixel, std::string *pixel_source, std::string *error) {
    if (p.kind != json::Value::object) {
        *error = "plane " + name + " is not an object";
        return false;
    }
    if (const json::Value *bands = p.find("bands")) {
        if (bands->kind != json::Value::array) {
            *error = "plane " + name + ": \"bands\" is not a list";
            return false;
        }
        // One bad band fails the whole plane. Only "lo" and "hi" are required: {"lo": 0, "hi": 16}
        // becomes the record {0, 16, -1, 0}, with -1 for a sigma not given and 0 samples.
        for (const json::Value &b : bands->items) {
            const json::Value *lo = b.find("lo"), *hi = b.find("hi");
            if (b.kind != json::Value::object || !lo || lo->kind != json::Value::number || !hi ||
                hi->kind != json::Value::number) {
                *error = "plane " + name + ": a band without numbers \"lo\" and \"hi\"";
                return false;
            }
            store->bands.push_back({lo->n, hi->n, number_or(b.find("sigma"), -1.0),
                                    static_cast<int64_t>(number_or(b.find("samples"), 0.0))});
        }
    }
    // The profile's seven lags, then those beyond them (the other diagonal).
    for (const char *key : {"correlation", "more_correlation"}) {
        // Both keys feed the same lags vector, so the order of this list fixes the order of the
        // records: those of "correlation" first. Each key may be absent or null by itself.
        const json::Value *corr = p.find(key);
        if (!corr || corr->kind == json::Value::null) continue;
        if (corr->kind != json::Value::array) {
            *error = "plane " + name + ": \"" + key + "\" is not a list";
            return false;
        }
        for (const json::Value &l : corr->items) {
            const json::Value *dx = l.find("dx"), *dy = l.find("dy"), *rho = l.find("rho");
            if (l.kind != json::Value::object || !dx || dx->kind != json::Value::number || !dy ||
                dy->kind != json::Value::number) {
                *error = "plane " + name + ": a correlation without numbers \"dx\" and \"dy\"";
                return false;
            }
            // Checked after dx and dy, so an entry without a rho must still name its lag properly.
            // It is then left out of the records instead of failing the plane.
            if (!rho || rho->kind != json::Value::number) continue; // not measured
            store->lags.push_back(
                {static_cast<int32_t>(dx->n), static_cast<int32_t>(dy->n), rho->n});
        }
    }
    *sigma_pixel = number_or(p.find("sigma_pixel"), -1.0);
    // Which reading that is: only told back with the levels.
    const json::Value *source = p.find("sigma_pixel_source");
    // A source of any other kind is ignored, leaving the string empty, which stands for "not
    // named".
    if (source && source->kind == json::Value::string) *pixel_source = source->s;
    return true;
}

// One segment's planes from an object keyed by plane name, their bands and
// lags kept in stores (which must not reallocate while records point in).
bool read_segment(const json::Value &o, std::vector<PlaneStore> *stores, vzg_segment_t *s,
                  PixelSources *sources, std::string *error) {
    bool any = false;
    for (int p = 0; p < VZG_PLANES; p++) {
        const json::Value *v = o.find(kPlaneKeys[p][0]);
        // The second name is tried only when the first is not there at all. A "u" that is present
        // but null therefore leaves the plane out, even with a "cb" beside it.
        if (!v) v = o.find(kPlaneKeys[p][1]);
        vzg_plane_t &plane = s->planes[p];
        // Set before the plane is looked up, so a plane the profile leaves out still has a defined
        // record: no bands, no lags and a sigma_pixel of -1.
        plane = vzg_plane_t{nullptr, 0, nullptr, 0, -1.0};
        if (!v || v->kind == json::Value::null) continue;
        stores->emplace_back();
        PlaneStore &st = stores->back();
        if (!read_plane(*v, kPlaneKeys[p][0], &st, &plane.sigma_pixel, &(*sources)[p], error))
            return false;
        // The pointers are taken only once read_plane has finished, since each push_back could
        // have moved the vector's elements. From here on the store must neither grow nor be
        // destroyed while the record is in use.
        plane.bands = st.bands.data();
        plane.n_bands = static_cast<int32_t>(st.bands.size());
        plane.lags = st.lags.data();
        plane.n_lags = static_cast<int32_t>(st.lags.size());
        any = true;
    }
    // Reached only when no plane failed, as a failing one returns at once with its own error. So
    // this text never replaces a more exact one.
    if (!any) *error = "no plane (\"y\", \"u\", \"v\") in the profile";
    return any;
}

// A JSON number that is a whole number in [lo, hi].
bool integer(const json::Value *v, int64_t lo, int64_t hi, int64_t *out) {
    // Doubles hold every integer up to 2^53 exactly; no frame count or
    // rate comes near.
    if (!v || v->kind != json::Value::number || !(v->n >= static_cast<double>(lo)) ||
        !(v->n <= static_cast<double>(hi)) || v->n > 9007199254740992.0 || v->n != std::floor(v->n))
        return false;
    *out = static_cast<int64_t>(v->n);
    // Reached only with *out written; on failure it keeps its old value. 30.0 passes and 29.97
    // does not. The range tests are written as negated comparisons so that a NaN, for which every
    // comparison is false, is refused too.
    return true;
}

struct FrameRate {
    int32_t num = 0, den = 0; // 0: none given
};

// The profile's "frame_rate": {"num": n, "den": d}, frames per second n / d;
// absent or null: none.
bool read_frame_rate(const json::Value &root, FrameRate *rate, std::string *error) {
    const json::Value *r = root.find("frame_rate");
    // No rate is a success that leaves num at 0, and the segment loop tests num > 0 to tell
    // whether first_frame is needed.
    if (!r || r->kind == json::Value::null) return true;
    int64_t num = 0, den = 0;
    if (r->kind != json::Value::object || !integer(r->find("num"), 1, INT32_MAX, &num) ||
        !integer(r->find("den"), 1, INT32_MAX, &den)) {
        *error = "\"frame_rate\" is not {\"num\": n, \"den\": d} of whole numbers from 1";
        return false;
    }
    rate->num = static_cast<int32_t>(num);
    rate->den = static_cast<int32_t>(den);
    return true;
}

// The table of n segments, and with levels what its levels came from; the
// readings sigma_pixel is of from sources (one per segment) when given.
vzg_status_t write_levels(const vzg_segment_t *segments, int32_t n, const vzg_options_t *options,
                          char **text, vzg_levels_t *levels, const PixelSources *sources,
                          char *message, size_t message_size) {
    *text = nullptr;
    // Cleared before any work, so a return with VZG_BAD_INPUT leaves zeros and not what the caller
    // had there.
    if (levels) *levels = vzg_levels_t{};
    vzg_options_t o;
    vzg_options_default(&o);
    // The caller's struct is taken whole, not merged field by field: a field left at 0 means 0,
    // not the default. Callers who want to change one field start from vzg_options_default.
    if (options) o = *options;
    try {
        Table table;
        std::string error;
        LevelsFound found;
        if (!make_table(segments, n, o, &table, &error, &found)) {
            say(message, message_size, error);
            return VZG_BAD_INPUT;
        }
        *text = copy_out(write_table(table));
        // The levels are filled only once the text exists, so a caller never gets levels without a
        // table.
        if (*text && levels) {
            *levels = found.counts;
            // Without sources, as for callers that pass records directly, the loop does not run.
            // Otherwise last_pixel_entry gives, for each plane, the index of the segment whose
            // source name is told, and a negative index means there is none. Names too long for
            // the field are cut.
            for (int p = 0; sources && p < VZG_PLANES; p++) {
                const int32_t last = found.last_pixel_entry[p];
                if (last < 0) continue;
                std::snprintf(levels->sigma_pixel_source[p], sizeof levels->sigma_pixel_source[p],
                              "%s", sources[last][p].c_str());
            }
        }
    } catch (const std::bad_alloc &) {}
    // Two failures meet here: a bad_alloc caught above, whose handler is empty on purpose, and a
    // null from copy_out. Both leave *text null.
    if (!*text) {
        if (levels) *levels = vzg_levels_t{};
        say(message, message_size, "out of memory");
        return VZG_NO_MEMORY;
    }
    // Success empties the message, so text from an earlier call in the same buffer is not taken
    // for a new error.
    say(message, message_size, "");
    return VZG_OK;
}

} // namespace

extern "C" {

int64_t vzg_frame_ticks(int64_t frame, int32_t rate_num, int32_t rate_den) {
    return frame_ticks(frame, rate_num, rate_den);
}

// Writes through the pointer without a test, so options must not be null here, unlike in the calls
// that take options.
void vzg_options_default(vzg_options_t *options) {
    options->min_samples = kDefaultMinSamples;
    options->clean_sigma = kDefaultCleanSigma;
    options->seed = kDefaultSeed;
}

vzg_status_t vzg_table_write(const vzg_segment_t *segments, int32_t n, const vzg_options_t *options,
                             char **text, char *message, size_t message_size) {
    return write_levels(segments, n, options, text, nullptr, nullptr, message, message_size);
}

vzg_status_t vzg_table_write_levels(const vzg_segment_t *segments, int32_t n,
                                    const vzg_options_t *options, char **text, vzg_levels_t *levels,
                                    char *message, size_t message_size) {
    return write_levels(segments, n, options, text, levels, nullptr, message, message_size);
}

vzg_status_t vzg_table_from_json(const char *json_text, size_t len, const vzg_options_t *options,
                                 char **text, char *message, size_t message_size) {
    return vzg_table_from_json_levels(json_text, len, options, text, nullptr, message,
                                      message_size);
}

vzg_status_t vzg_table_from_json_levels(const char *json_text, size_t len,
                                        const vzg_options_t *options, char **text,
                                        vzg_levels_t *levels, char *message, size_t message_size) {
    *text = nullptr;
    // Output is cleared before parsing, so every early return below leaves a null text and zeroed
    // levels.
    if (levels) *levels = vzg_levels_t{};
    try {
        json::Value root;
        std::string error;
        // The length bounds the text, so json_text needs no terminating zero.
        if (!json::parse(std::string_view(json_text, len), &root, &error)) {
            say(message, message_size, "the profile is not JSON (" + error + ")");
            return VZG_BAD_JSON;
        }
        if (root.kind != json::Value::object) {
            say(message, message_size, "the profile is not a JSON object");
            return VZG_BAD_JSON;
        }
        // Each segment's planes get their own stores; the records point
        // into them, so the stores are reserved up front and never move.
        const json::Value *list = root.find("segments");
        const size_t count = list && list->kind == json::Value::array ? list->items.size() : 1;
        if (count == 0) {
            say(message, message_size, "the profile has no segments");
            return VZG_BAD_JSON;
        }
        FrameRate rate;
        // Read before the segments because the rate decides what each of them must contain.
        if (!read_frame_rate(root, &rate, &error)) {
            say(message, message_size, error);
            return VZG_BAD_JSON;
        }
        std::vector<PlaneStore> stores;
        // Room for one store per plane of every segment, the most read_segment can add. With
        // fewer, emplace_back could move the stores read_segment is still working with.
        stores.reserve(count * VZG_PLANES);
        std::vector<vzg_segment_t> segments(count);
        std::vector<PixelSources> sources(count);
        for (size_t i = 0; i < count; i++) {
            const json::Value &o = list ? list->items[i] : root;
            vzg_segment_t &s = segments[i];
            if (o.kind != json::Value::object ||
                !read_segment(o, &stores, &s, &sources[i], &error)) {
                // The index counts from 0, and is named only when the profile has a list. An item
                // that is no object never reaches read_segment, so error is still empty and the
                // fixed text stands in: a number as second item gives "segment 1: not an object".
                say(message, message_size,
                    (list ? "segment " + std::to_string(i) + ": " : std::string()) +
                        (error.empty() ? "not an object" : error));
                return VZG_BAD_JSON;
            }
            // A profile without a list is one segment with start 0 and end -1, the same end a
            // listed segment gets when it names none.
            s.start = list ? number_or(o.find("start"), -1.0) : 0.0;
            s.end = list ? number_or(o.find("end"), -1.0) : -1.0;
            // With the frame rate, every segment after the first starts at
            // its first frame's time exactly (the first starts at its start).
            if (list && i > 0 && rate.num > 0) {
                const json::Value *frame = o.find("first_frame");
                // INT64_MAX turned into a double rounds up to 2^63, which would not fit back into
                // int64_t. The bound that really holds is the 2^53 inside integer.
                if (!integer(frame, 0, INT64_MAX, &s.first_frame)) {
                    say(message, message_size,
                        "segment " + std::to_string(i) +
                            ": \"first_frame\" (a frame number) is needed beside \"frame_rate\"");
                    return VZG_BAD_JSON;
                }
                // Only segments after the first get a rate. The first keeps the zeros its record
                // was created with, and its "first_frame" is not read.
                s.rate_num = rate.num;
                s.rate_den = rate.den;
            }
        }
        // The records point into stores, so the table has to be made before this scope ends. The
        // text handed out is a separate copy and outlives them.
        return write_levels(segments.data(), static_cast<int32_t>(count), options, text, levels,
                            sources.data(), message, message_size);
    } catch (const std::bad_alloc &) {
        // Covers memory running out while parsing or building records; write_levels handles its
        // own. The text is still null at this point.
        say(message, message_size, "out of memory");
        return VZG_NO_MEMORY;
    }
}

vzg_status_t vzg_table_check(const char *text, size_t len, vzg_check_t *result) {
    *result = vzg_check_t{};
    try {
        Table table;
        Fault fault;
        const bool ok = parse_table(std::string_view(text, len), &table, &fault);
        // Set before the outcome is looked at, so a faulty table also reports how many entries it
        // held when parsing stopped.
        result->entries = static_cast<int32_t>(table.entries.size());
        if (ok) return VZG_OK;
        result->line = fault.line;
        std::snprintf(result->field, sizeof result->field, "%s", fault.field.c_str());
        std::snprintf(result->message, sizeof result->message, "%s", describe(fault).c_str());
        return VZG_BAD_TABLE;
    } catch (const std::bad_alloc &) {
        // The entries, line and field may already be set if memory ran out while the message was
        // being made; the status tells the cases apart.
        std::snprintf(result->message, sizeof result->message, "out of memory");
        return VZG_NO_MEMORY;
    }
}

// For text returned by the calls above. Null is accepted, as free ignores it, so callers need not
// test after a failure.
void vzg_free(char *text) {
    std::free(text);
}

} // extern "C"
