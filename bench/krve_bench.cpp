// krve's speed: runs the built krve on four loop programs at report level 0 and prints
// emulated steps per second and the ratio to the yardstick (bench/yardstick.cpp, a minimal
// one-byte switch interpreter of the checksum loop), measured in interleaved rounds whose
// ratios give the median; the UART loop with standard output to /dev/null and to a pipe
// that a reader drains; the start-up of a program that halts at once beside /bin/true;
// and traced steps per second with the level-4 trace to a file. Several krve builds may be
// given (LABEL=PATH), each measured in the same rounds, so that builds compare in one run.
//
//   krve_bench YARDSTICK KRVE [LABEL=KRVE ...]   run the benchmarks
//   krve_bench --images DIR                      only write the images (bench/callgrind.sh)
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_run.h"

namespace {

struct Loop {
    const char *name;
    std::vector<uint8_t> image;
};

// The four programs. Each loops for ever; the step budget ends the run.
std::vector<Loop> loops() {
    std::vector<Loop> out;
    // Arithmetic and branches: an inner loop of 16 rounds inside an endless outer one.
    out.push_back({"arith", {
        0xd0,       //  0  li 16
        0x49,       //  1  mr r1
        0x72,       //  2  mt r2        inner:
        0x83,       //  3  add r3
        0xc1,       //  4  li 1
        0x82,       //  5  add r2
        0x89,       //  6  sub r1
        0x05,       //  7  cond NEQ
        0xf8,       //  8  li -8        to inner
        0x87,       //  9  add r7
        0xf4,       // 10  li -12       to 0
        0x87,       // 11  add r7
    }});
    // Word copy through ld and st: 256 words from 0x1000 to 0x100000, again and again.
    out.push_back({"copy", {
        0xc1, 0xc0, 0xc0,       //  0  li 0x1000
        0x49,                   //  3  mr r1
        0xc4, 0xc0, 0xc0, 0xc0, //  4  li 0x100000
        0x4a,                   //  8  mr r2
        0xc4, 0xc0,             //  9  li 256
        0x4b,                   // 11  mr r3
        0x69,                   // 12  ld r1        loop:
        0x7a,                   // 13  st r2
        0xc4,                   // 14  li 4
        0x81,                   // 15  add r1
        0x82,                   // 16  add r2
        0xc1,                   // 17  li 1
        0x8b,                   // 18  sub r3
        0x05,                   // 19  cond NEQ
        0xf6,                   // 20  li -10       to loop
        0x87,                   // 21  add r7
        0xe8,                   // 22  li -24       to 0
        0x87,                   // 23  add r7
    }});
    // Byte checksum through ldbinc and add over the first 4 KiB, again and again.
    out.push_back({"checksum", {
        0xc0,       //  0  li 0
        0x49,       //  1  mr r1
        0xc1, 0xc0, 0xc0, //  2  li 0x1000
        0x4b,       //  5  mr r3
        0x11,       //  6  ldbinc r1    loop:
        0x82,       //  7  add r2
        0xc1,       //  8  li 1
        0x8b,       //  9  sub r3
        0x05,       // 10  cond NEQ
        0xf9,       // 11  li -7        to loop
        0x87,       // 12  add r7
        0xf1,       // 13  li -15       to 0
        0x87,       // 14  add r7
    }});
    // UART printing: one character per five steps.
    out.push_back({"uart", {
        0xff, 0xc0, //  0  li 0xffffffc0
        0x49,       //  2  mr r1
        0xc1, 0xc1, //  3  li 'A'       loop:
        0x79,       //  5  st r1
        0xfb,       //  6  li -5        to loop
        0x87,       //  7  add r7
    }});
    return out;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

enum Output { TO_NULL, TO_PIPE, TO_FILE };

// Runs the command with standard output to /dev/null, to a pipe that this process drains,
// or to `file`; standard error to `err`. Returns the child's CPU time (user and system) in
// seconds, which a busy machine disturbs less than the wall time; `wall` gets the wall
// time. Negative on failure.
double timed_run(const std::vector<std::string> &args, Output out, const char *file,
                 const char *err, double *wall = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int pipefd[2] = {-1, -1};
    if (out == TO_PIPE) {
        if (pipe(pipefd) != 0)
            return -1;
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipefd[0]);
        posix_spawn_file_actions_addclose(&actions, pipefd[1]);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, out == TO_NULL ? "/dev/null" : file,
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    double start = bench_now();
    pid_t pid;
    int rc = bench_spawn(args, &actions, &pid);
    if (out == TO_PIPE) {
        close(pipefd[1]);
        if (rc == 0) {
            static char sink[1 << 16];
            while (read(pipefd[0], sink, sizeof sink) > 0) {
            }
        }
        close(pipefd[0]);
    }
    if (rc != 0)
        return -1;
    int status = 0;
    struct rusage use;
    if (wait4(pid, &status, 0, &use) != pid)
        return -1;
    if (wall)
        *wall = bench_now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return (double)use.ru_utime.tv_sec + (double)use.ru_utime.tv_usec * 1e-6 +
           (double)use.ru_stime.tv_sec + (double)use.ru_stime.tv_usec * 1e-6;
}

double median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Build {
    std::string label, path;
};

struct Workload {
    std::string name;
    std::string image;
    Output out;
};

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "--images") == 0) {
        for (const Loop &l : loops())
            if (!write_file(std::string(argv[2]) + "/" + l.name + ".bin", l.image)) {
                perror(argv[2]);
                return 1;
            }
        return 0;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: %s YARDSTICK KRVE [LABEL=KRVE ...] | --images DIR\n", argv[0]);
        return 1;
    }
    std::string yardstick = argv[1];
    std::vector<Build> builds;
    for (int i = 2; i < argc; i++) {
        const char *eq = strchr(argv[i], '=');
        if (eq)
            builds.push_back({std::string(argv[i], (size_t)(eq - argv[i])), eq + 1});
        else
            builds.push_back({i == 2 ? "this build" : argv[i], argv[i]});
    }
    char dir[] = "/tmp/krve-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        perror("mkdtemp");
        return 1;
    }
    std::string base = dir;
    const std::string null_err = "/dev/null";
    std::vector<Workload> work;
    for (const Loop &l : loops()) {
        std::string image = base + "/" + l.name + ".bin";
        write_file(image, l.image);
        work.push_back({l.name, image, TO_NULL});
        if (strcmp(l.name, "uart") == 0)
            work.push_back({"uart|pipe", image, TO_PIPE});
    }
    const std::string halt = base + "/halt.bin";
    write_file(halt, {0x00});

    // Level 0: every build on every loop, and the yardstick, in each round; a round's
    // ratios are taken within it, so that a slow moment of the machine cancels.
    const int rounds = 21;
    const long steps = 100000000;
    const std::string n = std::to_string(steps);
    std::vector<double> yard_rate;
    std::vector<std::vector<std::vector<double>>> rate(builds.size()),
        ratio(builds.size());
    for (size_t b = 0; b < builds.size(); b++) {
        rate[b].resize(work.size());
        ratio[b].resize(work.size());
    }
    for (int r = 0; r < rounds; r++) {
        double y = timed_run({yardstick, base + "/checksum.bin", n}, TO_NULL, nullptr,
                             null_err.c_str());
        if (y <= 0) {
            fprintf(stderr, "the yardstick failed\n");
            return 1;
        }
        yard_rate.push_back(steps / y);
        for (size_t w = 0; w < work.size(); w++)
            for (size_t b = 0; b < builds.size(); b++) {
                double t = timed_run({builds[b].path, "-r", "0", "-s", n, work[w].image},
                                     work[w].out, nullptr, null_err.c_str());
                if (t <= 0)
                    continue;
                rate[b][w].push_back(steps / t);
                ratio[b][w].push_back(y / t);
            }
    }
    printf("krve at report level 0, %ld steps a run, medians of %d interleaved rounds "
           "(CPU time)\n",
           steps, rounds);
    printf("  yardstick, checksum loop: %7.1f M steps/s\n", median(yard_rate) / 1e6);
    for (size_t b = 0; b < builds.size(); b++) {
        printf("  %s (%s)\n", builds[b].label.c_str(), builds[b].path.c_str());
        for (size_t w = 0; w < work.size(); w++) {
            if (rate[b][w].empty()) {
                printf("    %-10s failed\n", work[w].name.c_str());
                continue;
            }
            printf("    %-10s %7.1f M steps/s  %5.2fx the yardstick\n", work[w].name.c_str(),
                   median(rate[b][w]) / 1e6, median(ratio[b][w]));
        }
    }

    // Start-up: a program that halts at its first step beside /bin/true, paired runs.
    const int pairs = 41;
    printf("start-up: a halting program beside /bin/true, median of %d paired wall times\n",
           pairs);
    for (size_t b = 0; b < builds.size(); b++) {
        std::vector<double> ratios, own;
        for (int i = 0; i < pairs; i++) {
            double wt = 0, wk = 0;
            if (timed_run({"/bin/true"}, TO_NULL, nullptr, null_err.c_str(), &wt) < 0 ||
                timed_run({builds[b].path, halt}, TO_NULL, nullptr, null_err.c_str(), &wk) < 0)
                continue;
            ratios.push_back(wk / wt);
            own.push_back(wk);
        }
        printf("  %-12s %6.2f ms, %5.2fx /bin/true\n", builds[b].label.c_str(),
               median(own) * 1e3, median(ratios));
    }

    const long traced_steps = 500000;
    printf("krve at report level 4, trace to a file, %ld steps a run (median of 3):\n",
           traced_steps);
    std::string trace = base + "/trace.txt";
    for (const Loop &l : loops()) {
        std::vector<double> t;
        for (int i = 0; i < 3; i++) {
            double wall = 0;
            if (timed_run({builds[0].path, "-r", "4", "-s", std::to_string(traced_steps),
                           base + "/" + l.name + ".bin"},
                          TO_NULL, nullptr, trace.c_str(), &wall) > 0)
                t.push_back(wall);
        }
        if (t.empty())
            printf("  %-10s failed\n", l.name);
        else
            printf("  %-10s %8.0f traced steps/s\n", l.name, traced_steps / median(t));
    }
    for (const Loop &l : loops())
        unlink((base + "/" + l.name + ".bin").c_str());
    unlink(halt.c_str());
    unlink(trace.c_str());
    rmdir(dir);
    return 0;
}
