// Random programs against the reference model: through krve's run (plain and counting a
// profile), through slices with stop addresses and through single steps, every way must
// end in the reference's machine, memory and UART output. Many programs write their own
// code, in every store width and through stbinc, and then run what they wrote.
#include <gtest/gtest.h>

#include <stdio.h>

#include <random>
#include <string>
#include <vector>

#include "tests/emulator/capture.h"
#include "tests/emulator/reference.h"

using krvtest::Image;
using krvtest::Reference;

namespace {

const int32_t MEMORY = 4096; // a small RAM, so that random addresses land in it often

struct Program {
    std::vector<uint8_t> image;
    uint32_t budget;
    bool little;
};

// A program of random bytes and of pieces that matter: addresses into the program in
// registers, stores into code not yet run (word, halfword, byte, stinc, stdec, stmpdec,
// stbinc), branches back, UART characters.
Program random_program(std::mt19937 &g) {
    auto pick = [&](uint32_t n) { return (uint32_t)(g() % n); };
    Image img;
    uint32_t length = 24 + pick(160);
    while (img.size() < length) {
        uint32_t here = (uint32_t)img.size();
        uint32_t ahead = here + 8 + pick(48);
        switch (pick(10)) {
        case 0:
        case 1:
        case 2: // any byte
            img.bytes({(uint8_t)g()});
            break;
        case 3: // an address near the program in a register
            img.li((int32_t)pick(length + 64)).bytes({(uint8_t)(0x49 + pick(5))});
            break;
        case 4: // a store into code ahead, in some width
            img.li((int32_t)ahead).bytes({0x4c}).li((int32_t)g());
            if (pick(3) == 0)
                img.bytes({0x97});
            else if (pick(2) == 0)
                img.bytes({0x9f});
            img.bytes({(uint8_t)(pick(3) == 0 ? 0x44 : pick(2) ? 0x7c : 0x1c)});
            break;
        case 5: // stbinc into code ahead
            img.li((int32_t)ahead).bytes({0x4c}).li((int32_t)g()).bytes({0x54, 0x54});
            break;
        case 6: // stmpdec: a register's value stored below temp
            img.li((int32_t)g()).bytes({0x4d}).li((int32_t)ahead + 4).bytes({0x5d});
            break;
        case 7: { // a conditional branch back
            int32_t back = -(int32_t)(2 + pick(here + 1));
            img.bytes({(uint8_t)pick(8)}).li(back).bytes({0x87});
            break;
        }
        case 8: // a UART character
            img.li(-64).bytes({0x4b}).li((int32_t)(0x20 + pick(95))).bytes({0x7b});
            break;
        case 9: // a modifier before a load or a compare
            img.bytes({(uint8_t)(pick(2) ? 0xb7 : 0x97), (uint8_t)(0x68 + pick(8))});
            break;
        }
    }
    return {img.get(), 1 + pick(4000), pick(2) == 0};
}

struct Outcome {
    KorvaneEmu emu;
    std::vector<uint8_t> memory;
    std::string out;
};

// The reference's run: the budget is tested after each step, and a halt ends it.
Reference reference_run(const Program &p) {
    Reference r(p.image, MEMORY);
    r.little = p.little;
    uint32_t steps = p.budget;
    do {
        if (r.step())
            steps = 1;
    } while (r.count < steps);
    return r;
}

void expect_same(const Reference &r, const Outcome &o, const char *way) {
    SCOPED_TRACE(way);
    const KorvaneEmu &e = o.emu;
    for (int n = 0; n < 8; n++)
        ASSERT_EQ(e.GetReg(n), r.r[n]) << "r" << n;
    ASSERT_EQ(e.GetTemp(), r.t);
    ASSERT_EQ(e.GetZFlag(), r.z);
    ASSERT_EQ(e.GetCFlag(), r.c);
    ASSERT_EQ(e.GetCondFlag(), r.cond);
    ASSERT_EQ(e.GetSignModifier(), r.sign);
    ASSERT_EQ((int)e.GetSizeModifier(), r.size);
    ASSERT_EQ(e.GetStepCount(), r.count);
    ASSERT_EQ(o.memory, r.mem);
    ASSERT_EQ(o.out, r.out);
}

enum Way { RUN, PROFILED, SLICES, STEPS };

Outcome run_way(const Program &p, Way way, uint32_t steps, std::mt19937 &g) {
    KorvaneProgram prog(p.image.data(), p.image.size(), MEMORY);
    Outcome o;
    o.emu.endian = p.little ? KV_LITTLE : KV_BIG;
    fflush(stdout);
    testing::internal::CaptureStdout();
    if (way == RUN || way == PROFILED) {
        KorvaneProfile profile(prog.viewsize);
        if (way == PROFILED)
            o.emu.profile = &profile;
        o.emu.steps = (int)p.budget;
        o.emu.Run(prog);
        if (way == PROFILED) {
            uint64_t total = profile.outside;
            for (uint32_t a = 0; a < profile.size; a++)
                total += profile.counts[a];
            EXPECT_EQ(total, o.emu.GetStepCount()) << "the profile counts every step";
        }
    } else {
        o.emu.Reset(prog);
        uint32_t done = 0;
        while (done < steps) {
            if (way == STEPS) {
                done++;
                if (o.emu.Step(prog))
                    break;
                continue;
            }
            // A slice of random length, sometimes with a stop address in the program.
            uint32_t n = 1 + (uint32_t)(g() % 300);
            if (n > steps - done)
                n = steps - done;
            uint32_t stop = (uint32_t)(g() % (p.image.size() + 1));
            uint32_t before = o.emu.GetStepCount();
            kvstop why = o.emu.RunSlice(prog, n, g() % 2 ? &stop : nullptr);
            uint32_t made = o.emu.GetStepCount() - before;
            EXPECT_GE(made, 1u);
            EXPECT_LE(made, n);
            if (why == KV_STOP_AT) {
                EXPECT_EQ(o.emu.GetReg(7), stop);
            } else if (why == KV_STOP_SLICE) {
                EXPECT_EQ(made, n);
            }
            done += made;
            if (why == KV_STOP_HALT)
                break;
        }
    }
    KorvaneMemory::FlushUART();
    o.out = testing::internal::GetCapturedStdout();
    o.memory.assign(prog.view, prog.view + prog.viewsize);
    return o;
}

TEST(Differential, RandomProgramsAgainstTheReference) {
    // No UART input waits: a read past the end of the text finds no character.
    ASSERT_NE(freopen("/dev/null", "r", stdin), nullptr);
    DebugLevel level = Debug.SetLevel(DebugLevel(0));
    std::mt19937 g(20261218);
    int self_modified = 0;
    for (int i = 0; i < 1500; i++) {
        Program p = random_program(g);
        SCOPED_TRACE("program " + std::to_string(i));
        Reference r = reference_run(p);
        // The reference's memory shows whether the program changed its own code.
        if (!std::equal(p.image.begin(), p.image.end(), r.mem.begin()))
            self_modified++;
        for (Way way : {RUN, PROFILED, SLICES, STEPS}) {
            Outcome o = run_way(p, way, r.count, g);
            expect_same(r, o, way == RUN ? "run" : way == PROFILED ? "profiled run"
                                                 : way == SLICES   ? "slices"
                                                                   : "single steps");
            if (HasFatalFailure()) {
                Debug.SetLevel(level);
                return;
            }
        }
    }
    Debug.SetLevel(level);
    EXPECT_GT(self_modified, 300) << "enough programs change their own code";
}

} // namespace
