// Timing the built programs for the benchmarks: a program run with its standard streams
// redirected, measured by the wall clock, best of three.
#ifndef KRV_BENCH_BENCH_RUN_H
#define KRV_BENCH_BENCH_RUN_H

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <string>
#include <vector>

extern char **environ;

inline double bench_now() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// Starts args[0] with the given arguments and file actions, which it then destroys;
// returns posix_spawn's result.
inline int bench_spawn(const std::vector<std::string> &args,
                       posix_spawn_file_actions_t *actions, pid_t *pid) {
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    int rc = posix_spawn(pid, argv[0], actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(actions);
    return rc;
}

// Runs args[0] with the given arguments, standard output and error to the named files;
// returns the wall time in seconds, or a negative value when it did not exit with 0.
inline double bench_timed_run(const std::vector<std::string> &args, const char *out,
                              const char *err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    double start = bench_now();
    pid_t pid;
    if (bench_spawn(args, &actions, &pid) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    double t = bench_now() - start;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

// The best of three runs, so that a busy moment does not decide the figure.
inline double bench_best_of_three(const std::vector<std::string> &args, const char *out,
                                  const char *err) {
    double best = -1;
    for (int i = 0; i < 3; i++) {
        double t = bench_timed_run(args, out, err);
        if (t < 0)
            return -1;
        if (best < 0 || t < best)
            best = t;
    }
    return best;
}

#endif
