// krvbridge-sim's CPU: the engine seen through the bridge's CPU interface (registers and
// the status word after each step, memory words in the upload's byte order, no device
// reached by a word access), and a run of a real program through the server that prints
// on the UART and halts itself.
#include <gtest/gtest.h>

#include <stdio.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "debugger/krvocd_connection.h"
#include "emulator/memory.h"
#include "tools/bridge_server.h"
#include "tools/engine_cpu.h"

namespace {

struct Machine {
    KorvaneProgram program;
    EngineCpu cpu;
    explicit Machine(const std::vector<uint8_t> &image)
        : program(image.data(), image.size()), cpu(program) {}
};

TEST(EngineCpu, RegistersAndStatusWordAfterEachStep) {
    Machine m({0xc5,   // li 5
               0xb7,   // sgn
               0xa8,   // cmp r0: 0 < 5, so c; the sign modifier is used up
               0x00}); // cond NEX: halts, and cond becomes 0
    EXPECT_EQ(m.cpu.ReadRegister(6), 0x800000u);
    EXPECT_EQ(m.cpu.ReadRegister(7), 0u);
    EXPECT_EQ(m.cpu.ReadRegister(9), 0x4u);
    struct After {
        bool halted;
        uint32_t pc, tmp, status; // status: z 1, c 2, cond 4, sign 8
    };
    const After want[] = {{false, 1, 5, 0x4}, {false, 2, 5, 0xc}, {false, 3, 5, 0x6},
                          {true, 4, 5, 0x2}};
    for (const After &w : want) {
        bool halted = m.cpu.Step();
        SCOPED_TRACE("pc " + std::to_string(w.pc));
        EXPECT_EQ(halted, w.halted);
        EXPECT_EQ(m.cpu.ReadRegister(7), w.pc);
        EXPECT_EQ(m.cpu.ReadRegister(8), w.tmp);
        EXPECT_EQ(m.cpu.ReadRegister(9), w.status);
    }
    EXPECT_EQ(m.cpu.ReadRegister(10), 0u);
}

TEST(EngineCpu, MemoryWordsInTheUploadsByteOrder) {
    Machine m({0x01, 0x02, 0x03, 0x04, 0x05});
    EXPECT_EQ(m.cpu.ReadWord(0), 0x04030201u);
    EXPECT_EQ(m.cpu.ReadWord(1), 0x05040302u);
    m.cpu.WriteWord(0x101, 0x11223344);
    EXPECT_EQ(m.program[0x101], 0x44);
    EXPECT_EQ(m.program[0x104], 0x11);
    EXPECT_EQ(m.cpu.ReadWord(0x100), 0x22334400u);
    // The last word of the RAM, and one that runs past its end.
    m.cpu.WriteWord(0x7ffffc, 0xa1b2c3d4);
    EXPECT_EQ(m.cpu.ReadWord(0x7ffffc), 0xa1b2c3d4u);
    m.cpu.WriteWord(0x7ffffe, 0xffffffff);
    EXPECT_EQ(m.cpu.ReadWord(0x7ffffc), 0xffffc3d4u);
    EXPECT_EQ(m.cpu.ReadWord(0x800000), 0u);
}

TEST(EngineCpu, WordAccessesReachNoDevice) {
    Machine m({0x00});
    testing::internal::CaptureStdout();
    m.cpu.WriteWord(0xffffffc0, 0x41414141); // the UART data register
    EXPECT_EQ(m.cpu.ReadWord(0xffffffc0), 0u);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

TEST(EngineCpu, ProgramPrintsAndHaltsDuringARun) {
    Machine m({0xff, 0xc0, // li 0xffffffc0, the UART
               0x49,       // mr r1
               0xc1, 0xc1, // li 0x41
               0x79,       // st r1: prints A
               0x00});     // cond NEX
    BridgeServer server(m.cpu);
    ASSERT_TRUE(server.Listen(0));
    std::atomic<bool> stop(false);
    testing::internal::CaptureStdout();
    std::thread serving([&] { server.Serve(stop); });

    ocd_connection *c = ocd_connection_new();
    ASSERT_EQ(ocd_connect(c, "127.0.0.1", server.Port()), nullptr);
    ocd_command(c, OCD_RUN, 0, 0, 0, 0, 0);
    ocd_release(c);
    uint32_t status = 0;
    for (long long end = now_ms() + 10000; !(status & OCD_STATUS_BREAK) && now_ms() < end;)
        status = ocd_command(c, OCD_READREG, 0, 4, 9, 0, 0);
    EXPECT_TRUE(status & OCD_STATUS_BREAK) << "the halt ends the run like the breakpoint";
    EXPECT_EQ(ocd_command(c, OCD_READREG, 0, 4, 7, 0, 0), 7u);
    ocd_connection_delete(c);
    stop = true;
    serving.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "A");
}

// RUN with a breakpoint goes through the engine's run loop in slices; where it stops, the
// machine is the one that the same number of single steps gives.
TEST(EngineCpu, RunToTheBreakpointMatchesSingleSteps) {
    // r1 counts down from 300 000 with a store on every round, the sgn modifier waiting
    // in each; the breakpoint is the store, and then the halt, reached after many slices.
    std::vector<uint8_t> image = {0xc1, 0xc9, 0xcf, 0xe0, // li 300000 (four chunks)
                                  0x49,                   // mr r1
                                  0xc4, 0xc0, 0xc0, 0xc0, // li 0x100000
                                  0x4a,                   // mr r2
                                  0x71,                   // mt r1        loop: (10)
                                  0x7a,                   // st r2
                                  0xb7,                   // sgn
                                  0xc1,                   // li 1
                                  0x89,                   // sub r1
                                  0x05,                   // cond NEQ
                                  0xf8,                   // li -8        to loop
                                  0x87,                   // add r7
                                  0x00};                  // cond NEX
    Machine run(image);
    BridgeServer server(run.cpu);
    ASSERT_TRUE(server.Listen(0));
    std::atomic<bool> stop(false);
    std::thread serving([&] { server.Serve(stop); });
    ocd_connection *c = ocd_connection_new();
    ASSERT_EQ(ocd_connect(c, "127.0.0.1", server.Port()), nullptr);
    // Three runs to the store, then one to the cond NEX, which stops before it halts.
    uint32_t status = 0;
    for (int visit = 0; visit < 4; visit++) {
        ocd_command(c, OCD_SETBREAK, 4, 0, 0, visit < 3 ? 11 : 18, 0);
        ocd_command(c, OCD_RUN, 0, 0, 0, 0, 0);
        status = 0;
        for (long long end = now_ms() + 10000; !(status & OCD_STATUS_BREAK) && now_ms() < end;)
            status = ocd_command(c, OCD_READREG, 0, 4, 9, 0, 0);
        ASSERT_TRUE(status & OCD_STATUS_BREAK) << "visit " << visit;
    }
    uint32_t regs[10];
    for (int n = 0; n < 10; n++)
        regs[n] = ocd_command(c, OCD_READREG, 0, 4, n, 0, 0);
    ocd_connection_delete(c);
    stop = true;
    serving.join();

    Machine stepped(image);
    uint32_t count = run.cpu.emu.GetStepCount();
    EXPECT_EQ(count, 11u + 8u * 300000u - 1u) << "stopped before the cond NEX";
    EXPECT_EQ(regs[7], 18u);
    for (uint32_t i = 0; i < count; i++)
        ASSERT_FALSE(stepped.cpu.Step());
    for (int n = 0; n < 9; n++)
        EXPECT_EQ(regs[n], stepped.cpu.ReadRegister(n)) << "register " << n;
    EXPECT_EQ(regs[9] & ~(uint32_t)OCD_STATUS_BREAK, stepped.cpu.ReadRegister(9));
    EXPECT_EQ(run.cpu.ReadWord(0x100000), stepped.cpu.ReadWord(0x100000));
    EXPECT_EQ(run.cpu.emu.GetSizeModifier(), stepped.cpu.emu.GetSizeModifier());
}

} // namespace
