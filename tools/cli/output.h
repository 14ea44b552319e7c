/*
 * Outputs whose every write and close is checked: a result that could not be
 * written is a failure, never a silent exit 0.
 */
#ifndef VZ_CLI_OUTPUT_H
#define VZ_CLI_OUTPUT_H

#include <cstdio>
#include <string>
#include <string_view>

namespace vz::cli {

/* Text to a stdio stream (standard output). Writes throw RuntimeFailure
 * ("standard output: cannot write: No space left on device") as soon as the
 * stream reports an error, so a run stops rather than measuring on into a
 * full disk or a closed pipe. */
class TextOutput {
public:
    TextOutput(std::FILE *stream, std::string name);

    void write(std::string_view text);
    void print(const char *format, ...) __attribute__((format(printf, 2, 3)));
    /* Hands everything buffered to the system; throws on failure. */
    void flush();
    /* A write has failed (and thrown). */
    bool failed() const { return failed_; }

private:
    [[noreturn]] void fail(int error) const;

    std::FILE *stream_;
    std::string name_;
    mutable bool failed_ = false;
};

/* Standard output as a TextOutput. */
TextOutput &standard_output();

/* Flushes and closes standard output; the text of the failure, or "" when
 * everything written has reached the system or the failure has already
 * been reported by a throw. Called once at the end of the program, after
 * every other write. */
std::string close_standard_output();

} // namespace vz::cli

#endif
