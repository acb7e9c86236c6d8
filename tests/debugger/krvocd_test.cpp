// The key loop against the fake bridge, with keys from a script and the screen read back:
// start-up, the exchanges each command costs, the run wait, messages, the upload, the
// reconnect after a lost link or an unreachable CPU, and the start-up failures.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "debugger/krvocd.h"
#include "debugger/krvocd_connection.h"
#include "tests/debugger/key_script.h"
#include "tests/debugger/temp_file.h"
#include "tests/support/fake_bridge.h"

namespace {

// A command as a short text: "step", "reg7", "word40", "rel", ...
std::string describe(const BridgeCommand &c) {
    char text[32];
    switch (c.code) {
    case OCD_RUN: return "run";
    case OCD_STEP: return "step";
    case OCD_READREG: snprintf(text, sizeof text, "reg%d", c.arg); return text;
    case OCD_READWORD: snprintf(text, sizeof text, "word%x", c.param1); return text;
    case OCD_WRITEWORD: snprintf(text, sizeof text, "write%x=%x", c.param1, c.param2); return text;
    case OCD_SETBREAK: snprintf(text, sizeof text, "break%x", c.param1); return text;
    case OCD_STOP: return "stop";
    case OCD_RELEASE: return "rel";
    default: return "?";
    }
}

using Exchanges = std::vector<std::string>;

// Row n of a screen text taken with screen_text().
std::string row_of(const std::string &screen, int n) {
    size_t at = 0;
    for (int i = 0; i < n && at != std::string::npos; i++) {
        at = screen.find('\n', at);
        if (at != std::string::npos)
            at++;
    }
    if (at == std::string::npos)
        return "";
    return screen.substr(at, screen.find('\n', at) - at);
}

const Exchanges regfile = {"reg0", "reg1", "reg2", "reg3", "reg4", "reg5",
                           "reg6", "reg7", "reg9", "reg8", "rel"};

Exchanges operator+(Exchanges a, const Exchanges &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Exchanges repeat(const std::string &what, int n) {
    return Exchanges((size_t)(n > 0 ? n : 0), what);
}

class Loop : public testing::Test {
  protected:
    void SetUp() override {
        set_terminal_size(24, 80);
        krvocd_setterminal(terminal_.out, terminal_.in);
        bridge.with_model([](BridgeModel &m) { m.regs[7] = 0x10; });
    }
    void TearDown() override { krvocd_setterminal(nullptr, nullptr); }
    int run(std::vector<std::string> args = {}) {
        args.insert(args.begin(), "krvocd");
        std::vector<char *> argv;
        for (std::string &s : args)
            argv.push_back(&s[0]);
        int status = krvocd_main((int)argv.size(), argv.data(), "127.0.0.1", bridge.port());
        EXPECT_FALSE(script.ran_dry());
        return status;
    }
    // Forgets the exchanges so far.
    std::function<void()> mark() {
        return [this] { bridge.clear(); };
    }
    // Stores the exchanges since the last mark.
    std::function<void()> take(Exchanges *into) {
        return [this, into] {
            for (const BridgeCommand &c : bridge.commands())
                into->push_back(describe(c));
            bridge.clear();
        };
    }
    std::function<void()> snap(std::string *into) {
        return [into] { *into = screen_text(); };
    }

    FakeBridge bridge;
    KeyScript script;
    NullTerminal terminal_;
};

TEST_F(Loop, StartUpThenStep) {
    Exchanges startup, step, idle;
    std::string first, stepped;
    script.then(take(&startup)).then(snap(&first)).key('s');
    script.then(take(&step)).then(snap(&stepped)).key('x');
    script.then(take(&idle)).keys("qy");
    EXPECT_EQ(run(), 0);

    // Stop, registers, then the window refilled for the pane (held at 32 near 0).
    Exchanges fill;
    for (int w = 0; w < 64; w += 4)
        fill.push_back(describe({OCD_READWORD, 4, 4, 0, (uint32_t)w, 0}));
    EXPECT_EQ(startup, Exchanges{"stop"} + regfile + fill + Exchanges{"rel"});
    EXPECT_NE(first.find(" Register File "), std::string::npos);
    EXPECT_NE(first.find(" Disassembly "), std::string::npos);
    EXPECT_NE(first.find("r7: 00000010"), std::string::npos);
    EXPECT_EQ(row_of(first, 7).substr(0, 27), "x ~ 00000010: 00  cond  NEX");

    // A step costs one step command, ten register reads and a release; the PC stays in
    // the pane, so the redraw costs nothing, and an unbound key costs nothing at all.
    EXPECT_EQ(step, Exchanges{"step"} + regfile);
    EXPECT_NE(stepped.find("> 00000010:"), std::string::npos);
    EXPECT_NE(stepped.find("~ 00000011:"), std::string::npos);
    EXPECT_EQ(idle, Exchanges{});
}

// On the smallest terminals the pane shows one or two lines; a step still leaves the PC
// on one of them.
TEST_F(Loop, StepKeepsThePcInViewOnTheSmallestTerminals) {
    for (int lines : {10, 11, 12}) {
        set_terminal_size(lines, 80);
        std::string shown;
        script.key('s').then(snap(&shown)).keys("qy");
        EXPECT_EQ(run(), 0);
        EXPECT_NE(shown.find("~ 00000011:"), std::string::npos) << lines << " lines\n" << shown;
        bridge.with_model([](BridgeModel &m) { m.regs[7] = 0x10; });
    }
}

struct StepsCase {
    const char *name;
    std::string typed;
    int steps; // -1: the prompt gives nothing to do
};

// Names the case in the test log, instead of a dump of its bytes.
void PrintTo(const StepsCase &c, std::ostream *os) {
    *os << c.name;
}

class StepsTest : public Loop, public testing::WithParamInterface<StepsCase> {};

TEST_P(StepsTest, CountsSteps) {
    const StepsCase &c = GetParam();
    Exchanges got;
    script.then(mark()).key('S').keys(c.typed).then(take(&got)).keys("qy");
    EXPECT_EQ(run(), 0);
    Exchanges want;
    if (c.steps >= 0)
        want = repeat("step", c.steps - 1) + Exchanges{"reg7", "step"} + regfile;
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    MultipleSteps, StepsTest,
    testing::Values(StepsCase{"five", "5\n", 5}, StepsCase{"octal", "010\n", 8},
                    StepsCase{"one", "1\n", 1}, StepsCase{"zero", "0\n", 1},
                    StepsCase{"negative", "-3\n", 1}, StepsCase{"no_digits", "\n", 1},
                    StepsCase{"escape", "7\x1b", -1}),
    [](const testing::TestParamInfo<StepsCase> &tc) { return std::string(tc.param.name); });

TEST_F(Loop, ScrollingPastTheWindowEdgeReadsOneWord) {
    Exchanges to49, down, page;
    script.then(mark()).key('d').keys("49\n").then(take(&to49));
    script.key(KEY_DOWN).then(take(&down));
    script.key(KEY_UP).key(KEY_NPAGE).then(take(&page)).keys("qy");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(to49, Exchanges{});                       // 49 to 63: all in the window
    EXPECT_EQ(down, (Exchanges{"word40", "rel"}));      // 50 to 64
    // A page down: each byte that leaves the window is one miss with its own release.
    EXPECT_EQ(page, (Exchanges{"word44", "rel", "word48", "rel", "word4c", "rel"}));
}

TEST_F(Loop, RunToBreakpointAndStop) {
    Exchanges until, stopped;
    std::string after;
    // C: the breakpoint at PC + 16; the fake stops there at once, seen by the first poll.
    script.then(mark()).key('C').keys("16\n").key(ERR).then(take(&until)).then(snap(&after));
    // c: a key during the wait stops the CPU.
    script.key('c').key('x').then(take(&stopped)).keys("qy");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(until, (Exchanges{"break20", "run", "rel", "reg9", "rel"} + regfile));
    EXPECT_NE(after.find("> 00000020:"), std::string::npos);
    EXPECT_EQ(stopped, (Exchanges{"run", "rel", "stop", "rel"} + regfile));
}

TEST_F(Loop, MessagesOfReadWriteBreakpointMemoAndSymbols) {
    bridge.with_model([](BridgeModel &m) { m.memory[0x40] = 0xa1b2c3d4; });
    std::string shown;
    script.key('r').keys("40\n");
    script.key('w').keys("100\n").keys("1a2\n");
    script.key('b').keys("20\n");
    script.key('m').keys("hello, world\n");
    script.key('d').keys("nosuch\n");
    script.then(snap(&shown)).keys("qy");
    EXPECT_EQ(run(), 0);
    size_t at = 0;
    for (const char *m : {"R - 00000040: a1b2c3d4", "W - 00000100: 000001a2",
                          "Breakpoint: 00000020", "hello, world", "Symbol not found"}) {
        size_t found = shown.find(m, at);
        EXPECT_NE(found, std::string::npos) << m;
        at = found == std::string::npos ? at : found;
    }
    bridge.with_model([](BridgeModel &m) { EXPECT_EQ(m.memory[0x100], 0x1a2u); });
}

// Map symbols label the lines they begin at (each label takes a row), and the global
// symbol at or below the start titles the pane; d finds a symbol by name.
TEST_F(Loop, LabelsAndTitleFromTheMap) {
    TempFile map("0x00000000 Section: prog.o .text\n"
                 "0x00000010    _main\n"
                 "0x00000012    loop\n"
                 "0x0000001c    last\n"
                 "0x00000040    _end\n");
    std::string first, atloop;
    script.then(snap(&first)).key('d').keys("loop\n").then(snap(&atloop)).keys("qy");
    EXPECT_EQ(run({"-m", map.path()}), 0);

    EXPECT_EQ(row_of(first, 6).substr(0, 28), "lqqqqqqqqqqqqqqqqqqq _main q");
    EXPECT_EQ(row_of(first, 7).substr(0, 8), "x _main:");
    EXPECT_EQ(row_of(first, 8).substr(0, 15), "x ~ 00000010: 0");
    EXPECT_EQ(row_of(first, 10).substr(0, 7), "x loop:");
    EXPECT_EQ(row_of(first, 11).substr(0, 15), "x   00000012: 0");
    // The pane's fifteen rows end with the label of 0x1c, without its instruction line.
    EXPECT_EQ(row_of(first, 20).substr(0, 15), "x   0000001b: 0");
    EXPECT_EQ(row_of(first, 21).substr(0, 7), "x last:");
    EXPECT_EQ(first.find("0000001c:"), std::string::npos);

    EXPECT_EQ(row_of(atloop, 6).substr(0, 28), "lqqqqqqqqqqqqqqqqqqq _main q");
    EXPECT_EQ(row_of(atloop, 7).substr(0, 7), "x loop:");
    EXPECT_EQ(row_of(atloop, 8).substr(0, 15), "x   00000012: 0");
}

// A map name too long for the pane is cut before its frame.
TEST_F(Loop, LongMapNameIsCutAtThePane) {
    TempFile map("0x00000010    " + std::string(300, 'n') + "\n0x00000020    end\n");
    std::string shown;
    script.then(snap(&shown)).keys("qy");
    EXPECT_EQ(run({"-m", map.path()}), 0);
    EXPECT_EQ(row_of(shown, 7).substr(0, 48), "x " + std::string(44, 'n') + ":x");
    EXPECT_EQ(row_of(shown, 8).substr(0, 14), "x ~ 00000010: ");
}

TEST_F(Loop, UploadWithAndWithoutDefaultFile) {
    TempFile image(std::string("\x01\x02\x03\x04\x05", 5));
    std::string shown;
    script.key('u').key('\n').then(snap(&shown)).keys("qy");
    EXPECT_EQ(run({"-u", image.path()}), 0);
    EXPECT_NE(shown.find("Uploading..."), std::string::npos);
    EXPECT_NE(shown.find("Upload succeeded"), std::string::npos);
    bridge.with_model([](BridgeModel &m) {
        EXPECT_EQ(m.memory[0], 0x04030201u);
        EXPECT_EQ(m.memory[4], 0x05u);
    });

    // No file name and no -u: no bridge command at all.
    Exchanges none;
    script.then(mark()).key('u').key('\n').then(take(&none)).then(snap(&shown)).keys("qy");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(none, Exchanges{});
    EXPECT_NE(shown.find("Upload failed"), std::string::npos);
}

TEST_F(Loop, ReconnectsAfterFaults) {
    std::string unreachable, lost, back;
    Exchanges retry;
    script.then([this] { bridge.with_model([](BridgeModel &m) { m.release_answer = 0; }); });
    script.key('s').then(snap(&unreachable));
    script.then([this] { bridge.with_model([](BridgeModel &m) { m.release_answer = 1; }); });
    script.then(mark()).key('\n').then(take(&retry));
    script.then([this] {
        bridge.drop_connection();
        usleep(100 * 1000);
    });
    script.key('s').then(snap(&lost)).key('\n').then(snap(&back)).keys("qy");
    EXPECT_EQ(run(), 0);
    EXPECT_NE(unreachable.find("No connection to CPU - press enter to retry or q to quit."),
              std::string::npos);
    EXPECT_NE(lost.find("Connection lost - press enter to reconnect or q to quit."),
              std::string::npos);
    // The retry reads the PC and releases; the pane is drawn again from the PC.
    ASSERT_GE(retry.size(), 2u);
    EXPECT_EQ(retry[0], "reg7");
    EXPECT_EQ(retry[1], "rel");
    EXPECT_NE(back.find("> 00000011:"), std::string::npos);
    EXPECT_EQ(bridge.connections(), 3);
}

TEST_F(Loop, QuitAtTheReconnectPrompt) {
    script.then([this] { bridge.with_model([](BridgeModel &m) { m.release_answer = 0; }); });
    script.key('s').key('q');
    EXPECT_EQ(run(), 0);
}

TEST_F(Loop, HelpOnASmallTerminal) {
    set_terminal_size(20, 60);
    std::string shown;
    script.key('h').then(snap(&shown)).key(' ').keys("qy");
    EXPECT_EQ(run(), 0);
    EXPECT_NE(shown.find("u: Upload <file> to address 0"), std::string::npos);
    EXPECT_EQ(shown.find("U: Upload"), std::string::npos);
    EXPECT_NE(shown.find("Press enter to continue..."), std::string::npos);
}

TEST_F(Loop, StartUpFailures) {
    int port;
    {
        FakeBridge gone;
        port = gone.port();
    }
    char name[] = "krvocd";
    char *argv[] = {name, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(krvocd_main(1, argv, "127.0.0.1", port), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Can't connect to JTAG bridge\nEnsure krvbridge is running under quartus_stp.\n");

    for (auto size : {std::pair<int, int>{9, 80}, {24, 48}}) {
        set_terminal_size(size.first, size.second);
        testing::internal::CaptureStderr();
        EXPECT_EQ(krvocd_main(1, argv, "127.0.0.1", bridge.port()), 1);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("needs a terminal"),
                  std::string::npos);
    }
}

// Once the terminal's input has ended, a key read that waits without limit would return
// at once for ever; the program ends with its report instead of spinning.
TEST_F(Loop, EndOfTerminalInputEndsWithItsReport) {
    auto without_keys = [this] {
        FakeBridge served; // the bridge's thread does not survive into the death test
        frontend_setkeysource(nullptr);
        alarm(30); // a spinning loop ends by the signal, not with the report
        char name[] = "krvocd";
        char *argv[] = {name, nullptr};
        krvocd_main(1, argv, "127.0.0.1", served.port());
    };
    EXPECT_EXIT(without_keys(), testing::ExitedWithCode(1),
                "^Error in \\(null\\) - Terminal input has ended\n");
}

// A bridge that takes the connection but never answers: after the bounded wait the
// reconnect prompt, where q ends the program normally.
TEST_F(Loop, SilentBridgeAtStartUp) {
    bridge.set_mode(FakeBridge::Mode::Silent);
    std::string shown;
    script.then(snap(&shown)).key('q');
    EXPECT_EQ(run(), 0);
    EXPECT_NE(shown.find("Connection lost - press enter to reconnect or q to quit."),
              std::string::npos);
}

// An upload with an empty name reads the map again: a bad line found then ends the
// program as it does at start-up.
TEST_F(Loop, BadMapLineWhenTheUploadReadsTheMapAgain) {
    TempFile map("0x00000010    start\n0x00000020    end\n");
    std::string path = map.path();
    script.then([path] {
        FILE *f = fopen(path.c_str(), "w");
        fputs("0x00000010    start\nend 0x20\n", f);
        fclose(f);
    });
    script.key('u').key('\n');
    EXPECT_EXIT(run({"-m", path}), testing::ExitedWithCode(1),
                "Error in \\(null\\) - Invalid constant value\n");
}

TEST_F(Loop, BadEndianEndsWithItsReport) {
    EXPECT_EXIT(run({"-e", "x"}), testing::ExitedWithCode(1),
                "Error in \\(null\\) - Endian flag must be \"little\" or \"big\"\n");
}

} // namespace
