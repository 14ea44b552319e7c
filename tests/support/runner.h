/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * Runs a program of the tests (the installed vuzudovu, the ffmpeg program)
 * in a child process with its standard streams on files, and gives back its
 * exit status and what it printed.
 */
#ifndef VZ_TESTS_SUPPORT_RUNNER_H
#define VZ_TESTS_SUPPORT_RUNNER_H

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vz::test {

struct Result {
    int code = -1; /* the exit status, or 128 + the signal that ended it */
    std::string out, err;
};

inline std::string slurp(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

/* The names in a folder. */
inline std::set<std::string> names_in(const std::filesystem::path &dir) {
    std::set<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

/* Waits until dir holds `names` entries (a run's files, under their
 * temporary names), then ends the run pid with SIGTERM. The status it ended
 * with, or -1 when it ended by itself before. */
inline int interrupt_once_written(pid_t pid, const std::filesystem::path &dir, size_t names) {
    int status = 0;
    while (names_in(dir).size() < names) {
        if (waitpid(pid, &status, WNOHANG) != 0) return -1;
        std::this_thread::yield();
    }
    kill(pid, SIGTERM);
    return waitpid(pid, &status, 0) == pid ? status : -1;
}

/* Width and height from a PNG's IHDR chunk; 0 x 0 if it is no PNG. */
inline std::pair<unsigned, unsigned> png_size(const std::filesystem::path &file) {
    const std::string data = slurp(file);
    static const char kSignature[] = "\x89PNG\r\n\x1a\n";
    if (data.size() < 24 || data.compare(0, 8, kSignature, 8) != 0 ||
        data.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto be32 = [&](size_t at) {
        unsigned v = 0;
        for (size_t i = 0; i < 4; i++) v = (v << 8) | static_cast<unsigned char>(data[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

/* Runs program with args; stdin from stdin_file (or /dev/null), stdout to
 * stdout_file (or a file in dir read back into Result::out), stderr to a
 * file in dir; file_size_limit > 0 caps the bytes it may write to a file. */
inline Result run_program(const std::string &program, const std::vector<std::string> &args,
                          const std::filesystem::path &dir, const std::string &stdin_file = "",
                          const std::string &stdout_file = "", long file_size_limit = 0) {
    const std::filesystem::path out =
        stdout_file.empty() ? dir / "stdout.txt" : std::filesystem::path(stdout_file);
    const std::filesystem::path err = dir / "stderr.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open(stdin_file.empty() ? "/dev/null" : stdin_file.c_str(), O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || o < 0 || e < 0) _exit(127);
        if (file_size_limit > 0) {
            const rlimit limit{static_cast<rlim_t>(file_size_limit),
                               static_cast<rlim_t>(file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        dup2(in, 0);
        dup2(o, 1);
        dup2(e, 2);
        std::vector<char *> argv{const_cast<char *>(program.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    Result r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (stdout_file.empty()) r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

} // namespace vz::test

#endif
