// Runs a command several times with its output thrown away and prints the
// median wall time in seconds and the largest peak resident set in KiB:
//   measure RUNS COMMAND [ARG...]
// With DIRTALLY_MEASURE_CPU set, a third column: the median processor time
// (user and system) in seconds, which a busy machine disturbs less. With
// DIRTALLY_MEASURE_BEFORE set, that shell command runs, untimed, before each
// run (e.g. to empty a cache).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: measure RUNS COMMAND [ARG...]\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    std::vector<double> seconds;
    std::vector<double> cpu;
    long peakKib = 0;
    const char* before = std::getenv("DIRTALLY_MEASURE_BEFORE");
    for (int i = 0; i < runs; ++i) {
        if (before != nullptr && std::system(before) != 0) {
            std::fprintf(stderr, "measure: %s failed\n", before);
            return 1;
        }
        auto start = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            execvp(argv[2], argv + 2);
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        peakKib = std::max(peakKib, usage.ru_maxrss);
        auto secondsOf = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
        };
        cpu.push_back(secondsOf(usage.ru_utime) + secondsOf(usage.ru_stime));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "measure: %s failed\n", argv[2]);
            return 1;
        }
    }
    std::sort(seconds.begin(), seconds.end());
    std::sort(cpu.begin(), cpu.end());
    if (std::getenv("DIRTALLY_MEASURE_CPU") != nullptr) {
        std::printf("%.4f %ld %.4f\n", seconds[seconds.size() / 2], peakKib, cpu[cpu.size() / 2]);
    } else {
        std::printf("%.4f %ld\n", seconds[seconds.size() / 2], peakKib);
    }
    return 0;
}
