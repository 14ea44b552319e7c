/*
 * Writes results so that a failed write reaches the caller, and replaces files whole. An
 * OutputFile makes a temporary file beside its target, the caller writes to path(), and commit()
 * renames it over the target; without a commit the destructor removes it. The temporary names also
 * stand in a fixed table that a signal handler walks, so that an interrupted run can clean up too.
 * Text goes through TextOutput, which throws at the first failure. close_standard_output() must
 * come after the last write, since it closes stdout for good.
 */
#include "output.h"

#include "errors.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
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

} // namespace

OutputFile::OutputFile(const std::string &path) : name_(path), final_(path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        /* Replace the file the link points to, not the link. */
        std::error_code error;
        const fs::path target = fs::weakly_canonical(path, error);
        if (!error) final_ = target.string();
    }
    mode_t mode = new_file_mode();
    if (stat(final_.c_str(), &info) == 0) {
        // temp_ stays empty and slot_ stays -1 here, so path() gives the file itself and commit()
        // and the destructor do nothing.
        if (!S_ISREG(info.st_mode)) return; /* a pipe, a terminal, a device: direct */
        mode = info.st_mode & static_cast<mode_t>(07777);
    }
    const fs::path final_path(final_);
    // For "out/a.json" this is "out/.a.json.XXXXXX", whose last six characters mkstemp fills in.
    // Staying in the same folder lets rename() replace the target in one step.
    std::string pattern =
        (final_path.parent_path() / ("." + final_path.filename().string() + ".XXXXXX")).string();
    install_cleanup();
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
        throw RuntimeFailure(name_ + ": cannot create a file beside it: " + error_text(errno));
    // mkstemp creates the file for its owner alone, so the mode of the replaced file, or of an
    // ordinary new one, is set explicitly.
    fchmod(fd, mode);
    close(fd);
    temp_ = pattern;
    slot_ = add_pending(temp_);
}

OutputFile::~OutputFile() {
    // After a successful commit() slot_ is -1 and temp_ is empty, so the new file is left alone.
    if (slot_ >= 0) g_pending_used[slot_] = 0;
    if (!temp_.empty()) unlink(temp_.c_str());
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

void check_output_path(const std::string &path) {
    const OutputFile probe(path);
}

void forget_pending_outputs() {
    for (int i = 0; i < kMaxPending; i++) g_pending_used[i] = 0;
}

void refuse_shared_outputs(const std::vector<std::pair<std::string, std::string>> &outputs) {
    /* The same file by its links and its folders' links, whether it exists
     * yet or not. */
    auto same = [](const std::string &a, const std::string &b) {
        std::error_code error;
        // equivalent() compares files that exist; for names yet to be created it gives false, and
        // the resolved paths decide, so "out/a" and "./out/a" count as one.
        if (fs::equivalent(a, b, error)) return true;
        const fs::path ca = fs::weakly_canonical(fs::absolute(a, error), error);
        if (error) return a == b;
        const fs::path cb = fs::weakly_canonical(fs::absolute(b, error), error);
        return error ? a == b : ca == cb;
    };
    for (size_t i = 0; i < outputs.size(); i++)
        for (size_t j = 0; j < i; j++) {
            if (outputs[i].second.empty() || outputs[j].second.empty()) continue;
            if (same(outputs[i].second, outputs[j].second))
                throw UsageFailure(outputs[i].first + ": '" + outputs[i].second + "' is the file " +
                                   outputs[j].first +
                                   " writes too; give each output a file of its own");
        }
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
