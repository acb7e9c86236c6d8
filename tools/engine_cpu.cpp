// The bridge's CPU interface over the emulator's engine and memory.
#include "tools/engine_cpu.h"

#include "debugger/krvocd_connection.h"

EngineCpu::EngineCpu(KorvaneProgram &program_) : emu(), program(program_) {
    emu.Reset(program);
    KorvaneMemory::SetUARTFlush(KV_FLUSH_LINES);
}

bool EngineCpu::Step() {
    bool halted = emu.Step(program);
    KorvaneMemory::FlushUART();
    return halted;
}

// A slice through the engine's run loop, as fast as krve's run.
BridgeCpu::SliceEnd EngineCpu::Run(uint32_t count, const uint32_t *stopat) {
    kvstop why = emu.RunSlice(program, count, stopat);
    KorvaneMemory::FlushUART();
    if (why == KV_STOP_HALT)
        return SLICE_HALTED;
    return why == KV_STOP_AT ? SLICE_AT_STOP : SLICE_DONE;
}

void EngineCpu::StartMessageLine(FILE *stream) {
    KorvaneMemory::StartMessageLine(stream);
}

uint32_t EngineCpu::ReadRegister(int n) {
    if (n >= 0 && n < 8)
        return emu.GetReg(n);
    if (n == 8)
        return emu.GetTemp();
    if (n == 9) {
        uint32_t status = 0;
        if (emu.GetZFlag())
            status |= OCD_STATUS_Z;
        if (emu.GetCFlag())
            status |= OCD_STATUS_C;
        if (emu.GetCondFlag())
            status |= OCD_STATUS_COND;
        if (emu.GetSignModifier())
            status |= OCD_STATUS_SIGN;
        return status;
    }
    return 0;
}

// The debugger's word accesses reach the image and the RAM byte by byte and never a
// peripheral register, so that looking at memory cannot take a UART character or print one;
// outside the image and RAM a read gives 0 and a write is lost.
uint32_t EngineCpu::ReadWord(uint32_t address) {
    uint32_t word = 0;
    for (int i = 3; i >= 0; i--)
        word = word << 8 | program[(int32_t)(address + (uint32_t)i)];
    return word;
}

void EngineCpu::WriteWord(uint32_t address, uint32_t value) {
    for (int i = 0; i < 4; i++)
        program[(int32_t)(address + (uint32_t)i)] = (uint8_t)(value >> (8 * i));
}
