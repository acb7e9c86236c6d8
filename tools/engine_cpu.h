// The CPU of krvbridge-sim: the emulator's engine, stepped one instruction at a time over a
// program image with its RAM, seen through the bridge's CPU interface.
#ifndef KRV_TOOLS_ENGINE_CPU_H
#define KRV_TOOLS_ENGINE_CPU_H

#include <stdint.h>

#include "emulator/engine.h"
#include "emulator/memory.h"
#include "tools/bridge_server.h"

class EngineCpu final : public BridgeCpu {
public:
    // Starts from the state a run starts from: r6 the top of RAM, the PC at 0. The UART
    // output is written out at every end of line, when the program polls for input, and
    // after every step or slice of a run that left some.
    explicit EngineCpu(KorvaneProgram &program);

    bool Step() override;
    SliceEnd Run(uint32_t count, const uint32_t *stopat) override;
    void StartMessageLine(FILE *stream) override;
    uint32_t ReadRegister(int n) override;
    uint32_t ReadWord(uint32_t address) override;
    void WriteWord(uint32_t address, uint32_t value) override;

    KorvaneEmu emu;

private:
    KorvaneProgram &program;
};

#endif
