// The debugger's link speed against krvbridge-sim on loopback: the median time of a single
// step's exchanges (the step command, ten register reads and a release, as the s key sends
// them) and of uploading a 64 KiB image.
//
//   krvocd_bench KRVBRIDGE-SIM
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "debugger/krvocd_connection.h"
#include "debugger/krvocd_rbuf.h"

extern char **environ;

namespace {

const int STEP_ROUNDS = 2000;
const int UPLOAD_ROUNDS = 15;
const size_t UPLOAD_BYTES = 64 * 1024;

double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Starts the simulator on a port the kernel chooses and reads that port from its
// "listening on 127.0.0.1:PORT" line; 0 on failure.
int start_simulator(const char *sim, pid_t *pid) {
    int fds[2];
    if (pipe(fds) != 0)
        return 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char *argv[] = {(char *)sim, (char *)"-p", (char *)"0", nullptr};
    int failed = posix_spawn(pid, sim, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (failed) {
        close(fds[0]);
        return 0;
    }
    FILE *err = fdopen(fds[0], "r");
    char line[256];
    int port = 0;
    while (!port && err && fgets(line, sizeof line, err)) {
        const char *at = strstr(line, "listening on 127.0.0.1:");
        if (at)
            port = atoi(at + strlen("listening on 127.0.0.1:"));
    }
    // The rest of its messages are not needed; closing the pipe makes later ones fail
    // quietly, as SIGPIPE is ignored there.
    if (err)
        fclose(err);
    return port;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: krvocd_bench KRVBRIDGE-SIM\n");
        return 1;
    }
    pid_t pid = 0;
    int port = start_simulator(argv[1], &pid);
    if (!port) {
        fprintf(stderr, "krvocd_bench: cannot start %s\n", argv[1]);
        return 1;
    }
    ocd_connection *conn = ocd_connection_new();
    if (!conn || ocd_connect(conn, "127.0.0.1", port) != nullptr) {
        fprintf(stderr, "krvocd_bench: cannot connect to the simulator\n");
        kill(pid, SIGTERM);
        return 1;
    }

    std::vector<double> steps;
    ocd_regfile regs = {};
    for (int i = 0; i < STEP_ROUNDS; i++) {
        double t0 = now_s();
        ocd_command(conn, OCD_STEP, 0, 0, 0, 0, 0);
        get_regfile(conn, &regs);
        steps.push_back(now_s() - t0);
    }

    char path[] = "/tmp/krvocd-bench-XXXXXX";
    int fd = mkstemp(path);
    std::vector<uint8_t> image(UPLOAD_BYTES);
    for (size_t i = 0; i < image.size(); i++)
        image[i] = (uint8_t)(i * 2654435761u >> 13);
    bool written = fd >= 0 && write(fd, image.data(), image.size()) == (ssize_t)image.size();
    if (fd >= 0)
        close(fd);
    std::vector<double> uploads;
    for (int i = 0; written && i < UPLOAD_ROUNDS; i++) {
        double t0 = now_s();
        ocd_uploadfile(conn, path, 0);
        uploads.push_back(now_s() - t0);
    }
    // The last word sent must have arrived as it was in the file.
    size_t last = UPLOAD_BYTES - 4;
    uint32_t want = (uint32_t)image[last] | (uint32_t)image[last + 1] << 8 |
                    (uint32_t)image[last + 2] << 16 | (uint32_t)image[last + 3] << 24;
    bool intact = ocd_command(conn, OCD_READWORD, 4, 4, 0, (uint32_t)last, 0) == want;
    ocd_release(conn);
    bool ok = conn->connected && conn->cpuconnected && written && intact;
    unlink(path);
    ocd_connection_delete(conn);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (!ok) {
        fprintf(stderr, "krvocd_bench: the link failed during the benchmark\n");
        return 1;
    }

    printf("krvocd single step (step, 10 register reads, release), median of %d: %.3f ms "
           "(target < 1 ms)\n",
           STEP_ROUNDS, median(steps) * 1e3);
    printf("krvocd upload of a 64 KiB image, median of %d: %.1f ms (target < 300 ms)\n",
           UPLOAD_ROUNDS, median(uploads) * 1e3);
    return 0;
}
