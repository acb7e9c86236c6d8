// The Korvane processor model: KorvaneEmu holds the processor state and runs a program
// one instruction byte per step.
//
// Three ways in. `Run` is the emulator's: the start-of-run messages, then steps until the
// step budget is spent, an executed `cond` NEX halts the program or the interrupt flag is
// raised, with the level-4 trace. `Reset`, `Step` and `RunSlice` are for callers that drive
// the CPU themselves (a debugger bridge): `Reset` sets the start-of-run state without any
// message, `Step` executes exactly one instruction byte (fetch, skipping rule, modifiers,
// trace at level 4) with no budget and returns true when that byte was an executed `cond`
// NEX, which would have ended a run; `RunSlice` makes up to a given number of steps with no
// budget, ending early at a halt or before a stop address. All share the per-instruction
// code, so a run, a slice and a sequence of steps go through the same states.
#ifndef KRV_EMULATOR_ENGINE_H
#define KRV_EMULATOR_ENGINE_H

#include <signal.h>
#include <stdint.h>

#include "emulator/memory.h"
#include "emulator/profile.h"

// Why a run, or a slice of one, ended.
enum kvstop : int32_t {
    KV_STOP_HALT = 0,      // an executed cond NEX
    KV_STOP_BUDGET = 1,    // the step budget is spent
    KV_STOP_INTERRUPT = 2, // the interrupt flag became nonzero
    KV_STOP_AT = 3,        // a slice reached its stop address
    KV_STOP_SLICE = 4      // a slice made all its steps
};

// What a run looks at every KorvaneEmu::CHECK_STEPS steps, never per step: a driver's
// timed flush of UART output, for one.
class KorvaneWatch {
public:
    virtual ~KorvaneWatch() {}
    virtual void Tick() = 0;
};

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

    // Untraced steps between two looks at `interrupt` and `watch` (traced: a 64th).
    enum { CHECK_STEPS = 65536 };

    // Set by the caller before Run; each may stay null.
    const volatile sig_atomic_t *interrupt; // a nonzero value ends the run
    KorvaneWatch *watch;                     // ticked every CHECK_STEPS steps
    KorvaneProfile *profile;                 // counts the steps per fetch address

    // The state the driver starts from: all zero, budget -1, little endian.
    KorvaneEmu();

    // Reads the options into `steps`, `endian` and the level of Debug; returns the index
    // of the first argument that is not an option.
    int ParseOptions(int argc, char **argv);

    // Returns why the run ended: a halt, the budget spent or the interrupt flag.
    kvstop Run(KorvaneProgram &program);

    void Reset(KorvaneProgram &program);
    bool Step(KorvaneProgram &program);
    // At most `count` steps (at least one) without a budget. Ends with KV_STOP_HALT at a
    // halt, with KV_STOP_AT when, after at least one step, the PC reaches *stopat (before
    // that byte executes), else with KV_STOP_SLICE. stopat may be null.
    kvstop RunSlice(KorvaneProgram &program, uint32_t count, const uint32_t *stopat);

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
        kvendian endian; // `endian`, as the run reads it
    };

private:
    RunLocals run;
};

#endif
