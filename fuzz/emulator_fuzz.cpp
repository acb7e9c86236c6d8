// Fuzz harness of the emulator: arbitrary bytes as the program image, run for a bounded
// number of steps, once through Run (krve's loop) and once step by step through Step (the
// bridge simulator's entry). Both must leave the same machine, and the program's view of
// its memory must still be the buffer it was built around; the sanitizers catch any byte
// touched outside the image and the RAM.
//
// Input: a flags byte (bit 0 byte order, bits 1-3 report level, bit 4 a UART input text is
// given, bits 5-7 the RAM size), a budget byte, the length of the UART text and the text,
// then the image. Small RAMs let small images reach the RAM's end and outgrow it; krve's
// 8 MiB, which costs far more per run, is one choice in eight. UART output goes to
// /dev/null, diagnostics to a log file on /dev/null, and standard input is /dev/null, so a
// UART read finds no character waiting.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "emulator/debug.h"
#include "emulator/engine.h"
#include "emulator/memory.h"
#include "fuzz/fuzz_input.h"

namespace {

// Levels beyond the range act as its ends; both are worth a run.
const int levels[8] = {0, 1, 2, 3, 4, -1, 7, 2};
const int32_t ramsizes[8] = {256, 4096, 65536, 256, 4096, 65536, 256, KV_RAMSIZE};

// Steps per budget unit: traced steps cost far more than untraced ones.
const uint32_t STEPS_PER_UNIT = 64;
const uint32_t TRACED_STEPS_PER_UNIT = 4;

// The view is the RAM when the image is smaller than it, else the image itself (held to
// 2^31 bytes).
void check_view(const KorvaneProgram &p) {
    if (p.size < (int64_t)p.ramsize) {
        FUZZ_CHECK(p.view == p.ram);
        FUZZ_CHECK(p.viewsize == (uint32_t)p.ramsize);
    } else {
        FUZZ_CHECK(p.view == p.data);
        FUZZ_CHECK(p.viewsize == (uint32_t)p.size);
    }
}

// The same image run step by step must go through the same states as the run.
void compare_with_steps(const KorvaneEmu &a, const KorvaneProgram &run, const uint8_t *image,
                        size_t count, const char *text, uint32_t budget) {
    KorvaneProgram step(image, count, run.ramsize);
    step.SetUARTIn(text);
    KorvaneEmu b;
    b.endian = a.endian;
    b.Reset(step);
    for (uint32_t i = 0; i < budget; i++)
        if (b.Step(step))
            break;
    check_view(step);

    for (int n = 0; n < 8; n++)
        FUZZ_CHECK(a.GetReg(n) == b.GetReg(n));
    FUZZ_CHECK(a.GetTemp() == b.GetTemp());
    FUZZ_CHECK(a.GetZFlag() == b.GetZFlag());
    FUZZ_CHECK(a.GetCFlag() == b.GetCFlag());
    FUZZ_CHECK(a.GetCondFlag() == b.GetCondFlag());
    FUZZ_CHECK(a.GetSignModifier() == b.GetSignModifier());
    FUZZ_CHECK(a.GetSizeModifier() == b.GetSizeModifier());
    FUZZ_CHECK(a.GetStepCount() == b.GetStepCount());
    FUZZ_CHECK(run.uartskip == step.uartskip);
    FUZZ_CHECK((run.uartin ? run.uartin - text : -1) == (step.uartin ? step.uartin - text : -1));
    FUZZ_CHECK(run.viewsize == step.viewsize);
    FUZZ_CHECK(memcmp(run.view, step.view, run.viewsize) == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "r", stdin))
        fuzz_fail("/dev/null for the standard streams", __FILE__, __LINE__);
    Debug.SetLogFile("/dev/null");
    FUZZ_CHECK(Debug.logstream.file != nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    uint8_t flags = in.byte();
    uint32_t units = 1u + in.byte();
    std::string uart = in.text(in.byte());
    size_t count;
    const uint8_t *image = in.take(in.size, &count);

    const int level = levels[(flags >> 1) & 7];
    const int32_t ramsize = ramsizes[flags >> 5];
    const uint32_t budget = units * (level >= 4 ? TRACED_STEPS_PER_UNIT : STEPS_PER_UNIT);
    // The text stops at its first zero byte, as a command-line text would.
    const char *text = (flags & 0x10) ? uart.c_str() : nullptr;
    Debug.SetLevel((DebugLevel)level);

    KorvaneProgram run(image, count, ramsize);
    run.SetUARTIn(text);
    KorvaneEmu a;
    a.endian = (flags & 1) ? KV_LITTLE : KV_BIG;
    a.steps = (int)budget;
    a.Run(run);
    check_view(run);
    FUZZ_CHECK(a.GetStepCount() >= 1 && a.GetStepCount() <= budget);

    // Stepping repeats the work, which for the full RAM (clearing and comparing 8 MiB
    // twice) would cost more than the rest of the harness together.
    if (ramsize < KV_RAMSIZE)
        compare_with_steps(a, run, image, count, text, budget);
    return 0;
}
