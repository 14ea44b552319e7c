// SPDX-License-Identifier: BSD-2-Clause
#include "output.h"

#include "errors.h"
#include "inputs.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace vz::cli {
namespace {

namespace fs = std::filesystem;

/* The temporary files of the outputs being written, for the signal handler:
 * fixed storage, so that removing them needs nothing but unlink(). */
constexpr int kMaxPending = 8;
constexpr size_t kMaxPathBytes = 4096;
char g_pending[kMaxPending][kMaxPathBytes];
// One flag per slot of g_pending, of the type a handler may read while the main code changes it.
volatile std::sig_atomic_t g_pending_used[kMaxPending];

constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};

extern "C" void remove_pending(int signal) {
    for (int i = 0; i < kMaxPending; i++)
        if (g_pending_used[i]) unlink(g_pending[i]);
    /* Then die of the signal, as without the handler. */
    std::signal(signal, SIG_DFL);
    // The signal stays blocked while its own handler runs, so this raise takes effect on return.
    // The parent process then sees a death by signal, not an ordinary exit code.
    std::raise(signal);
}

/* Holds the cleanup signals back while a temporary file is made or given
 * up, so that no signal comes between the file and its entry in the list
 * above: one would leave the file behind. */
class HoldSignals {
public:
    HoldSignals() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kCleanupSignals) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~HoldSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    HoldSignals(const HoldSignals &) = delete;
    HoldSignals &operator=(const HoldSignals &) = delete;

private:
    sigset_t old_;
};

void install_cleanup() {
    // The static's initialiser runs once per process, so each OutputFile can call this without
    // installing the handler again.
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = remove_pending;
        sigemptyset(&action.sa_mask);
        // Blocks the other cleanup signals during the handler, so that a second one cannot
        // interrupt the loop over the table.
        for (int s : kCleanupSignals) sigaddset(&action.sa_mask, s);
        for (int s : kCleanupSignals) sigaction(s, &action, nullptr);
        return true;
    }();
    (void)installed;
}

int add_pending(const std::string &path) {
    // The terminating NUL needs a byte too, so 4095 characters is the longest name that fits. A
    // result of -1, for a long name or a full table, is no error: the output works as usual, but
    // only its destructor removes the temporary file.
    if (path.size() >= kMaxPathBytes) return -1;
    for (int i = 0; i < kMaxPending; i++) {
        if (g_pending_used[i]) continue;
        // The name goes in before the flag, because the handler unlinks whatever a set flag points
        // at.
        std::memcpy(g_pending[i], path.c_str(), path.size() + 1);
        g_pending_used[i] = 1;
        return i;
    }
    return -1;
}

/* The permissions of a new file: as wide as the umask lets. */
mode_t new_file_mode() {
    // umask() can only be read by setting it, hence the second call that puts it back. A mask of
    // 022 gives 0644.
    const mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666) & ~mask;
}

std::string error_text(int error) {
    return std::strerror(error);
}

/* Symbolic links followed at most this deep, as the system does. */
constexpr int kMaxLinks = 40;

/* The file a path that does not exist stands for: its symbolic links
 * followed to the name they lead to, which a write would create. */
fs::path follow_links(const std::string &name) {
    std::error_code error;
    fs::path p = fs::absolute(name, error);
    if (error) p = name;
    for (int depth = 0;; depth++) {
        struct stat info {};
        if (lstat(p.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) break;
        if (depth == kMaxLinks) throw RuntimeFailure(name + ": " + error_text(ELOOP));
        const fs::path target = fs::read_symlink(p, error);
        if (error) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    const fs::path resolved = fs::weakly_canonical(p, error);
    return error ? p.lexically_normal() : resolved;
}

/* What an output path leads to. */
struct Target {
    std::string path; /* the file to write: a link's target */
    bool exists = false;
    struct stat info {};
};

Target target_of(const std::string &name) {
    Target t;
    if (stat(name.c_str(), &t.info) == 0) {
        t.exists = true;
        /* A pipe or a device is written by the name given (/dev/stdout). */
        if (!S_ISREG(t.info.st_mode)) {
            t.path = name;
            return t;
        }
        std::error_code error;
        const fs::path canonical = fs::canonical(name, error);
        t.path = error ? name : canonical.string();
        return t;
    }
    t.path = follow_links(name).string();
    return t;
}

[[noreturn]] void refuse_folder(const std::string &name) {
    throw RuntimeFailure(name + ": is a folder; name a file to write");
}

/* A temporary file beside target: its name, or RuntimeFailure. */
std::string make_temporary(const std::string &name, const std::string &target, mode_t mode) {
    std::string pattern = (fs::path(target).parent_path() / ".vzXXXXXX").string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw RuntimeFailure(name + ": cannot create a file beside it: " + error_text(errno));
    fchmod(fd, mode);
    close(fd);
    return pattern;
}

/* Opens a named pipe for writing once a reader has it open, waiting for
 * one a while: open() itself would block for ever without a reader. */
int open_pipe(const std::string &name, const std::string &path) {
    constexpr int kStepMs = 20;
    const int steps = OutputFile::kPipeReaderWaitSeconds * 1000 / kStepMs;
    for (int i = 0;; i++) {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            /* Writes wait for the reader, as on any pipe. */
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO && errno != EINTR)
            throw RuntimeFailure(name + ": cannot open: " + error_text(errno));
        if (i == steps)
            throw RuntimeFailure(name + ": no process reads the named pipe (waited " +
                                 std::to_string(OutputFile::kPipeReaderWaitSeconds) + " s)");
        usleep(kStepMs * 1000);
    }
}

/* A file as the comparisons of outputs see it. */
struct Identity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    dev_t rdev = 0;   /* of a device */
    std::string path; /* where links lead, for a file not made yet */
};

Identity identity_of(const struct stat &info) {
    Identity id;
    id.exists = true;
    id.device = info.st_dev;
    id.inode = info.st_ino;
    id.mode = info.st_mode;
    id.rdev = info.st_rdev;
    return id;
}

Identity identity_of(const std::string &name) {
    Identity id;
    struct stat info {};
    const bool standard = name == "-";
    if (standard ? fstat(STDIN_FILENO, &info) == 0 : stat(name.c_str(), &info) == 0)
        return identity_of(info);
    if (!standard) id.path = follow_links(name).string();
    return id;
}

/* The folder a name lies in, "." for a bare name. */
std::string folder_of(const std::string &name) {
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

bool same_file(const Identity &a, const Identity &b) {
    if (a.exists || b.exists)
        return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
    return !a.path.empty() && a.path == b.path;
}

/* Linux's terminals: the virtual consoles and serial lines, /dev/tty and
 * the console, the pseudo-terminals. */
bool is_terminal(const Identity &id) {
    constexpr unsigned kTty = 4, kTtyAux = 5, kPtsFirst = 136, kPtsLast = 143;
    const unsigned m = major(id.rdev);
    return m == kTty || m == kTtyAux || (m >= kPtsFirst && m <= kPtsLast);
}

/* A device that is no terminal (/dev/null) takes what each output writes
 * and mixes nothing into a file: outputs may share it. */
bool shareable(const Identity &id) {
    return id.exists && S_ISCHR(id.mode) && !is_terminal(id);
}

} // namespace

OutputFile::OutputFile(const std::string &path) : name_(path) {
    const Target target = target_of(path);
    final_ = target.path;
    mode_t mode = new_file_mode();
    if (target.exists) {
        if (S_ISDIR(target.info.st_mode)) refuse_folder(name_);
        if (S_ISFIFO(target.info.st_mode)) pipe_fd_ = open_pipe(name_, final_);
        if (!S_ISREG(target.info.st_mode)) return; /* a pipe, a terminal, a device: direct */
        mode = target.info.st_mode & static_cast<mode_t>(07777);
    }
    install_cleanup();
    const HoldSignals hold;
    temp_ = make_temporary(name_, final_, mode);
    slot_ = add_pending(temp_);
}

OutputFile::~OutputFile() {
    const HoldSignals hold;
    if (!temp_.empty()) unlink(temp_.c_str());
    if (slot_ >= 0) g_pending_used[slot_] = 0;
    if (pipe_fd_ >= 0) close(pipe_fd_);
}

void OutputFile::commit() {
    if (temp_.empty()) return;
    // The slot is given up only after the rename, so a signal before it still removes the
    // temporary file. If the rename fails, temp_ is kept for the destructor.
    if (std::rename(temp_.c_str(), final_.c_str()) != 0)
        throw RuntimeFailure(name_ + ": cannot put the new file in place: " + error_text(errno));
    if (slot_ >= 0) g_pending_used[slot_] = 0;
    slot_ = -1;
    temp_.clear();
}

std::string OutputFile::keep_partial() {
    if (temp_.empty()) return "";
    const HoldSignals hold;
    struct stat info {};
    std::string kept;
    if (stat(temp_.c_str(), &info) == 0 && info.st_size > 0) {
        kept = temp_;
        /* Beside the name as given, or beside the file a link leads to. */
        struct stat entry {};
        const std::string &base =
            lstat(name_.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode) ? final_ : name_;
        /* link() never replaces a file, as rename() would. */
        constexpr int kTries = 10;
        for (int i = 0; i < kTries; i++) {
            const std::string name =
                base + ".partial" + (i == 0 ? std::string() : "." + std::to_string(i));
            if (link(temp_.c_str(), name.c_str()) == 0) {
                unlink(temp_.c_str());
                kept = name;
                break;
            }
            if (errno != EEXIST) break;
        }
    }
    if (slot_ >= 0) g_pending_used[slot_] = 0;
    slot_ = -1;
    if (kept.empty()) unlink(temp_.c_str());
    temp_.clear();
    return kept;
}

void check_output_path(const std::string &path) {
    if (is_standard_output(path)) return;
    const Target target = target_of(path);
    if (target.exists) {
        if (S_ISDIR(target.info.st_mode)) refuse_folder(path);
        if (!S_ISREG(target.info.st_mode)) return;
    }
    const HoldSignals hold;
    const std::string temp = make_temporary(path, target.path, 0600);
    unlink(temp.c_str());
}

void forget_pending_outputs() {
    for (int i = 0; i < kMaxPending; i++) g_pending_used[i] = 0;
}

void refuse_unsafe_outputs(const NamedPaths &outputs, const NamedPaths &inputs,
                           bool stdout_written) {
    std::vector<Identity> ids(outputs.size());
    auto used = [&](size_t i) {
        return !outputs[i].second.empty() && !is_standard_output(outputs[i].second);
    };
    for (size_t i = 0; i < outputs.size(); i++)
        if (used(i)) ids[i] = identity_of(outputs[i].second);
    auto quoted = [&](size_t i) { return outputs[i].first + ": '" + outputs[i].second + "'"; };

    /* One output at most takes standard output. */
    const std::string *taker = nullptr;
    for (const auto &[option, path] : outputs) {
        if (!is_standard_output(path)) continue;
        if (stdout_written)
            throw UsageFailure(option + ": '-' is standard output, which this command writes "
                                        "too; give the output a file of its own");
        if (taker)
            throw UsageFailure(option + ": '-' is standard output, which " + *taker +
                               " takes already; give one of them a file");
        taker = &option;
    }

    for (const auto &[option, input] : inputs) {
        if (input.empty()) continue;
        const Identity in = identity_of(input);
        if (!in.exists && vz::media::is_sequence_pattern(input)) {
            /* An image sequence: each of its images is an input. */
            const Identity folder = identity_of(folder_of(input));
            for (size_t i = 0; i < outputs.size(); i++) {
                if (!used(i)) continue;
                /* The file written: through its links. */
                const std::string written = follow_links(outputs[i].second).string();
                if (vz::media::in_sequence(input, written) &&
                    same_file(identity_of(folder_of(written)), folder))
                    throw UsageFailure(quoted(i) + " is an image of the input sequence " + input +
                                       "; an output never replaces an input");
            }
        }
        if (!in.exists) continue; /* fails as an input, later */
        for (size_t i = 0; i < outputs.size(); i++)
            if (used(i) && same_file(ids[i], in) && !shareable(in))
                throw UsageFailure(quoted(i) + " is " +
                                   (input == "-"        ? std::string("standard input")
                                    : option == "INPUT" ? "the input " + input
                                                        : "the input " + input + " of " + option) +
                                   "; an output never replaces an input");
    }
    for (size_t i = 0; i < outputs.size(); i++)
        for (size_t j = 0; j < i; j++)
            if (used(i) && used(j) && same_file(ids[i], ids[j]) && !shareable(ids[i]))
                throw UsageFailure(quoted(i) + " is the file " + outputs[j].first +
                                   " writes too; give each output a file of its own");

    /* Standard output and standard error, as the shell opened them. */
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat info {};
        if (fstat(fd, &info) != 0) continue;
        const Identity stream = identity_of(info);
        const char *which = fd == STDOUT_FILENO ? "standard output" : "standard error";
        for (size_t i = 0; i < outputs.size(); i++) {
            if (!used(i) || !same_file(ids[i], stream) || shareable(stream)) continue;
            if (S_ISREG(stream.mode))
                throw UsageFailure(quoted(i) + " is the file " + which +
                                   " goes to, which the finished output would replace under "
                                   "the shell's redirection; give the output a file of its own");
            if (fd == STDOUT_FILENO && (stdout_written || taker))
                throw UsageFailure(quoted(i) +
                                   " is standard output, which this command writes too; give "
                                   "the output a file of its own");
        }
    }
}

void write_whole_file(const std::string &path, std::string_view text) {
    if (is_standard_output(path)) {
        standard_output().write(text);
        standard_output().flush();
        return;
    }
    OutputFile file(path);
    std::FILE *stream = std::fopen(file.path().c_str(), "wb");
    if (!stream) throw RuntimeFailure(path + ": cannot open: " + std::strerror(errno));
    {
        TextOutput out(stream, path);
        try {
            out.write(text);
            out.flush();
        } catch (...) {
            std::fclose(stream);
            throw;
        }
    }
    errno = 0;
    if (std::fclose(stream) != 0)
        throw RuntimeFailure(path + ": cannot write: " +
                             (errno ? std::strerror(errno) : "the stream reports an error"));
    file.commit();
}

TextOutput::TextOutput(std::FILE *stream, std::string name)
    : stream_(stream), name_(std::move(name)) {}

void TextOutput::fail(int error) const {
    // Remembered before the throw, so that close_standard_output() does not report the same
    // failure twice.
    failed_ = true;
    throw RuntimeFailure(name_ + ": cannot write: " +
                         (error ? std::strerror(error) : "the stream reports an error"));
}

void TextOutput::write(std::string_view text) {
    // Cleared first, so that an old errno is not blamed; if it is still 0, fail() uses a general
    // text.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size() || std::ferror(stream_))
        fail(errno);
}

void TextOutput::print(const char *format, ...) {
    va_list args;
    va_start(args, format);
    errno = 0;
    const int n = std::vfprintf(stream_, format, args);
    va_end(args);
    if (n < 0 || std::ferror(stream_)) fail(errno);
}

void TextOutput::flush() {
    errno = 0;
    if (std::fflush(stream_) != 0 || std::ferror(stream_)) fail(errno);
}

TextOutput &standard_output() {
    static TextOutput out(stdout, "standard output");
    return out;
}

std::string close_standard_output() {
    errno = 0;
    // Asked before fclose, after which the stream may no longer be used. The fclose below stands
    // first in its condition, so stdout is closed even when an error is already known.
    const bool had_error = std::ferror(stdout) != 0;
    const int saved = errno;
    /* fclose flushes, and close reports what the system could not write
     * back (a full disk behind NFS, for one). */
    if ((std::fclose(stdout) != 0 || had_error) && !standard_output().failed()) {
        const int error = errno ? errno : saved;
        return std::string("standard output: cannot write: ") +
               (error ? std::strerror(error) : "the stream reports an error");
    }
    return "";
}

} // namespace vz::cli
