// SPDX-License-Identifier: BSD-2-Clause
#include "inputs.h"

#include "failure.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

namespace vz::media {
namespace {

/* A file or folder by what it is, not by the name it was reached by. */
using FileId = std::pair<dev_t, ino_t>;

FileId id_of(const struct stat &st) {
    return {st.st_dev, st.st_ino};
}

std::string joined(const std::string &folder, const std::string &name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

/* Walks folders and collects their video files, each once. */
class Expansion {
public:
    Expansion(bool recursive, Inputs &out) : recursive_(recursive), out_(out) {}

    /* A file named on its own: a folder's copy of it is not taken again. */
    void name_on_its_own(const struct stat &st) {
        if (S_ISREG(st.st_mode)) taken_.insert(id_of(st));
    }

    void folder(const std::string &path, const struct stat &st) {
        out_.found = true;
        if (!walked_.insert(id_of(st)).second) return;
        std::vector<std::pair<FileId, std::string>> within{{id_of(st), path}};
        walk(path, within);
    }

private:
    /* within: the folders path lies in, path last. */
    void walk(const std::string &path, std::vector<std::pair<FileId, std::string>> &within) {
        std::vector<std::string> names = list(path);
        std::sort(names.begin(), names.end());
        std::vector<std::pair<std::string, struct stat>> folders;
        for (const std::string &name : names) {
            const std::string entry = joined(path, name);
            struct stat st {};
            if (stat(entry.c_str(), &st) != 0) {
                /* A link that leads nowhere: named like video, it is
                 * taken, and its failure to open is reported. */
                if (is_video_name(name)) out_.files.push_back(file_name(entry));
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                if (recursive_) folders.emplace_back(entry, st);
            } else if (S_ISREG(st.st_mode) && is_video_name(name)) {
                if (taken_.insert(id_of(st)).second) out_.files.push_back(file_name(entry));
            }
        }
        for (const auto &[entry, st] : folders) {
            const FileId id = id_of(st);
            const auto loop = std::find_if(within.begin(), within.end(),
                                           [&](const auto &folder) { return folder.first == id; });
            if (loop != within.end()) {
                out_.notes.push_back(printable_name(entry) +
                                     ": skipped: a loop, it leads back to " +
                                     printable_name(loop->second) + ", which holds it");
                continue;
            }
            if (!walked_.insert(id).second) continue; /* its files are taken */
            within.emplace_back(id, entry);
            walk(entry, within);
            within.pop_back();
        }
    }

    /* The names in a folder, but those that start with a dot. */
    static std::vector<std::string> list(const std::string &path) {
        DIR *dir = opendir(path.c_str());
        if (!dir) {
            const int error = errno;
            throw UsageFailure(printable_name(path) +
                               ": cannot list the folder: " + std::strerror(error));
        }
        std::vector<std::string> names;
        errno = 0;
        while (const dirent *e = readdir(dir)) {
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
            errno = 0;
        }
        const int error = errno;
        closedir(dir);
        if (error != 0)
            throw UsageFailure(printable_name(path) +
                               ": cannot list the folder: " + std::strerror(error));
        return names;
    }

    const bool recursive_;
    Inputs &out_;
    std::set<FileId> taken_;  /* files taken, and those named on their own */
    std::set<FileId> walked_; /* folders walked */
};

/* FFmpeg reads a name as a protocol's URL when a run of letters, digits,
 * '+', '-' and '.' ends in ':' before any '/'; "subfile," as one too. A
 * ':' before the first '/' covers both (and names FFmpeg would read as
 * files anyway, for which "./" changes nothing). */
bool reads_as_url(const std::string &name) {
    const size_t colon = name.find(':');
    return colon != std::string::npos && colon < name.find('/');
}

std::string last_part(const std::string &name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

/* The length of a frame number's place at p[i] ("%d", "%3d", "%03d"), 0
 * when there is none. */
size_t place_length(const std::string &p, size_t i) {
    if (p[i] != '%') return 0;
    size_t j = i + 1;
    while (j < p.size() && p[j] >= '0' && p[j] <= '9') j++;
    return j < p.size() && p[j] == 'd' ? j + 1 - i : 0;
}

bool matches(const std::string &p, size_t i, const std::string &n, size_t j) {
    while (i < p.size()) {
        if (const size_t place = place_length(p, i)) {
            /* One or more digits, as many as the rest allows. */
            size_t k = j;
            while (k < n.size() && n[k] >= '0' && n[k] <= '9') k++;
            for (; k > j; k--)
                if (matches(p, i + place, n, k)) return true;
            return false;
        }
        const bool percent = p[i] == '%' && i + 1 < p.size() && p[i + 1] == '%';
        if (j >= n.size() || n[j] != p[i]) return false;
        i += percent ? 2 : 1;
        j++;
    }
    return j == n.size();
}

/* The length of the UTF-8 sequence of a printable character at s[i], or 0:
 * not UTF-8 (overlong, surrogate, beyond U+10FFFF, cut short), or a C1
 * control (U+0080..U+009F). */
size_t printable_sequence(const std::string &s, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    size_t n = 0;
    uint32_t code = 0;
    if (b >= 0xc2 && b <= 0xdf) {
        n = 2;
        code = b & 0x1fu;
    } else if (b >= 0xe0 && b <= 0xef) {
        n = 3;
        code = b & 0x0fu;
    } else if (b >= 0xf0 && b <= 0xf4) {
        n = 4;
        code = b & 0x07u;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; k++) {
        if ((byte(i + k) & 0xc0u) != 0x80u) return 0;
        code = (code << 6) | (byte(i + k) & 0x3fu);
    }
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[n] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
    if (code <= 0x9f) return 0;
    return n;
}

} // namespace

bool is_sequence_pattern(const std::string &name) {
    const std::string last = last_part(name);
    for (size_t i = 0; i < last.size(); i++) {
        if (place_length(last, i)) return true;
        if (last[i] == '%' && i + 1 < last.size() && last[i + 1] == '%') i++;
    }
    return false;
}

bool in_sequence(const std::string &pattern, const std::string &name) {
    return matches(last_part(pattern), 0, last_part(name), 0);
}

bool is_video_name(const std::string &path) {
    static const char *const kExtensions[] = {
        ".3gp", ".avi", ".dv",  ".flv", ".m2ts", ".m4v", ".mkv",  ".mov", ".mp4", ".mpeg",
        ".mpg", ".mts", ".mxf", ".nut", ".ogv",  ".ts",  ".webm", ".wmv", ".y4m"};
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string ext = path.substr(dot);
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char *e : kExtensions)
        if (ext == e) return true;
    return false;
}

std::string file_name(const std::string &name) {
    return name == "-" || reads_as_url(name) ? "./" + name : name;
}

std::string printable_name(const std::string &name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size();) {
        const unsigned char b = static_cast<unsigned char>(name[i]);
        if (b == '\\') {
            out += "\\\\";
            i++;
        } else if (b >= 0x20 && b < 0x7f) {
            out += static_cast<char>(b);
            i++;
        } else if (const size_t n = b >= 0x80 ? printable_sequence(name, i) : 0) {
            out.append(name, i, n);
            i += n;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", b);
            out += escape;
            i++;
        }
    }
    return out;
}

Inputs expand_inputs(const std::vector<std::string> &given, const std::vector<std::string> &listed,
                     bool recursive) {
    struct Name {
        std::string name;
        bool listed;
        bool exists;
        struct stat st;
    };
    std::vector<Name> names;
    for (const std::vector<std::string> *from : {&given, &listed})
        for (const std::string &name : *from) {
            Name n{name, from == &listed, false, {}};
            n.exists = name != "-" && stat(name.c_str(), &n.st) == 0;
            names.push_back(n);
        }
    Inputs out;
    Expansion expansion(recursive, out);
    for (const Name &n : names)
        if (n.exists && !S_ISDIR(n.st.st_mode)) expansion.name_on_its_own(n.st);
    for (const Name &n : names) {
        if (n.exists && S_ISDIR(n.st.st_mode))
            expansion.folder(n.name, n.st);
        else if (n.listed || n.exists)
            out.files.push_back(file_name(n.name));
        else
            out.files.push_back(n.name);
    }
    return out;
}

} // namespace vz::media
