// The yardstick of krve's benchmark: a minimal one-byte switch interpreter of the bytes
// the checksum loop is made of, with its registers in locals, over a flat memory with no
// memory map and no trace.
// It runs the image for the given number of steps and prints r2, so that nothing is left
// out.
//
//   yardstick IMAGE STEPS
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s IMAGE STEPS\n", argv[0]);
        return 1;
    }
    static uint8_t mem[1 << 16];
    FILE *f = fopen(argv[1], "rb");
    if (!f || fread(mem, 1, sizeof mem, f) == 0) {
        perror(argv[1]);
        return 1;
    }
    fclose(f);
    const uint32_t mask = sizeof mem - 1;
    uint32_t steps = (uint32_t)strtoul(argv[2], nullptr, 10);
    uint32_t r1 = 0, r2 = 0, r3 = 0, pc = 0, t = 0;
    int z = 0, c = 0, cond = 1, chain = 0;
    for (uint32_t n = 0; n < steps; n++) {
        uint8_t b = mem[pc & mask];
        pc++;
        if (!cond) { // skipping: only cond and add r7 act
            if (b < 8)
                cond = ((b | (b & 2) << 2) >> (z | c << 1)) & 1;
            else if (b == 0x87)
                cond = 1;
            continue;
        }
        switch (b) {
        case 0xc0 ... 0xff: // li
            t = chain ? t << 6 | (b & 0x3f) : (uint32_t)((b & 0x3f) ^ 0x20) - 0x20;
            chain = 1;
            continue;
        case 0x05: // cond NEQ
            cond = !z;
            break;
        case 0x11: // ldbinc r1
            t = mem[r1++ & mask];
            z = t == 0;
            c = 0;
            break;
        case 0x49: // mr r1
            r1 = t;
            break;
        case 0x4b: // mr r3
            r3 = t;
            break;
        case 0x82: // add r2
            r2 += t;
            c = r2 < t;
            z = r2 == 0;
            break;
        case 0x87: { // add r7: a relative branch that leaves the return address in t
            uint32_t s = pc + t;
            c = s < t;
            z = s == 0;
            t = pc;
            pc = s;
            break;
        }
        case 0x8b: // sub r3
            c = (r3 < t) ^ (int)((r3 ^ t) >> 31);
            r3 -= t;
            z = r3 == 0;
            break;
        default: // not in the loop: halt
            steps = n + 1;
            break;
        }
        chain = 0;
    }
    printf("%u %u %u\n", r1, r2, r3);
    return 0;
}
