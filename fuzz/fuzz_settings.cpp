// SPDX-License-Identifier: BSD-2-Clause
// Fuzzer of the stream layer's settings table and its conversions: every
// setting gets a value from the input (the default, a value at or beside an
// end of its range, one within it, a small integer, NaN, an infinity, a huge
// or tiny number, or any 64-bit pattern), and every setting id, also the one
// past the table, is checked alone.
//
// Checked: a value vzs_param_check accepts lies in the table's range (open
// ends open, whole for whole-number kinds); a refused one leaves a
// NUL-terminated message that begins with the setting's name, and
// vzs_settings_set then leaves the settings as they were. Settings that
// vzs_settings_check accepts make an estimator (noise_create) and a stream
// (vzs_stream_create), and vzs_settings_to_noise keeps whole numbers as
// they are and reals within half a Q24 step; refused ones give a message
// that names the first setting refused alone, or hist-fill for a sample ring
// that is too long.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "diag.h"
#include "input.h"
#include "noise.h"
#include "qmath.h"
#include "vzstream.h"

namespace {

constexpr char kUnwritten = 'X';

enum class pick { standard, end, inside, small_integer, special, raw, count };

constexpr double kSpecial[] = {
    std::numeric_limits<double>::quiet_NaN(),
    -std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::max(),
    -std::numeric_limits<double>::max(),
    std::numeric_limits<double>::denorm_min(),
    std::numeric_limits<double>::min(),
    -0.0,
    1e300,
    -1e300,
    2147483648.0, // past int32_t
    -2147483649.0,
    4294967296.5,
};
constexpr int kSpecialCount = sizeof kSpecial / sizeof kSpecial[0];

// Steps taken from a range's end: one ulp, one Q24 step, half of one, one.
double end_step(vz::fuzz::Input &in, double end) {
    switch (in.range(0, 3)) {
    case 0:
        return std::nextafter(end, in.flag() ? INFINITY : -INFINITY) - end;
    case 1:
        return std::ldexp(in.flag() ? 1.0 : -1.0, -QM_Q24);
    case 2:
        return std::ldexp(in.flag() ? 1.0 : -1.0, -QM_Q24 - 1);
    default:
        return in.flag() ? 1.0 : -1.0;
    }
}

double pick_value(vz::fuzz::Input &in, const vzs_param_def_t &p) {
    switch (static_cast<pick>(in.range(0, static_cast<int32_t>(pick::count) - 1))) {
    case pick::standard:
        return p.def;
    case pick::end: {
        const double end = in.flag() ? p.hi : p.lo;
        return in.flag() ? end : end + end_step(in, end);
    }
    case pick::inside: {
        // A 16-bit fraction times the table's short ranges is exact, so that
        // x87 and SSE arithmetic pick the same value (the replay digests of
        // i386 and x86-64 must agree).
        const double t = std::ldexp(static_cast<double>(in.u16()), -16);
        const double v = p.lo + (p.hi - p.lo) * t;
        return p.kind == VZS_REAL ? v : std::round(v);
    }
    case pick::small_integer:
        return in.range(-3, 300);
    case pick::special:
        return kSpecial[in.range(0, kSpecialCount - 1)];
    case pick::raw:
    case pick::count:
        break;
    }
    const uint64_t bits = in.u32() | static_cast<uint64_t>(in.u32()) << 32;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// A message buffer of exactly the documented size, so that the address
// sanitizer sees a longer write; filled so that a missing NUL shows.
struct Message {
    std::vector<char> text = std::vector<char>(VZS_MESSAGE_MAX, kUnwritten);
    char *get() { return text.data(); }
    bool terminated() const { return std::memchr(text.data(), '\0', text.size()) != nullptr; }
    // "name: ..." for the setting called name.
    bool names(const char *name) const {
        const size_t n = std::strlen(name);
        return terminated() && std::strncmp(text.data(), name, n) == 0 && text[n] == ':' &&
               text[n + 1] == ' ';
    }
};

FUZZ_UNTRACED bool in_table_range(const vzs_param_def_t &p, double v) {
    if (std::isnan(v)) return false;
    if (p.lo_open ? !(v > p.lo) : !(v >= p.lo)) return false;
    if (p.hi_open ? !(v < p.hi) : !(v <= p.hi)) return false;
    return p.kind == VZS_REAL || v == std::floor(v);
}

// One setting alone: the check, then the store.
void check_one(vzs_param_id_t id, double v) {
    const vzs_param_def_t *p = vzs_param_info(id);
    Message msg;
    const int accepted = vzs_param_check(id, v, msg.get());
    vz::fuzz::fold(static_cast<uint64_t>(accepted));
    if (!p) {
        FUZZ_CHECK(!accepted && msg.terminated());
        return;
    }
    if (accepted) {
        FUZZ_CHECK(in_table_range(*p, v));
    } else {
        FUZZ_CHECK(msg.names(p->name));
    }

    vzs_settings_t s;
    vzs_settings_init(&s);
    vzs_settings_t before = s;
    Message set_msg;
    FUZZ_CHECK(vzs_settings_set(&s, id, v, set_msg.get()) == accepted);
    if (accepted) {
        before.value[id] = v;
        FUZZ_CHECK(std::memcmp(&s, &before, sizeof s) == 0);
    } else {
        FUZZ_CHECK(std::memcmp(&s, &before, sizeof s) == 0);
        FUZZ_CHECK(std::strcmp(set_msg.get(), msg.get()) == 0);
    }
}

// The settings that are fields of the estimator's record: reals (Q24 in the
// record) and whole numbers.
struct Field {
    vzs_param_id_t id;
    int32_t noise_param_t::*field;
};
constexpr Field kRealFields[] = {
    {VZS_MIN_LEVEL, &noise_param_t::min_level},     {VZS_MAX_LEVEL, &noise_param_t::max_level},
    {VZS_MAX_TRIES, &noise_param_t::max_tries},     {VZS_SMOOTH_WIN, &noise_param_t::smooth_win},
    {VZS_PEAK_HEIGHT, &noise_param_t::peak_height},
};
constexpr Field kIntFields[] = {
    {VZS_HIST_BITS, &noise_param_t::hist_bits},
    {VZS_HIST_FILL, &noise_param_t::hist_fill},
    {VZS_BLOCK_SIZE, &noise_param_t::block_size},
    {VZS_SAT_MARGIN, &noise_param_t::sat_margin},
};

void check_accepted(const vzs_settings_t &s) {
    noise_param_t param;
    vzs_settings_to_noise(&s, &param);
    for (const Field &f : kIntFields)
        FUZZ_CHECK(static_cast<double>(param.*f.field) == s.value[f.id]);
    for (const Field &f : kRealFields) {
        // Scaling by 2^24 is exact, and so is the difference from the
        // nearby integer.
        const double error =
            static_cast<double>(param.*f.field) - std::ldexp(s.value[f.id], QM_Q24);
        FUZZ_CHECK(std::fabs(error) <= 0.5);
    }
    for (int32_t channel = 0; channel < VZS_MAX_PLANES; ++channel) {
        noise_t *noise = noise_create(channel, &param);
        FUZZ_CHECK(noise != nullptr);
        noise_delete(noise);
    }
    Message msg;
    vzs_stream_t *stream = vzs_stream_create(&s, nullptr, nullptr, msg.get());
    FUZZ_CHECK(stream != nullptr);
    vzs_stream_delete(stream);
    vz::fuzz::fold(static_cast<uint32_t>(param.min_level));
    vz::fuzz::fold(static_cast<uint32_t>(param.max_tries));
}

void quiet_reporter(int32_t, const char *, const char *, int32_t, const char *) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A refused record is logged by noise_create; the harness only wants
    // the result.
    diag_reporter_fn reporter = diag_reporter;
    diag_reporter = quiet_reporter;

    vz::fuzz::Input in(data, size);
    vzs_settings_t s;
    vzs_settings_init(&s);
    for (int i = 0; i < VZS_PARAM_COUNT; ++i) {
        const auto id = static_cast<vzs_param_id_t>(i);
        s.value[i] = pick_value(in, *vzs_param_info(id));
        check_one(id, s.value[i]);
    }
    // The id past the table (C++ cannot form one outside the enumeration's
    // values, so C callers' negative ids are left to the tests).
    check_one(VZS_PARAM_COUNT, s.value[VZS_COUNT]);

    Message msg;
    const int accepted = vzs_settings_check(&s, msg.get());
    vz::fuzz::fold(static_cast<uint64_t>(accepted));
    TRACE("settings: %s\n", accepted ? "accepted" : msg.get());
    if (accepted) {
        check_accepted(s);
    } else {
        // The first setting refused alone, or else the ring's length.
        const char *first = vzs_param_info(VZS_HIST_FILL)->name;
        for (int i = 0; i < VZS_PARAM_COUNT; ++i)
            if (!vzs_param_check(static_cast<vzs_param_id_t>(i), s.value[i], nullptr)) {
                first = vzs_param_info(static_cast<vzs_param_id_t>(i))->name;
                break;
            }
        FUZZ_CHECK(msg.names(first));
        Message again;
        FUZZ_CHECK(!vzs_stream_create(&s, nullptr, nullptr, again.get()));
        FUZZ_CHECK(std::strcmp(again.get(), msg.get()) == 0);
    }
    diag_reporter = reporter;
    return 0;
}
