// krvas's speed: assembles generated sources of 250,000 and 1,000,000 lines and prints
// lines per second for each, and the ratio of their times per line, which stays near 1
// when the assembler is linear in the source's length.
//
// The source's shape: labels, constant loads of every size, register instructions,
// branches to labels near and far (which the linker relaxes), words naming labels,
// constants, a macro with a local label, and comments.
//
//   krvas_bench KRVAS
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "bench/bench_run.h"

namespace {

// A fixed pseudo-random sequence, so that every run assembles the same source.
uint32_t next_random(uint32_t *state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

bool write_source(const std::string &path, long lines) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    uint32_t state = 7;
    fprintf(f, "; generated\nUART = 0xffffffc0\n        .global L0\n"
               "        .macro count reg\n.loop:  add reg\n        cond NEQ\n"
               "        br .loop\n        .endm\n");
    long written = 8;
    long label = 0;
    for (long i = 0; written < lines; i++, written++) {
        uint32_t r = next_random(&state);
        long near = label + (long)(r % 40) - 20; // a label before or after this line
        long last = label > 0 ? label - 1 : 0;
        switch (i % 12) {
        case 0: fprintf(f, "L%ld:\n", label++); break;
        case 1: fprintf(f, "        ldi %d\n", (int32_t)(r << (r % 24)) >> 8); break;
        case 2: fprintf(f, "        mr r%u\n", r % 7); break;
        case 3: fprintf(f, "        br L%ld\n", near < 0 ? 0 : near); break;
        case 4: fprintf(f, "        ldbinc r2       ; the next byte\n"); break;
        case 5: fprintf(f, "        cond EQ\n"); break;
        case 6: fprintf(f, "        .word L%ld\n", last); break;
        case 7: fprintf(f, "K%ld = %u\n", i, r); break;
        case 8: fprintf(f, "        ldi UART\n"); break;
        case 9: fprintf(f, "        add r%u\n", r % 8); break;
        case 10: fprintf(f, "        lda L%ld\n", last); break;
        case 11:
            if (r % 8 == 0) {
                fprintf(f, "        count r3\n");
                written += 3;
            } else {
                fprintf(f, "        st r1\n");
            }
            break;
        }
    }
    // Every label a branch names is defined.
    for (long k = label; k < label + 21; k++)
        fprintf(f, "L%ld:\n", k);
    return fclose(f) == 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s KRVAS\n", argv[0]);
        return 1;
    }
    std::string krvas = argv[1];
    char dir[] = "/tmp/krvas-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        perror("mkdtemp");
        return 1;
    }
    const long sizes[] = {250000, 1000000};
    double per_line[2] = {0, 0};
    printf("krvas, generated sources (best of 3):\n");
    for (int i = 0; i < 2; i++) {
        std::string source = std::string(dir) + "/bench.s";
        std::string object = std::string(dir) + "/bench.o";
        if (!write_source(source, sizes[i])) {
            printf("  cannot write %s\n", source.c_str());
            return 1;
        }
        double t = bench_best_of_three({krvas, "-o", object, source}, "/dev/null", "/dev/null");
        if (t < 0) {
            printf("  %7ld lines: krvas failed\n", sizes[i]);
            return 1;
        }
        per_line[i] = t / (double)sizes[i];
        printf("  %7ld lines: %6.3f s, %9.0f lines/s\n", sizes[i], t, sizes[i] / t);
        unlink(source.c_str());
        unlink(object.c_str());
    }
    printf("  time per line, 1,000,000 lines against 250,000: %.2f\n", per_line[1] / per_line[0]);
    rmdir(dir);
    return 0;
}
