#include "output.h"

#include "errors.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace vz::cli {

TextOutput::TextOutput(std::FILE *stream, std::string name)
    : stream_(stream), name_(std::move(name)) {}

void TextOutput::fail(int error) const {
    failed_ = true;
    throw RuntimeFailure(name_ + ": cannot write: " +
                         (error ? std::strerror(error) : "the stream reports an error"));
}

void TextOutput::write(std::string_view text) {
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
