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
    // Starts from the state a run starts from: r6 the top of RAM, the PC at 0.
    explicit EngineCpu(KorvaneProgram &program);

    bool Step() override;
    uint32_t ReadRegister(int n) override;
    uint32_t ReadWord(uint32_t address) override;
    void WriteWord(uint32_t address, uint32_t value) override;

    KorvaneEmu emu;

private:
    KorvaneProgram &program;
};

#endif
