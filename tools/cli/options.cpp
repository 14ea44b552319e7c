// SPDX-License-Identifier: BSD-2-Clause
#include "options.h"

#include "errors.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace vz::cli {
namespace {

// Turns command-line text into checked option values and tidies how the options print in help. The
// validators share two readers, one for reals and one for whole numbers, which return the reason
// for a refusal or an empty string for success, the form CLI11 expects of a check. Empty values
// are caught in two passes: one attaches a check to each option that must have a value, the other
// scans the raw arguments for options whose value may be left out. Both walk the command tree, so
// they need it fully built.
constexpr const char *kEmpty = "an empty value";

std::string end_text(double v, bool whole) {
    char text[32];
    // Whole bounds avoid %g, which keeps six significant digits and would print 1048576 as
    // 1.04858e+06.
    std::snprintf(text, sizeof(text), whole ? "%.0f" : "%g", v);
    return text;
}

/* The number text spells in full, or why it is none. */
std::string read_real(const std::string &text, double *out) {
    if (text.empty()) return kEmpty;
    const std::string refusal = "'" + text + "' is not a number";
    // strtod skips leading blanks, so " 5" would otherwise pass as a number.
    if (std::isspace(static_cast<unsigned char>(text[0]))) return refusal;
    char *end = nullptr;
    *out = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it can't use: for "1.5x" end points at the x, short of
    // the full length, and the text is refused.
    if (end != text.c_str() + text.size()) return refusal;
    return "";
}

/* A whole number in decimal, an optional sign and digits only. */
std::string read_whole(const std::string &text, long long *out, bool *overflow) {
    if (text.empty()) return kEmpty;
    size_t digits = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (digits == text.size()) return "'" + text + "' is not a number";
    for (size_t i = digits; i < text.size(); i++)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            // Only the wording hangs on this second reading: "1.5" is a number but not a whole
            // one, "abc" is neither.
            double real = 0.0;
            return read_real(text, &real).empty() ? "'" + text + "' is not a whole number"
                                                  : "'" + text + "' is not a number";
        }
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would look like a new
    // one.
    errno = 0;
    *out = std::strtoll(text.c_str(), nullptr, 10);
    *overflow = errno == ERANGE;
    return "";
}

bool inside(const NumberRange &range, double v) {
    // Infinity is refused even where a bound is itself infinite.
    return std::isfinite(v) && (range.lo_open ? v > range.lo : v >= range.lo) &&
           (range.hi_open ? v < range.hi : v <= range.hi);
}

class HelpFormatter : public CLI::Formatter {
public:
    std::string make_option_name(const CLI::Option *option, bool positional) const override {
        std::string name = CLI::Formatter::make_option_name(option, positional);
        // Cuts each {...} in turn, so "--x,--no-x{false}" becomes "--x,--no-x"; an unclosed brace
        // cuts to the end, which also ensures the loop ends.
        for (size_t open; (open = name.find('{')) != std::string::npos;) {
            const size_t close = name.find('}', open);
            name.erase(open, close == std::string::npos ? std::string::npos : close - open + 1);
        }
        return name;
    }
    std::string make_option_opts(const CLI::Option *option) const override {
        std::string opts = CLI::Formatter::make_option_opts(option);
        const std::string given = "=" + option->get_default_str();
        const size_t at = opts.find(given);
        // The size test skips an empty default, where given is just "=".
        if (option->get_expected_min() == 0 && given.size() > 1 && at != std::string::npos)
            opts.erase(at, given.size());
        return opts;
    }
};

void refuse_empty_in(CLI::App &app) {
    // Options with a minimum of zero items, flags among them, get no check here.
    for (CLI::Option *option : app.get_options({}))
        if (!option->get_positional() && option->get_items_expected_min() > 0)
            option->check(non_empty());
    for (CLI::App *command : app.get_subcommands({})) refuse_empty_in(*command);
}

} // namespace

std::string range_text(const NumberRange &range) {
    return (range.lo_open ? "(" : "[") + end_text(range.lo, range.whole) + ", " +
           end_text(range.hi, range.whole) +
           (range.hi_open ? ")" : "]");
}

CLI::Validator number_in(const NumberRange &range) {
    const std::string text = range_text(range);
    return CLI::Validator(
        [range, text](std::string &value) -> std::string {
            const std::string refusal = value + " is out of range; it must lie in " + text;
            if (range.whole) {
                long long v = 0;
                bool overflow = false;
                const std::string error = read_whole(value, &v, &overflow);
                if (!error.empty()) return error;
                // On overflow strtoll returns the nearest limit, which could lie inside a wide
                // range, so the flag is tested first.
                if (overflow || !inside(range, static_cast<double>(v))) return refusal;
                value = std::to_string(v);
                return "";
            }
            double v = 0.0;
            const std::string error = read_real(value, &v);
            if (!error.empty()) return error;
            return inside(range, v) ? "" : refusal;
        },
        "");
}

CLI::Validator non_empty() {
    return CLI::Validator([](std::string &value) { return value.empty() ? kEmpty : ""; }, "");
}

// Infinity and nan pass, since strtod reads them and no range is applied here.
CLI::Validator any_number() {
    return CLI::Validator(
        [](std::string &value) {
            double v = 0.0;
            return read_real(value, &v);
        },
        "");
}

void refuse_empty_values(CLI::App &app) {
    refuse_empty_in(app);
}

void refuse_empty_optional_values(const CLI::App &app, int argc, const char *const *argv) {
    std::vector<std::string> names;
    std::vector<const CLI::App *> commands{&app};
    // The list grows as it is walked, so nested commands are reached too; an index stays valid
    // when push_back moves the storage, an iterator would not.
    for (size_t i = 0; i < commands.size(); i++) {
        for (const CLI::Option *option : commands[i]->get_options({}))
            if (option->get_expected_min() == 0 && option->get_expected_max() > 0) {
                for (const std::string &name : option->get_lnames()) names.push_back("--" + name);
                for (const std::string &name : option->get_snames()) names.push_back("-" + name);
            }
        for (const CLI::App *command : commands[i]->get_subcommands({}))
            commands.push_back(command);
    }
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--") return;
        // With the name --sample, both "--sample=" and "--sample" followed by an empty argument
        // are refused, while "--sample=2x2" or a final "--sample" passes.
        for (const std::string &name : names)
            if (arg == name + "=" || (arg == name && i + 1 < argc && argv[i + 1][0] == '\0'))
                throw UsageFailure(name + ": " + kEmpty);
    }
}

std::shared_ptr<CLI::Formatter> help_formatter() {
    return std::make_shared<HelpFormatter>();
}

} // namespace vz::cli
