// The option parser: every option, its argument rules and the index it returns.
#include <gtest/gtest.h>

#include "emulator/debug.h"
#include "emulator/engine.h"

namespace {

// Each command line goes through the option parser on a fresh emulator, and the returned index,
// the step budget, the byte order and the global report level are compared with expected values.
// The level outlives a single parse, so the helper sets it to 2 first and restores it afterwards.
struct Parsed {
    int index, steps, endian, level;
};

// The program name goes in as argument 0, so an index of 1 means that no option came before the
// image.
Parsed parse(std::vector<std::string> args) {
    std::vector<char *> argv;
    args.insert(args.begin(), "krve");
    // Pointers are taken only after the insert above, which moves the strings.
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    DebugLevel old = Debug.SetLevel(DebugLevel(2));
    KorvaneEmu emu;
    testing::internal::CaptureStderr(); // the parser's own complaints
    int i = emu.ParseOptions((int)args.size(), argv.data());
    testing::internal::GetCapturedStderr();
    // The level is copied before the restore below, which would overwrite what -r set.
    Parsed p{i, emu.steps, emu.endian, Debug.level};
    Debug.SetLevel(old);
    return p;
}

TEST(Options, EachOption) {
    // An index equal to the argument count means no operand is left: in the last row -s takes
    // "img" as its number, giving 0 steps and index 5. With {"img", "-s", "5"} the index is 3
    // because options are taken from behind the image too. Large step counts keep their low 32
    // bits: 99999999999 - 23 * 2^32 = 1215752191.
    const struct { std::vector<std::string> args; Parsed want; } cases[] = {
        {{"img"}, {1, -1, KV_LITTLE, 2}},
        {{"-e", "b", "img"}, {3, -1, KV_BIG, 2}},
        {{"-e", "big", "img"}, {3, -1, KV_BIG, 2}},
        {{"-e", "x", "img"}, {3, -1, KV_BIG, 2}},
        {{"-e", "L", "img"}, {3, -1, KV_BIG, 2}},
        {{"-e", "little", "-e", "l", "img"}, {5, -1, KV_LITTLE, 2}},
        {{"--endian", "b", "img"}, {3, -1, KV_BIG, 2}},
        {{"--endian=b", "img"}, {2, -1, KV_BIG, 2}},
        {{"-s", "100", "img"}, {3, 100, KV_LITTLE, 2}},
        {{"--steps", "100", "img"}, {3, 100, KV_LITTLE, 2}},
        {{"-s", "abc", "img"}, {3, 0, KV_LITTLE, 2}},
        {{"-s", " -12x", "img"}, {3, -12, KV_LITTLE, 2}},
        {{"-s", "99999999999", "img"}, {3, 1215752191, KV_LITTLE, 2}},
        {{"-s", "99999999999999999999", "img"}, {3, -1, KV_LITTLE, 2}},
        {{"-s", "4294967295", "img"}, {3, -1, KV_LITTLE, 2}},
        {{"-r", "7", "img"}, {3, -1, KV_LITTLE, 7}},
        {{"--report", "-1", "img"}, {3, -1, KV_LITTLE, -1}},
        {{"-r", "0"}, {3, -1, KV_LITTLE, 0}},
        {{"-o", "30", "--offset", "30", "--offsetstack", "30", "img"}, {7, -1, KV_LITTLE, 2}},
        {{"-b", "-m", "img", "AB", "extra"}, {3, -1, KV_LITTLE, 2}},
        {{"img", "-s", "5"}, {3, 5, KV_LITTLE, 2}},
        {{"-q", "--bogus", "-s", "img"}, {5, 0, KV_LITTLE, 2}},
    };
    for (const auto &c : cases) {
        std::string name;
        for (const std::string &a : c.args)
            name += a + " ";
        Parsed p = parse(c.args);
        EXPECT_EQ(p.index, c.want.index) << name;
        EXPECT_EQ(p.steps, c.want.steps) << name;
        EXPECT_EQ(p.endian, c.want.endian) << name;
        EXPECT_EQ(p.level, c.want.level) << name;
    }
}

TEST(Options, HelpPrintsTheUsageAndGoesOn) {
    // Only standard output is captured here, since parse captures standard error itself.
    testing::internal::CaptureStdout();
    Parsed p = parse({"-h", "-s", "3", "img"});
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(p.index, 4);
    EXPECT_EQ(p.steps, 3);
    EXPECT_EQ(out,
              "Usage: krve [options] <UART input text>\n"
              "    -h --help\t  display this message\n"
              "    -e --endian\t  Set endian mode to \"l\" (default) or \"b\"\n"
              "    -s --steps\t  Emulate a specific number of steps (default: indefinite)\n"
              "    -r --report\t  set reporting level - 0 for silent, 4 for verbose\n"
              "    -o --offsetstack\t  specify base address for stack RAM. Zero by default,\n"
              "\t\t  specified as a bit number, so 30=0x40000000, etc.\n");
}

} // namespace
