/* SPDX-License-Identifier: BSD-2-Clause */
/* How the program's options read their values: numbers whole or real in a
 * stated range, read from the whole text and never from an empty one (CLI11
 * would take '' as 0), and a help that prints every option as it is typed. */
#ifndef VZ_CLI_OPTIONS_H
#define VZ_CLI_OPTIONS_H

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace vz::cli {

/* The values a numeric option takes: whole numbers or finite reals in
 * [lo, hi], with hi left out when hi_open and lo when lo_open. */
struct NumberRange {
    bool whole;
    double lo, hi;
    bool hi_open = false;
    bool lo_open = false;
};

inline NumberRange whole_range(int64_t lo, int64_t hi) {
    return {true, static_cast<double>(lo), static_cast<double>(hi)};
}
inline NumberRange real_range(double lo, double hi, bool hi_open = false, bool lo_open = false) {
    return {false, lo, hi, hi_open, lo_open};
}

/* The range as --help and the messages print it: "[1, 1024]", "[0, 255)", "(0, 1e+09]". */
std::string range_text(const NumberRange &range);

/* Refuses a value that is empty, not a number in full, or outside the
 * range, with the reason ("an empty value", "'x' is not a number", "0 is
 * out of range; it must lie in [1, 1024]"); a whole number is passed on in
 * decimal, so that CLI11 does not read 010 as octal. */
CLI::Validator number_in(const NumberRange &range);

/* Refuses an empty value, as "an empty value". */
CLI::Validator non_empty();

/* Refuses a value that is empty or not a number; the range is checked by
 * whoever owns it (the stream layer's settings). */
CLI::Validator any_number();

/* A numeric option: INT or REAL, its range at the end of its help. */
template <class T>
CLI::Option *add_number(CLI::App &cmd, const std::string &names, T &value, const std::string &help,
                        const NumberRange &range) {
    return cmd.add_option(names, value, help + "; in " + range_text(range))
        ->type_name(range.whole ? "INT" : "REAL")
        ->check(number_in(range));
}

/* Every option of app and its commands that takes a value refuses an empty
 * one by name; positional arguments are left to their commands. */
void refuse_empty_values(CLI::App &app);

/* An option whose value may be left out (--sample [NxM]) never sees an
 * empty one: CLI11 hands '' on as an argument of its own and --sample= as
 * the option alone. Refuses either in args by the option's name (throws
 * UsageFailure), up to a --. */
void refuse_empty_optional_values(const CLI::App &app, int argc, const char *const *argv);

/* The help's formatter: CLI11 writes a flag's --no- form as --no-x{false},
 * which no one can type; it prints as --no-x. An option whose value may be
 * left out prints the value it then takes in its help, not as a default. */
std::shared_ptr<CLI::Formatter> help_formatter();

} // namespace vz::cli

#endif
