// The engine: every instruction class and modifier, the condition table, the skipping
// rule, the budget, addresses outside the memory, the trace, and single steps.
#include <gtest/gtest.h>

#include <functional>

#include "tests/emulator/capture.h"

using krvtest::DebugCapture;
using krvtest::Image;
using krvtest::Machine;

namespace {

const uint32_t RAM = 0x100000; // a RAM address well above every test image

struct Expect {
    int reg;        // 0-7, or -1 for temp
    uint32_t value;
};

struct Case {
    const char *name;
    std::function<void(Image &)> program; // ends in cond NEX
    std::vector<Expect> expect;
    int z, c; // -1: not checked
    int endian = KV_LITTLE;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class Instruction : public testing::TestWithParam<Case> {};

TEST_P(Instruction, FinalState) {
    const Case &c = GetParam();
    Image img;
    c.program(img);
    img.bytes({0x00});
    Machine m(img);
    m.emu.endian = c.endian;
    m.run();
    for (const Expect &e : c.expect) {
        if (e.reg < 0)
            EXPECT_EQ(m.emu.temp, e.value) << "temp";
        else
            EXPECT_EQ(m.emu.regs[e.reg], e.value) << "r" << e.reg;
    }
    if (c.z >= 0) {
        EXPECT_EQ(m.emu.zflag, c.z) << "zflag";
    }
    if (c.c >= 0) {
        EXPECT_EQ(m.emu.cflag, c.c) << "cflag";
    }
    EXPECT_EQ(m.emu.steps, 1) << "an executed cond NEX ends the run";
}

// r1 = a, then temp = t.
std::function<void(Image &)> with(uint32_t a, uint32_t t, std::vector<uint8_t> tail) {
    return [=](Image &i) {
        i.li((int32_t)a).bytes({0x49}).li((int32_t)t).bytes(tail);
    };
}

const Case kCases[] = {
    {"li_minus1", [](Image &i) { i.bytes({0xff}); }, {{-1, 0xffffffff}}, 0, 0},
    {"li_minus32", [](Image &i) { i.bytes({0xe0}); }, {{-1, 0xffffffe0}}, 0, 0},
    {"li_31", [](Image &i) { i.bytes({0xdf}); }, {{-1, 0x1f}}, 0, 0},
    {"li_chain", [](Image &i) { i.bytes({0xc1, 0xc2}); }, {{-1, 0x42}}, 0, 0},
    {"li_chain_negative", [](Image &i) { i.bytes({0xff, 0xc0}); }, {{-1, 0xffffffc0}}, 0, 0},
    {"li_six_chunks", [](Image &i) { i.bytes({0xc2, 0xc0, 0xc0, 0xc0, 0xc0, 0xc0}); },
     {{-1, 0x80000000}}, 0, 0},
    {"li_chain_through_modifiers",
     [](Image &i) { i.bytes({0xc1, 0x97, 0x9f, 0xb7, 0xc2}); }, {{-1, 0x42}}, 0, 0},
    {"li_chain_through_ldt", [](Image &i) { i.bytes({0xc0, 0xbf, 0xc2}); },
     {{-1, 0x30aff002}}, -1, -1},
    {"mul_ends_chain_and_does_nothing", [](Image &i) { i.bytes({0xc1, 0x90, 0xc2}); },
     {{-1, 2}, {0, 0}}, 0, 0},
    {"exg", with(7, 5, {0x09}), {{1, 5}, {-1, 7}}, 0, 0},
    {"mr_mt", [](Image &i) { i.bytes({0xc5, 0x4a, 0xc1, 0x72}); }, {{2, 5}, {-1, 5}}, 0, 0},
    {"add_carry_and_zero", with(1, 0xffffffff, {0x81}), {{1, 0}}, 1, 1},
    {"add_no_carry", with(5, 3, {0x81}), {{1, 8}, {-1, 3}}, 0, 0},
    {"add_r7_is_a_relative_call", [](Image &i) { i.bytes({0xd0, 0x87}); },
     {{7, 19}, {-1, 2}}, 0, 0},
    {"sub_unsigned_borrow_inverted", with(1, 0xffffffff, {0x89}), {{1, 2}}, 0, 0},
    {"sub_after_sgn", with(1, 0xffffffff, {0xb7, 0x89}), {{1, 2}}, 0, 1},
    {"sub_to_zero", with(9, 9, {0x89}), {{1, 0}}, 1, 0},
    {"cmp_unsigned", with(1, 0xffffffff, {0xa9}), {{1, 1}}, 0, 1},
    {"cmp_after_sgn", with(1, 0xffffffff, {0xb7, 0xa9}), {{1, 1}}, 0, 0},
    {"cmp_equal", with(3, 3, {0xa9}), {}, 1, 0},
    {"cmp_r7_as_0xaf", [](Image &i) { i.li(2).bytes({0xaf}); }, {}, 1, 0},
    {"shr_logical", with(0x80000018, 4, {0x29}), {{1, 0x08000001}}, 0, 1},
    {"shr_arithmetic_after_sgn", with(0x80000018, 4, {0xb7, 0x29}), {{1, 0xf8000001}}, 0, 1},
    {"shr_by_0", with(0x80000000, 0, {0x29}), {{1, 0x80000000}}, 0, 1},
    {"shr_to_zero", with(1, 1, {0x29}), {{1, 0}}, 1, 1},
    {"shl", with(0x40000001, 2, {0x31}), {{1, 4}}, 0, 0},
    {"shl_to_zero", with(0x80000000, 1, {0x31}), {{1, 0}}, 1, 0},
    {"ror", with(0x80000018, 4, {0x39}), {{1, 0x88000001}}, 0, 1},
    {"ror_by_0_keeps_z", with(0x80000001, 0, {0xc0, 0x83, 0x39}), {{1, 0x80000001}}, 1, 1},
    {"ror_by_32", with(0x80000001, 32, {0x39}), {{1, 0x80000001}}, 0, 1},
    {"and", with(12, 10, {0x99}), {{1, 8}}, 0, 0},
    {"or", with(12, 10, {0xb1}), {{1, 14}}, 0, 0},
    {"xor_to_zero", with(12, 12, {0xb9}), {{1, 0}}, 1, 0},
    {"and_clears_carry", with(1, 0xffffffff, {0xa9, 0x99}), {{1, 1}}, 0, 0},
    {"addt", with(5, 3, {0xa1}), {{1, 5}, {-1, 8}}, 0, 0},
    {"addt_r7_relative_address", [](Image &i) { i.bytes({0xc4, 0xa7}); }, {{-1, 6}}, 0, 0},
    {"st_ld_word_little", with(RAM, 0x11223344, {0x79, 0xc0, 0x69}), {{-1, 0x11223344}}, 0, 0},
    {"st_then_byt_ld", with(RAM, 0x11223344, {0x79, 0x97, 0x69}), {{-1, 0x44}}, 0, 0},
    {"st_then_hlf_ld_big", with(RAM, 0x11223344, {0x79, 0x9f, 0x69}), {{-1, 0x1122}}, 0, 0,
     KV_BIG},
    {"ld_carry_is_bit_31", with(RAM, 0x80000000, {0x79, 0x69}), {{-1, 0x80000000}}, 0, 1},
    {"byt_ld_never_sets_carry", with(RAM, 0xff, {0x79, 0x97, 0x69}), {{-1, 0xff}}, 0, 0},
    {"stinc_then_ld_after_it", with(RAM, 0x1234, {0x41, 0xc0, 0x69}), {{1, RAM + 4}, {-1, 0}},
     1, 0},
    {"ldinc_steps_by_4", with(RAM, 0x55, {0x79, 0x21}), {{1, RAM + 4}, {-1, 0x55}}, 0, 0},
    {"stdec_byte_at_r6", [](Image &i) { i.li(0x1ab).bytes({0x97, 0x1e}); },
     {{6, 0x800000 - 4}}, -1, -1},
    {"stmpdec", with(0x77, RAM + 4, {0x59, 0x4a, 0x6a}), {{2, RAM}, {-1, 0x77}}, 0, 0},
    {"ldidx", with(RAM, 0x99, {0x79, 0xfc, 0x81, 0xc4, 0x61}), {{1, RAM - 4}, {-1, 0x99}}, 0, 0},
    {"ldt", with(RAM, 0x3c, {0x79, 0x71, 0xbf}), {{-1, 0x3c}}, -1, -1},
    {"ldbinc_from_image", [](Image &i) { i.bytes({0xc2, 0x49, 0x11}); },
     {{1, 3}, {-1, 0x11}}, 0, 0},
    {"ldbinc_zero_byte", [](Image &i) { i.bytes({0xc4, 0x49, 0x11}); },
     {{1, 5}, {-1, 0}}, 1, 0},
    {"stbinc_then_ldbinc", with(RAM, 0x1ab, {0x51, 0xc1, 0x89, 0x11}),
     {{1, RAM + 1}, {-1, 0xab}}, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Engine, Instruction, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case> &i) { return i.param.name; });

// Checks that were easier written out than tabled.
TEST(Engine, StoresReachTheMemoryInTheirWidth) {
    Image img;
    img.li((int32_t)RAM).bytes({0x49}).li(0x1ab).bytes({0x97, 0x1e, 0x00});
    Machine m(img);
    m.run();
    EXPECT_EQ(m.program[0x800000 - 4], 0xab);
    EXPECT_EQ(m.program[0x800000 - 3], 0x00) << "a byte store writes one byte";

    Image word;
    word.li((int32_t)RAM).bytes({0x49}).li(0x11223344).bytes({0x79, 0x00});
    Machine big(word);
    big.emu.endian = KV_BIG;
    big.run();
    EXPECT_EQ(big.program[RAM], 0x11);
    EXPECT_EQ(big.program[RAM + 3], 0x44);
}

// The size and sign modifiers wait for the instruction that uses them, which resets them.
TEST(Engine, ModifierLifetimes) {
    // byt, then li and add (which keep it), then ld reads one byte; the next ld a word.
    Image img;
    img.li((int32_t)RAM).bytes({0x49}).li(0x11223344).bytes({0x79});
    img.bytes({0x97, 0xc1, 0x82, 0x69, 0x4a, 0x69, 0x00});
    Machine m(img);
    m.run();
    EXPECT_EQ(m.emu.regs[2], 0x44u);
    EXPECT_EQ(m.emu.temp, 0x11223344u);

    // sgn waits across add for cmp, and is used up by it.
    Image s;
    s.li(1).bytes({0x49, 0xb7, 0xc0, 0x82}).li(-1).bytes({0xa9, 0x4b, 0xa9, 0x00});
    Machine ms(s);
    ms.run();
    EXPECT_EQ(ms.emu.cflag, 1) << "the second cmp is unsigned again";
    EXPECT_EQ(ms.emu.GetSignModifier(), 0);

    // A skipped byt does nothing: the ld after the skip reads a word.
    Image k;
    k.li((int32_t)RAM).bytes({0x49}).li(0x11223344).bytes({0x79});
    k.bytes({0xc1, 0x82, 0x02, 0x97, 0x07, 0x69, 0x00});
    Machine mk(k);
    mk.run();
    EXPECT_EQ(mk.emu.temp, 0x11223344u);
}

// condflag after cond N for each of the four flag states.
TEST(Engine, ConditionTable) {
    // Programs that leave (z, c) = (0,0), (1,0), (0,1), (1,1) by an add.
    const struct { int z, c; uint32_t a, t; } states[] = {
        {0, 0, 0, 1}, {1, 0, 0, 0}, {0, 1, 2, 0xffffffff}, {1, 1, 1, 0xffffffff},
    };
    // Executes when: NEX never, SGT !z&&!c, EQ z, GE z||!c, SLT !z&&c, NEQ !z, LE z||c, EX.
    const int table[8][4] = {
        {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 1}, {1, 1, 0, 1},
        {0, 0, 1, 0}, {1, 0, 1, 0}, {0, 1, 1, 1}, {1, 1, 1, 1},
    };
    for (unsigned n = 0; n < 8; n++)
        for (int s = 0; s < 4; s++) {
            Image img;
            img.li((int32_t)states[s].a).bytes({0x49}).li((int32_t)states[s].t);
            img.bytes({0x81, (uint8_t)n});
            Machine m(img);
            m.emu.Reset(m.program);
            size_t count = img.size();
            bool halted = false;
            for (size_t i = 0; i < count; i++)
                halted = m.emu.Step(m.program);
            ASSERT_EQ(m.emu.zflag, states[s].z);
            ASSERT_EQ(m.emu.cflag, states[s].c);
            EXPECT_EQ(m.emu.condflag, table[n][s]) << "cond " << n << " state " << s;
            EXPECT_EQ(halted, n == 0);
        }
}

// While skipping only cond and the five r7 forms act.
TEST(Engine, SkippingRule) {
    // cond EQ fails; li, add r2, ld, st and a skipped cond NEX do nothing; cond EX resumes.
    Image img;
    img.bytes({0x02, 0xc5, 0x82, 0x69, 0x79, 0x97, 0x00, 0x07, 0x72, 0x00});
    Machine m(img);
    m.run();
    EXPECT_EQ(m.emu.temp, 0u);
    EXPECT_EQ(m.emu.regs[2], 0u);
    EXPECT_EQ(m.emu.regs[7], 10u);
    EXPECT_EQ(m.emu.GetSizeModifier(), KV_WORD);

    // Each r7 form ends a skip without acting: the li before it is skipped too.
    for (uint8_t form : {0x87, 0x8f, 0xa7, 0x0f, 0x4f}) {
        Image s;
        s.bytes({0x02, 0xc5, form, 0xc3, 0x00});
        Machine ms(s);
        ms.run();
        EXPECT_EQ(ms.emu.regs[7], 5u) << std::hex << (int)form;
        EXPECT_EQ(ms.emu.temp, 3u) << std::hex << (int)form;
        EXPECT_EQ(ms.emu.GetStepCount(), 5u);
    }
}

TEST(Engine, StepBudget) {
    // A program that never halts: li 0, add r7 jumps to itself... after one li.
    const std::vector<uint8_t> loop = {0xfe, 0x87};
    for (int budget : {0, 1}) {
        Machine m(loop);
        m.run(budget);
        EXPECT_EQ(m.emu.GetStepCount(), 1u) << "budget " << budget;
    }
    Machine m(loop);
    m.run(1001);
    EXPECT_EQ(m.emu.GetStepCount(), 1001u);
    EXPECT_EQ(m.emu.regs[7], 1u);

    // Budget -1 is 4294967295 steps, not none: the program runs to its halt.
    Image h;
    h.bytes({0xc1, 0x82, 0xc1, 0x82, 0x00});
    Machine mh(h);
    mh.run(-1);
    EXPECT_EQ(mh.emu.regs[2], 2u);
    EXPECT_EQ(mh.emu.GetStepCount(), 5u);
    EXPECT_EQ(mh.emu.steps, 1);
}

// Nothing outside the image and the RAM is reached: fetches there read 0 (cond NEX),
// byte loads read 0, byte stores are lost.
TEST(Engine, AddressesOutsideTheMemory) {
    const uint32_t outside[] = {0x800000, 0x900000, 0x7fffffff, 0x80000000, 0xffffff00};
    for (uint32_t a : outside) {
        Image img;
        img.li((int32_t)a).bytes({0x49, 0xc5, 0x51, 0xc1, 0x89, 0x11, 0x4a, 0x00});
        Machine m(img);
        m.run();
        EXPECT_EQ(m.emu.temp, 0u) << std::hex << a;
        EXPECT_EQ(m.emu.zflag, 1) << std::hex << a;
        // A jump there halts at once on the 0 it reads.
        Image j;
        j.li((int32_t)a).bytes({0x4f});
        Machine mj(j);
        mj.run();
        EXPECT_EQ(mj.emu.regs[7], a + 1) << std::hex << a;
        EXPECT_EQ(mj.emu.steps, 1);
    }
}

// Run and a sequence of Step calls go through the same states.
TEST(Engine, StepsMatchRun) {
    Image img;
    img.li((int32_t)RAM).bytes({0x49});
    img.bytes({0xc7, 0x4b,             // r3 = 7
               0x97, 0x72, 0x51,       // byt, stbinc r1 (r2)
               0xb7, 0xc1, 0x82,       // sgn, r2 += 1
               0xc1, 0x8b,             // r3 -= 1 (sgn used up)
               0x05, 0xf5, 0x87,       // cond NEQ, back to the byt
               0xdf, 0xa9, 0x29, 0x00});
    const unsigned total = 120;
    Machine stepped(img);
    stepped.emu.Reset(stepped.program);
    for (unsigned n = 1; n <= total; n++) {
        bool halted = stepped.emu.Step(stepped.program);
        Machine ran(img);
        ran.run((int)n);
        const KorvaneEmu &a = stepped.emu, &b = ran.emu;
        ASSERT_EQ(a.GetStepCount(), b.GetStepCount()) << n;
        for (int r = 0; r < 8; r++)
            ASSERT_EQ(a.GetReg(r), b.GetReg(r)) << "r" << r << " after " << n;
        ASSERT_EQ(a.GetTemp(), b.GetTemp()) << n;
        ASSERT_EQ(a.GetZFlag(), b.GetZFlag()) << n;
        ASSERT_EQ(a.GetCFlag(), b.GetCFlag()) << n;
        ASSERT_EQ(a.GetCondFlag(), b.GetCondFlag()) << n;
        ASSERT_EQ(a.GetSignModifier(), b.GetSignModifier()) << n;
        ASSERT_EQ(a.GetSizeModifier(), b.GetSizeModifier()) << n;
        if (halted) {
            EXPECT_EQ(b.steps, 1) << "the run halted on the same byte";
            EXPECT_EQ(stepped.emu.steps, -1) << "Step keeps no budget";
            return;
        }
    }
    FAIL() << "the program did not halt";
}

TEST(Engine, RunMessagesAndTrace) {
    // 0: li 3; 1: mr r1; 2: ldbinc r1; 3: ld r0 (image); 4: st r6 (RAM); 5: mul;
    // 6: cond EQ (fails); 7: ldbinc r7 skipped; 8: cond EX; 9: li (cont)... then halt.
    Image img;
    img.bytes({0xc3, 0x49, 0x11, 0x68, 0x7e, 0x90, 0x02, 0x17, 0x07, 0xc1, 0xc2, 0x00});
    Machine m(img);
    DebugCapture cap(4);
    m.run();
    const std::string regs0 = "r0: 0, r1: 3, r2: 0, r3: 0, r4: 0, r5: 0, r6: 800000, ";
    const std::string expected =
        "Starting emulation\n"
        "\n"
        "0, r7: 0 op: c0\tOp: c3, li 3\n"
        "\t\tTemp: 3, r0: 0, r1: 0, r2: 0, r3: 0, r4: 0, r5: 0, r6: 800000, "
        "Z: 0, C: 0, Cond: 1\n"
        "1, r7: 1 op: 48\tOp: 49, mr 1\n"
        "\t\tTemp: 3, " + regs0 + "Z: 0, C: 0, Cond: 1\n"
        "2, r7: 2 op: 10 operand 1: 3\tOp: 11, ldbinc 1\n"
        "\t\tTemp: 68, r0: 0, r1: 4, r2: 0, r3: 0, r4: 0, r5: 0, r6: 800000, "
        "Z: 0, C: 0, Cond: 1\n"
        "3, r7: 3 op: 68(Read internal memory little endian)\n"
        "\tOp: 68, ld 0\n"
        "\t\tTemp: 681149c3, r0: 0, r1: 4, r2: 0, r3: 0, r4: 0, r5: 0, r6: 800000, "
        "Z: 0, C: 0, Cond: 1\n"
        "4, r7: 4 op: 78\n"
        "Writing 681149c3 to RAM 800000\n"
        "(Little endian)\n"
        "\tOp: 7e, st 6\n"
        "\t\tTemp: 681149c3, r0: 0, r1: 4, r2: 0, r3: 0, r4: 0, r5: 0, r6: 800000, "
        "Z: 0, C: 0, Cond: 1\n"
        "5, r7: 5 op: 90\tOp: 90, \n"
        "\t\tTemp: 681149c3, r0: 0, r1: 4, r2: 0, r3: 0, r4: 0, r5: 0, r6: 800000, "
        "Z: 0, C: 0, Cond: 1\n"
        "6, r7: 6 op: 0\tOp: a, cond a, 1\n"
        "\t\tTemp: 681149c3, r0: 0, r1: 4, r2: 0, r3: 0, r4: 0, r5: 0, r6: 800000, "
        "Z: 0, C: 0, Cond: 0\n"
        "7, r7: 7 op: 10 operand 7: 7\tOp: 17, ()\n"
        "\t\tTemp: 681149c3, r0: 0, r1: 4, r2: 0, r3: 0, r4: 0, r5: 0, r6: 800000, "
        "Z: 0, C: 0, Cond: 0\n"
        "8, r7: 8 op: 0\tOp: f, (cond f, 1)\n"
        "\t\tTemp: 681149c3, r0: 0, r1: 4, r2: 0, r3: 0, r4: 0, r5: 0, r6: 800000, "
        "Z: 0, C: 0, Cond: 1\n"
        "9, r7: 9 op: c0\tOp: c1, li 1\n"
        "\t\tTemp: 1, r0: 0, r1: 4, r2: 0, r3: 0, r4: 0, r5: 0, r6: 800000, "
        "Z: 0, C: 0, Cond: 1\n"
        "10, r7: a op: c0\tOp: c2, li (cont) 2\n"
        "\t\tTemp: 42, r0: 0, r1: 4, r2: 0, r3: 0, r4: 0, r5: 0, r6: 800000, "
        "Z: 0, C: 0, Cond: 1\n"
        "11, r7: b op: 0\tOp: 0, cond 0, 1\n"
        "\t\tTemp: 42, r0: 0, r1: 4, r2: 0, r3: 0, r4: 0, r5: 0, r6: 800000, "
        "Z: 0, C: 0, Cond: 0\n"
        "Emulation ended\n"
        "\n";
    EXPECT_EQ(cap.text(), expected);
}

TEST(Engine, QuietLevelsWriteOnlyTheirMessages) {
    const std::vector<uint8_t> img = {0xc1, 0x82, 0x00};
    const struct { int level; const char *text; } levels[] = {
        {0, ""}, {1, "\n"}, {2, "Starting emulation\n\n"}, {3, "Starting emulation\n\n"},
    };
    for (const auto &l : levels) {
        Machine m(img);
        DebugCapture cap(l.level);
        m.run();
        EXPECT_EQ(cap.text(), l.text) << "level " << l.level;
    }
}

} // namespace
