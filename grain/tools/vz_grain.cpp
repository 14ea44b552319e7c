// vz-grain: the film-grain table for a noise profile, or a table checked.
//   vz-grain PROFILE.json [-o TABLE.tbl] [--seed N]
//   vz-grain --check TABLE.tbl
// Exit status: 0 done, 1 the input is refused (the reason on stderr), 2 usage
// or I/O.
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // Filled before the arguments are parsed, so that --seed replaces just that one default.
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
    // Owned here after success and released with vzg_free; a refusal leaves it NULL, so that path
    // has nothing to free.
    char *table = nullptr;
    char message[256];
    if (vzg_table_from_json(text.data(), text.size(), &options, &table, message, sizeof message) !=
        VZG_OK) {
        std::fprintf(stderr, "vz-grain: %s: %s\n", input, message);
        return kRefused;
    }
    FILE *f = output ? std::fopen(output, "wb") : stdout;
    // A failed open stops the chain before fputs. For a named file fclose counts too, since
    // buffered text may fail to be written only then.
    const bool ok = f && std::fputs(table, f) >= 0 && (f == stdout || std::fclose(f) == 0);
    vzg_free(table);
    if (!ok) {
        std::fprintf(stderr, "vz-grain: cannot write %s\n", output);
        return kUsage;
    }
    return 0;
}
