// krvbridge-sim's RUN beside krve's run: the checksum loop run by the bridge server, in
// slices between looks at the socket, for a fixed time with a breakpoint it never
// reaches, and by the engine's Run for a fixed budget, in interleaved rounds; prints both
// rates and the median ratio.
#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "debugger/krvocd_connection.h"
#include "emulator/debug.h"
#include "emulator/engine.h"
#include "emulator/memory.h"
#include "tools/bridge_server.h"
#include "tools/engine_cpu.h"

namespace {

// The checksum loop of krve_bench.
const std::vector<uint8_t> checksum = {0xc0, 0x49, 0xc1, 0xc0, 0xc0, 0x4b, 0x11, 0x82,
                                       0xc1, 0x8b, 0x05, 0xf9, 0x87, 0xf1, 0x87};

double cpu_now() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

double wall_now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// Steps per second of krve's run of the loop (thread CPU time).
double run_rate(uint32_t steps) {
    KorvaneProgram program(checksum.data(), checksum.size());
    KorvaneEmu emu;
    emu.steps = (int)steps;
    double start = cpu_now();
    emu.Run(program);
    return emu.GetStepCount() / (cpu_now() - start);
}

// Steps per second of a RUN through the server for `seconds`, by the serving thread's CPU
// time (the debugger's side only waits).
double sim_rate(double seconds) {
    KorvaneProgram program(checksum.data(), checksum.size());
    EngineCpu cpu(program);
    BridgeServer server(cpu);
    if (!server.Listen(0))
        return -1;
    std::atomic<bool> stop(false);
    double used = 0;
    std::thread serving([&] {
        double start = cpu_now();
        server.Serve(stop);
        used = cpu_now() - start;
    });
    ocd_connection *c = ocd_connection_new();
    if (ocd_connect(c, "127.0.0.1", server.Port()) != nullptr) {
        stop = true;
        serving.join();
        return -1;
    }
    ocd_command(c, OCD_SETBREAK, 4, 0, 0, 0xfffffff0, 0);
    ocd_command(c, OCD_RUN, 0, 0, 0, 0, 0);
    ocd_release(c);
    double end = wall_now() + seconds;
    while (wall_now() < end)
        usleep(20000);
    ocd_command(c, OCD_STOP, 0, 0, 0, 0, 0);
    ocd_release(c);
    ocd_connection_delete(c);
    stop = true;
    serving.join();
    return cpu.emu.GetStepCount() / used;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main() {
    Debug.SetLevel(DebugLevel(0));
    std::vector<double> runs, sims, ratios;
    for (int round = 0; round < 5; round++) {
        double r = run_rate(300000000u);
        double s = sim_rate(0.6);
        if (s <= 0) {
            fprintf(stderr, "sim_run_bench: the server could not be reached\n");
            return 1;
        }
        runs.push_back(r);
        sims.push_back(s);
        ratios.push_back(s / r);
    }
    printf("krvbridge-sim RUN of the checksum loop beside krve's run, medians of 5 rounds:\n");
    printf("  krve run      %7.1f M steps/s\n", median(runs) / 1e6);
    printf("  RUN, slices   %7.1f M steps/s  %5.2fx krve\n", median(sims) / 1e6, median(ratios));
    return 0;
}
