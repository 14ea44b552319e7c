// SPDX-License-Identifier: BSD-2-Clause
// vz-grain: the film-grain table for a noise profile, or a table checked.
//   vz-grain PROFILE.json [-o TABLE.tbl] [--seed N]
//   vz-grain --check TABLE.tbl
// Exit status: 0 done, 1 the input is refused (the reason on stderr), 2 usage
// or I/O.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "vzgrain.h"

namespace {

// Returned when the library turns down the text in either mode. Unreadable or unwritable files
// give kUsage instead, so a script can tell bad content from a bad path.
constexpr int kRefused = 1;
constexpr int kUsage = 2;

// Appends the whole input to *out in binary chunks, with "-" meaning stdin. On a read error it
// returns false, and *out may already hold part of the data.
bool read_file(const char *path, std::string *out) {
    FILE *f = std::strcmp(path, "-") == 0 ? stdin : std::fopen(path, "rb");
    if (!f) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    // fread returns 0 both at the end and on an error, so the stream is asked which it was, before
    // fclose makes it unusable.
    const bool ok = !std::ferror(f);
    if (f != stdin) std::fclose(f);
    return ok;
}

/* The two names are one file (through links, hard links too). */
bool same_file(const char *a, const char *b) {
    struct stat x {
    }, y{};
    if (std::strcmp(a, "-") == 0 ? fstat(STDIN_FILENO, &x) != 0 : stat(a, &x) != 0) return false;
    return stat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

/* The table to path whole or not at all: a regular file (or a new name) is
 * written under a temporary name beside the file a link leads to and
 * renamed over it; a pipe or a device is written directly. */
bool write_whole(const char *path, const std::string &text) {
    namespace fs = std::filesystem;
    struct stat info {};
    const bool exists = stat(path, &info) == 0;
    if (exists && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        FILE *f = std::fopen(path, "wb");
        return f && std::fputs(text.c_str(), f) >= 0 && std::fclose(f) == 0;
    }
    std::error_code error;
    fs::path target = fs::absolute(path, error);
    for (int depth = 0; depth < 40 && fs::is_symlink(target, error); depth++) {
        const fs::path next = fs::read_symlink(target, error);
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    std::string temp = (target.parent_path() / ".vzXXXXXX").string();
    const int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    /* An earlier file's permissions, or a new file's as the umask lets. */
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, exists ? info.st_mode & 07777 : 0666 & ~mask);
    FILE *f = fdopen(fd, "wb");
    bool ok = f && std::fputs(text.c_str(), f) >= 0;
    ok = f ? std::fclose(f) == 0 && ok : (close(fd), false);
    ok = ok && std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) unlink(temp.c_str());
    return ok;
}

int usage() {
    std::fprintf(stderr, "usage: vz-grain PROFILE.json [-o TABLE.tbl] [--seed N]\n"
                         "       vz-grain --check TABLE.tbl\n");
    return kUsage;
}

} // namespace

int main(int argc, char **argv) {
    const char *input = nullptr, *output = nullptr;
    bool check = false;
    vzg_options_t options;
    vzg_options_default(&options);
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--check") == 0)
            check = true;
        else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc)
            output = argv[++i];
        else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc)
            options.seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (!input)
            input = argv[i];
        else
            return usage();
    }
    if (!input) return usage();
    if (output && same_file(input, output)) {
        std::fprintf(stderr, "vz-grain: -o %s is the input; an output never replaces it\n", output);
        return kUsage;
    }
    std::string text;
    if (!read_file(input, &text)) {
        std::fprintf(stderr, "vz-grain: cannot read %s\n", input);
        return kUsage;
    }
    if (check) {
        vzg_check_t result;
        if (vzg_table_check(text.data(), text.size(), &result) != VZG_OK) {
            std::fprintf(stderr, "%s: %s\n", input, result.message);
            return kRefused;
        }
        std::printf("%s: a valid table of %d entries\n", input, result.entries);
        return 0;
    }
    char *table = nullptr;
    char message[256];
    vzg_levels_t levels;
    if (vzg_table_from_json_levels(text.data(), text.size(), &options, &table, &levels, message,
                                   sizeof message) != VZG_OK) {
        std::fprintf(stderr, "vz-grain: %s: %s\n", input, message);
        return kRefused;
    }
    /* What the levels came from, beside the table. */
    char said[512];
    vzg_levels_text(&levels, said, sizeof said);
    std::fprintf(stderr, "vz-grain: %s: the table's levels, %s\n", input, said);
    const bool ok = output ? write_whole(output, table)
                           : std::fputs(table, stdout) >= 0 && std::fflush(stdout) == 0;
    vzg_free(table);
    if (!ok) {
        std::fprintf(stderr, "vz-grain: cannot write %s\n", output ? output : "standard output");
        return kUsage;
    }
    return 0;
}
