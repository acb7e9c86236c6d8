// The key loop against the fake bridge, with keys from a script and the screen read back:
// start-up, the exchanges each command costs, the run wait and its stop reasons, step
// over, messages, the memory view, symbols at the prompts, the upload, resizing, the
// reconnect after a lost link or an unreachable CPU, what a failing bridge may never make
// the screen show, and the start-up failures.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "debugger/krvocd.h"
#include "debugger/krvocd_connection.h"
#include "tests/debugger/key_script.h"
#include "tests/debugger/temp_file.h"
#include "tests/support/fake_bridge.h"
#include "tests/support/support.h"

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

// The window read afresh around an address below 32: words 0 to 0x3c and the release.
const Exchanges window_from_0 = {"word0",  "word4",  "word8",  "wordc",  "word10", "word14",
                                 "word18", "word1c", "word20", "word24", "word28", "word2c",
                                 "word30", "word34", "word38", "word3c", "rel"};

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
        // The bridge serves from a thread, and a child forked beside it can inherit a lock
        // that thread held (the sanitizer's allocator, for one) and hang. Death tests here
        // run the test again in a fresh process instead.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        set_terminal_size(24, 80);
        krvocd_setterminal(terminal_.out, terminal_.in);
        krvocd_settimeout(300);
        bridge.with_model([](BridgeModel &m) { m.regs[7] = 0x10; });
    }
    void TearDown() override {
        krvocd_setterminal(nullptr, nullptr);
        krvocd_settimeout(0);
    }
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
    std::function<void()> wire(const BridgeWire &w) {
        return [this, w] { bridge.set_wire(w); };
    }
    std::function<void()> model(std::function<void(BridgeModel &)> f) {
        return [this, f] { bridge.with_model(f); };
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

// On the smallest terminals the pane shows four or five rows; a step still leaves the PC
// on one of them, with the instruction before it.
TEST_F(Loop, StepKeepsThePcInViewOnTheSmallestTerminals) {
    for (int lines : {13, 14}) {
        set_terminal_size(lines, 80);
        std::string shown;
        script.key('s').then(snap(&shown)).keys("qy");
        EXPECT_EQ(run(), 0);
        EXPECT_NE(shown.find("~ 00000011:"), std::string::npos) << lines << " lines\n" << shown;
        EXPECT_NE(shown.find("> 00000010:"), std::string::npos) << lines << " lines\n" << shown;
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
    // After a run the pane reads its bytes again: the program may have stored into them.
    EXPECT_EQ(until,
              (Exchanges{"break20", "run", "rel", "reg9", "rel"} + regfile + window_from_0));
    EXPECT_NE(after.find("> 00000020:"), std::string::npos);
    EXPECT_EQ(stopped, (Exchanges{"run", "rel", "stop", "rel"} + regfile + window_from_0));
}

// A word written with w, or uploaded, shows in the disassembly at once, though its bytes
// were in the read-ahead window before.
TEST_F(Loop, DisassemblyShowsWrittenAndUploadedWords) {
    TempFile image(std::string("\x88", 1));
    std::string before, written, uploaded;
    script.then(snap(&before)).key('w').keys("10\n").keys("87\n").then(snap(&written));
    script.key('U').keys("10\n").keys("\n").then(snap(&uploaded)).keys("qy");
    EXPECT_EQ(run({"-u", image.path()}), 0);
    EXPECT_EQ(row_of(before, 7).substr(0, 17), "x ~ 00000010: 00 ");
    EXPECT_EQ(row_of(written, 7).substr(0, 17), "x ~ 00000010: 87 ");
    EXPECT_EQ(row_of(uploaded, 7).substr(0, 17), "x ~ 00000010: 88 ");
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
    // The retry stops the CPU, which a run the link was lost in would have left running,
    // and reads every register again; the pane is drawn again from the PC.
    ASSERT_GE(retry.size(), 1 + regfile.size());
    EXPECT_EQ(Exchanges(retry.begin(), retry.begin() + 1 + (long)regfile.size()),
              Exchanges{"stop"} + regfile);
    EXPECT_NE(back.find("> 00000011:"), std::string::npos);
    EXPECT_EQ(bridge.connections(), 3);
}

TEST_F(Loop, QuitAtTheReconnectPrompt) {
    script.then([this] { bridge.with_model([](BridgeModel &m) { m.release_answer = 0; }); });
    script.key('s').key('q');
    EXPECT_EQ(run(), 0);
}

// The help shows as many lines as fit, then the rest a page later.
TEST_F(Loop, HelpOnASmallTerminal) {
    set_terminal_size(20, 60);
    std::string first, second, after;
    script.key('h').then(snap(&first)).key(' ').then(snap(&second)).key('\n');
    script.then(snap(&after)).keys("qy");
    EXPECT_EQ(run(), 0);
    EXPECT_NE(first.find("u: Upload <file> to address 0"), std::string::npos);
    EXPECT_EQ(first.find("U: Upload"), std::string::npos);
    EXPECT_NE(first.find("Press enter to continue..."), std::string::npos);
    EXPECT_NE(second.find("U: Upload <file> to <address>"), std::string::npos);
    EXPECT_NE(second.find("n: Step over a call"), std::string::npos);
    EXPECT_NE(second.find("Ctrl-L: Redraw the screen"), std::string::npos);
    EXPECT_EQ(after.find(" Help "), std::string::npos);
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

    for (auto size : {std::pair<int, int>{12, 80}, {24, 48}}) {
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

// Every symbol of the map labels its address, the last one too, and names an li value
// equal to it; the title is the global symbol whose range holds the start, the last one's
// range running to the end of memory.
TEST_F(Loop, EveryMapSymbolLabelsItsAddress) {
    TempFile map("0x00000000 Section: prog.o .text\n"
                 "0x00000010    _main\n"
                 "0x00000012    loop\n"
                 "0x00000012    again\n"
                 "0x00000014    _tail\n"
                 "0x00000016    last\n");
    bridge.with_model([](BridgeModel &m) { m.memory[0x14] = 0xd6; }); // li 0x16
    std::string first, past;
    script.then(snap(&first)).key('d').keys("0x40\n").then(snap(&past)).keys("qy");
    EXPECT_EQ(run({"-m", map.path()}), 0);

    EXPECT_NE(row_of(first, 6).find(" _main "), std::string::npos);
    const char *rows[] = {"x _main:", "x ~ 00000010:", "x   00000011:", "x loop:", "x again:",
                          "x   00000012:", "x   00000013:", "x _tail:",
                          "x   00000014: d6  li  16  (last)", "x   00000015:", "x last:",
                          "x   00000016:"};
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(row_of(first, 7 + i).substr(0, strlen(rows[i])), rows[i]) << i;
    EXPECT_NE(row_of(past, 6).find(" _tail "), std::string::npos);
}

TEST_F(Loop, HelpOptionPrintsTheUsageAndConnectsNothing) {
    for (const char *option : {"-h", "--help"}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(run({option}), 0);
        std::string out = testing::internal::GetCapturedStdout();
        for (const char *part : {"usage: krvocd [-p PORT]", "-p, --port PORT", "krvbridge-sim",
                                 "  s: Single step\n", "  n: Step over a call"})
            EXPECT_NE(out.find(part), std::string::npos) << option << ": " << part;
    }
    EXPECT_EQ(bridge.connections(), 0);
    EXPECT_EQ(bridge.commands().size(), 0u);

    // With no bridge at all, and whatever else the command line holds.
    int port;
    {
        FakeBridge gone;
        port = gone.port();
    }
    testing::internal::CaptureStdout();
    std::vector<std::string> args = {"krvocd", "-m", "no/such.map", "-h"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    EXPECT_EQ(krvocd_main((int)argv.size(), argv.data(), "127.0.0.1", port), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("usage:"), std::string::npos);
}

// -p and --port choose the bridge; a port that is no number from 1 to 65535 ends the
// program before anything is connected.
TEST_F(Loop, PortOption) {
    int deadport;
    {
        FakeBridge gone;
        deadport = gone.port();
    }
    std::string port = std::to_string(bridge.port());
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-p", port}, {"-p" + port}, {"--port", port},
          {"--port=" + port}}) {
        script.keys("qy");
        args.insert(args.begin(), "krvocd");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        EXPECT_EQ(krvocd_main((int)argv.size(), argv.data(), "127.0.0.1", deadport), 0) << args[1];
    }
    EXPECT_EQ(bridge.connections(), 4);
    for (const char *bad : {"0", "65536", "12ab", ""})
        EXPECT_EXIT(run({"-p", bad}), testing::ExitedWithCode(1),
                    "^Error in \\(null\\) - Port must be a number from 1 to 65535\n")
            << bad;
}

// A map that cannot be read leaves the disassembly without symbols, and the messages pane
// says why; a pipe or a device is never read (nor waited on).
TEST_F(Loop, MapThatIsNotReadIsSaidSo) {
    krvtest::TempDir dir;
    std::string fifo = dir.path() + "/map.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct {
        std::string map;
        const char *said;
    } cases[] = {{dir.path() + "/none.map", "Can't open the map file"},
                 {fifo, "Map is not a regular file"},
                 {"/dev/zero", "Map is not a regular file"}};
    for (const auto &c : cases) {
        std::string shown;
        script.then(snap(&shown)).keys("qy");
        EXPECT_EQ(run({"-m", c.map}), 0);
        EXPECT_NE(row_of(shown, 21).find(c.said), std::string::npos) << c.map << "\n" << shown;
    }
}

// A resize lays the panes out again, in both directions, with the messages kept; below the
// smallest size the screen says so and keys do nothing until the size is usable again. A
// prompt stands through a resize, and Ctrl-L draws everything again.
TEST_F(Loop, FollowsResizes) {
    std::string big, small, back, prompting, redrawn;
    script.key('m').keys("hello\n");
    script.then([] { resizeterm(30, 100); }).key(KEY_RESIZE).then(snap(&big));
    script.then([] { resizeterm(10, 40); }).key(KEY_RESIZE).then(snap(&small)).key('s');
    script.then([] { resizeterm(24, 80); }).key(KEY_RESIZE).then(snap(&back));
    script.key('r').keys("4").then([] { resizeterm(26, 90); }).key(KEY_RESIZE);
    script.then(snap(&prompting)).keys("0\n");
    script.then([] { clear(); }).key(FRONTEND_REDRAW).then(snap(&redrawn)).keys("qy");
    EXPECT_EQ(run(), 0);

    EXPECT_EQ(row_of(big, 0).size(), 100u);
    EXPECT_EQ(row_of(big, 0).substr(48), "lqqqqqqqqqqqqqqqqqqqq Messages qqqqqqqqqqqqqqqqqqqqk");
    EXPECT_EQ(row_of(big, 27).substr(0, 15), "x   00000024: 0"); // 21 lines from 0x10
    EXPECT_EQ(row_of(big, 27).substr(48, 7), "x hello");
    EXPECT_EQ(row_of(big, 28).substr(0, 4), "mqqq");

    EXPECT_NE(small.find("The terminal is too small"), std::string::npos);
    EXPECT_EQ(small.find("Register File"), std::string::npos);

    EXPECT_EQ(row_of(back, 0).size(), 80u);
    EXPECT_EQ(row_of(back, 1).substr(46, 3), " xx"); // the register pane has its width back
    EXPECT_NE(back.find("r7: 00000010"), std::string::npos); // the s was not carried out
    EXPECT_EQ(row_of(back, 21).substr(0, 15), "x   0000001e: 0");
    EXPECT_EQ(row_of(back, 21).substr(48, 7), "x hello");

    EXPECT_EQ(row_of(prompting, 25), "Read:  0x4");
    EXPECT_NE(redrawn.find("R - 00000040: 00000000"), std::string::npos);
    EXPECT_NE(redrawn.find(" Register File "), std::string::npos);
    EXPECT_EQ(row_of(redrawn, 0).size(), 90u);
}

struct StopCase {
    const char *name;
    std::function<void(BridgeModel &)> setup;
    std::vector<int> keys; // during the run wait; ERR is a poll
    const char *said;      // the message, or the reconnect prompt
};

void PrintTo(const StopCase &c, std::ostream *os) {
    *os << c.name;
}

class StopTest : public Loop, public testing::WithParamInterface<StopCase> {};

// After a run the messages pane says why the CPU stopped; a run whose bridge goes away or
// falls silent ends at the reconnect prompt.
TEST_P(StopTest, SaysWhyTheRunEnded) {
    const StopCase &c = GetParam();
    bridge.with_model(c.setup);
    std::string shown;
    script.key('c');
    for (int k : c.keys) {
        if (k == 'D')
            script.then([this] {
                bridge.drop_connection();
                usleep(100 * 1000);
            });
        else if (k == 'Z')
            script.then([this] { bridge.set_mode(FakeBridge::Mode::Silent); });
        else
            script.key(k);
    }
    script.then(snap(&shown)).then([this] { bridge.set_mode(FakeBridge::Mode::Serve); });
    script.keys("q");
    if (strstr(c.said, "Connection lost") == nullptr)
        script.keys("y");
    EXPECT_EQ(run(), 0);
    EXPECT_NE(shown.find(c.said), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    RunWait, StopTest,
    testing::Values(
        StopCase{"breakpoint", [](BridgeModel &) {}, {ERR}, "Stopped at the breakpoint"},
        StopCase{"halt", [](BridgeModel &m) { m.halts = true; }, {ERR},
                 "Program halted itself"},
        StopCase{"key", [](BridgeModel &m) { m.runs_on = true; }, {ERR, ERR, 'x'},
                 "Stopped by a key"},
        StopCase{"bridge_gone", [](BridgeModel &m) { m.runs_on = true; }, {ERR, 'D', ERR},
                 "Connection lost - press enter to reconnect or q to quit."},
        StopCase{"bridge_silent", [](BridgeModel &m) { m.runs_on = true; }, {ERR, 'Z', ERR},
                 "Bridge did not answer"}),
    [](const testing::TestParamInfo<StopCase> &tc) { return std::string(tc.param.name); });

// On exg r7 the step over runs to the byte after it with the breakpoint there, then puts
// the user's breakpoint back; on any other byte it is one step. The byte is read afresh.
TEST_F(Loop, StepOverACall) {
    bridge.with_model([](BridgeModel &m) { m.memory[0x10] = 0x0f; }); // exg r7 at the PC
    Exchanges over, plain, unset;
    std::string shown;
    script.key('b').keys("40\n").then(mark()).key('n').key(ERR).then(take(&over));
    script.then(snap(&shown)).key('n').then(take(&plain));
    script.then(model([](BridgeModel &m) { m.regs[7] = 0x10; })).keys("d10\n").then(mark());
    script.keys("qy");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(over, (Exchanges{"word10", "rel", "break11", "run", "rel", "reg9", "rel",
                               "break40", "rel"} +
                     regfile));
    EXPECT_NE(shown.find("> 00000010: 0f  exg  r7"), std::string::npos) << shown;
    EXPECT_NE(shown.find("~ 00000011:"), std::string::npos);
    EXPECT_EQ(plain, (Exchanges{"word10", "rel", "step"} + regfile));

    // Without a breakpoint of the user's, none is put back.
    script.then(mark()).key('n').key(ERR).then(take(&unset)).keys("qy");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(unset, (Exchanges{"word10", "rel", "break11", "run", "rel", "reg9", "rel"} +
                      regfile));
}

struct SymbolCase {
    const char *name;
    std::string keys;
    const char *said; // a message that follows, or null
    Exchanges exchanges;
};

void PrintTo(const SymbolCase &c, std::ostream *os) {
    *os << c.name;
}

class SymbolTest : public Loop, public testing::WithParamInterface<SymbolCase> {};

// The address prompts take a map symbol with an optional hex offset as well as a number;
// an unknown name is a message and sends nothing.
TEST_P(SymbolTest, AddressPrompts) {
    const SymbolCase &c = GetParam();
    TempFile map("0x00000010    _main\n0x00000012    loop\n0x00000020    dead_end\n"
                 "0x00000030    beef\n");
    bridge.with_model([](BridgeModel &m) { m.memory[0x20] = 0xcafe; });
    Exchanges got;
    std::string shown;
    script.then(mark()).keys(c.keys).then(take(&got)).then(snap(&shown)).keys("qy");
    EXPECT_EQ(run({"-m", map.path()}), 0);
    if (c.said) {
        EXPECT_NE(shown.find(c.said), std::string::npos) << shown;
    }
    EXPECT_EQ(got, c.exchanges);
}

INSTANTIATE_TEST_SUITE_P(
    Prompts, SymbolTest,
    testing::Values(
        SymbolCase{"breakpoint_with_offset", "bloop+4\n", "Breakpoint: 00000016",
                   {"break16", "rel"}},
        SymbolCase{"read_by_name", "rdead_end\n", "R - 00000020: 0000cafe", {"word20", "rel"}},
        SymbolCase{"write_names_both", "wloop\n_main-0x2\n", "W - 00000012: 0000000e",
                   Exchanges{"write12=e", "rel"} + window_from_0},
        // Hex digits only read as a number, unless the 0x is taken away first.
        SymbolCase{"hex_looking_name", "rbeef\n", "R - 0000beef:", {"wordbeef", "rel"}},
        SymbolCase{"hex_looking_name_without_0x",
                   std::string("r\x7f") + "beef\n", "R - 00000030:", {"word30", "rel"}},
        SymbolCase{"unknown_name", "bnosuch\n", "Symbol not found", {}},
        SymbolCase{"bad_offset", "rloop+zz\n", "Bad address", {}},
        SymbolCase{"display_start", "dloop+2\n", "x   00000014:", {}}),
    [](const testing::TestParamInfo<SymbolCase> &tc) { return std::string(tc.param.name); });

// The memory view costs the sixteen word reads and one release, each time, and shows the
// words as the bridge answered them.
TEST_F(Loop, MemoryViewReadsItsWordsOnce) {
    bridge.with_model([](BridgeModel &m) {
        m.memory[0x3c] = 0xa1b2c3d4;
        m.memory[0x40] = 0x01020304;
    });
    Exchanges first, second;
    std::string shown;
    script.then(mark()).key('v').keys("3\n").then(take(&first));
    script.key('v').keys("8\n").then(take(&second)).then(snap(&shown)).keys("qy");
    EXPECT_EQ(run(), 0);
    Exchanges words;
    for (int w = 0; w < 64; w += 4)
        words.push_back(describe({OCD_READWORD, 4, 4, 0, (uint32_t)w, 0}));
    EXPECT_EQ(first, words + Exchanges{"rel"});
    Exchanges shifted;
    for (int w = 8; w < 72; w += 4)
        shifted.push_back(describe({OCD_READWORD, 4, 4, 0, (uint32_t)w, 0}));
    EXPECT_EQ(second, shifted + Exchanges{"rel"});
    EXPECT_EQ(row_of(shown, 13).substr(48), "x 00000038: 00000000 a1b2c3d4  x");
    EXPECT_EQ(row_of(shown, 14).substr(48), "x 00000008: 00000000 00000000  x");
    EXPECT_EQ(row_of(shown, 21).substr(48), "x 00000040: 01020304 00000000  x");
}

// A spoiled answer is never shown as a value: a cut read prints nothing but why the link
// went, registers not read show dashes, and the reconnect reads them all again.
TEST_F(Loop, SpoiledAnswersAreNeverShown) {
    bridge.with_model([](BridgeModel &m) {
        m.memory[0x100] = 0x12345678;
        for (int n = 0; n < 7; n++)
            m.regs[n] = 0x1111 * (uint32_t)(n + 1);
    });
    BridgeWire cut;
    cut.cut_after = 2;
    BridgeWire regcut;
    regcut.cut_after = 4 * 3 + 2;
    std::string read, stepped, back;
    script.then(wire(cut)).key('r').keys("100\n").then(snap(&read)).then(wire({})).key('\n');
    script.then(wire(regcut)).key('s').then(snap(&stepped)).then(wire({})).key('\n');
    script.then(snap(&back)).keys("qy");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(read.find("R - 00000100"), std::string::npos);
    EXPECT_NE(read.find("Bridge closed the link"), std::string::npos);
    EXPECT_NE(read.find("Connection lost - press enter"), std::string::npos);
    EXPECT_NE(stepped.find("r2: 00003333"), std::string::npos);
    EXPECT_NE(stepped.find("r3: --------"), std::string::npos);
    EXPECT_NE(stepped.find("r7: --------"), std::string::npos);
    EXPECT_NE(stepped.find("z: -  sign: -"), std::string::npos);
    EXPECT_NE(back.find("r3: 00004444"), std::string::npos);
    EXPECT_NE(back.find("r7: 00000011"), std::string::npos);
}

// Bytes the bridge sends unasked (here on connecting) never shift a value: they are found
// before the first command, said, and the link counts as lost until a clean reconnect.
TEST_F(Loop, UnaskedBytesAreDroppedWithTheLink) {
    bridge.with_model([](BridgeModel &m) { m.regs[0] = 0x00c0ffee; });
    BridgeWire greeting;
    greeting.greeting = {0xde, 0xad, 0xbe, 0xef};
    bridge.set_wire(greeting);
    std::string first, back;
    script.then(snap(&first)).then(wire({})).key('\n').then(snap(&back)).keys("qy");
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(first.find("deadbeef"), std::string::npos);
    EXPECT_NE(first.find("Bridge sent unasked bytes"), std::string::npos);
    EXPECT_NE(first.find("r0: --------"), std::string::npos);
    EXPECT_NE(back.find("r0: 00c0ffee"), std::string::npos);
    EXPECT_NE(back.find("r7: 00000010"), std::string::npos);
}

// A long series of steps goes in answered groups: a key ends it after the group, and so
// does a lost link.
TEST_F(Loop, LongStepSeriesStopsOnAKeyAndOnALostLink) {
    Exchanges got;
    std::string shown;
    script.then(mark()).key('S').keys("2147483647\n").key('x').then(take(&got));
    script.then(snap(&shown)).keys("qy");
    EXPECT_EQ(run(), 0);
    // Then the pane follows the PC, 65 bytes on.
    Exchanges want = repeat("step", 64) + Exchanges{"rel", "reg7", "step"} + regfile;
    ASSERT_GE(got.size(), want.size());
    EXPECT_EQ(Exchanges(got.begin(), got.begin() + (long)want.size()), want);
    EXPECT_NE(shown.find("Stopped after 65 steps"), std::string::npos);

    BridgeWire closing;
    closing.close_after = 300;
    script.then(wire(closing)).key('S').keys("2147483647\n");
    for (int i = 0; i < 20; i++)
        script.key(ERR);
    script.then(snap(&shown)).then(wire({})).key('q');
    EXPECT_EQ(run(), 0);
    EXPECT_NE(shown.find("Connection lost - press enter"), std::string::npos);
    EXPECT_LT(bridge.count(OCD_STEP), 64 + 1 + 400);
}

// Uploads take regular files only: a pipe or a device fails at once.
TEST_F(Loop, UploadRefusesPipesAndDevices) {
    krvtest::TempDir dir;
    std::string fifo = dir.path() + "/image.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string shown;
    script.key('u').keys(fifo + "\n").key('u').keys("/dev/zero\n").then(snap(&shown));
    script.keys("qy");
    EXPECT_EQ(run(), 0);
    size_t at = 0;
    for (const char *m : {"Uploading...", "Upload failed", "Uploading...", "Upload failed"}) {
        at = shown.find(m, at);
        ASSERT_NE(at, std::string::npos) << m << "\n" << shown;
        at++;
    }
    EXPECT_EQ(bridge.count(OCD_WRITEWORD), 0);
}

} // namespace
