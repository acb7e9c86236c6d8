// The Korvane processor model: KorvaneEmu holds the processor state and runs a program
// one instruction byte per step.
//
// Two ways in. `Run` is the emulator's: the start-of-run messages, then steps until the
// step budget is spent or an executed `cond` NEX halts the program, with the level-4 trace.
// `Reset` and `Step` are for callers that drive the CPU themselves (a debugger bridge):
// `Reset` sets the start-of-run state without any message, `Step` executes exactly one
// instruction byte (fetch, skipping rule, modifiers, trace at level 4) with no budget and
// returns true when that byte was an executed `cond` NEX, which would have ended a run.
// Both ways share the per-instruction code, so a run and a sequence of steps go through the
// same states.
#ifndef KRV_EMULATOR_ENGINE_H
#define KRV_EMULATOR_ENGINE_H

#include <stdint.h>

#include "emulator/memory.h"

class KorvaneEmu {
public:
    uint32_t regs[8]; // r0 to r7; r7 is the program counter
    int condflag;     // 1: instructions execute, 0: they are skipped
    uint32_t temp;
    int zflag;
    int cflag;
    int startaddr;
    int steps;  // step budget, compared as unsigned
    int endian; // a kvendian value

    // The state the driver starts from: all zero, budget -1, little endian.
    KorvaneEmu();

    // Reads the options into `steps`, `endian` and the level of Debug; returns the index
    // of the first argument that is not an option.
    int ParseOptions(int argc, char **argv);

    void Run(KorvaneProgram &program);

    void Reset(KorvaneProgram &program);
    bool Step(KorvaneProgram &program);

    uint32_t GetReg(int n) const { return regs[n & 7]; }
    uint32_t GetTemp() const { return temp; }
    int GetZFlag() const { return zflag; }
    int GetCFlag() const { return cflag; }
    int GetCondFlag() const { return condflag; }
    int GetSignModifier() const { return run.sign; }
    kvsize GetSizeModifier() const { return run.size; }
    uint32_t GetStepCount() const { return run.count; }

    // Values that live for one run, kept out of the public state; Step carries them from
    // call to call.
    struct RunLocals {
        int sign;       // sign modifier, set by sgn
        kvsize size;    // size modifier, set by hlf and byt
        int chain;      // an li chain is being built
        uint32_t count; // steps done
    };

private:
    RunLocals run;
};

#endif
