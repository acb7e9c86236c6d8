// The toolchain's speed: krvas and krvld on generated sources of 1,000,000 and 4,000,000
// lines, and the system's x86-64 assembler `as` on a 1,000,000-line source of the same
// shape, timed in turn within one run. Prints lines per second of each, the ratio of
// krvas+krvld to `as`, and the ratio of the times per line of the two Korvane sizes,
// which stays near 1 when assembling and linking are linear in the source's length. (Below
// a million lines the working set fits the caches better: 250,000 lines cost about a
// fifth less per line than a million, while four million cost the same as one.)
//
// The source's shape, line for line the same in both languages: labels, constant loads of
// every size, register moves and adds, branches to labels near and far (which both the
// linker and `as` relax), byte loads with a comment, tests, words naming labels, constant
// definitions, address loads, stores, and uses of a macro with a local label.
//
//   krvas_bench KRVAS KRVLD [AS]     (without AS, no comparison)
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench/bench_run.h"

namespace {

// One language's form of each kind of line. The rows marked with a conversion are
// formats (for a label number, a value or a register name); the others are plain text.
struct dialect {
    const char *header;    // the constant, the global and the macro, in 8 lines
    const char *regs[8];   // register names, indexed by a random number
    const char *label;     // %ld
    const char *load;      // %d
    const char *move;      // %s
    const char *branch;    // %ld
    const char *loadbyte;  // (a comment to the end of the line)
    const char *test;
    const char *word;      // %ld
    const char *constant;  // %ld %u
    const char *loaduart;
    const char *add;       // %s
    const char *address;   // %ld
    const char *macro;     // a use of the macro
    const char *store;
};

const dialect korvane = {
    "; generated\nUART = 0xffffffc0\n        .global L0\n"
    "        .macro count reg\n.loop:  add reg\n        cond NEQ\n"
    "        br .loop\n        .endm\n",
    {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7"},
    "L%ld:\n",
    "        ldi %d\n",
    "        mr %s\n",
    "        br L%ld\n",
    "        ldbinc r2       ; the next byte\n",
    "        cond EQ\n",
    "        .word L%ld\n",
    "K%ld = %u\n",
    "        ldi UART\n",
    "        add %s\n",
    "        lda L%ld\n",
    "        count r3\n",
    "        st r1\n",
};

const dialect x86_64 = {
    "# generated\nUART = 0xffffffc0\n        .globl L0\n"
    "        .macro count reg\n1:      add %eax, \\reg\n        test %eax, %eax\n"
    "        jne 1b\n        .endm\n",
    {"%eax", "%ebx", "%ecx", "%edx", "%esi", "%edi", "%r8d", "%r9d"},
    "L%ld:\n",
    "        mov $%d, %%eax\n",
    "        mov %%eax, %s\n",
    "        jmp L%ld\n",
    "        movzbl (%rdx), %eax  # the next byte\n",
    "        test %eax, %eax\n",
    "        .long L%ld\n",
    "K%ld = %u\n",
    "        mov $UART, %eax\n",
    "        add %%eax, %s\n",
    "        lea L%ld(%%rip), %%rax\n",
    "        count %ebx\n",
    "        mov %eax, (%rcx)\n",
};

// A fixed pseudo-random sequence, so that every run assembles the same source.
uint32_t next_random(uint32_t *state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

bool write_source(const std::string &path, long lines, const dialect &d) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    uint32_t state = 7;
    fputs(d.header, f);
    long written = 8;
    long label = 0;
    const long tail = 21; // the labels at the end
    for (long i = 0; written < lines - tail; i++, written++) {
        uint32_t r = next_random(&state);
        long near = label + (long)(r % 40) - 20; // a label before or after this line
        long last = label > 0 ? label - 1 : 0;
        switch (i % 12) {
        case 0: fprintf(f, d.label, label++); break;
        case 1: fprintf(f, d.load, (int32_t)(r << (r % 24)) >> 8); break;
        case 2: fprintf(f, d.move, d.regs[r % 7]); break;
        case 3: fprintf(f, d.branch, near < 0 ? 0 : near); break;
        case 4: fputs(d.loadbyte, f); break;
        case 5: fputs(d.test, f); break;
        case 6: fprintf(f, d.word, last); break;
        case 7: fprintf(f, d.constant, i, r); break;
        case 8: fputs(d.loaduart, f); break;
        case 9: fprintf(f, d.add, d.regs[r % 8]); break;
        case 10: fprintf(f, d.address, last); break;
        case 11:
            fputs(r % 8 == 0 ? d.macro : d.store, f);
            break;
        }
    }
    // Every label a branch names is defined; the source has exactly `lines` lines.
    for (long k = label; k < label + tail; k++)
        fprintf(f, d.label, k);
    return fclose(f) == 0;
}

// The times of one series of runs; the best one counts.
struct series {
    double best = -1;
    void add(double t) {
        if (best < 0 || t < best)
            best = t;
    }
};

double run(const std::vector<std::string> &args) {
    double t = bench_timed_run(args, "/dev/null", "/dev/null");
    if (t < 0) {
        printf("  %s failed\n", args[0].c_str());
        exit(1);
    }
    return t;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: %s KRVAS KRVLD [AS]\n", argv[0]);
        return 1;
    }
    std::string krvas = argv[1], krvld = argv[2];
    std::string as = argc == 4 ? argv[3] : "";
    char dir[] = "/tmp/krvas-bench-XXXXXX";
    if (!mkdtemp(dir)) {
        perror("mkdtemp");
        return 1;
    }
    std::string d = dir;
    const long sizes[2] = {1000000, 4000000};
    std::string sources[2] = {d + "/million.s", d + "/four-million.s"};
    std::string x86 = d + "/million-x86.s";
    if (!write_source(sources[0], sizes[0], korvane) ||
        !write_source(sources[1], sizes[1], korvane) || !write_source(x86, sizes[0], x86_64)) {
        printf("cannot write the sources in %s\n", dir);
        return 1;
    }
    bool have_as = !as.empty() && access(as.c_str(), X_OK) == 0;

    // Three rounds, each running every series once, so that a busy moment of the machine
    // falls on all of them alike; the best of each series counts.
    series krvas_t[2], krvld_t[2], both_t[2], as_t;
    std::string object = d + "/bench.o", image = d + "/bench.bin";
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 2; i++) {
            double a = run({krvas, "-o", object, sources[i]});
            double l = run({krvld, "-o", image, object});
            krvas_t[i].add(a);
            krvld_t[i].add(l);
            both_t[i].add(a + l);
        }
        if (have_as)
            as_t.add(run({as, "-o", d + "/x86.o", x86}));
    }

    printf("krvas and krvld, generated sources (best of 3):\n");
    for (int i = 0; i < 2; i++)
        printf("  %7ld lines: krvas %6.3f s, krvld %6.3f s, together %9.0f lines/s\n",
               sizes[i], krvas_t[i].best, krvld_t[i].best, sizes[i] / both_t[i].best);
    printf("  time per line, 4,000,000 lines against 1,000,000: %.2f\n",
           (both_t[1].best / sizes[1]) / (both_t[0].best / sizes[0]));
    if (have_as) {
        printf("  as (x86-64), 1,000,000 lines of the same shape: %6.3f s, %9.0f lines/s\n",
               as_t.best, sizes[0] / as_t.best);
        printf("  krvas+krvld against as, 1,000,000 lines: %.2f times as fast\n",
               as_t.best / both_t[0].best);
    } else {
        printf("  as: not found, no comparison\n");
    }
    for (const std::string &f : {sources[0], sources[1], x86, object, image, d + "/x86.o"})
        unlink(f.c_str());
    rmdir(dir);
    return 0;
}
