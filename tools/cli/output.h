/*
 * Outputs whose every write and close is checked: a result that could not be
 * written is a failure, never a silent exit 0.
 */
#ifndef VZ_CLI_OUTPUT_H
#define VZ_CLI_OUTPUT_H

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

/*
 * A file output that never leaves a partial file behind. A regular file, or
 * a name that does not exist yet, is written under a temporary name in the
 * same folder and renamed over the name by commit(): until then an earlier
 * file stays as it was, and a failed or interrupted run (SIGINT, SIGTERM,
 * SIGHUP, SIGPIPE, or SIGXFSZ past the file size limit) removes the
 * temporary file. Anything else that exists
 * (a pipe, a terminal, a device such as /dev/null) is written directly and
 * never replaced.
 */
class OutputFile {
public:
    /* Throws RuntimeFailure when the temporary file cannot be made. */
    explicit OutputFile(const std::string &path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    /* Where to write now: the temporary name, or the path itself. */
    const std::string &path() const { return temp_.empty() ? final_ : temp_; }
    /* Puts the finished file in place; throws RuntimeFailure. */
    void commit();

private:
    std::string name_;  /* as given, for messages */
    std::string final_; /* the file to replace (a symbolic link's target) */
    std::string temp_;  /* empty when written directly */
    int slot_ = -1;     /* in the table the signal handler cleans up */
};

/* Throws RuntimeFailure when an OutputFile of path could not be made (its
 * folder is missing or not writable), by making one and letting it go: a
 * run checks its outputs so before it starts decoding. */
void check_output_path(const std::string &path);

/* In a child process: forgets the temporary files of the parent's outputs,
 * which are the parent's to remove. */
void forget_pending_outputs();

/* Refuses (UsageFailure) two outputs that name the same file; each entry is
 * an option and its path, empty paths are left out. */
void refuse_shared_outputs(const std::vector<std::pair<std::string, std::string>> &outputs);

/* Standard output as a TextOutput. */
TextOutput &standard_output();

/* Flushes and closes standard output; the text of the failure, or "" when
 * everything written has reached the system or the failure has already
 * been reported by a throw. Called once at the end of the program, after
 * every other write. */
std::string close_standard_output();

} // namespace vz::cli

#endif
