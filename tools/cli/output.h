/* SPDX-License-Identifier: BSD-2-Clause */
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
 * A file output that never leaves a partial file over an earlier one. A
 * regular file, or a name that does not exist yet, is written under a short
 * hidden temporary name (.vzXXXXXX) in the folder of the file and renamed
 * over it by commit(): until then an earlier file stays as it was. A
 * symbolic link is written through: the file it points to (whether it
 * exists yet or not) is replaced, the link stays a link. A run that fails
 * before commit() removes the temporary file, or keeps it beside the name
 * with keep_partial(); an interrupted run (SIGINT, SIGTERM, SIGHUP,
 * SIGPIPE, or SIGXFSZ past the file size limit) removes it. Anything else
 * that exists (a named pipe, a terminal, a device such as /dev/null) is
 * written directly and never replaced; a named pipe must have a reader
 * within kPipeReaderWaitSeconds, or the output fails rather than wait for ever.
 * A folder fails at once.
 */
class OutputFile {
public:
    /* How long a named pipe is waited for, for its reader to open it. */
    static constexpr int kPipeReaderWaitSeconds = 5;

    /* Throws RuntimeFailure when the temporary file cannot be made. */
    explicit OutputFile(const std::string &path);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    /* Where to write now: the temporary name, or the path itself. */
    const std::string &path() const { return temp_.empty() ? final_ : temp_; }
    /* Puts the finished file in place; throws RuntimeFailure. */
    void commit();
    /* For a run that stopped: the earlier file stays as it was, and what was
     * written is kept beside it under a name that replaces nothing,
     * NAME.partial (NAME.partial.1, ... when that is taken), or the
     * temporary name when none of those can be made. Returns that name, or
     * "" when nothing was kept: the output is written directly, or nothing
     * was written (the empty file is removed). */
    std::string keep_partial();

private:
    std::string name_;  /* as given, for messages */
    std::string final_; /* the file to replace (a symbolic link's target) */
    std::string temp_;  /* empty when written directly */
    int slot_ = -1;     /* in the table the signal handler cleans up */
    int pipe_fd_ = -1;  /* a named pipe held open, so that its reader stays */
};

/* Throws RuntimeFailure when an output could not be made at path: a folder,
 * a missing or unwritable folder (tried by making and removing a temporary
 * file beside it). A named pipe is not opened here (that would end its
 * reader's input); it is waited for when written. A run checks its outputs
 * so before it reads its input. */
void check_output_path(const std::string &path);

/* In a child process: forgets the temporary files of the parent's outputs,
 * which are the parent's to remove. */
void forget_pending_outputs();

/* Options and the paths they name; empty paths are left out. */
using NamedPaths = std::vector<std::pair<std::string, std::string>>;

/*
 * Refuses (UsageFailure), before any work, outputs that would destroy or
 * mix with something: an output that is one of the inputs ("-" is standard
 * input); two outputs of one file; an output that is the file standard
 * output goes to, when the command writes standard output too
 * (stdout_written); an output that is the regular file standard output or
 * standard error goes to (the run would replace it under the shell's
 * redirection). Files are compared as files:
 * by device and inode where they exist (through links, hard links too), by
 * the path their links lead to where they do not exist yet. An output "-"
 * is standard output by name: refused when the command writes standard
 * output itself or another output takes it already. A device that is no
 * terminal (/dev/null) may be shared.
 */
void refuse_unsafe_outputs(const NamedPaths &outputs, const NamedPaths &inputs,
                           bool stdout_written);

/* Standard output as a TextOutput. */
TextOutput &standard_output();

/* The name that stands for standard output, wherever an output is named. */
inline bool is_standard_output(const std::string &name) { return name == "-"; }

/* A whole text written at once through OutputFile, complete or not at all;
 * "-" writes it to standard output. Throws RuntimeFailure naming the file. */
void write_whole_file(const std::string &path, std::string_view text);

/* Flushes and closes standard output; the text of the failure, or "" when
 * everything written has reached the system or the failure has already
 * been reported by a throw. Called once at the end of the program, after
 * every other write. */
std::string close_standard_output();

} // namespace vz::cli

#endif
