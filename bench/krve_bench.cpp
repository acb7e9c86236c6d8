// krve's speed: runs the built krve on four loop programs and prints emulated steps per
// second at report level 0, and traced steps per second with the level-4 trace to a file.
//
//   krve_bench KRVE             run the benchmarks
//   krve_bench --images DIR     only write the four images into DIR (for bench/callgrind.sh)
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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
        0xf7,                   // 20  li -9        to loop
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
        0xf2,       // 13  li -14       to 0
        0x87,       // 14  add r7
    }});
    // UART printing: one character per four steps.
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
    if (argc != 2) {
        fprintf(stderr, "usage: %s KRVE | --images DIR\n", argv[0]);
        return 1;
    }
    std::string krve = argv[1];
    char dir[] = "/tmp/krve-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        perror("mkdtemp");
        return 1;
    }
    std::string base = dir;
    const long level0_steps = 400000000;
    const long traced_steps = 500000;
    printf("krve, report level 0, %ld steps per run (best of 3):\n", level0_steps);
    for (const Loop &l : loops()) {
        std::string image = base + "/" + l.name + ".bin";
        write_file(image, l.image);
        double t = bench_best_of_three(
            {krve, "-r", "0", "-s", std::to_string(level0_steps), image}, "/dev/null",
            "/dev/null");
        if (t < 0)
            printf("  %-9s failed\n", l.name);
        else
            printf("  %-9s %8.1f M steps/s\n", l.name, level0_steps / t / 1e6);
    }
    printf("krve, report level 4, trace to a file, %ld steps per run:\n", traced_steps);
    std::string trace = base + "/trace.txt";
    for (const Loop &l : loops()) {
        std::string image = base + "/" + l.name + ".bin";
        double t = bench_best_of_three(
            {krve, "-r", "4", "-s", std::to_string(traced_steps), image}, "/dev/null",
            trace.c_str());
        if (t < 0)
            printf("  %-9s failed\n", l.name);
        else
            printf("  %-9s %8.0f traced steps/s\n", l.name, traced_steps / t);
        unlink(image.c_str());
    }
    unlink(trace.c_str());
    rmdir(dir);
    return 0;
}
